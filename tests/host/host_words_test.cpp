// SPDX-License-Identifier: GPL-3.0-or-later
// The host's own words: the language pick, the placeholders, and the tables
// as shipped (every language translates exactly the English keys and keeps
// each key's placeholders).

#include "host/host_words.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "base/text.h"
#include "test_bundle.h"
#include "tests/support/temporary_folder.h"

namespace archvane::host {
namespace fs = std::filesystem;
namespace {

using archvane::testing::TemporaryFolder;

// Checks how the host looks up its words: which language's table gets picked, how placeholders are
// filled, and whether the shipped tables are complete and well punctuated. The first tests write
// small tables into a temporary folder with writeTable, load them through HostWords and compare
// the answers. The later ones parse the shipped tables directly and pass each value through
// placeholdersOf or punctuationFault. The language folder must exist before the stream opens,
// since a file stream creates no directories.
void writeTable(const fs::path& folder, const std::string& language, const std::string& text) {
    fs::create_directories(folder / (language + ".lproj"));
    std::ofstream(folder / (language + ".lproj") / "Host.strings") << text;
}

TEST(HostWordsTest, PicksTheLanguageAndShowsUntranslatedKeysAsTheyAre) {
    TemporaryFolder temp;
    writeTable(temp.path(), "en", "\"Name:\" = \"Name:\";\n");
    writeTable(temp.path(), "de", "\"Name:\" = \"Name:\";\n\"Password:\" = \"Passwort:\";\n");
    struct Case {
        std::vector<std::string> preferred;
        std::string language;
        std::string password;
    };
    // The preferred languages are tried in order and one without a table is passed over: there is
    // no de_DE or fr folder here, so both lists end at de.
    const Case cases[] = {
        {{"de_DE", "de"}, "de", "Passwort:"},
        {{"fr", "de"}, "de", "Passwort:"},
        {{"ja"}, "en", "Password:"},  // none of them: English, whose table lacks the key
    };
    for (const Case& c : cases) {
        HostWords words = HostWords::load(temp.path(), c.preferred);
        EXPECT_EQ(words.language(), c.language);
        EXPECT_EQ(words.text("Password:"), c.password);
        EXPECT_EQ(words.text("Not in any table"), "Not in any table");
    }
    // No folder at all: every key is English.
    HostWords none = HostWords::load(temp.path() / "missing", {"de"});
    EXPECT_EQ(none.language(), "");
    EXPECT_EQ(none.text("Password:"), "Password:");
}

TEST(HostWordsTest, AMalformedTableShowsItsKeysUntranslated) {
    TemporaryFolder temp;
    // The first entry lacks its semicolon and the second never closes its quote. The first pair
    // could still be made out, yet its translation must not be used: the lookup has to give back
    // the key.
    writeTable(temp.path(), "de", "\"Password:\" = \"Passwort:\"\n\"unterminated");
    HostWords words = HostWords::load(temp.path(), {"de"});
    EXPECT_EQ(words.language(), "de");
    EXPECT_EQ(words.text("Password:"), "Password:");
}

TEST(HostWordsTest, PlaceholdersTakeTheArgumentsInTheTranslationsOrder) {
    TemporaryFolder temp;
    writeTable(temp.path(), "de", "\"%1 of %2\" = \"%2: %1\";\n");
    HostWords words = HostWords::load(temp.path(), {"de"});
    EXPECT_EQ(words.format("%1 of %2", {"one", "two"}), "two: one");
    struct Case {
        const char* text;
        std::vector<std::string_view> arguments;
        const char* expected;
    };
    // These go straight to substitute, without a table. Only %1 to %9 can name an argument and %%
    // gives one percent sign; %0, %a and a lone % at the end stay as written.
    const Case cases[] = {
        {"%1 and %1", {"x"}, "x and x"},
        {"100%% sure of %1", {"it"}, "100% sure of it"},
        {"%1 and %2", {"x"}, "x and %2"},  // no argument: the placeholder stays
        {"%0 %a %", {"x"}, "%0 %a %"},
        {"%1", {"%2"}, "%2"},  // an argument is not read for placeholders
    };
    for (const Case& c : cases) {
        const std::string result = substitute(c.text, c.arguments);
        EXPECT_EQ(result, c.expected) << c.text;
    }
}

// Collects the %1 to %9 in a text, keeping repeats but not their order, so a translation may move
// placeholders but not drop one of two equal ones: "%1 and %1" gives two entries. Stopping one
// short of the end keeps text[i + 1] in range, also for an empty text.
std::multiset<std::string> placeholdersOf(const std::string& text) {
    std::multiset<std::string> found;
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '%') continue;
        if (text[i + 1] == '%') {
            // Steps over both percent signs, so the second cannot start a placeholder: "%%1" holds
            // none.
            ++i;
            continue;
        }
        if (text[i + 1] >= '1' && text[i + 1] <= '9') found.insert(text.substr(i, 2));
    }
    return found;
}

