// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the headless host prints after a command: the pane as a person would
// see it, and the state at a glance (the kernel running now, the one the
// pane shows for the next start), as JSON for scripts or as text for a
// person.

#include <optional>
#include <string>
#include <vector>

#include "base/text.h"
#include "cli/command_line.h"
#include "cli/recording_alerts.h"
#include "host/host_words.h"
#include "host/pane_host.h"

namespace archvane::cli {

struct ReportInputs {
    /// The loaded pane; null when the command failed before it was loaded.
    const host::PaneHost* pane = nullptr;
    const std::vector<AlertRecord>& alerts;
    bool restarted = false;
    /// The kernel running now (hw.machine), when it is "i386" or "x86_64";
    /// in a restart's dry run, the one the restart would start.
    std::optional<std::string> running = {};
    /// Held keys chose `running` for this start only; the next start follows
    /// the setting again.
    bool runningOnce = false;
    /// What the machine starts next, when it is known (read back through
    /// the machine's own tool); in a dry run, what the switch would leave.
    std::optional<std::string> next = {};
    /// Why the next start is not known, when a reading of it failed; for a
    /// person. Nothing when it is known or was never read.
    std::optional<std::string> nextUnknownBecause = {};
    /// The message of the failure that also goes to standard error; none on
    /// success.
    std::optional<std::string> error = {};
    /// switch --dry-run: each command the switch would run as
    /// administrator, tool first. None for every other command.
    std::optional<std::vector<std::vector<std::string>>> plannedCommands = {};
    /// The pane's tools that the machine lacks, by Mac path, the required
    /// ones first; empty when none is missing or the machine was not opened.
    std::vector<std::string> missingTools = {};
    /// switch, with --dry-run or not: what the machine started next as the
    /// switch found it before it picked (the firmware's own pick, read back
    /// through the machine's tool), when it could be read. Nothing for every
    /// other command.
    std::optional<std::string> nextBefore = {};
    /// switch --dry-run: the pane shows what the switch would leave, and
    /// nothing was changed (the machine still starts `nextBefore`).
    bool dryRun = false;
    /// restart --dry-run (dryRun is set too): nothing restarted; `running`
    /// and `runningOnce` tell what the restart would start, and
    /// `runningBefore` is the kernel running now.
    bool restartDryRun = false;
    std::optional<std::string> runningBefore = {};
};

/// The JSON object of the command-line contract with a final newline: one
/// line, or indented for ReportStyle::JsonPretty. Every key is always
/// there: version, copyright, selectedRow, options (each with architecture),
/// warning, restartButton, lock, alerts, log, restarted, running,
/// runningOnce, next, nextBefore, restartPending, error, plannedCommands,
/// missingTools, dryRun. What the pane lacks (or all of the pane, when it
/// did not load) is null.
std::string renderJson(const ReportInputs& inputs, ReportStyle style);

/// The pane for a person: its name, its controls in layout order (the
/// selected option marked; an option of a locked pane marked locked, one the
/// pane ruled out disabled; hidden controls left out), the running and the
/// next kernel, which kernels the unlocked pane allows, the missing tools,
/// what a dry run would do and that it changed nothing, then the alerts and
/// the log lines. Empty when the pane did not load.
std::string renderText(const ReportInputs& inputs, const host::HostWords& words);

/// `value` as JSON text: one line, or indented by two spaces. Bytes that
/// are not UTF-8 become U+FFFD, so the text is always JSON; what would drive
/// a terminal or hide in its strings (DEL, C1, direction, separator and
/// invisible characters) is written as its \u escape, which reads back as
/// the same value (base::escapeJsonForTerminal).
template <typename Json>
std::string dumpJson(const Json& value, ReportStyle style) {
    return base::escapeJsonForTerminal(value.dump(style == ReportStyle::JsonPretty ? 2 : -1, ' ',
                                                  false, Json::error_handler_t::replace));
}

}  // namespace archvane::cli
