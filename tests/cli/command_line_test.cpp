// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/command_line.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "cli/hints.h"
#include "cli/report.h"
#include "cli/terminal.h"
#include "localization/strings_table.h"
#include "session/machine_session.h"

namespace archvane::cli {
namespace {

// Default HostWords carry no translation, so the messages come back as their English keys and the
// tests can compare them literally.
ParsedCommandLine parse(const std::vector<std::string>& arguments) {
    return parseCommandLine(arguments, host::HostWords());
}

TEST(CommandLineTest, ReadsEachCommandWithItsOptions) {
    struct Case {
        std::vector<std::string> arguments;
        Command command;
        std::string user = "";
        PasswordSource source = PasswordSource::Terminal;
        std::string architecture = "";
        PanelAnswer answer = PanelAnswer::Ask;
        ReportStyle style = ReportStyle::Text;
        bool dryRun = false;
        std::optional<std::string> once = std::nullopt;
    };
    const Case cases[] = {
        {.arguments = {"status"}, .command = Command::Status},
        {.arguments = {"--json", "status"},
         .command = Command::Status,
         .style = ReportStyle::JsonLine},
        {.arguments = {"status", "--json"},
         .command = Command::Status,
         .style = ReportStyle::JsonLine},
        {.arguments = {"--json=pretty", "status"},
         .command = Command::Status,
         .style = ReportStyle::JsonPretty},
        {.arguments = {"check", "--user", "admin"}, .command = Command::Check, .user = "admin"},
        {.arguments = {"check", "--user=admin", "--password-stdin"},
         .command = Command::Check,
         .user = "admin",
         .source = PasswordSource::Stdin},
        {.arguments = {"switch", "x86_64", "--user", "root", "--password-stdin"},
         .command = Command::Switch,
         .user = "root",
         .source = PasswordSource::Stdin,
         .architecture = "x86_64"},
        {.arguments = {"switch", "--user", "a", "i386", "--dry-run", "--json"},
         .command = Command::Switch,
         .user = "a",
         .architecture = "i386",
         .style = ReportStyle::JsonLine,
         .dryRun = true},
        {.arguments = {"restart"}, .command = Command::Restart},
        {.arguments = {"restart", "--yes"},
         .command = Command::Restart,
         .answer = PanelAnswer::Confirm},
        {.arguments = {"restart", "--no", "--json"},
         .command = Command::Restart,
         .answer = PanelAnswer::Cancel,
         .style = ReportStyle::JsonLine},
        {.arguments = {"restart", "--once", "x86_64", "--user", "ops", "--yes"},
         .command = Command::Restart,
         .user = "ops",
         .answer = PanelAnswer::Confirm,
         .once = "x86_64"},
        {.arguments = {"restart", "--dry-run", "--once=i386", "--user=ops", "--password-stdin"},
         .command = Command::Restart,
         .user = "ops",
         .source = PasswordSource::Stdin,
         .dryRun = true,
         .once = "i386"},
        {.arguments = {"restart", "--dry-run"}, .command = Command::Restart, .dryRun = true},
        {.arguments = {"version"}, .command = Command::Version},
        {.arguments = {"-V"}, .command = Command::Version},
        {.arguments = {"--version"}, .command = Command::Version},
    };
    for (const Case& c : cases) {
        ParsedCommandLine parsed = parse(c.arguments);
        ASSERT_TRUE(parsed.invocation) << c.arguments.front() << ": " << parsed.error;
        const Invocation& invocation = *parsed.invocation;
        EXPECT_EQ(invocation.command, c.command) << c.arguments.front();
        EXPECT_EQ(invocation.user, c.user);
        EXPECT_EQ(invocation.passwordSource, c.source);
        EXPECT_EQ(invocation.architecture, c.architecture);
        EXPECT_EQ(invocation.panelAnswer, c.answer);
        EXPECT_EQ(invocation.style, c.style) << c.arguments.front();
        EXPECT_EQ(invocation.dryRun, c.dryRun);
        EXPECT_EQ(invocation.once, c.once);
        EXPECT_EQ(invocation.unlocks(),
                  c.command == Command::Check || c.command == Command::Switch || c.once);
    }

    ParsedCommandLine withFolders = parse({"--machine", "/m", "--pane=/p.prefPane", "status"});
    ASSERT_TRUE(withFolders.invocation);
    EXPECT_EQ(withFolders.invocation->machine, std::filesystem::path("/m"));
    EXPECT_EQ(withFolders.invocation->pane, std::filesystem::path("/p.prefPane"));
    ParsedCommandLine after = parse({"status", "--machine=/m"});
    ASSERT_TRUE(after.invocation) << after.error;
    EXPECT_EQ(after.invocation->machine, std::filesystem::path("/m"));
    EXPECT_EQ(after.invocation->toolTimeout, std::chrono::seconds(30));
    ParsedCommandLine timed = parse({"status", "--timeout", "2.5"});
    ASSERT_TRUE(timed.invocation) << timed.error;
    EXPECT_EQ(timed.invocation->toolTimeout, std::chrono::milliseconds(2500));
}

TEST(CommandLineTest, WhatACommandNeedsIsWhatRunsIt) {
    // A step on the pane needs the pane; one that runs alone, or that the
    // command line answers (help), needs nothing loaded. An administrator's
    // options come with an unlocked pane, --dry-run with a dry run.
    for (const CommandEntry& entry : kCommands) {
        SCOPED_TRACE(std::string(entry.name));
        EXPECT_EQ(entry.onPane != nullptr, entry.needs != Needs::Nothing);
        const std::vector<std::string> options = optionsOf(entry.command);
        const bool unlocks =
            entry.needs == Needs::UnlockedPane || entry.needsWithOnce == Needs::UnlockedPane;
        EXPECT_EQ(std::find(options.begin(), options.end(), "--user") != options.end(), unlocks);
        EXPECT_EQ(std::find(options.begin(), options.end(), "--dry-run") != options.end(),
                  entry.dryRun != DryRun::None);
    }
}

TEST(CommandLineTest, GivesTheHelpOfTheCommandAskedAbout) {
    struct Case {
        std::vector<std::string> arguments;
        std::string usage;  // the help's usage line begins so
    };
    const Case cases[] = {
        {{"--help"}, "Usage: archvane [--machine DIR]"},
        {{"-h"}, "Usage: archvane [--machine DIR]"},
        {{"help"}, "Usage: archvane [--machine DIR]"},
        {{"help", "switch"}, "Usage: archvane [OPTIONS] switch i386|x86_64 --user NAME"},
        {{"switch", "--help"}, "Usage: archvane [OPTIONS] switch i386|x86_64 --user NAME"},
        {{"--json", "restart", "-h"}, "Usage: archvane [OPTIONS] restart [--yes|--no]"},
        {{"help", "check"}, "Usage: archvane [OPTIONS] check --user NAME"},
    };
    for (const Case& c : cases) {
        ParsedCommandLine parsed = parse(c.arguments);
        EXPECT_FALSE(parsed.invocation);
        EXPECT_EQ(parsed.exitStatus, 0);
        EXPECT_TRUE(parsed.error.empty()) << parsed.error;
        EXPECT_NE(parsed.output.find("\n" + c.usage), std::string::npos)
            << c.arguments.back() << ":\n"
            << parsed.output;
    }
    // A command's help names its own options and no other command's.
    std::string restart = parse({"help", "restart"}).output;
    for (const char* option : {"--yes", "--once i386|x86_64", "--user NAME", "--dry-run"})
        EXPECT_NE(restart.find(option), std::string::npos) << option << "\n" << restart;
    std::string status = parse({"help", "status"}).output;
    EXPECT_EQ(status.find("--user"), std::string::npos) << status;
    EXPECT_EQ(status.find("--once"), std::string::npos) << status;
}

TEST(CommandLineTest, RefusesBadUsageInOneLineWithAGuessAndWhereTheHelpIs) {
    struct Case {
        std::vector<std::string> arguments;
        std::string error;  // the whole line
    };
    const Case cases[] = {
        {{},
         "no command given (status, check, switch, restart, help or version). "
         "Try 'archvane --help'."},
        {{"stauts"}, "unknown command \"stauts\"; did you mean \"status\"? Try 'archvane --help'."},
        {{"launch"}, "unknown command \"launch\". Try 'archvane --help'."},
        {{"status", "--jsn"},
         "unknown option --jsn; did you mean --json? Try 'archvane status --help'."},
        {{"--loud", "status"}, "unknown option --loud. Try 'archvane status --help'."},
        {{"status", "extra"}, "unexpected argument \"extra\". Try 'archvane status --help'."},
        {{"status", "--user", "admin"}, "status takes no --user. Try 'archvane status --help'."},
        {{"--yes"}, "--yes belongs to a command: restart --yes. Try 'archvane --help'."},
        {{"check"}, "check needs --user NAME. Try 'archvane check --help'."},
        {{"check", "--user"}, "--user needs a value. Try 'archvane check --help'."},
        {{"check", "--user", "a", "--user", "b"},
         "--user is given more than once. Try 'archvane check --help'."},
        // The words ran out before a value: that comes first, and a value
        // that looks like an option is still a value.
        {{"check", "--user", "a", "--user", "b", "--machine"},
         "--machine needs a value. Try 'archvane check --help'."},
        {{"check", "--user", "a", "--user", "b", "--machine", "--user"},
         "--user is given more than once. Try 'archvane check --help'."},
        {{"switch", "--user", "a"},
         "switch needs an architecture: i386 or x86_64. Try 'archvane switch --help'."},
        {{"switch", "ppc", "--user", "a"},
         "unknown architecture \"ppc\" (i386 or x86_64). Try 'archvane switch --help'."},
        {{"switch", "x86-64", "--user", "a"},
         "unknown architecture \"x86-64\" (i386 or x86_64); did you mean \"x86_64\"? "
         "Try 'archvane switch --help'."},
        {{"switch", "i386", "x86_64", "--user", "a"},
         "unexpected argument \"x86_64\". Try 'archvane switch --help'."},
        {{"restart", "--yes", "--no"},
         "--yes and --no exclude each other. Try 'archvane restart --help'."},
        // A one-time start needs the unlocked pane's word that the kernel
        // can start, so an administrator; only it takes one.
        {{"restart", "--once", "x86_64"},
         "restart --once needs --user NAME. Try 'archvane restart --help'."},
        {{"restart", "--once", "x86-64", "--user", "a"},
         "unknown architecture \"x86-64\" (i386 or x86_64); did you mean \"x86_64\"? "
         "Try 'archvane restart --help'."},
        {{"restart", "--once"}, "--once needs a value. Try 'archvane restart --help'."},
        {{"restart", "--user", "a", "--yes"},
         "--user is taken only with --once. Try 'archvane restart --help'."},
        {{"restart", "--password-stdin"},
         "--password-stdin is taken only with --once. Try 'archvane restart --help'."},
        {{"check", "--once", "i386", "--user", "a"},
         "check takes no --once. Try 'archvane check --help'."},
        {{"--machine"}, "--machine needs a value. Try 'archvane --help'."},
        {{"--json=yaml", "status"},
         "--json takes no value or =pretty, not \"yaml\". Try 'archvane status --help'."},
        {{"--timeout", "0", "status"},
         "--timeout takes a number of seconds from 0.1 to 3600, not \"0\". Try 'archvane status "
         "--help'."},
        {{"status", "--timeout=soon"},
         "--timeout takes a number of seconds from 0.1 to 3600, not \"soon\". Try 'archvane "
         "status --help'."},
        {{"help", "swich"},
         "unknown command \"swich\"; did you mean \"switch\"? Try 'archvane --help'."},
    };
    for (const Case& c : cases) {
        ParsedCommandLine parsed = parse(c.arguments);
        EXPECT_FALSE(parsed.invocation) << c.error;
        EXPECT_EQ(parsed.exitStatus, 2) << c.error;
        EXPECT_TRUE(parsed.output.empty()) << c.error;
        EXPECT_EQ(parsed.error, c.error);
    }
}

TEST(CommandLineTest, GuessesOnlyAWordThatIsClose) {
    const std::vector<std::string> commands{"status",  "check", "switch",
                                            "restart", "help",  "version"};
    struct Case {
        std::string word;
        std::optional<std::string> guess;
    };
    // "stat" lacks two letters of "status" and is still accepted, because it is a beginning that
    // no other command shares; "s" begins both "status" and "switch".
    const Case cases[] = {
        {"stauts", "status"},                           // two letters swapped
        {"STATUS", "status"},                           // case
        {"stat", "status"},                             // a beginning only one command has
        {"chck", "check"},                              // a letter dropped
        {"swittch", "switch"},                          // a letter added
        {"restrat", "restart"},   {"s", std::nullopt},  // too short to begin anything surely
        {"chat", std::nullopt},                         // two changes in a short word
        {"launch", std::nullopt},                       // nothing close
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(closestMatch(c.word, commands), c.guess) << c.word;
    // Two equally close: no guess rather than a wrong one.
    EXPECT_EQ(closestMatch("--nn", {"--no", "--on"}), std::nullopt);
}

TEST(TerminalAnswerTest, TakesTheYesOfTheLanguageAndOfEnglish) {
    host::HostWords english;
    // The list for English is taken from the words themselves, while the German and Japanese lists
    // below are written out, so those check only the matching.
    const std::vector<std::string> yes = yesAnswers(english);
    EXPECT_TRUE(isYes("y", yes));
    // Blanks and the carriage return around the answer are dropped and case is ignored, but what
    // remains must equal a whole entry: "yess" is no yes, and neither is an empty line.
    EXPECT_TRUE(isYes(" YES \r", yes));
    EXPECT_FALSE(isYes("", yes));
    EXPECT_FALSE(isYes("n", yes));
    EXPECT_FALSE(isYes("yess", yes));
    EXPECT_FALSE(isYes("j", yes));

    const std::vector<std::string> german{"y", "yes", "j", "ja"};
    EXPECT_TRUE(isYes("j", german));
    EXPECT_TRUE(isYes("Ja", german));
    EXPECT_FALSE(isYes("nein", german));
    // Answers outside ASCII have to come through the trimming and the case folding with their
    // bytes intact.
    const std::vector<std::string> japanese{"y", "yes", "はい"};
    EXPECT_TRUE(isYes("はい", japanese));
    EXPECT_FALSE(isYes("いいえ", japanese));
}

TEST(ReportJsonTest, BytesThatAreNotUtf8StillGiveJson) {
    // A pane's texts come from its bundle; a bad byte must not cost the
    // report (nlohmann-json throws on it unless told to replace it).
    nlohmann::ordered_json value = {{"title", "bad \xff byte"}, {"fine", "日本語"}};
    for (ReportStyle style : {ReportStyle::JsonLine, ReportStyle::JsonPretty}) {
        std::string text = dumpJson(value, style);
        // With exceptions turned off, a text that is not JSON comes back as a discarded value, so
        // the test can fail with the text shown instead of throwing.
        nlohmann::json back = nlohmann::json::parse(text, nullptr, false);
        ASSERT_FALSE(back.is_discarded()) << text;
        // The lone 0xff turns into U+FFFD, whose UTF-8 bytes are ef bf bd, and the text around it
        // stays. The space after \xbd matters: a hex escape runs on over every hex digit, so a "b"
        // directly behind it would be swallowed.
        EXPECT_EQ(back.at("title"), "bad \xef\xbf\xbd byte");
        EXPECT_EQ(back.at("fine"), "日本語");
        // Compares two truths, so it checks both styles: the line style must hold no newline at
        // all, not even at the end, and the pretty style at least one.
        EXPECT_EQ(text.find('\n') == std::string::npos, style == ReportStyle::JsonLine);
    }
}

TEST(HostWordsTableTest, TheEnglishTableSaysEachKeyAsItIs) {
    // archvane reads no table for English (its keys are its words), so an
    // English value that differed from its key would never be shown.
    localization::StringsParseResult english = localization::parseStringsFile(
        std::filesystem::path(ARCHVANE_SHARE_DIR) / "en.lproj" / "Host.strings");
    ASSERT_TRUE(english) << english.error().message;
    ASSERT_FALSE(english->empty());
    for (const auto& [key, value] : *english) EXPECT_EQ(value, key);
}

TEST(HintsTest, TheAdviceFollowsTheFailuresCodeNotItsWords) {
    const host::HostWords words;
    struct Case {
        const char* what;
        base::Error why;
        const char* advice;  // how the advice begins
    };
    // The same words under another code get the other advice.
    const Case switches[] = {
        {"arguments too long",
         {E2BIG, "nvram could not be started: Argument list too long"},
         "Nothing was changed: the other words of boot-args are too long"},
        {"the same words, another code",
         {EACCES, "Argument list too long"},
         "Nothing was changed; switch again"},
        {"a tool that exited",
         {base::kToolExited, "nvram exited with status 1"},
         "Nothing was changed; switch again"},
        {"a value the firmware does not hold",
         {base::kValueTooLong, "/usr/sbin/nvram exited with status 3"},
         "Nothing was changed: the firmware holds at most 4096 bytes of boot-args"},
        {"a store that is full",
         {base::kStoreFull, "/usr/sbin/nvram exited with status 4"},
         "Nothing was changed: the firmware holds at most 65536 bytes of variables"},
    };
    for (const Case& c : switches)
        EXPECT_EQ(switchHint(c.why, words).rfind(c.advice, 0), 0u) << c.what;
    const Case restarts[] = {
        {"a full disk",
         {ENOSPC, "machine.plist: No space left on device"},
         "Free some space on the disk that holds /M "},
        {"the same words, another code", {EIO, "No space left on device"}, "Mend that"},
    };
    for (const Case& c : restarts)
        EXPECT_EQ(restartHint(c.why, "/M", words).rfind(c.advice, 0), 0u) << c.what;
}

}  // namespace
}  // namespace archvane::cli
