// SPDX-License-Identifier: GPL-3.0-or-later
// Faults in the simulated Mac: a tool killed in the middle of a write, a
// write that runs into the file-size limit, and a machine folder that cannot
// be written. Each leaves the old value or the new one, never a torn file,
// and a failed write says so with a non-zero exit.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <random>
#include <thread>

#include "plist/property_list_io.h"
#include "test_machine.h"

namespace archvane::tools_test {
namespace {

namespace fs = std::filesystem;
using As = TestMachine::As;
using namespace std::chrono;

/// The values of the variables v0 to v15 joined, as nvram.plist holds them.
std::optional<std::string> largeVariables(const TestMachine& machine, std::string* error) {
    plist::ParseResult parsed = plist::parseFile(machine.file("/nvram.plist"));
    if (!parsed || !parsed->value.dictionary()) {
        *error = parsed.error().message.empty() ? "not a dictionary" : parsed.error().message;
        return std::nullopt;
    }
    std::string joined;
    for (int i = 0; i < 16; ++i) {
        const std::string* value =
            platform::findString(*parsed->value.dictionary(), "v" + std::to_string(i));
        joined += (value ? *value : std::string("(none)")) + "|";
    }
    return joined;
}

/// The temporary files of nvram.plist in the machine folder.
std::vector<std::string> temporaryFiles(const TestMachine& machine) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(machine.root())) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(".nvram.plist.", 0) == 0) names.push_back(name);
    }
    return names;
}

TEST(Faults, AToolKilledMidWriteLeavesTheOldValueOrTheNew) {
    TestMachine machine;
    // Sixteen variables of nearly the most the firmware holds make the
    // write, flush and rename a sizeable part of a run.
    auto valueOf = [](int run) { return std::string(4000, char('a' + run % 26)); };
    auto argumentsOf = [&](int run) {
        std::vector<std::string> arguments;
        for (int i = 0; i < 16; ++i)
            arguments.push_back("v" + std::to_string(i) + "=" + valueOf(run));
        return arguments;
    };
    auto joinedOf = [&](int run) {
        std::string joined;
        for (int i = 0; i < 16; ++i) joined += valueOf(run) + "|";
        return joined;
    };
    ASSERT_EQ(machine.nvram(argumentsOf(0), As::Administrator).exitCode, 0);

    // How long a whole run takes here, so that the kill delays spread over
    // the run from its start to past its end, whatever the machine's speed.
    const auto start = steady_clock::now();
    ASSERT_EQ(machine.nvram(argumentsOf(0), As::Administrator).exitCode, 0);
    const auto runTime = duration_cast<microseconds>(steady_clock::now() - start);

    std::mt19937 random(20110623);
    std::string previous = joinedOf(0);
    int killed = 0;
    constexpr int kRuns = 50;
    for (int run = 1; run <= kRuns; ++run) {
        ChildOptions options;
        const double share = std::uniform_real_distribution<double>(0.0, 1.3)(random);
        options.killAfter = microseconds(static_cast<long>(runTime.count() * share));
        const std::string wanted = joinedOf(run);
        ChildResult result =
            machine.run(macsim::kNvramPath, argumentsOf(run), As::Administrator, options);
        killed += result.signal == SIGKILL;

        std::string error;
        std::optional<std::string> now = largeVariables(machine, &error);
        ASSERT_TRUE(now) << "run " << run << " left a torn nvram.plist: " << error;
        ASSERT_TRUE(*now == previous || *now == wanted)
            << "run " << run << " left neither the old value nor the new (" << now->size()
            << " bytes)";
        if (result.exitCode == 0) {
            EXPECT_EQ(*now, wanted) << "run " << run;
            // The run held the lock and removed what killed runs left.
            EXPECT_EQ(temporaryFiles(machine), std::vector<std::string>{}) << "run " << run;
        }
        previous = *now;
    }
    ASSERT_EQ(machine.nvram(argumentsOf(0), As::Administrator).exitCode, 0);
    EXPECT_EQ(temporaryFiles(machine), std::vector<std::string>{});
    RecordProperty("killed", killed);
    std::printf("%d of %d runs were killed before they ended\n", killed, kRuns);
}

