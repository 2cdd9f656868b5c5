// SPDX-License-Identifier: GPL-3.0-or-later
#include "macsim/boot.h"

#include <gtest/gtest.h>

#include "macsim/macho.h"
#include "temp_machine.h"

namespace archvane::macsim::testing {
namespace {

// Tests which kernel a simulated Mac starts and what a restart leaves behind. The choice itself,
// the held key pairs and the record of the last start are checked on values built in memory. The
// RestartMachineTest cases go through files instead: each fills a TempMachine, takes a Machine
// from it, calls restartMachine and reads the result back from disk. word32 spells a number as
// four bytes in either byte order, which one case uses to build a Mach-O header that is cut short.
std::string word32(std::uint32_t value, bool bigEndian) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) {
        // For 0xfeedface the big-endian shifts 24, 16, 8, 0 give fe ed fa ce, and the
        // little-endian shifts 0, 8, 16, 24 give ce fa ed fe. The cast to char keeps the low eight
        // bits of each shifted value.
        int shift = bigEndian ? 24 - 8 * i : 8 * i;
        bytes[static_cast<std::size_t>(i)] = static_cast<char>(value >> shift);
    }
    return bytes;
}

// Each row gives, in order, the boot file's architecture, the boot-args, the default, whether the
// CPU is 64-bit capable and whether the kernel holds x86_64. The sixth value, whether the model
// can start x86_64, is left to its default except in the last row. The last three rows ask for
// x86_64 and switch off one of these conditions each, so each condition alone must force i386.
TEST(PickBootArchitectureTest, FollowsTheFirmwaresOrderAndFallsBackToI386) {
    struct Case {
        const char* name;
        BootInputs inputs;
        const char* architecture;
    } cases[] = {
        {"boot file x86_64 beats boot-args", {"x86_64", "arch=i386", "i386", true, true}, "x86_64"},
        {"boot file i386 beats boot-args", {"i386", "arch=x86_64", "x86_64", true, true}, "i386"},
        {"boot file in other case is ignored",
         {"X86_64", "arch=i386", "x86_64", true, true},
         "i386"},
        {"empty boot file value is ignored",
         {"", "-v arch=x86_64 debug=0x144", "i386", true, true},
         "x86_64"},
        {"boot-args with both: i386",
         {std::nullopt, "arch=x86_64 arch=i386", "x86_64", true, true},
         "i386"},
        // boot-args by the pane's own rule: tests/pane/boot_args_test.cpp
        {"boot-args without arch: default", {std::nullopt, "-v", "x86_64", true, true}, "x86_64"},
        {"default i386", {std::nullopt, std::nullopt, "i386", true, true}, "i386"},
        {"nothing named", {std::nullopt, std::nullopt, std::nullopt, true, true}, "i386"},
        {"garbage default", {std::nullopt, std::nullopt, "ppc", true, true}, "i386"},
        {"CPU not 64-bit capable", {"x86_64", std::nullopt, "x86_64", false, true}, "i386"},
        {"kernel without x86_64", {std::nullopt, "arch=x86_64", "x86_64", true, false}, "i386"},
        {"model that cannot start x86_64",
         {std::nullopt, "arch=x86_64", "x86_64", true, true, false},
         "i386"},
    };
    for (const Case& c : cases) {
        base::Result<BootChoice> choice = pickBootArchitecture(c.inputs);
        // The lines below dereference choice, so a failed result has to end the test here.
        ASSERT_TRUE(choice) << c.name;
        EXPECT_EQ(choice->architecture, c.architecture) << c.name << " (" << choice->reason << ")";
        // The wording of the reason is left open; it just has to say something.
        EXPECT_FALSE(choice->reason.empty()) << c.name;
    }
}

