// SPDX-License-Identifier: GPL-3.0-or-later
#include "localization/words.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "base/program.h"
#include "base/text.h"

namespace archvane::localization {

namespace fs = std::filesystem;

// Works on the path's text alone, without touching the disk: "/opt/x/bin" gives
// "/opt/x/share/archvane". A trailing slash would count as a level of its own, so the folder is
// given without one.
fs::path shareFolder(const fs::path& programFolder) {
    return programFolder.parent_path() / "share" / "archvane";
}

Words Words::load(const fs::path& folder, const std::string& table,
                  const std::vector<std::string>& preferred) {
    Words words;
    const std::vector<std::string> wanted = preferred.empty() ? preferredLanguages() : preferred;
    // No preference (the C locale, or none set) is English, whose words are
    // the keys: nothing to look for.
    if (wanted.empty()) {
        words.m_language = "en";
        return words;
    }
    std::vector<std::string> available;
    // With an error code, a folder that cannot be opened gives an empty iteration instead of an
    // exception, and so no translations.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        if (entry.path().extension() != ".lproj") continue;
        // A language counts only when its folder holds this very table; otherwise pickLanguage()
        // could choose one with nothing to read.
        if (fs::exists(entry.path() / (table + ".strings"), ec))
            available.push_back(entry.path().stem().string());
    }
    if (available.empty()) return words;
    // A directory is listed in no fixed order, and pickLanguage() takes the first match, or the
    // first entry as its last resort. Sorting makes the choice repeatable.
    std::sort(available.begin(), available.end());
    words.m_language = pickLanguage(available, wanted);
    // English is the keys themselves (the tables' test holds its table to
    // that), so its table is not read: a start in English reads no table.
    if (words.m_language == "en") return words;

    const fs::path file = folder / (words.m_language + ".lproj") / (table + ".strings");
    // On failure m_table stays empty, so text() falls back to the keys, while language() still
    // names the language picked.
    StringsParseResult parsed = parseStringsFile(file);
    if (parsed)
        words.m_table = std::move(*parsed);
    else
        std::fprintf(stderr,
                     "%s: Cannot read the strings table %s (its words are shown in English)\n",
                     base::programName().c_str(),
                     base::escapeForTerminal(parsed.error().message, base::Percent::Kept).c_str());
    return words;
}

std::string Words::text(std::string_view key) const {
    auto found = m_table.find(std::string(key));
    return found != m_table.end() ? found->second : std::string(key);
}

// Placeholders are filled after the translation is looked up, so a translation may use them in
// another order than the key.
std::string Words::format(std::string_view key,
                          std::initializer_list<std::string_view> arguments) const {
    return substitute(text(key), std::span(arguments.begin(), arguments.size()));
}

// One pass over `text`: what an argument brings in is not searched again, so a "%2" inside an
// argument stays as it is.
std::string substitute(std::string_view text, std::span<const std::string_view> arguments) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%' && i + 1 < text.size()) {
            const char next = text[i + 1];
            if (next == '%') {
                result += '%';
                ++i;
                continue;
            }
            // Just one digit is read: "%12" is the first argument followed by "2". "%0" is no
            // placeholder and stays.
            if (next >= '1' && next <= '9') {
                const auto index = static_cast<std::size_t>(next - '1');
                if (index < arguments.size()) {
                    result.append(arguments[index]);
                    ++i;
                    continue;
                }
            }
        }
        // Also reached by a '%' that starts no usable placeholder, such as "%3" with two arguments
        // or a '%' at the end. The character after it is copied in the next round.
        result += c;
    }
    return result;
}

}  // namespace archvane::localization