TEST(Faults, TheNextWriterRemovesWhatAKilledWriterLeftAndNothingElse) {
    TestMachine machine;
    for (const char* name : {".nvram.plist.Ab3dE9", ".nvram.plist.zzzzzz"})
        writeFile(machine.file("/") / name, "half a write");
    // Not a temporary of nvram.plist: kept.
    const std::vector<std::string> others = {".nvram.plist.short", ".nvram.plist.toolong1",
                                             ".machine.plist.Ab3dE9", "nvram.plist.Ab3dE9"};
    for (const std::string& name : others) writeFile(machine.file("/") / name, "other");
    fs::create_directory(machine.file("/") / ".nvram.plist.folder");

    // A reader takes no lock and removes nothing.
    ASSERT_EQ(machine.nvram({"-p"}).exitCode, 0);
    EXPECT_EQ(temporaryFiles(machine).size(), 5u);  // two stale, three that are not
    ASSERT_EQ(machine.nvram({"boot-args=-v"}, As::Administrator).exitCode, 0);
    std::vector<std::string> left = temporaryFiles(machine);
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{".nvram.plist.folder", ".nvram.plist.short",
                                              ".nvram.plist.toolong1"}));
    for (const std::string& name : others) EXPECT_TRUE(fs::exists(machine.file("/") / name));
}

TEST(Faults, ConcurrentWritersEachKeepTheirUpdate) {
    // Twenty real processes at once, each setting its own variable: each
    // reads, changes and writes back under the lock, so none is lost.
    constexpr int kWriters = 20;
    TestMachine machine;
    std::vector<ChildResult> results(kWriters);
    std::vector<std::thread> writers;
    for (int i = 0; i < kWriters; ++i) {
        writers.emplace_back([&, i] {
            results[i] = machine.nvram({"var" + std::to_string(i) + "=" + std::to_string(i)},
                                       As::Administrator);
        });
    }
    for (std::thread& writer : writers) writer.join();
    const platform::PlistDictionary variables = machine.variables();
    for (int i = 0; i < kWriters; ++i) {
        EXPECT_EQ(results[i].exitCode, 0) << results[i].err;
        const std::string* value = platform::findString(variables, "var" + std::to_string(i));
        EXPECT_TRUE(value && *value == std::to_string(i)) << "var" << i << " was lost";
    }
    EXPECT_EQ(temporaryFiles(machine), std::vector<std::string>{});

    // The boot configuration file likewise: every run ends with a whole file
    // naming one of the kernels, and the file's other keys are kept.
    TestMachine mac("macpro-boot-plist");
    const std::string bootPlist = "/Library/Preferences/SystemConfiguration/com.apple.Boot.plist";
    std::vector<std::thread> setters;
    std::vector<ChildResult> set(kWriters);
    for (int i = 0; i < kWriters; ++i) {
        setters.emplace_back([&, i] {
            set[i] = mac.run(macsim::kSystemSetupPath,
                             {"-setkernelbootarchitecture", i % 2 ? "i386" : "x86_64"},
                             As::Administrator);
        });
    }
    for (std::thread& setter : setters) setter.join();
    for (const ChildResult& result : set) EXPECT_EQ(result.exitCode, 0) << result.err;
    plist::ParseResult boot = plist::parseFile(mac.file(bootPlist));
    ASSERT_TRUE(boot && boot->value.dictionary()) << boot.error().message;
    const std::string* kernel =
        platform::findString(*boot->value.dictionary(), "Kernel Architecture");
    ASSERT_TRUE(kernel);
    EXPECT_TRUE(*kernel == "i386" || *kernel == "x86_64") << *kernel;
    EXPECT_TRUE(platform::findString(*boot->value.dictionary(), "Kernel Flags"));
}

TEST(Faults, AWritePastTheFileSizeLimitKeepsTheOldValue) {
    struct Row {
        const char* profile;
        const char* tool;
        std::vector<std::string> arguments;
        const char* file;
        std::uint64_t limit;
    };
    const std::vector<Row> rows = {
        {"boot-args-64bit",
         macsim::kNvramPath,
         {"boot-args=arch=i386 " + std::string(3000, 'v')},
         "/nvram.plist",
         1024},
        // The new boot configuration file is a few hundred bytes.
        {"macpro-boot-plist",
         macsim::kSystemSetupPath,
         {"-setkernelbootarchitecture", "i386"},
         "/Library/Preferences/SystemConfiguration/com.apple.Boot.plist",
         64},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.tool);
        TestMachine machine(row.profile);
        const std::string before = readFile(machine.file(row.file));
        ChildOptions options;
        options.fileSizeLimit = row.limit;
        ChildResult result = machine.run(row.tool, row.arguments, As::Administrator, options);
        EXPECT_EQ(result.signal, 0) << "ended by signal " << result.signal;
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_NE(result.err.find("unchanged"), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("File too large"), std::string::npos) << result.err;
        EXPECT_EQ(readFile(machine.file(row.file)), before);
        // No temporary file is left beside it.
        for (const auto& entry : fs::directory_iterator(machine.file(row.file).parent_path())) {
            EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
        }
    }
}

