/*
 * Runs one archvane command against a simulated Mac, working the pane's controls as a user would.
 * run() parses the arguments, opens the machine, loads the pane and passes a Session to the
 * function for the command, which returns an Outcome instead of printing. Once the pane is loaded,
 * the report goes to the original standard output even when the command failed; the outcome's
 * message then goes to standard error and its status becomes the exit status. The machine must be
 * exported and standard output redirected before the pane is loaded, because the pane's tools
 * inherit both.
 */
#include "host/cli/app.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "host/cli/command_line.h"
#include "host/cli/recording_alerts.h"
#include "host/cli/report.h"
#include "host/cli/terminal.h"
#include "host/default_machine.h"
#include "host/pane_host.h"
#include "host/run_loop.h"
#include "macsim/authority.h"
#include "macsim/boot.h"
#include "macsim/machine.h"
#include "macsim/services.h"

namespace archvane::cli {

namespace {

namespace fs = std::filesystem;

// The usage text in command_line.cpp states these three values, so both places must change
// together.
constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

/// The exact words for a refused unlock.
constexpr const char* kRefusedUnlock = "Sorry, incorrect name or password.";

// Messages go to standard error so that standard output carries only the report or the requested
// help.
void say(const std::string& message) {
    std::fprintf(stderr, "archvane: %s\n", message.c_str());
}

/// The folder of the running program, from the kernel's own record of it.
std::optional<fs::path> programFolder() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return self.parent_path();
}

/// Writes every byte, retrying short and interrupted writes.
bool writeAll(int fd, const std::string& text) {
    std::size_t written = 0;
    while (written < text.size()) {
        ssize_t n = write(fd, text.data() + written, text.size() - written);
        // An interrupted write has written nothing, so the same range is tried again.
        if (n < 0 && errno == EINTR) continue;
        // Zero counts as a failure too; otherwise a descriptor that takes no bytes would keep the
        // loop running forever.
        if (n <= 0) return false;
        written += static_cast<std::size_t>(n);
    }
    return true;
}

// What a command came to. The default is success with nothing to say, so "return {}" means done.
struct Outcome {
    int status = kExitDone;
    std::string message;  // for stderr; empty for none
    bool bare = false;    // print the message without the program's prefix
};

// Gives every refusal and failure of a command exit status 1; bare is for words that must appear
// exactly as they are.
Outcome failed(std::string message, bool bare = false) {
    return Outcome{kExitFailed, std::move(message), bare};
}

/// Everything one command works with.
struct Session {
    // All four are borrowed from run(), whose objects must outlive the session.
    const Invocation& invocation;
    const macsim::Machine& machine;
    host::PaneHost& pane;
    RecordingAlerts& alerts;

    // May be null; callers check the entry, and then the typed control, before using it.
    const host::ControlEntry* outlet(const char* name) const { return pane.controlForOutlet(name); }

