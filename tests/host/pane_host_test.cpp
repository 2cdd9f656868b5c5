// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/pane_host.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "host/interface_loader.h"
#include "host/run_loop.h"
#include "plist/property_list_io.h"
#include "test_bundle.h"
#include "tests/support/fake_services.h"
#include "tests/support/files.h"
#include "tests/support/simulated_mac.h"
#include "tests/support/temporary_folder.h"

#include "macsim/authority.h"
#include "macsim/machine.h"
#include "macsim/services.h"

namespace archvane::host {
namespace fs = std::filesystem;
namespace {

using archvane::testing::TemporaryFolder;
using platform::PlistArray;
using platform::PlistDictionary;
using platform::PlistValue;
using testing::BundleRecipe;

// Loads preference panes into a PaneHost and checks what the host builds, logs, survives and
// refuses. The fixture makes a bundle from a recipe, loads it with fake services, and its tests
// act as a person would through press and dispatch, then read the controls and the log lines. The
// fakes belong to the fixture, so loads within one test share them. The tests after the fixture
// load the bundle the build makes, first on a simulated Mac, then with one control removed from
// its interface.
class PaneHostTest : public ::testing::Test {
  protected:
    // Without an `error` a failed load fails the test here; with one, the caller expects a failure
    // and gets the reason instead. Either way the result may be null. The check cannot be an
    // ASSERT, which returns nothing from a function that has a result, so callers assert on the
    // host before using it.
    std::unique_ptr<PaneHost> load(const BundleRecipe& recipe, std::string* error = nullptr,
                                   std::vector<std::string> languages = {"en"},
                                   std::size_t maxDeferred = 10000) {
        // Each load gets a numbered folder of its own, starting at 0, so several bundles in one
        // test do not overwrite each other.
        fs::path path = testing::makeBundle(m_temp.path() / std::to_string(m_bundles++), recipe);
        std::string why;
        auto host = testing::loadPane(PaneHostOptions{.bundlePath = path,
                                                      .system = m_system,
                                                      .authority = m_authority,
                                                      .alerts = m_alerts,
                                                      .onLogLine = {},
                                                      .languages = std::move(languages),
                                                      .echo = LogEcho::None,
                                                      .maxDeferredCallsPerSettle = maxDeferred},
                                      &why);
        if (error)
            *error = why;
        else
            EXPECT_TRUE(host) << why;
        return host;
    }

    /// Presses the button with that identifier as a person would.
    static EventOutcome press(PaneHost& host, const std::string& identifier) {
        // The identifier must name a button: the expectation below reports a wrong one but does
        // not stop the press. Going through dispatch, rather than calling userPress directly, is
        // what turns a raise into an outcome and lets deferred calls run afterwards.
        const ControlEntry* entry = host.control(identifier);
        EXPECT_TRUE(entry && entry->button()) << identifier;
        return host.dispatch([entry] { entry->button()->userPress(); });
    }

    // Looks for the text anywhere in a line, among all lines since the load began, so it cannot
    // tell which event wrote it.
    static bool logHas(const PaneHost& host, const std::string& text) {
        return std::any_of(
            host.logLines().begin(), host.logLines().end(),
            [&](const std::string& line) { return line.find(text) != std::string::npos; });
    }

