// Faults in the simulated Mac: a tool killed in the middle of a write, a
// write that runs into the file-size limit, and a machine folder that cannot
// be written. Each leaves the old value or the new one, never a torn file,
// and a failed write says so with a non-zero exit.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <random>

#include "plist/property_list_io.h"
#include "test_machine.h"

namespace archvane::tools_test {
namespace {

namespace fs = std::filesystem;
using As = TestMachine::As;
using namespace std::chrono;

std::optional<std::string> bootArgs(const TestMachine& machine, std::string* error) {
    plist::ParseResult parsed = plist::parseFile(machine.file("/nvram.plist"));
    if (!parsed.value || !parsed.value->dictionary()) {
        *error = parsed.error.empty() ? "not a dictionary" : parsed.error;
        return std::nullopt;
    }
    const std::string* value = platform::findString(*parsed.value->dictionary(), "boot-args");
    return value ? *value : std::string();
}

TEST(Faults, AToolKilledMidWriteLeavesTheOldValueOrTheNew) {
    TestMachine machine;
    // Large values make the write, flush and rename a sizeable part of a run.
    auto valueOf = [](int run) {
        return "arch=x86_64 " + std::string(64 * 1024, char('a' + run % 26));
    };
    ASSERT_EQ(machine.nvram({"boot-args=" + valueOf(0)}, As::Administrator).exitCode, 0);

    // How long a whole run takes here, so that the kill delays spread over
    // the run from its start to past its end, whatever the machine's speed.
    const auto start = steady_clock::now();
    ASSERT_EQ(machine.nvram({"boot-args=" + valueOf(0)}, As::Administrator).exitCode, 0);
    const auto runTime = duration_cast<microseconds>(steady_clock::now() - start);

    std::mt19937 random(20110623);
    std::string previous = valueOf(0);
    int killed = 0;
    constexpr int kRuns = 50;
    for (int run = 1; run <= kRuns; ++run) {
        RunOptions options;
        const double share = std::uniform_real_distribution<double>(0.0, 1.3)(random);
        options.killAfter = microseconds(static_cast<long>(runTime.count() * share));
        const std::string wanted = valueOf(run);
        RunResult result = machine.run(macsim::kNvramToolPath, {"boot-args=" + wanted},
                                       As::Administrator, options);
        killed += result.signal == SIGKILL;

        std::string error;
        std::optional<std::string> now = bootArgs(machine, &error);
        ASSERT_TRUE(now) << "run " << run << " left a torn nvram.plist: " << error;
        ASSERT_TRUE(*now == previous || *now == wanted)
            << "run " << run << " left neither the old value nor the new (" << now->size()
            << " bytes)";
        if (result.exitCode == 0) {
            EXPECT_EQ(*now, wanted) << "run " << run;
        }
        previous = *now;
    }
    RecordProperty("killed", killed);
    std::printf("%d of %d runs were killed before they ended\n", killed, kRuns);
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
         macsim::kNvramToolPath,
         {"boot-args=arch=i386 " + std::string(16 * 1024, 'v')},
         "/nvram.plist",
         4096},
        // The new boot configuration file is a few hundred bytes.
        {"macpro-boot-plist",
         macsim::kSystemsetupPath,
         {"-setkernelbootarchitecture", "i386"},
         "/Library/Preferences/SystemConfiguration/com.apple.Boot.plist",
         64},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.tool);
        TestMachine machine(row.profile);
        const std::string before = readFile(machine.file(row.file));
        RunOptions options;
        options.fileSizeLimit = row.limit;
        RunResult result = machine.run(row.tool, row.arguments, As::Administrator, options);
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

    RunOptions options;
    options.user = user;
    RunResult probe = machine.run(macsim::kNvramToolPath, {"-p"}, As::User, options);
    if (probe.exitCode == 125 || probe.exitCode == 127) {
        GTEST_SKIP() << "cannot run the tool as an ordinary user here";
    }
    EXPECT_EQ(probe.exitCode, 0) << probe.err;
    EXPECT_EQ(probe.out, "SystemAudioVolume\t2\n");
    // The log cannot be written either: a warning, not a failure.
    EXPECT_NE(probe.err.find("macsim.log"), std::string::npos) << probe.err;

    RunResult write =
        machine.run(macsim::kNvramToolPath, {"boot-args=arch=x86_64"}, As::Administrator, options);
    EXPECT_EQ(write.exitCode, 1);
    EXPECT_NE(write.err.find("unchanged"), std::string::npos) << write.err;
    EXPECT_NE(write.err.find("Permission denied"), std::string::npos) << write.err;
    EXPECT_EQ(readFile(nvram), before);

    RunResult setup = machine.run(macsim::kSystemsetupPath, {"-setkernelbootarchitecture", "i386"},
                                  As::Administrator, options);
    EXPECT_EQ(setup.exitCode, 1);
    EXPECT_NE(setup.err.find("unchanged"), std::string::npos) << setup.err;
    EXPECT_FALSE(
        fs::exists(machine.file("/Library/Preferences/SystemConfiguration/com.apple.Boot.plist")));
}

}  // namespace
}  // namespace archvane::tools_test