TEST(HostWordsTest, EveryShippedLanguageTranslatesTheEnglishKeysWithTheirPlaceholders) {
    const fs::path source = ARCHVANE_HOST_WORDS_DIR;
    StringsParseResult english = parseStringsFile(source / "en.lproj" / "Host.strings");
    ASSERT_TRUE(english) << english.error().message;
    ASSERT_FALSE(english->empty());
    // The keys are the English texts themselves, which is why the other languages can be checked
    // against their keys below.
    for (const auto& [key, value] : *english) EXPECT_EQ(key, value) << "en: " << key;
    for (const char* language : {"de", "fr", "es", "ja"}) {
        SCOPED_TRACE(language);
        StringsParseResult table =
            parseStringsFile(source / (std::string(language) + ".lproj") / "Host.strings");
        ASSERT_TRUE(table) << table.error().message;
        std::set<std::string> keys, englishKeys;
        for (const auto& [key, value] : *table) {
            keys.insert(key);
            EXPECT_FALSE(value.empty()) << key;
            EXPECT_EQ(placeholdersOf(value), placeholdersOf(key)) << key << " = " << value;
        }
        for (const auto& [key, value] : *english) englishKeys.insert(key);
        // Comparing whole sets catches a missing key as well as one that English does not have.
        EXPECT_EQ(keys, englishKeys);
    }
}

// Kana, and the main block of Chinese characters. Japanese punctuation such as 」 (U+300D) lies
// outside both ranges.
bool isJapanese(char32_t c) {
    return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x4E00 && c <= 0x9FFF);
}

/// What is wrong with `value`'s punctuation in `language`, or empty.
std::string punctuationFault(const std::string& language, const std::string& value) {
    // Code points let the rules below look at the neighbouring character by index; in UTF-8 bytes,
    // text[i - 1] could be the middle of one.
    const std::u32string text = base::codePoints(value);
    if (language != "en" &&
        (value.find('"') != std::string::npos || value.find('\'') != std::string::npos))
        return "a straight quote";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t c = text[i];
        // A mark counts for the French rule only where a word ends, so the colon in "10:30" needs
        // no space before it.
        const bool ends = i + 1 == text.size() || text[i + 1] == U' ' || text[i + 1] == U'\n' ||
                          text[i + 1] == U'\u00A0';
        if (language == "fr" && (c == U':' || c == U';' || c == U'?' || c == U'!') && ends &&
            (i == 0 || (text[i - 1] != U'\u00A0' && text[i - 1] != U'\u202F')))
            return "no non-breaking space before a colon, semicolon, question or exclamation mark";
        if (language == "es" && (c == U'?' || c == U'!')) {
            const char32_t opening = c == U'?' ? U'\u00BF' : U'\u00A1';
            // The opening mark must stand in the same sentence, which starts at the last full
            // stop, semicolon or line break before the mark. In "%1; ¿quiso decir %2?" the
            // semicolon is at 2, ¿ at 4 and ? at 19, so it passes. When nothing is found, npos is
            // larger than i and counts as a fault.
            const std::size_t sentence = text.find_last_of(U".;\n", i);
            if (text.find(opening, sentence == std::u32string::npos ? 0 : sentence) >= i)
                return "a question or exclamation without its opening mark";
        }
        if (language == "ja") {
            if (c == U'?' || c == U'!') return "a half-width question or exclamation mark";
            // Only a mark right after a Japanese character is wrong; after a placeholder or a
            // Latin word the half-width form passes.
            if ((c == U':' || c == U'(') && i > 0 && isJapanese(text[i - 1]))
                return "a half-width colon or parenthesis after Japanese";
        }
    }
    return {};
}

TEST(HostWordsTest, EachLanguageUsesItsOwnQuotesAndPunctuation) {
    // French spaces its high punctuation with a non-breaking space, and quotes
    // with « »; German quotes „ “, Spanish opens ¿ and ¡ and quotes « »,
    // Japanese quotes 「」 and writes its own full-width marks.
    // The host's words and the pane's, which a person reads side by side.
    const std::pair<fs::path, const char*> tables[] = {
        {ARCHVANE_HOST_WORDS_DIR, "Host.strings"},
        {ARCHVANE_PANE_WORDS_DIR, "ArchvanePref.strings"},
        {ARCHVANE_PANE_WORDS_DIR, "InfoPlist.strings"}};
    for (const auto& [folder, name] : tables) {
        for (const char* language : {"de", "fr", "es", "ja"}) {
            SCOPED_TRACE(std::string(language) + " " + name);
            StringsParseResult table =
                parseStringsFile(folder / (std::string(language) + ".lproj") / name);
            ASSERT_TRUE(table) << table.error().message;
            for (const auto& [key, value] : *table) {
                const std::string fault = punctuationFault(language, value);
                EXPECT_TRUE(fault.empty()) << fault << ": " << key << " = " << value;
            }
        }
    }
    // The rules themselves, on the faults they are there for.
    EXPECT_FALSE(punctuationFault("fr", "Redémarrer ? [o/N]").empty());
    // The same text as above, with U+00A0 in place of the plain space.
    EXPECT_TRUE(punctuationFault("fr", "Redémarrer\u00A0? [o/N]").empty());
    EXPECT_FALSE(punctuationFault("fr", "Utilisation: %1").empty());
    EXPECT_FALSE(punctuationFault("es", "Reiniciar? [s/N]").empty());
    EXPECT_TRUE(punctuationFault("es", "%1; ¿quiso decir %2?").empty());
    EXPECT_FALSE(punctuationFault("de", "Siehe '%1'.").empty());
    // The colon follows 動, so the Japanese rule applies.
    EXPECT_FALSE(punctuationFault("ja", "次回起動: %1").empty());
}

}  // namespace
}  // namespace archvane::host