    TemporaryFolder m_temp;
    int m_bundles = 0;
    fakes::FakeSystem m_system;
    fakes::FakeAuthority m_authority;
    fakes::FakeAlerts m_alerts;
};

TEST_F(PaneHostTest, BuildsTheControlsInLayoutOrderLocalizedAndConnected) {
    auto host = load(testing::testPaneRecipe(), nullptr, {"de"});
    ASSERT_TRUE(host);
    const std::vector<ControlEntry>& controls = host->controls();
    // An assertion, since the lines below index into the list.
    ASSERT_EQ(controls.size(), 9u);
    EXPECT_EQ(controls[0].identifier, "label");
    EXPECT_EQ(controls[0].kind, ControlKind::TextField);
    EXPECT_EQ(controls[0].style, "heading");
    EXPECT_EQ(controls[0].row, "top");
    EXPECT_EQ(controls[1].align, Align::Trailing);
    EXPECT_TRUE(controls[1].control->isHidden());
    EXPECT_EQ(controls[1].textField()->stringValue(), "Untranslated");  // a key the table lacks
    EXPECT_EQ(controls[2].kind, ControlKind::Matrix);
    EXPECT_EQ(controls[8].kind, ControlKind::AuthorizationView);
    EXPECT_EQ(host->firstOfKind(ControlKind::Button)->identifier, "press");
    // A control is found by its outlet name or by its identifier, and the two differ: the outlet
    // _lockView belongs to the control "lock".
    EXPECT_EQ(host->controlForOutlet("_lockView")->identifier, "lock");
    EXPECT_EQ(host->control("nothing"), nullptr);

    platform::Matrix* group = host->control("group")->matrix();
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->cellAtRow(0, 0)->title(), "Erste Option");
    EXPECT_EQ(group->cellAtRow(1, 0)->title(), "Zweite Option");
    EXPECT_EQ(group->selectedRow(), 1);
    // Disabling the matrix must reach its cells too, not just the group.
    EXPECT_FALSE(group->isEnabled());
    EXPECT_FALSE(group->cellAtRow(0, 0)->isEnabled());
    EXPECT_EQ(host->control("press")->button()->title(), "Drücken");
    // The action goes to the pane object itself, under the selector text given in the interface.
    EXPECT_EQ(group->targetAction().target, &host->pane());
    EXPECT_EQ(group->targetAction().action, "pick:");

