// SPDX-License-Identifier: GPL-3.0-or-later
// Unlocking and locking the pane: the capability probes, the support verdict
// and what it does to the controls.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/pane_rig.h"

namespace archvane::fakes {
namespace {

// Unlocks a pane over a fake machine and checks which probes are asked, in what order, and how the
// answers set the two rows and the warning label. A rig loads the pane with a default machine;
// each test then changes single answers before calling unlock(), because the probes run at that
// moment. Row 0 stands for the 32-bit kernel and row 1 for the 64-bit one. The later tests lock
// and unlock again to show what is asked anew and what stays on screen.
constexpr const char* kCpuKey = "Your computer\\U2019s CPU does not support 64-bit addressing.";
// The translation holds a real apostrophe, while the key spells it as a backslash, a U and four
// digits. Keeping the two apart lets a test tell a translated text from a raw key.
constexpr const char* kCpuText = "Your computer\u2019s CPU does not support 64-bit addressing.";
constexpr const char* kModelKey =
    "Your Mac model has a 64-bit CPU, but it does not support booting the 64-bit kernel.";
constexpr const char* kMissingKernelKey =
    "For some reason, your OS install lacks a 64-bit kernel. Try reinstalling the OS.";
// Used instead of the missing-kernel text for systems below 10.6: version 0x105F gets this one,
// 0x1060 the other.
constexpr const char* kOldSystemKey =
    "Sorry, but this preference pane requires Snow Leopard or later.";

constexpr const char* kBothArchitectures =
    "Architectures in the fat file: /mach_kernel are: x86_64 i386 \n";
constexpr const char* kOnly32Bit = "Non-fat file: /mach_kernel is architecture: i386\n";
constexpr const char* kOnly64Bit = "Non-fat file: /mach_kernel is architecture: x86_64\n";

/// The probes in the order they were asked.
std::vector<std::string> probes(const Journal& journal) {
    // The model is counted by its size query alone. The read of the value has an entry of its own,
    // and counting both would list one question twice.
    std::vector<std::string> asked;
    for (const auto& entry : journal.entries) {
        if (entry == "run /usr/bin/lipo -info /mach_kernel") asked.push_back("lipo");
        if (entry == "sysctl hw.cpu64bit_capable") asked.push_back("cpu");
        if (entry == "sysctl hw.model size") asked.push_back("model");
        if (entry == "gestalt") asked.push_back("version");
    }
    return asked;
}

/// A loaded pane on a machine set up by `setUp`; the journal starts empty.
struct UnlockRig : PaneRig {
    UnlockRig() {
        // Set before the load, so warnings about the CPU appear translated unless a test clears
        // the strings again.
        bundle.strings[kCpuKey] = kCpuText;
        load();
        journal.clear();
    }
    // The output is handed over as raw bytes, which lets the tests feed sequences that are not
    // valid UTF-8.
    void setLipo(const std::string& output) { system.toolOutput[kLipoInfo] = bytesOf(output); }
    // Nothing removes the parameter, so the query fails, whereas 0 is a successful answer. Both
    // have to lead to the same verdict.
    void setCpu(std::optional<std::int32_t> capable) {
        if (capable)
            system.integerParameters["hw.cpu64bit_capable"] = *capable;
        else
            system.integerParameters.erase("hw.cpu64bit_capable");
    }
    void setModel(std::optional<std::string> model) {
        if (model)
            system.stringParameters["hw.model"] = *model;
        else
            system.stringParameters.erase("hw.model");
    }
};

struct VerdictCase {
    const char* name;
    std::string lipo;
    std::optional<std::int32_t> cpu;
    std::optional<std::string> model;
    // In Gestalt's form, where the last two hex digits are the minor and the bug-fix number:
    // 0x1068 is 10.6.8 and 0x1060 is 10.6.0.
    std::int32_t version;
    bool row0Enabled;
    bool row1Enabled;
    const char* warning;  // null: the label is left as it was
    std::vector<std::string> probes;
};

// lipo appears twice because each kernel is a question of its own: first the 32-bit one, then,
// after the CPU has passed, the 64-bit one.
const std::vector<std::string> kFullChain = {"lipo", "cpu", "lipo", "model"};
// A CPU that is not capable, or cannot be queried, ends the chain: neither the 64-bit kernel nor
// the model could change the verdict.
const std::vector<std::string> kCpuChain = {"lipo", "cpu"};
// Without a 64-bit kernel the model no longer matters. The version is asked to choose between the
// two texts, and row 1 is off either way.
const std::vector<std::string> kVersionChain = {"lipo", "cpu", "lipo", "version"};

// Copies the chains above while the program starts. Objects in one source file are initialized
// from top to bottom, so the chains have to stay above this table. Row 0 follows the i386 kernel
// alone, while row 1 needs the CPU, the x86_64 kernel and the model together. With a 64-bit kernel
// only and a 32-bit CPU, for instance, both rows are off.
const std::vector<VerdictCase> kVerdictCases = {
    {"everything supported", kBothArchitectures, 1, "MacBookPro5,1", 0x1068, true, true, nullptr,
     kFullChain},
    {"32-bit CPU, 32-bit kernel only", kOnly32Bit, 0, "MacBookPro5,1", 0x1068, true, false,
     kCpuText, kCpuChain},
    {"CPU query fails", kBothArchitectures, std::nullopt, "MacBookPro5,1", 0x1068, true, false,
     kCpuText, kCpuChain},
    {"32-bit CPU, 64-bit kernel only: nothing allowed", kOnly64Bit, 0, "MacBookPro5,1", 0x1068,
     false, false, kCpuText, kCpuChain},
    {"64-bit kernel only, supported model", kOnly64Bit, 1, "MacPro3,1", 0x1068, false, true,
     nullptr, kFullChain},
    {"64-bit kernel only, excluded model", kOnly64Bit, 1, "MacBook5,1", 0x1068, false, false,
     kModelKey, kFullChain},
    {"both kernels, excluded model", kBothArchitectures, 1, "iMac7,1", 0x1068, true, false,
     kModelKey, kFullChain},
    {"unreadable model", kBothArchitectures, 1, std::nullopt, 0x1068, true, false, kModelKey,
     kFullChain},
    {"no 64-bit kernel on 10.6.0", kOnly32Bit, 1, "MacBookPro5,1", 0x1060, true, false,
     kMissingKernelKey, kVersionChain},
    {"no 64-bit kernel on 10.6.8", kOnly32Bit, 1, "MacBookPro5,1", 0x1068, true, false,
     kMissingKernelKey, kVersionChain},
    {"no 64-bit kernel just below 10.6", kOnly32Bit, 1, "MacBookPro5,1", 0x105F, true, false,
     kOldSystemKey, kVersionChain},
    {"no 64-bit kernel on 10.5.8", kOnly32Bit, 1, "MacBookPro5,1", 0x1058, true, false,
     kOldSystemKey, kVersionChain},
    {"empty kernel listing on 10.6.2", "", 1, "MacBookPro5,1", 0x1062, false, false,
     kMissingKernelKey, kVersionChain},
};

TEST(VerdictTest, EachPathAsksOnlyItsProbesAndSetsTheControls) {
    for (const auto& c : kVerdictCases) {
        SCOPED_TRACE(c.name);
        UnlockRig rig;
        rig.setLipo(c.lipo);
        rig.setCpu(c.cpu);
        rig.setModel(c.model);
        rig.system.systemVersion = c.version;
        const int selectedBefore = rig.switcher.selectedRow();

        ASSERT_TRUE(rig.unlock());

        EXPECT_EQ(probes(rig.journal), c.probes);
        // The group counts as enabled even where both rows are off; the verdict works on the
        // single cells.
        EXPECT_TRUE(rig.switcher.isEnabled());
        EXPECT_EQ(rig.switcher.cellAtRow(0, 0)->isEnabled(), c.row0Enabled);
        EXPECT_EQ(rig.switcher.cellAtRow(1, 0)->isEnabled(), c.row1Enabled);
        if (c.warning) {
            EXPECT_FALSE(rig.warning.isHidden());
            EXPECT_EQ(rig.warning.stringValue(), c.warning);
        } else {
            EXPECT_TRUE(rig.warning.isHidden());
            // The hidden label already holds the notice, so a later switch has no text to set,
            // only a label to show.
            EXPECT_EQ(rig.warning.stringValue(), PaneRig::kRestartNotice);
        }
        // The verdict does not move the selection, not even away from a row that it disables.
        EXPECT_EQ(rig.switcher.selectedRow(), selectedBefore);
        EXPECT_TRUE(rig.restartButton.isEnabled());
    }
}

TEST(VerdictTest, TheWarningIsSetThenShownThenRowOneDisabled) {
    UnlockRig rig;
    rig.setCpu(0);
    std::vector<std::string> events;
    // Each change notifies the observer, which records the state at that moment; a look after the
    // unlock would show the final state but not the order.
    rig.warning.addObserver([&] {
        events.push_back("label '" + rig.warning.stringValue() + "' hidden " +
                         std::to_string(rig.warning.isHidden()));
    });
    rig.switcher.addObserver([&] {
        events.push_back("group enabled " + std::to_string(rig.switcher.isEnabled()) + " row1 " +
                         std::to_string(rig.switcher.cellAtRow(1, 0)->isEnabled()));
    });
    ASSERT_TRUE(rig.unlock());
    // The text changes while the label is still hidden, so the user never sees the old text flash
    // up. Enabling the group turns row 1 on as well, so disabling that row has to come last or it
    // would be lost.
    EXPECT_EQ(events, (std::vector<std::string>{
                          "group enabled 1 row1 1",
                          std::string("label '") + kCpuText + "' hidden 1",
                          std::string("label '") + kCpuText + "' hidden 0",
                          "group enabled 1 row1 0",
                      }));
}

TEST(VerdictTest, AnUntranslatedCpuKeyIsShownWithItsSixCharacters) {
    UnlockRig rig;
    // Takes away the translation that the rig's constructor has put in.
    rig.bundle.strings.clear();
    rig.setCpu(0);
    ASSERT_TRUE(rig.unlock());
    EXPECT_EQ(rig.warning.stringValue(), kCpuKey);
    EXPECT_EQ(rig.journal.matching("localize"),
              std::vector<std::string>{std::string("localize ") + kCpuKey});
}

struct ModelCase {
    std::optional<std::string> model;  // nothing: hw.model cannot be read
    bool supported;
};

TEST(ModelTest, TheRulesRuleOutOnlyTheListedModels) {
    // The family is taken from the beginning of the identifier, and the numbers after it must
    // match as a whole. iMac15,1 ends like the excluded iMac5,1 but leaves 15,1 after the family
    // name, so it is supported. iMacPro1,1 begins with iMac and is not measured by the MacPro
    // rules. An empty identifier was read and matches no family, so it passes, while an unreadable
    // one does not.
    const std::vector<ModelCase> cases = {
        // The listed exclusions.
        {"Macmini1,1", false},
        {"Macmini2,1", false},
        {"Macmini3,1", false},
        {"MacBookPro2,1", false},
        {"MacBookPro2,2", false},
        {"MacBookPro3,1", false},
        {"iMac5,1", false},
        {"iMac5,2", false},
        {"iMac6,1", false},
        {"iMac7,1", false},
        {"MacPro1,1", false},
        {"MacPro2,1", false},
        {"Xserve1,1", false},
        // Every MacBook that is not a MacBook Pro.
        {"MacBook5,1", false},
        {"MacBookAir2,1", false},
        {"MacBook", false},
        {"MacBookAir", false},
        // Supported.
        {"Macmini4,1", true},
        {"MacBookPro5,1", true},
        {"iMac9,1", true},
        {"MacPro3,1", true},
        {"Xserve2,1", true},
        {"MacBookPro", true},
        // Number pairs that merely end like an excluded one.
        {"iMac15,1", true},
        {"MacBookPro12,1", true},
        {"MacBookPro13,1", true},
        {"iMac16,1", true},
        {"iMac17,1", true},
        {"MacPro11,1", true},
        {"Macmini11,1", true},
        {"Xserve11,1", true},
        {"MacBookPro12,2", true},
        // The first family that the identifier begins with decides.
        {"iMacPro1,1", true},
        {"MacProX", true},
        // Families not in the table, and case.
        {"PowerMac11,2", true},
        {"VMware7,1", true},
        {"", true},
        {"macbook5,1", true},
        {"imac7,1", true},
        // Not ASCII: begins with no family name.
        {"MacBook\xC2\xA0"
         "5,1",
         true},
        {"Mac\xE9mini1,1", true},
        // Unreadable.
        {std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model.value_or("<unreadable>"));
        UnlockRig rig;
        // The other answers stay at the rig's defaults, which allow 64-bit, so row 1 depends on
        // the model alone.
        rig.setModel(c.model);
        ASSERT_TRUE(rig.unlock());
        EXPECT_EQ(rig.switcher.cellAtRow(1, 0)->isEnabled(), c.supported);
        EXPECT_EQ(rig.warning.stringValue(), c.supported ? PaneRig::kRestartNotice : kModelKey);
    }
}

TEST(ModelTest, AFailingValueReadAfterTheSizeQueryRulesTheModelOut) {
    UnlockRig rig;
    // The size query still succeeds and the read after it fails, so a model must not be taken as
    // known once its size is.
    rig.system.valueReadFails.insert("hw.model");
    ASSERT_TRUE(rig.unlock());
    EXPECT_FALSE(rig.switcher.cellAtRow(1, 0)->isEnabled());
    EXPECT_EQ(rig.journal.matching("sysctl hw.model"),
              (std::vector<std::string>{"sysctl hw.model size", "sysctl hw.model"}));
}

TEST(KernelFileTest, EachQuestionRunsLipoAndReadsItsWholeOutput) {
    struct Case {
        const char* name;
        std::string output;
        bool has32;
        bool has64;
    };
    // A little over 1,048,576 bytes with the name at the very end. A reader that stops at the
    // first full pipe would miss it, and one that waits for the tool to end before reading would
    // hang.
    const std::string large = std::string(1 << 20, 'a') + " x86_64\n";
    // One malformed sequence spoils the whole output: `x86_64 i386` followed by the byte FF
    // answers no to both questions, although both names can be found before it. Well-formed
    // characters outside ASCII do no harm, and the names are matched with their case.
    const std::vector<Case> cases = {
        {"both", kBothArchitectures, true, true},
        {"only i386", kOnly32Bit, true, false},
        {"only x86_64", kOnly64Bit, false, true},
        {"empty", "", false, false},
        {"other case", "X86_64 I386", false, false},
        {"valid non-ASCII UTF-8", "\u2192 x86_64 i386 \u2713", true, true},
        {"invalid byte", "x86_64 i386 \xFF", false, false},
        {"overlong slash", "\xC0\xAF x86_64 i386", false, false},
        {"encoded surrogate", "x86_64 i386 \xED\xA0\x80", false, false},
        {"cut-off sequence", "x86_64 i386 \xE2\x82", false, false},
        {"past U+10FFFF", "x86_64 i386 \xF4\x90\x80\x80", false, false},
        {"more than a pipe holds", large, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UnlockRig rig;
        rig.setLipo(c.output);
        ASSERT_TRUE(rig.unlock());
        // Two runs for two questions: the output of the first is not kept for the second.
        EXPECT_EQ(rig.childRuns(), (std::vector<std::string>{"/usr/bin/lipo -info /mach_kernel",
                                                             "/usr/bin/lipo -info /mach_kernel"}));
        EXPECT_EQ(rig.switcher.cellAtRow(0, 0)->isEnabled(), c.has32);
        // A supported 64-bit machine: the 64-bit option rests on the kernel file alone.
        EXPECT_EQ(rig.switcher.cellAtRow(1, 0)->isEnabled(), c.has64);
        EXPECT_EQ(rig.warning.isHidden(), c.has64);
    }
}

TEST(UnlockTest, AProbeThatCannotBeStartedAnswersNoAndTheVerdictIsApplied) {
    // lipo is there at the load but cannot be started at the unlock (not
    // executable, say): both of its questions answer no, the verdict follows
    // from those answers, and the log names the tool once.
    UnlockRig rig;
    rig.setLipo(kBothArchitectures);
    // Removed after the load, so both launches at the unlock fail. The exception must not leave
    // unlock(), or the group would stay locked.
    rig.system.files.erase(kLipoPath);
    ASSERT_TRUE(rig.unlock());
    EXPECT_TRUE(rig.switcher.isEnabled());
    EXPECT_FALSE(rig.switcher.cellAtRow(0, 0)->isEnabled());
    EXPECT_FALSE(rig.switcher.cellAtRow(1, 0)->isEnabled());
    EXPECT_FALSE(rig.warning.isHidden());
    // A no to the 64-bit question reads like a missing kernel, and the default version is recent
    // enough for this text rather than the one about the old system.
    EXPECT_EQ(rig.warning.stringValue(), kMissingKernelKey);
    // A launch that fails still leaves its `run` entry, so lipo is listed twice here.
    EXPECT_EQ(probes(rig.journal), kVersionChain);
    EXPECT_EQ(rig.log.lines, (std::vector<std::string>{"Couldn't run /usr/bin/lipo: launch path "
                                                       "not accessible: /usr/bin/lipo"}));
}

TEST(LockTest, LockingAfterAnUnlockOnlyDisablesTheGroup) {
    UnlockRig rig;
    // The warning and the disabled row 1 give the lock something that it could wrongly reset.
    rig.setCpu(0);
    ASSERT_TRUE(rig.unlock());
    rig.journal.clear();

    rig.lock.userLock();

    EXPECT_FALSE(rig.switcher.isEnabled());
    EXPECT_FALSE(rig.switcher.cellAtRow(0, 0)->isEnabled());
    EXPECT_FALSE(rig.switcher.cellAtRow(1, 0)->isEnabled());
    // The warning outlives the lock; it describes the machine, not the state of the pane.
    EXPECT_FALSE(rig.warning.isHidden());
    EXPECT_EQ(rig.warning.stringValue(), kCpuText);
    EXPECT_TRUE(rig.restartButton.isEnabled());
    EXPECT_EQ(rig.switcher.selectedRow(), 0);
    // Locking needs no answers from the machine, so no tool is started and no probe is asked.
    EXPECT_TRUE(rig.childRuns().empty());
    EXPECT_TRUE(probes(rig.journal).empty());
}

TEST(LockTest, ASecondUnlockAsksAgainAndKeepsTheLastWarningText) {
    UnlockRig rig;
    rig.setCpu(0);
    ASSERT_TRUE(rig.unlock());
    ASSERT_FALSE(rig.switcher.cellAtRow(1, 0)->isEnabled());
    rig.lock.userLock();

    // The machine changes while the pane is locked.
    rig.setCpu(1);
    rig.journal.clear();
    ASSERT_TRUE(rig.unlock());

    // The full chain runs again, so no answer from the first unlock is reused and row 1 can come
    // back.
    EXPECT_EQ(probes(rig.journal), kFullChain);
    EXPECT_TRUE(rig.switcher.cellAtRow(0, 0)->isEnabled());
    EXPECT_TRUE(rig.switcher.cellAtRow(1, 0)->isEnabled());
    // A warning, once set, stays until another replaces it.
    EXPECT_FALSE(rig.warning.isHidden());
    EXPECT_EQ(rig.warning.stringValue(), kCpuText);

    rig.lock.userLock();
    rig.setModel("iMac5,1");
    ASSERT_TRUE(rig.unlock());
    // A new reason replaces the old text, in contrast to a verdict without a warning, which leaves
    // the label alone.
    EXPECT_EQ(rig.warning.stringValue(), kModelKey);
    EXPECT_FALSE(rig.switcher.cellAtRow(1, 0)->isEnabled());
}

}  // namespace
}  // namespace archvane::fakes
