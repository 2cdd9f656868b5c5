// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/report.h"

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "pane/names.h"
#include "session/machine_session.h"

namespace archvane::cli {

namespace {

using host::ControlEntry;
using Json = nlohmann::ordered_json;

// The controller's fields, by which the report finds the controls whatever
// their identifiers.
constexpr const char* kSwitcher = pane::kSwitcherMatrix;
constexpr const char* kWarning = pane::kRebootWarningTxt;
constexpr const char* kRestart = pane::kRebootButton;
constexpr const char* kLock = pane::kAuthorizationView;
constexpr const char* kVersion = pane::kVersionTxt;
constexpr const char* kCopyright = pane::kCopyrightTxt;

Json text(const ControlEntry* entry) {
    if (entry && entry->textField()) return entry->textField()->stringValue();
    return nullptr;
}

const platform::Matrix* matrixOf(const host::PaneHost& pane) {
    const ControlEntry* switcher = pane.controlForOutlet(kSwitcher);
    return switcher ? switcher->matrix() : nullptr;
}

/// The alert's kind as the report has always named it.
const char* jsonName(AlertKind kind) {
    switch (kind) {
        case AlertKind::Sheet:
            return "sheet";
        case AlertKind::Panel:
            return "panel";
    }
    return "";
}

Json optional(const std::optional<std::string>& value) {
    if (value) return *value;
    return nullptr;
}

/// The pane's own keys, as the contract has always had them.
void addPane(Json& json, const host::PaneHost& pane, const std::vector<AlertRecord>& alerts) {
    json["version"] = text(pane.controlForOutlet(kVersion));
    json["copyright"] = text(pane.controlForOutlet(kCopyright));

    const platform::Matrix* matrix = matrixOf(pane);
    json["selectedRow"] = matrix ? Json(matrix->selectedRow()) : Json(nullptr);
    if (matrix) {
        Json options = Json::array();
        for (int row = 0; row < platform::Matrix::kRows; ++row) {
            const platform::ButtonCell* cell = matrix->cellAtRow(row, 0);
            options.push_back(
                {{"title", cell->title()},
                 {"architecture", pane::kRowArchitectures[static_cast<std::size_t>(row)]},
                 {"enabled", cell->isEnabled()},
                 {"state", cell->state()}});
        }
        json["options"] = std::move(options);
    } else {
        json["options"] = nullptr;
    }

    const ControlEntry* warning = pane.controlForOutlet(kWarning);
    if (warning && warning->textField())
        json["warning"] = {{"hidden", warning->control->isHidden()},
                           {"text", warning->textField()->stringValue()}};
    else
        json["warning"] = nullptr;

    const ControlEntry* restart = pane.controlForOutlet(kRestart);
    json["restartButton"] =
        restart ? Json{{"enabled", restart->control->isEnabled()}} : Json(nullptr);

    const ControlEntry* lock = pane.controlForOutlet(kLock);
    if (lock && lock->authorizationView())
        json["lock"] = {{"enabled", lock->control->isEnabled()},
                        {"authorized", lock->authorizationView()->isAuthorized()}};
    else
        json["lock"] = nullptr;

    Json shown = Json::array();
    for (const AlertRecord& alert : alerts)
        shown.push_back({{"kind", jsonName(alert.kind)},
                         {"title", alert.title},
                         {"message", alert.message},
                         {"buttons", alert.buttons},
                         {"answer", alert.answer}});
    json["alerts"] = std::move(shown);
    json["log"] = pane.logLines();
}

}  // namespace

std::string renderJson(const ReportInputs& inputs, ReportStyle style) {
    Json json = Json::object();
    if (inputs.pane) {
        addPane(json, *inputs.pane, inputs.alerts);
    } else {
        for (const char* key :
             {"version", "copyright", "selectedRow", "options", "warning", "restartButton", "lock"})
            json[key] = nullptr;
        json["alerts"] = Json::array();
        json["log"] = Json::array();
    }
    json["restarted"] = inputs.restarted;

    const std::optional<std::string>& next = inputs.next;
    json["running"] = optional(inputs.running);
    json["runningOnce"] = inputs.runningOnce;
    json["next"] = optional(next);
    json["nextBefore"] = optional(inputs.nextBefore);
    json["restartPending"] = inputs.running && next && *inputs.running != *next;
    json["error"] = optional(inputs.error);
    json["plannedCommands"] =
        inputs.plannedCommands ? Json(*inputs.plannedCommands) : Json(nullptr);
    json["missingTools"] = inputs.missingTools;
    json["dryRun"] = inputs.dryRun;
    return dumpJson(json, style) + "\n";
}

namespace {

/// A word of a command as a shell would need it typed.
std::string shellWord(const std::string& word) {
    const bool plain = !word.empty() && word.find_first_not_of(
                                            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                            "0123456789_./=:,+-@%") == std::string::npos;
    if (plain) return word;
    std::string quoted = "'";
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

/// Whether the pane's lock is there, usable, and closed: its options then
/// wait for an unlock, which is not the same as being ruled out.
bool isLocked(const host::PaneHost& pane) {
    const ControlEntry* lock = pane.controlForOutlet(kLock);
    return lock && lock->authorizationView() && lock->control->isEnabled() &&
           !lock->authorizationView()->isAuthorized();
}

std::string describe(const ControlEntry& entry, const host::HostWords& words, bool locked) {
    const platform::Control& control = *entry.control;
    // " (disabled)" after a control, in the language's own parentheses.
    const std::string disabled = words.format(" (%1)", {words.text("disabled")});
    switch (entry.kind) {
        case host::ControlKind::TextField:
            return entry.textField()->stringValue();
        case host::ControlKind::Button:
            return "[ " + entry.button()->title() + " ]" + (control.isEnabled() ? "" : disabled);
        case host::ControlKind::AuthorizationView: {
            const platform::AuthorizationView& lock = *entry.authorizationView();
            if (!lock.isEnabled()) return words.text("[lock] The lock is disabled.");
            return lock.isAuthorized() ? words.text("[lock] Unlocked: changes can be made.")
                                       : words.text("[lock] Locked: unlock to make changes.");
        }
        case host::ControlKind::Matrix: {
            const platform::Matrix& matrix = *entry.matrix();
            std::string text;
            for (int row = 0; row < platform::Matrix::kRows; ++row) {
                const platform::ButtonCell* cell = matrix.cellAtRow(row, 0);
                if (row > 0) text += "\n";
                text += matrix.selectedRow() == row ? "  (*) " : "  ( ) ";
                text += cell->title();
                // A closed lock keeps every option from being picked; an
                // option the unlocked pane ruled out is disabled.
                if (!cell->isEnabled())
                    text += locked && !matrix.isEnabled()
                                ? words.format(" (%1)", {words.text("locked")})
                                : disabled;
            }
            return text;
        }
    }
    return {};
}

/// Which kernels the unlocked pane lets this Mac start, as one plain
/// sentence; nothing while the pane is not unlocked (it has not asked).
std::optional<std::string> allowedKernels(const host::PaneHost& pane,
                                          const host::HostWords& words) {
    const ControlEntry* lock = pane.controlForOutlet(kLock);
    const platform::Matrix* matrix = matrixOf(pane);
    if (!matrix || !lock || !lock->authorizationView() ||
        !lock->authorizationView()->isAuthorized())
        return std::nullopt;
    const bool allowed32 = matrix->isEnabled() && matrix->cellAtRow(0, 0)->isEnabled();
    const bool allowed64 = matrix->isEnabled() && matrix->cellAtRow(1, 0)->isEnabled();
    if (allowed32 && allowed64)
        return words.text("This Mac can start both kernels: i386 and x86_64.");
    if (allowed32) return words.text("This Mac can start only the 32-bit kernel (i386).");
    if (allowed64) return words.text("This Mac can start only the 64-bit kernel (x86_64).");
    return words.text("This Mac can start neither kernel.");
}

}  // namespace

std::string renderText(const ReportInputs& inputs, const host::HostWords& words) {
    if (!inputs.pane) return {};
    const host::PaneHost& pane = *inputs.pane;
    std::string name = pane.paneName();
    std::string out = name + "\n" + std::string(name.size() < 60 ? name.size() : 60, '=') + "\n";
    if (inputs.restartDryRun)
        out += words.text("A dry run: nothing was restarted.") + "\n\n";
    else if (inputs.dryRun)
        out +=
            words.text("A dry run: the pane as the switch would leave it. Nothing was changed.") +
            "\n\n";
    const bool locked = isLocked(pane);

    // Entries sharing a row that follow each other go on one line.
    const std::vector<ControlEntry>& entries = pane.controls();
    for (std::size_t i = 0; i < entries.size();) {
        std::string line;
        std::size_t j = i;
        do {
            const ControlEntry& entry = entries[j];
            if (!entry.control->isHidden()) {
                std::string text = describe(entry, words, locked);
                if (!text.empty()) line += (line.empty() ? "" : "   ") + text;
            }
            ++j;
        } while (j < entries.size() && !entries[i].row.empty() && entries[j].row == entries[i].row);
        if (!line.empty()) out += line + "\n";
        i = j;
    }

    // The state at a glance.
    const std::string unknown = words.text("unknown");
    const std::optional<std::string>& next = inputs.next;
    const std::string running = inputs.running.value_or(unknown);
    if (inputs.restartDryRun)
        out +=
            "\n" + words.format("Running now: %1", {inputs.runningBefore.value_or(unknown)}) + "\n";
    else if (inputs.runningOnce)
        out += "\n" + words.format("Running now: %1 (this start only)", {running}) + "\n";
    else
        out += "\n" + words.format("Running now: %1", {running}) + "\n";
    if (inputs.restartDryRun && !inputs.error) {
        // What the restart would start and, when that is for this start
        // only, the start after it (a refused one would start nothing).
        out += (inputs.runningOnce
                    ? words.format("The restart would start: %1 (this start only)", {running})
                    : words.format("The restart would start: %1", {running})) +
               "\n";
        if (inputs.runningOnce)
            out += words.format("The start after it: %1 (as set)", {next.value_or(unknown)}) + "\n";
    } else if (inputs.dryRun && !inputs.restartDryRun) {
        // The pane shows what the switch would leave; the machine still
        // starts what it did.
        out += words.format("Next start: %1 (nothing was changed)",
                            {inputs.nextBefore.value_or(unknown)}) +
               "\n";
        if (inputs.running && next && *inputs.running != *next)
            out += words.format("After the switch: %1 (a restart would then be pending)", {*next}) +
                   "\n";
        else
            out += words.format("After the switch: %1", {next.value_or(unknown)}) + "\n";
    } else if (inputs.runningOnce && next) {
        // Chosen for this start only: the next start is the setting, not a
        // change that waits for a restart. Where nothing stored names a
        // kernel the pane takes the running one, which is not what starts.
        const std::optional<std::string> shown = session::selectedKernel(pane);
        if (shown && *shown != *next)
            out += words.format(
                       "Next start: %1 (as set; the pane shows %2, the kernel running "
                       "now, since nothing stored names one)",
                       {*next, *shown}) +
                   "\n";
        else
            out += words.format("Next start: %1 (as set)", {*next}) + "\n";
    } else if (inputs.running && next && *inputs.running != *next) {
        out += words.format("Next start: %1 (a restart is pending)", {*next}) + "\n";
    } else if (!next && inputs.nextUnknownBecause) {
        out += words.format("Next start: unknown (%1)", {*inputs.nextUnknownBecause}) + "\n";
    } else {
        out += words.format("Next start: %1", {next.value_or(unknown)}) + "\n";
    }
    if (std::optional<std::string> allowed = allowedKernels(pane, words)) out += *allowed + "\n";
    if (!inputs.missingTools.empty()) {
        std::string list;
        for (const std::string& tool : inputs.missingTools)
            list += (list.empty() ? "" : ", ") + tool;
        out += words.format("Missing tools: %1", {list}) + "\n";
    }

    if (inputs.plannedCommands) {
        out += "\n" + words.text("The switch would run as administrator:") + "\n";
        if (inputs.plannedCommands->empty()) out += "  " + words.text("(nothing)") + "\n";
        for (const std::vector<std::string>& command : *inputs.plannedCommands) {
            std::string line;
            for (const std::string& word : command)
                line += (line.empty() ? "" : " ") + shellWord(word);
            out += "  " + line + "\n";
        }
    }

    for (const AlertRecord& alert : inputs.alerts) {
        out += "\n" +
               (alert.kind == AlertKind::Sheet ? words.format("Sheet: %1", {alert.title})
                                               : words.format("Alert: %1", {alert.title})) +
               "\n";
        if (!alert.message.empty()) out += "  " + alert.message + "\n";
        out += "  " + words.format("Answered: %1", {alert.answer}) + "\n";
    }
    if (inputs.restarted) out += "\n" + words.text("The machine restarted.") + "\n";
    if (!pane.logLines().empty()) {
        out += "\n" + words.text("System log:") + "\n";
        for (const std::string& line : pane.logLines()) out += "  " + line + "\n";
    }
    // The pane's texts, its log and the machine's values come from files:
    // nothing of them may drive the terminal.
    return base::escapeLinesForTerminal(out);
}

}  // namespace archvane::cli
