// SPDX-License-Identifier: GPL-3.0-or-later
// A switch on a Mac whose tools fail in each way a tool can: archvane's
// message, its JSON and the machine itself must agree on what was written
// and on what the machine starts next.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temporary_folder.h"

namespace archvane::cli {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using archvane::testing::ChildResult;

/// How a faulty tool fails. Unprivileged runs (nvram -xp) pass through to
/// the real tool except for Unreadable.
enum class Fault {
    None,
    ExitBeforeWriting,          // exits 1 and writes nothing
    ExitAfterWriting,           // does the real work, then exits 1
    KilledBeforeWriting,        // is killed by SIGKILL before it does anything
    KilledAfterWriting,         // does the real work, then is killed by SIGKILL
    HangsBeforeWriting,         // never ends and does nothing (killed at --timeout)
    HangsAfterWriting,          // does the real work, then never ends (killed at --timeout)
    FloodsBeforeWriting,        // prints without end and does nothing
    Unreadable,                 // nvram -xp prints what is no property list
    SucceedsWithoutWriting,     // exits 0 and writes nothing
    ExitAfterWritingThenHangs,  // writes, exits 1, and nvram -xp never ends from then on
    ExitAfterWritingThenJunk,   // writes, exits 1, and nvram -xp prints junk from then on
};

struct Case {
    const char* name;
    const char* tool;  // "nvram" or "systemsetup"
    Fault fault;
    std::optional<std::string> bootFile;  // the boot configuration file's kernel
    bool hostIgnoresChildren = false;     // archvane started with SIGCHLD ignored
    int exitStatus;
    std::optional<std::string> next;  // the JSON's next (nothing: null, unknown)
    bool bootArgsWritten;             // boot-args holds arch=x86_64 afterwards
    std::string says;                 // a part of the error, or "" for none
    /// What the machine starts next, when the report cannot know it.
    std::optional<std::string> starts = std::nullopt;
};

class ToolFaultsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(m_temp / "real");
        for (const char* tool : {"nvram", "systemsetup", "lipo"})
            fs::create_symlink(ARCHVANE_MACSIM_BINARY, m_temp / "real" / tool);
    }

    testing::Environment environment() const {
        return {{"PATH", "/usr/bin:/bin"}, {"HOME", m_temp.string()}, {"LC_ALL", "C"}};
    }

    static ChildResult child(const fs::path& program, const std::vector<std::string>& arguments,
                             testing::Environment variables, const std::string& input = "") {
        return testing::runWithOnly(program, arguments, std::move(variables), input);
    }

    ChildResult run(const fs::path& program, const std::vector<std::string>& arguments,
                    const std::string& input = "") {
        return child(program, arguments, environment(), input);
    }

    fs::path machine(const Case& c) {
        const fs::path folder = m_temp / ("mac-" + std::to_string(m_machines++));
        ChildResult made = run(ARCHVANE_MACSIM_BINARY, {"create", folder.string()});
        EXPECT_EQ(made.exitCode, 0) << made.err;
        if (c.bootFile)
            writeText(folder / "Library/Preferences/SystemConfiguration/com.apple.Boot.plist",
                      "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Kernel "
                      "Architecture</key><string>" +
                          *c.bootFile + "</string></dict></plist>");
        if (c.fault != Fault::None) {
            const fs::path tool =
                folder /
                (std::string(c.tool) == "nvram" ? "usr/sbin/nvram" : "usr/sbin/systemsetup");
            fs::remove(tool);
            writeText(tool, script(c));
            fs::permissions(tool, fs::perms::owner_all);
        }
        return folder;
    }

    std::string script(const Case& c) const {
        const std::string real = (m_temp / "real" / c.tool).string();
        std::string privileged = "exec \"" + real + "\" \"$@\"";
        std::string reading = privileged;
        // Made by a privileged run that wrote: the readings after it fail.
        const std::string written = (m_temp / ("written-" + std::to_string(m_machines))).string();
        switch (c.fault) {
            case Fault::None:
                break;
            case Fault::ExitBeforeWriting:
                privileged = "exit 1";
                break;
            case Fault::ExitAfterWriting:
                privileged = "\"" + real + "\" \"$@\"; exit 1";
                break;
            case Fault::KilledBeforeWriting:
                privileged = "kill -9 $$";
                break;
            case Fault::KilledAfterWriting:
                privileged = "\"" + real + "\" \"$@\"; kill -9 $$";
                break;
            case Fault::HangsBeforeWriting:
                privileged = "exec sleep 60";
                break;
            case Fault::HangsAfterWriting:
                privileged = "\"" + real + "\" \"$@\"; exec sleep 60";
                break;
            case Fault::FloodsBeforeWriting:
                privileged = "exec cat /dev/zero";
                break;
            case Fault::Unreadable:
                reading = "echo 'not a property list'";
                break;
            case Fault::SucceedsWithoutWriting:
                privileged = "exit 0";
                break;
            case Fault::ExitAfterWritingThenHangs:
            case Fault::ExitAfterWritingThenJunk:
                privileged = "\"" + real + "\" \"$@\"; : >\"" + written + "\"; exit 1";
                reading = "[ -e \"" + written + "\" ] && " +
                          (c.fault == Fault::ExitAfterWritingThenHangs
                               ? std::string("exec sleep 60")
                               : std::string("{ echo '<plist><dict><key>boot-args'; exit 0; }")) +
                          "\n" + reading;
                break;
        }
        return "#!/bin/sh\nif [ \"$MACSIM_EUID\" = 0 ]; then " + privileged + "; fi\n" + reading +
               "\n";
    }

    static void writeText(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }

    /// What macsim show says the firmware starts next, and boot-args.
    std::pair<std::string, std::string> shown(const fs::path& folder) {
        ChildResult show = run(ARCHVANE_MACSIM_BINARY, {"show", folder.string()});
        EXPECT_EQ(show.exitCode, 0) << show.err;
        auto value = [&](const std::string& label) {
            const std::size_t at = show.out.find(label);
            if (at == std::string::npos) return std::string();
            const std::size_t start = show.out.find_first_not_of(' ', at + label.size());
            return show.out.substr(start, show.out.find('\n', start) - start);
        };
        return {value("starts:"), value("boot-args:")};
    }

    archvane::testing::TemporaryFolder m_folder{"archvane-faults"};
    const fs::path m_temp = m_folder.path();
    int m_machines = 0;
};

