#pragma once

// What the headless host prints after a command: the pane as a person would
// see it, as JSON for scripts or as text for a person.

#include <string>
#include <vector>

#include "host/cli/recording_alerts.h"
#include "host/pane_host.h"

namespace archvane::cli {

struct ReportInputs {
    const host::PaneHost& pane;
    const std::vector<AlertRecord>& alerts;
    bool restarted = false;
};

/// The JSON object of the command-line contract, on one line, with a final
/// newline: version, copyright, selectedRow, options, warning,
/// restartButton, lock, alerts, log, restarted. A control the interface
/// lacks gives null.
std::string renderJson(const ReportInputs& inputs);

/// The pane for a person: its name, its controls in layout order (the
/// selected option marked, disabled ones marked, hidden ones left out), then
/// the alerts and the log lines.
std::string renderText(const ReportInputs& inputs);

}  // namespace archvane::cli
