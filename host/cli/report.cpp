/*
 * Turns the state of a pane and the recorded alerts into output, as one JSON object or as plain
 * text. The two renderers only read their inputs but walk the pane differently. The JSON one looks
 * up each control by its outlet, so its keys keep a fixed order whatever the layout. The text one
 * goes through the controls in layout order and leaves the wording of each to a helper. Both then
 * add the alerts, the log lines and the restart.
 */
#include "host/cli/report.h"

#include "host/cli/json_writer.h"

namespace archvane::cli {

namespace {

using host::ControlEntry;

// The controller's fields, by which the report finds the controls whatever
// their identifiers.
constexpr const char* kSwitcher = "_switcherMatrix";
constexpr const char* kWarning = "_rebootWarningTxt";
constexpr const char* kRestart = "_rebootButton";
constexpr const char* kLock = "_authorizationView";
constexpr const char* kVersion = "_versionTxt";
constexpr const char* kCopyright = "_copyrightTxt";

// Writes exactly one value, so the caller must have written the key just before. A control of
// another kind under the outlet gives null too, because textField() is null for it.
void writeText(JsonWriter& json, const ControlEntry* entry) {
    if (entry && entry->textField())
        json.value(entry->textField()->stringValue());
    else
        json.null();
}

}  // namespace

// Each top-level key is written on every path, with null or an empty array where there is nothing
// to show, so a script can rely on all of them being present.
std::string renderJson(const ReportInputs& inputs) {
    const host::PaneHost& pane = inputs.pane;
    JsonWriter json;
    json.beginObject();
    json.key("version");
    writeText(json, pane.controlForOutlet(kVersion));
    json.key("copyright");
    writeText(json, pane.controlForOutlet(kCopyright));

    const ControlEntry* switcher = pane.controlForOutlet(kSwitcher);
    // One null pointer covers both a missing control and one that is not a matrix; selectedRow and
    // options are then both null.
    const platform::Matrix* matrix = switcher ? switcher->matrix() : nullptr;
    json.key("selectedRow");
    if (matrix)
        json.value(matrix->selectedRow());
    else
        json.null();
    json.key("options");
    if (matrix) {
        json.beginArray();
        // Options are written in row order, so the value of selectedRow can serve as an index into
        // this array. Only column 0 is read.
        for (int row = 0; row < platform::Matrix::kRows; ++row) {
            const platform::ButtonCell* cell = matrix->cellAtRow(row, 0);
            json.beginObject()
                .key("title")
                .value(cell->title())
                .key("enabled")
                .value(cell->isEnabled())
                .key("state")
                .value(cell->state())
                .endObject();
        }
        json.endArray();
    } else {
        json.null();
    }

    const ControlEntry* warning = pane.controlForOutlet(kWarning);
    json.key("warning");
    if (warning && warning->textField()) {
        json.beginObject()
            .key("hidden")
            .value(warning->control->isHidden())
            .key("text")
            .value(warning->textField()->stringValue())
            .endObject();
    } else {
        json.null();
    }

    const ControlEntry* restart = pane.controlForOutlet(kRestart);
    json.key("restartButton");
    // No kind check is needed here, unlike for the lock below: isEnabled() is read through the
    // base control, so no cast takes place.
    if (restart)
        json.beginObject().key("enabled").value(restart->control->isEnabled()).endObject();
    else
        json.null();

    const ControlEntry* lock = pane.controlForOutlet(kLock);
    json.key("lock");
    if (lock && lock->authorizationView()) {
        json.beginObject()
            .key("enabled")
            .value(lock->control->isEnabled())
            .key("authorized")
            .value(lock->authorizationView()->isAuthorized())
            .endObject();
    } else {
        json.null();
    }

    json.key("alerts").beginArray();
    for (const AlertRecord& alert : inputs.alerts) {
        // The object and its buttons array stay open past this statement; the line after the
        // button loop closes both.
        json.beginObject()
            .key("kind")
            .value(alert.kind)
            .key("title")
            .value(alert.title)
            .key("message")
            .value(alert.message)
            .key("buttons")
            .beginArray();
        for (const std::string& button : alert.buttons) json.value(button);
        json.endArray().key("answer").value(alert.answer).endObject();
    }
    json.endArray();

    json.key("log").beginArray();
    for (const std::string& line : pane.logLines()) json.value(line);
    json.endArray();

    json.key("restarted").value(inputs.restarted);
    json.endObject();
    return json.text() + "\n";
}

namespace {

// Leaves hidden controls to the caller. An empty result means there is nothing to print.
std::string describe(const ControlEntry& entry) {
    const platform::Control& control = *entry.control;
    std::string disabled = control.isEnabled() ? "" : " (disabled)";
    switch (entry.kind) {
        case host::ControlKind::TextField:
            return entry.textField()->stringValue();
        case host::ControlKind::Button:
            return "[ " + entry.button()->title() + " ]" + disabled;
        case host::ControlKind::AuthorizationView: {
            const platform::AuthorizationView& lock = *entry.authorizationView();
            // A disabled lock is reported as such before its authorization is looked at, so
            // neither Locked nor Unlocked appears for it.
            if (!lock.isEnabled()) return "[lock] The lock is disabled.";
            return lock.isAuthorized() ? "[lock] Unlocked: changes can be made."
                                       : "[lock] Locked: unlock to make changes.";
        }
        case host::ControlKind::Matrix: {
            const platform::Matrix& matrix = *entry.matrix();
            std::string text;
            for (int row = 0; row < platform::Matrix::kRows; ++row) {
                const platform::ButtonCell* cell = matrix.cellAtRow(row, 0);
                // The newline goes between rows, not after the last, because the caller ends the
                // line itself. Two rows with the second selected give "  ( ) A", a newline, then "
                // (*) B".
                if (row > 0) text += "\n";
                text += matrix.selectedRow() == row ? "  (*) " : "  ( ) ";
                text += cell->title();
                if (!cell->isEnabled()) text += "  (disabled)";
            }
            return text;
        }
    }
    // Reached only if kind holds none of the enumerators, since each case above returns.
    return {};
}

}  // namespace

std::string renderText(const ReportInputs& inputs) {
    const host::PaneHost& pane = inputs.pane;
    std::string name = pane.paneName();
    // The underline is as long as the name in bytes, up to 60: a 12-byte name gets 12 signs, an
    // 80-byte name gets 60.
    std::string out = name + "\n" + std::string(name.size() < 60 ? name.size() : 60, '=') + "\n";

    // Entries sharing a row that follow each other go on one line.
    const std::vector<ControlEntry>& entries = pane.controls();
    // Here i is the first entry of a line and j runs to the one after its last. With rows "a",
    // "a", "b" the first pass prints entries 0 and 1 and sets i to 2; the second prints entry 2.
    for (std::size_t i = 0; i < entries.size();) {
        std::string line;
        std::size_t j = i;
        // The body runs before the test, so j always passes i and the outer loop ends. An entry
        // with an empty row stops after itself, even when its neighbour's row is empty as well.
        do {
            const ControlEntry& entry = entries[j];
            if (!entry.control->isHidden()) {
                std::string text = describe(entry);
                // The separator depends on what is already on the line, so a hidden or empty first
                // entry leaves no leading gap.
                if (!text.empty()) line += (line.empty() ? "" : "   ") + text;
            }
            ++j;
        } while (j < entries.size() && !entries[i].row.empty() && entries[j].row == entries[i].row);
        // A group whose entries are all hidden or empty adds no blank line.
        if (!line.empty()) out += line + "\n";
        i = j;
    }

    for (const AlertRecord& alert : inputs.alerts) {
        out += "\n" + std::string(alert.kind == "sheet" ? "Sheet" : "Alert") + ": " + alert.title +
               "\n";
        if (!alert.message.empty()) out += "  " + alert.message + "\n";
        out += "  Answered: " + alert.answer + "\n";
    }
    if (inputs.restarted) out += "\nThe machine restarted.\n";
    if (!pane.logLines().empty()) {
        out += "\nSystem log:\n";
        for (const std::string& line : pane.logLines()) out += "  " + line + "\n";
    }
    return out;
}

}  // namespace archvane::cli
