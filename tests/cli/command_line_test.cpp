#include "host/cli/command_line.h"

#include <gtest/gtest.h>

#include "host/cli/json_writer.h"
#include "json_reader.h"

namespace archvane::cli {
namespace {

TEST(CommandLineTest, ReadsEachCommandWithItsOptions) {
    struct Case {
        std::vector<std::string> arguments;
        Command command;
        std::string user;
        PasswordSource source;
        std::string architecture;
        PanelAnswer answer;
        bool json;
    };
    const Case cases[] = {
        {{"status"}, Command::Status, "", PasswordSource::Terminal, "", PanelAnswer::Ask, false},
        {{"--json", "status"},
         Command::Status,
         "",
         PasswordSource::Terminal,
         "",
         PanelAnswer::Ask,
         true},
        {{"status", "--json"},
         Command::Status,
         "",
         PasswordSource::Terminal,
         "",
         PanelAnswer::Ask,
         true},
        {{"check", "--user", "admin"},
         Command::Check,
         "admin",
         PasswordSource::Terminal,
         "",
         PanelAnswer::Ask,
         false},
        {{"check", "--user=admin", "--password-stdin"},
         Command::Check,
         "admin",
         PasswordSource::Stdin,
         "",
         PanelAnswer::Ask,
         false},
        {{"switch", "x86_64", "--user", "root", "--password-stdin"},
         Command::Switch,
         "root",
         PasswordSource::Stdin,
         "x86_64",
         PanelAnswer::Ask,
         false},
        {{"switch", "--user", "a", "i386"},
         Command::Switch,
         "a",
         PasswordSource::Terminal,
         "i386",
         PanelAnswer::Ask,
         false},
        {{"restart"}, Command::Restart, "", PasswordSource::Terminal, "", PanelAnswer::Ask, false},
        {{"restart", "--yes"},
         Command::Restart,
         "",
         PasswordSource::Terminal,
         "",
         PanelAnswer::Confirm,
         false},
        {{"restart", "--no", "--json"},
         Command::Restart,
         "",
         PasswordSource::Terminal,
         "",
         PanelAnswer::Cancel,
         true},
    };
    for (const Case& c : cases) {
        ParsedCommandLine parsed = parseCommandLine(c.arguments);
        ASSERT_TRUE(parsed.invocation) << c.arguments.front() << ": " << parsed.error;
        const Invocation& invocation = *parsed.invocation;
        EXPECT_EQ(invocation.command, c.command);
        EXPECT_EQ(invocation.user, c.user);
        EXPECT_EQ(invocation.passwordSource, c.source);
        EXPECT_EQ(invocation.architecture, c.architecture);
        EXPECT_EQ(invocation.panelAnswer, c.answer);
        EXPECT_EQ(invocation.json, c.json);
    }

    ParsedCommandLine withFolders =
        parseCommandLine({"--machine", "/m", "--pane=/p.prefPane", "status"});
    ASSERT_TRUE(withFolders.invocation);
    EXPECT_EQ(withFolders.invocation->machine, std::filesystem::path("/m"));
    EXPECT_EQ(withFolders.invocation->pane, std::filesystem::path("/p.prefPane"));
    EXPECT_TRUE(parseCommandLine({"--help"}).invocation->help);
}

TEST(CommandLineTest, RefusesBadUsageWithAReason) {
    struct Case {
        std::vector<std::string> arguments;
        std::string expected;
    };
    const Case cases[] = {
        {{}, "no command"},
        {{"launch"}, "unknown command launch"},
        {{"status", "--verbose"}, "unknown option --verbose"},
        {{"status", "extra"}, "unexpected argument extra"},
        {{"status", "--user", "admin"}, "status takes no --user"},
        {{"check"}, "check needs --user"},
        {{"check", "--user"}, "--user needs a name"},
        {{"check", "--user", "a", "--user", "b"}, "--user is given twice"},
        {{"switch", "--user", "a"}, "switch needs an architecture"},
        {{"switch", "ppc", "--user", "a"}, "unknown architecture ppc"},
        {{"switch", "i386", "x86_64", "--user", "a"}, "unexpected argument x86_64"},
        {{"restart", "--yes", "--no"}, "exclude each other"},
        {{"status", "--yes"}, "status takes no --yes"},
        {{"--machine"}, "--machine needs a folder"},
        {{"--machine", "a", "--machine", "b", "status"}, "--machine is given twice"},
    };
    for (const Case& c : cases) {
        ParsedCommandLine parsed = parseCommandLine(c.arguments);
        EXPECT_FALSE(parsed.invocation) << c.expected;
        EXPECT_NE(parsed.error.find(c.expected), std::string::npos) << parsed.error;
    }
}

TEST(JsonWriterTest, EscapesWhatJsonNeedsAndPassesUtf8Through) {
    struct Case {
        std::string text;
        std::string quoted;
    };
    const Case cases[] = {
        {"plain", "\"plain\""},
        {"say \"hi\" \\ there", "\"say \\\"hi\\\" \\\\ there\""},
        {"line\nnext\ttab\rcr", "\"line\\nnext\\ttab\\rcr\""},
        {std::string("nul\0bell\x07", 9), "\"nul\\u0000bell\\u0007\""},
        {"\x1b[31m", "\"\\u001b[31m\""},
        {"Your computer’s CPU — ja: 日本語 🙂",
         "\"Your computer’s CPU — ja: 日本語 🙂\""},
        {"bad \xff byte", "\"bad \\ufffd byte\""},
        {"cut \xe2\x80", "\"cut \\ufffd\\ufffd\""},
        {"overlong \xc0\xaf", "\"overlong \\ufffd\\ufffd\""},
        {"surrogate \xed\xa0\x80", "\"surrogate \\ufffd\\ufffd\\ufffd\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(jsonQuote(c.text), c.quoted);
        std::string error;
        auto parsed = testing::parseJson(jsonQuote(c.text), &error);
        ASSERT_TRUE(parsed) << error;
    }
    // Valid text comes back unchanged.
    EXPECT_EQ(testing::parseJson(jsonQuote("a\"\\\n\x01 ’"), nullptr)->string(), "a\"\\\n\x01 ’");
}

TEST(JsonWriterTest, NestsObjectsAndArraysWithSeparators) {
    JsonWriter json;
    json.beginObject()
        .key("a")
        .value(1)
        .key("b")
        .beginArray()
        .value(true)
        .null()
        .beginObject()
        .key("c")
        .value("d")
        .endObject()
        .endArray()
        .key("e")
        .beginArray()
        .endArray()
        .key("f")
        .beginObject()
        .endObject()
        .endObject();
    EXPECT_EQ(json.text(), "{\"a\": 1, \"b\": [true, null, {\"c\": \"d\"}], \"e\": [], \"f\": {}}");
    std::string error;
    auto parsed = testing::parseJson(json.text(), &error);
    ASSERT_TRUE(parsed) << error;
    EXPECT_EQ((*parsed)["b"][2]["c"].string(), "d");
}

}  // namespace
}  // namespace archvane::cli
