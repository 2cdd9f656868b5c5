// SPDX-License-Identifier: GPL-3.0-or-later
// Loading the pane: the next start, the missing-tools sheet, the labels, the
// firmware output and the pipe assertion.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/pane_rig.h"

namespace archvane::fakes {
namespace {

using platform::kOffState;
using platform::kOnState;

// Each test builds its own PaneRig, changes the fake system, bundle or controls, calls load(), and
// then compares the controls, the log lines and the journal of calls with what it expects. All
// setup has to come before load(), because that one call reads the tools, the boot file and the
// machine name and fills the controls. Journal entries are matched by their text and often by
// their position, so the order of the pane's steps is pinned along with its results. Tables of
// cases run through a loop with a new rig per case, so nothing carries over from one to the next.
constexpr const char* kMissingMessage =
    "This preference pane requires the following command line tools: /usr/bin/lipo and "
    "/usr/sbin/nvram. Since your computer is missing one of these tools for some reason, this "
    "pane cannot do anything.";
// Both texts serve as lookup key and as fallback: the pane asks the bundle for a translation under
// this exact wording and shows the wording itself when there is none. The same sentences stand in
// the list of controller keys in resources_test.cpp, so a change has to reach both places.
constexpr const char* kMissingTitle = "Sorry, but a required tool was not found.";
// The parser's error text follows directly, so the space at the end counts in the exact comparison
// of log lines.
constexpr const char* kLogPrefix = "Couldn't read nvram property list (64-bit): ";

// Unreadable puts the path among the existing files but scripts no contents, so a read is
// attempted and yields nothing. WithoutKey yields a dictionary that lacks the one key of interest.
enum class BootFile { Absent, Unreadable, WithoutKey, WithValue };

// The table fills this struct by position, so fields can't be reordered without the rows. The
// architecture is a PlistValue rather than a string so that a row can hold a number, as the one
// with 64 does.
struct NextStartCase {
    const char* name;
    BootFile bootFile;
    PlistValue architecture;             // "Kernel Architecture" when WithValue
    std::optional<PlistValue> bootArgs;  // nothing: no boot-args variable
    std::optional<std::string> machine;  // nothing: the hw.machine query fails
    bool expect64Bit;
};

// Turns one case into the state of the fakes and has to run before load(). The firmware variables
// are set before the override for non-string values, since that override is filed under the tool
// output as it then stands.
void script(PaneRig& rig, const NextStartCase& c) {
    if (c.bootFile != BootFile::Absent) rig.system.files.insert(kBootPlistPath);
    if (c.bootFile == BootFile::WithoutKey)
        rig.system.bootConfiguration = PlistDictionary{{"Kernel Flags", ""}};
    if (c.bootFile == BootFile::WithValue)
        rig.system.bootConfiguration = PlistDictionary{{"Kernel Architecture", c.architecture}};
    // A second variable keeps the dictionary from being empty, so a case without boot-args still
    // tests a store that parsed properly.
    PlistDictionary variables{{"efi-boot-device", "<array/>"}};
    if (c.bootArgs) variables["boot-args"] = *c.bootArgs;
    rig.system.setFirmwareVariables(variables);
    // A non-string boot-args cannot travel through the fake's text form.
    if (c.bootArgs && !c.bootArgs->isString())
        rig.system.parsedWithoutError[rig.system.toolOutput[kNvramRead]] = PlistValue(variables);
    // The erase is needed because the rig starts with a machine name of its own; merely skipping
    // the assignment would leave the query succeeding.
    if (c.machine)
        rig.system.stringParameters["hw.machine"] = *c.machine;
    else
        rig.system.stringParameters.erase("hw.machine");
}

// The rows fix the precedence: an exact, case-sensitive file value first, then boot-args, then the
// running machine. Boot-args naming both architectures mean 32-bit in either order, so
// "arch=x86_64 arch=i386" on an x86_64 machine expects row 0. For the machine name, "x86_64h"
// still counts as 64-bit while the shorter "x86_6" doesn't, and a failed query counts as 32-bit.
const std::vector<NextStartCase> kNextStartCases = {
    {"file x86_64 beats boot-args i386", BootFile::WithValue, "x86_64", "arch=i386", "i386", true},
    {"file i386 beats a running 64-bit kernel", BootFile::WithValue, "i386", std::nullopt, "x86_64",
     false},
    {"file i386 beats boot-args x86_64", BootFile::WithValue, "i386", "arch=x86_64", "x86_64",
     false},
    {"file value in other case is ignored", BootFile::WithValue, "X86_64", std::nullopt, "i386",
     false},
    {"file value I386 is ignored, boot-args decide", BootFile::WithValue, "I386", "arch=x86_64",
     "i386", true},
    {"empty file value is ignored", BootFile::WithValue, "", std::nullopt, "x86_64", true},
    {"non-string file value is ignored", BootFile::WithValue, 64, "arch=i386", "x86_64", false},
    {"unreadable file counts as none", BootFile::Unreadable, "", "arch=x86_64", "i386", true},
    {"file without the key counts as none", BootFile::WithoutKey, "", std::nullopt, "i386", false},
    {"i386 among other boot arguments", BootFile::Absent, "", "-v arch=i386 debug=0x144", "x86_64",
     false},
    {"both, x86_64 first: i386 wins", BootFile::Absent, "", "arch=x86_64 arch=i386", "x86_64",
     false},
    {"both, i386 first: i386 wins", BootFile::Absent, "", "arch=i386 arch=x86_64", "x86_64", false},
    {"boot-args x86_64 on a 32-bit kernel", BootFile::Absent, "", "arch=x86_64", "i386", true},
    {"plain substring, no word boundary", BootFile::Absent, "", "xarch=x86_64", "i386", true},
    {"boot-args without arch: running 64-bit", BootFile::Absent, "", "-v", "x86_64", true},
    {"non-string boot-args is ignored", BootFile::Absent, "", PlistValue(7), "x86_64", true},
    {"nothing named: running 32-bit", BootFile::Absent, "", std::nullopt, "i386", false},
    {"nothing named: running 64-bit", BootFile::Absent, "", std::nullopt, "x86_64", true},
    {"machine longer than x86_64", BootFile::Absent, "", std::nullopt, "x86_64h", true},
    {"machine shorter than x86_64", BootFile::Absent, "", std::nullopt, "x86_6", false},
    {"hw.machine query fails", BootFile::Absent, "", std::nullopt, std::nullopt, false},
};

TEST(NextStartTest, LoadSelectsTheOptionTheMachineStartsNext) {
    for (const auto& c : kNextStartCases) {
        SCOPED_TRACE(c.name);
        PaneRig rig;
        script(rig, c);
        rig.load();

        // Row 0 is the 32-bit option and row 1 the 64-bit one.
        EXPECT_EQ(rig.switcher.selectedRow(), c.expect64Bit ? 1 : 0);
        EXPECT_EQ(rig.switcher.cellAtRow(0, 0)->state(), c.expect64Bit ? kOffState : kOnState);
        // The firmware variables are read first, whatever decides.
        EXPECT_EQ(rig.childRuns(), std::vector<std::string>{"/usr/sbin/nvram -xp"});
        const auto& entries = rig.journal.entries;
        auto run = std::find(entries.begin(), entries.end(), "run /usr/sbin/nvram -xp");
        auto fileTest =
            std::find(entries.begin(), entries.end(), std::string("exists ") + kBootPlistPath);
        // The iterators compare by position in the journal. Had the tool not been run, its search
        // would give end(), which is less than nothing, and the check would fail.
        EXPECT_LT(run, fileTest);
        // An existing file is read once even when the read yields nothing or the key is absent;
        // without the file, the existence test is all that happens.
        EXPECT_EQ(rig.journal.count("read file"), c.bootFile == BootFile::Absent ? 0u : 1u);
        EXPECT_TRUE(rig.log.lines.empty());
    }
}

// The machine name would select row 1 if it were read, so row 0 shows that the failure, not the
// name, decided. The journal then proves that the size query came first and the value read was
// really tried.
TEST(NextStartTest, AFailingValueReadAfterTheSizeQueryAnswersNo) {
    PaneRig rig;
    rig.system.stringParameters["hw.machine"] = "x86_64";
    rig.system.valueReadFails.insert("hw.machine");
    rig.load();
    EXPECT_EQ(rig.switcher.selectedRow(), 0);
    EXPECT_EQ(rig.journal.matching("sysctl hw.machine"),
              (std::vector<std::string>{"sysctl hw.machine size", "sysctl hw.machine"}));
}

TEST(LoadTest, WithTheToolsPresentStartsOneChildAndAsksNoProbe) {
    PaneRig rig;
    rig.load();

    EXPECT_EQ(rig.childRuns(), std::vector<std::string>{"/usr/sbin/nvram -xp"});
    EXPECT_EQ(rig.journal.count("sysctl hw.cpu64bit_capable"), 0u);
    EXPECT_EQ(rig.journal.count("sysctl hw.model"), 0u);
    EXPECT_EQ(rig.journal.count("gestalt"), 0u);
    // The order matters as well as the content: lipo is looked for before nvram.
    EXPECT_EQ(rig.journal.matching("exists /usr/"),
              (std::vector<std::string>{"exists /usr/bin/lipo", "exists /usr/sbin/nvram"}));
    // Read to the end before the wait.
    EXPECT_EQ(rig.journal.matching("read output").size(), 1u);
    const auto& e = rig.journal.entries;
    // A child that fills the pipe blocks until someone reads from it, so waiting for its exit
    // before draining the output could hang both sides.
    EXPECT_LT(std::find(e.begin(), e.end(), "read output"),
              std::find(e.begin(), e.end(), "wait for /usr/sbin/nvram"));
    // With the pipe made first, running out of pipes is noticed before there is a task to launch,
    // which NoPipeTest relies on.
    EXPECT_LT(std::find(e.begin(), e.end(), "make pipe"),
              std::find(e.begin(), e.end(), "make task"));

    // The lock is prepared; the option group stays as the interface left it.
    ASSERT_EQ(rig.lock.authorizationRights().size(), 1u);
    // The whole item is compared: the right's name, an empty value and zero flags.
    EXPECT_EQ(rig.lock.authorizationRights()[0],
              (platform::AuthorizationItem{"system.privilege.admin", {}, 0}));
    EXPECT_EQ(rig.lock.delegate(), rig.pane.get());
    EXPECT_TRUE(rig.lock.autoupdate());
    EXPECT_TRUE(rig.lock.isEnabled());
    EXPECT_FALSE(rig.switcher.isEnabled());
    EXPECT_TRUE(rig.restartButton.isEnabled());
    EXPECT_TRUE(rig.warning.isHidden());
    EXPECT_TRUE(rig.alerts.sheets.empty());

    EXPECT_EQ(rig.version.stringValue(), "1.0");
    EXPECT_EQ(rig.copyright.stringValue(), "Copyright (localized)");
}

TEST(LoadTest, MissingInformationKeysReachTheLabelsAsNothing) {
    PaneRig rig;
    rig.bundle.info.clear();
    rig.bundle.localizedInfo = {{"NSHumanReadableCopyright", 2024}};  // not a string
    // Old text in both labels shows that load() overwrites them with an empty string instead of
    // skipping a missing or non-string value.
    rig.version.setStringValue("stale");
    rig.copyright.setStringValue("stale");
    rig.load();
    EXPECT_EQ(rig.version.stringValue(), "");
    EXPECT_EQ(rig.copyright.stringValue(), "");
}

// The present paths replace the rig's whole set of files, and the existence tests are the exact
// journal entries expected, in order.
struct MissingToolCase {
    const char* name;
    std::vector<std::string> present;
    std::vector<std::string> existenceTests;
};

// The tool check stops at the first missing one: without lipo, nvram is not looked for, even when
// both are absent. Loading then ends with the sheet, before the lock gets its rights or delegate
// and before a pipe is made.
TEST(MissingToolsTest, ShowsTheSheetDisablesThreeControlsAndRunsNothing) {
    const std::vector<MissingToolCase> cases = {
        {"lipo missing", {kNvramPath, kSystemSetupPath}, {"exists /usr/bin/lipo"}},
        {"nvram missing", {kLipoPath}, {"exists /usr/bin/lipo", "exists /usr/sbin/nvram"}},
        {"neither present", {}, {"exists /usr/bin/lipo"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PaneRig rig;
        rig.system.files = {c.present.begin(), c.present.end()};
        // Translations that differ from their keys prove that the sheet shows the looked-up text
        // and not the key.
        rig.bundle.strings = {{kMissingTitle, "Titel"}, {kMissingMessage, "Nachricht"}};
        // The option group is normally disabled after a load, so it is switched on here to make
        // the pane's own disabling visible.
        rig.switcher.setEnabled(true);
        rig.load();

        EXPECT_EQ(rig.journal.matching("exists"), c.existenceTests);
        EXPECT_TRUE(rig.childRuns().empty());
        EXPECT_EQ(rig.journal.count("make pipe"), 0u);
        // The message is looked up before the title, and the comparison holds that order.
        EXPECT_EQ(rig.journal.matching("localize"),
                  (std::vector<std::string>{std::string("localize ") + kMissingMessage,
                                            std::string("localize ") + kMissingTitle}));
        ASSERT_EQ(rig.alerts.sheets.size(), 1u);
        EXPECT_EQ(rig.alerts.sheets[0].title, "Titel");
        EXPECT_EQ(rig.alerts.sheets[0].message, "Nachricht");
        EXPECT_EQ(rig.alerts.sheets[0].window, &rig.window);

        EXPECT_FALSE(rig.switcher.isEnabled());
        EXPECT_FALSE(rig.switcher.cellAtRow(0, 0)->isEnabled());
        EXPECT_FALSE(rig.switcher.cellAtRow(1, 0)->isEnabled());
        EXPECT_FALSE(rig.restartButton.isEnabled());
        EXPECT_FALSE(rig.lock.isEnabled());
        EXPECT_EQ(rig.lock.delegate(), nullptr);
        EXPECT_TRUE(rig.lock.authorizationRights().empty());
        // The labels are filled before the tool check.
        EXPECT_EQ(rig.version.stringValue(), "1.0");
        EXPECT_EQ(rig.copyright.stringValue(), "Copyright (localized)");
        // The lock cannot be opened afterwards.
        EXPECT_FALSE(rig.unlock());
        EXPECT_TRUE(rig.childRuns().empty());
    }
}

TEST(MissingToolsTest, TheEnglishTextsAreShownUnchangedWithoutATranslation) {
    PaneRig rig;
    // The rig's other files stay, so one missing tool is enough to bring up the sheet.
    rig.system.files.erase(kLipoPath);
    rig.load();
    ASSERT_EQ(rig.alerts.sheets.size(), 1u);
    EXPECT_EQ(rig.alerts.sheets[0].title, kMissingTitle);
    EXPECT_EQ(rig.alerts.sheets[0].message, kMissingMessage);
}

struct FirmwareOutputCase {
    const char* name;
    Bytes output;
    bool bootFileNames64Bit;
    std::string machine;
    bool expect64Bit;
};

// A parse error costs one log line and removes only boot-args from the decision; the boot file and
// the running machine are still asked. The comparison with a one-element vector rules out a second
// line.
TEST(FirmwareOutputTest, UnparsableOutputLogsOnceAndTheOtherSourcesDecide) {
    // The text row contains arch=x86_64 and still expects 32-bit: output that doesn't parse is not
    // searched for arguments, so the i386 machine decides.
    const std::vector<FirmwareOutputCase> cases = {
        {"empty output, file decides", {}, true, "i386", true},
        {"empty output, running kernel decides", {}, false, "x86_64", true},
        {"text output, running kernel decides", bytesOf("boot-args\tarch=x86_64\n"), false, "i386",
         false},
        {"cut-off XML", bytesOf("<?xml version=\"1.0\"?><plist><dict><key>boot-args"), false,
         "i386", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PaneRig rig;
        rig.system.toolOutput[kNvramRead] = c.output;
        if (c.bootFileNames64Bit) {
            rig.system.files.insert(kBootPlistPath);
            rig.system.bootConfiguration = PlistDictionary{{"Kernel Architecture", "x86_64"}};
        }
        rig.system.stringParameters["hw.machine"] = c.machine;
        rig.load();

        EXPECT_EQ(rig.log.lines, std::vector<std::string>{std::string(kLogPrefix) + kParseError});
        EXPECT_EQ(rig.switcher.selectedRow(), c.expect64Bit ? 1 : 0);
    }
}

// Logging depends on the parser giving an error, not on the result being unusable. Two of the
// values mention arch=x86_64 or boot-args, yet row 0 shows that neither is taken for a dictionary
// of variables.
TEST(FirmwareOutputTest, NothingWithoutAnErrorOrANonDictionaryIsNotLogged) {
    struct Case {
        const char* name;
        std::optional<PlistValue> parsed;
    };
    const std::vector<Case> cases = {
        {"nothing, no error", std::nullopt},
        {"a string, not a dictionary", PlistValue("arch=x86_64")},
        {"an array holding boot-args", PlistValue(platform::PlistArray{"boot-args"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PaneRig rig;
        rig.system.toolOutput[kNvramRead] = bytesOf("odd");
        // The scripted result is filed under the output bytes, so both lines must use the same
        // text.
        rig.system.parsedWithoutError[bytesOf("odd")] = c.parsed;
        rig.load();
        EXPECT_TRUE(rig.log.lines.empty());
        EXPECT_EQ(rig.switcher.selectedRow(), 0);  // running kernel: i386
    }
}

TEST(NoPipeTest, TheAssertionFailsBeforeAnythingIsLaunched) {
    PaneRig rig;
    rig.system.pipesAvailable = false;
    // The exception is caught by hand because its fields are examined one by one afterwards.
    try {
        rig.load();
        FAIL() << "expected the assertion to raise";
    } catch (const platform::InternalInconsistencyException& failure) {
        EXPECT_EQ(failure.method(), "outputOfTaskWithLaunchPath:arguments:");
        EXPECT_EQ(failure.file(), "ArchvanePref.cpp");
        EXPECT_EQ(failure.description(), "Looks like we're out of pipes. Oh no!");
        // The middle of the description is an address that differs between runs, so just its two
        // ends are compared.
        EXPECT_TRUE(failure.object().starts_with("<ArchvanePref: 0x")) << failure.object();
        EXPECT_TRUE(failure.object().ends_with(">"));
        // Any positive line will do, so edits to the controller don't break the test.
        EXPECT_GT(failure.line(), 0);
    }
    EXPECT_TRUE(rig.childRuns().empty());
    EXPECT_EQ(rig.journal.count("read output"), 0u);
    // The handler reports the failure to the system log.
    ASSERT_EQ(rig.log.lines.size(), 1u);
    EXPECT_NE(rig.log.lines[0].find("Looks like we're out of pipes. Oh no!"), std::string::npos);
}

}  // namespace
}  // namespace archvane::fakes