    // Starts with a space so that callers can append it straight to a sentence: a sheet titled "No
    // tool" gives ' (the pane said: "No tool")', and no title gives nothing.
    std::string sheetNote() const {
        std::string title = alerts.firstSheetTitle();
        return title.empty() ? std::string() : " (the pane said: \"" + title + "\")";
    }
};

/// Unlocks the lock as an administrator would; nothing on success.
std::optional<Outcome> unlock(Session& session) {
    const host::ControlEntry* entry = session.outlet("_authorizationView");
    platform::AuthorizationView* lock = entry ? entry->authorizationView() : nullptr;
    if (!lock) return failed("The pane has no lock to unlock.");
    // The two checks below read the lock after this update, not as loading left it.
    session.pane.updateStatus();
    if (!lock->isEnabled())
        return failed("The pane is locked for good: a required tool is missing" +
                      session.sheetNote() + ".");
    // An unlocked lock needs no password, so none is prompted for or read from standard input.
    if (lock->isAuthorized()) return std::nullopt;

    std::string password;
    std::string prompt = session.invocation.passwordSource == PasswordSource::Terminal
                             ? "Password for " + session.invocation.user + ": "
                             : "";
    if (auto failure = readPassword(prompt, password)) return failed(*failure);

    platform::AuthorizationResult result;
    // The result is filled in while dispatch runs the unlock; the event outcome says separately
    // whether the pane raised in the meantime.
    host::EventOutcome event = session.pane.dispatch(
        [&] { result = lock->userUnlock(session.invocation.user, password); });
    wipe(password);  // the lock wipes it too; this is for every other path
    // The lock's answer is examined before the event's, so a refusal is reported as a refusal even
    // when the pane raised as well.
    switch (result.outcome) {
        case platform::AuthorizationOutcome::Succeeded:
            break;
        case platform::AuthorizationOutcome::Denied:
        case platform::AuthorizationOutcome::Cancelled:
            // Denied and cancelled read the same to the user, and the words are printed without
            // the program's prefix.
            return failed(kRefusedUnlock, true);
        case platform::AuthorizationOutcome::Failed:
            return failed("The unlock failed: " + result.description);
    }
    if (event == host::EventOutcome::Raised)
        return failed("The pane failed while it was being unlocked (see its log).");
    return std::nullopt;
}

// Only unlocks; what the machine can start is shown by the report that run() writes afterwards.
Outcome runCheck(Session& session) {
    if (auto refused = unlock(session)) return *refused;
    return {};
}

// Succeeds only when three things hold: the pick was taken, the matrix still shows the wanted row
// after the deferred calls ran, and the machine's own boot choice names the wanted architecture.
Outcome runSwitch(Session& session) {
    if (auto refused = unlock(session)) return *refused;
    const std::string& wanted = session.invocation.architecture;
    // The parser lets through only "i386" and "x86_64", so row 0 stands for i386.
    const int row = wanted == "x86_64" ? 1 : 0;
    const host::ControlEntry* entry = session.outlet("_switcherMatrix");
    platform::Matrix* matrix = entry ? entry->matrix() : nullptr;
    if (!matrix) return failed("The pane has no option group.");
    platform::ButtonCell* cell = matrix->cellAtRow(row, 0);

    if (!matrix->isEnabled() || !cell->isEnabled()) {
        std::string why;
        // The pane's warning is quoted only for x86_64 (row 1), and only while it is visible and
        // has text. For i386, or with a hidden or empty warning, the general words below are used.
        const host::ControlEntry* warning = session.outlet("_rebootWarningTxt");
        if (row == 1 && warning && warning->textField() && !warning->control->isHidden() &&
            !warning->textField()->stringValue().empty())
            why = warning->textField()->stringValue();
        else
            why = "the pane rules it out on this machine and shows no reason";
        return failed("\"" + cell->title() + "\" (" + wanted + ") cannot be picked: " + why);
    }

    session.pane.updateStatus();
    bool picked = false;
    host::EventOutcome event = session.pane.dispatch([&] { picked = matrix->userPick(row, 0); });
    // dispatch ran the deferred calls due after the pick (a switch back
    // after a failed write among them); whatever is still due means the
    // loop did not settle.
    if (session.pane.runLoop().pendingCount(platform::kDefaultRunLoopMode) > 0)
        return failed("The pane's run loop did not settle after the pick (see its log).");
    // Tested after the run loop, so a loop that did not settle is reported first, whether or not
    // the pick was taken.
    if (!picked) return failed("The pick of " + wanted + " was not taken.");
    if (event == host::EventOutcome::Raised)
        return failed("The pane failed while switching (see its log).");
    // A taken pick proves too little: a deferred call can put the selection back before dispatch
    // returns, so the row is read again.
    if (matrix->selectedRow() != row)
        return failed("The switch to " + wanted +
                      " failed: the pane went back to the other option.");

    // The pane shows the wanted option; check that the machine agrees: the
    // firmware's own pick for the next start, read afresh from the machine.
    std::string error;
    std::optional<macsim::BootInputs> inputs = macsim::readBootInputs(session.machine, &error);
    if (!inputs) return failed("Cannot read what the machine starts next: " + error);
    macsim::BootChoice next = macsim::pickBootArchitecture(*inputs);
    if (next.architecture != wanted)
        return failed("The pane shows " + wanted + " selected, but the machine will start " +
                      next.architecture + " next (" + next.reason + ").");
    return {};
}

// Needs no unlock, and counts a declined confirmation as done. It fails when the button is missing
// or disabled, when the pane raises, or when a confirmed restart did not happen.
Outcome runRestart(Session& session, const macsim::MacsimServices& services) {
    const host::ControlEntry* entry = session.outlet("_rebootButton");
    platform::Button* button = entry ? entry->button() : nullptr;
    if (!button) return failed("The pane has no restart button.");
    if (!button->isEnabled())
        return failed("The restart button is disabled: a required tool is missing" +
                      session.sheetNote() + ".");
    session.pane.updateStatus();
    // Alerts recorded earlier, for example while loading, must not pass for the confirmation. With
    // two before the press and three after it, the loop below looks only at index 2.
    std::size_t alertsBefore = session.alerts.alerts().size();
    host::EventOutcome event = session.pane.dispatch([&] { button->userPress(); });
    if (event == host::EventOutcome::Raised)
        return failed("The pane failed while restarting (see its log).");
    bool confirmed = false;
    for (std::size_t i = alertsBefore; i < session.alerts.alerts().size(); ++i) {
        const AlertRecord& alert = session.alerts.alerts()[i];
        // The first button is the one that confirms; run() builds its terminal question from the
        // same button.
        if (alert.kind == "panel" && !alert.buttons.empty() &&
            alert.answer == alert.buttons.front())
            confirmed = true;
    }
    // Without a confirmation no restart is expected, so a count of zero is an error only after
    // one.
    if (confirmed && services.restartCount() == 0) return failed("The machine did not restart.");
    return {};
}

}  // namespace