// Two keys count when both belong to the same kernel, 6 with 4 or 3 with 2, in either order and
// with one comma or space between them. "6,2" mixes two kernels, "6,6" repeats a key and " 6,4"
// has a leading space, so all three give nullopt.
TEST(HeldKeysTest, AreReadAsAPairOfOneKernelInEitherOrder) {
    struct Case {
        const char* text;
        std::optional<HeldKeys> keys;
    } cases[] = {
        {"6,4", HeldKeys::SixFour},  {"4,6", HeldKeys::SixFour},  {"6 4", HeldKeys::SixFour},
        {"3,2", HeldKeys::ThreeTwo}, {"2 3", HeldKeys::ThreeTwo}, {"6", std::nullopt},
        {"6,2", std::nullopt},       {"6,6", std::nullopt},       {"64", std::nullopt},
        {"6;4", std::nullopt},       {"6,4,3", std::nullopt},     {"", std::nullopt},
        {" 6,4", std::nullopt},      {"x86_64", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parseHeldKeys(c.text), c.keys) << c.text;
    EXPECT_EQ(keysStarting("x86_64"), HeldKeys::SixFour);
    EXPECT_EQ(keysStarting("i386"), HeldKeys::ThreeTwo);
    // An architecture without a key pair maps to HeldKeys::None, whereas text that parseHeldKeys
    // cannot read gives nullopt. Callers must keep the two apart.
    EXPECT_EQ(keysStarting("ppc"), HeldKeys::None);
    EXPECT_EQ(architectureOf(HeldKeys::SixFour), "x86_64");
    EXPECT_EQ(keyNames(HeldKeys::ThreeTwo), "3 2");
}

TEST(LastStartTest, TellsHowTheRunningKernelWasChosenOnlyWhileItStillRuns) {
    // The record is a PlistValue and not a dictionary, so that a case below can put plain text in
    // its place.
    auto configuration = [](const char* running, platform::PlistValue record) {
        return platform::PlistDictionary{
            {"Sysctl", platform::PlistDictionary{{"hw.machine", running}}},
            {"LastStart", std::move(record)}};
    };
    const platform::PlistDictionary once{
        {"Kernel", "x86_64"}, {"Reason", "keys 6 4 held"}, {"Once", true}};
    // The record's Kernel equals hw.machine here, which is what makes it count as telling about
    // the running kernel.
    std::optional<LastStart> last = readLastStart(configuration("x86_64", once));
    ASSERT_TRUE(last);
    EXPECT_EQ(last->architecture, "x86_64");
    EXPECT_EQ(last->reason, "keys 6 4 held");
    EXPECT_TRUE(last->once);
    // hw.machine changed by hand since: the record no longer tells anything.
    EXPECT_FALSE(readLastStart(configuration("i386", once)));
    // A record that is not whole, or none.
    platform::PlistDictionary noOnce = once;
    // Each bad record is the good one with a single key spoiled, and hw.machine still matches, so
    // nothing but that key can cause the refusal.
    noOnce.erase("Once");
    EXPECT_FALSE(readLastStart(configuration("x86_64", noOnce)));
    platform::PlistDictionary onceAsText = once;
    // Once must be a boolean; text is refused and not converted.
    onceAsText["Once"] = "yes";
    EXPECT_FALSE(readLastStart(configuration("x86_64", onceAsText)));
    EXPECT_FALSE(readLastStart(configuration("x86_64", "x86_64")));
    EXPECT_FALSE(readLastStart(platform::PlistDictionary{
        {"Sysctl", platform::PlistDictionary{{"hw.machine", "x86_64"}}}}));
}

TEST(PickBootArchitectureTest, AKernelFileTheReaderRefusesStartsNothing) {
    BootInputs inputs{std::nullopt, "arch=x86_64", "i386", true, true};
    // Without this error the same inputs would choose x86_64 through the boot-args, so the failure
    // below comes from kernelRefused alone. Its code is passed on unchanged and its message gets a
    // prefix.
    inputs.kernelRefused = base::Error{ENOENT, "/M/mach_kernel: No such file or directory"};
    base::Result<BootChoice> choice = pickBootArchitecture(inputs);
    ASSERT_FALSE(choice);
    EXPECT_EQ(choice.error().code, ENOENT);
    EXPECT_EQ(choice.error().message,
              "The kernel file cannot be started: /M/mach_kernel: No such file or directory");
}

// Each row is one set of files on disk: an optional boot file, optional boot-args, the default
// from machine.plist, the CPU flag and a kernel with the listed slices. A nullopt means that the
// test does not write that file.
TEST(RestartMachineTest, RecordsTheStartedKernelAsHwMachineAndLogsIt) {
    struct Case {
        const char* name;
        std::optional<std::string> bootFileArchitecture;
        std::optional<std::string> bootArgs;
        const char* defaultArchitecture;
        int cpu64BitCapable;
        std::string kernel;
        const char* expected;
    } cases[] = {
        {"boot file", "x86_64", "arch=i386", "i386", 1, kernelFile({"i386", "x86_64"}), "x86_64"},
        {"boot-args", std::nullopt, "-v arch=x86_64", "i386", 1, kernelFile({"i386", "x86_64"}),
         "x86_64"},
        {"default", std::nullopt, std::nullopt, "x86_64", 1, kernelFile({"i386", "x86_64"}),
         "x86_64"},
        {"incapable CPU", std::nullopt, "arch=x86_64", "x86_64", 0, kernelFile({"i386", "x86_64"}),
         "i386"},
        {"kernel of ppc and i386", "x86_64", std::nullopt, "x86_64", 1, kernelFile({"ppc", "i386"}),
         "i386"},
        {"thin i386 kernel", std::nullopt, "arch=x86_64", "x86_64", 1, kernelFile({"i386"}),
         "i386"},
        {"to i386 from a 64-bit run", std::nullopt, "arch=i386", "x86_64", 1,
         kernelFile({"i386", "x86_64"}), "i386"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempMachine temp;
        temp.configuration["DefaultArchitecture"] = c.defaultArchitecture;
        temp.setSysctl("hw.cpu64bit_capable", c.cpu64BitCapable);
        // hw.machine starts as the opposite of the expected value, so the check below cannot pass
        // unless the restart wrote it. Wrapping one side in std::string compares the texts and not
        // the pointers.
        temp.setSysctl("hw.machine", c.expected == std::string("i386") ? "x86_64" : "i386");
        if (c.bootFileArchitecture) {
            temp.writePlist(
                kBootConfigurationPath,
                platform::PlistDictionary{{"Kernel Architecture", *c.bootFileArchitecture}});
        }
        if (c.bootArgs)
            temp.writePlist(kNvramStorePath, platform::PlistDictionary{{"boot-args", *c.bootArgs}});
        temp.writeFile(kKernelPath, c.kernel);

        Machine machine = temp.machine();
        base::Result<void> restarted = restartMachine(machine);
        ASSERT_TRUE(restarted) << restarted.error().message;
        base::Result<platform::PlistDictionary> configuration = machine.readConfiguration();
        ASSERT_TRUE(configuration);
        // This reference points into configuration, which must stay alive and unchanged while
        // sysctl is used.
        const platform::PlistDictionary& sysctl =
            *platform::find(*configuration, "Sysctl")->dictionary();
        EXPECT_EQ(*platform::findString(sysctl, "hw.machine"), c.expected);
        // The test never sets hw.model, so this shows that the restart replaced hw.machine without
        // losing its neighbours in Sysctl.
        EXPECT_EQ(*platform::find(sysctl, "hw.model"), platform::PlistValue("MacBookPro5,1"));
        EXPECT_NE(temp.readFile(kLogPath).find(std::string("restart kernel ") + c.expected),
                  std::string::npos)
            << temp.readFile(kLogPath);
    }
}

TEST(RestartMachineTest, KeepsABinaryMachinePlistBinaryAndForItsOwnerAlone) {
    TempMachine temp;
    temp.configuration["DefaultArchitecture"] = "x86_64";
    temp.save(plist::Format::Binary);
    // As an older macsim left it: readable by everyone.
    std::filesystem::permissions(temp.root() / "machine.plist", std::filesystem::perms(0644));
    temp.writeFile(kKernelPath, kernelFile({"i386", "x86_64"}));
    ASSERT_TRUE(restartMachine(temp.machine()));
    // The comparison is exact: 0600 leaves reading and writing to the owner, and leftover group or
    // other bits from 0644 would fail it.
    EXPECT_EQ(std::filesystem::status(temp.root() / "machine.plist").permissions(),
              std::filesystem::perms(0600));
    // The file is parsed directly because the result must also tell its format, which the
    // configuration dictionary alone does not carry.
    plist::ParseResult result = plist::parseFile(temp.root() / "machine.plist");
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->format, plist::Format::Binary);
    EXPECT_EQ(
        *platform::findString(*platform::find(*result->value.dictionary(), "Sysctl")->dictionary(),
                              "hw.machine"),
        "x86_64");
}

TEST(RestartMachineTest, FailsWithTheFileNamedWhenMachinePlistIsUnreadable) {
    TempMachine temp;
    // The Machine is taken while machine.plist is still readable, so the failure arises in
    // restartMachine and not in opening the machine.
    Machine machine = temp.machine();
    temp.writeFile("/machine.plist", "garbage");
    base::Result<void> restarted = restartMachine(machine);
    ASSERT_FALSE(restarted);
    EXPECT_NE(restarted.error().message.find("machine.plist"), std::string::npos)
        << restarted.error().message;
    // A failed restart must leave even an unreadable file as it found it.
    EXPECT_EQ(temp.readFile("/machine.plist"), "garbage");
}

TEST(RestartMachineTest, AKernelFileTheReaderRefusesCannotBeStartedAndChangesNothing) {
    // A fat header that announces its slices and holds none (the kernel file
    // cut to its first 68 bytes); a kernel file that is no Mach-O file; a
    // missing one. lipo refuses each of them, and the firmware starts none.
    struct Case {
        const char* name;
        // In the first row, 68 bytes are the 8-byte fat header plus three slice entries of 20
        // bytes each, so the slices themselves are gone. The thin row has two words, 8 bytes,
        // where a 32-bit Mach-O header takes 28. A nullopt stands for no kernel file.
        std::optional<std::string> kernel;
        const char* why;
    } cases[] = {
        {"cut to its fat header", kernelFile({"x86_64", "i386", "ppc"}).substr(0, 68),
         "truncated or malformed fat file"},
        {"not a Mach-O file", std::string("#!/bin/sh\necho hi\n"), "not a Mach-O file"},
        {"thin header cut short", word32(0xfeedface, false) + word32(7, false),
         "truncated or malformed object"},
        {"missing", std::nullopt, "No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempMachine temp;
        temp.setSysctl("hw.machine", "x86_64");
        temp.writePlist(kNvramStorePath, platform::PlistDictionary{{"boot-args", "arch=x86_64"}});
        // The last row removes the file, so that nothing lies at the kernel's path whatever the
        // TempMachine put there.
        if (c.kernel)
            temp.writeFile(kKernelPath, *c.kernel);
        else
            std::filesystem::remove(temp.root() / "mach_kernel");
        // Taken before the restart and compared as a whole, so a change anywhere in the file
        // shows, not just one to hw.machine.
        const std::string before = temp.readFile("/machine.plist");

        base::Result<void> restarted = restartMachine(temp.machine());
        ASSERT_FALSE(restarted);
        const std::string& message = restarted.error().message;
        // The message must name the kernel by its path on the host, below the temporary root, and
        // not by its path on the simulated Mac.
        EXPECT_NE(message.find("The kernel file cannot be started: " +
                               (temp.root() / "mach_kernel").string()),
                  std::string::npos)
            << message;
        EXPECT_NE(message.find(c.why), std::string::npos) << message;
        EXPECT_EQ(temp.readFile("/machine.plist"), before);
        // A refused start must not be logged as a restart.
        EXPECT_EQ(temp.readFile(kLogPath).find("restart"), std::string::npos);
    }
}

}  // namespace
}  // namespace archvane::macsim::testing