    // The window had its localized title before mainViewDidLoad, which filled
    // the connected label from the pane's own (localized) bundle.
    EXPECT_EQ(host->window().title(), "Testfenster");
    EXPECT_EQ(host->paneName(), "Testbereich");
    EXPECT_EQ(host->language(), "de");
    EXPECT_TRUE(host->loadOutcome());
    ASSERT_FALSE(host->logLines().empty());
    EXPECT_EQ(host->logLines()[0], "loaded in Testfenster");
    // The interface gave this label its first text; the pane replaced it while loading, so this
    // also shows that the outlet was connected by then.
    EXPECT_EQ(host->control("label")->textField()->stringValue(), "Testbereich");
    // Folder 0, as this is the test's first load.
    EXPECT_EQ(host->bundle().bundlePath(), (m_temp.path() / "0" / "Test.prefPane").string());
}

TEST_F(PaneHostTest, TheWindowIsNamedAfterThePaneWhenTheInterfaceHasNoTitle) {
    BundleRecipe recipe = testing::testPaneRecipe();
    // The recipe holds the interface as a property list value, so the dictionary is copied out,
    // changed and put back.
    PlistDictionary interface = *recipe.interface->dictionary();
    interface.erase("Title");
    recipe.interface = interface;
    auto host = load(recipe, nullptr, {"de"});
    ASSERT_TRUE(host);
    // With no title in the interface, the window takes the pane's localized name, the same
    // "Testbereich" that paneName gives above.
    EXPECT_EQ(host->window().title(), "Testbereich");
}

TEST_F(PaneHostTest, WhatThePaneRaisesIsLoggedAndTheHostKeepsRunning) {
    auto host = load(testing::testPaneRecipe());
    ASSERT_TRUE(host);
    EventOutcome asserted = press(*host, "assert");
    ASSERT_FALSE(asserted);
    // The outcome carries the kind of failure, while the log gets two lines: one from the
    // assertion handler and one from the host, which says where it caught it.
    EXPECT_EQ(asserted.error().code, base::kRaisedInconsistency);
    EXPECT_TRUE(
        logHas(*host, "*** Assertion failure in fail (TestPane)"));  // the handler's own line
    EXPECT_TRUE(logHas(*host, "Caught an internal inconsistency at event dispatch"));
    EventOutcome launched = press(*host, "launch");
    ASSERT_FALSE(launched);
    EXPECT_EQ(launched.error(),
              (base::Error{base::kRaisedLaunchFailure, "launch path not accessible"}));
    EXPECT_TRUE(logHas(*host,
                       "Caught a tool that could not be started at event dispatch; the pane keeps "
                       "running: launch path not accessible"));
    // An ordinary C++ exception from any event is caught as well; its what() becomes the message.
    EventOutcome thrown = host->dispatch([] { throw std::out_of_range("some index"); });
    ASSERT_FALSE(thrown);
    EXPECT_EQ(thrown.error(), (base::Error{base::kRaisedException, "some index"}));
    EXPECT_TRUE(logHas(*host, "some index"));

    // Exactly one new line shows that the pane still answers and that nothing left from the failed
    // events runs with this press.
    std::size_t before = host->logLines().size();
    EXPECT_TRUE(press(*host, "press"));
    ASSERT_EQ(host->logLines().size(), before + 1);
    EXPECT_EQ(host->logLines().back(), "pressed");
}

TEST_F(PaneHostTest, DeferredCallsRunAfterTheEventOnceAndOnlyInTheDefaultMode) {
    auto host = load(testing::testPaneRecipe());
    ASSERT_TRUE(host);
    // The load may have written lines of its own; counting them first lets the comparison below
    // look at this event alone.
    std::size_t start = host->logLines().size();
    // The outer event goes on after the inner one: no deferred call may run
    // until the outermost event has ended.
    EXPECT_TRUE(host->dispatch([&] {
        // press dispatches on its own, so this is an event inside an event, and its end must not
        // start the deferred calls.
        EXPECT_TRUE(press(*host, "defer"));
        host->log().writeLine("outer event ends");
    }));
    std::vector<std::string> lines(host->logLines().begin() + static_cast<std::ptrdiff_t>(start),
                                   host->logLines().end());
    // "placed" comes from the button's action. Each deferred call also finishes before the next
    // one starts, so the two never interleave.
    EXPECT_EQ(lines,
              (std::vector<std::string>{"placed", "outer event ends", "deferred 1",
                                        "deferred 1 done", "deferred 2", "deferred 2 done"}));
    EXPECT_EQ(host->runLoop().pendingCount(platform::kDefaultRunLoopMode), 0u);
    // A call placed for another mode is neither run nor dropped; it stays in the queue.
    EXPECT_EQ(host->runLoop().pendingCount("OtherMode"), 1u);

    // A second event settles the loop again, which would repeat the deferred calls had they not
    // been taken off the queue.
    EXPECT_TRUE(press(*host, "press"));
    EXPECT_EQ(host->logLines().back(), "pressed");  // nothing ran again
}

TEST_F(PaneHostTest, ALoopThatNeverGoesIdleIsCutOffAndLogged) {
    // A limit of 25 in place of the fixture's 10000 keeps the test quick and gives the message a
    // number to check.
    auto host = load(testing::testPaneRecipe(), nullptr, {"en"}, 25);
    ASSERT_TRUE(host);
    // Reaching the limit is not a failure of the event: the press still succeeds, and only the log
    // tells of it.
    EXPECT_TRUE(press(*host, "loop"));
    EXPECT_TRUE(logHas(*host, "The run loop did not settle: 25 deferred calls ran"));
    // The call that was next when the limit was reached stays queued.
    EXPECT_EQ(host->runLoop().pendingCount(platform::kDefaultRunLoopMode), 1u);
}

TEST_F(PaneHostTest, AFailureDuringTheLoadIsLoggedAndThePaneStaysUp) {
    BundleRecipe recipe = testing::testPaneRecipe();
    // The test pane reads this key from its Info.plist and raises while loading.
    recipe.info["TestRaiseAtLoad"] = "yes";
    auto host = load(recipe);
    ASSERT_TRUE(host);
    // The host exists although the pane's own loading failed; loadOutcome is where the two are
    // told apart.
    EXPECT_FALSE(host->loadOutcome());
    EXPECT_TRUE(logHas(*host, "raised at load"));
    EXPECT_TRUE(press(*host, "press"));
}

TEST_F(PaneHostTest, UpdateStatusLocksALapsedAuthorizationAndTellsThePane) {
    auto host = load(testing::testPaneRecipe());
    ASSERT_TRUE(host);
    platform::AuthorizationView* lock = host->controlForOutlet("_lockView")->authorizationView();
    // updateStatus is expected to act on this view because it updates itself; without that the
    // check below would prove nothing.
    ASSERT_TRUE(lock->autoupdate());
    std::string password = "secret";
    EXPECT_TRUE(host->dispatch([&] { lock->userUnlock("admin", password); }));
    EXPECT_TRUE(lock->isAuthorized());
    // A first update while the right still holds must change nothing, so the lock seen later comes
    // from the lapse and not from updating as such.
    host->updateStatus();
    EXPECT_TRUE(lock->isAuthorized());  // still holds
    // The right is lost at the authority, without the view being told; the next updateStatus has
    // to notice it.
    m_authority.lapse();
    host->updateStatus();
    EXPECT_FALSE(lock->isAuthorized());
    // The pane writes this line itself, which shows that it was told and not just that the view
    // changed.
    EXPECT_EQ(host->logLines().back(), "deauthorized");
}

TEST_F(PaneHostTest, LoadErrorsNameWhatIsMissing) {
    // Starts from a fresh, working recipe each time, so a case has the one fault its change makes.
    auto withInfo = [](std::function<void(PlistDictionary&)> change) {
        BundleRecipe recipe = testing::testPaneRecipe();
        change(recipe.info);
        return recipe;
    };
    // The same for the interface's objects: the array is copied out, changed, and put back into
    // the interface and then into the recipe. Leaving out either step back would load the
    // unchanged interface.
    auto withObjects = [](std::function<void(PlistArray&)> change) {
        BundleRecipe recipe = testing::testPaneRecipe();
        PlistDictionary interface = *recipe.interface->dictionary();
        PlistArray objects = *interface["Objects"].array();
        change(objects);
        interface["Objects"] = objects;
        recipe.interface = interface;
        return recipe;
    };
    // Gives one object of the copied array for changing in place. dictionary() hands out a pointer
    // to const, hence the cast. The index counts from 0 in layout order: 0 is "label", 2 the
    // matrix "group", 3 "press" and 4 "assert".
    auto object = [](PlistArray& objects, std::size_t index) -> PlistDictionary& {
        return const_cast<PlistDictionary&>(*objects[index].dictionary());
    };
    // The file is there but is no shared object, so the load gets past the check for a missing
    // module and fails when opening it.
    BundleRecipe notLoadable = testing::testPaneRecipe();
    notLoadable.module = m_temp.path() / "text-module";
    archvane::testing::writeFile(notLoadable.module, "not a shared object");
    // This one does open as a module, and fails only because the class table is not among its
    // exports.
    BundleRecipe noTable = testing::testPaneRecipe();
    noTable.module = ARCHVANE_TEST_NO_TABLE_MODULE;
    BundleRecipe noModule = testing::testPaneRecipe();
    noModule.module.clear();
    BundleRecipe noInterface = testing::testPaneRecipe();
    noInterface.interface.reset();

    struct Case {
        std::string name;
        BundleRecipe recipe;
        std::string expected;
    };
    // Each case breaks one thing and names a piece of the message that points to it. Messages
    // count objects from 1, so removing the Identifier at index 0 is reported as object 1.
    // SelectedRow 2 is just out of range, as a matrix has the rows 0 and 1. The 257 objects are
    // copies of the last one and so repeat its Identifier, yet the message must be about the
    // count.
    const std::vector<Case> cases = {
        {"no executable", withInfo([](auto& info) { info.erase("CFBundleExecutable"); }),
         "CFBundleExecutable"},
        {"executable with a path",
         withInfo([](auto& info) { info["CFBundleExecutable"] = "../x"; }), "is not a file name"},
        {"no principal class", withInfo([](auto& info) { info.erase("NSPrincipalClass"); }),
         "NSPrincipalClass"},
        {"module missing", noModule, "is missing"},
        {"module not loadable", notLoadable, "Cannot load the bundle's module"},
        {"no class table", noTable, "exports no class table (archvane_pane_classes)"},
        {"no such class", withInfo([](auto& info) { info["NSPrincipalClass"] = "Other"; }),
         "has no class \"Other\""},
        {"no interface name", withInfo([](auto& info) { info.erase("NSMainNibFile"); }),
         "NSMainNibFile"},
        {"no interface file", noInterface, "Cannot read the interface resource"},
        {"unknown class",
         withObjects([&](auto& objects) { object(objects, 0)["Class"] = "NSSlider"; }),
         "unknown Class \"NSSlider\""},
        {"no identifier",
         withObjects([&](auto& objects) { object(objects, 0).erase("Identifier"); }),
         "object 1 has no Identifier"},
        {"repeated identifier",
         withObjects([&](auto& objects) { object(objects, 1)["Identifier"] = "label"; }),
         "repeats an Identifier"},
        {"three cells", withObjects([&](auto& objects) {
             // One title more than the matrix's two rows can show.
             object(objects, 2)["Cells"] = PlistArray{"a", "b", "c"};
         }),
         "exactly two titles"},
        {"selected row out of range",
         withObjects([&](auto& objects) { object(objects, 2)["SelectedRow"] = 2; }), "SelectedRow"},
        {"enabled not a boolean",
         withObjects([&](auto& objects) { object(objects, 3)["Enabled"] = "yes"; }),
         "Enabled that is not a boolean"},
        {"unknown align",
         withObjects([&](auto& objects) { object(objects, 1)["Align"] = "middle"; }),
         "unknown Align"},
        {"unknown outlet",
         withObjects([&](auto& objects) { object(objects, 4)["Outlet"] = "_nopeButton"; }),
         "no outlet _nopeButton for the control \"assert\""},
        {"too many objects", withObjects([&](auto& objects) {
             while (objects.size() <= Interface::kMaxObjects) objects.push_back(objects.back());
         }),
         "holds 257 objects, more than the 256 an interface may hold."},
        {"more text than a pane may show", withObjects([&](auto& objects) {
             // Neither text is over the limit alone: 131072 and 131073 bytes come to 262145, one
             // more than the 262144 allowed. The check therefore has to add up the texts of the
             // whole interface.
             object(objects, 0)["Text"] = std::string(Interface::kMaxShownTextBytes / 2, 'x');
             object(objects, 1)["Text"] = std::string(Interface::kMaxShownTextBytes / 2 + 1, 'y');
         }),
         "its texts, as shown, come to more than the 262144 bytes a pane may show."},
        {"outlet of another kind", withObjects([&](auto& objects) {
             // _pressButton exists but is for a button, and this object is a text field. The real
             // button gives up the outlet first, so the message cannot come from two controls
             // claiming the same one.
             object(objects, 0)["Outlet"] = "_pressButton";
             object(objects, 3).erase("Outlet");
         }),
         "no outlet _pressButton for the control \"label\""},
    };
    // The message is looked at even when the load wrongly succeeds, and c.name tells which case it
    // was.
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(load(c.recipe, &error)) << c.name;
        EXPECT_NE(error.find(c.expected), std::string::npos) << c.name << ": " << error;
    }
    // A path with nothing at it needs no recipe, so this load goes around the fixture's helper.
    std::string error;
    EXPECT_FALSE(testing::loadPane(PaneHostOptions{.bundlePath = m_temp.path() / "none.prefPane",
                                                   .system = m_system,
                                                   .authority = m_authority,
                                                   .alerts = m_alerts},
                                   &error));
    EXPECT_NE(error.find("No bundle at"), std::string::npos) << error;
}

