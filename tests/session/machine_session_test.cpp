// SPDX-License-Identifier: GPL-3.0-or-later
// The one session both front ends open the pane through, on a simulated Mac
// the build's tool program serves.

#include "session/machine_session.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>

#include "macsim/tools/profiles.h"
#include "tests/support/fake_services.h"
#include "tests/support/simulated_mac.h"
#include "tests/support/temporary_folder.h"

namespace archvane::session {
namespace fs = std::filesystem;
namespace {

using archvane::testing::makeSimulatedMac;
using archvane::testing::TemporaryFolder;

/// Alerts nobody answers (a panel gets the alternate button): the pane
/// loads without showing one.
struct NoAlerts : fakes::FakeAlerts {
    NoAlerts() { panelAnswer = platform::kAlertAlternateReturn; }
};

TEST(MachineSessionTest, SaysWhetherTheMachineOrThePaneCouldNotBeOpened) {
    TemporaryFolder temp;
    NoAlerts alerts;
    auto noFolder = MachineSession::open(SessionOptions{.machineFolder = temp.path() / "none",
                                                        .bundlePath = ARCHVANE_BUNDLE_DIR,
                                                        .alerts = alerts});
    ASSERT_FALSE(noFolder);
    EXPECT_EQ(noFolder.error().code, base::kNoFolder);
    EXPECT_NE(noFolder.error().message.find("does not exist"), std::string::npos)
        << noFolder.error().message;
    fs::create_directories(temp.path() / "empty");
    auto empty = MachineSession::open(SessionOptions{.machineFolder = temp.path() / "empty",
                                                     .bundlePath = ARCHVANE_BUNDLE_DIR,
                                                     .alerts = alerts});
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().code, base::kNoMachine) << empty.error().message;

    const fs::path machine = makeSimulatedMac(temp.path());
    auto noPane = MachineSession::open(SessionOptions{
        .machineFolder = machine, .bundlePath = temp.path() / "none", .alerts = alerts});
    ASSERT_FALSE(noPane);
    EXPECT_EQ(noPane.error().code, base::kPaneNotLoaded);
    EXPECT_NE(noPane.error().message.find("No bundle at"), std::string::npos)
        << noPane.error().message;
}

TEST(MachineSessionTest, AFolderThatCannotBeOpenedIsNotCalledNoSimulatedMac) {
    TemporaryFolder temp;
    NoAlerts alerts;
    const host::HostWords english;
    struct Case {
        const char* what;
        void (*make)(const fs::path& folder);
        int code;
        const char* says;  // how describeOpenFailure begins
    } cases[] = {
        {"a file in its place", [](const fs::path& folder) { std::ofstream(folder) << "x"; },
         base::kNotAMachine, "Not a simulated Mac: "},
        {"a machine.plist that holds no machine",
         [](const fs::path& folder) {
             fs::create_directories(folder);
             std::ofstream(folder / "machine.plist") << "not a property list";
         },
         base::kNotAMachine, "Not a simulated Mac: "},
        // A link that leads to itself: the folder may well be a Mac, and
        // nothing can tell; its errno says why.
        {"a link that leads to itself",
         [](const fs::path& folder) { fs::create_symlink(folder, folder); }, ELOOP,
         "Cannot open the simulated Mac: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path folder = temp.path() / c.what;
        c.make(folder);
        auto opened = MachineSession::open(SessionOptions{
            .machineFolder = folder, .bundlePath = ARCHVANE_BUNDLE_DIR, .alerts = alerts});
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().code, c.code) << opened.error().message;
        const std::string said = describeOpenFailure(opened.error(), folder, english);
        EXPECT_EQ(said.rfind(std::string(c.says) + folder.string(), 0), 0u) << said;
    }
}

TEST(MachineSessionTest, ATaskKilledAtItsDeadlineIsLoggedBesideThePanesLines) {
    TemporaryFolder temp;
    const fs::path machine = makeSimulatedMac(temp.path());
    // An nvram that never answers: the load's one child.
    const fs::path nvram = machine / "usr" / "sbin" / "nvram";
    // Removed first so that a new file is made: if the entry were a link, writing through it would
    // overwrite the link's target.
    fs::remove(nvram);
    // The exec turns the shell into sleep under the same process id, so a kill sent to the child
    // ends the sleeper itself. The unnamed stream closes at the end of this statement, so the
    // script is complete before it is run.
    std::ofstream(nvram) << "#!/bin/sh\nexec sleep 60\n";
    // A new file has no execute permission, and the script could not be started without it.
    fs::permissions(nvram, fs::perms::owner_all);

    NoAlerts alerts;
    auto session =
        MachineSession::open(SessionOptions{.machineFolder = machine,
                                            .bundlePath = ARCHVANE_BUNDLE_DIR,
                                            .alerts = alerts,
                                            .languages = {"en"},
                                            .echo = host::LogEcho::None,
                                            .childDeadline = std::chrono::milliseconds(200)});
    // A child killed after 200 ms of its 60 s sleep must not make the open fail; it only leaves a
    // log line.
    ASSERT_TRUE(session) << session.error().message;
    const std::vector<std::string>& lines = (*session)->pane().logLines();
    // Calling front() on an empty vector is undefined, so the test ends here if nothing was
    // logged.
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.front().find("/usr/sbin/nvram"), std::string::npos) << lines.front();
    EXPECT_NE(lines.front().find("did not finish"), std::string::npos) << lines.front();
}