// The tool's log line past the file-size limit is lost; the tool goes on.
TEST(Faults, ALogLinePastTheFileSizeLimitDoesNotEndTheTool) {
    TestMachine machine;
    const fs::path log = machine.file("/var/log/macsim.log");
    fs::create_directories(log.parent_path());
    std::ofstream(log, std::ios::app) << std::string(4096, '#') << "\n";
    const auto before = fs::file_size(log);
    for (const char* tool : {macsim::kNvramPath, macsim::kLipoPath}) {
        SCOPED_TRACE(tool);
        ChildOptions options;
        options.fileSizeLimit = 1024;
        const std::vector<std::string> arguments =
            std::string(tool) == macsim::kNvramPath
                ? std::vector<std::string>{"-p"}
                : std::vector<std::string>{"-info", "/mach_kernel"};
        ChildResult result = machine.run(tool, arguments, As::User, options);
        EXPECT_EQ(result.signal, 0) << "ended by signal " << result.signal;
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_FALSE(result.out.empty());
        EXPECT_EQ(fs::file_size(log), before);
    }
}

TEST(Faults, AReadOnlyMachineFolderIsReadButNotWritten) {
    TestMachine machine;
    std::optional<uid_t> user;
    if (geteuid() == 0) {
        // Root writes whatever the permission bits say: hand the machine to
        // an ordinary user and run the tools as that user, so that the bits
        // decide.
        constexpr uid_t kNobody = 65534;
        if (access(macsimProgram(), X_OK) != 0) GTEST_SKIP() << "cannot run " << macsimProgram();
        for (const auto& entry : fs::recursive_directory_iterator(machine.root().parent_path())) {
            if (lchown(entry.path().c_str(), kNobody, kNobody) != 0) GTEST_SKIP() << "cannot chown";
        }
        if (chown(machine.root().parent_path().c_str(), kNobody, kNobody) != 0) {
            GTEST_SKIP() << "cannot chown the test folder";
        }
        user = kNobody;
    }
    fs::permissions(machine.root().parent_path(), fs::perms(0755));
    for (const auto& entry : fs::recursive_directory_iterator(machine.root())) {
        if (entry.is_symlink()) continue;
        fs::permissions(entry.path(), entry.is_directory() ? fs::perms(0555) : fs::perms(0444));
    }
    fs::permissions(machine.root(), fs::perms(0555));
    const fs::path nvram = machine.file("/nvram.plist");
    const std::string before = readFile(nvram);

    ChildOptions options;
    options.user = user;
    ChildResult probe = machine.run(macsim::kNvramPath, {"-p"}, As::User, options);
    if (probe.exitCode == 125 || probe.exitCode == 127) {
        GTEST_SKIP() << "cannot run the tool as an ordinary user here";
    }
    EXPECT_EQ(probe.exitCode, 0) << probe.err;
    EXPECT_EQ(probe.out, "SystemAudioVolume\t2\n");
    // The log cannot be written either: a warning, not a failure.
    EXPECT_NE(probe.err.find("macsim.log"), std::string::npos) << probe.err;

    ChildResult write =
        machine.run(macsim::kNvramPath, {"boot-args=arch=x86_64"}, As::Administrator, options);
    EXPECT_EQ(write.exitCode, 1);
    EXPECT_NE(write.err.find("unchanged"), std::string::npos) << write.err;
    EXPECT_NE(write.err.find("Permission denied"), std::string::npos) << write.err;
    EXPECT_EQ(readFile(nvram), before);

    ChildResult setup =
        machine.run(macsim::kSystemSetupPath, {"-setkernelbootarchitecture", "i386"},
                    As::Administrator, options);
    EXPECT_EQ(setup.exitCode, 1);
    EXPECT_NE(setup.err.find("unchanged"), std::string::npos) << setup.err;
    EXPECT_FALSE(
        fs::exists(machine.file("/Library/Preferences/SystemConfiguration/com.apple.Boot.plist")));
}

}  // namespace
}  // namespace archvane::tools_test