// The pane bundle the build makes, loaded on a simulated Mac.
TEST(RealBundleTest, LoadsWithEveryOutletConnectedAndTheLabelsFilled) {
    TemporaryFolder temp;
    const fs::path folder = archvane::testing::makeSimulatedMac(temp.path());
    base::Result<macsim::Machine> machine = macsim::Machine::open(folder);
    ASSERT_TRUE(machine) << machine.error().message;
    std::string error;
    // The services use both the machine and the authority, and the host uses the services, so they
    // are declared in this order and destroyed in the reverse one, after the host.
    macsim::MacsimAuthority authority(*machine);
    macsim::MacsimServices services(*machine, authority);
    fakes::FakeAlerts alerts;

    auto host = testing::loadPane(PaneHostOptions{.bundlePath = ARCHVANE_BUNDLE_DIR,
                                                  .system = services,
                                                  .authority = authority,
                                                  .alerts = alerts,
                                                  .onLogLine = {},
                                                  .languages = {"en"},
                                                  .echo = LogEcho::None},
                                  &error);
    ASSERT_TRUE(host) << error;
    EXPECT_TRUE(host->loadOutcome());
    // The outlets the controller needs; MissingOutletTest below takes them away one at a time.
    for (const char* outlet : {"_switcherMatrix", "_rebootWarningTxt", "_rebootButton",
                               "_authorizationView", "_versionTxt", "_copyrightTxt"})
        EXPECT_NE(host->controlForOutlet(outlet), nullptr) << outlet;
    EXPECT_EQ(host->paneName(), "Archvane");
    EXPECT_FALSE(host->window().title().empty());
    // Compared with the bundle's own Info.plist, so the test need not change with the version.
    EXPECT_EQ(host->controlForOutlet("_versionTxt")->textField()->stringValue(),
              platform::stringForKey(host->bundle().infoDictionary(), "CFBundleVersion"));
    EXPECT_EQ(host->controlForOutlet("_switcherMatrix")->matrix()->selectedRow(), 0);
    EXPECT_EQ(alerts.count, 0);
    // An undisturbed load says nothing, so any line here is a complaint from the pane or the host.
    EXPECT_TRUE(host->logLines().empty());
}