int run(const std::vector<std::string>& arguments) {
    ParsedCommandLine parsed = parseCommandLine(arguments);
    if (!parsed.invocation) {
        say(parsed.error);
        std::fputs(usageText(), stderr);
        return kExitUsage;
    }
    const Invocation& invocation = *parsed.invocation;
    // Help is answered before the terminal checks and before any machine is opened, so it works
    // without either.
    if (invocation.help) {
        std::fputs(usageText(), stdout);
        return kExitDone;
    }

    // What cannot be asked is refused before anything is loaded.
    bool needsPassword =
        invocation.command == Command::Check || invocation.command == Command::Switch;
    if (needsPassword && invocation.passwordSource == PasswordSource::Terminal &&
        !standardInputIsTerminal()) {
        say("There is no terminal to ask for the password on; give it as one line of standard "
            "input with --password-stdin.");
        return kExitUsage;
    }
    if (invocation.command == Command::Restart && invocation.panelAnswer == PanelAnswer::Ask &&
        !standardInputIsTerminal()) {
        say("There is no terminal to confirm the restart on; answer with --yes or --no.");
        return kExitUsage;
    }

    // Looked up even when --machine and --pane are both given; otherwise it serves to prepare the
    // default machine and to find the default pane.
    std::optional<fs::path> programs = programFolder();
    if (!programs) {
        say("Cannot find the folder of this program.");
        return kExitFailed;
    }

    fs::path machineFolder;
    if (invocation.machine) {
        // A folder named by the user is opened as it stands; only the default one is prepared
        // first.
        machineFolder = *invocation.machine;
    } else {
        std::optional<fs::path> folder = host::defaultMachineFolder();
        if (!folder) {
            say("Cannot find the state folder: neither XDG_STATE_HOME nor HOME is set; use "
                "--machine DIR.");
            return kExitFailed;
        }
        machineFolder = *folder;
        if (auto failure = host::prepareDefaultMachine(machineFolder, *programs)) {
            say(*failure);
            return kExitFailed;
        }
    }
    std::string error;
    std::optional<macsim::Machine> machine = macsim::Machine::open(machineFolder, &error);
    if (!machine) {
        say("Not a simulated Mac: " + error);
        return kExitFailed;
    }
    // Before the pane is loaded: its tools are children and find the machine
    // through this variable.
    macsim::exportMachineRoot(*machine);

    // The report keeps standard output to itself: children inherit the
    // host's standard output (a tool run as administrator writes its own
    // chatter there), so from here on descriptor 1 is standard error and the
    // report goes to a private copy of the original standard output, closed
    // on exec so no child holds it.
    int reportFd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    // The copy is made before descriptor 1 is replaced, and a failed copy skips the replacement.
    // Asking for a descriptor from 3 up keeps the copy off the three standard ones, even if one of
    // them was closed.
    if (reportFd < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        say(std::string("Cannot set up standard output: ") + std::strerror(errno));
        return kExitFailed;
    }

    // The authority, services and alerts are declared before the pane, so they are destroyed after
    // it and the pane can use them to its end.
    macsim::MacsimAuthority authority(*machine);
    macsim::ServicesOptions servicesOptions;
    macsim::MacsimServices services(*machine, authority, servicesOptions);
    RecordingAlerts alerts(invocation.panelAnswer, [](const AlertRecord& panel) {
        // For a first button "Restart" the last line of the question reads "Restart? [y/N] ".
        std::string question =
            panel.title + "\n" + panel.message + "\n" + panel.buttons.front() + "? [y/N] ";
        return askYesNo(question);
    });

    // For a program in /opt/a/bin the default is /opt/a/bin/../Archvane.prefPane, which is beside
    // the bin folder.
    fs::path bundlePath =
        invocation.pane ? *invocation.pane : *programs / ".." / "Archvane.prefPane";
    host::PaneHostOptions options{
        .bundlePath = bundlePath, .system = services, .authority = authority, .alerts = alerts};
    std::unique_ptr<host::PaneHost> pane = host::PaneHost::load(std::move(options), &error);
    if (!pane) {
        say("Cannot load the pane: " + error);
        return kExitFailed;
    }

    Session session{invocation, *machine, *pane, alerts};
    Outcome outcome;
    // A pane that raised while loading is still reported, but no command is run on it.
    if (pane->loadOutcome() == host::EventOutcome::Raised) {
        outcome =
            failed("The pane failed while loading (see its log); it is shown as it was left.");
    } else {
        switch (invocation.command) {
            // Nothing to do: the report below is the whole result of this command.
            case Command::Status:
                break;
            case Command::Check:
                outcome = runCheck(session);
                break;
            case Command::Switch:
                outcome = runSwitch(session);
                break;
            case Command::Restart:
                outcome = runRestart(session, services);
                break;
        }
    }

    // Gathered after the command, so it shows the pane as the command left it, including after a
    // failure.
    ReportInputs report{*pane, alerts.alerts(), services.restartCount() > 0};
    std::string shown = invocation.json ? renderJson(report) : renderText(report);
    // Descriptor 1 leads to standard error by now; this sends buffered output there before the
    // report is written.
    std::fflush(stdout);
    if (!writeAll(reportFd, shown)) {
        say(std::string("Cannot write the report: ") + std::strerror(errno));
        return kExitFailed;
    }
    close(reportFd);
    if (!outcome.message.empty()) {
        if (outcome.bare)
            std::fprintf(stderr, "%s\n", outcome.message.c_str());
        else
            say(outcome.message);
    }
    return outcome.status;
}

}  // namespace archvane::cli
