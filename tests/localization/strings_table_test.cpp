// SPDX-License-Identifier: GPL-3.0-or-later
#include "localization/strings_table.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/temporary_folder.h"

namespace {

using archvane::localization::kMaxTextBytes;
using archvane::localization::parseStringsFile;
using archvane::localization::parseStringsTable;
using archvane::localization::StringsParseResult;
using archvane::localization::StringsTable;

using Bytes = std::vector<std::uint8_t>;

using archvane::testing::bytesOf;

// The name given here begins each error message, so tests that compare messages depend on it.
StringsParseResult parseText(std::string_view text) {
    return parseStringsTable(bytesOf(text), "ArchvanePref.strings");
}

// UTF-16 with a byte-order mark, from UTF-16 units.
Bytes utf16(const std::u16string& text, bool littleEndian) {
    // The mark is U+FEFF written in the chosen byte order, which is how the parser can tell the
    // two orders apart.
    Bytes out = littleEndian ? Bytes{0xFF, 0xFE} : Bytes{0xFE, 0xFF};
    // Units are written as they come, without checking surrogate pairs; the Utf16LoneSurrogate
    // case needs a lone 0xD800 to get through.
    for (char16_t unit : text) {
        const auto high = static_cast<std::uint8_t>(unit >> 8);
        const auto low = static_cast<std::uint8_t>(unit & 0xFF);
        out.push_back(littleEndian ? low : high);
        out.push_back(littleEndian ? high : low);
    }
    return out;
}

struct SyntaxCase {
    const char* name;
    const char* text;
    StringsTable expected;
};

// `text` in quotes on one line, its control characters, quotes and
// backslashes escaped, the rest as it is (UTF-8 stays readable).
std::string quoted(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    for (char c : text) {
        // Where char is signed, a UTF-8 byte such as 0xC3 would be negative, pass the test for
        // less than 0x20 and be escaped; as unsigned it is 195 and stays readable.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte == 0x7f) {
            // Two digits, high half first: byte 0x1f becomes \x1f.
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xf];
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// How the cases read in test lists and reports: the text they parse and
// what they expect, not their bytes.
void PrintTo(const SyntaxCase& c, std::ostream* out) {
    *out << c.name << ": " << quoted(c.text) << " gives " << c.expected.size()
         << (c.expected.size() == 1 ? " entry" : " entries");
}

// Each case gives the whole table expected, so an extra entry fails as well as a missing one. A
// key without "=" is its own value, and of two entries with the same key the later one stays: "a"
// ends as "2". Comment markers inside quotes are ordinary text, and a quoted string may run over a
// line break, which is kept.
const SyntaxCase kSyntaxCases[] = {
    {"Empty", "", {}},
    {"OnlyComments", "/* a table */\n// nothing yet\n", {}},
    {"OneEntry", "\"Restart\" = \"Neustart\";", {{"Restart", "Neustart"}}},
    {"SpacingAndComments",
     "/* Title */ \"A\"\t=\n\"B\" /* inline */ ; // trailing\n\"C\"=\"D\";",
     {{"A", "B"}, {"C", "D"}}},
    {"UnquotedKeyAndValue",
     "CFBundleName = Archvane;\nkey.with-dots_1 = \"x\";",
     {{"CFBundleName", "Archvane"}, {"key.with-dots_1", "x"}}},
    {"KeyAloneMeansItself", "\"Restart\";\n\"OK\" ;", {{"Restart", "Restart"}, {"OK", "OK"}}},
    {"LaterEntryWins", "\"a\" = \"1\";\n\"a\" = \"2\";", {{"a", "2"}}},
    {"EmptyStrings", "\"\" = \"\";", {{"", ""}}},
    {"CommentMarkersInsideStrings", "\"/* not */\" = \"// kept\";", {{"/* not */", "// kept"}}},
    {"Utf8Text", "\"Restart\" = \"Redémarrer 🙂\";", {{"Restart", "Redémarrer 🙂"}}},
    {"Utf8ByteOrderMark", "\xEF\xBB\xBF\"a\" = \"b\";", {{"a", "b"}}},
    {"MultiLineValue", "\"a\" = \"line one\nline two\";", {{"a", "line one\nline two"}}},
};

class Syntax : public testing::TestWithParam<SyntaxCase> {};

TEST_P(Syntax, GivesTheEntries) {
    const StringsParseResult result = parseText(GetParam().text);
    // Stops the test here on a refusal, because the next line dereferences the result and a
    // refused one holds no table.
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(*result, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Tables, Syntax, testing::ValuesIn(kSyntaxCases),
                         [](const auto& param) { return std::string(param.param.name); });

struct EscapeCase {
    const char* name;
    const char* quoted;    // the text between the quotes
    const char* expected;  // UTF-8
};

// Raw strings, so the parser sees the backslashes themselves. Octal takes at most three digits and
// names a code point: \351 is 3*64 + 5*8 + 1 = 233, or U+00E9, and \1011 is "A" followed by a
// plain "1". \U takes fewer than four digits when another character ends them, as in \U41!. The
// pair D83D DE42 joins to 0x10000 + 0x3D * 0x400 + 0x242 = U+1F642.
const EscapeCase kEscapeCases[] = {
    {"Quote", R"(say \"hi\")", "say \"hi\""},
    {"Backslash", R"(a\\b)", "a\\b"},
    {"NewlineTabReturn", R"(1\n2\t3\r4)", "1\n2\t3\r4"},
    {"Octal", R"(\101\102\60)", "AB0"},
    {"OctalAboveAscii", R"(\351)", "é"},
    {"OctalStopsAtThreeDigits", R"(\1011)", "A1"},
    {"UnicodeBmp", R"(\U00e9\U20AC)", "é€"},
    {"UnicodeShort", R"(\U41!)", "A!"},
    {"SurrogatePairJoined", R"(\UD83D\UDE42)", "🙂"},
};

void PrintTo(const EscapeCase& c, std::ostream* out) {
    *out << c.name << ": " << quoted(c.quoted) << " reads as " << quoted(c.expected);
}

class Escape : public testing::TestWithParam<EscapeCase> {};

TEST_P(Escape, IsDecoded) {
    // Wraps the escape in a complete entry, so a refusal can come only from the text between the
    // quotes.
    const StringsParseResult result =
        parseText(std::string("\"k\" = \"") + GetParam().quoted + "\";");
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->at("k"), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Strings, Escape, testing::ValuesIn(kEscapeCases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(Encoding, Utf16InEitherByteOrderWithItsMark) {
    // The character above U+FFFF takes two UTF-16 units, so this also covers joining a pair that
    // stands in the text itself and not in an escape. The é in the comment has to be skipped
    // without upsetting the entry after it.
    const std::u16string text = u"/* é */\n\"Restart\" = \"Neustart \U0001F642\";\n";
    for (bool littleEndian : {true, false}) {
        const StringsParseResult result =
            parseStringsTable(utf16(text, littleEndian), "ArchvanePref.strings");
        ASSERT_TRUE(result) << result.error().message;
        EXPECT_EQ(*result, (StringsTable{{"Restart", "Neustart 🙂"}}));
    }
}

// Bytes rather than text, because some inputs are invalid UTF-8 or are UTF-16, whose zero bytes
// would cut a C string short.
struct ErrorCase {
    const char* name;
    Bytes bytes;
    const char* error;  // the whole description
};

std::vector<ErrorCase> errorCases() {
    return {
        {"MissingSemicolon", bytesOf("\"a\" = \"b\";\n\n\"c\" = \"d\"\n\"e\" = \"f\";"),
         "ArchvanePref.strings:4: expected ';'"},
        {"MissingEquals", bytesOf("\"a\" \"b\";"),
         "ArchvanePref.strings:1: expected '=' or ';' after the key"},
        {"MissingValue", bytesOf("\"a\" = ;"), "ArchvanePref.strings:1: expected a value"},
        {"ValueCutByEnd", bytesOf("\"a\" =\n"),
         "ArchvanePref.strings:2: expected a value, found the end of the file"},
        {"UnterminatedString", bytesOf("\"a\" = \"b;\n\n"),
         "ArchvanePref.strings:1: unterminated string"},
        {"UnterminatedComment", bytesOf("\n/* open\n\"a\" = \"b\";"),
         "ArchvanePref.strings:2: a comment that is never closed"},
        {"StrayCharacter", bytesOf("\"a\" = \"b\";\n{"), "ArchvanePref.strings:2: expected a key"},
        {"UnknownEscape", bytesOf("\"a\" = \"\\q\";"),
         "ArchvanePref.strings:1: unknown escape \\q"},
        {"UnicodeWithoutDigits", bytesOf("\"a\" = \"\\Ux\";"),
         "ArchvanePref.strings:1: \\U needs hexadecimal digits"},
        {"LoneHighSurrogate", bytesOf("\n\"a\" = \"\\UD83D!\";"),
         "ArchvanePref.strings:2: a lone UTF-16 surrogate in \\U"},
        {"LoneLowSurrogate", bytesOf("\"a\" = \"\\UDE42\";"),
         "ArchvanePref.strings:1: a lone UTF-16 surrogate in \\U"},
        {"OctalTooLarge", bytesOf("\"a\" = \"\\777\";"),
         "ArchvanePref.strings:1: an octal escape above \\377"},
        {"InvalidUtf8", bytesOf("\"a\" = \"b\";\n\"c\" = \"\xC3\x28\";"),
         "ArchvanePref.strings:2: the text is not valid UTF-8"},
        {"Utf16LoneSurrogate", utf16(u"\"a\" = \"\xD800\";", true),
         "ArchvanePref.strings:1: a lone UTF-16 surrogate"},
        {"Utf16OddLength",
         [] {
             Bytes bytes = utf16(u"\"a\";\n", false);
             bytes.push_back(0);
             return bytes;
         }(),
         "ArchvanePref.strings:2: the UTF-16 text ends in half a character"},
    };
}

void PrintTo(const ErrorCase& c, std::ostream* out) {
    *out << c.name << ": refused with " << quoted(c.error);
}

class Error : public testing::TestWithParam<ErrorCase> {};

TEST_P(Error, NamesFileAndLine) {
    const StringsParseResult result = parseStringsTable(GetParam().bytes, "ArchvanePref.strings");
    EXPECT_FALSE(result);
    // Compares the whole message, so the file name, the line number and the wording are all fixed
    // by the table above.
    EXPECT_EQ(result.error().message, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(Malformed, Error, testing::ValuesIn(errorCases()),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(Size, ATableOverTheCapIsRefusedWithoutParsing) {
    // One byte more than 16 MiB, all spaces. Blank text is otherwise a valid empty table, so a
    // refusal can come only from the size check.
    const Bytes huge(16 * 1024 * 1024 + 1, ' ');
    const StringsParseResult result = parseStringsTable(huge, "big.strings");
    EXPECT_FALSE(result);
    // rfind from position 0 that returns 0 means "starts with"; the rest of the message is left
    // open.
    EXPECT_EQ(result.error().message.rfind("big.strings: the table is larger than", 0), 0u)
        << result.error().message;
}

// One text of a table is shown wherever its key is: a text longer than a
// pane's texts ever are refuses the table, naming the entry's line, so that
// no lookup puts more than the bound on the screen. Escapes count as what
// they stand for, and a key that stands for itself is a text too.
TEST(Size, ATextOverItsLimitRefusesTheTableAtItsLine) {
    // A text of exactly the limit is accepted; the cases below go over it by as little as they
    // can.
    const std::string longest(kMaxTextBytes, 'x');
    const StringsParseResult atLimit = parseText("\"a\" = \"" + longest + "\";");
    ASSERT_TRUE(atLimit) << atLimit.error().message;
    EXPECT_EQ(atLimit->at("a").size(), kMaxTextBytes);
    struct Case {
        const char* what;
        std::string text;
    } cases[] = {
        {"a value", "\"a\" = \"b\";\n\n\"c\" = \"" + longest + "x\";\n"},
        {"a value grown by an escape", "\"a\" = \"b\";\n\n\"c\" = \"" + longest + "\\U00E9\";"},
        {"a key that is its own text", "\"a\" = \"b\";\n\n\"" + longest + "x\";\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const StringsParseResult result = parseText(c.text);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, "ArchvanePref.strings:3: a text longer than 16384 bytes");
    }
}

TEST(Size, ManyEntriesParseWithoutGrowingTheStack) {
    std::string text;
    // Each key is different, so the size checked below equals the number of entries. A parser that
    // called itself for each entry would be 20000 calls deep by the end.
    for (int i = 0; i < 20000; ++i) text += "\"k" + std::to_string(i) + "\" = \"v\";\n";
    const StringsParseResult result = parseText(text);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->size(), 20000u);
}

TEST(File, ReadsATableAndNamesAMissingOne) {
    // Has to outlive the reference taken from it on the next line.
    const archvane::testing::TemporaryFolder temporary("archvane-strings-test");
    const std::filesystem::path& folder = temporary.path();
    std::filesystem::create_directories(folder / "de.lproj");
    const auto path = folder / "de.lproj" / "ArchvanePref.strings";
    std::ofstream(path) << "\"Restart\" = \"Neustart\";\n\"Cancel\" = ;\n";
    const StringsParseResult broken = parseStringsFile(path);
    // Read from a file, the table is named by its full path in the message and not by its file
    // name alone.
    EXPECT_EQ(broken.error().message, path.string() + ":2: expected a value");
    // Opening the stream again truncates the file, so nothing of the broken table remains.
    std::ofstream(path) << "\"Restart\" = \"Neustart\";\n";
    const StringsParseResult good = parseStringsFile(path);
    ASSERT_TRUE(good) << good.error().message;
    EXPECT_EQ(*good, (StringsTable{{"Restart", "Neustart"}}));
    const StringsParseResult missing = parseStringsFile(folder / "missing.strings");
    EXPECT_FALSE(missing);
    // Only the path and the colon are compared, since the reason that follows may differ between
    // systems.
    EXPECT_EQ(missing.error().message.rfind((folder / "missing.strings").string() + ": ", 0), 0u);
}

}  // namespace
