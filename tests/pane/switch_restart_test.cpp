// SPDX-License-Identifier: GPL-3.0-or-later
// Switching the kernel architecture, restoring the selection when the write
// fails, restarting, and the name tables by which the host reaches the pane.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tests/support/pane_rig.h"

namespace archvane::fakes {
namespace {

// Runs a pane over fake system services, lets a user pick a row or press the restart button, and
// compares the journal of calls, the controls and the run-loop queue with exact expectations.
// Firmware variables, files and the running kernel are set first, then the pane is loaded and
// unlocked, and the journal is cleared so that it holds the switch alone. An undone pick sits in
// the run-loop queue, so those tests look at the selection before or after draining it. The last
// tests drive the pane through selector and outlet names instead of the controls.
constexpr const char* kRestart64 =
    "Your computer will use the 64-bit version of the kernel after restarting.";
// Both texts serve as lookup keys and as expected messages: where a test gives the bundle no
// translation, the panel shows the key itself.
constexpr const char* kRestart32 =
    "Your computer will use the 32-bit version of the kernel after restarting.";
constexpr const char* kRestartTitle = "Are you sure you want to restart your computer?";
constexpr const char* kRestartScript = "tell application \"System Events\" to restart";

/// What a switch did, without the bookkeeping of the output capture.
std::vector<std::string> steps(const Journal& journal) {
    // An entry that matches none of the patterns below is dropped without a word. A new kind of
    // call therefore has to be added here before the exact comparisons can notice it. Lookups of
    // texts and `exists` checks on paths other than systemsetup are left out on purpose and are
    // compared separately where they matter.
    std::vector<std::string> kept;
    for (const auto& entry : journal.entries) {
        if (entry == "wait" || entry.starts_with("disable ") || entry.starts_with("enable ") ||
            entry.starts_with("run ") || entry.starts_with("privileged ") ||
            entry == "exists /usr/sbin/systemsetup" || entry.starts_with("defer ") ||
            entry.starts_with("perform "))
            kept.push_back(entry);
    }
    return kept;
}

/// A loaded and unlocked pane on a machine that names the next kernel only
/// through `bootArgs` and the running kernel; the journal starts empty.
struct SwitchRig : PaneRig {
    // Without `bootArgs` the variable is absent; with an empty string it is present and empty. The
    // table of kept boot arguments has a case for each.
    explicit SwitchRig(std::optional<std::string> bootArgs = std::nullopt,
                       std::string machine = "i386") {
        // There in each case, so the variables form a filled list even when no boot-args are
        // given.
        PlistDictionary variables{{"efi-boot-device", "<array/>"}};
        if (bootArgs) variables["boot-args"] = *bootArgs;
        system.setFirmwareVariables(variables);
        system.stringParameters["hw.machine"] = machine;
        // The variables and the machine name have to be in place by now, because the load already
        // reads the variables to find the row to select.
        load();
        unlock();
        // Load and unlock leave entries of their own, a read of the variables among them, and
        // these would upset the exact lists compared later.
        journal.clear();
    }
};

// Compared as one text, reference and flags included, so a call with the right argument but
// another reference or other flags fails the test too.
const std::string kNvramWrite64 =
    "privileged /usr/sbin/nvram boot-args=arch=x86_64 (ref 7, flags 0)";
// The second privileged call of a switch. The boot configuration file outranks boot-args, so an
// i386 left there would still decide after arch=x86_64 was written, unless this tool resets it.
const std::string kSystemSetupRun =
    "privileged /usr/sbin/systemsetup -setkernelbootarchitecture default (ref 7, flags 0)";

// What counts is the kernel of the next start, not the running one: in the second case an i386
// kernel runs, but boot-args name x86_64, so row 1 is already the choice.
TEST(SwitchTest, PickingTheCurrentChoiceWritesNothing) {
    struct Case {
        const char* name;
        std::optional<std::string> bootArgs;
        std::string machine;
        int row;
    };
    const std::vector<Case> cases = {
        {"32-bit next, row 0 picked", std::nullopt, "i386", 0},
        {"64-bit next, row 1 picked", "-v arch=x86_64", "i386", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SwitchRig rig(c.bootArgs, c.machine);
        ASSERT_TRUE(rig.switcher.userPick(c.row));
        // The single read is how the pane learns the next start before deciding. Sudden
        // termination is held off around that read as well, although no write follows.
        EXPECT_EQ(steps(rig.journal),
                  (std::vector<std::string>{"disable sudden termination", "run /usr/sbin/nvram -xp",
                                            "enable sudden termination"}));
        EXPECT_TRUE(rig.warning.isHidden());
        // An empty queue means that no undo was scheduled, so the row stays where the user put it.
        EXPECT_TRUE(rig.runLoop.queue.empty());
        EXPECT_EQ(rig.switcher.selectedRow(), c.row);
    }
}

TEST(SwitchTest, ASuccessfulWriteShowsTheNoticeAndResetsTheSystemSetting) {
    SwitchRig rig;
    ASSERT_TRUE(rig.switcher.userPick(1));
    // The order carries the meaning. Sudden termination is off from before the first read until
    // after the last wait, so the system cannot end the process between the two writes. Each
    // privileged start is followed by its own wait, so the reset begins after nvram has ended, and
    // systemsetup is looked for once the variable is written.
    EXPECT_EQ(steps(rig.journal), (std::vector<std::string>{
                                      "disable sudden termination",
                                      // the next start and the boot arguments to keep
                                      "run /usr/sbin/nvram -xp",
                                      kNvramWrite64,
                                      "wait",
                                      "exists /usr/sbin/systemsetup",
                                      kSystemSetupRun,
                                      "wait",
                                      "enable sudden termination",
                                  }));
    EXPECT_FALSE(rig.warning.isHidden());
    EXPECT_EQ(rig.warning.stringValue(), PaneRig::kRestartNotice);
    EXPECT_TRUE(rig.runLoop.queue.empty());
    // Back to zero: each disable was matched by an enable. A leftover count would keep the host
    // from being ended quickly for as long as it runs.
    EXPECT_EQ(rig.system.suddenTerminationDepth, 0);
    EXPECT_EQ(rig.switcher.selectedRow(), 1);
}

TEST(SwitchTest, WithoutSystemSetupOnlyTheFirmwareVariableIsWritten) {
    // With no boot-args the running x86_64 kernel decides, so row 0 is a real change and leads to
    // a write.
    SwitchRig rig(std::nullopt, "x86_64");
    rig.system.files.erase(kSystemSetupPath);
    ASSERT_TRUE(rig.switcher.userPick(0));
    EXPECT_EQ(rig.system.privilegedArguments,
              std::vector<std::string>{"/usr/sbin/nvram boot-args=arch=i386"});
    // Without the tool, whether a boot configuration file still decides
    // is looked at: there is none, so nothing more is read.
    EXPECT_EQ(rig.journal.matching("exists"),
              (std::vector<std::string>{std::string("exists ") + kBootPlistPath,
                                        "exists /usr/sbin/systemsetup",
                                        std::string("exists ") + kBootPlistPath}));
    EXPECT_EQ(rig.childRuns(), std::vector<std::string>{"/usr/sbin/nvram -xp"});
    EXPECT_FALSE(rig.warning.isHidden());
}

TEST(SwitchTest, WithoutSystemSetupABootConfigurationFileThatStillDecidesUndoesThePick) {
    // The file names i386 and nothing can reset it: the machine starts
    // i386 whatever boot-args says, so the pick of x86_64 is undone.
    PaneRig rig;
    // The file has to exist before the load, so that row 0 is the selection the undo goes back to.
    rig.system.files.insert(kBootPlistPath);
    rig.system.bootConfiguration = PlistDictionary{{"Kernel Architecture", "i386"}};
    rig.system.files.erase(kSystemSetupPath);
    rig.load();
    ASSERT_TRUE(rig.unlock());
    ASSERT_EQ(rig.switcher.selectedRow(), 0);
    rig.journal.clear();
    ASSERT_TRUE(rig.switcher.userPick(1));
    EXPECT_EQ(rig.system.privilegedArguments,
              std::vector<std::string>{"/usr/sbin/nvram boot-args=arch=x86_64"});
    // The first read comes before the write, the second after the tool is found missing. nvram
    // itself ended well here; the pick is undone because the file's i386 beats the new boot-args.
    EXPECT_EQ(rig.childRuns(),
              (std::vector<std::string>{"/usr/sbin/nvram -xp", "/usr/sbin/nvram -xp"}));
    EXPECT_TRUE(rig.warning.isHidden());
    // The undo is a deferred call, so the old row comes back when the queue runs, not inside
    // userPick().
    rig.runLoop.drain();
    EXPECT_EQ(rig.switcher.selectedRow(), 0);
}

// The limit applies to the value alone, without the `boot-args=` in front. The picked kernel takes
// a space and 11 characters: 4084 + 12 = 4096 still fits, while 4085 + 12 = 4097 does not, and
// then all the kept words are given up together. With -v, 4090 letters and -s the sum is 3 + 4090
// + 3 + 12 = 4108, so even the short flags go.
TEST(SwitchTest, TheUsersOtherBootArgumentsAreKept) {
    struct Case {
        const char* name;
        std::optional<std::string> bootArgs;
        std::string machine;
        int row;
        std::string argument;
    };
    // The value is split at whitespace, words containing arch=i386 or arch=x86_64 anywhere are
    // dropped, and the rest are joined by single spaces with the picked kernel at the end. For
    // `arch=i386 -v` and row 1, the first word goes, -v stays, and the result is `-v arch=x86_64`.
    // The word `arch=` alone names no kernel and stays. Quotes do not group words: `"a b"` is
    // split and joined again, which gives the same text for a single space.
    const std::vector<Case> cases = {
        {"none, to 64-bit", std::nullopt, "i386", 1, "boot-args=arch=x86_64"},
        {"none, to 32-bit", std::nullopt, "x86_64", 0, "boot-args=arch=i386"},
        {"empty value", "", "i386", 1, "boot-args=arch=x86_64"},
        {"only the old arch", "arch=i386", "x86_64", 1, "boot-args=arch=x86_64"},
        {"flags kept in order", "-v debug=0x144", "i386", 1,
         "boot-args=-v debug=0x144 arch=x86_64"},
        {"old arch replaced", "arch=i386 -v", "x86_64", 1, "boot-args=-v arch=x86_64"},
        {"any whitespace, single spaces out", "  -v\tarch=i386\n  debug=0x144  ", "x86_64", 1,
         "boot-args=-v debug=0x144 arch=x86_64"},
        {"every arch= word dropped", "arch=x86_64 -s arch=x86_64", "i386", 0,
         "boot-args=-s arch=i386"},
        {"words that name no kernel are kept", "archive=1 xarch= arch=", "i386", 1,
         "boot-args=archive=1 xarch= arch=x86_64"},
        {"words that hold a kernel's name are dropped", "-arch=i386 -v myarch=i386", "x86_64", 1,
         "boot-args=-v arch=x86_64"},
        {"a kernel's name inside a word", "rd=disk0s2arch=i386 debugarch=x86_64 -s", "x86_64", 1,
         "boot-args=-s arch=x86_64"},
        {"quotes travel as they are", "-v \"a b\" arch=i386", "x86_64", 1,
         "boot-args=-v \"a b\" arch=x86_64"},
        // The firmware holds 4,096 bytes of boot-args: the kept words go
        // with the kernel's while they fit, and else the kernel's goes alone.
        {"kept words that just fit", std::string(4084, 'x') + " arch=i386", "x86_64", 1,
         "boot-args=" + std::string(4084, 'x') + " arch=x86_64"},
        {"kept words that would not fit", std::string(4085, 'x') + " arch=i386", "x86_64", 1,
         "boot-args=arch=x86_64"},
        {"many words that would not fit", "-v " + std::string(4090, 'y') + " -s", "i386", 1,
         "boot-args=arch=x86_64"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SwitchRig rig(c.bootArgs, c.machine);
        ASSERT_TRUE(rig.switcher.userPick(c.row));
        ASSERT_FALSE(rig.system.privilegedArguments.empty());
        // The first privileged call is the nvram write; the reset by systemsetup comes after it
        // and is of no interest here.
        EXPECT_EQ(rig.system.privilegedArguments.front(), "/usr/sbin/nvram " + c.argument);
        // One write, even for values that are too long: the fallback to the kernel's word alone is
        // chosen before the tool starts, not after a rejected attempt.
        EXPECT_EQ(rig.journal.matching("privileged /usr/sbin/nvram").size(), 1u);
    }
}

TEST(SwitchTest, TheArgumentReachesTheToolAsOneElement) {
    // Quotes, spaces and a semicolon would be split or interpreted by a shell. Here they have to
    // arrive as plain characters of the value.
    SwitchRig rig("-v \"a b\"; rm -rf / arch=i386", "x86_64");
    ASSERT_TRUE(rig.switcher.userPick(1));
    // One argument after the path, whatever the value holds.
    EXPECT_EQ(rig.system.firmwareVariables().at("boot-args"),
              PlistValue("-v \"a b\"; rm -rf / arch=x86_64"));
}

// One way for a privileged tool to go wrong. `status` is the answer to the launch itself, while
// `child` is what the later wait collects, with nothing for a wait that finds no child.
struct FailedWriteCase {
    const char* name;
    std::int32_t status;
    // The second value tells whether the tool exited by itself; the third is then its exit code,
    // or otherwise the signal that ended it, as 9 in the killed cases.
    std::optional<platform::ReapedChild> child;
};

TEST(SwitchTest, AFailedWriteRestoresTheOtherRowOnTheNextPass) {
    // The first case pairs a refused launch with a child that exited with 0, so a good-looking
    // wait must not cover up a bad launch status.
    const std::vector<FailedWriteCase> cases = {
        {"launch refused", platform::kAuthorizationDenied, platform::ReapedChild{1, true, 0}},
        {"tool failed to execute", platform::kAuthorizationToolExecuteFailure, std::nullopt},
        {"tool exits non-zero", platform::kAuthorizationSuccess, platform::ReapedChild{1, true, 1}},
        {"tool killed by a signal", platform::kAuthorizationSuccess,
         platform::ReapedChild{1, false, 9}},
        {"no child to reap", platform::kAuthorizationSuccess, std::nullopt},
    };
    for (const auto& c : cases) {
        // Both directions are run because the undo has to name the other row; a fixed row 0 would
        // pass for one of them.
        for (int picked : {1, 0}) {
            SCOPED_TRACE(std::string(c.name) + ", picked row " + std::to_string(picked));
            // The running kernel is the opposite of the pick. Otherwise the pick would equal the
            // next start and no write would be tried.
            SwitchRig rig(std::nullopt, picked == 1 ? "i386" : "x86_64");
            rig.system.privilegedStatus = c.status;
            rig.system.reapedChild = c.child;
            const std::string write = std::string("privileged /usr/sbin/nvram boot-args=") +
                                      (picked == 1 ? "arch=x86_64" : "arch=i386") +
                                      " (ref 7, flags 0)";

            ASSERT_TRUE(rig.switcher.userPick(picked));
            // A launch that started and did not end cleanly may have written:
            // the next start is asked again before the pick is undone.
            std::vector<std::string> expected{"disable sudden termination",
                                              "run /usr/sbin/nvram -xp", write, "wait"};
            // After a launch that did not succeed, nothing can have been written, so the second
            // read is left out. The wait before it is expected in each case, refused launches
            // included.
            if (c.status == platform::kAuthorizationSuccess)
                expected.push_back("run /usr/sbin/nvram -xp");
            // The undo is queued while sudden termination is still off, so the process cannot be
            // ended between the failure and the scheduling.
            expected.insert(expected.end(), {"defer switchBack:", "enable sudden termination"});
            EXPECT_EQ(steps(rig.journal), expected);
            // No label, sheet or panel announces the failure; what the user sees is the row going
            // back.
            EXPECT_TRUE(rig.warning.isHidden());
            EXPECT_TRUE(rig.alerts.sheets.empty());
            EXPECT_TRUE(rig.alerts.panels.empty());

            // Deferred in the default mode only, with the other row.
            ASSERT_EQ(rig.runLoop.queue.size(), 1u);
            // A reference into the queue, so its fields are checked before drain() works the queue
            // off.
            const auto& call = rig.runLoop.queue.front();
            EXPECT_EQ(call.selector, "switchBack:");
            EXPECT_EQ(call.target, rig.pane.get());
            // The call carries the row to go back to: 0 after a failed pick of row 1, and 1 after
            // a failed pick of row 0.
            EXPECT_EQ(call.argument, platform::Argument(platform::Number{picked == 1 ? 0 : 1}));
            EXPECT_EQ(call.order, 0);
            // The default mode does not run while the mouse is tracked or a modal panel is up, so
            // the row cannot jump back in the middle of the click that picked it.
            EXPECT_EQ(call.modes, std::vector<std::string>{platform::kDefaultRunLoopMode});
            EXPECT_EQ(rig.switcher.selectedRow(), picked);  // not before the next pass

            rig.journal.clear();
            rig.runLoop.drain();
            EXPECT_EQ(rig.switcher.selectedRow(), picked == 1 ? 0 : 1);
            // Selected without a pick: the group's action is not sent again.
            EXPECT_EQ(steps(rig.journal), std::vector<std::string>{"perform switchBack:"});
        }
    }
}

TEST(SwitchTest, AWriteThatTookIsKeptHoweverTheToolEnded) {
    // The value was written, and then the tool exited non-zero, was killed
    // (at its deadline, say), or was reaped by someone else (a host that
    // ignores SIGCHLD): the next start is asked again, and it names the
    // picked kernel, so the pick stands and the setting is reset as after
    // a clean write.
    const std::vector<FailedWriteCase> cases = {
        {"exits non-zero after writing", platform::kAuthorizationSuccess,
         platform::ReapedChild{1, true, 1}},
        {"killed after writing", platform::kAuthorizationSuccess,
         platform::ReapedChild{1, false, 9}},
        {"reaped by someone else", platform::kAuthorizationSuccess, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SwitchRig rig;
        // Set for nvram alone, so the systemsetup run that follows a kept pick ends in its usual
        // way.
        rig.system.reapedChildOf[kNvramPath] = c.child;
        // The fake stores the value although the tool ends badly. Without this the second read
        // would still find no x86_64, and the pick would be undone as in the test before.
        rig.system.nvramWritesBeforeItEnds = true;

        ASSERT_TRUE(rig.switcher.userPick(1));
        EXPECT_EQ(rig.childRuns(),
                  (std::vector<std::string>{"/usr/sbin/nvram -xp", "/usr/sbin/nvram -xp"}));
        // The reset still follows. A pick that is kept without it would lose to a kernel named in
        // the boot configuration file.
        EXPECT_EQ(rig.system.privilegedArguments,
                  (std::vector<std::string>{"/usr/sbin/nvram boot-args=arch=x86_64",
                                            "/usr/sbin/systemsetup -setkernelbootarchitecture "
                                            "default"}));
        EXPECT_TRUE(rig.runLoop.queue.empty());
        EXPECT_FALSE(rig.warning.isHidden());
        rig.runLoop.drain();
        EXPECT_EQ(rig.switcher.selectedRow(), 1);
    }
}

TEST(SwitchTest, AFailedResetOfTheSystemSettingIsCheckedAndUndoneWhereItDecides) {
    struct Case {
        const char* name;
        std::int32_t launch;                       // systemsetup's launch status
        std::optional<platform::ReapedChild> end;  // how systemsetup ended
        std::optional<std::string> bootFile;       // the boot configuration file's kernel
        bool switchedBack;
    };
    // The first and the last case fail in the same way and differ only in the file. With i386 in
    // it, the new boot-args are overruled and the pick is undone; without a file, arch=x86_64 in
    // boot-args decides and the pick stands although the reset failed.
    const std::vector<Case> cases = {
        {"exits 1, the file still names i386", platform::kAuthorizationSuccess,
         platform::ReapedChild{5, true, 1}, "i386", true},
        {"killed, the file still names i386", platform::kAuthorizationSuccess,
         platform::ReapedChild{5, false, 9}, "i386", true},
        {"not started, the file still names i386", platform::kAuthorizationToolExecuteFailure,
         std::nullopt, "i386", true},
        {"exits 1, no file: boot-args decide", platform::kAuthorizationSuccess,
         platform::ReapedChild{5, true, 1}, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PaneRig rig;
        if (c.bootFile) {
            rig.system.files.insert(kBootPlistPath);
            rig.system.bootConfiguration = PlistDictionary{{"Kernel Architecture", *c.bootFile}};
        }
        rig.load();
        ASSERT_TRUE(rig.unlock());
        // Keyed by path, so the nvram write before it still succeeds and the failure belongs to
        // the reset alone.
        rig.system.privilegedStatusOf[kSystemSetupPath] = c.launch;
        rig.system.reapedChildOf[kSystemSetupPath] = c.end;
        rig.journal.clear();

        ASSERT_TRUE(rig.switcher.userPick(1));
        // The next start is asked again (one more read of the variables).
        EXPECT_EQ(rig.childRuns(),
                  (std::vector<std::string>{"/usr/sbin/nvram -xp", "/usr/sbin/nvram -xp"}));
        EXPECT_EQ(rig.runLoop.queue.size(), c.switchedBack ? 1u : 0u);
        // Notice and undo exclude each other: either one call is queued and the label stays
        // hidden, or the queue is empty and the label is shown. Announcing a restart into 64-bit
        // for an undone pick would be wrong.
        EXPECT_EQ(rig.warning.isHidden(), c.switchedBack);
        rig.runLoop.drain();
        EXPECT_EQ(rig.switcher.selectedRow(), c.switchedBack ? 0 : 1);
        EXPECT_EQ(rig.system.suddenTerminationDepth, 0);
    }
}

TEST(SwitchTest, TheNormalPathReadsTheVariablesOnceAndStartsTwoPrivilegedTools) {
    PaneRig rig;
    // The flag names no kernel, so it does not affect the choice, but it has to turn up again in
    // the written value.
    rig.system.setFirmwareVariables({{"boot-args", "-v"}});
    rig.load();
    ASSERT_TRUE(rig.unlock());
    rig.journal.clear();
    ASSERT_TRUE(rig.switcher.userPick(1));
    // One read answers both whether the pick changes anything and which words to keep. A second
    // read belongs to the doubtful endings tested above, so an extra one here means that a clean
    // run was taken for a failed one.
    EXPECT_EQ(rig.childRuns(), std::vector<std::string>{"/usr/sbin/nvram -xp"});
    EXPECT_EQ(
        rig.system.privilegedArguments,
        (std::vector<std::string>{"/usr/sbin/nvram boot-args=-v arch=x86_64",
                                  "/usr/sbin/systemsetup -setkernelbootarchitecture default"}));
    EXPECT_FALSE(rig.warning.isHidden());
}

TEST(SwitchTest, UnreadableVariablesAreLoggedOncePerAction) {
    PaneRig rig;
    // Output that does not parse makes each read of the variables fail, while the tool itself runs
    // normally.
    rig.system.toolOutput[kNvramRead] = bytesOf("nvram: not a property list\n");
    rig.system.files.insert(kBootPlistPath);
    // The file names the kernel, so the next start is known even though the variables cannot be
    // read.
    rig.system.bootConfiguration = PlistDictionary{{"Kernel Architecture", "i386"}};
    // The failing reset is what makes the switch ask a second time; with a clean end there would
    // be a single read, and a repeated log line could not show.
    rig.system.reapedChildOf[kSystemSetupPath] = platform::ReapedChild{5, true, 1};
    // Keeps the unparsable output in place after the pane's own write, so that the second read
    // fails like the first.
    rig.system.nvramWritesChangeOutput = false;
    rig.load();
    EXPECT_EQ(rig.log.lines.size(), 1u);
    ASSERT_TRUE(rig.unlock());
    // The load has logged its own line by now; clearing leaves the switch to be counted alone.
    rig.log.lines.clear();
    rig.journal.clear();
    // The switch reads the variables twice (the failed reset asks again).
    ASSERT_TRUE(rig.switcher.userPick(1));
    // Two failing reads but one log line: the message is held back for the rest of the action, not
    // for the life of the pane, as the restart below shows.
    EXPECT_EQ(rig.childRuns().size(), 2u);
    EXPECT_EQ(rig.log.lines,
              std::vector<std::string>{std::string("Couldn't read nvram property list (64-bit): ") +
                                       kParseError});
    // Runs the undo left by the failed reset, so the restart starts from a settled selection.
    rig.runLoop.drain();
    rig.alerts.panelAnswer = platform::kAlertAlternateReturn;
    ASSERT_TRUE(rig.restartButton.userPress());
    EXPECT_EQ(rig.log.lines.size(), 2u) << "the restart is an action of its own";
}

TEST(SwitchTest, AWarningFromTheUnlockStaysWhenTheSwitchShowsTheLabel) {
    PaneRig rig;
    // boot-args put the selection on row 1, and the excluded model then disables that same row.
    // The user can leave it but not come back.
    rig.system.setFirmwareVariables({{"boot-args", "arch=x86_64"}});
    rig.system.stringParameters["hw.model"] = "iMac5,1";
    rig.load();
    ASSERT_TRUE(rig.unlock());
    ASSERT_EQ(rig.switcher.selectedRow(), 1);
    ASSERT_FALSE(rig.switcher.cellAtRow(1, 0)->isEnabled());
    rig.warning.setHidden(true);  // as if the label had never been shown

    ASSERT_TRUE(rig.switcher.userPick(0));
    // The switch makes the label visible but does not put the restart notice over a warning that
    // the unlock has set; the reason for the disabled row matters longer than the notice.
    EXPECT_FALSE(rig.warning.isHidden());
    EXPECT_EQ(rig.warning.stringValue(),
              "Your Mac model has a 64-bit CPU, but it does not support booting the 64-bit "
              "kernel.");
}

TEST(SwitchTest, SuddenTerminationIsTouchedOnlyWhereOfferedAndRestoredOnEveryPath) {
    {
        SwitchRig rig;
        // The journal must then show neither call, not even an enable without its disable.
        rig.system.suddenTerminationOffered = false;
        ASSERT_TRUE(rig.switcher.userPick(1));
        EXPECT_EQ(rig.journal.count("disable sudden termination"), 0u);
        EXPECT_EQ(rig.journal.count("enable sudden termination"), 0u);
        // Both writes still happen; protection from sudden termination is an extra, not a
        // condition for switching.
        EXPECT_EQ(rig.system.privilegedArguments.size(), 2u);
    }
    {
        // nvram vanished after the load: its launch raises, and the host
        // catches that at its event dispatch.
        SwitchRig rig;
        // Removed after the rig has loaded, so the failure hits the first read of the switch,
        // before anything is written.
        rig.system.files.erase(kNvramPath);
        EXPECT_THROW(rig.switcher.userPick(1), platform::LaunchException);
        EXPECT_EQ(rig.system.suddenTerminationDepth, 0);
        // The exception leaves userPick(), yet the enable is in the journal: the release must not
        // depend on the normal way out.
        EXPECT_EQ(rig.journal.count("enable sudden termination"), 1u);
        EXPECT_TRUE(rig.system.privilegedArguments.empty());
    }
    {
        SwitchRig rig;
        // Another kind of exception from the same stage: without a pipe the tool's output cannot
        // be collected. The count has to return to zero here too.
        rig.system.pipesAvailable = false;
        EXPECT_THROW(rig.switcher.userPick(1), platform::InternalInconsistencyException);
        EXPECT_EQ(rig.system.suddenTerminationDepth, 0);
        EXPECT_TRUE(rig.system.privilegedArguments.empty());
    }
}

TEST(RestartTest, ConfirmedRestartRunsTheScriptAfterTheTextsInOrder) {
    PaneRig rig;
    // Each translation differs from its key, so a panel that shows a raw key or mixes up two texts
    // is noticed.
    rig.bundle.strings = {{kRestart64, "64!"},
                          {kRestart32, "32!"},
                          {"Cancel", "Abbrechen"},
                          {"Restart", "Neustart"},
                          {kRestartTitle, "Wirklich?"}};
    rig.load();
    rig.journal.clear();

    ASSERT_TRUE(rig.restartButton.userPress());  // usable while locked

    // Picks its own entries instead of using steps(), which would drop the localized texts and the
    // panel. The search for "script" catches both the making and the running of it.
    std::vector<std::string> order;
    for (const auto& entry : rig.journal.entries)
        if (entry.starts_with("localize ") || entry.starts_with("run ") ||
            entry.starts_with("panel ") || entry.find("script") != std::string::npos)
            order.push_back(entry);
    // Both messages and the button names are looked up before the next start is known, and the
    // title comes after the read. The script is made once the panel has been answered, so it
    // cannot run ahead of the user.
    EXPECT_EQ(order, (std::vector<std::string>{
                         std::string("localize ") + kRestart64,
                         std::string("localize ") + kRestart32,
                         "localize Cancel",
                         "localize Restart",
                         "run /usr/sbin/nvram -xp",
                         std::string("localize ") + kRestartTitle,
                         "panel Wirklich?",
                         std::string("make script ") + kRestartScript,
                         std::string("execute script ") + kRestartScript,
                     }));
    ASSERT_EQ(rig.alerts.panels.size(), 1u);
    const auto& panel = rig.alerts.panels[0];
    EXPECT_EQ(panel.title, "Wirklich?");
    // Nothing in this rig names x86_64 for the next start, so the 32-bit text is chosen from the
    // two prepared ones.
    EXPECT_EQ(panel.message, "32!");
    EXPECT_EQ(panel.defaultButton, "Neustart");
    EXPECT_EQ(panel.alternateButton, "Abbrechen");
    EXPECT_EQ(panel.otherButton, "");
}

TEST(RestartTest, AnyOtherAnswerRunsNoScript) {
    // Both answers other than the default button must count as a refusal, including the third one,
    // although the panel offers no third button.
    for (int answer : {platform::kAlertAlternateReturn, platform::kAlertOtherReturn}) {
        SCOPED_TRACE(answer);
        PaneRig rig;
        rig.load();
        rig.alerts.panelAnswer = answer;
        rig.pane->reboot(&rig.restartButton);
        EXPECT_EQ(rig.alerts.panels.size(), 1u);
        EXPECT_EQ(rig.journal.count("make script"), 0u);
    }
}

TEST(RestartTest, ScriptErrorsAreIgnored) {
    PaneRig rig;
    rig.load();
    // The script is run and reports a failure. Neither a log line nor a second panel follows; the
    // one panel counted below is the question itself.
    rig.system.scriptError = platform::Failure{"System Events got an error."};
    rig.pane->reboot(&rig.restartButton);
    EXPECT_EQ(rig.journal.count("execute script"), 1u);
    EXPECT_TRUE(rig.log.lines.empty());
    EXPECT_EQ(rig.alerts.panels.size(), 1u);
}

TEST(RestartTest, TheMessageNamesTheNextStart) {
    struct Case {
        const char* name;
        std::optional<std::string> bootArgs;
        std::optional<std::string> bootFileArchitecture;
        int switchTo;  // -1: no switch before the restart
        const char* message;
    };
    // The order of precedence is the boot file, then boot-args, then the running kernel. The
    // second case falls through to the running 32-bit kernel, and the third has x86_64 in
    // boot-args but i386 in the file, which wins. In the last case the reset ends cleanly while
    // the file still names i386: the pick stands, yet the message says 32-bit, so it follows the
    // machine and not the selected row.
    const std::vector<Case> cases = {
        {"boot-args name x86_64", "arch=x86_64", std::nullopt, -1, kRestart64},
        {"nothing named, 32-bit running", std::nullopt, std::nullopt, -1, kRestart32},
        {"boot file i386 wins over boot-args", "arch=x86_64", "i386", -1, kRestart32},
        {"after switching to row 1", std::nullopt, std::nullopt, 1, kRestart64},
        {"after switching to row 1, boot file i386", std::nullopt, "i386", 1, kRestart32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PaneRig rig;
        PlistDictionary variables;
        if (c.bootArgs) variables["boot-args"] = *c.bootArgs;
        rig.system.setFirmwareVariables(variables);
        if (c.bootFileArchitecture) {
            rig.system.files.insert(kBootPlistPath);
            rig.system.bootConfiguration =
                PlistDictionary{{"Kernel Architecture", *c.bootFileArchitecture}};
        }
        rig.load();
        if (c.switchTo >= 0) {
            ASSERT_TRUE(rig.unlock());
            ASSERT_TRUE(rig.switcher.userPick(c.switchTo));
            // No undo is waiting, so the restart is asked with the picked row still selected.
            ASSERT_TRUE(rig.runLoop.queue.empty());
        }
        // Declining is enough, since the message is already in the recorded panel and no script
        // has to run.
        rig.alerts.panelAnswer = platform::kAlertAlternateReturn;
        ASSERT_TRUE(rig.restartButton.userPress());
        ASSERT_EQ(rig.alerts.panels.size(), 1u);
        EXPECT_EQ(rig.alerts.panels[0].message, c.message);
    }
}

TEST(NameTableTest, EveryPublishedSelectorReachesItsOperation) {
    PaneRig rig;
    EXPECT_TRUE(rig.pane->performAction("mainViewDidLoad", {}));
    // The result true says that the name was found; the read of the variables shows that the load
    // really ran.
    EXPECT_EQ(rig.childRuns(), std::vector<std::string>{"/usr/sbin/nvram -xp"});

    EXPECT_TRUE(
        rig.pane->performAction("authorizationViewDidAuthorize:", platform::Argument(&rig.lock)));
    EXPECT_TRUE(rig.switcher.isEnabled());
    EXPECT_TRUE(
        rig.pane->performAction("authorizationViewDidDeauthorize:", platform::Argument(&rig.lock)));
    EXPECT_FALSE(rig.switcher.isEnabled());

    EXPECT_TRUE(rig.pane->performAction("switchBack:", platform::Number{1}));
    EXPECT_EQ(rig.switcher.selectedRow(), 1);
    // The name is right but there is no number to select by, so the call is refused and the row
    // stays as it was.
    EXPECT_FALSE(rig.pane->performAction("switchBack:", {}));
    EXPECT_EQ(rig.switcher.selectedRow(), 1);

    rig.journal.clear();
    EXPECT_TRUE(
        rig.pane->performAction("switchCPUArchitecture:", platform::Argument(&rig.switcher)));
    // The disable marks the beginning of a switch, so its single entry shows that the selector
    // reached the operation once.
    EXPECT_EQ(rig.journal.count("disable sudden termination"), 1u);

    rig.alerts.panelAnswer = platform::kAlertAlternateReturn;
    EXPECT_TRUE(rig.pane->performAction("reboot:", platform::Argument(&rig.restartButton)));
    EXPECT_EQ(rig.alerts.panels.size(), 1u);

    // The colon is part of the name. Without it the selector is unknown, even with a fitting
    // argument.
    EXPECT_FALSE(rig.pane->performAction("switchBack", platform::Number{0}));
    EXPECT_FALSE(rig.pane->performAction("frobnicate:", {}));
}

TEST(NameTableTest, OutletsConnectOnlyByNameAndKind) {
    PaneRig rig;
    platform::TextField label;
    platform::Button button;
    platform::Matrix matrix;
    platform::AuthorizationView view{rig.authority};

    // The first six calls use a known name with a control of the wrong kind. The last two use a
    // matrix, the kind `_switcherMatrix` takes, but with a name lacking its underscore or an empty
    // one. Each has to be refused, since a control stored under the wrong kind would be misused
    // later.
    EXPECT_FALSE(rig.pane->connectOutlet("_switcherMatrix", label));
    EXPECT_FALSE(rig.pane->connectOutlet("_rebootWarningTxt", button));
    EXPECT_FALSE(rig.pane->connectOutlet("_rebootButton", matrix));
    EXPECT_FALSE(rig.pane->connectOutlet("_authorizationView", label));
    EXPECT_FALSE(rig.pane->connectOutlet("_versionTxt", view));
    EXPECT_FALSE(rig.pane->connectOutlet("_copyrightTxt", matrix));
    EXPECT_FALSE(rig.pane->connectOutlet("switcherMatrix", matrix));
    EXPECT_FALSE(rig.pane->connectOutlet("", matrix));

    // A refused connection leaves the earlier one in place.
    rig.load();
    EXPECT_EQ(rig.version.stringValue(), "1.0");
    EXPECT_EQ(label.stringValue(), "");

    // A fitting connection replaces the earlier one, and the next load writes to the new label.
    EXPECT_TRUE(rig.pane->connectOutlet("_versionTxt", label));
    rig.load();
    EXPECT_EQ(label.stringValue(), "1.0");
}

}  // namespace
}  // namespace archvane::fakes
