// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A simulated Mac for the suites that run the build's own tools on it: the
// default profile, the administrator admin/admin, and tools that are the
// build's macsim program (ARCHVANE_MACSIM_BINARY, which such a suite's
// target defines).

#include <filesystem>
#include <stdexcept>

#include "macsim/tools/profiles.h"

namespace archvane::testing {

/// Makes the machine as `parent`/machine and returns its folder. A machine
/// that cannot be made throws, with the reason: the test fails there.
inline std::filesystem::path makeSimulatedMac(const std::filesystem::path& parent) {
    macsim::CreateOptions create;
    create.folder = parent / "machine";
    create.toolBinary = ARCHVANE_MACSIM_BINARY;
    create.adminName = "admin";
    create.adminPassword = "admin";
    if (base::Result<void> made = macsim::makeMachineFromProfile(create); !made)
        throw std::runtime_error("the simulated Mac cannot be made: " + made.error().message);
    return create.folder;
}

}  // namespace archvane::testing
