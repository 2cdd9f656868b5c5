// SPDX-License-Identifier: GPL-3.0-or-later
// One table of boot-args values read by both readers of the next start:
// the pane (willBoot64Bit, through fakes) and the simulated firmware
// (macsim::pickBootArchitecture). They must agree on every value, and after
// a switch from any value to either kernel, both must read the kernel that
// was picked: the words the pane keeps never outvote the new choice.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "macsim/boot.h"
#include "tests/support/pane_rig.h"

namespace archvane::fakes {
namespace {

struct BootArgsCase {
    const char* name;
    const char* bootArgs;
    const char* next;  // "i386", "x86_64", or "" when the value names no kernel
};

const std::vector<BootArgsCase> kCases = {
    {"empty", "", ""},
    {"other words only", "-v debug=0x144", ""},
    {"the 32-bit kernel", "arch=i386", "i386"},
    {"the 64-bit kernel", "arch=x86_64", "x86_64"},
    {"among other words", "-v arch=x86_64 debug=0x144", "x86_64"},
    {"both: the 32-bit kernel wins", "arch=x86_64 arch=i386", "i386"},
    {"both, the other order", "arch=i386 arch=x86_64", "i386"},
    {"a flag that holds arch=i386", "-arch=i386 -v", "i386"},
    {"a longer name that ends in arch=i386", "myarch=i386", "i386"},
    {"glued to another argument", "rd=disk0s2arch=i386", "i386"},
    {"a name inside a word beats a word", "arch=x86_64 debugarch=i386", "i386"},
    {"x86_64 inside a word", "xarch=x86_64", "x86_64"},
    {"x86_64 with more after it", "arch=x86_64h", "x86_64"},
    {"no value", "arch=", ""},
    {"upper case is another word", "ARCH=x86_64", ""},
    {"arch without =", "arch x86_64", ""},
};

std::string caseName(const ::testing::TestParamInfo<BootArgsCase>& info) {
    std::string name;
    for (const char* c = info.param.name; *c; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
}

// How a case reads in a report: its value, not its bytes.
void PrintTo(const BootArgsCase& c, std::ostream* out) {
    *out << "boot-args \"" << c.bootArgs << "\"";
}

/// The firmware's pick on a machine that can start either kernel and starts
/// `fallback` when nothing names one.
std::string firmwarePick(const std::string& bootArgs, const std::string& fallback) {
    macsim::BootInputs inputs;
    inputs.bootArgs = bootArgs;
    inputs.defaultArchitecture = fallback;
    inputs.cpu64BitCapable = true;
    inputs.kernelHasX86_64 = true;
    base::Result<macsim::BootChoice> choice = macsim::pickBootArchitecture(inputs);
    return choice ? choice->architecture : "(" + choice.error().message + ")";
}

/// The pane's answer, loaded on a machine running `running`: the row it
/// selects.
std::string paneReading(const std::string& bootArgs, const std::string& running) {
    PaneRig rig;
    rig.system.setFirmwareVariables({{"boot-args", bootArgs}});
    rig.system.stringParameters["hw.machine"] = running;
    rig.load();
    return rig.switcher.selectedRow() == 1 ? "x86_64" : "i386";
}

class BootArgsTable : public ::testing::TestWithParam<BootArgsCase> {};

INSTANTIATE_TEST_SUITE_P(Values, BootArgsTable, ::testing::ValuesIn(kCases), caseName);

TEST_P(BootArgsTable, ThePaneAndTheFirmwareReadTheSameNextStart) {
    const BootArgsCase& c = GetParam();
    for (const std::string running : {"i386", "x86_64"}) {
        SCOPED_TRACE("running " + running);
        const std::string expected = *c.next ? c.next : running;
        EXPECT_EQ(paneReading(c.bootArgs, running), expected);
        EXPECT_EQ(firmwarePick(c.bootArgs, running), expected);
    }
}

TEST_P(BootArgsTable, AfterASwitchBothReadThePickedKernel) {
    const BootArgsCase& c = GetParam();
    for (const int row : {0, 1}) {
        const std::string picked = row == 1 ? "x86_64" : "i386";
        // Running the other kernel, so that a value naming none still needs
        // the write.
        const std::string running = row == 1 ? "i386" : "x86_64";
        SCOPED_TRACE("picking " + picked);
        PaneRig rig;
        rig.system.setFirmwareVariables({{"boot-args", c.bootArgs}});
        rig.system.stringParameters["hw.machine"] = running;
        rig.load();
        ASSERT_TRUE(rig.unlock());
        if (rig.switcher.selectedRow() != row) {
            ASSERT_TRUE(rig.switcher.userPick(row));
        }
        rig.runLoop.drain();
        const std::string* written =
            platform::findString(rig.system.firmwareVariables(), "boot-args");
        ASSERT_TRUE(written);
        EXPECT_EQ(paneReading(*written, running), picked) << "written: " << *written;
        EXPECT_EQ(firmwarePick(*written, running), picked) << "written: " << *written;
    }
}

}  // namespace
}  // namespace archvane::fakes
