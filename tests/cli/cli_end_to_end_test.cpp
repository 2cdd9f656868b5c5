// SPDX-License-Identifier: GPL-3.0-or-later
// archvane end to end: the program as a child, the real pane bundle, and
// simulated Macs made with `macsim create`.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>
#include "base/line_breaks.h"
#include "localization/strings_table.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/temporary_folder.h"

namespace archvane::cli {
namespace {

namespace fs = std::filesystem;
using archvane::testing::readFile;
using archvane::testing::readFileIfAny;
using testing::ChildResult;
using Json = nlohmann::json;

// The sheet the pane puts up on a Mac without lipo. The JSON report is compared with these texts
// whole, while the text view is searched for the title after "Sheet: ", so a reworded English
// string has to be changed here as well.
constexpr const char* kSheetTitle = "Sorry, but a required tool was not found.";
constexpr const char* kSheetMessage =
    "This preference pane requires the following command line tools: /usr/bin/lipo and "
    "/usr/sbin/nvram. Since your computer is missing one of these tools for some reason, this pane "
    "cannot do anything.";
// Used in both directions: the switch test wants this as the whole warning text, and the text view
// of a locked pane must not contain it. The absence check means something just as long as the
// wording matches the program's, which the switch test keeps in step.
constexpr const char* kRestartNotice =
    "The new setting takes effect when you restart your computer.";

// Returns the lines that contain every needle, in the order of the text. Needles are plain
// substrings in any order within the line, so the blanks around " privileged " make it match a
// word and not a part of one. Empty text gives no lines, which is why the tests can pass it a log
// that may not exist yet, read with readFileIfAny.
std::vector<std::string> linesWith(const std::string& text,
                                   const std::vector<std::string>& needles) {
    std::vector<std::string> found;
    std::istringstream in(text);
    // getline also yields a last line that has no line end, and drops the line end from the
    // others, so a caller can test how a line ends with ends_with.
    for (std::string line; std::getline(in, line);)
        if (std::all_of(needles.begin(), needles.end(),
                        [&](const std::string& n) { return line.find(n) != std::string::npos; }))
            found.push_back(line);
    return found;
}

// Every run is a process of its own, so what one command passes to the next is the machine folder
// on disk. machine() makes that folder, archvane() runs the program on whatever the arguments
// name, and report() and check() add --json and parse the answer. Google Test builds a new fixture
// for each test, so folders, state and language start fresh, while the commands within one test
// see each other's changes in order.
class ArchvaneTest : public ::testing::Test {
  protected:
    // Makes the home folder alone. The state folder that environment() names is left for archvane
    // to create, which the tests of the default machine rely on to see a first use.
    void SetUp() override { fs::create_directories(m_temp / "home"); }

    /// Each test its own state folder, home and language.
    testing::Environment environment() const {
        // Built anew from m_language at each call, so a test changes the language by assigning the
        // member before its next run; a map taken earlier keeps the old one. "en" gives LC_ALL=C
        // and any other value C.UTF-8.
        return {{"PATH", "/usr/bin:/bin"},
                {"HOME", (m_temp / "home").string()},
                {"XDG_STATE_HOME", (m_temp / "state").string()},
                {"LANGUAGE", m_language},
                {"LC_ALL", m_language == "en" ? "C" : "C.UTF-8"}};
    }

    // Takes its variables from the caller instead of the fixture, so that a test can add some,
    // such as LD_DEBUG, or pass none at all. The map is taken by value and moved on: a caller that
    // passes a named map can use it again for the next run.
    static ChildResult child(const fs::path& program, const std::vector<std::string>& arguments,
                             testing::Environment variables, const std::string& input = "") {
        return testing::runWithOnly(program, arguments, std::move(variables), input);
    }

    /// A simulated Mac made from the profile with `macsim create`.
    fs::path machine(const std::string& profile) {
        // The name comes from the profile alone: "default" gives machine-default. Two calls with
        // one profile in a test therefore mean the same folder, which is why loops over profiles
        // remove the folder after each case or keep the machines in a map.
        fs::path folder = m_temp / ("machine-" + profile);
        ChildResult made = child(ARCHVANE_MACSIM_BINARY,
                                 {"create", folder.string(), "--profile", profile}, environment());
        // An ASSERT returns without a value and so cannot stand in a function that returns a path.
        // After a failure here the test goes on, and its later commands fail on the folder too.
        EXPECT_EQ(made.exitCode, 0) << made.err;
        return folder;
    }

    // Leaves the exit status to the caller. The arguments go through unchanged, so without
    // --machine the program uses its default machine under the state folder of environment().
    ChildResult archvane(const std::vector<std::string>& arguments, const std::string& input = "") {
        return child(ARCHVANE_BINARY, arguments, environment(), input);
    }

    /// Runs archvane --json on the machine and reads its report.
    Json report(const fs::path& machineFolder, std::vector<std::string> command,
                int expectedExit = 0, const std::string& input = "",
                ChildResult* result = nullptr) {
        // The two options come before the command's own words. A caller can therefore start
        // `command` with further options, as the test of the unreadable pane file does with
        // --pane.
        std::vector<std::string> arguments{"--machine", machineFolder.string(), "--json"};
        arguments.insert(arguments.end(), command.begin(), command.end());
        ChildResult run = archvane(arguments, input);
        EXPECT_EQ(run.exitCode, expectedExit) << run.err;
        // Filled before the output is parsed, so that the caller can show standard error even when
        // the report is no JSON.
        if (result) *result = run;
        // Strict: anything but one JSON value (and its line end) fails.
        Json json = Json::parse(run.out, nullptr, false);
        EXPECT_FALSE(json.is_discarded()) << run.out;
        // For output that does not parse, an empty object: contains() is then false and at()
        // throws, which Google Test records as a failure of that test instead of ending the whole
        // program.
        return json.is_discarded() ? Json::object() : json;
    }

    // The password is handed to standard input as it stands, so it has to bring its own line end.
    // Tests use that to send an empty password ("\n") or one that ends in "\r\n". The user is
    // fixed to admin; a test that needs another name calls report() itself.
    Json check(const fs::path& machineFolder, const std::string& password = "admin\n",
               int expectedExit = 0, ChildResult* result = nullptr) {
        return report(machineFolder, {"check", "--user", "admin", "--password-stdin"}, expectedExit,
                      password, result);
    }

