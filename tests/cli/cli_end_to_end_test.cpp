// archvane end to end: the program as a child, the real pane bundle, and
// simulated Macs made with `macsim create`.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "child_process.h"
#include "json_reader.h"

#ifdef ARCHVANE_MACSIM_BINARY

namespace archvane::cli {
namespace {

namespace fs = std::filesystem;
using testing::ChildResult;
using testing::Json;

constexpr const char* kSheetTitle = "Sorry, but a required tool was not found.";
constexpr const char* kSheetMessage =
    "This preference pane requires the following command line tools: /usr/bin/lipo and "
    "/usr/sbin/nvram. Since your computer is missing one of these tools for some reason, this pane "
    "cannot do anything.";
constexpr const char* kRestartNotice =
    "The new setting takes effect when you restart your computer.";

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> linesWith(const std::string& text,
                                   const std::vector<std::string>& needles) {
    std::vector<std::string> found;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (std::all_of(needles.begin(), needles.end(),
                        [&](const std::string& n) { return line.find(n) != std::string::npos; }))
            found.push_back(line);
    return found;
}

class ArchvaneTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "archvane-cli-test-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_temp = pattern;
        fs::create_directories(m_temp / "home");
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(m_temp, ec);
    }

    /// Each test its own state folder, home and language.
    std::vector<std::string> environment() const {
        return {"PATH=/usr/bin:/bin", "HOME=" + (m_temp / "home").string(),
                "XDG_STATE_HOME=" + (m_temp / "state").string(), "LANGUAGE=en", "LC_ALL=C"};
    }

    /// A simulated Mac made from the profile with `macsim create`.
    fs::path machine(const std::string& profile) {
        fs::path folder = m_temp / ("machine-" + profile);
        ChildResult made = testing::runChild(ARCHVANE_MACSIM_BINARY,
                                             {"create", folder.string(), "--profile", profile},
                                             environment(), "", m_temp);
        EXPECT_EQ(made.exitStatus, 0) << made.err;
        return folder;
    }

    ChildResult archvane(const std::vector<std::string>& arguments, const std::string& input = "") {
        return testing::runChild(ARCHVANE_BINARY, arguments, environment(), input, m_temp);
    }

    /// Runs archvane --json on the machine and reads its report.
    Json report(const fs::path& machineFolder, std::vector<std::string> command,
                int expectedExit = 0, const std::string& input = "",
                ChildResult* result = nullptr) {
        std::vector<std::string> arguments{"--machine", machineFolder.string(), "--json"};
        arguments.insert(arguments.end(), command.begin(), command.end());
        ChildResult run = archvane(arguments, input);
        EXPECT_EQ(run.exitStatus, expectedExit) << run.err;
        if (result) *result = run;
        std::string error;
        std::optional<Json> json = testing::parseJson(run.out, &error);
        EXPECT_TRUE(json) << error << "\n" << run.out;
        return json ? *json : Json{};
    }

    Json check(const fs::path& machineFolder, const std::string& password = "admin\n",
               int expectedExit = 0, ChildResult* result = nullptr) {
        return report(machineFolder, {"check", "--user", "admin", "--password-stdin"}, expectedExit,
                      password, result);
    }

    fs::path m_temp;
};