namespace archvane::tools_test {
namespace {

/// Everything below `folder`, as TestMachine::snapshot() has it.
std::map<std::string, std::string> contentsOf(const fs::path& folder) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().lexically_relative(folder).string();
        entries[name] = entry.is_symlink()     ? "-> " + fs::read_symlink(entry.path()).string()
                        : entry.is_directory() ? "(folder)"
                                               : readFile(entry.path());
    }
    return entries;
}

TEST(Faults, ToolsNeverReadOrWriteThroughALinkOutOfTheMachine) {
    struct Row {
        const char* name;
        const char* profile;
        const char* link;  // a Mac path made a link to the same name in the outside folder
        const char* tool;
        std::vector<std::string> arguments;
        As as;
        const char* notInOutput;  // what the outside copy says, which must not be shown
    };
    const std::vector<Row> rows = {
        {"nvram reads",
         "default",
         "/nvram.plist",
         macsim::kNvramPath,
         {"-xp"},
         As::User,
         "outside-args"},
        {"nvram writes",
         "default",
         "/nvram.plist",
         macsim::kNvramPath,
         {"boot-args=arch=x86_64"},
         As::Administrator,
         ""},
        {"the log of every run",
         "default",
         "/var/log/macsim.log",
         macsim::kNvramPath,
         {"-p"},
         As::User,
         ""},
        {"the log's folder", "default", "/var/log", macsim::kNvramPath, {"-p"}, As::User, ""},
        {"systemsetup's folder",
         "macpro-boot-plist",
         "/Library/Preferences/SystemConfiguration",
         macsim::kSystemSetupPath,
         {"-setkernelbootarchitecture", "i386"},
         As::Administrator,
         ""},
        {"systemsetup reads",
         "default",
         "/Library/Preferences/SystemConfiguration",
         macsim::kSystemSetupPath,
         {"-getkernelbootarchitecture"},
         As::User,
         "x86_64"},
        {"lipo",
         "no-64bit-kernel",
         "/mach_kernel",
         macsim::kLipoPath,
         {"-info", "/mach_kernel"},
         As::User,
         "x86_64"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TestMachine machine(row.profile);
        const fs::path outside = machine.root().parent_path() / "outside";
        fs::create_directories(outside);
        const fs::path inMachine = machine.file(row.link);
        const fs::path target = outside / inMachine.filename();
        // The outside copies say what the machine's own files must not.
        if (fs::is_directory(inMachine)) {
            fs::create_directories(target);
            writeFile(target / "com.apple.Boot.plist",
                      plist::serialize(platform::PlistDictionary{{"Kernel Architecture", "x86_64"}},
                                       plist::Format::Xml));
            writeFile(target / "macsim.log", "outside log\n");
        } else if (inMachine.filename() == "mach_kernel") {
            fs::copy_file(TestMachine("default").file("/mach_kernel"), target);
        } else {
            writeFile(target,
                      plist::serialize(platform::PlistDictionary{{"boot-args", "outside-args"}},
                                       plist::Format::Xml));
        }
        fs::remove_all(inMachine);
        fs::create_symlink(target, inMachine);
        const auto before = contentsOf(outside);

        ChildResult result = machine.run(row.tool, row.arguments, row.as);
        if (*row.notInOutput) {
            EXPECT_EQ(result.out.find(row.notInOutput), std::string::npos) << result.out;
        }
        EXPECT_EQ(contentsOf(outside), before) << result.err;
    }
    // macsim show reads each of these files too.
    TestMachine machine;
    const fs::path outside = machine.root().parent_path() / "outside";
    fs::create_directories(outside);
    writeFile(outside / "nvram.plist",
              plist::serialize(platform::PlistDictionary{{"boot-args", "outside-args"}},
                               plist::Format::Xml));
    fs::remove(machine.file("/nvram.plist"));
    fs::create_symlink(outside / "nvram.plist", machine.file("/nvram.plist"));
    ChildResult shown = runMacsim({"show", machine.root().string()});
    EXPECT_EQ(shown.out.find("outside-args"), std::string::npos) << shown.out;
}

}  // namespace
}  // namespace archvane::tools_test

