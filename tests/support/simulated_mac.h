#pragma once

// A simulated Mac for the tests that load the pane bundle the build makes:
// the default profile, the administrator admin/admin, tools that are the
// build's macsim program. Only where the build has both.

#include <gtest/gtest.h>

#include <filesystem>

#include "macsim/tools/profiles.h"

namespace archvane::host::testing {

/// Makes the machine as `parent`/machine and returns its folder; a failure
/// to make it fails the test.
inline std::filesystem::path makeSimulatedMac(const std::filesystem::path& parent) {
    macsim::CreateOptions create;
    create.folder = parent / "machine";
    create.toolBinary = ARCHVANE_MACSIM_BINARY;
    create.adminName = "admin";
    create.adminPassword = "admin";
    EXPECT_TRUE(macsim::createMachine(create));
    return create.folder;
}

}  // namespace archvane::host::testing
