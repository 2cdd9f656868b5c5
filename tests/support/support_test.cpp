// SPDX-License-Identifier: GPL-3.0-or-later
// The tests' own support held to what it promises: the child runner's knobs
// with either way of carrying the streams, the temporary folder's clean-up,
// and the whole-file helpers.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/temporary_folder.h"

namespace archvane::testing {
namespace {

namespace fs = std::filesystem;

// Runs small system programs through runChild and compares their output, exit code and signal with
// what the options asked for, mostly once over pipes and once over files. The later tests take a
// TemporaryFolder past its own lifetime to see that it is gone, and send bytes through the
// whole-file helpers and back. The tests share no state but the process environment, which the
// first one changes and restores at its end.
constexpr Streams kBothWays[] = {Streams::Pipes, Streams::Files};

const char* nameOf(Streams streams) {
    return streams == Streams::Pipes ? "pipes" : "files";
}

TEST(RunChildTest, TheEnvironmentStartsAsToldAndTakesTheChanges) {
    // Set in this process, so that a child sees the variable only by inheriting it.
    ASSERT_EQ(::setenv("ARCHVANE_SUPPORT_PROBE", "inherited", 1), 0);
    struct Case {
        const char* what;
        bool clear;
        Environment changes;
        std::vector<std::string> seen;    // lines env prints
        std::vector<std::string> unseen;  // lines it must not print
    };
    const Case cases[] = {
        {"inherited", false, {}, {"ARCHVANE_SUPPORT_PROBE=inherited"}, {}},
        {"inherited, one set over it",
         false,
         {{"ARCHVANE_SUPPORT_PROBE", "set"}, {"ARCHVANE_SUPPORT_OTHER", "1"}},
         {"ARCHVANE_SUPPORT_PROBE=set", "ARCHVANE_SUPPORT_OTHER=1"},
         {"ARCHVANE_SUPPORT_PROBE=inherited"}},
        {"inherited, one removed",
         false,
         {{"ARCHVANE_SUPPORT_PROBE", std::nullopt}},
         {},
         {"ARCHVANE_SUPPORT_PROBE=inherited"}},
        {"cleared", true, {{"ONLY", "this"}}, {"ONLY=this"}, {"ARCHVANE_SUPPORT_PROBE=inherited"}},
    };
    for (Streams streams : kBothWays) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", " + nameOf(streams));
            ChildOptions options;
            options.program = "/usr/bin/env";
            options.clearEnvironment = c.clear;
            options.environment = c.changes;
            options.streams = streams;
            const ChildResult run = runChild(options);
            ASSERT_EQ(run.exitCode, 0) << run.err;
            std::vector<std::string> lines;
            // Splits the output into whole lines, so that a match cannot be a mere part of one.
            // For "A=1\nB=2\n" the ends are 3 and 7 and the next start is 8, the size, so the
            // final newline adds no empty line.
            for (std::size_t at = 0, end; at < run.out.size(); at = end + 1) {
                end = run.out.find('\n', at);
                if (end == std::string::npos) end = run.out.size();
                lines.push_back(run.out.substr(at, end - at));
            }
            for (const std::string& line : c.seen)
                EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
            for (const std::string& line : c.unseen)
                EXPECT_EQ(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
            if (c.clear) {
                // Compares the whole list: a cleared environment must hold nothing beyond the
                // changes, which the searches above would not notice.
                EXPECT_EQ(lines, c.seen);
            }
        }
    }
    ::unsetenv("ARCHVANE_SUPPORT_PROBE");
}

TEST(RunChildTest, InputOutputErrorAndStatusComeThroughEitherWay) {
    // Past a pipe's default 64 KiB: the input pipe grows to take it whole.
    const std::string large(200 * 1024, 'x');
    for (Streams streams : kBothWays) {
        // Nothing, 9 bytes and 204800 bytes: an empty input must still reach its end, or cat would
        // wait for more.
        for (const std::string& input : {std::string(), std::string("one line\n"), large}) {
            SCOPED_TRACE(std::string(nameOf(streams)) + ", " + std::to_string(input.size()) +
                         " bytes");
            ChildOptions options;
            options.program = "/bin/sh";
            // cat returns the input on the output until the input ends; only then come the line on
            // the error stream and the status 3, so each of the three can be told apart.
            options.arguments = {"-c", "cat; echo done >&2; exit 3"};
            options.input = input;
            options.streams = streams;
            const ChildResult run = runChild(options);
            EXPECT_EQ(run.exitCode, 3);
            EXPECT_EQ(run.signal, 0);
            EXPECT_EQ(run.out, input);
            EXPECT_EQ(run.err, "done\n");
        }
    }
}

