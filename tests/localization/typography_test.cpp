// SPDX-License-Identifier: GPL-3.0-or-later
// Every strings table of the tree, read for the typography its readers
// expect: the pane's (ArchvanePref, InfoPlist), the host's (Host) and
// macsim's own command's (Macsim), in each language. French spaces : ; ? !
// with a non-breaking space and quotes « » with one inside; German quotes
// „ “; Spanish opens each question with ¿ and quotes « » without spaces;
// Japanese quotes 「」 with no ASCII space beside them and writes full-width
// marks beside its own script. Every language keeps the English key's
// placeholders, and the English tables are their keys.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "base/text.h"
#include "localization/strings_table.h"

namespace archvane::localization {
namespace {

namespace fs = std::filesystem;

const fs::path kSource = ARCHVANE_SOURCE_DIR;

/// A family of tables: where its <lang>.lproj folders are and its name.
struct Family {
    fs::path folder;
    std::string name;
};

const std::vector<Family>& families() {
    static const std::vector<Family> all = {
        {kSource / "resources", "ArchvanePref"},
        {kSource / "resources", "InfoPlist"},
        {kSource / "host" / "translations", "Host"},
        {kSource / "macsim" / "tools" / "translations", "Macsim"},
    };
    return all;
}

const std::vector<std::string> kLanguages = {"en", "de", "fr", "es", "ja"};

StringsTable tableOf(const Family& family, const std::string& language) {
    StringsParseResult parsed =
        parseStringsFile(family.folder / (language + ".lproj") / (family.name + ".strings"));
    EXPECT_TRUE(parsed) << family.name << " " << language << ": " << parsed.error().message;
    return parsed ? *parsed : StringsTable{};
}

/// The placeholders %1 to %9 that `text` holds.
std::set<char> placeholders(const std::string& text) {
    std::set<char> found;
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '%') continue;
        if (text[i + 1] == '%') {
            ++i;
        } else if (text[i + 1] >= '1' && text[i + 1] <= '9') {
            found.insert(text[i + 1]);
        }
    }
    return found;
}

constexpr char32_t kNoBreakSpace = U'\u00A0';
constexpr char32_t kNarrowNoBreakSpace = U'\u202F';

bool isNoBreakSpace(char32_t c) {
    return c == kNoBreakSpace || c == kNarrowNoBreakSpace;
}

bool isSpace(char32_t c) {
    return c == U' ' || c == U'\t' || c == U'\n' || isNoBreakSpace(c);
}

/// Japanese script and the full-width marks that go with it.
bool isJapanese(char32_t c) {
    return (c >= 0x3000 && c <= 0x30FF) ||  // marks, hiragana, katakana
           (c >= 0x4E00 && c <= 0x9FFF) ||  // kanji
           (c >= 0xFF00 && c <= 0xFFEF);    // full-width forms
}

/// Whether the mark at `i` ends a clause, as typography sees it: followed
/// by the end, a space, or a closing bracket or quote. Inside a word
/// ("10:30", "arch=x86_64", "std::", "%1:%2") it is no punctuation.
bool endsAClause(const std::u32string& text, std::size_t i) {
    if (i + 1 >= text.size()) return true;
    const char32_t next = text[i + 1];
    return isSpace(next) || next == U')' || next == U']' || next == U'»' || next == U'“' ||
           next == U'"';
}

