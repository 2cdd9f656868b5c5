// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Services for loading the pane without a single child process: the shared
// fakes of the tests (tests/support/fake_services.h) set up as a fixed
// machine. The tools' output is fixed bytes, the kernel parameters and files
// are a fixed machine (an i386-running MacBookPro5,1 on 10.6.8 with both
// tools), and property lists go through the real property-list module, as
// on the simulated Mac. What a load then costs is the controller's and the
// host's own work.

#include "tests/support/fake_services.h"

namespace archvane::bench {

/// The fixed machine. `toolRuns` counts the tools the pane "ran" (none of
/// them as a process).
class FixedSystem final : public fakes::FakeSystem {
  public:
    FixedSystem();
};

/// Grants nothing: loading never unlocks.
class NoAuthority final : public fakes::FakeAuthority {
  public:
    NoAuthority() { passwords.clear(); }
};

/// Counts the alerts shown (`count`) and answers every panel with its
/// default button.
using CountingAlerts = fakes::FakeAlerts;

}  // namespace archvane::bench