TEST_F(ArchvaneTest, StatusShowsTheLoadedPaneOfEachKindOfMachine) {
    Json pane = report(machine("default"), {"status"});
    EXPECT_EQ(pane["version"].string(), "1.0");
    EXPECT_NE(pane["copyright"].string().find("Archvane"), std::string::npos);
    EXPECT_EQ(pane["selectedRow"].integer(), 0);
    ASSERT_EQ(pane["options"].array().size(), 2u);
    EXPECT_EQ(pane["options"][0]["title"].string(), "32-bit kernel (i386)");
    EXPECT_EQ(pane["options"][1]["title"].string(), "64-bit kernel (x86_64)");
    for (std::size_t row = 0; row < 2; ++row)
        EXPECT_FALSE(pane["options"][row]["enabled"].boolean());
    EXPECT_EQ(pane["options"][0]["state"].integer(), 1);
    EXPECT_EQ(pane["options"][1]["state"].integer(), 0);
    EXPECT_TRUE(pane["warning"]["hidden"].boolean());
    EXPECT_TRUE(pane["restartButton"]["enabled"].boolean());
    EXPECT_TRUE(pane["lock"]["enabled"].boolean());
    EXPECT_FALSE(pane["lock"]["authorized"].boolean());
    EXPECT_TRUE(pane["alerts"].array().empty());
    EXPECT_TRUE(pane["log"].array().empty());  // the firmware variables parsed: no log line
    EXPECT_FALSE(pane["restarted"].boolean());

    Json bootFile = report(machine("macpro-boot-plist"), {"status"});
    EXPECT_EQ(bootFile["selectedRow"].integer(), 1);
    EXPECT_EQ(bootFile["options"][0]["state"].integer(), 0);
    EXPECT_EQ(bootFile["options"][1]["state"].integer(), 1);

    Json noLipo = report(machine("no-lipo"), {"status"});
    ASSERT_EQ(noLipo["alerts"].array().size(), 1u);
    const Json& sheet = noLipo["alerts"][0];
    EXPECT_EQ(sheet["kind"].string(), "sheet");
    EXPECT_EQ(sheet["title"].string(), kSheetTitle);
    EXPECT_EQ(sheet["message"].string(), kSheetMessage);
    EXPECT_EQ(sheet["buttons"].array().size(), 1u);
    EXPECT_EQ(sheet["answer"].string(), sheet["buttons"][0].string());
    EXPECT_FALSE(noLipo["options"][0]["enabled"].boolean());
    EXPECT_FALSE(noLipo["options"][1]["enabled"].boolean());
    EXPECT_FALSE(noLipo["restartButton"]["enabled"].boolean());
    EXPECT_FALSE(noLipo["lock"]["enabled"].boolean());
    EXPECT_EQ(noLipo["version"].string(), "1.0");
    EXPECT_FALSE(noLipo["copyright"].string().empty());
}

TEST_F(ArchvaneTest, StatusForAPersonMarksTheSelectedAndTheDisabledOptions) {
    fs::path folder = machine("no-lipo");
    ChildResult run = archvane({"--machine", folder.string(), "status"});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.out.rfind("Archvane\n", 0), 0u) << run.out;
    EXPECT_NE(run.out.find("(*) 32-bit kernel (i386)  (disabled)"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("( ) 64-bit kernel (x86_64)  (disabled)"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("The lock is disabled."), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(std::string("Sheet: ") + kSheetTitle), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Answered: OK"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find(kRestartNotice), std::string::npos) << "the hidden warning shows";
}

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
        EXPECT_TRUE(pane["lock"]["authorized"].boolean());
        EXPECT_EQ(pane["options"][0]["enabled"].boolean(), c.allows32);
        EXPECT_EQ(pane["options"][1]["enabled"].boolean(), c.allows64);
        EXPECT_EQ(pane["warning"]["hidden"].boolean(), c.warning.empty());
        if (!c.warning.empty()) {
            EXPECT_EQ(pane["warning"]["text"].string(), c.warning);
        }
        EXPECT_EQ(pane["selectedRow"].integer(), 0);  // an unlock never changes the selection
    }
}

TEST_F(ArchvaneTest, ARefusedUnlockSaysSoExactlyAndRunsNoProbe) {
    fs::path folder = machine("default");
    const std::pair<std::string, std::string> attempts[] = {
        {"admin", "wrong\n"}, {"admin", "\n"}, {"nobody", "admin\n"}};
    for (const auto& [user, password] : attempts) {
        ChildResult run;
        Json pane =
            report(folder, {"check", "--user", user, "--password-stdin"}, 1, password, &run);
        EXPECT_EQ(run.err, "Sorry, incorrect name or password.\n") << user;
        EXPECT_FALSE(pane["lock"]["authorized"].boolean());
        EXPECT_FALSE(pane["options"][0]["enabled"].boolean());
    }
    std::string log = readFile(folder / "var" / "log" / "macsim.log");
    EXPECT_TRUE(linesWith(log, {" lipo "}).empty()) << log;
    EXPECT_EQ(log.find("wrong"), std::string::npos) << "a password reached the machine's log";
}

