// SPDX-License-Identifier: GPL-3.0-or-later
#include "macsim/services.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "macsim/authority.h"
#include "macsim/boot.h"
#include "temp_machine.h"

namespace archvane::macsim::testing {
namespace {

// Runs MacsimServices against a machine folder on disk and checks what its sysctl, gestalt, file,
// property list and script calls return, for good input and for broken input. The tests change
// files in the folder, then ask the services again, so the files are the shared state between the
// two sides. Restarts are made by executing kRestartScript; their effect is read back from the
// restart count, the callback, the log files or hw.machine. The helper here builds options whose
// callback lets a test see that a restart happened.
ServicesOptions callingOnRestart(std::function<void()> onRestart) {
    ServicesOptions options;
    options.onRestart = std::move(onRestart);
    return options;
}

// The members depend on their order: the folder must exist before the machine is opened from it,
// and the authority and the services are built from that machine. Destruction runs backwards, so
// the folder outlives its users.
class ServicesTest : public ::testing::Test {
  protected:
    TempMachine m_temp;
    Machine m_machine = m_temp.machine();
    MacsimAuthority m_authority{m_machine};
    int m_restarts = 0;
    // The callback captures this and counts into m_restarts, which is declared earlier and so is
    // already 0 when the services are built.
    MacsimServices m_services{m_machine, m_authority, callingOnRestart([this] { ++m_restarts; })};
};

TEST_F(ServicesTest, SysctlReadsIntegersAndStringsInTheTwoCallShape) {
    // Starts at a value the call must not leave behind, so the 1 below has to come from
    // machine.plist.
    std::int32_t capable = -1;
    std::size_t size = sizeof capable;
    ASSERT_EQ(m_services.sysctlByName("hw.cpu64bit_capable", &capable, &size), 0);
    EXPECT_EQ(capable, 1);
    EXPECT_EQ(size, 4u);

    size = 0;
    // With a null buffer the call reports the size needed, the terminating NUL included: 13
    // characters and 1 give 14.
    ASSERT_EQ(m_services.sysctlByName("hw.model", nullptr, &size), 0);
    EXPECT_EQ(size, std::strlen("MacBookPro5,1") + 1);
    // Filled with x rather than zeros, so the string comparison holds only if the call writes the
    // NUL itself.
    std::vector<char> model(size, 'x');
    ASSERT_EQ(m_services.sysctlByName("hw.model", model.data(), &size), 0);
    EXPECT_STREQ(model.data(), "MacBookPro5,1");

    // Four bytes cannot hold the 14 that hw.model needs, and the call must fail rather than cut
    // the string short.
    std::vector<char> tooSmall(4, 'x');
    size = tooSmall.size();
    EXPECT_EQ(m_services.sysctlByName("hw.model", tooSmall.data(), &size), -1);
}

TEST_F(ServicesTest, SysctlFailsForWhatIsNotAnIntegerOrStringParameter) {
    // An array has no sysctl form, and 2 to the power 40 does not fit the 4-byte integer that the
    // calls hand out.
    m_temp.setSysctl("hw.odd", platform::PlistArray{1});
    m_temp.setSysctl("hw.huge", std::int64_t{1} << 40);
    for (const char* name : {"hw.absent", "hw.odd", "hw.huge", ""}) {
        // Set again for each name, and larger than the values here need, so a failure comes from
        // the parameter and not from a short buffer.
        std::size_t size = 64;
        char buffer[64];
        EXPECT_EQ(m_services.sysctlByName(name, nullptr, &size), -1) << name;
        EXPECT_EQ(m_services.sysctlByName(name, buffer, &size), -1) << name;
    }
    std::size_t size = 4;
    // The temporary stream closes at the end of this statement, so the broken text is on disk
    // before the next call reads it.
    std::fstream(m_temp.root() / "machine.plist", std::ios::out | std::ios::trunc) << "broken";
    EXPECT_EQ(m_services.sysctlByName("hw.model", nullptr, &size), -1);
}

TEST_F(ServicesTest, SysctlReadsMachinePlistAfreshOnEveryCall) {
    // Uses EXPECT because ASSERT returns without a value, which a lambda returning a string does
    // not allow. After a failed call the result is the empty string.
    auto machine = [&] {
        char value[16] = "";
        std::size_t size = sizeof value;
        EXPECT_EQ(m_services.sysctlByName("hw.machine", value, &size), 0);
        return std::string(value);
    };
    EXPECT_EQ(machine(), "i386");
    m_temp.setSysctl("hw.machine", "x86_64");
    EXPECT_EQ(machine(), "x86_64");
    // Rewritten in place at once with the same size, perhaps within the same
    // tick of the file system's clock: seen all the same.
    m_temp.setSysctl("hw.machine", "x86_65");
    EXPECT_EQ(machine(), "x86_65");
    m_temp.setSysctl("hw.machine", "x86_64");
    EXPECT_EQ(machine(), "x86_64");
    // Replaced by another file, as the restart writes it.
    ASSERT_EQ(m_services.scriptWithSource(kRestartScript)->execute(), std::nullopt);
    // The restart goes back to DefaultArchitecture, i386, since no boot setting names a kernel,
    // and overwrites the x86_64 set above.
    EXPECT_EQ(machine(), "i386");
    // Another copy of the machine sees what this one parsed, and changes too.
    Machine copy = m_machine;
    // Written after the copy was made, so the copy must look at the file again to give this value.
    m_temp.setSysctl("hw.machine", "x86_64");
    base::Result<platform::PlistDictionary> configuration = copy.readConfiguration();
    ASSERT_TRUE(configuration);
    EXPECT_EQ(*platform::findString(*platform::find(*configuration, "Sysctl")->dictionary(),
                                    "hw.machine"),
              "x86_64");
}

TEST_F(ServicesTest, GestaltGivesTheSystemVersionAsCappedBcd) {
    // The major number takes two decimal digits capped at 99, and the next two parts take one
    // digit each capped at 9, so 10.10.5 gives 0x1095 and 123.4.5 gives 0x9945. An absent third
    // part counts as 0. Text of another shape, or a value that is not a string, gives 0.
    struct Case {
        std::optional<platform::PlistValue> version;  // nothing: no SystemVersion.plist
        std::int32_t expected;
    } cases[] = {
        {"10.6.2", 0x1062},
        {"10.6.8", 0x1068},
        {"10.5.8", 0x1058},
        {"10.6", 0x1060},
        {"10.10.5", 0x1095},
        {"10.6.12", 0x1069},
        {"123.4.5", 0x9945},
        {std::nullopt, 0},
        {"", 0},
        {"ten.six", 0},
        {"10", 0},
        {"10.6.2.1", 0},
        {"10.6.x", 0},
        {"10..6", 0},
        {"-10.6", 0},
        {10, 0},
    };
    for (const Case& c : cases) {
        // Clears the file of the row before, or the row without a version would read that one.
        // Removing an absent file is no error.
        std::filesystem::remove(m_machine.resolve(kSystemVersionPath));
        if (c.version)
            m_temp.writePlist(kSystemVersionPath,
                              platform::PlistDictionary{{"ProductVersion", *c.version}});
        std::int32_t response = -1;
        // The call succeeds even for an unusable version; the 0 in the response is the only sign
        // of it.
        EXPECT_EQ(m_services.gestalt(platform::kGestaltSystemVersion, &response), 0);
        EXPECT_EQ(response, c.expected) << std::hex << "expected 0x" << c.expected;
    }
    m_temp.writeFile(kSystemVersionPath, "not a property list");
    std::int32_t response = -1;
    EXPECT_EQ(m_services.gestalt(platform::kGestaltSystemVersion, &response), 0);
    EXPECT_EQ(response, 0);

    // An unknown selector must leave the caller's value alone, which 1234 makes visible.
    response = 1234;
    EXPECT_EQ(m_services.gestalt(0x71717171, &response), kGestaltUndefinedSelector);
    EXPECT_EQ(response, 1234);
    EXPECT_NE(m_services.gestalt(platform::kGestaltSystemVersion, nullptr), 0);
}

TEST_F(ServicesTest, FilesAreLookedUpInsideTheMachineOnly) {
    m_temp.writeFile(kKernelPath, kernelFile({"i386"}));
    EXPECT_TRUE(m_services.fileExistsAtPath("/mach_kernel"));
    // TempMachine makes this a link to the running test program, so a link whose target lies
    // outside the folder still counts as existing.
    EXPECT_TRUE(m_services.fileExistsAtPath("/usr/bin/tool"));
    EXPECT_FALSE(m_services.fileExistsAtPath("/usr/sbin/nvram"));
    // These exist on the host, not in the machine.
    EXPECT_FALSE(m_services.fileExistsAtPath("/../../../../../../etc/passwd"));
    EXPECT_FALSE(m_services.fileExistsAtPath("etc/passwd"));
    // Without its leading slash the working directory would still be found by a lookup that
    // started at the host's root.
    EXPECT_FALSE(
        m_services.fileExistsAtPath(std::filesystem::current_path().relative_path().string()));
}

TEST_F(ServicesTest, DictionaryWithContentsOfFileReadsDictionariesInBothFormats) {
    platform::PlistDictionary boot{{"Kernel Architecture", "x86_64"}, {"Kernel Flags", ""}};
    m_temp.writePlist("/xml.plist", boot, plist::Format::Xml);
    m_temp.writePlist("/binary.plist", boot, plist::Format::Binary);
    // Well-formed, but the top level is an array, so there is no dictionary to return.
    m_temp.writePlist("/array.plist", platform::PlistArray{"x86_64"});
    m_temp.writeFile("/garbage.plist", "<plist><dict><key>a</key>");
    EXPECT_EQ(m_services.dictionaryWithContentsOfFile("/xml.plist"), boot);
    EXPECT_EQ(m_services.dictionaryWithContentsOfFile("/binary.plist"), boot);
    EXPECT_EQ(m_services.dictionaryWithContentsOfFile("/array.plist"), std::nullopt);
    EXPECT_EQ(m_services.dictionaryWithContentsOfFile("/garbage.plist"), std::nullopt);
    EXPECT_EQ(m_services.dictionaryWithContentsOfFile("/absent.plist"), std::nullopt);
    // The file /xml.plist does exist, so this shows that a path climbing above the root is
    // refused, not clamped to the root.
    EXPECT_EQ(m_services.dictionaryWithContentsOfFile("/../xml.plist"), std::nullopt);
}

TEST_F(ServicesTest, PropertyListWithDataParsesOrReportsTheReason) {
    platform::PlistDictionary nvram{{"boot-args", "arch=x86_64"}};
    for (plist::Format format : {plist::Format::Xml, plist::Format::Binary}) {
        std::string text = plist::serialize(nvram, format);
        std::optional<platform::Failure> error;
        auto value =
            m_services.propertyListWithData(platform::Bytes(text.begin(), text.end()), &error);
        EXPECT_EQ(value, platform::PlistValue(nvram));
        EXPECT_FALSE(error);
    }
    for (std::string bad : {std::string(), std::string("nvram: command not found\n")}) {
        // Declared inside the loop so that a reason left by the first bad input cannot pass for
        // one from the second.
        std::optional<platform::Failure> error;
        EXPECT_EQ(m_services.propertyListWithData(platform::Bytes(bad.begin(), bad.end()), &error),
                  std::nullopt);
        ASSERT_TRUE(error) << bad;
        EXPECT_FALSE(error->description.empty());
        // The error pointer is optional: with null the parse still fails the same way, just
        // without a reason.
        EXPECT_EQ(m_services.propertyListWithData(platform::Bytes(bad.begin(), bad.end()), nullptr),
                  std::nullopt);
    }
}

TEST_F(ServicesTest, TheRestartScriptRestartsTheMachineAndNothingElseDoes) {
    m_temp.writeFile(kKernelPath, kernelFile({"i386", "x86_64"}));
    m_temp.writePlist(kNvramStorePath, platform::PlistDictionary{{"boot-args", "arch=x86_64"}});
    // The source must match kRestartScript exactly: a trailing newline, other letter case or
    // another command is enough to be turned down.
    for (const char* other : {"tell application \"System Events\" to restart\n",
                              "tell application \"system events\" to restart",
                              "tell application \"System Events\" to shut down", ""}) {
        auto script = m_services.scriptWithSource(other);
        ASSERT_TRUE(script);
        // A true result is a failure here, since execute() returns an optional error and nullopt
        // means success.
        EXPECT_TRUE(script->execute()) << other;
    }
    EXPECT_EQ(m_services.restartCount(), 0);
    EXPECT_EQ(m_restarts, 0);

    auto script = m_services.scriptWithSource(kRestartScript);
    EXPECT_EQ(script->execute(), std::nullopt);
    EXPECT_EQ(m_services.restartCount(), 1);
    EXPECT_EQ(m_restarts, 1);
    char machine[16];
    std::size_t size = sizeof machine;
    ASSERT_EQ(m_services.sysctlByName("hw.machine", machine, &size), 0);
    // The boot-args in NVRAM win over the DefaultArchitecture of i386, and the restart records the
    // kernel it chose in hw.machine.
    EXPECT_STREQ(machine, "x86_64");
}

TEST(ServicesRestartLogTest, AppendsALinePerRestartWhenAsked) {
    TempMachine temp;
    Machine machine = temp.machine();
    MacsimAuthority authority(machine);
    ServicesOptions options;
    // The log path is part of the options, so it must be set before the services are built; this
    // is why the test does not use the fixture.
    options.restartLog = temp.root() / "restarts.log";
    MacsimServices services(machine, authority, options);
    ASSERT_EQ(services.scriptWithSource(kRestartScript)->execute(), std::nullopt);
    ASSERT_EQ(services.scriptWithSource(kRestartScript)->execute(), std::nullopt);
    EXPECT_EQ(temp.readFile("/restarts.log"),
              "restarted with kernel i386\nrestarted with kernel i386\n");
}

TEST(ServicesHeldKeysTest, ChooseTheKernelOfTheFirstRestartAlone) {
    // A MacBookPro5,1 whose firmware starts i386 when nothing names a kernel.
    TempMachine temp;
    Machine machine = temp.machine();
    MacsimAuthority authority(machine);
    ServicesOptions options;
    // The keys count for one start and leave no setting behind, so the first restart gives x86_64
    // and the second falls back to i386.
    options.heldKeys = HeldKeys::SixFour;
    options.restartLog = temp.root() / "restarts.log";
    MacsimServices services(machine, authority, options);
    ASSERT_EQ(services.scriptWithSource(kRestartScript)->execute(), std::nullopt);
    ASSERT_EQ(services.scriptWithSource(kRestartScript)->execute(), std::nullopt);
    EXPECT_EQ(temp.readFile("/restarts.log"),
              "restarted with kernel x86_64\nrestarted with kernel i386\n");
    EXPECT_NE(
        temp.readFile(kLogPath).find("restart kernel x86_64 (keys 6 4 held; this start only)"),
        std::string::npos)
        << temp.readFile(kLogPath);
}

TEST(ServicesRestartLogTest, AFailedRestartIsReportedAndNotCounted) {
    TempMachine temp;
    Machine machine = temp.machine();
    MacsimAuthority authority(machine);
    bool called = false;
    MacsimServices services(machine, authority, callingOnRestart([&] { called = true; }));
    // Broken after the machine was opened, because opening it needs a readable machine.plist; the
    // failure then falls in the restart itself.
    temp.writeFile("/machine.plist", "broken");
    EXPECT_TRUE(services.scriptWithSource(kRestartScript)->execute());
    EXPECT_EQ(services.restartCount(), 0);
    EXPECT_FALSE(called);
}

}  // namespace
}  // namespace archvane::macsim::testing
