// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A program's own words: what it says to a person, in strings tables of its
// own, one per language, in the same `"key" = "value";` form as a pane's,
// with the English text as the key:
//   <share>/<lang>.lproj/<table>.strings
// where <share> is share/archvane beside the programs' bin/ folder.

#include <filesystem>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "localization/languages.h"
#include "localization/strings_table.h"

namespace archvane::localization {

/// The programs' shared files beside them: `programFolder`/../share/archvane.
std::filesystem::path shareFolder(const std::filesystem::path& programFolder);

class Words {
  public:
    /// No translations: every key is shown as it is (English).
    Words() = default;

    /// The words of the table `table` ("Host" for Host.strings) in the
    /// language that pickLanguage() takes from `preferred` (empty: the
    /// locale's, preferredLanguages()) among the <lang>.lproj folders of
    /// `folder` that hold it; no preference at all is English. English,
    /// whose words are the keys, reads no table. A folder without tables
    /// gives no translations; a table that cannot be read is reported once on
    /// standard error, and its keys are shown untranslated.
    static Words load(const std::filesystem::path& folder, const std::string& table,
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

}  // namespace archvane::localization
