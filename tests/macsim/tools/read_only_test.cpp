// SPDX-License-Identifier: GPL-3.0-or-later
// A machine opened read-only (MACSIM_READ_ONLY=1): the tools read as
// always, write nothing into the machine folder, not even their log line,
// and refuse every request that would change something.

#include <gtest/gtest.h>

#include "test_machine.h"

namespace archvane::tools_test {
namespace {

using As = TestMachine::As;

// Holds a simulated machine to read-only behaviour by running its tools as child processes and
// comparing the folder before and after. A request goes through this helper, which adds the
// setting and leaves TestMachine::run to fill in the program, the machine's root and the user. Two
// tests build tables of refused and permitted requests and give each run a new machine, so no run
// depends on an earlier one. The last test calls TestMachine::run itself, because it needs other
// values of the setting.
ChildResult runReadOnly(const TestMachine& machine, const std::string& tool,
                        const std::vector<std::string>& arguments, As as = As::Administrator) {
    ChildOptions options;
    options.environment["MACSIM_READ_ONLY"] = "1";
    return machine.run(tool, arguments, as, options);
}

TEST(ReadOnlyMachine, RefusesEveryChangeAndWritesNothing) {
    struct Row {
        const char* profile;
        const char* tool;
        std::vector<std::string> arguments;
    };
    const std::vector<Row> rows = {
        {"default", macsim::kNvramPath, {"boot-args=arch=x86_64"}},
        {"boot-args-64bit", macsim::kNvramPath, {"-d", "boot-args"}},
        {"default", macsim::kNvramPath, {"-d", "no-such-variable"}},
        {"default", macsim::kNvramPath, {"-c"}},
        // A change after a read: nothing is printed either.
        {"default", macsim::kNvramPath, {"-p", "boot-args=-v"}},
        {"macpro-boot-plist", macsim::kSystemSetupPath, {"-setkernelbootarchitecture", "i386"}},
        {"macpro-boot-plist", macsim::kSystemSetupPath, {"-setkernelbootarchitecture", "default"}},
    };
    for (const Row& row : rows) {
        // Both users must get the very same message. For As::User this means the read-only refusal
        // comes before the one about missing rights, which nvram words differently.
        for (As as : {As::Administrator, As::User}) {
            SCOPED_TRACE(std::string(row.tool) + " " + ::testing::PrintToString(row.arguments) +
                         (as == As::User ? " as a user" : " as administrator"));
            TestMachine machine(row.profile);
            // The snapshot holds file contents as well as names, so a new log file, a longer one
            // or a rewritten plist would all make the maps differ.
            const auto before = machine.snapshot();
            ChildResult result = runReadOnly(machine, row.tool, row.arguments, as);
            const std::string tool = std::filesystem::path(row.tool).filename().string();
            EXPECT_EQ(result.exitCode, 1);
            EXPECT_EQ(result.err,
                      tool + ": the simulated Mac is open read-only; nothing was changed\n");
            EXPECT_EQ(result.out, "");
            EXPECT_EQ(machine.snapshot(), before);
        }
    }
}

TEST(ReadOnlyMachine, ReadsAsAlwaysWithoutALogLine) {
    struct Row {
        const char* tool;
        std::vector<std::string> arguments;
        const char* expected;  // a part of standard output
    };
    const std::vector<Row> rows = {
        {macsim::kNvramPath, {"-xp"}, "<key>boot-args</key>"},
        {macsim::kNvramPath, {"-p"}, "boot-args\tarch=x86_64\n"},
        {macsim::kNvramPath, {"boot-args"}, "boot-args\tarch=x86_64\n"},
        {macsim::kLipoPath, {"-info", "/mach_kernel"}, "are: x86_64 i386 ppc"},
        {macsim::kSystemSetupPath, {"-getkernelbootarchitecture"}, "default\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.tool) + " " + ::testing::PrintToString(row.arguments));
        // This profile already has boot-args set to arch=x86_64, which the nvram rows look for; a
        // read-only machine could not be given it afterwards.
        TestMachine machine("boot-args-64bit");
        const auto before = machine.snapshot();
        ChildResult result = runReadOnly(machine, row.tool, row.arguments, As::User);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_NE(result.out.find(row.expected), std::string::npos) << result.out;
        EXPECT_EQ(result.err, "");
        // A run on a writable machine adds a log line, so equal snapshots also show that the log
        // was left alone.
        EXPECT_EQ(machine.snapshot(), before);
    }
}

TEST(ReadOnlyMachine, OnlyAnEmptyValueOrZeroLeavesTheMachineWritable) {
    for (const char* value : {"", "0", "1", "yes"}) {
        SCOPED_TRACE(std::string("MACSIM_READ_ONLY=") + value);
        // The default profile has no boot-args, so finding it after the run can only mean that the
        // assignment went through.
        TestMachine machine;
        ChildOptions options;
        options.environment["MACSIM_READ_ONLY"] = value;
        ChildResult result =
            machine.run(macsim::kNvramPath, {"boot-args=-v"}, As::Administrator, options);
        // "yes" counts as read-only just as "1" does: the setting is not read as a number or
        // matched against a list of words.
        const bool writable = std::string(value).empty() || std::string(value) == "0";
        EXPECT_EQ(result.exitCode, writable ? 0 : 1) << result.err;
        EXPECT_EQ(machine.variables().count("boot-args"), writable ? 1u : 0u);
    }
}

}  // namespace
}  // namespace archvane::tools_test
