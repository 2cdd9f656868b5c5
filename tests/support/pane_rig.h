// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A whole pane as a host would set it up, on the platform fakes: the
// controls of the interface resource, connected to a controller that sees
// only fakes. Free of any test framework, so that the fuzz target drives the
// controller through the same rig as the pane's tests.

#include <memory>
#include <string>
#include <vector>

#include "pane/ArchvanePref.h"
#include "platform/controls.h"
#include "platform/preference_pane.h"
#include "tests/support/fake_services.h"

namespace archvane::fakes {

/// The machine starts as FakeSystem::setUpSupportedMac leaves it: a
/// supported 64-bit-capable Mac running the 32-bit kernel with every tool
/// present and no architecture named anywhere.
struct PaneRig {
    Journal journal;
    FakeSystem system{journal};
    FakeBundle bundle{journal};
    FakeAlerts alerts{journal};
    FakeRunLoop runLoop{journal};
    FakeLog log{journal};
    platform::AssertionHandler assertionHandler{log};
    platform::Window window{"System Preferences"};
    platform::View mainView;
    FakeAuthority authority;

    platform::Matrix switcher;
    platform::TextField warning;
    platform::Button restartButton;
    platform::AuthorizationView lock{authority};
    platform::TextField version;
    platform::TextField copyright;

    std::unique_ptr<ArchvanePref> pane;

    static constexpr const char* kRestartNotice =
        "The new setting takes effect when you restart your computer.";

    PaneRig();

    void connectAll();
    void load() { pane->mainViewDidLoad(); }
    bool unlock();

    /// The tools that ran, as "path arg...".
    std::vector<std::string> childRuns() const;
};

}  // namespace archvane::fakes