// A tool that never ends: the services kill it at their deadline, its
// output counts as empty, and the pane loads as it does with unreadable
// firmware variables. (The deadline here is short; the default is 30 s.)
TEST(RealBundleTest, LoadsAllTheSameWhenTheFirmwareToolNeverEnds) {
    TemporaryFolder temp;
    const fs::path folder = archvane::testing::makeSimulatedMac(temp.path());
    const fs::path nvram = folder / "usr/sbin/nvram";
    fs::remove(nvram);
    // The script prints the start of a property list before it hangs, so there is partial output
    // to throw away. With exec the sleep replaces the shell instead of running as its child.
    archvane::testing::writeFile(nvram, "#!/bin/sh\necho '<plist>'\nexec sleep 1000\n");
    // Writing the file does not make it executable, and a tool that could not be started would
    // test a different failure.
    fs::permissions(nvram, fs::perms(0755));
    base::Result<macsim::Machine> machine = macsim::Machine::open(folder);
    ASSERT_TRUE(machine) << machine.error().message;
    std::string error;
    macsim::MacsimAuthority authority(*machine);
    std::vector<std::string> servicesLog;
    macsim::ServicesOptions options;
    // Short enough for a test; the message below shows it as 0.3 s.
    options.childDeadline = std::chrono::milliseconds(300);
    // The callback writes into servicesLog, which is declared before the services and so outlives
    // them.
    options.log = [&](const std::string& line) { servicesLog.push_back(line); };
    macsim::MacsimServices services(*machine, authority, options);
    fakes::FakeAlerts alerts;

    auto host = testing::loadPane(PaneHostOptions{.bundlePath = ARCHVANE_BUNDLE_DIR,
                                                  .system = services,
                                                  .authority = authority,
                                                  .alerts = alerts,
                                                  .onLogLine = {},
                                                  .languages = {"en"},
                                                  .echo = LogEcho::None},
                                  &error);
    ASSERT_TRUE(host) << error;
    EXPECT_TRUE(host->loadOutcome());
    ASSERT_EQ(servicesLog.size(), 1u);
    // One line, so one wait: the load takes a single deadline and not one for each thing it reads.
    EXPECT_EQ(servicesLog[0],
              "/usr/sbin/nvram -xp did not finish within 0.3 s: its process group was killed and "
              "its output counts as empty.");
    ASSERT_EQ(host->logLines().size(), 1u);
    // rfind from position 0 asks whether the line starts with this text; the rest is the reader's
    // own reason and is left open.
    EXPECT_EQ(host->logLines()[0].rfind("Couldn't read nvram property list (64-bit): ", 0), 0u)
        << host->logLines()[0];
    // The same row as on a load with readable variables.
    EXPECT_EQ(host->controlForOutlet("_switcherMatrix")->matrix()->selectedRow(), 0);
}

