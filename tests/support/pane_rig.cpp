// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/pane_rig.h"

namespace archvane::fakes {

// Builds a pane on fakes, ready for load(). The constructor sets up the machine, the bundle and
// the controls, then makes the pane, and last wires targets, actions and outlets, which need the
// pane to exist. The fakes share one journal, and childRuns() picks the tool runs out of it.
PaneRig::PaneRig() {
    system.setUpSupportedMac();

    bundle.info = {{"CFBundleVersion", "1.0"}, {"NSHumanReadableCopyright", "Copyright (English)"}};
    bundle.localizedInfo = {{"CFBundleVersion", "1.0"},
                            {"NSHumanReadableCopyright", "Copyright (localized)"}};

    mainView.setWindow(&window);

    // As the interface resource leaves them.
    switcher.setIdentifier("switcher");
    switcher.setEnabled(false);
    switcher.selectCellAtRow(0, 0);
    warning.setHidden(true);
    warning.setStringValue(kRestartNotice);

    pane = std::make_unique<ArchvanePref>(platform::PaneEnvironment{
        system, bundle, alerts, runLoop, log, assertionHandler, mainView});
    switcher.setTarget(pane.get());
    switcher.setAction("switchCPUArchitecture:");
    restartButton.setTarget(pane.get());
    restartButton.setAction("reboot:");
    connectAll();
}

void PaneRig::connectAll() {
    pane->connectOutlet("_switcherMatrix", switcher);
    pane->connectOutlet("_rebootWarningTxt", warning);
    pane->connectOutlet("_rebootButton", restartButton);
    pane->connectOutlet("_authorizationView", lock);
    pane->connectOutlet("_versionTxt", version);
    pane->connectOutlet("_copyrightTxt", copyright);
}

bool PaneRig::unlock() {
    std::string password = "secret";
    return lock.userUnlock("admin", password).outcome == platform::AuthorizationOutcome::Succeeded;
}

std::vector<std::string> PaneRig::childRuns() const {
    std::vector<std::string> runs;
    // Drops the four characters of "run ": "run /bin/x -a" becomes "/bin/x -a".
    for (const auto& entry : journal.matching("run ")) runs.push_back(entry.substr(4));
    return runs;
}

}  // namespace archvane::fakes