// What a front end does before it ends at once, in place of the session's
// end: whatever the tools left behind, handed to this process, is killed and
// reaped, as the session's end kills and reaps it.
TEST(MachineSessionTest, BeforeEndingAtOnceWhatTheToolsLeftBehindIsEnded) {
    adoptWhatToolsLeaveBehind();
    TemporaryFolder temp;
    NoAlerts alerts;
    auto session =
        MachineSession::open(SessionOptions{.machineFolder = makeSimulatedMac(temp.path()),
                                            .bundlePath = ARCHVANE_BUNDLE_DIR,
                                            .alerts = alerts,
                                            .echo = host::LogEcho::None});
    ASSERT_TRUE(session) << session.error().message;
    // A child that no tool run waits for, in a session of its own: what a
    // tool's grandchild becomes once the tool has exited.
    const pid_t left = ::fork();
    ASSERT_GE(left, 0);
    if (left == 0) {
        ::setsid();
        ::pause();
        ::_exit(0);
    }
    EXPECT_TRUE((*session)->prepareToEndAtOnce());
    int status = 0;
    const pid_t reaped = ::waitpid(left, &status, WNOHANG);
    const int waitError = errno;
    const bool gone = ::kill(left, 0) != 0 && errno == ESRCH;
    if (!gone) {
        ::kill(left, SIGKILL);
        ::waitpid(left, &status, 0);
    }
    EXPECT_EQ(reaped, -1);
    EXPECT_EQ(waitError, ECHILD);
    EXPECT_TRUE(gone) << "process " << left << " outlived the ending";
}

// While a change is under way (here a switch whose privileged nvram hangs
// until its deadline) the signals that end the process are held, and only
// the session's end gives them back: the process may not end at once then.
TEST(MachineSessionTest, NoEndingAtOnceWhileAChangeIsUnderWay) {
    TemporaryFolder temp;
    const fs::path machine = makeSimulatedMac(temp.path());
    fs::create_directories(temp.path() / "real");
    fs::create_symlink(ARCHVANE_MACSIM_BINARY, temp.path() / "real" / "nvram");
    const fs::path nvram = machine / "usr" / "sbin" / "nvram";
    fs::remove(nvram);
    std::ofstream(nvram) << "#!/bin/sh\n[ \"$1\" = -xp ] && exec \"" +
                                (temp.path() / "real" / "nvram").string() +
                                "\" \"$@\"\nexec sleep 60\n";
    fs::permissions(nvram, fs::perms::owner_all);

    NoAlerts alerts;
    MachineSession* opened = nullptr;
    std::vector<bool> mayEndDuringTheSwitch;
    auto session = MachineSession::open(
        SessionOptions{.machineFolder = machine,
                       .bundlePath = ARCHVANE_BUNDLE_DIR,
                       .alerts = alerts,
                       .languages = {"en"},
                       .echo = host::LogEcho::None,
                       .onLogLine =
                           [&](const std::string&) {
                               if (opened)
                                   mayEndDuringTheSwitch.push_back(opened->prepareToEndAtOnce());
                           },
                       // Time enough for the real tools here, however busy the
                       // machine; only the hung write waits for all of it.
                       .childDeadline = std::chrono::seconds(1)});
    ASSERT_TRUE(session) << session.error().message;
    opened = session->get();
    host::PaneHost& pane = opened->pane();
    platform::AuthorizationView* lock =
        pane.controlForOutlet("_authorizationView")->authorizationView();
    platform::Matrix* options = pane.controlForOutlet("_switcherMatrix")->matrix();
    std::string password = "admin";
    ASSERT_TRUE(pane.dispatch([&] { lock->userUnlock("admin", password); }));
    ASSERT_TRUE(lock->isAuthorized());
    EXPECT_TRUE(opened->prepareToEndAtOnce());

    (void)pane.dispatch([&] { options->userPick(1, 0); });
    // The hung write was logged while the switch was under way.
    ASSERT_FALSE(mayEndDuringTheSwitch.empty());
    EXPECT_FALSE(mayEndDuringTheSwitch.front());
    EXPECT_TRUE(opened->prepareToEndAtOnce());
}

}  // namespace
}  // namespace archvane::session