namespace archvane::tools_test {
namespace {

TEST(Faults, AFifoInAFilesPlaceIsNeverWaitedOn) {
    // Opening a FIFO waits for the other end; nothing here opens one. The
    // kill after 20 s is a watchdog for a run that hangs, not a timing claim.
    struct Row {
        const char* fifo;  // the Mac path made a FIFO
        const char* tool;
        std::vector<std::string> arguments;
        As as;
        int exitCode;
    };
    const std::vector<Row> rows = {
        {"/mach_kernel", macsim::kLipoPath, {"-info", "/mach_kernel"}, As::User, 1},
        {"/var/log/macsim.log", macsim::kNvramPath, {"-p"}, As::User, 0},
        {"/nvram.plist", macsim::kNvramPath, {"-xp"}, As::User, 1},
        {"/nvram.plist", macsim::kNvramPath, {"boot-args=-v"}, As::Administrator, 1},
        {"/Library/Preferences/SystemConfiguration/com.apple.Boot.plist",
         macsim::kSystemSetupPath,
         {"-setkernelbootarchitecture", "i386"},
         As::Administrator,
         1},
        {"/machine.plist", macsim::kNvramPath, {"-p"}, As::User, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.fifo) + ", " + row.tool);
        TestMachine machine;
        const fs::path fifo = machine.file(row.fifo);
        fs::remove(fifo);
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
        ChildOptions options;
        options.killAfter = std::chrono::seconds(20);
        ChildResult result = machine.run(row.tool, row.arguments, row.as, options);
        EXPECT_EQ(result.signal, 0) << "the tool hung";
        EXPECT_EQ(result.exitCode, row.exitCode) << result.err;
        EXPECT_TRUE(fs::is_fifo(fifo));
    }
    for (const char* fifo :
         {"/mach_kernel", "/nvram.plist", "/System/Library/CoreServices/SystemVersion.plist"}) {
        SCOPED_TRACE(std::string("macsim show with a FIFO at ") + fifo);
        TestMachine machine;
        fs::remove(machine.file(fifo));
        ASSERT_EQ(::mkfifo(machine.file(fifo).c_str(), 0644), 0);
        ChildOptions options;
        options.program = macsimProgram();
        options.argv0 = "macsim";
        options.arguments = {"show", machine.root().string()};
        options.killAfter = std::chrono::seconds(20);
        ChildResult shown = runChild(options);
        EXPECT_EQ(shown.signal, 0) << "macsim show hung";
        EXPECT_EQ(shown.exitCode, 0) << shown.err;
        EXPECT_NE(shown.out.find("not a regular file"), std::string::npos) << shown.out;
    }
}

// The log is appended to only where it is a file of the machine's own: one
// with a second name elsewhere (a hard link) or on another mount than the
// machine folder (a bind mount of var/log) would carry the line outside.
// The tool says so once and does its work.
TEST(Faults, ALogThatLeadsOutOfTheMachineIsNotWrittenAndTheToolGoesOn) {
    enum class Way { HardLink, BindMount };
    for (Way way : {Way::HardLink, Way::BindMount}) {
        SCOPED_TRACE(way == Way::HardLink ? "a hard link" : "a bind mount");
        TestMachine machine;
        const fs::path outside = machine.root().parent_path() / "outside";
        fs::create_directories(outside);
        const fs::path target = outside / "macsim.log";
        writeFile(target, "kept\n");
        const fs::path log = machine.file("/var/log/macsim.log");
        ChildOptions options;
        std::vector<std::string> arguments = {"-p"};
        std::string program = machine.file(macsim::kNvramPath).string();
        if (way == Way::HardLink) {
            fs::remove(log);
            fs::create_hard_link(target, log);
        } else {
            // In a mount namespace of its own, so that nothing outside the
            // test sees the mount.
            if (geteuid() != 0) GTEST_SKIP() << "a bind mount needs root";
            arguments = {"-m",
                         "sh",
                         "-c",
                         "mount --bind \"$1\" \"$2\" && shift 2 && exec \"$@\"",
                         "sh",
                         outside.string(),
                         log.parent_path().string(),
                         program,
                         "-p"};
            program = "/usr/bin/unshare";
        }
        options.program = program;
        options.arguments = arguments;
        options.environment["MACSIM_ROOT"] = machine.root().string();
        ChildResult result = runChild(options);
        if (way == Way::BindMount &&
            (result.err.rfind("unshare:", 0) == 0 || result.err.rfind("mount:", 0) == 0))
            GTEST_SKIP() << "no mount namespace here: " << result.err;
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.out, "SystemAudioVolume\t2\n");
        EXPECT_EQ(readFile(target), "kept\n");
        // Said once, naming the log.
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_NE(result.err.find("nvram: warning: "), std::string::npos) << result.err;
        EXPECT_NE(result.err.find(log.string()), std::string::npos) << result.err;
    }
}

}  // namespace
}  // namespace archvane::tools_test
