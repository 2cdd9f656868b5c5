#include "macsim/boot.h"

#include <gtest/gtest.h>

#include "temp_machine.h"

namespace archvane::macsim::testing {
namespace {

std::vector<std::uint8_t> bytesOf(const std::string& text) {
    return {text.begin(), text.end()};
}

std::string word32(std::uint32_t value, bool bigEndian) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) {
        int shift = bigEndian ? 24 - 8 * i : 8 * i;
        bytes[static_cast<std::size_t>(i)] = static_cast<char>(value >> shift);
    }
    return bytes;
}

TEST(MachOCpuTypesTest, ReadsFatAndThinHeaders) {
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<std::vector<std::uint32_t>> types;
    } cases[] = {
        {"fat i386 x86_64", fatHeader({kCpuTypeI386, kCpuTypeX86_64}),
         std::vector{kCpuTypeI386, kCpuTypeX86_64}},
        {"fat ppc i386", fatHeader({kCpuTypePowerPC, kCpuTypeI386}),
         std::vector{kCpuTypePowerPC, kCpuTypeI386}},
        {"fat with no entries", fatHeader({}), std::vector<std::uint32_t>{}},
        {"thin i386, little-endian", word32(0xfeedface, false) + word32(7, false),
         std::vector{kCpuTypeI386}},
        {"thin x86_64, little-endian", word32(0xfeedfacf, false) + word32(kCpuTypeX86_64, false),
         std::vector{kCpuTypeX86_64}},
        {"thin ppc, big-endian", word32(0xfeedface, true) + word32(18, true),
         std::vector{kCpuTypePowerPC}},
        {"fat, cut short", fatHeader({kCpuTypeI386, kCpuTypeX86_64}).substr(0, 30), std::nullopt},
        {"fat naming too many", word32(0xcafebabe, true) + word32(0xffffffff, true), std::nullopt},
        {"not Mach-O", "#!/bin/sh\necho hi\n", std::nullopt},
        {"too short", "\xca\xfe", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const Case& c : cases) {
        std::string error;
        auto types = machOCpuTypes(bytesOf(c.bytes), &error);
        EXPECT_EQ(types, c.types) << c.name;
        if (!c.types) {
            EXPECT_FALSE(error.empty()) << c.name;
        }
    }
}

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
        BootChoice choice = pickBootArchitecture(c.inputs);
        EXPECT_EQ(choice.architecture, c.architecture) << c.name << " (" << choice.reason << ")";
        EXPECT_FALSE(choice.reason.empty()) << c.name;
    }
}

TEST(RestartMachineTest, RecordsTheStartedKernelAsHwMachineAndLogsIt) {
    struct Case {
        const char* name;
        std::optional<std::string> bootFileArchitecture;
        std::optional<std::string> bootArgs;
        const char* defaultArchitecture;
        int cpu64BitCapable;
        std::optional<std::string> kernel;
        const char* expected;
    } cases[] = {
        {"boot file", "x86_64", "arch=i386", "i386", 1, fatHeader({kCpuTypeI386, kCpuTypeX86_64}),
         "x86_64"},
        {"boot-args", std::nullopt, "-v arch=x86_64", "i386", 1,
         fatHeader({kCpuTypeI386, kCpuTypeX86_64}), "x86_64"},
        {"default", std::nullopt, std::nullopt, "x86_64", 1,
         fatHeader({kCpuTypeI386, kCpuTypeX86_64}), "x86_64"},
        {"incapable CPU", std::nullopt, "arch=x86_64", "x86_64", 0,
         fatHeader({kCpuTypeI386, kCpuTypeX86_64}), "i386"},
        {"kernel of ppc and i386", "x86_64", std::nullopt, "x86_64", 1,
         fatHeader({kCpuTypePowerPC, kCpuTypeI386}), "i386"},
        {"thin i386 kernel", std::nullopt, "arch=x86_64", "x86_64", 1,
         word32(0xfeedface, false) + word32(7, false), "i386"},
        {"no kernel file", std::nullopt, "arch=x86_64", "x86_64", 1, std::nullopt, "i386"},
        {"to i386 from a 64-bit run", std::nullopt, "arch=i386", "x86_64", 1,
         fatHeader({kCpuTypeI386, kCpuTypeX86_64}), "i386"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempMachine temp;
        temp.configuration["DefaultArchitecture"] = c.defaultArchitecture;
        temp.setSysctl("hw.cpu64bit_capable", c.cpu64BitCapable);
        temp.setSysctl("hw.machine", c.expected == std::string("i386") ? "x86_64" : "i386");
        if (c.bootFileArchitecture) {
            temp.writePlist(
                kBootConfigurationPath,
                platform::PlistDictionary{{"Kernel Architecture", *c.bootFileArchitecture}});
        }
        if (c.bootArgs)
            temp.writePlist(kNvramStorePath, platform::PlistDictionary{{"boot-args", *c.bootArgs}});
        if (c.kernel) temp.writeFile(kKernelPath, *c.kernel);

        Machine machine = temp.machine();
        ASSERT_EQ(restartMachine(machine), std::nullopt);
        auto configuration = machine.readConfiguration(nullptr);
        ASSERT_TRUE(configuration);
        const platform::PlistDictionary& sysctl =
            *platform::find(*configuration, "Sysctl")->dictionary();
        EXPECT_EQ(*platform::findString(sysctl, "hw.machine"), c.expected);
        EXPECT_EQ(*platform::find(sysctl, "hw.model"), platform::PlistValue("MacBookPro5,1"));
        EXPECT_NE(temp.readFile(kLogPath).find(std::string("restart kernel ") + c.expected),
                  std::string::npos)
            << temp.readFile(kLogPath);
    }
}

TEST(RestartMachineTest, KeepsABinaryMachinePlistBinary) {
    TempMachine temp;
    temp.configuration["DefaultArchitecture"] = "x86_64";
    temp.save(plist::Format::Binary);
    temp.writeFile(kKernelPath, fatHeader({kCpuTypeI386, kCpuTypeX86_64}));
    ASSERT_EQ(restartMachine(temp.machine()), std::nullopt);
    plist::ParseResult result = plist::parseFile(temp.root() / "machine.plist");
    ASSERT_TRUE(result.value) << result.error;
    EXPECT_EQ(result.format, plist::Format::Binary);
    EXPECT_EQ(
        *platform::findString(*platform::find(*result.value->dictionary(), "Sysctl")->dictionary(),
                              "hw.machine"),
        "x86_64");
}

TEST(RestartMachineTest, FailsWithTheFileNamedWhenMachinePlistIsUnreadable) {
    TempMachine temp;
    Machine machine = temp.machine();
    temp.writeFile("/machine.plist", "garbage");
    std::optional<std::string> failure = restartMachine(machine);
    ASSERT_TRUE(failure);
    EXPECT_NE(failure->find("machine.plist"), std::string::npos) << *failure;
    EXPECT_EQ(temp.readFile("/machine.plist"), "garbage");
}

}  // namespace
}  // namespace archvane::macsim::testing