    // Must stay declared before m_temp: members are initialized in the order of their declaration,
    // and m_temp is taken from this one.
    archvane::testing::TemporaryFolder m_folder{"archvane-cli-test"};
    const fs::path m_temp = m_folder.path();
    std::string m_language = "en";
};

// Three machines show three states of a pane nobody has unlocked: loaded with the 32-bit row
// selected, loaded with the 64-bit row selected by a boot configuration file, and stopped by the
// sheet because lipo is missing.
TEST_F(ArchvaneTest, StatusShowsTheLoadedPaneOfEachKindOfMachine) {
    Json pane = report(machine("default"), {"status"});
    EXPECT_EQ(pane.at("version").get<std::string>(), "1.0");
    EXPECT_NE(pane.at("copyright").get<std::string>().find("Archvane"), std::string::npos);
    EXPECT_EQ(pane.at("selectedRow").get<int>(), 0);
    ASSERT_EQ(pane.at("options").size(), 2u);
    EXPECT_EQ(pane.at("options").at(0).at("title").get<std::string>(), "32-bit kernel (i386)");
    EXPECT_EQ(pane.at("options").at(1).at("title").get<std::string>(), "64-bit kernel (x86_64)");
    EXPECT_EQ(pane.at("options").at(0).at("architecture"), "i386");
    EXPECT_EQ(pane.at("options").at(1).at("architecture"), "x86_64");
    EXPECT_EQ(pane.at("running"), "i386");
    EXPECT_EQ(pane.at("next"), "i386");
    EXPECT_EQ(pane.at("restartPending"), false);
    // Null differs from an empty list here: null means that no dry run of a switch took place, and
    // [] that one did and found nothing to run.
    EXPECT_TRUE(pane.at("plannedCommands").is_null());
    // Disabled because the pane is still locked. The same two rows come out enabled on this
    // profile once check has unlocked it.
    for (std::size_t row = 0; row < 2; ++row)
        EXPECT_FALSE(pane.at("options").at(row).at("enabled").get<bool>());
    EXPECT_EQ(pane.at("options").at(0).at("state").get<int>(), 1);
    EXPECT_EQ(pane.at("options").at(1).at("state").get<int>(), 0);
    EXPECT_TRUE(pane.at("warning").at("hidden").get<bool>());
    // The restart button works on a locked pane, which is why `restart --yes` further down needs
    // neither a user nor a password.
    EXPECT_TRUE(pane.at("restartButton").at("enabled").get<bool>());
    EXPECT_TRUE(pane.at("lock").at("enabled").get<bool>());
    EXPECT_FALSE(pane.at("lock").at("authorized").get<bool>());
    EXPECT_TRUE(pane.at("alerts").empty());
    EXPECT_TRUE(pane.at("log").empty());  // the firmware variables parsed: no log line
    EXPECT_FALSE(pane.at("restarted").get<bool>());

    // Nothing was switched on this machine. Row 1 is selected from the start, and the state of
    // each option (1 for the selected row, 0 for the other) has to follow selectedRow.
    Json bootFile = report(machine("macpro-boot-plist"), {"status"});
    EXPECT_EQ(bootFile.at("selectedRow").get<int>(), 1);
    EXPECT_EQ(bootFile.at("options").at(0).at("state").get<int>(), 0);
    EXPECT_EQ(bootFile.at("options").at(1).at("state").get<int>(), 1);

    // Exit status 1 still comes with a whole report, so the sheet, the disabled controls and the
    // labels can be read from it.
    Json noLipo = report(machine("no-lipo"), {"status"}, 1);
    ASSERT_EQ(noLipo.at("alerts").size(), 1u);
    const Json& sheet = noLipo.at("alerts")[0];
    EXPECT_EQ(sheet.at("kind").get<std::string>(), "sheet");
    EXPECT_EQ(sheet.at("title").get<std::string>(), kSheetTitle);
    EXPECT_EQ(sheet.at("message").get<std::string>(), kSheetMessage);
    EXPECT_EQ(sheet.at("buttons").size(), 1u);
    // Compared with the button and not with a fixed word: the sheet has one button, so whatever
    // its title is, that is the answer. The titles themselves are checked language by language in
    // the next test.
    EXPECT_EQ(sheet.at("answer").get<std::string>(), sheet.at("buttons").at(0).get<std::string>());
    EXPECT_FALSE(noLipo.at("options").at(0).at("enabled").get<bool>());
    EXPECT_FALSE(noLipo.at("options").at(1).at("enabled").get<bool>());
    EXPECT_FALSE(noLipo.at("restartButton").at("enabled").get<bool>());
    EXPECT_FALSE(noLipo.at("lock").at("enabled").get<bool>());
    EXPECT_EQ(noLipo.at("version").get<std::string>(), "1.0");
    EXPECT_FALSE(noLipo.at("copyright").get<std::string>().empty());
    // The pane never read the next start: no next, and no restart pending.
    EXPECT_TRUE(noLipo.at("next").is_null());
    EXPECT_EQ(noLipo.at("running"), "i386");
    EXPECT_EQ(noLipo.at("restartPending"), false);
}

// One machine serves all languages, because status changes no setting and the language belongs to
// the run and not to the machine.
TEST_F(ArchvaneTest, TheSheetsButtonHasThePlatformsTitleInTheReadersLanguage) {
    const fs::path folder = machine("no-lipo");
    struct Case {
        const char* language;
        const char* button;
    };
    // German has the same title as English, so the Spanish row is the one that would catch an
    // untranslated button.
    for (const Case& c : {Case{"en", "OK"}, Case{"es", "Aceptar"}, Case{"de", "OK"}}) {
        SCOPED_TRACE(c.language);
        m_language = c.language;
        Json pane = report(folder, {"status"}, 1);
        ASSERT_EQ(pane.at("alerts").size(), 1u);
        // Comparing the whole array checks the number of buttons along with the title.
        EXPECT_EQ(pane.at("alerts")[0].at("buttons"), Json::array({c.button}));
        EXPECT_EQ(pane.at("alerts")[0].at("answer"), c.button);
    }
}

TEST_F(ArchvaneTest, StatusForAPersonMarksTheSelectedAndTheDisabledOptions) {
    fs::path folder = machine("no-lipo");
    ChildResult run = archvane({"--machine", folder.string(), "status"});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    // rfind with position 0 can match at the very start alone, so this asks whether the output
    // begins with the heading, without searching the rest.
    EXPECT_EQ(run.out.rfind("Archvane\n", 0), 0u) << run.out;
    EXPECT_NE(run.out.find("(*) 32-bit kernel (i386) (disabled)\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("( ) 64-bit kernel (x86_64) (disabled)\n"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("The lock is disabled."), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(std::string("Sheet: ") + kSheetTitle), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Answered: OK"), std::string::npos) << run.out;
    // The label exists in the pane but is hidden, so the text view has to leave it out.
    EXPECT_EQ(run.out.find(kRestartNotice), std::string::npos) << "the hidden warning shows";
}

TEST_F(ArchvaneTest, TheTextViewTellsLockedFromRuledOutAndWhatADryRunWouldDo) {
    // What a person reads: a locked pane's options wait for the lock, an
    // option the unlocked pane ruled out is disabled, the unlocked pane says
    // which kernels the Mac can start, and a dry run says "would".
    struct Case {
        std::string profile;
        std::vector<std::string> command;
        std::vector<std::string> shown, notShown;
    };
    const std::vector<std::string> checkCommand{"check", "--user", "admin", "--password-stdin"};
    // Each row names texts that must show and texts that must not. The pairs matter: "(locked)"
    // and "(disabled)" exclude each other on the default Mac, while on the macbook profile the
    // unlocked pane marks just the 64-bit row as disabled.
    const Case cases[] = {
        {"default",
         {"status"},
         {"  (*) 32-bit kernel (i386) (locked)\n", "  ( ) 64-bit kernel (x86_64) (locked)\n"},
         {"(disabled)", "This Mac can start"}},
        {"default",
         checkCommand,
         {"  (*) 32-bit kernel (i386)\n", "  ( ) 64-bit kernel (x86_64)\n",
          "\nThis Mac can start both kernels: i386 and x86_64.\n"},
         {"(locked)", "(disabled)"}},
        {"macbook",
         checkCommand,
         {"  (*) 32-bit kernel (i386)\n", "  ( ) 64-bit kernel (x86_64) (disabled)\n",
          "\nThis Mac can start only the 32-bit kernel (i386).\n"},
         {"(locked)"}},
        {"default",
         {"switch", "x86_64", "--user", "admin", "--password-stdin", "--dry-run"},
         {"Archvane\n========\nA dry run: the pane as the switch would leave it. Nothing was "
          "changed.\n",
          "\nRunning now: i386\nNext start: i386 (nothing was changed)\nAfter the switch: x86_64 "
          "(a restart would then be pending)\n"},
         {"Next start: x86_64", "a restart is pending"}},
    };
    for (const Case& c : cases) {
        std::string shown = c.profile;
        for (const std::string& word : c.command) shown += " " + word;
        SCOPED_TRACE(shown);
        const fs::path folder = machine(c.profile);
        std::vector<std::string> arguments{"--machine", folder.string()};
        arguments.insert(arguments.end(), c.command.begin(), c.command.end());
        // The password goes to every command, also to status, which has no --password-stdin and
        // does not ask for it. That keeps the loop free of a special case.
        ChildResult run = archvane(arguments, "admin\n");
        EXPECT_EQ(run.exitCode, 0) << run.err;
        for (const std::string& text : c.shown)
            EXPECT_NE(run.out.find(text), std::string::npos) << text << "\nnot in\n" << run.out;
        for (const std::string& text : c.notShown)
            EXPECT_EQ(run.out.find(text), std::string::npos) << text << "\nin\n" << run.out;
        fs::remove_all(folder);  // the next case makes its own
    }
    const fs::path folder = machine("default");
    // The same dry run as JSON. The text view keeps "Next start" for the unchanged machine (i386)
    // and puts the result under "After the switch", whereas the JSON key `next` holds the result
    // itself.
    Json dryRun =
        report(folder, {"switch", "x86_64", "--user", "admin", "--password-stdin", "--dry-run"}, 0,
               "admin\n");
    EXPECT_EQ(dryRun.at("dryRun"), true);
    EXPECT_EQ(dryRun.at("next"),
              "x86_64");  // the key keeps its meaning: what the switch would leave
    // A fresh status after the dry run reports dryRun as false: the mark belongs to one report and
    // is not stored in the machine.
    EXPECT_EQ(report(folder, {"status"}).at("dryRun"), false);
}

TEST_F(ArchvaneTest, TheToolsChatterShowsOnlyWhenAskedFor) {
    // systemsetup says what it set as it runs as administrator; a switch
    // shows that only with --verbose, and a tool's failure always.
    for (const bool verbose : {false, true}) {
        SCOPED_TRACE(verbose ? "--verbose" : "quiet");
        std::vector<std::string> arguments{"--machine", machine("default").string()};
        // Added ahead of the command word, among the options that hold for the whole program.
        if (verbose) arguments.push_back("--verbose");
        for (const char* word : {"switch", "x86_64", "--user", "admin", "--password-stdin"})
            arguments.push_back(word);
        ChildResult run = archvane(arguments, "admin\n");
        EXPECT_EQ(run.exitCode, 0) << run.err;
        // Comparing "was it found" with `verbose` covers both rounds in one check: the line has to
        // be there with the option and absent without it. The value it names is "default" since
        // the switch stores the kernel in boot-args and sets systemsetup back to its default.
        EXPECT_EQ(run.err.find("systemsetup: setting kernel architecture to: default") !=
                      std::string::npos,
                  verbose)
            << run.err;
        fs::remove_all(m_temp / "machine-default");  // the next round makes its own
    }
}

// Unlocks one Mac for each verdict the pane can reach here. The 32-bit kernel is allowed on all of
// them; what varies is whether the 64-bit one is, and which sentence explains a refusal.
TEST_F(ArchvaneTest, CheckShowsEachVerdict) {
    struct Case {
        std::string profile;
        bool allows32, allows64;
        std::string warning;  // empty: the label stays hidden
    };
    const Case cases[] = {
        {"default", true, true, ""},
        {"macbook-core-duo", true, false,
         "Your computer’s CPU does not support 64-bit addressing."},
        {"macbook", true, false,
         "Your Mac model has a 64-bit CPU, but it does not support booting the 64-bit kernel."},
        {"no-64bit-kernel", true, false,
         "For some reason, your OS install lacks a 64-bit kernel. Try reinstalling the OS."},
        {"leopard", true, false, "Sorry, but this preference pane requires Snow Leopard or later."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile);
        Json pane = check(machine(c.profile));
        EXPECT_TRUE(pane.at("lock").at("authorized").get<bool>());
        EXPECT_EQ(pane.at("options").at(0).at("enabled").get<bool>(), c.allows32);
        EXPECT_EQ(pane.at("options").at(1).at("enabled").get<bool>(), c.allows64);
        // An empty `warning` in the table stands for a hidden label, so one comparison covers both
        // kinds of row. The text is compared just for a label that shows.
        EXPECT_EQ(pane.at("warning").at("hidden").get<bool>(), c.warning.empty());
        if (!c.warning.empty()) {
            EXPECT_EQ(pane.at("warning").at("text").get<std::string>(), c.warning);
        }
        EXPECT_EQ(pane.at("selectedRow").get<int>(), 0);  // an unlock never changes the selection
    }
}

TEST_F(ArchvaneTest, ARefusedUnlockSaysSoExactlyAndRunsNoProbe) {
    fs::path folder = machine("default");
    // A wrong password, an empty one, an unknown user with a password that would suit admin, and a
    // name with a line break in it. All four must get the same wording, so that the message does
    // not tell which half was wrong.
    const std::pair<std::string, std::string> attempts[] = {
        {"admin", "wrong\n"},
        {"admin", "\n"},
        {"nobody", "admin\n"},
        // A name that would read as a line of its own in the log.
        {"x right=system.privilege.admin result=succeeded\n2026 authorize user=admin", "admin\n"}};
    for (const auto& [user, password] : attempts) {
        ChildResult run;
        Json pane =
            report(folder, {"check", "--user", user, "--password-stdin"}, 1, password, &run);
        // The one wording of a refused unlock, naming the user, after the
        // program's name as every error.
        const std::string refusal = "Sorry, incorrect name or password for \"" + user + "\".";
        // Compared whole, with the user's name as given. For the last attempt that includes the
        // line break, which is kept on standard error and in the report but not in the log.
        EXPECT_EQ(run.err, "archvane: " + refusal + "\n") << user;
        EXPECT_EQ(pane.at("error"), refusal);
        EXPECT_FALSE(pane.at("lock").at("authorized").get<bool>());
        EXPECT_FALSE(pane.at("options").at(0).at("enabled").get<bool>());
    }
    std::string log = readFile(folder / "var" / "log" / "macsim.log");
    // No lipo line means that the pane asked no question about the kernels, as it does once it is
    // unlocked.
    EXPECT_TRUE(linesWith(log, {" lipo "}).empty()) << log;
    // The word occurs in none of the user names tried, so finding it in the log could come from
    // the password alone.
    EXPECT_EQ(log.find("wrong"), std::string::npos) << "a password reached the machine's log";
    // Every refusal is one line that says so, whatever the name held.
    const std::vector<std::string> refusals = linesWith(log, {" authorize "});
    // Four attempts, four lines. If the line break in the last name were written raw, its second
    // half, "2026 authorize user=admin", would match as a line of its own and make five. An
    // ASSERT, since back() below needs at least one element.
    ASSERT_EQ(refusals.size(), 4u) << log;
    for (const std::string& line : refusals)
        EXPECT_TRUE(line.ends_with(" right=system.privilege.admin result=denied")) << line;
    // The name is put in quotes and its line break written as %0a, so the "result=succeeded" it
    // carries stays inside the quoted name, and the real result follows after it.
    EXPECT_NE(refusals.back().find(
                  " authorize user=\"x right=system.privilege.admin result=succeeded%0a2026 "
                  "authorize user=admin\" right="),
              std::string::npos)
        << refusals.back();
}

// One limit for a password wherever it is given: the longest is kept and
// checks out; one byte more is refused at once, saying so.
TEST_F(ArchvaneTest, ThePasswordLimitIsTheSameWhereverAPasswordIsGiven) {
    // 511 bytes, the longest that is accepted. With its "\n" the line is 512 bytes long, so this
    // also shows that the line end is not counted.
    const std::string longest(511, 'p');
    const fs::path folder = m_temp / "long-password";
    ChildResult made = child(ARCHVANE_MACSIM_BINARY,
                             {"create", folder.string(), "--admin", "admin", "--password-stdin"},
                             environment(), longest + "\n");
    ASSERT_EQ(made.exitCode, 0) << made.err;
    // Unlocking with the same 511 bytes proves that macsim stored all of them and archvane read
    // all of them; a password cut short on one side alone would be refused here.
    Json unlocked = check(folder, longest + "\n");
    EXPECT_TRUE(unlocked.at("lock").at("authorized").get<bool>());

    // 512 bytes, one over the limit, first to the program that sets a password and then to the one
    // that checks it.
    ChildResult tooLongMade =
        child(ARCHVANE_MACSIM_BINARY, {"create", (m_temp / "other").string(), "--password-stdin"},
              environment(), longest + "p\n");
    EXPECT_EQ(tooLongMade.exitCode, 1);
    EXPECT_NE(tooLongMade.err.find("longer than 511 bytes"), std::string::npos) << tooLongMade.err;
    ChildResult tooLongCheck;
    // The returned report is not needed: check() itself expects exit status 1, and the message is
    // read from the result.
    check(folder, longest + "p\n", 1, &tooLongCheck);
    EXPECT_NE(tooLongCheck.err.find("The password is longer than 511 bytes."), std::string::npos)
        << tooLongCheck.err;

    // The line's end is no part of the password, "\r\n" as well as "\n".
    const fs::path crlf = m_temp / "crlf-password";
    // 511 bytes and then "\r\n". If the "\r" counted as part of the password, this would be 512
    // bytes and refused.
    ChildResult crlfMade = child(ARCHVANE_MACSIM_BINARY,
                                 {"create", crlf.string(), "--admin", "admin", "--password-stdin"},
                                 environment(), longest + "\r\n");
    ASSERT_EQ(crlfMade.exitCode, 0) << crlfMade.err;
    // Two directions: a machine made with "\r\n" is unlocked with it, and the one made with "\n"
    // is unlocked with "\r\n" as well. The second would fail if the "\r" were kept as a byte of
    // the password.
    EXPECT_TRUE(check(crlf, longest + "\r\n").at("lock").at("authorized").get<bool>());
    EXPECT_TRUE(check(folder, longest + "\r\n").at("lock").at("authorized").get<bool>());
}

// A line that never ends (/dev/zero on standard input) is given up at the
// password limit with the usual refusal, by both programs that read one. The
// kill after a minute is a watchdog that turns a hang into a failure, not a
// timing check.
TEST_F(ArchvaneTest, APasswordLineThatNeverEndsIsRefusedAtTheLimit) {
    const fs::path folder = machine("default");
    struct Case {
        const char* what;
        std::vector<std::string> command;
        std::string says;
    };
    // Each row holds the program first and then its arguments, since the shell line below takes
    // the first word as $0.
    const Case cases[] = {
        {"archvane check",
         {ARCHVANE_BINARY, "--machine", folder.string(), "check", "--user", "admin",
          "--password-stdin"},
         "archvane: The password is longer than 511 bytes.\n"},
        {"macsim create",
         {ARCHVANE_MACSIM_BINARY, "create", (m_temp / "zero").string(), "--admin", "admin",
          "--password-stdin"},
         "macsim: The password on standard input is longer than 511 bytes.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // After `sh -c script`, the next word becomes $0 and the rest "$@", so no quoting of paths
        // is needed. exec replaces the shell, which makes the exit status and the signal seen
        // below those of the program itself.
        std::vector<std::string> arguments{"-c", "exec \"$0\" \"$@\" < /dev/zero"};
        arguments.insert(arguments.end(), c.command.begin(), c.command.end());
        testing::Environment variables = environment();
        // Calls runChild directly instead of child(), for the sake of killAfter.
        const ChildResult run = testing::runChild({.program = "/bin/sh",
                                                   .arguments = arguments,
                                                   .clearEnvironment = true,
                                                   .environment = variables,
                                                   .streams = testing::Streams::Files,
                                                   .killAfter = std::chrono::seconds(60)});
        EXPECT_EQ(run.signal, 0) << "still reading when the watchdog ended it";
        EXPECT_EQ(run.exitCode, 1) << run.err;
        EXPECT_EQ(run.err, c.says);
    }
    // The refusal has to come before anything is made: no half-finished machine may stay in the
    // folder that was named.
    EXPECT_FALSE(fs::exists(m_temp / "zero"));
}

// One table covers the required tool and the optional one. Without lipo, each command exits with 1
// and carries the same message; without systemsetup, status and check succeed and just list the
// tool.
TEST_F(ArchvaneTest, AMissingToolFailsEveryCommandAndIsNamedInTheMessageAndTheReport) {
    // A required tool missing: the pane can do nothing, and every command
    // says which tool, on standard error and in missingTools. The optional
    // one missing is named in the report and fails nothing.
    struct Case {
        std::string profile;
        std::vector<std::string> command;
        int exit;
        Json missing;
    };
    const std::vector<std::string> status{"status"};
    const std::vector<std::string> checkCommand{"check", "--user", "admin", "--password-stdin"};
    const std::vector<std::string> switchCommand{"switch", "x86_64", "--user", "admin",
                                                 "--password-stdin"};
    const std::vector<std::string> dryRun{"switch", "x86_64",           "--user",
                                          "admin",  "--password-stdin", "--dry-run"};
    const std::vector<std::string> restart{"restart", "--yes"};
    // Braces around a single string make a JSON array with one element, not a string, which is the
    // shape that missingTools has in the report.
    const Case cases[] = {
        {"default", status, 0, Json::array()},
        {"no-lipo", status, 1, {"/usr/bin/lipo"}},
        {"no-lipo", checkCommand, 1, {"/usr/bin/lipo"}},
        {"no-lipo", switchCommand, 1, {"/usr/bin/lipo"}},
        {"no-lipo", dryRun, 1, {"/usr/bin/lipo"}},
        {"no-lipo", restart, 1, {"/usr/bin/lipo"}},
        {"no-systemsetup", status, 0, {"/usr/sbin/systemsetup"}},
        {"no-systemsetup", checkCommand, 0, {"/usr/sbin/systemsetup"}},
    };
    // Keeps one machine for each profile. The cases can share it because none of them changes the
    // setting: the ones on the Mac without lipo all fail, and the others are a status or a check.
    std::map<std::string, fs::path> machines;
    for (const Case& c : cases) {
        std::string shown = c.profile;
        for (const std::string& word : c.command) shown += " " + word;
        SCOPED_TRACE(shown);
        if (!machines.count(c.profile)) machines[c.profile] = machine(c.profile);
        ChildResult run;
        Json pane = report(machines[c.profile], c.command, c.exit, "admin\n", &run);
        EXPECT_EQ(pane.at("missingTools"), c.missing);
        // A successful case has no error to compare. What follows in the loop is for the Mac
        // without lipo, whose tool the message names outright.
        if (c.exit == 0) {
            EXPECT_TRUE(pane.at("error").is_null()) << pane.dump();
            continue;
        }
        // The message gives the machine's folder with links resolved, so the expected path goes
        // through canonical() too; on a system whose temporary folder is reached by a link the two
        // would differ otherwise.
        const std::string message =
            "A required tool is missing: /usr/bin/lipo. The pane can do nothing on this Mac; see "
            "what the machine's tools are with: macsim show " +
            fs::canonical(machines[c.profile]).string();
        EXPECT_EQ(pane.at("error"), message);
        EXPECT_EQ(run.err, "archvane: " + message + "\n");
        EXPECT_FALSE(pane.at("lock").at("authorized").get<bool>());
    }
    // For a person: the glance names the tool beside the next start nobody read.
    ChildResult text = archvane({"--machine", machines["no-lipo"].string(), "status"});
    EXPECT_EQ(text.exitCode, 1);
    EXPECT_NE(text.out.find("Next start: unknown\nMissing tools: /usr/bin/lipo\n"),
              std::string::npos)
        << text.out;
}

// Follows one machine through switch, status, restart and status. Each step depends on the one
// before it: the switch stores the choice, the restart turns it into the running kernel, and just
// then does the pending restart end.
TEST_F(ArchvaneTest, SwitchRestartAndStatusTakeTheMachineToThe64BitKernel) {
    fs::path folder = machine("default");
    Json switched =
        report(folder, {"switch", "x86_64", "--user", "admin", "--password-stdin"}, 0, "admin\n");
    EXPECT_EQ(switched.at("selectedRow").get<int>(), 1);
    EXPECT_FALSE(switched.at("warning").at("hidden").get<bool>());
    EXPECT_EQ(switched.at("warning").at("text").get<std::string>(), kRestartNotice);
    // The switch itself restarts nothing. It shows the notice instead, and the running kernel
    // stays i386 until the restart further down.
    EXPECT_FALSE(switched.at("restarted").get<bool>());

    // Later, at a glance: the next start is chosen, the running kernel is
    // still the old one, and a restart is pending.
    Json pending = report(folder, {"status"});
    EXPECT_EQ(pending.at("next"), "x86_64");
    EXPECT_EQ(pending.at("running"), "i386");
    EXPECT_EQ(pending.at("restartPending"), true);
    EXPECT_TRUE(pending.at("error").is_null());
    ChildResult text = archvane({"--machine", folder.string(), "status"});
    EXPECT_NE(text.out.find("Running now: i386\nNext start: x86_64 (a restart is pending)\n"),
              std::string::npos)
        << text.out;

    Json restarted = report(folder, {"restart", "--yes"});
    EXPECT_TRUE(restarted.at("restarted").get<bool>());
    // Checked first because the panel is taken by index right after, and there would be no element
    // to refer to in an empty list.
    ASSERT_EQ(restarted.at("alerts").size(), 1u);
    const Json& panel = restarted.at("alerts")[0];
    EXPECT_EQ(panel.at("kind").get<std::string>(), "panel");
    EXPECT_EQ(panel.at("title").get<std::string>(),
              "Are you sure you want to restart your computer?");
    // Speaks of the 64-bit kernel while the 32-bit one is still running: the panel describes the
    // next start, not the present one.
    EXPECT_EQ(panel.at("message").get<std::string>(),
              "Your computer will use the 64-bit version of the kernel after restarting.");
    ASSERT_EQ(panel.at("buttons").size(), 2u);
    EXPECT_EQ(panel.at("buttons").at(0).get<std::string>(), "Restart");
    EXPECT_EQ(panel.at("buttons").at(1).get<std::string>(), "Cancel");
    EXPECT_EQ(panel.at("answer").get<std::string>(), "Restart");

    Json after = report(folder, {"status"});
    EXPECT_EQ(after.at("selectedRow").get<int>(), 1);
    EXPECT_EQ(after.at("next"), "x86_64");
    EXPECT_EQ(after.at("running"), "x86_64");
    EXPECT_EQ(after.at("restartPending"), false);
    // The kernel that now runs is kept in the machine's own file, so that a later run of either
    // program can tell it.
    std::string machinePlist = readFile(folder / "machine.plist");
    EXPECT_NE(machinePlist.find("<string>x86_64</string>"), std::string::npos) << machinePlist;

    std::string log = readFile(folder / "var" / "log" / "macsim.log");
    // Two counts that belong together: one privileged nvram run set the wanted value, and one
    // privileged nvram run took place in all. So nothing else was written to the firmware, neither
    // before nor after.
    EXPECT_EQ(linesWith(log, {" nvram privileged ", "boot-args=arch=x86_64"}).size(), 1u) << log;
    EXPECT_EQ(linesWith(log, {" nvram privileged "}).size(), 1u) << log;
    EXPECT_EQ(linesWith(log, {" systemsetup privileged ", "-setkernelbootarchitecture", "default"})
                  .size(),
              1u)
        << log;
}

// A switch reports what the machine started next as it found it, before it
// picked (nextBefore), beside what it starts next when the switch is done:
// whoever asks for a switch needs no status first to tell what changed.
// Every other command reports null.
TEST_F(ArchvaneTest, ASwitchReportsTheNextStartItFoundBeforeItPicked) {
    const fs::path folder = machine("default");
    // The steps run in this order on one machine, and each row expects what the rows above it
    // left. The dry run gives `next` as x86_64, and yet the real switch after it still finds i386:
    // that shows that the dry run stored nothing.
    const struct Step {
        const char* what;
        std::vector<std::string> command;
        std::string input;
        int exitStatus;
        Json nextBefore;
        Json next;
    } steps[] = {
        {"a status", {"status"}, "", 0, nullptr, "i386"},
        {"a check",
         {"check", "--user", "admin", "--password-stdin"},
         "admin\n",
         0,
         nullptr,
         "i386"},
        {"a dry run",
         {"switch", "x86_64", "--user", "admin", "--password-stdin", "--dry-run"},
         "admin\n",
         0,
         "i386",
         "x86_64"},
        {"the switch",
         {"switch", "x86_64", "--user", "admin", "--password-stdin"},
         "admin\n",
         0,
         "i386",
         "x86_64"},
        {"the same switch again",
         {"switch", "x86_64", "--user", "admin", "--password-stdin"},
         "admin\n",
         0,
         "x86_64",
         "x86_64"},
        {"a refused switch",
         {"switch", "i386", "--user", "admin", "--password-stdin"},
         "wrong\n",
         1,
         "x86_64",
         "x86_64"},
        {"a restart", {"restart", "--no"}, "", 0, nullptr, "x86_64"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const Json json = report(folder, step.command, step.exitStatus, step.input);
        // nullptr in the table becomes JSON null, so one comparison serves the commands that
        // report no nextBefore as well as the switches. The refused switch has a value: the next
        // start was read before the password was turned down.
        EXPECT_EQ(json.at("nextBefore"), step.nextBefore);
        EXPECT_EQ(json.at("next"), step.next);
    }
    // The firmware's own pick, not the boot-args alone: a boot configuration
    // file that names x86_64 outranks them.
    const Json boot =
        report(machine("macpro-boot-plist"),
               {"switch", "x86_64", "--user", "admin", "--password-stdin"}, 0, "admin\n");
    // This machine was never switched, so x86_64 can come from its boot configuration file.
    EXPECT_EQ(boot.at("nextBefore"), "x86_64");
    // A Mac whose pane never read the next start: not known.
    const Json missing =
        report(machine("no-lipo"), {"switch", "x86_64", "--user", "admin", "--password-stdin"}, 1,
               "admin\n");
    EXPECT_TRUE(missing.at("nextBefore").is_null()) << missing.dump();
}

// Answering no is a choice and not a failure: the exit status is 0, the question and its answer
// are in the report, and the machine goes on running.
TEST_F(ArchvaneTest, RestartAnsweredNoLeavesTheMachineRunning) {
    fs::path folder = machine("default");
    Json pane = report(folder, {"restart", "--no"});
    EXPECT_FALSE(pane.at("restarted").get<bool>());
    ASSERT_EQ(pane.at("alerts").size(), 1u);
    EXPECT_EQ(pane.at("alerts").at(0).at("answer").get<std::string>(), "Cancel");
    EXPECT_EQ(pane.at("alerts").at(0).at("message").get<std::string>(),
              "Your computer will use the 32-bit version of the kernel after restarting.");
    // The log is read with readFileIfAny because a machine on which nothing was recorded may have
    // no log file; no file and no such line count the same.
    EXPECT_TRUE(
        linesWith(readFileIfAny(folder / "var" / "log" / "macsim.log"), {"restart"}).empty());

    // For a person the question is an alert, with the answer under it.
    ChildResult text = archvane({"--machine", folder.string(), "restart", "--no"});
    EXPECT_NE(text.out.find("\nAlert: Are you sure you want to restart your computer?\n"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("  Answered: Cancel\n"), std::string::npos) << text.out;
}

// The default Mac starts i386 already, so this switch succeeds with nothing to do. A write would
// show in the log as a line with " privileged ", the mark of a tool run as administrator.
TEST_F(ArchvaneTest, SwitchingToTheCurrentChoiceWritesNothing) {
    fs::path folder = machine("default");
    report(folder, {"switch", "i386", "--user", "admin", "--password-stdin"}, 0, "admin\n");
    EXPECT_TRUE(
        linesWith(readFileIfAny(folder / "var" / "log" / "macsim.log"), {" privileged "}).empty());
}

// On this Mac the unlock succeeds and the option is then found to be disabled, so the refusal
// comes from the pane's verdict and not from the password. The message has to join both parts:
// that the option cannot be picked, and the pane's own reason.
TEST_F(ArchvaneTest, ADisabledOptionCannotBePickedAndTheWarningSaysWhy) {
    fs::path folder = machine("macbook");
    ChildResult run;
    Json pane = report(folder, {"switch", "x86_64", "--user", "admin", "--password-stdin"}, 1,
                       "admin\n", &run);
    EXPECT_NE(run.err.find("cannot be picked"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("does not support booting the 64-bit kernel"), std::string::npos)
        << run.err;
    // The selection stays where it was, and the log shows that no tool was run as administrator on
    // the way.
    EXPECT_EQ(pane.at("selectedRow").get<int>(), 0);
    EXPECT_TRUE(
        linesWith(readFileIfAny(folder / "var" / "log" / "macsim.log"), {" privileged "}).empty());
}

TEST_F(ArchvaneTest, AFailedWriteIsNotASuccess) {
    // A firmware that refuses every write: the pane goes back to the other
    // option, and the switch fails.
    fs::path folder = machine("default");
    // The real tool is moved aside and a script put in its place, which passes reading on and
    // fails on everything else. The pane can thus load as usual and hits the failure at the moment
    // it writes.
    fs::path nvram = folder / "usr" / "sbin" / "nvram";
    // Under its own name: macsim acts as the tool its name says.
    fs::path real = folder / "usr" / "sbin" / "real" / "nvram";
    fs::create_directory(real.parent_path());
    // Moved before the script is written. The path is free afterwards, so the stream below creates
    // a new file instead of writing into the tool or through a link.
    fs::rename(nvram, real);
    {
        // The braces close the stream before the script is run: its text has to be on disk by
        // then, and Linux refuses to execute a file that is still open for writing.
        std::ofstream tool(nvram);
        // With -xp as the first argument, which is how the variables are read, the script hands
        // over to the real nvram. Any other call, such as boot-args=arch=x86_64, prints the error
        // and exits with 1.
        tool << "#!/bin/sh\ncase \"$1\" in -xp) exec \"$(dirname \"$0\")/real/nvram\" -xp ;; esac\n"
                "echo 'nvram: Error setting variable' >&2\nexit 1\n";
    }
    // A file made by a stream has no execute permission; without it the pane could not run the
    // script at all, which is a different failure from the one meant here.
    fs::permissions(nvram, fs::perms::owner_all);
    ChildResult run;
    Json pane = report(folder, {"switch", "x86_64", "--user", "admin", "--password-stdin"}, 1,
                       "admin\n", &run);
    // Row 0 again and a hidden notice: the pane must not promise a setting for the next start that
    // was not stored.
    EXPECT_EQ(pane.at("selectedRow").get<int>(), 0);
    EXPECT_TRUE(pane.at("warning").at("hidden").get<bool>());
    EXPECT_NE(run.err.find("went back"), std::string::npos) << run.err;
    EXPECT_EQ(pane.at("next"), "i386");
    EXPECT_EQ(pane.at("log"), Json::array()) << "the firmware was read as it should be";
}

std::string firstLine(const std::string& text) {
    // Without a line end, find gives npos and substr then returns the whole text, so one
    // unfinished line and empty text work too.
    return text.substr(0, text.find('\n'));
}

// Exit status 2 stands for a command line that cannot be carried out as given, and 0 for help and
// version. Each row compares the first line of both streams, so a message on the wrong stream
// fails as well.
TEST_F(ArchvaneTest, EachCommandLineGivesItsExitStatusAndFirstLine) {
    fs::path folder = machine("default");
    const std::string m = folder.string();
    struct Case {
        std::vector<std::string> arguments;
        int exitStatus;
        std::string out;  // the first line of standard output
        std::string err;  // the first line of standard error
    };
    const Case cases[] = {
        // Typos: one line, a guess, where the help is.
        {{"stauts"},
         2,
         "",
         "archvane: unknown command \"stauts\"; did you mean \"status\"? Try 'archvane --help'."},
        {{"--machine", m, "status", "--jsn"},
         2,
         "",
         "archvane: unknown option --jsn; did you mean --json? Try 'archvane status --help'."},
        {{"--machine", m, "swich", "x86_64"},
         2,
         "",
         "archvane: unknown command \"swich\"; did you mean \"switch\"? Try 'archvane --help'."},
        {{},
         2,
         "",
         "archvane: no command given (status, check, switch, restart, help or version). Try "
         "'archvane --help'."},
        // Help, the whole and per command.
        {{"--help"}, 0, "Shows which kernel (i386 or x86_64) a simulated Mac starts next, and", ""},
        {{"help"}, 0, "Shows which kernel (i386 or x86_64) a simulated Mac starts next, and", ""},
        {{"help", "switch"}, 0, "load, unlock, and pick the kernel for the next start", ""},
        {{"status", "--help"}, 0, "load the pane and show it", ""},
        {{"restart", "-h"}, 0, "load, press the restart button, and answer the confirmation", ""},
        // The version: the program's first.
        {{"--version"}, 0, "archvane 1.0", ""},
        {{"-V"}, 0, "archvane 1.0", ""},
        {{"version"}, 0, "archvane 1.0", ""},
        // No terminal to ask on.
        {{"--machine", m, "check", "--user", "admin"},
         2,
         "",
         "archvane: There is no terminal to ask for the password on: --password-stdin reads it "
         "as one line from standard input."},
        {{"--machine", m, "switch", "x86_64", "--user", "admin"},
         2,
         "",
         "archvane: There is no terminal to ask for the password on: --password-stdin reads it "
         "as one line from standard input."},
        {{"--machine", m, "restart"},
         2,
         "",
         "archvane: There is no terminal to confirm the restart on; answer with --yes or --no."},
    };
    for (const Case& c : cases) {
        ChildResult run = archvane(c.arguments, "admin\n");
        // The last argument names the case in a failure; back() needs at least one, hence the
        // special word for the row without arguments.
        std::string shown = c.arguments.empty() ? "(none)" : c.arguments.back();
        EXPECT_EQ(run.exitCode, c.exitStatus) << shown << "\n" << run.err;
        EXPECT_EQ(firstLine(run.out), c.out) << shown;
        EXPECT_EQ(firstLine(run.err), c.err) << shown;
        // The first line end has to be the last byte, so the refusal is exactly one line. Empty
        // output would also satisfy this comparison, as npos equals 0 - 1, but the check of the
        // first line above has already ruled that out.
        if (c.exitStatus == 2) {
            EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
        }
    }
    ChildResult version = archvane({"version"});
    EXPECT_NE(version.out.find("\nArchvane.prefPane 1.0 ("), std::string::npos) << version.out;
    // Several rows name this machine and are refused. Loading the pane runs nvram to read the
    // firmware variables, so a log without it shows that the refusal came first.
    EXPECT_EQ(linesWith(readFileIfAny(folder / "var" / "log" / "macsim.log"), {"nvram"}).size(), 0u)
        << "a refused command loaded the pane";
}

TEST_F(ArchvaneTest, AFolderThatIsNotAMachineIsRefused) {
    fs::create_directories(m_temp / "empty");
    // A folder that does not exist and one that exists but holds no machine. Both have to be
    // refused with the folder's name, and with nothing on standard output.
    for (const fs::path& folder : {m_temp / "missing", m_temp / "empty"}) {
        ChildResult run = archvane({"--machine", folder.string(), "status"});
        EXPECT_EQ(run.exitCode, 1) << folder;
        EXPECT_NE(run.err.find(folder.string()), std::string::npos) << run.err;
        EXPECT_TRUE(run.out.empty());
    }
    // For a script, a failure before the pane loaded is a report too: every
    // key, the pane's null, and the error as standard error gives it.
    ChildResult json = archvane({"--machine", (m_temp / "missing").string(), "--json", "status"});
    EXPECT_EQ(json.exitCode, 1);
    // With exceptions turned off, output that is no JSON gives a discarded value, which the next
    // line turns into a readable failure.
    Json failure = Json::parse(json.out, nullptr, false);
    ASSERT_FALSE(failure.is_discarded()) << json.out;
    // The report's error is the message alone; standard error adds the program's name before it
    // and a line end after it.
    EXPECT_EQ("archvane: " + failure.at("error").get<std::string>() + "\n", json.err);
    EXPECT_TRUE(failure.at("options").is_null());
    EXPECT_TRUE(failure.at("next").is_null());
    EXPECT_TRUE(failure.at("running").is_null());
    EXPECT_EQ(failure.at("restartPending"), false);

    // The machine is fine here and the pane is not, so the error has to speak of the pane.
    ChildResult noPane = archvane(
        {"--machine", machine("default").string(), "--pane", (m_temp / "none").string(), "status"});
    EXPECT_EQ(noPane.exitCode, 1);
    EXPECT_NE(noPane.err.find("Cannot load the pane"), std::string::npos) << noPane.err;
}

TEST_F(ArchvaneTest, AFolderWithoutAMachineSaysHowToMakeOneWhollyInTheReadersLanguage) {
    fs::create_directories(m_temp / "empty");
    std::ofstream(m_temp / "a-file") << "not a folder\n";
    // The third path leads through a regular file. The system answers that with "not a directory"
    // and not with "no such file", but for the reader it comes to the same: the message has to be
    // that of a folder that does not exist.
    const std::string missing = (m_temp / "missing").string(), empty = (m_temp / "empty").string(),
                      throughAFile = (m_temp / "a-file" / "mac").string();
    struct Case {
        const char* language;
        std::string folder;
        std::string error;  // the whole of standard error
    };
    const Case cases[] = {
        {"en", missing,
         missing + " does not exist. Make a simulated Mac there with: macsim create " + missing},
        {"en", throughAFile,
         throughAFile + " does not exist. Make a simulated Mac there with: macsim create " +
             throughAFile},
        {"en", empty,
         empty +
             " holds no simulated Mac: it has no machine.plist. Make one there with: macsim "
             "create " +
             empty},
        {"de", missing,
         missing + " gibt es nicht. So legen Sie dort einen simulierten Mac an: macsim create " +
             missing},
        {"de", empty,
         "In " + empty +
             " liegt kein simulierter Mac (machine.plist fehlt). So legen Sie dort einen an: "
             "macsim "
             "create " +
             empty},
        {"fr", missing,
         missing + " n’existe pas. Pour y créer un Mac simulé\u00a0: macsim create " + missing},
        {"ja", empty,
         empty +
             " にはシミュレート Mac がありません（machine.plist がありません）。作るには：macsim "
             "create " +
             empty},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.language) + " " + c.folder);
        m_language = c.language;
        ChildResult run = archvane({"--machine", c.folder, "status"});
        EXPECT_EQ(run.exitCode, 1);
        // The whole of standard error is compared, so a half-translated message or a second line
        // in English fails too.
        EXPECT_EQ(run.err, "archvane: " + c.error + "\n");
    }
}

// A file of the pane that cannot be read (here, one whose read fails with
// EINVAL) is named in the error, and the report stays one whole JSON value.
TEST_F(ArchvaneTest, AFileOfThePaneThatCannotBeReadIsNamedAndTheReportStaysWhole) {
    const fs::path folder = machine("default");
    for (const char* file : {"Contents/Info.plist", "Contents/Resources/ArchvanePref.interface"}) {
        SCOPED_TRACE(file);
        // The copy is made afresh in each round, because the round before replaced one of its
        // files. Otherwise the second round would still fail on the first file.
        const fs::path bundle = m_temp / "Archvane.prefPane";
        fs::remove_all(bundle);
        fs::copy(ARCHVANE_BUNDLE_DIR, bundle,
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        fs::remove(bundle / file);
        // /proc/self stands for the process that opens it, so the link made here leads to a file
        // of the archvane that reads it and not to one of the test.
        fs::create_symlink("/proc/self/pagemap", bundle / file);
        ChildResult run;
        const Json failure = report(folder, {"--pane", bundle.string(), "status"}, 1, "", &run);
        // Asserted first: at("error") on an object without that key would throw and hide the
        // output that explains the failure.
        ASSERT_TRUE(failure.contains("error")) << run.out;
        const std::string error = failure.at("error").get<std::string>();
        EXPECT_NE(error.find((bundle / file).string() + ": Invalid argument"), std::string::npos)
            << error;
        EXPECT_EQ(run.err, "archvane: " + error + "\n");
    }
}

// Runs without --machine twice. The first run makes the machine and says where; the second finds
// it and says nothing about it.
TEST_F(ArchvaneTest, TheDefaultMachineIsMadeOnFirstUseAndSaysSo) {
    fs::path expected = m_temp / "state" / "archvane" / "machine";
    ChildResult first = archvane({"--json", "status"});
    EXPECT_EQ(first.exitCode, 0) << first.err;
    EXPECT_NE(
        first.err.find("Made a simulated Mac from the default profile in " + expected.string()),
        std::string::npos)
        << first.err;
    EXPECT_TRUE(fs::exists(expected / "machine.plist"));
    ChildResult second = archvane({"--json", "status"});
    EXPECT_EQ(second.exitCode, 0) << second.err;
    EXPECT_EQ(second.err.find("Made a simulated Mac"), std::string::npos) << second.err;
    // The notice went to standard error, so a script that reads the report gets the same bytes
    // from the first run as from any later status.
    EXPECT_EQ(first.out, second.out);
}

/// Every file of the folder, by its path: its bytes, or where a link leads.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
    // Two snapshots are equal when the same paths hold the same bytes and links lead to the same
    // places. Times and permissions are not part of it. The iterator lists a link to a folder
    // without going into it, so what lies outside the machine is left out.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = fs::relative(entry.path(), folder).string();
        // Must come before the test for a regular file, which follows a link: a tool's link would
        // otherwise be recorded by the bytes of the program it leads to, and a link that was moved
        // to an equal program would go unnoticed.
        if (entry.is_symlink())
            files[name] = "-> " + fs::read_symlink(entry.path()).string();
        else if (entry.is_regular_file())
            files[name] = readFile(entry.path());
        else
            files[name] = "(folder)";
    }
    return files;
}

TEST_F(ArchvaneTest, ADryRunChangesNothingAndListsWhatTheSwitchThenRuns) {
    fs::path folder = machine("default");
    report(folder, {"status"});  // the log exists, so that its bytes are compared too
    const std::map<std::string, std::string> before = snapshot(folder);
    // Without the log in the first snapshot, a dry run that started one would be seen, but the
    // comparison of its bytes would prove nothing.
    ASSERT_TRUE(before.count("var/log/macsim.log"));

    const std::vector<std::string> dryRun{"switch", "x86_64",           "--user",
                                          "admin",  "--password-stdin", "--dry-run"};
    Json planned = report(folder, dryRun, 0, "admin\n");
    EXPECT_EQ(snapshot(folder), before) << "the dry run changed the machine folder";
    EXPECT_TRUE(planned.at("error").is_null());
    EXPECT_EQ(planned.at("next"), "x86_64");  // as the switch would leave it
    const Json& commands = planned.at("plannedCommands");
    ASSERT_TRUE(commands.is_array()) << planned.dump();
    // The order counts: first the firmware variable that names the kernel, then systemsetup back
    // to its default.
    EXPECT_EQ(commands, Json::parse(R"([["/usr/sbin/nvram", "boot-args=arch=x86_64"],
        ["/usr/sbin/systemsetup", "-setkernelbootarchitecture", "default"]])"));

    // What the dry run listed is what the switch then runs, in order.
    std::vector<std::string> expected;
    // Turns each planned command into the form the log uses: ["/usr/sbin/nvram",
    // "boot-args=arch=x86_64"] becomes "nvram privileged boot-args=arch=x86_64".
    for (const Json& command : commands) {
        std::string line =
            fs::path(command.at(0).get<std::string>()).filename().string() + " privileged";
        for (std::size_t i = 1; i < command.size(); ++i)
            line += " " + command.at(i).get<std::string>();
        expected.push_back(line);
    }
    report(folder, {"switch", "x86_64", "--user", "admin", "--password-stdin"}, 0, "admin\n");
    std::vector<std::string> ran;
    // A log line begins with its time. Cutting it after the first blank leaves the tool's name,
    // "privileged" and the arguments, which can be compared with the planned lines.
    for (const std::string& line :
         linesWith(readFile(folder / "var" / "log" / "macsim.log"), {" privileged "}))
        ran.push_back(line.substr(line.find(' ') + 1));
    EXPECT_EQ(ran, expected);

    // Once switched, the same dry run has nothing to run.
    Json again = report(folder, dryRun, 0, "admin\n");
    // The choice is stored by now, so the list is empty. It is a list all the same, since a dry
    // run did take place.
    EXPECT_EQ(again.at("plannedCommands"), Json::array());
}

TEST_F(ArchvaneTest, ADryRunThatTheSwitchWouldRefuseFailsAndStillChangesNothing) {
    struct Case {
        std::string profile, architecture, password, error;
    };
    // Three refusals at three points: the option is ruled out after the unlock, the unlock itself
    // fails, and the pane cannot work at all without lipo. Each profile has a machine of its own.
    const Case cases[] = {
        {"macbook", "x86_64", "admin\n", "cannot be picked"},
        {"default", "x86_64", "wrong\n", "Sorry, incorrect name or password for \"admin\"."},
        {"no-lipo", "x86_64", "admin\n", "A required tool is missing: /usr/bin/lipo."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile + " " + c.password);
        fs::path folder = machine(c.profile);
        // Run for its log alone, so that the snapshot includes one. On the Mac without lipo even
        // status exits with 1.
        report(folder, {"status"}, c.profile == "no-lipo" ? 1 : 0);
        const std::map<std::string, std::string> before = snapshot(folder);
        ChildResult run;
        Json pane = report(
            folder, {"switch", c.architecture, "--user", "admin", "--password-stdin", "--dry-run"},
            1, c.password, &run);
        EXPECT_NE(pane.at("error").get<std::string>().find(c.error), std::string::npos) << run.err;
        // empty() is true for null as well as for an empty list, so either is accepted as "nothing
        // would be run".
        EXPECT_TRUE(pane.at("plannedCommands").empty());
        EXPECT_EQ(snapshot(folder), before);
    }
}

// A one-time start changes what runs now and leaves what is stored. The test takes the machine
// through the dry run, the restart, a status and an ordinary restart, and compares the stored
// files with the first snapshot along the way.
TEST_F(ArchvaneTest, RestartOnceStartsTheOtherKernelForOneStartAndLeavesTheSettingAsItWas) {
    // A Mac whose boot-args name x86_64, running it: the 32-bit kernel, once.
    fs::path folder = machine("boot-args-64bit");
    report(folder, {"status"});  // the log exists, so that its bytes are compared too
    const std::map<std::string, std::string> made = snapshot(folder);
    const std::vector<std::string> once{"restart", "--once", "i386",
                                        "--user",  "admin",  "--password-stdin"};

    // The dry run says what would start and changes nothing, its log included.
    std::vector<std::string> dryRun = once;
    dryRun.push_back("--dry-run");
    Json planned = report(folder, dryRun, 0, "admin\n");
    EXPECT_EQ(snapshot(folder), made) << "the dry run changed the machine folder";
    // In the dry run, `running` is the kernel that the restart would start, and `next` the one for
    // the start after it. The text view spells this out and still gives x86_64 as what runs now.
    EXPECT_EQ(planned.at("running"), "i386");  // what the restart would start
    EXPECT_EQ(planned.at("runningOnce"), true);
    EXPECT_EQ(planned.at("next"), "x86_64");
    EXPECT_EQ(planned.at("dryRun"), true);
    EXPECT_EQ(planned.at("restarted"), false);
    EXPECT_EQ(planned.at("alerts"), Json::array());  // nothing pressed, nothing asked
    EXPECT_TRUE(planned.at("plannedCommands").is_null());
    ChildResult text = archvane({"--machine", folder.string(), "restart", "--once", "i386",
                                 "--user", "admin", "--password-stdin", "--dry-run"},
                                "admin\n");
    EXPECT_EQ(text.exitCode, 0) << text.err;
    EXPECT_NE(text.out.find("A dry run: nothing was restarted.\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("Running now: x86_64\nThe restart would start: i386 (this start "
                            "only)\nThe start after it: x86_64 (as set)\n"),
              std::string::npos)
        << text.out;

    std::vector<std::string> confirmed = once;
    confirmed.push_back("--yes");
    Json restarted = report(folder, confirmed, 0, "admin\n");
    EXPECT_EQ(restarted.at("restarted"), true);
    EXPECT_EQ(restarted.at("running"), "i386");
    // Marks that i386 runs for this start alone. Without it, i386 running beside x86_64 as next
    // would look like a switch that waits for a restart.
    EXPECT_EQ(restarted.at("runningOnce"), true);
    EXPECT_EQ(restarted.at("next"), "x86_64");  // unchanged
    EXPECT_EQ(restarted.at("dryRun"), false);
    EXPECT_TRUE(restarted.at("error").is_null());
    // The panel is the pane's, naming its setting: the start after this one.
    ASSERT_EQ(restarted.at("alerts").size(), 1u);
    EXPECT_EQ(restarted.at("alerts")[0].at("message"),
              "Your computer will use the 64-bit version of the kernel after restarting.");
    EXPECT_EQ(restarted.at("alerts")[0].at("answer"), "Restart");
    // Nothing stored changed: boot-args, the boot configuration file, the
    // default; only the start was recorded.
    const std::map<std::string, std::string> after = snapshot(folder);
    // Compared file by file and not as a whole snapshot, since the restart is recorded in the log
    // and in the machine's own file.
    EXPECT_EQ(after.at("nvram.plist"), made.at("nvram.plist"));
    EXPECT_FALSE(after.count("Library/Preferences/SystemConfiguration/com.apple.Boot.plist"));
    EXPECT_EQ(linesWith(after.at("var/log/macsim.log"), {" privileged "}).size(), 0u);
    // The log names the keys that would be held at the start of a real Mac, 3 and 2 for the 32-bit
    // kernel, and says that it counts for one start.
    EXPECT_EQ(linesWith(after.at("var/log/macsim.log"),
                        {"restart kernel i386 (keys 3 2 held; this start only)"})
                  .size(),
              1u)
        << after.at("var/log/macsim.log");

    ChildResult status = archvane({"--machine", folder.string(), "status"});
    EXPECT_NE(status.out.find("Running now: i386 (this start only)\nNext start: x86_64 (as set)\n"),
              std::string::npos)
        << status.out;

    // The start after follows the setting again, and is not a one-time one.
    Json back = report(folder, {"restart", "--yes"});
    // An ordinary restart needs no password and no kernel: it follows boot-args, which still name
    // x86_64.
    EXPECT_EQ(back.at("running"), "x86_64");
    EXPECT_EQ(back.at("runningOnce"), false);
    EXPECT_EQ(snapshot(folder).at("nvram.plist"), made.at("nvram.plist"));
}

TEST_F(ArchvaneTest, RestartOnceRefusesAKernelThisMacCannotStartAndRestartsNothing) {
    struct Case {
        std::string profile, architecture, error;
        bool firmwareOnly = false;  // the pane allows it; the model's firmware does not
    };
    // The first two rows are refused by the pane's own verdict, whose reason the message repeats.
    // In the third the pane agrees, but the machine would start another kernel than the one asked
    // for, so the restart is refused before it begins.
    const Case cases[] = {
        {"macbook", "x86_64",
         "\"64-bit kernel (x86_64)\" cannot start on this Mac, not even once. Your Mac model has "
         "a 64-bit CPU, but it does not support booting the 64-bit kernel."},
        {"no-64bit-kernel", "x86_64",
         "\"64-bit kernel (x86_64)\" cannot start on this Mac, not even once. For some reason, "
         "your OS install lacks a 64-bit kernel. Try reinstalling the OS."},
        {"default", "x86_64",
         "The pane allows x86_64, but this Mac would start i386 (keys 6 4 held; this model cannot "
         "start the 64-bit kernel). Nothing was restarted.",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile);
        fs::path folder = machine(c.profile);
        // Changes the machine so that its firmware cannot start the 64-bit kernel. The position is
        // asserted first, because replace() with npos would throw instead of saying what was not
        // found.
        if (c.firmwareOnly) {
            std::string plist = readFile(folder / "machine.plist");
            const std::string yes = "<key>Boots64BitKernel</key>\n\t<true/>";
            ASSERT_NE(plist.find(yes), std::string::npos) << plist;
            plist.replace(plist.find(yes), yes.size(), "<key>Boots64BitKernel</key>\n\t<false/>");
            archvane::testing::writeFile(folder / "machine.plist", plist);
        }
        // Read after the change above, so that the comparison at the end of the round shows just
        // what the command itself did.
        const std::string machinePlist = readFile(folder / "machine.plist");
        ChildResult run;
        Json refused = report(
            folder,
            {"restart", "--once", c.architecture, "--user", "admin", "--password-stdin", "--yes"},
            1, "admin\n", &run);
        EXPECT_EQ(refused.at("error"), c.error);
        EXPECT_EQ(run.err, "archvane: " + c.error + "\n");
        EXPECT_EQ(refused.at("restarted"), false);
        EXPECT_EQ(refused.at("alerts"), Json::array());  // refused before the button
        EXPECT_EQ(readFile(folder / "machine.plist"), machinePlist);
        EXPECT_TRUE(
            linesWith(readFileIfAny(folder / "var" / "log" / "macsim.log"), {"restart"}).empty());
    }
}

// After a one-time start of x86_64 the pane and the firmware disagree: the pane shows the running
// kernel and the firmware would start i386. A pick of the row already shown writes nothing, so a
// plain switch to x86_64 would leave i386 as the next start.
TEST_F(ArchvaneTest, AfterAOneTimeStartTheSwitchGoesThroughTheOtherKernelToWriteTheWantedOne) {
    // The default Mac names no kernel anywhere: its firmware starts i386,
    // and the pane takes the running kernel for the next start.
    fs::path folder = machine("default");
    report(folder, {"restart", "--once", "x86_64", "--user", "admin", "--password-stdin", "--yes"},
           0, "admin\n");
    Json status = report(folder, {"status"});
    EXPECT_EQ(status.at("running"), "x86_64");
    EXPECT_EQ(status.at("runningOnce"), true);
    // The firmware's start, not the pane's rule, which shows the running kernel.
    EXPECT_EQ(status.at("next"), "i386");
    // Row 1 is x86_64, the running kernel, while `next` above is i386. This is the disagreement
    // that the switch below has to get round.
    EXPECT_EQ(status.at("selectedRow"), 1);
    ChildResult text = archvane({"--machine", folder.string(), "status"});
    EXPECT_NE(text.out.find("Next start: i386 (as set; the pane shows x86_64, the kernel running "
                            "now, since nothing stored names one)\n"),
              std::string::npos)
        << text.out;
    // Picking what the pane already shows would write nothing: the switch
    // picks the other option first, and then the wanted one, which writes
    // it; a dry run says so and changes nothing.
    const std::string machinePlist = readFile(folder / "machine.plist");
    ChildResult dry;
    Json planned =
        report(folder, {"switch", "x86_64", "--user", "admin", "--password-stdin", "--dry-run"}, 0,
               "admin\n", &dry);
    EXPECT_EQ(dry.err,
              "archvane: The pane shows x86_64 (the kernel running now) while the machine would "
              "start i386 next, so the switch would pick i386 first and then x86_64; a dry run "
              "lists only what the pick of i386 writes.\n");
    // The dry run lists the first of the two picks, hence arch=i386 although x86_64 was asked for.
    // The message on standard error says so, since the list alone would mislead.
    EXPECT_EQ(planned.at("plannedCommands").at(0),
              Json::array({"/usr/sbin/nvram", "boot-args=arch=i386"}));
    EXPECT_EQ(readFile(folder / "machine.plist"), machinePlist);
    ChildResult run;
    Json switched = report(folder, {"switch", "x86_64", "--user", "admin", "--password-stdin"}, 0,
                           "admin\n", &run);
    EXPECT_EQ(run.err,
              "archvane: The pane showed x86_64 (the kernel running now) while the machine would "
              "start i386 next, so the switch picked i386 first and then x86_64.\n");
    EXPECT_EQ(switched.at("next"), "x86_64");
    EXPECT_EQ(switched.at("selectedRow"), 1);
    // Switched for good: nothing is left for a second switch to do.
    ChildResult again;
    report(folder, {"switch", "x86_64", "--user", "admin", "--password-stdin"}, 0, "admin\n",
           &again);
    // boot-args name x86_64 now, so pane and firmware agree, and the second switch has no detour
    // to report.
    EXPECT_EQ(again.err, "");
    EXPECT_EQ(report(folder, {"restart", "--yes"}).at("running"), "x86_64");
}

TEST_F(ArchvaneTest, AFailureSaysWhatHappenedAndWhatToDo) {
    // An empty file as lipo: its questions answer no, the verdict follows
    // from them, and the check fails naming the tool.
    fs::path emptyLipo = machine("default");
    const fs::path lipo = emptyLipo / "usr" / "bin" / "lipo";
    // Removed first because a stream opened on a link writes to what the link leads to, and a
    // machine's lipo can be a link to macsim itself; the program would be emptied along with the
    // tool.
    fs::remove(lipo);
    std::ofstream(lipo).close();
    // With the execute permission the empty file passes as a tool that is present. Running it then
    // fails with "Exec format error", which is a different case from a missing lipo.
    fs::permissions(lipo, fs::perms::owner_all);
    ChildResult unlock;
    Json checked =
        report(emptyLipo, {"check", "--user", "admin", "--password-stdin"}, 1, "admin\n", &unlock);
    // Starts at archvane's own message and skips whatever may stand before it on standard error.
    // If there is none, substr throws and the test fails.
    EXPECT_EQ(firstLine(unlock.err.substr(unlock.err.find("archvane: "))),
              "archvane: The pane could not run /usr/bin/lipo (Exec format error), so it counted "
              "that question as answered no. See what the machine's tools are with: macsim show " +
                  fs::canonical(emptyLipo).string())
        << unlock.err;
    // Both kernels come out as ruled out, because each of the pane's questions to lipo counted as
    // answered no.
    EXPECT_FALSE(checked.at("options").at(0).at("enabled").get<bool>());
    EXPECT_FALSE(checked.at("options").at(1).at("enabled").get<bool>());
    EXPECT_FALSE(checked.at("warning").at("hidden").get<bool>());
    EXPECT_EQ(checked.at("log"),
              Json::array({"Couldn't run /usr/bin/lipo: Cannot launch /usr/bin/lipo: Exec format "
                           "error"}));

    // boot-args holding more than the firmware holds, and than one argument
    // may: the switch writes the kernel's word alone and says what went.
    fs::path longArgs = machine("xserve");  // starts x86_64; the switch goes to i386
    {
        std::ofstream nvram(longArgs / "nvram.plist");
        // 140 * 1024 is 143360 bytes, the number in the expected message. That is more than the
        // 4096 bytes the firmware holds and also more than the 131072 bytes Linux allows for a
        // single argument, so the old words could not even be passed to nvram.
        nvram << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                 "<key>boot-args</key><string>-v "
              << std::string(140 * 1024, 'x') << "</string></dict></plist>\n";
    }
    ChildResult run;
    Json pane = report(longArgs, {"switch", "i386", "--user", "admin", "--password-stdin"}, 0,
                       "admin\n", &run);
    EXPECT_EQ(pane.at("selectedRow"), 0);
    // The dropped words are reported on standard error, but the switch did what was asked: exit
    // status 0 and no error in the report.
    EXPECT_TRUE(pane.at("error").is_null());
    EXPECT_EQ(run.err,
              "archvane: The other words of boot-args did not fit beside arch=i386 in the 4096 "
              "bytes the firmware holds, so arch=i386 was written alone. Dropped: \"-v\" "
              "\"xxxxxxxxxxxxxxxxxxxxxxxx… (143360 bytes)\"\n");
}

TEST_F(ArchvaneTest, ARestartThatCannotWriteTheMachineSaysWhy) {
    // An immutable machine folder (chattr +i, root only) stands for a disk
    // that takes no more: the restart cannot record the kernel it started.
    fs::path folder = machine("default");
    // Gives true when chattr succeeded. The same helper sets the flag and takes it off; a failure
    // to set it skips the test, since most accounts may not do so.
    auto chattr = [&](const char* flag) {
        return child("/usr/bin/chattr", {flag, folder.string()}, {}).exitCode == 0;
    };
    if (!chattr("+i")) GTEST_SKIP() << "chattr +i is not allowed here";
    ChildResult run;
    Json pane = report(folder, {"restart", "--yes"}, 1, "", &run);
    // The flag comes off right after the run and before the other checks: an immutable folder
    // cannot be emptied, so an early return with the flag still set would leave it behind.
    ASSERT_TRUE(chattr("-i"));
    EXPECT_FALSE(pane.at("restarted").get<bool>());
    EXPECT_EQ(pane.at("error"), "The machine did not restart: Cannot write " +
                                    fs::canonical(folder / "machine.plist").string() +
                                    ": Operation not permitted. Mend that and restart again "
                                    "(archvane restart --yes).")
        << run.err;
}

TEST_F(ArchvaneTest, AReportThatCannotBeWrittenIsAFailureThatSaysWhy) {
    // Standard output on /dev/full takes no byte of the report.
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    // The shell opens /dev/full as standard output and then becomes archvane. Writing to that
    // device fails with "No space left on device", which the message has to pass on with exit
    // status 1.
    ChildResult run = child("/bin/sh",
                            {"-c", "exec \"$0\" \"$@\" >/dev/full", ARCHVANE_BINARY, "--machine",
                             machine("default").string(), "status"},
                            environment());
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_EQ(run.err, "archvane: Cannot write the report: No space left on device\n");
}

// A standard descriptor the caller closed is /dev/null from the start: no
// file the program opens takes its place, and nothing fails in silence.
TEST_F(ArchvaneTest, AClosedStandardDescriptorIsNoReasonToFail) {
    const fs::path folder = machine("default");
    struct Case {
        const char* what;
        const char* redirection;  // closes the descriptor
        std::vector<std::string> command;
        int exitStatus;
        std::string out;  // a part of standard output, or "" for none
        std::string err;  // standard error, whole
    };
    // Each row closes one descriptor. With standard input closed, the two programs that want a
    // password have to say that there was none; with an output closed, the command has to succeed
    // all the same.
    const Case cases[] = {
        {"archvane status, standard output closed",
         ">&-",
         {ARCHVANE_BINARY, "--machine", folder.string(), "status"},
         0,
         "",
         ""},
        {"archvane status, standard error closed",
         "2>&-",
         {ARCHVANE_BINARY, "--machine", folder.string(), "--json", "status"},
         0,
         "\"next\":\"i386\"",
         ""},
        {"archvane check, standard input closed",
         "<&-",
         {ARCHVANE_BINARY, "--machine", folder.string(), "check", "--user", "admin",
          "--password-stdin"},
         1,
         "",
         "archvane: No password was given.\n"},
        {"macsim show, standard output closed",
         ">&-",
         {ARCHVANE_MACSIM_BINARY, "show", folder.string()},
         0,
         "",
         ""},
        {"macsim create, standard input closed",
         "<&-",
         {ARCHVANE_MACSIM_BINARY, "create", (m_temp / "closed").string(), "--admin", "admin",
          "--password-stdin"},
         1,
         "",
         "macsim: No password on standard input.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The redirection is put at the end of the exec line, so the shell closes the descriptor
        // just before the program takes its place. The program then starts without it, as it would
        // under a careless caller.
        std::vector<std::string> arguments{"-c",
                                           std::string("exec \"$0\" \"$@\" ") + c.redirection};
        arguments.insert(arguments.end(), c.command.begin(), c.command.end());
        const ChildResult run = child("/bin/sh", arguments, environment());
        EXPECT_EQ(run.exitCode, c.exitStatus) << run.err;
        // An empty `out` is found at position 0 in any text, so those rows ask nothing of standard
        // output.
        EXPECT_NE(run.out.find(c.out), std::string::npos) << run.out;
        EXPECT_EQ(run.err, c.err);
    }
}

// Once its report is out archvane ends at once, as a command-line tool does,
// rather than unload the pane's module and take every object apart one by
// one (a build for finding leaks does tear everything down, for its
// checker); and nothing is lost by it: the report, the last message, the
// machine's files and its log are all there.
TEST_F(ArchvaneTest, OnceItsReportIsOutArchvaneEndsAtOnceAndLosesNothing) {
#ifdef ARCHVANE_FULL_TEARDOWN
    // Follows the build and not the run: the check on the loader's lines is turned round by it, so
    // the test holds for both kinds of build.
    constexpr bool kTearsDown = true;
#else
    constexpr bool kTearsDown = false;
#endif
    const fs::path folder = machine("default");
    testing::Environment variables = environment();
    // The dynamic loader says so of each module it unloads and of each
    // library it finishes at the exit, which only a teardown does.
    variables["LD_DEBUG"] = "files";
    // The steps share one machine. The switch leaves x86_64 as the next start, which is why the
    // refused switch to i386 after it still reports x86_64.
    const struct Case {
        const char* what;
        std::vector<std::string> command;
        std::string input;
        int exitStatus;
        const char* next;
        std::string said;  // archvane's own lines on standard error
    } cases[] = {
        {"a status", {"status"}, "", 0, "i386", ""},
        {"a switch",
         {"switch", "x86_64", "--user", "admin", "--password-stdin"},
         "admin\n",
         0,
         "x86_64",
         ""},
        {"a refused switch",
         {"switch", "i386", "--user", "admin", "--password-stdin"},
         "wrong\n",
         1,
         "x86_64",
         "archvane: Sorry, incorrect name or password for \"admin\".\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> arguments{"--machine", folder.string(), "--json"};
        arguments.insert(arguments.end(), c.command.begin(), c.command.end());
        const ChildResult run = child(ARCHVANE_BINARY, arguments, variables, c.input);
        EXPECT_EQ(run.exitCode, c.exitStatus) << run.err;
        const Json json = Json::parse(run.out, nullptr, false);
        ASSERT_FALSE(json.is_discarded()) << run.out;
        EXPECT_EQ(json.at("next"), c.next);
        std::string said;
        // Two filters: the loader's lines may contain the program's name and a colon as well, but
        // they begin with a process id, so starts_with leaves just the messages of archvane.
        for (const std::string& line : linesWith(run.err, {"archvane: "}))
            if (line.starts_with("archvane: ")) said += line + "\n";
        EXPECT_EQ(said, c.said) << run.err;
        // archvane's own lines of the loader, not its tools': those of its
        // process id.
        const std::vector<std::string> started =
            linesWith(run.err, {std::string("transferring control: ") + ARCHVANE_BINARY});
        ASSERT_FALSE(started.empty()) << run.err;
        // The loader begins its lines with the process id and a colon. Keeping everything up to
        // that colon gives a prefix that picks out the lines of this process among those of the
        // tools it started.
        const std::string process = started.front().substr(0, started.front().find(':') + 1);
        // "calling fini" is what the loader prints as it finishes a library. In a usual build
        // there must be no such line for this process, and in a build with full teardown at least
        // one.
        EXPECT_EQ(linesWith(run.err, {process, "calling fini"}).empty(), !kTearsDown) << run.err;
    }
    const std::string log = readFile(folder / "var" / "log" / "macsim.log");
    // One successful write over all the runs, and one refusal: the lines of both survived although
    // the program ended without a teardown.
    EXPECT_EQ(linesWith(log, {"nvram privileged boot-args=arch=x86_64"}).size(), 1u) << log;
    EXPECT_EQ(linesWith(log, {"authorize", "result=denied"}).size(), 1u) << log;
}

// No write of archvane's ends it by a signal: standard error past the
// file-size limit (SIGXFSZ) or a pipe that nobody reads (SIGPIPE) takes what
// it can, and the switch and its report go on.
TEST_F(ArchvaneTest, NoWriteEndsArchvaneBySignal) {
    // A FIFO opened for reading and writing, then for writing, and its
    // reading end closed: descriptor 4 is a pipe that nobody will ever read.
    const std::string brokenPipe = "mkfifo \"$FIFO\" && exec 3<>\"$FIFO\" 4>\"$FIFO\" 3>&- && ";
    const fs::path full = m_temp / "full-stderr";
    // Serves twice, as the limit given to the child and as the size that the file is filled up to,
    // less 8 bytes.
    constexpr std::uint64_t kLimit = 65536;
    struct Case {
        const char* what;
        std::string shell;  // runs "$0" "$@"
        std::string command;
        int exitStatus;
        std::string err;  // a part of standard error, or "" for none
    };
    // In the rows with a pipe, descriptor 4 is copied to the stream under test and then closed, so
    // the program holds the broken pipe in that one place. The last row is the one that fails,
    // since there the report itself is lost.
    const Case cases[] = {
        {"standard error at the file-size limit", "exec \"$0\" \"$@\" 2>>\"$FULL\"", "switch", 0,
         ""},
        {"standard error a pipe nobody reads", brokenPipe + "exec \"$0\" \"$@\" 2>&4 4>&-",
         "switch", 0, ""},
        {"standard output a pipe nobody reads", brokenPipe + "exec \"$0\" \"$@\" >&4 4>&-",
         "status", 1, "archvane: Cannot write the report: Broken pipe\n"},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A machine for each round, because a switch on one that was already switched would run no
        // tools and so give no chatter.
        const fs::path folder = m_temp / ("signals-" + std::to_string(round));
        ChildResult made =
            child(ARCHVANE_MACSIM_BINARY, {"create", folder.string()}, environment());
        ASSERT_EQ(made.exitCode, 0) << made.err;
        // Standard error a few bytes short of the limit, so that the tools'
        // chatter (--verbose) goes past it.
        std::ofstream(full, std::ios::trunc) << std::string(kLimit - 8, '.');
        std::vector<std::string> arguments{
            "-c", c.shell, ARCHVANE_BINARY, "--machine", folder.string(), "--json", "--verbose"};
        if (c.command == "switch")
            for (const char* word : {"switch", "x86_64", "--user", "admin", "--password-stdin"})
                arguments.push_back(word);
        else
            arguments.push_back("status");
        testing::Environment variables = environment();
        // The number goes up here, after the folder above has used it. mkfifo fails on a name that
        // exists, so each round needs a new one even in the rows that do not use it.
        variables["FIFO"] = (m_temp / ("fifo-" + std::to_string(round++))).string();
        variables["FULL"] = full.string();
        const ChildResult run = testing::runChild({.program = "/bin/sh",
                                                   .arguments = arguments,
                                                   .clearEnvironment = true,
                                                   .environment = variables,
                                                   .input = "admin\n",
                                                   .streams = testing::Streams::Files,
                                                   .fileSizeLimit = kLimit});
        EXPECT_EQ(run.signal, 0) << strsignal(run.signal);
        EXPECT_EQ(run.exitCode, c.exitStatus) << run.err;
        EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
        // The file began at 65536 - 8 = 65528 bytes. The chatter had room for 8 more, and the size
        // has to come out at exactly 65536: filled to the limit, and the program still alive.
        if (c.shell.find("$FULL") != std::string::npos) {
            EXPECT_EQ(fs::file_size(full), kLimit) << "the chatter was written up to the limit";
        }
        // Losing standard error must not cost the report: the JSON is whole, the switch was made,
        // and the lost chatter is no error.
        if (c.command == "switch") {
            Json json = Json::parse(run.out, nullptr, false);
            EXPECT_FALSE(json.is_discarded()) << "no report: " << run.out;
            if (json.is_discarded()) continue;
            EXPECT_EQ(json.at("next"), "x86_64");
            EXPECT_EQ(json.at("error"), nullptr);
        }
    }
}

// Sets up three kinds of link in the default machine: lipo to a program that is gone, nvram to
// this build's macsim, and systemsetup to a program of the person's own. The next run has to mend
// the first two and leave the third alone.
TEST_F(ArchvaneTest, TheDefaultMachineSurvivesTheBuildThatMadeItMovingAway) {
    ASSERT_EQ(archvane({"status"}).exitCode, 0);
    const fs::path machineFolder = m_temp / "state" / "archvane" / "machine";
    const fs::path nvram = machineFolder / "usr" / "sbin" / "nvram";
    const fs::path lipo = machineFolder / "usr" / "bin" / "lipo";
    const fs::path systemsetup = machineFolder / "usr" / "sbin" / "systemsetup";
    // The build that made it is gone; the person's own systemsetup stays.
    const fs::path gone = m_temp / "old-build" / "bin" / "macsim";
    fs::remove(lipo);
    fs::create_symlink(gone, lipo);
    // Made before nvram had its small program: led to this build's macsim.
    fs::remove(nvram);
    fs::create_symlink(ARCHVANE_MACSIM_BINARY, nvram);
    fs::remove(systemsetup);
    fs::create_symlink("/bin/true", systemsetup);

    ChildResult run = archvane({"--json", "status"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("The tools of the default simulated Mac led to " + gone.string() +
                           "; they now lead to "),
              std::string::npos)
        << run.err;
    Json pane = Json::parse(run.out, nullptr, false);
    ASSERT_FALSE(pane.is_discarded()) << run.out;
    EXPECT_TRUE(pane.at("alerts").empty()) << "the pane found a tool missing";
    // equivalent() compares the files that the paths lead to, not their spelling, so a link
    // written in another way still counts. For systemsetup the link's own text is read, as it has
    // to be unchanged.
    EXPECT_TRUE(fs::equivalent(nvram, ARCHVANE_NVRAM_PROGRAM));
    EXPECT_TRUE(fs::equivalent(lipo, ARCHVANE_MACSIM_BINARY));
    EXPECT_EQ(fs::read_symlink(systemsetup), "/bin/true");
    // Mended once: the next run has nothing to say.
    EXPECT_EQ(archvane({"status"}).err, "");
}

TEST_F(ArchvaneTest, TwoInstallsShareTheDefaultMachineWithoutRepointingItInTurn) {
    // Another archvane with its own macsim: the build's programs copied
    // into a folder of their own, with the build's bundle, library and
    // words beside them, as an install lays them out.
    const fs::path build = fs::path(ARCHVANE_BINARY).parent_path().parent_path();
    // Copies and not links for the two programs: this install must have a macsim at a path of its
    // own, which can be told from the build's and removed later. The shared folders can be links,
    // since they are just read.
    const fs::path other = m_temp / "other";
    fs::create_directories(other / "bin");
    fs::copy_file(ARCHVANE_BINARY, other / "bin" / "archvane");
    fs::copy_file(ARCHVANE_MACSIM_BINARY, other / "bin" / "macsim");
    for (const char* shared : {"lib", "share", "Archvane.prefPane"})
        fs::create_directory_symlink(build / shared, other / shared);
    const fs::path tools = m_temp / "state" / "archvane" / "machine" / "usr";
    const fs::path lipo = tools / "bin" / "lipo", nvram = tools / "sbin" / "nvram";

    const fs::path otherArchvane = other / "bin" / "archvane",
                   otherMacsim = other / "bin" / "macsim",
                   otherNvram = other / "lib" / "archvane" / "tools" / "nvram";
    // The other install runs first and so makes the machine, with the tools leading to its own
    // programs. The two checks that follow are the starting point for the turns.
    ChildResult first = child(otherArchvane, {"status"}, environment());
    ASSERT_EQ(first.exitCode, 0) << first.err;
    ASSERT_EQ(fs::read_symlink(lipo), otherMacsim);
    ASSERT_EQ(fs::read_symlink(nvram), otherNvram);
    // The two programs take turns twice on one machine. Links that lead to an existing macsim are
    // left as they are, even if it belongs to the other install; otherwise each run would move
    // them back and print its notice again.
    for (int turn = 0; turn < 2; ++turn) {
        ChildResult built = archvane({"status"});
        EXPECT_EQ(built.exitCode, 0) << built.err;
        EXPECT_EQ(built.err, "");
        ChildResult installed = child(otherArchvane, {"status"}, environment());
        EXPECT_EQ(installed.exitCode, 0) << installed.err;
        EXPECT_EQ(installed.err, "");
        EXPECT_EQ(fs::read_symlink(lipo), otherMacsim);
        EXPECT_EQ(fs::read_symlink(nvram), otherNvram);
    }
    // Once the macsim the tools lead to is gone, the program that runs
    // next points them at its own, once.
    fs::remove(otherMacsim);
    ChildResult moved = archvane({"status"});
    EXPECT_EQ(moved.exitCode, 0) << moved.err;
    // The whole of standard error, so the move is told in one line with the old and the new
    // target. The run after it has nothing left to mend.
    EXPECT_EQ(moved.err, "archvane: The tools of the default simulated Mac led to " +
                             otherMacsim.string() + "; they now lead to " +
                             (fs::path(ARCHVANE_BINARY).parent_path() / "macsim").string() + ".\n");
    EXPECT_EQ(archvane({"status"}).err, "");
}

TEST_F(ArchvaneTest, EveryLineOfTheFirstRunOnStandardErrorBeginsWithTheProgramsName) {
    ChildResult first = archvane({"status"});
    ASSERT_EQ(first.exitCode, 0) << first.err;
    // Without any line the loop below would pass without checking anything.
    ASSERT_FALSE(first.err.empty());
    std::istringstream lines(first.err);
    for (std::string line; std::getline(lines, line);)
        EXPECT_EQ(line.rfind("archvane: ", 0), 0u) << line;
    EXPECT_NE(first.err.find("archvane: Made a simulated Mac from the default profile in "),
              std::string::npos)
        << first.err;
}

// The repair of the default machine writes inside it only: a usr that is a
// link out of the machine leads the repair nowhere.
TEST_F(ArchvaneTest, TheDefaultMachinesRepairWritesNothingOutsideIt) {
    ASSERT_EQ(archvane({"status"}).exitCode, 0);
    const fs::path machineFolder = m_temp / "state" / "archvane" / "machine";
    const fs::path elsewhere = m_temp / "elsewhere";
    // The tools now lie outside the machine, and its usr is a link to them. Two of them are then
    // made to lead nowhere, which is just what the repair looks for in a default machine.
    fs::rename(machineFolder / "usr", elsewhere);
    fs::create_symlink(elsewhere, machineFolder / "usr");
    const fs::path gone = m_temp / "old-build" / "bin" / "macsim";
    for (const char* tool : {"bin/lipo", "sbin/nvram"}) {
        fs::remove(elsewhere / tool);
        fs::create_symlink(gone, elsewhere / tool);
    }
    // The paths before and after are compared to catch a file added or removed, such as a
    // temporary one. A link changed in place keeps its path, so the two targets are read
    // separately at the end.
    std::set<std::string> before;
    for (const auto& entry : fs::recursive_directory_iterator(elsewhere))
        before.insert(entry.path().string());

    (void)archvane({"status"});
    std::set<std::string> after;
    for (const auto& entry : fs::recursive_directory_iterator(elsewhere))
        after.insert(entry.path().string());
    EXPECT_EQ(after, before);
    EXPECT_EQ(fs::read_symlink(elsewhere / "bin/lipo"), gone);
    EXPECT_EQ(fs::read_symlink(elsewhere / "sbin/nvram"), gone);
}

TEST_F(ArchvaneTest, AToolLinkOfAGivenMachineThatLeadsNowhereIsNamed) {
    fs::path folder = machine("default");
    const fs::path lipo = folder / "usr" / "bin" / "lipo";
    fs::remove(lipo);
    fs::create_symlink(m_temp / "deleted" / "macsim", lipo);
    ChildResult run = archvane({"--machine", folder.string(), "status"});
    EXPECT_EQ(run.exitCode, 1) << run.err;  // the pane finds lipo missing
    // The same kind of broken link that the default machine has mended is just reported here, with
    // the tool's path in the machine and the target that does not exist.
    EXPECT_EQ(firstLine(run.err), "archvane: The tool /usr/bin/lipo of this machine is a link to " +
                                      (m_temp / "deleted" / "macsim").string() +
                                      ", which does not exist.");
    EXPECT_NE(run.out.find(kSheetTitle), std::string::npos) << run.out;
    // A given machine is the person's: named, never mended.
    EXPECT_EQ(fs::read_symlink(lipo), m_temp / "deleted" / "macsim");
}

TEST_F(ArchvaneTest, EveryKeyOfTheReportIsDocumented) {
    fs::path folder = machine("no-lipo");  // a sheet, so that the alerts hold one
    std::set<std::string> keys;
    // A std::function, because the lambda calls itself and has to refer to a named object to do
    // so. It takes the keys of objects at any depth; the elements of a list are searched, but add
    // no key of their own.
    std::function<void(const Json&)> collect = [&](const Json& value) {
        if (value.is_object()) {
            for (const auto& [key, member] : value.items()) {
                keys.insert(key);
                collect(member);
            }
        } else if (value.is_array()) {
            for (const Json& element : value) collect(element);
        }
    };
    collect(report(folder, {"status"}, 1));
    collect(report(machine("default"),
                   {"switch", "x86_64", "--user", "admin", "--password-stdin", "--dry-run"}, 0,
                   "admin\n"));
    // Keeps the loop below from passing on a report that lost most of its keys.
    ASSERT_GE(keys.size(), 25u);
    const std::string readme = readFile(ARCHVANE_README);
    const std::string manPage = readFile(fs::path(ARCHVANE_MAN_DIR) / "archvane.1");
    for (const std::string& key : keys) {
        // The README sets a key in backquotes, so a key that is also an ordinary word, such as
        // "next" or "log", does not count as documented just because the word occurs in a
        // sentence. The manual page marks keys with its Li macro.
        EXPECT_NE(readme.find("`" + key + "`"), std::string::npos) << key << " not in the README";
        EXPECT_NE(manPage.find("Li " + key), std::string::npos) << key << " not in archvane(1)";
    }
}

TEST_F(ArchvaneTest, EachLanguageQuotesAndPunctuatesAsItsReadersDo) {
    // The did-you-mean line and the help, as a person of each language reads
    // them: the language's quotes and spacing, the usage line's placeholders
    // in the language, and one blank line between the help's parts.
    struct Case {
        std::string language;
        std::string guess;      // archvane stauts, whole line
        std::string usageLine;  // archvane help check, its usage line
    };
    const Case cases[] = {
        {"en",
         "archvane: unknown command \"stauts\"; did you mean \"status\"? Try 'archvane --help'.",
         "Usage: archvane [OPTIONS] check --user NAME [--password-stdin]"},
        {"de",
         "archvane: unbekannter Befehl „stauts“; meinten Sie „status“? Siehe „archvane --help“.",
         "Aufruf: archvane [OPTIONEN] check --user NAME [--password-stdin]"},
        {"fr",
         "archvane: commande inconnue «\u00A0stauts\u00A0»\u00A0; vouliez-vous dire "
         "«\u00A0status\u00A0»\u00A0? Voir «\u00A0archvane --help\u00A0».",
         "Utilisation\u00A0: archvane [OPTIONS] check --user NOM [--password-stdin]"},
        {"es",
         "archvane: orden desconocida «stauts»; ¿quiso decir «status»? Consulte «archvane --help».",
         "Uso: archvane [OPCIONES] check --user NOMBRE [--password-stdin]"},
        {"ja",
         "archvane: 不明なコマンド「stauts」。「status」のことですか？「archvane "
         "--help」を参照してください。",
         "使い方：archvane [オプション] check --user 名前 [--password-stdin]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        m_language = c.language;
        // The whole of standard error: the misspelt command, the guess and the pointer to the
        // help, each in the quotes and spacing of the language.
        EXPECT_EQ(archvane({"stauts"}).err, c.guess + "\n");
        const ChildResult help = archvane({"help", "check"});
        EXPECT_NE(help.out.find("\n" + c.usageLine + "\n"), std::string::npos) << help.out;
        for (const char* command : {"check", "switch", "restart"}) {
            const std::string text = archvane({"help", command}).out;
            // Three line ends in a row are two blank lines, which would show where an empty part
            // of the help was left in.
            EXPECT_EQ(text.find("\n\n\n"), std::string::npos) << command << ":\n" << text;
        }
        // Every help fits a terminal of the default width.
        for (const char* command :
             {"", "status", "check", "switch", "restart", "help", "version"}) {
            // The empty word in the list stands for the general help, which is asked for with
            // --help; the others go through "help COMMAND".
            std::istringstream lines(archvane(*command ? std::vector<std::string>{"help", command}
                                                       : std::vector<std::string>{"--help"})
                                         .out);
            // Measured in columns of the terminal and not in bytes: a Japanese character takes
            // three bytes in UTF-8 but two columns, and an accented letter two bytes and one
            // column.
            for (std::string line; std::getline(lines, line);)
                EXPECT_LE(base::terminalColumns(line), base::kHelpColumns)
                    << "help " << command << ": " << line;
        }
    }
}

// Takes the English words from the program's own table, so a text added there is covered without a
// change here. What the program prints in another language is then searched for each of them.
TEST_F(ArchvaneTest, EachLanguageSaysTheHostsWordsInItsOwnWords) {
    // The English host words, in pieces between their placeholders; a
    // piece with a word or two of letters in it must not show in another
    // language.
    localization::StringsParseResult english =
        localization::parseStringsFile(fs::path(ARCHVANE_SHARE_DIR) / "en.lproj" / "Host.strings");
    ASSERT_TRUE(english) << english.error().message;
    std::vector<std::string> pieces;
    for (const auto& [key, value] : *english) {
        std::string rest = value;
        // Cuts the value at each "%" and drops that sign and the character after it: "Cannot read
        // %@ here" gives "Cannot read " and " here". The placeholders have to go, since the output
        // shows their values in place of them.
        for (std::size_t at; (at = rest.find('%')) != std::string::npos;) {
            pieces.push_back(rest.substr(0, at));
            rest.erase(0, std::min(rest.size(), at + 2));
        }
        pieces.push_back(rest);
    }
    // Drops pieces with fewer than six letters. Short ones such as " in " or a lone quote would
    // turn up in other languages too and fail the test for no reason.
    std::erase_if(pieces, [](const std::string& piece) {
        return std::count_if(piece.begin(), piece.end(), [](char c) { return std::isalpha(c); }) <
               6;
    });
    ASSERT_FALSE(pieces.empty());

    fs::path folder = machine("macbook");  // unlocking it shows a warning too
    for (const char* language : {"de", "fr", "es", "ja"}) {
        SCOPED_TRACE(language);
        m_language = language;
        const std::vector<std::vector<std::string>> commands = {
            {"status"},
            {"check", "--user", "admin", "--password-stdin"},
            {"check", "--user", "admin", "--password-stdin"},             // with a wrong password
            {"switch", "x86_64", "--user", "admin", "--password-stdin"},  // ruled out here
            {"stauts"},
        };
        for (std::size_t i = 0; i < commands.size(); ++i) {
            std::vector<std::string> arguments{"--machine", folder.string()};
            arguments.insert(arguments.end(), commands[i].begin(), commands[i].end());
            // The commands at 1 and 2 are the same; the third one gets a wrong password, to bring
            // out the refusal as well.
            ChildResult run = archvane(arguments, i == 2 ? "wrong\n" : "admin\n");
            const std::string shown = run.out + run.err;
            // A run that printed nothing would pass the search below, so there has to be some
            // output on one of the two streams.
            EXPECT_FALSE(run.out.empty() && run.err.empty()) << commands[i].front();
            for (const std::string& piece : pieces)
                EXPECT_EQ(shown.find(piece), std::string::npos) << "\"" << piece << "\" in\n"
                                                                << shown;
        }
    }
}

}  // namespace
}  // namespace archvane::cli