/// What is wrong with `value`, a translation of `key` into `language`, or
/// nothing. Each line says what and where.
std::vector<std::string> faultsOf(const std::string& language, const std::string& key,
                                  const std::string& value) {
    std::vector<std::string> faults;
    const std::u32string text = base::codePoints(value);
    auto fault = [&](const std::string& what) { faults.push_back(what + " in \"" + value + "\""); };
    if (placeholders(key) != placeholders(value)) fault("other placeholders than the key's");
    if (value.find("  ") != std::string::npos && key.find("  ") == std::string::npos)
        fault("two spaces in a row");
    if (language == "en") return faults;
    if (value.find('"') != std::string::npos) fault("an ASCII double quote");
    // Every quote that opens closes.
    auto count = [&](char32_t c) { return std::count(text.begin(), text.end(), c); };
    if (count(U'„') != count(U'“') && language == "de") fault("a „ without its “");
    if (count(U'«') != count(U'»')) fault("a « without its »");
    if (count(U'「') != count(U'」')) fault("a 「 without its 」");

    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t c = text[i];
        const char32_t before = i > 0 ? text[i - 1] : U'\0';
        const char32_t after = i + 1 < text.size() ? text[i + 1] : U'\0';
        if (language == "fr") {
            const bool mark = c == U':' || c == U';' || c == U'?' || c == U'!';
            if (mark && i > 0 && endsAClause(text, i) && !isNoBreakSpace(before))
                fault("no non-breaking space before \"" + base::utf8Of(std::u32string(1, c)) +
                      "\"");
            if (c == U'«' && !isNoBreakSpace(after)) fault("no non-breaking space after «");
            if (c == U'»' && !isNoBreakSpace(before)) fault("no non-breaking space before »");
            if (c == U'“' || c == U'”' || c == U'„') fault("quotes other than « »");
        } else if (language == "de") {
            if (c == U'«' || c == U'»' || c == U'”') fault("quotes other than „ “");
            const bool mark = c == U':' || c == U';' || c == U'?' || c == U'!';
            if (mark && isSpace(before)) fault("a space before a mark");
        } else if (language == "es") {
            if (c == U'“' || c == U'”' || c == U'„') fault("quotes other than « »");
            if (c == U'«' && isSpace(after)) fault("a space inside « »");
            if (c == U'»' && isSpace(before)) fault("a space inside « »");
            const bool mark = c == U':' || c == U';' || c == U'?' || c == U'!';
            if (mark && isSpace(before)) fault("a space before a mark");
            // A question or an exclamation opens with its inverted mark:
            // somewhere in the sentence before it.
            if ((c == U'?' || c == U'!') && endsAClause(text, i)) {
                const char32_t opener = c == U'?' ? U'¿' : U'¡';
                bool opened = false;
                for (std::size_t j = i; j-- > 0;) {
                    if (text[j] == opener) {
                        opened = true;
                        break;
                    }
                    if (text[j] == U'.' || text[j] == U'?' || text[j] == U'!' || text[j] == U'\n')
                        break;
                }
                if (!opened) fault("a question or exclamation without its opening mark");
            }
        } else if (language == "ja") {
            if (c == U'「' && (before == U' ' || after == U' ')) fault("an ASCII space beside 「");
            if (c == U'」' && (before == U' ' || after == U' ')) fault("an ASCII space beside 」");
            if (c == U'“' || c == U'”' || c == U'«' || c == U'»') fault("quotes other than 「」");
            // Marks beside Japanese are full-width: "：" not ":", "（" not "(".
            const bool asciiMark = c == U':' || c == U';' || c == U'?' || c == U'!' || c == U'(' ||
                                   c == U')' || c == U',';
            if (asciiMark && (isJapanese(before) || isJapanese(after)))
                fault("an ASCII \"" + base::utf8Of(std::u32string(1, c)) +
                      "\" beside Japanese text");
            if (c == U'.' && isJapanese(before) && endsAClause(text, i))
                fault("an ASCII full stop after Japanese text");
            if (c == U'?' || c == U'!') fault("an ASCII question or exclamation mark");
        }
    }
    return faults;
}

TEST(TypographyTest, EveryTableHasTheEnglishKeysAndTheEnglishTableIsItsKeys) {
    for (const Family& family : families()) {
        SCOPED_TRACE(family.name);
        const StringsTable english = tableOf(family, "en");
        ASSERT_FALSE(english.empty());
        for (const std::string& language : kLanguages) {
            SCOPED_TRACE(language);
            const StringsTable table = tableOf(family, language);
            std::set<std::string> keys, englishKeys;
            for (const auto& [key, value] : table) keys.insert(key);
            for (const auto& [key, value] : english) englishKeys.insert(key);
            EXPECT_EQ(keys, englishKeys);
        }
        // The pane's and the bundle's English keep their own texts (a real
        // apostrophe for the CPU key, the bundle's names); the programs'
        // English is the key itself.
        if (family.name == "Host" || family.name == "Macsim") {
            for (const auto& [key, value] : english) EXPECT_EQ(value, key);
        }
    }
}

TEST(TypographyTest, EveryTranslationIsPunctuatedAsItsReadersExpect) {
    for (const Family& family : families()) {
        for (const std::string& language : kLanguages) {
            SCOPED_TRACE(family.name + " " + language);
            for (const auto& [key, value] : tableOf(family, language))
                for (const std::string& fault : faultsOf(language, key, value))
                    ADD_FAILURE() << fault;
        }
    }
}

TEST(TypographyTest, TheRulesFindWhatTheyNameAndPassWhatIsRight) {
    // The checker itself, on a fault of each kind and on its mended form.
    struct Case {
        const char* language;
        const char* key;
        const char* value;
        bool faulty;
    };
    const Case cases[] = {
        {"fr", "Name:", "Nom :", true},
        {"fr", "Name:", "Nom\u00a0:", false},
        {"fr", "\"%1\"", "« %1 »", true},
        {"fr", "\"%1\"", "«\u00a0%1\u00a0»", false},
        {"fr", "see it at 10:30", "voir à 10:30", false},
        {"de", "\"%1\"", "«%1»", true},
        {"de", "\"%1\"", "„%1“", false},
        {"de", "\"%1\"", "„%1", true},
        {"de", "Name:", "Name :", true},
        {"es", "%1; did you mean %2?", "%1; quiso decir %2?", true},
        {"es", "%1; did you mean %2?", "%1; ¿quiso decir %2?", false},
        {"es", "\"%1\"", "« %1 »", true},
        {"es", "\"%1\"", "«%1»", false},
        {"ja", "%1; did you mean %2?", "%1。%2 のことですか？", false},
        {"ja", "did you mean \"%1\"?", "「%1」 のことですか？", true},
        {"ja", "did you mean \"%1\"?", "「%1」のことですか？", false},
        {"ja", "Name:", "名前:", true},
        {"ja", "Name:", "名前：", false},
        {"ja", "Ready?", "準備はいいですか?", true},
        {"en", "%1 and %2", "%1 and %3", true},
        {"de", "%1 and %2", "%2 und %1", false},
        {"de", "Missing: %1", "Es fehlt.", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.language) + " " + c.value);
        EXPECT_EQ(!faultsOf(c.language, c.key, c.value).empty(), c.faulty);
    }
}

}  // namespace
}  // namespace archvane::localization