/// The pane bundle the build makes, copied with an interface resource that
/// lacks the control connected to one outlet.
class MissingOutletTest : public ::testing::TestWithParam<std::string> {};

// Names each run after its outlet, as in "without_versionTxt". GoogleTest allows only letters,
// digits and underscores here, which the outlet names keep to.
std::string outletName(const ::testing::TestParamInfo<std::string>& info) {
    return "without" + info.param;
}

INSTANTIATE_TEST_SUITE_P(EachOutlet, MissingOutletTest,
                         ::testing::Values("_switcherMatrix", "_rebootWarningTxt", "_rebootButton",
                                           "_authorizationView", "_versionTxt", "_copyrightTxt"),
                         outletName);

TEST_P(MissingOutletTest, TheHostRefusesTheBundleBeforeThePaneRuns) {
    const std::string& outlet = GetParam();
    TemporaryFolder temp;
    const fs::path bundle = temp.path() / "Archvane.prefPane";
    // The interface is rewritten below, so the test works on a copy and leaves the build's own
    // bundle as it was.
    fs::copy(ARCHVANE_BUNDLE_DIR, bundle, fs::copy_options::recursive);
    // The module finds the platform library three folders up, as in the build.
    fs::create_directory_symlink(fs::path(ARCHVANE_BUNDLE_DIR).parent_path() / "lib",
                                 temp.path() / "lib");
    const fs::path resource = bundle / "Contents/Resources/ArchvanePref.interface";
    plist::ParseResult parsed = plist::parseFile(resource);
    ASSERT_TRUE(parsed) << parsed.error().message;
    PlistDictionary interface = *parsed->value.dictionary();
    PlistArray objects;
    for (const PlistValue& object : *interface["Objects"].array()) {
        const std::string* named = platform::findString(*object.dictionary(), "Outlet");
        // Objects without any outlet are kept, so the missing control is the only difference from
        // the built interface.
        if (!named || *named != outlet) objects.push_back(object);
    }
    // Exactly one control must have gone. An outlet that no control names would leave the
    // interface whole, and the refusal expected below would have no cause. This has to come before
    // the next line, which replaces the array it compares with.
    ASSERT_EQ(objects.size() + 1, interface["Objects"].array()->size());
    interface["Objects"] = objects;
    archvane::testing::writeFile(resource,
                                 plist::serialize(PlistValue(interface), plist::Format::Xml));

    fakes::FakeSystem system;
    fakes::FakeAuthority authority;
    fakes::FakeAlerts alerts;
    std::string error;
    auto host = testing::loadPane(PaneHostOptions{.bundlePath = bundle,
                                                  .system = system,
                                                  .authority = authority,
                                                  .alerts = alerts,
                                                  .onLogLine = {},
                                                  .languages = {"en"},
                                                  .echo = LogEcho::None},
                                  &error);
    EXPECT_FALSE(host);
    // The whole message is compared, so it must name the very outlet that was taken away.
    EXPECT_EQ(error, "The interface resource leaves the outlet " + outlet +
                         " unconnected, and the controller needs it (no control names it as its "
                         "Outlet).");
    // The pane asks the system whether files exist when it loads, so no such entry in the fake's
    // journal means its code was not reached.
    EXPECT_EQ(system.journal.count("exists "), 0u) << "mainViewDidLoad ran";
    EXPECT_EQ(alerts.count, 0);
}

}  // namespace
}  // namespace archvane::host