TEST(RunChildTest, ArgvZeroIsTheProgramsPathUnlessNamed) {
    for (const std::string& argv0 : {std::string(), std::string("named-so")}) {
        ChildOptions options;
        options.program = "/bin/sh";
        // With -c and no further arguments the shell's $0 is its own argv[0], so the output shows
        // the name the child was started under.
        options.arguments = {"-c", "echo \"$0\""};
        options.argv0 = argv0;
        EXPECT_EQ(runChild(options).out, (argv0.empty() ? "/bin/sh" : argv0) + "\n");
    }
}

TEST(RunChildTest, AChildStillRunningAfterItsDelayIsKilledEitherWay) {
    for (Streams streams : kBothWays) {
        SCOPED_TRACE(nameOf(streams));
        ChildOptions options;
        options.program = "/bin/sleep";
        options.arguments = {"30"};
        options.streams = streams;
        // Far below the 30 seconds of the sleep, so the child cannot have ended by itself.
        options.killAfter = std::chrono::milliseconds(50);
        const ChildResult run = runChild(options);
        EXPECT_EQ(run.signal, SIGKILL);
        // A child ended by a signal has no exit code, and -1 cannot be mistaken for a real one.
        EXPECT_EQ(run.exitCode, -1);
    }
}

TEST(RunChildTest, WithFilesTheRunEndsWithTheChildWhileItsOwnChildHoldsTheOutput) {
    ChildOptions options;
    options.program = "/bin/sh";
    // The shell prints the process id of its background sleep and exits at once, while the sleep
    // keeps the inherited output open. A reader waiting for the end of a pipe would wait for the
    // sleep as well.
    options.arguments = {"-c", "sleep 30 & echo $!"};
    options.streams = Streams::Files;
    // A watchdog only: were the run to wait for the sleep, the kill would
    // end it and the test fail on the signal.
    options.killAfter = std::chrono::seconds(20);
    const ChildResult run = runChild(options);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const pid_t left = static_cast<pid_t>(std::atoi(run.out.c_str()));
    // atoi gives 0 for output that is no number, and kill with 0 would signal this test's own
    // process group; the assertion stops the test before that.
    ASSERT_GT(left, 0) << run.out;
    ::kill(left, SIGKILL);
}

TEST(RunChildTest, AProgramThatCannotBeExecutedExitsWith127) {
    TemporaryFolder folder;
    // writeFile creates files without the execute right, so this one exists but is refused, while
    // the other path is not there at all.
    writeFile(folder / "not-a-program", "neither executable nor a program");
    for (const fs::path& program : {folder / "missing", folder / "not-a-program"}) {
        SCOPED_TRACE(program.string());
        ChildOptions options;
        options.program = program;
        EXPECT_EQ(runChild(options).exitCode, 127);
    }
}

TEST(TemporaryFolderTest, RemovesEverythingInItEvenWhereATestTookTheRights) {
    // Declared outside the block, so that the path can still be checked after the folder's
    // destructor has run.
    fs::path kept;
    {
        TemporaryFolder folder("archvane-support-test");
        kept = folder.path();
        EXPECT_EQ(kept.filename().string().rfind("archvane-support-test-", 0), 0u) << kept;
        writeFile(folder / "locked" / "inner" / "file", "bytes");
        // Rights go from the innermost folder outwards: once an outer folder is locked, a user
        // other than root can no longer reach the inner one to change it.
        fs::permissions(folder / "locked" / "inner", fs::perms::none);
        fs::permissions(folder / "locked", fs::perms::none);
        // Reading without the search right lets the names be listed but nothing below be opened or
        // removed.
        fs::permissions(folder.path(), fs::perms::owner_read);
    }
    EXPECT_FALSE(fs::exists(kept));
}

TEST(FilesTest, WritesWithTheFoldersAboveAndReadsBackWhatIsThere) {
    TemporaryFolder folder;
    const fs::path file = folder / "a" / "b" / "file";
    // The length is given because a string made from the bare literal would stop at the zero byte,
    // after "with"; the 11 bytes are 4, the zero, and 6 more.
    writeFile(file, std::string("with\0a zero", 11));
    EXPECT_EQ(readFile(file), std::string("with\0a zero", 11));
    // Seven bytes over eleven: any remainder of the first contents would show in the comparison.
    writeFile(file, "shorter");
    EXPECT_EQ(readFileIfAny(file), "shorter");

    EXPECT_THROW(readFile(folder / "missing"), std::runtime_error);
    EXPECT_EQ(readFileIfAny(folder / "missing"), "");
    // Only a file that is not there reads as nothing; a folder is a failure.
    EXPECT_THROW(readFileIfAny(folder / "a"), std::runtime_error);
    EXPECT_THROW(writeFile(folder / "a", "over a folder"), std::runtime_error);
}

}  // namespace
}  // namespace archvane::testing