TEST_F(ArchvaneTest, APaneWithAMissingToolCannotBeUnlocked) {
    fs::path folder = machine("no-lipo");
    ChildResult run;
    Json pane = check(folder, "admin\n", 1, &run);
    EXPECT_NE(run.err.find("locked for good"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(kSheetTitle), std::string::npos) << run.err;
    EXPECT_FALSE(pane["lock"]["authorized"].boolean());

    ChildResult restart;
    report(folder, {"restart", "--yes"}, 1, "", &restart);
    EXPECT_NE(restart.err.find("restart button is disabled"), std::string::npos) << restart.err;
}

TEST_F(ArchvaneTest, SwitchRestartAndStatusTakeTheMachineToThe64BitKernel) {
    fs::path folder = machine("default");
    Json switched =
        report(folder, {"switch", "x86_64", "--user", "admin", "--password-stdin"}, 0, "admin\n");
    EXPECT_EQ(switched["selectedRow"].integer(), 1);
    EXPECT_FALSE(switched["warning"]["hidden"].boolean());
    EXPECT_EQ(switched["warning"]["text"].string(), kRestartNotice);
    EXPECT_FALSE(switched["restarted"].boolean());

    Json restarted = report(folder, {"restart", "--yes"});
    EXPECT_TRUE(restarted["restarted"].boolean());
    ASSERT_EQ(restarted["alerts"].array().size(), 1u);
    const Json& panel = restarted["alerts"][0];
    EXPECT_EQ(panel["kind"].string(), "panel");
    EXPECT_EQ(panel["title"].string(), "Are you sure you want to restart your computer?");
    EXPECT_EQ(panel["message"].string(),
              "Your computer will use the 64-bit version of the kernel after restarting.");
    ASSERT_EQ(panel["buttons"].array().size(), 2u);
    EXPECT_EQ(panel["buttons"][0].string(), "Restart");
    EXPECT_EQ(panel["buttons"][1].string(), "Cancel");
    EXPECT_EQ(panel["answer"].string(), "Restart");

    Json after = report(folder, {"status"});
    EXPECT_EQ(after["selectedRow"].integer(), 1);
    std::string machinePlist = readFile(folder / "machine.plist");
    EXPECT_NE(machinePlist.find("<string>x86_64</string>"), std::string::npos) << machinePlist;

    std::string log = readFile(folder / "var" / "log" / "macsim.log");
    EXPECT_EQ(linesWith(log, {" nvram privileged ", "boot-args=arch=x86_64"}).size(), 1u) << log;
    EXPECT_EQ(linesWith(log, {" nvram privileged "}).size(), 1u) << log;
    EXPECT_EQ(linesWith(log, {" systemsetup privileged ", "-setkernelbootarchitecture", "default"})
                  .size(),
              1u)
        << log;
}

TEST_F(ArchvaneTest, RestartAnsweredNoLeavesTheMachineRunning) {
    fs::path folder = machine("default");
    Json pane = report(folder, {"restart", "--no"});
    EXPECT_FALSE(pane["restarted"].boolean());
    ASSERT_EQ(pane["alerts"].array().size(), 1u);
    EXPECT_EQ(pane["alerts"][0]["answer"].string(), "Cancel");
    EXPECT_EQ(pane["alerts"][0]["message"].string(),
              "Your computer will use the 32-bit version of the kernel after restarting.");
    EXPECT_TRUE(linesWith(readFile(folder / "var" / "log" / "macsim.log"), {"restart"}).empty());
}

TEST_F(ArchvaneTest, SwitchingToTheCurrentChoiceWritesNothing) {
    fs::path folder = machine("default");
    report(folder, {"switch", "i386", "--user", "admin", "--password-stdin"}, 0, "admin\n");
    EXPECT_TRUE(
        linesWith(readFile(folder / "var" / "log" / "macsim.log"), {" privileged "}).empty());
}

TEST_F(ArchvaneTest, ADisabledOptionCannotBePickedAndTheWarningSaysWhy) {
    fs::path folder = machine("macbook");
    ChildResult run;
    Json pane = report(folder, {"switch", "x86_64", "--user", "admin", "--password-stdin"}, 1,
                       "admin\n", &run);
    EXPECT_NE(run.err.find("cannot be picked"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("does not support booting the 64-bit kernel"), std::string::npos)
        << run.err;
    EXPECT_EQ(pane["selectedRow"].integer(), 0);
    EXPECT_TRUE(
        linesWith(readFile(folder / "var" / "log" / "macsim.log"), {" privileged "}).empty());
}

TEST_F(ArchvaneTest, AFailedWriteIsNotASuccess) {
    // A firmware that refuses every write: the pane goes back to the other
    // option, and the switch fails.
    fs::path folder = machine("default");
    fs::path nvram = folder / "usr" / "sbin" / "nvram";
    fs::path real = folder / "usr" / "sbin" / "nvram-real";
    fs::rename(nvram, real);
    {
        std::ofstream tool(nvram);
        tool << "#!/bin/sh\ncase \"$1\" in -xp) exec \"$(dirname \"$0\")/nvram-real\" -xp ;; esac\n"
                "echo 'nvram: Error setting variable' >&2\nexit 1\n";
    }
    fs::permissions(nvram, fs::perms::owner_all);
    ChildResult run;
    Json pane = report(folder, {"switch", "x86_64", "--user", "admin", "--password-stdin"}, 1,
                       "admin\n", &run);
    EXPECT_EQ(pane["selectedRow"].integer(), 0);
    EXPECT_TRUE(pane["warning"]["hidden"].boolean());
    EXPECT_NE(run.err.find("went back"), std::string::npos) << run.err;
}

TEST_F(ArchvaneTest, BadUsageExitsTwoWithTheUsage) {
    fs::path folder = machine("default");
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate"},
        {"switch", "ppc", "--user", "admin"},
        {"check"},
        {"restart", "--yes", "--no"},
        {"--machine", folder.string(), "restart"},                   // no terminal, no answer
        {"--machine", folder.string(), "check", "--user", "admin"},  // no terminal for the password
    };
    for (const auto& arguments : cases) {
        ChildResult run = archvane(arguments);
        EXPECT_EQ(run.exitStatus, 2)
            << (arguments.empty() ? "(none)" : arguments.back()) << run.err;
        EXPECT_NE(run.err.find("archvane: "), std::string::npos) << run.err;
        EXPECT_TRUE(run.out.empty());
    }
    EXPECT_NE(archvane({"frobnicate"}).err.find("usage: archvane"), std::string::npos);
    EXPECT_EQ(linesWith(readFile(folder / "var" / "log" / "macsim.log"), {"nvram"}).size(), 0u)
        << "a refused command loaded the pane";
}

TEST_F(ArchvaneTest, AFolderThatIsNotAMachineIsRefused) {
    fs::create_directories(m_temp / "empty");
    for (const fs::path& folder : {m_temp / "missing", m_temp / "empty"}) {
        ChildResult run = archvane({"--machine", folder.string(), "status"});
        EXPECT_EQ(run.exitStatus, 1) << folder;
        EXPECT_NE(run.err.find(folder.string()), std::string::npos) << run.err;
        EXPECT_TRUE(run.out.empty());
    }
    ChildResult noPane = archvane(
        {"--machine", machine("default").string(), "--pane", (m_temp / "none").string(), "status"});
    EXPECT_EQ(noPane.exitStatus, 1);
    EXPECT_NE(noPane.err.find("Cannot load the pane"), std::string::npos) << noPane.err;
}

TEST_F(ArchvaneTest, TheDefaultMachineIsMadeOnFirstUseAndSaysSo) {
    fs::path expected = m_temp / "state" / "archvane" / "machine";
    ChildResult first = archvane({"--json", "status"});
    EXPECT_EQ(first.exitStatus, 0) << first.err;
    EXPECT_NE(
        first.err.find("Made a simulated Mac from the default profile in " + expected.string()),
        std::string::npos)
        << first.err;
    EXPECT_TRUE(fs::exists(expected / "machine.plist"));
    ChildResult second = archvane({"--json", "status"});
    EXPECT_EQ(second.exitStatus, 0) << second.err;
    EXPECT_EQ(second.err.find("Made a simulated Mac"), std::string::npos) << second.err;
    EXPECT_EQ(first.out, second.out);
}

}  // namespace
}  // namespace archvane::cli

#endif
