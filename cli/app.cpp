// SPDX-License-Identifier: GPL-3.0-or-later
// archvane around its commands: the words, the command line, the machine
// (the default one made or mended), standard output kept for the report,
// the session on the pane, the command's step (cli/commands.cpp), the report.

#include "cli/app.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <vector>

#include "base/error.h"
#include "base/file_descriptor.h"
#include "base/files.h"
#include "base/interrupts.h"
#include "base/program.h"
#include "base/text.h"
#include "cli/command_line.h"
#include "cli/commands.h"
#include "cli/job.h"
#include "cli/recording_alerts.h"
#include "cli/report.h"
#include "cli/terminal.h"
#include "host/host_words.h"
#include "session/default_machine.h"
#include "session/machine_session.h"

namespace archvane::cli {

namespace fs = std::filesystem;

void say(const std::string& message) {
    std::fprintf(stderr, "archvane: %s\n", base::escapeLinesForTerminal(message).c_str());
}

namespace {

/// Standard output, kept for the report alone. Children inherit the host's
/// standard output, so once it is taken descriptor 1 is standard error, and
/// the report goes to a private copy of the original standard output, closed
/// on exec so that no child holds it.
class ReportOutput {
  public:
    /// Takes standard output for the report; the error's message is the
    /// system's words for why it could not be taken.
    static base::Result<ReportOutput> takeStandardOutput() {
        std::fflush(stdout);  // what stdio holds so far belongs to the old standard output
        // At 3 or above, so that the copy is none of the three standard ones.
        base::FileDescriptor copy(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3));
        if (!copy ||
            base::retryOnInterrupt([] { return ::dup2(STDERR_FILENO, STDOUT_FILENO); }) < 0)
            return base::Error{errno, base::errnoText(errno)};
        return ReportOutput(std::move(copy));
    }

    /// Writes the report whole, once, and closes the copy: standard output
    /// carries the report and nothing else. A write that fails is said on
    /// standard error, in `words`, and gives false.
    bool print(const std::string& report, const host::HostWords& words) {
        std::fflush(stdout);  // what the command printed through stdio goes to standard error first
        const base::Result<void> written = base::writeAll(m_copy.get(), report);
        m_copy.reset();
        if (!written) say(words.format("Cannot write the report: %1", {written.error().message}));
        return written.hasValue();
    }

  private:
    explicit ReportOutput(base::FileDescriptor copy) : m_copy(std::move(copy)) {}

