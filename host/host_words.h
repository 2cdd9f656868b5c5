// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The host's own words: what the front ends say around the pane (the lock,
// the authentication dialog, the command line's lines and prompts). They live
// in strings tables of the host, one per language, in the same
// `"key" = "value";` form as the pane's, with the English text as the key:
//   <share>/<lang>.lproj/Host.strings
// where <share> is share/archvane beside the programs' bin/ folder.

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/localization/strings_table.h"

namespace archvane::host {

/// The name of the host's strings tables ("Host.strings").
inline constexpr const char* kHostWordsTable = "Host";

/// The host's shared files beside the programs: `programFolder`/../share/archvane.
std::filesystem::path shareFolder(const std::filesystem::path& programFolder);

class HostWords {
  public:
    /// No translations: every key is shown as it is (English).
    HostWords() = default;

    /// The words of the language that pickLanguage() takes from `preferred`
    /// (empty: the locale's, preferredLanguages()) among the <lang>.lproj
    /// folders of `folder`; no preference at all is English. English, whose
    /// words are the keys, reads no table. A folder without tables gives no
    /// translations; a
    /// table that cannot be read is reported once on standard error, and its
    /// keys are shown untranslated.
    static HostWords load(const std::filesystem::path& folder,
                          const std::vector<std::string>& preferred = {});

    /// The translation of `key`, or `key` itself when the table lacks it.
    std::string text(std::string_view key) const;

    /// text(key) with "%1" to "%9" replaced by `arguments` in order; a
    /// placeholder without an argument stays as it is, "%%" is one "%".
    std::string format(std::string_view key,
                       std::initializer_list<std::string_view> arguments) const;

    /// The language picked ("de"); empty when `folder` held no tables for
    /// a preference.
    const std::string& language() const { return m_language; }

  private:
    std::string m_language;
    StringsTable m_table;
};

/// Replaces "%1" to "%9" in `text` by `arguments`, and "%%" by "%".
std::string substitute(std::string_view text, std::span<const std::string_view> arguments);

}  // namespace archvane::host
