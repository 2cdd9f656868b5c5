// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The host's own words: what the front ends say around the pane (the lock,
// the authentication dialog, the command line's lines and prompts). They live
// in strings tables of the host, one per language, in the same
// `"key" = "value";` form as the pane's, with the English text as the key:
//   <share>/<lang>.lproj/Host.strings
// where <share> is share/archvane beside the programs' bin/ folder.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "localization/words.h"

namespace archvane::host {

using localization::parseStringsFile;
using localization::parseStringsTable;
using localization::pickLanguage;
using localization::preferredLanguages;
using localization::shareFolder;
using localization::StringsParseResult;
using localization::StringsTable;
using localization::substitute;

/// The name of the host's strings tables ("Host.strings").
inline constexpr const char* kHostWordsTable = "Host";

class HostWords : public localization::Words {
  public:
    /// No translations: every key is shown as it is (English).
    HostWords() = default;

    /// The host's words in the language that pickLanguage() takes from
    /// `preferred` (empty: the locale's) among the <lang>.lproj folders of
    /// `folder` (localization::Words::load with the host's table).
    static HostWords load(const std::filesystem::path& folder,
                          const std::vector<std::string>& preferred = {}) {
        return HostWords(localization::Words::load(folder, kHostWordsTable, preferred));
    }

  private:
    explicit HostWords(localization::Words words) : localization::Words(std::move(words)) {}
};

}  // namespace archvane::host