    base::FileDescriptor m_copy;
};

/// The help, or the one line about bad usage: what the command line
/// answered when there is no command to run.
int answerWithoutRunning(const ParsedCommandLine& parsed) {
    std::fputs(parsed.output.c_str(), stdout);
    if (!parsed.error.empty()) say(parsed.error);
    return parsed.exitStatus;
}

/// What cannot be asked is refused before anything is loaded: the line
/// that says so, or nothing.
std::optional<std::string> refusalBeforeLoading(const Invocation& invocation,
                                                const host::HostWords& words) {
    if (invocation.unlocks() && invocation.passwordSource == PasswordSource::Terminal &&
        !standardInputIsTerminal())
        return words.text(
            "There is no terminal to ask for the password on: --password-stdin reads "
            "it as one line from standard input.");
    if (invocation.command == Command::Restart && invocation.panelAnswer == PanelAnswer::Ask &&
        !invocation.dryRun && !standardInputIsTerminal())
        return words.text(
            "There is no terminal to confirm the restart on; answer with --yes or "
            "--no.");
    return std::nullopt;
}

/// The report of a command that failed before the pane loaded: every key,
/// the pane's null, and `message` as its error.
std::string reportWithoutPane(const Invocation& invocation, const std::string& message) {
    const std::vector<AlertRecord> noAlerts;
    return renderJson(ReportInputs{.pane = nullptr, .alerts = noAlerts, .error = message},
                      invocation.style);
}

/// A failure before standard output was taken for the report: the message
/// on standard error and, with --json, the report on standard output.
int failBeforeThePane(const Invocation& invocation, const std::string& message) {
    say(message);
    if (invocation.json()) std::fputs(reportWithoutPane(invocation, message).c_str(), stdout);
    return kExitFailed;
}

/// Says, for a machine the person named, which tool links lead nowhere:
/// the pane would only say that a required tool was not found.
void noteBrokenToolLinks(const fs::path& machineFolder, const host::HostWords& words) {
    for (const session::BrokenToolLink& broken : session::brokenToolLinks(machineFolder))
        say(words.format("The tool %1 of this machine is a link to %2, which does not exist.",
                         {broken.macPath, broken.leadsTo.string()}));
}

/// The machine the command works on: the one named with --machine (its
/// tool links that lead nowhere said), or the default machine, made on
/// first use and mended when the build that made it moved (not in a dry
/// run). The error's message is for a person.
base::Result<fs::path> machineFolderOf(const Invocation& invocation, const fs::path& programs,
                                       const host::HostWords& words, bool dryRun) {
    if (invocation.machine) {
        noteBrokenToolLinks(*invocation.machine, words);
        return *invocation.machine;
    }
    std::optional<fs::path> folder = session::defaultMachineFolder();
    if (!folder)
        return base::Error{base::kNoCode,
                           words.text("Cannot find the state folder: neither XDG_STATE_HOME nor "
                                      "HOME is set; use --machine DIR.")};
    if (base::Result<void> prepared = session::prepareDefaultMachine(
            *folder, programs, words, dryRun ? session::Repair::No : session::Repair::Yes);
        !prepared)
        return prepared.error();
    return *folder;
}

/// Asks on the terminal whether to press the panel's default button. The
/// panel's texts come from the pane's bundle: what in them could drive the
/// terminal is written out.
RecordingAlerts::Asker askOnTerminal(const host::HostWords& words) {
    return [&words](const AlertRecord& panel) {
        std::string question =
            base::escapeLinesForTerminal(panel.title) + "\n" +
            base::escapeLinesForTerminal(panel.message) + "\n" +
            words.format("%1? [y/N] ",
                         {base::escapeForTerminal(panel.buttons.front(), base::Percent::Kept)});
        return askYesNo(question, yesAnswers(words));
    };
}

/// Opens the machine and loads the pane into a session. The error keeps
/// the session's code; its message says what failed, in `words`.
base::Result<std::unique_ptr<session::MachineSession>> openSession(session::SessionOptions options,
                                                                   const host::HostWords& words) {
    const fs::path folder = options.machineFolder;
    base::Result<std::unique_ptr<session::MachineSession>> opened =
        session::MachineSession::open(std::move(options));
    if (opened) return opened;
    return base::Error{opened.error().code,
                       session::describeOpenFailure(opened.error(), folder, words)};
}

/// Runs the command's step on the loaded pane. A pane that failed while it
/// loaded is not asked to do more: it is shown as it was left.
Outcome runStep(const CommandEntry& entry, Job& command) {
    if (!command.pane().loadOutcome())
        return failed(command.words.text(
            "The pane failed while loading (see its log); it is shown as it was left."));
    if (std::optional<Outcome> missing = command.missingRequiredTool()) return *missing;
    return entry.onPane(command);
}

/// The kernel the machine starts next as far as it can be read now, or
/// nothing.
std::optional<std::string> knownNextStart(session::MachineSession& machineSession) {
    base::Result<session::NextStart> next = machineSession.nextStart();
    if (!next) return std::nullopt;
    return next->architecture;
}

/// The report of a command run on the pane: the pane as the command left
/// it, its alerts, the kernel running now and whether for this start only,
/// the next start before a switch (`nextBefore`), the planned commands of a
/// dry run (a restart's: what it would start), and the outcome's message as
/// its error.
std::string renderReport(Job& command, const Outcome& outcome, bool dryRun,
                         const std::optional<std::string>& nextBefore) {
    session::MachineSession& machineSession = command.session;
    ReportInputs report{.pane = &machineSession.pane(),
                        .alerts = command.alerts.alerts(),
                        .restarted = machineSession.restartCount() > 0,
                        .running = machineSession.runningKernel(),
                        .runningOnce = machineSession.runningOnce(),
                        .missingTools = machineSession.missingTools(),
                        .nextBefore = nextBefore};
    if (!outcome.message.empty()) report.error = outcome.message;
    // What the machine starts next, read back through its own tool: not the
    // option the pane shows, which a tool that failed or lied may leave
    // wrong, nor a guess when the reading failed.
    base::Result<session::NextStart> next = machineSession.nextStart();
    const DryRun dryRunKind = dryRun ? entryOf(command.invocation.command).dryRun : DryRun::None;
    const bool restartDryRun = dryRunKind == DryRun::TellsTheStart;
    if (restartDryRun) {
        report.dryRun = true;
        report.restartDryRun = true;
        report.runningBefore = report.running;
        // The machine as the restart would leave it; a refused one leaves
        // it as it is.
        base::Result<session::NextStart> start = machineSession.nextStart(command.invocation.once);
        if (outcome.status == kExitDone && start) {
            report.running = start->architecture;
            report.runningOnce = start->once;
        }
    } else if (dryRunKind == DryRun::PlansCommands) {
        report.plannedCommands = machineSession.plannedCommands();
        report.dryRun = true;
        // The pane shows what the switch would leave; the machine, which
        // the dry run did not write, still starts what it did.
        report.next = session::selectedKernel(machineSession.pane());
    }
    if (!dryRun || restartDryRun) {
        if (next)
            report.next = next->architecture;
        else if (next.error().code != base::kNotRead)
            report.nextUnknownBecause = next.error().message;
    }
    const Invocation& invocation = command.invocation;
    return invocation.json() ? renderJson(report, invocation.style)
                             : renderText(report, command.words);
}

/// Says how the command ended, once the report is out; nothing on success.
void sayOutcome(const Outcome& outcome) {
    if (!outcome.message.empty()) say(outcome.message);
}

/// Opens the machine and the pane, runs the command's step, and prints the
/// report. Every failure from here on is reported: on standard error, and
/// with --json also as the report's error.
int runOnPane(const CommandEntry& entry, const Invocation& invocation, const fs::path& programs,
              const host::HostWords& words) {
    // A dry run writes nothing into the machine folder: the tools open it
    // read-only, the authority keeps its line out of the log, and the
    // services record the privileged commands instead of running them.
    const bool dryRun = entry.dryRun != DryRun::None && invocation.dryRun;
    // The password on standard input is read first: until then descriptor 0
    // holds it for any tool that opens it afresh through /proc. On a
    // terminal a person types it when it is asked for.
    std::optional<host::PasswordReadAhead> passwordReadAhead;
    if (invocation.unlocks() && invocation.passwordSource == PasswordSource::Stdin &&
        !standardInputIsTerminal())
        passwordReadAhead.emplace(words);
    const base::Result<fs::path> machineFolder =
        machineFolderOf(invocation, programs, words, dryRun);
    if (!machineFolder) return failBeforeThePane(invocation, machineFolder.error().message);

    base::Result<ReportOutput> output = ReportOutput::takeStandardOutput();
    if (!output) {
        say(words.format("Cannot set up standard output: %1", {output.error().message}));
        return kExitFailed;
    }
    // The alerts outlive the session that shows them.
    // A button the pane leaves untitled gets the platform's title, in the
    // person's language.
    RecordingAlerts alerts(invocation.panelAnswer, askOnTerminal(words), words.text("OK"));
    base::Result<std::unique_ptr<session::MachineSession>> opened = openSession(
        {.machineFolder = *machineFolder,
         .bundlePath = invocation.pane ? *invocation.pane : session::defaultPaneBundle(programs),
         .alerts = alerts,
         .dryRun = dryRun,
         .childDeadline = invocation.toolTimeout,
         .showToolOutput = invocation.verbose,
         .startOnce = invocation.once,
         .words = &words},
        words);
    if (!opened) {
        const std::string& message = opened.error().message;
        say(message);
        if (invocation.json()) output->print(reportWithoutPane(invocation, message), words);
        return kExitFailed;
    }

    Job command{invocation, words, **opened, alerts,
                passwordReadAhead ? &*passwordReadAhead : nullptr};
    // The next start as the switch finds it, before it picks anything (the
    // pane read the firmware as it loaded): with it in the report, whoever
    // asks for a switch needs no status first to tell whether it changed.
    const std::optional<std::string> nextBefore =
        invocation.command == Command::Switch ? knownNextStart(**opened) : std::nullopt;
    const Outcome outcome = runStep(entry, command);
    if (!output->print(renderReport(command, outcome, dryRun, nextBefore), words))
        return kExitFailed;
    sayOutcome(outcome);
    // The report and the outcome are out, and the machine's files were
    // written whole by the tools that write them: end as a command-line
    // tool does, once the tools' leftovers are ended and the password is
    // wiped, rather than take the pane, its module and the session apart
    // object by object for nobody.
    if (base::endsAtOnce() && (*opened)->prepareToEndAtOnce()) {
        passwordReadAhead.reset();
        base::endAtOnce(outcome.status);
    }
    return outcome.status;
}

/// The host's words in the person's language (English reads no table).
host::HostWords loadWords(const std::optional<fs::path>& programs) {
    return programs ? host::HostWords::load(host::shareFolder(*programs)) : host::HostWords();
}

}  // namespace

int run(const std::vector<std::string>& arguments) {
    const base::Result<fs::path> found = base::programFolder();
    const std::optional<fs::path> programs = found ? std::optional<fs::path>(*found) : std::nullopt;
    const host::HostWords words = loadWords(programs);

    const ParsedCommandLine parsed = parseCommandLine(arguments, words);
    if (!parsed.invocation) return answerWithoutRunning(parsed);
    const Invocation& invocation = *parsed.invocation;
    if (!programs) {
        say(words.text("Cannot find the folder of this program."));
        return kExitFailed;
    }
    const CommandEntry& entry = entryOf(invocation.command);
    if (entry.alone) return entry.alone(invocation, *programs, words);
    if (std::optional<std::string> refused = refusalBeforeLoading(invocation, words)) {
        say(*refused);
        return kExitUsage;
    }
    return runOnPane(entry, invocation, *programs, words);
}

}  // namespace archvane::cli
