// The one session both front ends open the pane through, on a simulated Mac
// the build's tool program serves.

#include "host/machine_session.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>

#include "real_machine.h"
#include "test_bundle.h"

namespace archvane::host {
namespace fs = std::filesystem;
namespace {

using testing::TempFolder;

// The two failures are told apart by how the message begins. Each attempt has just one thing
// wrong, the machine first and then the bundle, so the message can have only one cause.
TEST(MachineSessionTest, SaysWhetherTheMachineOrThePaneCouldNotBeOpened) {
    TempFolder temp;
    testing::NullAlerts alerts;
    std::string error;
    EXPECT_FALSE(MachineSession::open(MachineSessionOptions{.machineFolder = temp.path() / "none",
                                                            .bundlePath = ARCHVANE_BUNDLE_DIR,
                                                            .alerts = alerts},
                                      &error));
    // Searching backwards from position 0 can match only at the start, so this tests a prefix.
    EXPECT_EQ(error.rfind("Not a simulated Mac: ", 0), 0u) << error;

    const fs::path machine = testing::makeSimulatedMac(temp.path());
    EXPECT_FALSE(MachineSession::open(
        MachineSessionOptions{
            .machineFolder = machine, .bundlePath = temp.path() / "none", .alerts = alerts},
        &error));
    EXPECT_EQ(error.rfind("Cannot load the pane: ", 0), 0u) << error;
}

TEST(MachineSessionTest, ATaskKilledAtItsDeadlineIsLoggedBesideThePanesLines) {
    TempFolder temp;
    const fs::path machine = testing::makeSimulatedMac(temp.path());
    // An nvram that never answers: the load's one child.
    const fs::path nvram = machine / "usr" / "sbin" / "nvram";
    // The old entry goes first so that the stream makes a new file and does not write through a
    // link, should the name be one.
    fs::remove(nvram);
    // With exec the sleep takes the shell's place, so the process that is waited for is the one
    // that hangs.
    std::ofstream(nvram) << "#!/bin/sh\nexec sleep 60\n";
    // A file made by a stream is not executable, and the script has to be started as a tool.
    fs::permissions(nvram, fs::perms::owner_all);

    testing::NullAlerts alerts;
    macsim::ServicesOptions services;
    // The deadline lies far below the 60 seconds of sleep, so it is what ends the child.
    services.childDeadline = std::chrono::milliseconds(200);
    std::string error;
    auto session = MachineSession::open(MachineSessionOptions{.machineFolder = machine,
                                                              .bundlePath = ARCHVANE_BUNDLE_DIR,
                                                              .alerts = alerts,
                                                              .languages = {"en"},
                                                              .echo = LogEcho::None,
                                                              .services = std::move(services)},
                                        &error);
    ASSERT_TRUE(session) << error;
    const std::vector<std::string>& lines = session->pane().logLines();
    ASSERT_FALSE(lines.empty());
    // The services' report must stand first in the pane's own log, ahead of what the pane writes
    // about the empty answer.
    EXPECT_NE(lines.front().find("/usr/sbin/nvram"), std::string::npos) << lines.front();
    EXPECT_NE(lines.front().find("did not finish"), std::string::npos) << lines.front();
}

}  // namespace
}  // namespace archvane::host