TEST_F(ToolFaultsTest, TheMessageTheReportAndTheMachineAgreeWhateverTheToolsDid) {
    const std::vector<Case> cases = {
        {"nvram exits 1 before writing", "nvram", Fault::ExitBeforeWriting, std::nullopt, false, 1,
         "i386", false,
         "The switch to x86_64 failed: /usr/sbin/nvram exited with status 1, so the pane went "
         "back to the other option. Nothing was changed"},
        {"nvram exits 1 after writing", "nvram", Fault::ExitAfterWriting, std::nullopt, false, 0,
         "x86_64", true, ""},
        {"nvram killed after writing", "nvram", Fault::KilledAfterWriting, std::nullopt, false, 0,
         "x86_64", true, ""},
        {"nvram hangs after writing", "nvram", Fault::HangsAfterWriting, std::nullopt, false, 0,
         "x86_64", true, ""},
        {"nvram prints without end", "nvram", Fault::FloodsBeforeWriting, std::nullopt, false, 1,
         "i386", false,
         "The switch to x86_64 failed: /usr/sbin/nvram gave more than 4 MiB of output and was "
         "stopped"},
        {"nvram's reading is no property list", "nvram", Fault::Unreadable, std::nullopt, false, 1,
         std::nullopt, true,
         "Cannot read what the machine starts next: /usr/sbin/nvram -xp printed no property list",
         "x86_64"},
        {"nvram exits 0 and writes nothing", "nvram", Fault::SucceedsWithoutWriting, std::nullopt,
         false, 1, "i386", false,
         "The pane shows x86_64 selected, but the machine will start i386 next (default "
         "architecture)."},
        {"nvram writes and exits 1, and its reading then never ends", "nvram",
         Fault::ExitAfterWritingThenHangs, std::nullopt, false, 1, std::nullopt, true,
         "The switch to x86_64 did not finish cleanly: /usr/sbin/nvram exited with status 1, and "
         "what the machine starts next cannot be read: /usr/sbin/nvram -xp did not finish within "
         "0.5 s and was stopped. See the machine with: macsim show ",
         "x86_64"},
        {"nvram writes and exits 1, and its reading then is junk", "nvram",
         Fault::ExitAfterWritingThenJunk, std::nullopt, false, 1, std::nullopt, true,
         "The switch to x86_64 did not finish cleanly: /usr/sbin/nvram exited with status 1, and "
         "what the machine starts next cannot be read: /usr/sbin/nvram -xp printed no property "
         "list",
         "x86_64"},
        {"a host that ignores its children's ends", "nvram", Fault::None, std::nullopt, true, 0,
         "x86_64", true, ""},
        {"systemsetup exits 1 and the boot file names i386", "systemsetup",
         Fault::ExitBeforeWriting, "i386", false, 1, "i386", true,
         "The switch to x86_64 did not take: /usr/sbin/systemsetup exited with status 1. "
         "boot-args was written and now holds \"arch=x86_64\", but the machine still starts "
         "i386 next (boot configuration file)."},
        {"systemsetup is killed and the boot file names i386", "systemsetup",
         Fault::KilledBeforeWriting, "i386", false, 1, "i386", true,
         "/usr/sbin/systemsetup was ended by signal 9 (Killed). boot-args was written"},
        {"systemsetup hangs and the boot file names i386", "systemsetup", Fault::HangsBeforeWriting,
         "i386", false, 1, "i386", true,
         "/usr/sbin/systemsetup did not finish within 0.5 s and was stopped. boot-args was "
         "written"},
        {"systemsetup resets the file, then hangs", "systemsetup", Fault::HangsAfterWriting, "i386",
         false, 0, "x86_64", true, ""},
        {"systemsetup exits 1 and no file names a kernel", "systemsetup", Fault::ExitBeforeWriting,
         std::nullopt, false, 0, "x86_64", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = machine(c);
        std::vector<std::string> words = {ARCHVANE_BINARY, "--machine", folder.string(),   "--json",
                                          "--timeout",     "0.5",       "switch",          "x86_64",
                                          "--user",        "admin",     "--password-stdin"};
        // SIGCHLD ignored stays ignored across the exec (perl-base sets it;
        // dash's trap does not): the kernel then reaps every child itself,
        // and archvane's wait finds none.
        std::vector<std::string> arguments = {
            "-e",
            std::string(c.hostIgnoresChildren ? "$SIG{CHLD} = 'IGNORE'; " : "") + "exec @ARGV"};
        arguments.insert(arguments.end(), words.begin(), words.end());
        ChildResult switched = run("/usr/bin/perl", arguments, "admin\n");
        EXPECT_EQ(switched.exitCode, c.exitStatus) << switched.err;
        const Json report = Json::parse(switched.out, nullptr, false);
        ASSERT_FALSE(report.is_discarded()) << switched.out;

        // The report: the next start, or null where it cannot be read, and
        // the error that says so. The machine runs i386.
        EXPECT_EQ(report.at("next"), c.next ? Json(*c.next) : Json(nullptr));
        EXPECT_EQ(report.at("restartPending"), c.next && *c.next != "i386");
        if (c.says.empty()) {
            EXPECT_TRUE(report.at("error").is_null()) << report.at("error");
        } else {
            ASSERT_TRUE(report.at("error").is_string());
            EXPECT_NE(report.at("error").get<std::string>().find(c.says), std::string::npos)
                << report.at("error");
            EXPECT_NE(switched.err.find(c.says), std::string::npos) << switched.err;
        }
        // The machine: what its firmware starts, and what boot-args holds.
        const auto [starts, bootArgs] = shown(folder);
        EXPECT_EQ(starts.substr(0, starts.find(' ')), c.starts ? *c.starts : *c.next) << starts;
        EXPECT_EQ(bootArgs == "arch=x86_64", c.bootArgsWritten) << bootArgs;
    }
}

TEST_F(ToolFaultsTest, AProbeThatGaveNoAnswerIsNamedAndFailsCheckWhetherItHungOrCouldNotStart) {
    // The pane counts an unanswered probe as a no; what it then shows of
    // the machine rests on an answer nobody gave, so check fails and says
    // which tool and why.
    struct ProbeCase {
        const char* name;
        std::string lipo;  // the tool's file
        std::string says;
    };
    const ProbeCase cases[] = {
        {"hangs past --timeout", "#!/bin/sh\nexec sleep 60\n",
         "/usr/bin/lipo did not answer within the 0.5 s it may take (--timeout), so the pane "
         "counted that question as answered no. See what the machine's tools are with: macsim "
         "show "},
        {"cannot start", "not a program\n",
         "The pane could not run /usr/bin/lipo (Exec format error), so it counted that question "
         "as answered no. See what the machine's tools are with: macsim show "},
    };
    for (const ProbeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = machine(Case{});
        const fs::path lipo = folder / "usr/bin/lipo";
        fs::remove(lipo);
        writeText(lipo, c.lipo);
        fs::permissions(lipo, fs::perms::owner_all);
        ChildResult checked = run(ARCHVANE_BINARY,
                                  {"--machine", folder.string(), "--json", "--timeout", "0.5",
                                   "check", "--user", "admin", "--password-stdin"},
                                  "admin\n");
        EXPECT_EQ(checked.exitCode, 1) << checked.err;
        const Json report = Json::parse(checked.out, nullptr, false);
        ASSERT_FALSE(report.is_discarded()) << checked.out;
        ASSERT_TRUE(report.at("error").is_string()) << checked.out;
        EXPECT_EQ(report.at("error").get<std::string>().rfind(c.says, 0), 0u) << report.at("error");
        // After the pane's own log lines, as the failure's line.
        const std::string said = "archvane: " + report.at("error").get<std::string>() + "\n";
        ASSERT_GE(checked.err.size(), said.size());
        EXPECT_EQ(checked.err.substr(checked.err.size() - said.size()), said) << checked.err;
    }
}

TEST_F(ToolFaultsTest, WhatTheFirmwareCannotHoldNamesTheLimitAndWhatToDo) {
    struct Limit {
        const char* what;
        std::vector<std::string> set;  // what nvram holds before the switch
        std::string says;
    };
    // Variables that fill the 64 KiB of names and values to the byte.
    std::vector<std::string> fill;
    for (int i = 10; i < 25; ++i)
        fill.push_back("v" + std::to_string(i) + "=" + std::string(4096, 'x'));
    fill.push_back("last=" + std::string(65536 - 18 - 15 * 4099 - 4, 'y'));
    const Limit limits[] = {
        {"a full store", fill,
         "Nothing was changed: the firmware holds at most 65536 bytes of variables, and they "
         "are full. Delete those you do not need as administrator (nvram -d NAME)"},
    };
    for (const Limit& limit : limits) {
        SCOPED_TRACE(limit.what);
        const Case plain{"", "nvram", Fault::None, std::nullopt, false, 1, "i386", false, ""};
        const fs::path folder = machine(plain);
        ChildResult set = child(
            m_temp / "real" / "nvram", limit.set,
            {{"MACSIM_ROOT", folder.string()}, {"MACSIM_EUID", "0"}, {"PATH", "/usr/bin:/bin"}});
        ASSERT_EQ(set.exitCode, 0) << set.err;
        const std::string before = shown(folder).second;

        ChildResult switched = run(ARCHVANE_BINARY,
                                   {"--machine", folder.string(), "switch", "x86_64", "--user",
                                    "admin", "--password-stdin"},
                                   "admin\n");
        EXPECT_EQ(switched.exitCode, 1);
        EXPECT_NE(switched.err.find(limit.says), std::string::npos) << switched.err;
        EXPECT_EQ(shown(folder).second, before);
    }
}

// The password given on archvane's standard input reaches nothing but
// archvane: every tool, privileged or not, finds /dev/null there, even one
// that opens its standard input afresh to read it from the start.
TEST_F(ToolFaultsTest, WordsOfBootArgsThatWouldNotFitBesideTheKernelsGoAndTheSwitchSaysWhich) {
    // 4,085 bytes of a word of the person's and " arch=i386" fill the
    // firmware's 4,096 bytes; with "arch=x86_64" in its place they would
    // not fit. The switch writes the kernel's word alone, as a switch that
    // keeps nothing does, and names what went.
    struct Words {
        const char* what;
        std::string bootArgs;
        std::string written;
        std::string says;  // on standard error, whole
    };
    const std::string longWord(4085, 'x');
    const Words cases[] = {
        {"too long beside the kernel's", longWord + " arch=i386", "arch=x86_64",
         "archvane: The other words of boot-args did not fit beside arch=x86_64 in the 4096 bytes "
         "the firmware holds, so arch=x86_64 was written alone. Dropped: "
         "\"xxxxxxxxxxxxxxxxxxxxxxxx… (4085 bytes)\"\n"},
        {"just fits", std::string(4084, 'x') + " arch=i386",
         std::string(4084, 'x') + " arch=x86_64", ""},
    };
    for (const Words& c : cases) {
        SCOPED_TRACE(c.what);
        const Case plain{"", "nvram", Fault::None, std::nullopt, false, 1, "i386", false, ""};
        const fs::path folder = machine(plain);
        ChildResult set = child(
            m_temp / "real" / "nvram", {"boot-args=" + c.bootArgs},
            {{"MACSIM_ROOT", folder.string()}, {"MACSIM_EUID", "0"}, {"PATH", "/usr/bin:/bin"}});
        ASSERT_EQ(set.exitCode, 0) << set.err;
        ChildResult switched = run(ARCHVANE_BINARY,
                                   {"--machine", folder.string(), "switch", "x86_64", "--user",
                                    "admin", "--password-stdin"},
                                   "admin\n");
        EXPECT_EQ(switched.exitCode, 0) << switched.err;
        EXPECT_EQ(switched.err, c.says);
        EXPECT_EQ(shown(folder), std::make_pair(std::string("x86_64 (boot-args)"), c.written));
    }
}

TEST_F(ToolFaultsTest, NoToolCanReadThePasswordFromStandardInput) {
    const Case plain{"", "nvram", Fault::None, std::nullopt, false, 0, "x86_64", true, ""};
    const fs::path folder = machine(plain);
    const fs::path record = m_temp / "read";
    for (const char* tool : {"usr/bin/lipo", "usr/sbin/nvram", "usr/sbin/systemsetup"}) {
        const std::string name = fs::path(tool).filename();
        fs::remove(folder / tool);
        writeText(folder / tool, "#!/bin/sh\ncat /proc/self/fd/0 >>\"" + record.string() +
                                     "\" 2>&1\nexec \"" + (m_temp / "real" / name).string() +
                                     "\" \"$@\"\n");
        fs::permissions(folder / tool, fs::perms::owner_all);
    }
    const fs::path password = m_temp / "password";
    writeText(password, "admin\n");
    ChildResult switched =
        run("/bin/sh", {"-c", std::string(ARCHVANE_BINARY) + " --machine " + folder.string() +
                                  " switch x86_64 --user admin "
                                  "--password-stdin < " +
                                  password.string()});
    EXPECT_EQ(switched.exitCode, 0) << switched.err;
    ASSERT_TRUE(fs::exists(record)) << "no tool ran";
    std::ifstream in(record);
    const std::string read((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(read, "");
    EXPECT_EQ(shown(folder).second, "arch=x86_64");
}

// Nor through archvane's own descriptors: a tool that opens archvane's
// standard input afresh (/proc/PPID/fd/0, a file read again from its start)
// finds /dev/null there: the password was read before the first tool (the
// load's nvram -xp) started.
TEST_F(ToolFaultsTest, NoToolCanReadThePasswordThroughArchvanesStandardInput) {
    const Case plain{"", "nvram", Fault::None, std::nullopt, false, 0, "x86_64", true, ""};
    const fs::path folder = machine(plain);
    const fs::path record = m_temp / "read";
    for (const char* tool : {"usr/bin/lipo", "usr/sbin/nvram", "usr/sbin/systemsetup"}) {
        const std::string name = fs::path(tool).filename();
        fs::remove(folder / tool);
        writeText(folder / tool, "#!/bin/sh\necho \"$0: $(readlink /proc/$PPID/fd/0)\" >>\"" +
                                     record.string() + "\"\ncat /proc/$PPID/fd/0 >>\"" +
                                     record.string() + "\" 2>&1\nexec \"" +
                                     (m_temp / "real" / name).string() + "\" \"$@\"\n");
        fs::permissions(folder / tool, fs::perms::owner_all);
    }
    const fs::path password = m_temp / "password";
    writeText(password, "admin\n");
    ChildResult switched =
        run("/bin/sh",
            {"-c", std::string(ARCHVANE_BINARY) + " --machine " + folder.string() +
                       " switch x86_64 --user admin --password-stdin < " + password.string()});
    EXPECT_EQ(switched.exitCode, 0) << switched.err;
    std::ifstream in(record);
    const std::string read((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream lines(read);
    int tools = 0;
    for (std::string line; std::getline(lines, line); ++tools)
        EXPECT_TRUE(line.ends_with(": /dev/null")) << line;
    EXPECT_GE(tools, 4) << read;  // nvram -xp, lipo twice, nvram, systemsetup
    EXPECT_EQ(read.find("admin"), std::string::npos) << read;
    EXPECT_EQ(shown(folder).second, "arch=x86_64");
}

// What the pane logs from a tool's output (here a parse error that quotes
// it) reaches the text view and standard error without driving the terminal.
TEST_F(ToolFaultsTest, TheTextViewShowsWhatToolsSaidWithoutDrivingTheTerminal) {
    const Case plain{"", "nvram", Fault::None, std::nullopt, false, 0, "i386", false, ""};
    const fs::path folder = machine(plain);
    fs::remove(folder / "usr/sbin/nvram");
    writeText(folder / "usr/sbin/nvram",
              "#!/bin/sh\nprintf '<plist><dict><key>a</key><integer>\\033]0;owned\\007"
              "</integer></dict></plist>'\n");
    fs::permissions(folder / "usr/sbin/nvram", fs::perms::owner_all);
    ChildResult status = run(ARCHVANE_BINARY, {"--machine", folder.string(), "status"});
    EXPECT_EQ(status.exitCode, 0) << status.err;
    EXPECT_NE(status.out.find("<integer>%1b]0;owned%07</integer> is not an integer"),
              std::string::npos)
        << status.out;
    EXPECT_NE(status.err.find("%1b]0;owned%07"), std::string::npos) << status.err;
    for (const std::string& printed : {status.out, status.err}) {
        EXPECT_EQ(printed.find('\x1b'), std::string::npos) << printed;
        EXPECT_EQ(printed.find('\x07'), std::string::npos) << printed;
    }
}

// What a privileged tool prints, shown with --verbose, and a name that holds
// direction and line characters, in the report and on standard error: none
// of it drives the terminal; in the JSON each such character is its \u
// escape, which reads back as the same text.
TEST_F(ToolFaultsTest, WhatToolsAndNamesHoldReachesTheTerminalWrittenOut) {
    const Case plain{"", "systemsetup", Fault::None, std::nullopt, false, 0, "x86_64", true, ""};
    const fs::path folder = machine(plain);
    fs::remove(folder / "usr/sbin/systemsetup");
    writeText(folder / "usr/sbin/systemsetup",
              "#!/bin/sh\nprintf '\\033]0;owned\\007\\033[2Jset\\342\\200\\250done\\n'\nexec \"" +
                  (m_temp / "real" / "systemsetup").string() + "\" \"$@\"\n");
    fs::permissions(folder / "usr/sbin/systemsetup", fs::perms::owner_all);
    ChildResult switched = run(ARCHVANE_BINARY,
                               {"--machine", folder.string(), "--verbose", "switch", "x86_64",
                                "--user", "admin", "--password-stdin"},
                               "admin\n");
    EXPECT_EQ(switched.exitCode, 0) << switched.err;
    EXPECT_NE(switched.err.find("systemsetup: %1b]0;owned%07%1b[2Jset%e2%80%a8done\n"),
              std::string::npos)
        << switched.err;

    const std::string user =
        "ops\xe2\x80\xaegnp.exe\xe2\x80\xa8\xc2\x9b"
        "2J";
    ChildResult refused =
        run(ARCHVANE_BINARY,
            {"--machine", folder.string(), "--json", "check", "--user", user, "--password-stdin"},
            "wrong\n");
    EXPECT_EQ(refused.exitCode, 1) << refused.err;
    EXPECT_NE(refused.out.find(R"(for \"ops\u202egnp.exe\u2028\u009b2J\".")"), std::string::npos)
        << refused.out;
    EXPECT_EQ(refused.err,
              "archvane: Sorry, incorrect name or password for \"ops%e2%80%aegnp.exe%e2%80%a8"
              "%c2%9b2J\".\n");
    const Json report = Json::parse(refused.out, nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << refused.out;
    EXPECT_EQ(report.at("error"), "Sorry, incorrect name or password for \"" + user + "\".");
    for (const std::string& printed : {switched.err, refused.out, refused.err})
        for (const char* raw : {"\x1b", "\x07", "\xe2\x80\xa8", "\xe2\x80\xae", "\xc2\x9b"})
            EXPECT_EQ(printed.find(raw), std::string::npos) << printed;
}

// A process a tool leaves behind in a session of its own (setsid) escapes
// the kill of the tool's group: archvane takes it over and ends it, the
// privileged one (with MACSIM_EUID=0) too.
TEST_F(ToolFaultsTest, WhatAToolLeavesBehindEndsWithArchvane) {
    const Case plain{"", "nvram", Fault::None, std::nullopt, false, 0, "x86_64", true, ""};
    const fs::path folder = machine(plain);
    const fs::path record = m_temp / "left";
    fs::remove(folder / "usr/sbin/nvram");
    writeText(folder / "usr/sbin/nvram",
              "#!/bin/sh\nsetsid sleep 300 </dev/null >/dev/null 2>&1 &\necho $! >>\"" +
                  record.string() + "\"\nexec \"" + (m_temp / "real" / "nvram").string() +
                  "\" \"$@\"\n");
    fs::permissions(folder / "usr/sbin/nvram", fs::perms::owner_all);
    // status reads the firmware; the switch writes it as administrator too.
    ChildResult status = run(ARCHVANE_BINARY, {"--machine", folder.string(), "status"});
    EXPECT_EQ(status.exitCode, 0) << status.err;
    ChildResult switched = run(
        ARCHVANE_BINARY,
        {"--machine", folder.string(), "switch", "x86_64", "--user", "admin", "--password-stdin"},
        "admin\n");
    EXPECT_EQ(switched.exitCode, 0) << switched.err;

    std::ifstream in(record);
    std::vector<pid_t> left;
    for (pid_t pid; in >> pid;) left.push_back(pid);
    ASSERT_GE(left.size(), 3u) << "the tool ran too rarely";
    for (pid_t pid : left) {
        const bool gone = ::kill(pid, 0) != 0 && errno == ESRCH;
        EXPECT_TRUE(gone) << "process " << pid << " outlived archvane";
        if (!gone) ::kill(pid, SIGKILL);
    }
}

// A Mac that starts the 64-bit kernel, running it, whose nvram cannot be
// read as the pane loads: what it starts next is not known, and the report
// says so (null, "unknown") rather than the option the interface selects
// first, with no restart pending; the text view says why.
TEST_F(ToolFaultsTest, ANextStartThatCannotBeReadIsUnknownNotInvented) {
    struct Reading {
        const char* what;
        const char* nvram;  // the tool's text; empty: a file that cannot be run
        int exitStatus;
        std::string why;  // in the text view's line, after "Next start: unknown ("
    } readings[] = {
        {"nvram cannot be started", "", 1, "/usr/sbin/nvram -xp could not be started: "},
        {"nvram -xp never ends", "#!/bin/sh\nexec sleep 60\n", 0,
         "/usr/sbin/nvram -xp did not finish within 0.5 s and was stopped)"},
        {"nvram -xp prints junk", "#!/bin/sh\necho '<plist><dict><key>'\n", 0,
         "/usr/sbin/nvram -xp printed no property list"},
        {"nvram -xp fails", "#!/bin/sh\nexit 3\n", 0, "/usr/sbin/nvram -xp exited with status 3)"},
    };
    for (const Reading& reading : readings) {
        SCOPED_TRACE(reading.what);
        const fs::path folder = m_temp / ("mac-" + std::to_string(m_machines++));
        ChildResult made = run(ARCHVANE_MACSIM_BINARY,
                               {"create", folder.string(), "--profile", "boot-args-64bit"});
        ASSERT_EQ(made.exitCode, 0) << made.err;
        fs::remove(folder / "usr/sbin/nvram");
        writeText(folder / "usr/sbin/nvram", reading.nvram);
        fs::permissions(
            folder / "usr/sbin/nvram",
            *reading.nvram ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
        const std::vector<std::string> command = {"--machine", folder.string(), "--timeout", "0.5",
                                                  "status"};
        std::vector<std::string> json = command;
        json.insert(json.begin(), "--json");
        const ChildResult asJson = run(ARCHVANE_BINARY, json);
        EXPECT_EQ(asJson.exitCode, reading.exitStatus) << asJson.err;
        const Json report = Json::parse(asJson.out, nullptr, false);
        ASSERT_FALSE(report.is_discarded()) << asJson.out;
        EXPECT_EQ(report.at("running"), "x86_64");
        EXPECT_TRUE(report.at("next").is_null()) << report.at("next");
        EXPECT_EQ(report.at("restartPending"), false);

        const ChildResult text = run(ARCHVANE_BINARY, command);
        EXPECT_EQ(text.exitCode, reading.exitStatus) << text.err;
        EXPECT_NE(text.out.find("\nNext start: unknown (" + reading.why), std::string::npos)
            << text.out;
        EXPECT_EQ(text.out.find("restart is pending"), std::string::npos) << text.out;
        EXPECT_EQ(shown(folder).first.substr(0, 6), "x86_64");
    }
}

// A tool that answered and exited, leaving a process that holds its
// standard output, has answered: archvane uses what it printed as soon as it
// has exited (the deadline here is far longer than any run takes), and ends
// what it left. lipo's answer decides what check allows, nvram's what status
// shows selected.
TEST_F(ToolFaultsTest, AToolsAnswerStandsWhenWhatItLeftKeepsItsOutputOpen) {
    struct Holder {
        const char* tool;  // the Mac path
        const char* real;  // the tool it runs once it has left the holder
        std::vector<std::string> command;
    };
    const Holder holders[] = {
        {"usr/bin/lipo", "lipo", {"check", "--user", "admin", "--password-stdin"}},
        {"usr/sbin/nvram", "nvram", {"status"}},
    };
    for (const Holder& holder : holders) {
        SCOPED_TRACE(holder.tool);
        const Case plain{"", "nvram", Fault::None, std::nullopt, false, 0, "x86_64", true, ""};
        const fs::path folder = machine(plain);
        // The 64-bit kernel is what this Mac starts next, so that a reading
        // thrown away (the running i386 then decides) shows.
        ChildResult set = child(
            m_temp / "real" / "nvram", {"boot-args=arch=x86_64"},
            {{"MACSIM_ROOT", folder.string()}, {"MACSIM_EUID", "0"}, {"PATH", "/usr/bin:/bin"}});
        ASSERT_EQ(set.exitCode, 0) << set.err;
        const fs::path record = m_temp / (std::string("holder-") + holder.real);
        fs::remove(folder / holder.tool);
        writeText(folder / holder.tool,
                  "#!/bin/sh\nsleep 300 &\necho $! >\"" + record.string() + "\"\nexec \"" +
                      (m_temp / "real" / holder.real).string() + "\" \"$@\"\n");
        fs::permissions(folder / holder.tool, fs::perms::owner_all);

        std::vector<std::string> arguments = {"--machine", folder.string(), "--json", "--timeout",
                                              "20"};
        arguments.insert(arguments.end(), holder.command.begin(), holder.command.end());
        ChildResult ran = run(ARCHVANE_BINARY, arguments, "admin\n");
        EXPECT_EQ(ran.exitCode, 0) << ran.err;
        const Json report = Json::parse(ran.out, nullptr, false);
        ASSERT_FALSE(report.is_discarded()) << ran.out;
        EXPECT_EQ(report.at("log"), Json::array()) << report.at("log");
        EXPECT_EQ(report.at("selectedRow"), 1);
        // Unlocked, lipo's answer leaves both kernels to be picked.
        if (holder.command.front() == "check") {
            for (const Json& option : report.at("options"))
                EXPECT_EQ(option.at("enabled"), true) << option;
        }
        EXPECT_EQ(ran.err.find("did not finish"), std::string::npos) << ran.err;

        std::ifstream in(record);
        pid_t left = 0;
        ASSERT_TRUE(in >> left) << "the tool did not run";
        const bool gone = ::kill(left, 0) != 0 && errno == ESRCH;
        EXPECT_TRUE(gone) << "process " << left << " outlived archvane";
        if (!gone) ::kill(left, SIGKILL);
    }
}

/// Whether process `pid` has ended: gone, or a zombie nobody reaped yet.
bool hasEnded(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const std::size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() &&
           (line[close + 2] == 'Z' || line[close + 2] == 'X');
}

/// Waits until `done()` holds; false after 30 s (a watchdog against a hang,
/// not a timing check).
bool waitUntil(const std::function<bool()>& done) {
    for (int hundredths = 0; hundredths < 3000; ++hundredths) {
        if (done()) return true;
        ::usleep(10000);
    }
    return done();
}

// A signal that ends archvane ends the tool it is waiting for first: the
// tool leads a process group of its own, out of reach of the terminal's
// signals and of archvane's end, and would otherwise run on.
TEST_F(ToolFaultsTest, ASignalThatEndsArchvaneEndsTheToolItWaitsFor) {
    for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(strsignal(signal));
        const Case plain{"", "nvram", Fault::None, std::nullopt, false, 0, "i386", false, ""};
        const fs::path folder = machine(plain);
        // nvram -xp, which the load runs, says it has started and hangs.
        const fs::path started = m_temp / ("started-" + std::to_string(signal));
        fs::remove(folder / "usr/sbin/nvram");
        writeText(folder / "usr/sbin/nvram", "#!/bin/sh\necho $$ >\"" + started.string() +
                                                 ".new\"\nmv \"" + started.string() + ".new\" \"" +
                                                 started.string() + "\"\nexec sleep 600\n");
        fs::permissions(folder / "usr/sbin/nvram", fs::perms::owner_all);

        const std::string program = ARCHVANE_BINARY;
        std::vector<std::string> words{program,     "--machine", folder.string(),
                                       "--timeout", "3600",      "status"};
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        const pid_t archvane = ::fork();
        ASSERT_GE(archvane, 0);
        if (archvane == 0) {
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        pid_t tool = -1;
        EXPECT_TRUE(waitUntil([&] { return fs::exists(started); })) << "the tool never started";
        std::ifstream(started) >> tool;
        ASSERT_EQ(::kill(archvane, signal), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(archvane, &status, 0), archvane);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
        ASSERT_GT(tool, 0);
        EXPECT_TRUE(waitUntil([&] { return hasEnded(tool); })) << "the tool outlived archvane";
        ::kill(tool, SIGKILL);  // whatever the outcome, nothing is left behind
    }
}

}  // namespace
}  // namespace archvane::cli
