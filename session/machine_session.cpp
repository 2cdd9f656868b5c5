// SPDX-License-Identifier: GPL-3.0-or-later
#include "session/machine_session.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/text.h"
#include "macsim/authority.h"
#include "macsim/boot.h"
#include "macsim/machine.h"
#include "macsim/process_posix.h"
#include "macsim/services.h"
#include "pane/names.h"
#include "platform/mac_paths.h"

namespace archvane::session {

void adoptWhatToolsLeaveBehind() {
    macsim::becomeChildSubreaper();
    (void)macsim::endChildrenWhenASignalEndsTheHost();
}

MachineSession::MachineSession() = default;

MachineSession::~MachineSession() {
    m_log = nullptr;
    m_pane.reset();
    m_services.reset();
    m_authority.reset();
    // Whatever the tools left running ends with the session.
    (void)macsim::endLeftoverChildren();
}

base::Result<std::unique_ptr<MachineSession>> MachineSession::open(SessionOptions options) {
    base::Result<macsim::Machine> machine = macsim::Machine::open(options.machineFolder);
    if (!machine) {
        if (machine.error().code != ENOENT)
            return base::Error{kNotAMachine, machine.error().message};
        // Which of the two is missing decides the words: the folder, or
        // the machine file in it (a path through a file has no folder).
        std::error_code unused;
        return base::Error{
            std::filesystem::is_directory(options.machineFolder, unused) ? kNoMachine : kNoFolder,
            machine.error().message};
    }
    // Before the pane is loaded: its tools are children and find the machine
    // through this variable. A dry run opens it read-only for them.
    macsim::exportMachineRoot(*machine, options.dryRun ? macsim::MachineAccess::ReadOnly
                                                       : macsim::MachineAccess::ReadWrite);

    std::unique_ptr<MachineSession> session(new MachineSession());
    session->m_machine = std::make_unique<macsim::Machine>(std::move(*machine));

    macsim::AuthorityOptions authority;
    authority.timeout = options.grantTimeout;
    authority.clock = std::move(options.clock);
    authority.logToMachine = !options.dryRun;
    macsim::ServicesOptions services;
    services.onRestart = std::move(options.onRestart);
    services.dryRun = options.dryRun;
    services.childDeadline = options.childDeadline;
    services.showPrivilegedOutput = options.showToolOutput;
    // What the services have to say (a tool killed at its deadline) goes to
    // the pane's system log, beside the pane's own lines, from the moment the
    // host has made that log: the load itself already runs a tool.
    services.log = [self = session.get()](const std::string& line) {
        if (self->m_log)
            self->m_log->writeLine(line);
        else
            std::fprintf(stderr, "archvane: %s\n",
                         base::escapeForTerminal(line, base::Percent::Kept).c_str());
    };
    session->m_authority =
        std::make_unique<macsim::MacsimAuthority>(*session->m_machine, std::move(authority));
    session->m_services = std::make_unique<macsim::MacsimServices>(
        *session->m_machine, *session->m_authority, std::move(services));
    base::Result<std::unique_ptr<host::PaneHost>> pane = host::PaneHost::load(host::PaneHostOptions{
        .bundlePath = options.bundlePath,
        .system = *session->m_services,
        .authority = *session->m_authority,
        .alerts = options.alerts,
        .onLogLine = std::move(options.onLogLine),
        .languages = std::move(options.languages),
        .echo = options.echo,
        .onLogReady = [self = session.get()](platform::SystemLog& log) { self->m_log = &log; }});
    if (!pane) return base::Error{kPaneNotLoaded, pane.error().message};
    session->m_pane = std::move(*pane);
    return session;
}

const std::filesystem::path& MachineSession::machineFolder() const {
    return m_machine->root();
}

std::string describeOpenFailure(const base::Error& failure, const std::filesystem::path& folder,
                                const host::HostWords& words) {
    switch (failure.code) {
        case kNoFolder:
            return words.format(
                "%1 does not exist. Make a simulated Mac there with: macsim create %1",
                {folder.string()});
        case kNoMachine:
            return words.format(
                "%1 holds no simulated Mac: it has no machine.plist. Make one there with: macsim "
                "create %1",
                {folder.string()});
        case kNotAMachine:
            return words.format("Not a simulated Mac: %1", {failure.message});
        default:
            return words.format("Cannot load the pane: %1", {failure.message});
    }
}

std::optional<std::string> selectedKernel(const host::PaneHost& pane) {
    const host::ControlEntry* switcher = pane.controlForOutlet(pane::kSwitcherMatrix);
    const host::ControlEntry* lock = pane.controlForOutlet(pane::kAuthorizationView);
    if (!switcher || !switcher->matrix() || (lock && !lock->control->isEnabled()))
        return std::nullopt;
    const int row = switcher->matrix()->selectedRow();
    if (row < 0 || row >= static_cast<int>(pane::kRowArchitectures.size())) return std::nullopt;
    return pane::kRowArchitectures[static_cast<std::size_t>(row)];
}

std::optional<std::string> MachineSession::runningKernel() {
    char value[32] = {};
    std::size_t size = sizeof value - 1;
    if (m_services->sysctlByName("hw.machine", value, &size) != 0) return std::nullopt;
    const std::string name(value, strnlen(value, size));
    if (name == "i386" || name == "x86_64") return name;
    return std::nullopt;
}

base::Result<NextStart> MachineSession::nextStart() const {
    base::Result<macsim::BootInputs> inputs = macsim::readBootInputs(*m_machine);
    if (!inputs) return std::move(inputs).error();
    base::Result<macsim::BootChoice> choice = macsim::pickBootArchitecture(*inputs);
    if (!choice) return std::move(choice).error();
    return NextStart{choice->architecture, choice->reason};
}

std::optional<std::string> MachineSession::bootArgs() const {
    base::Result<macsim::BootInputs> inputs = macsim::readBootInputs(*m_machine);
    return inputs ? inputs->bootArgs : std::nullopt;
}

std::vector<std::string> MachineSession::missingTools() const {
    std::vector<std::string> missing;
    for (const char* tool : platform::kTools)
        if (!m_machine->exists(tool)) missing.emplace_back(tool);
    return missing;
}

bool MachineSession::isRequiredTool(const std::string& macPath) {
    for (const char* tool : platform::kRequiredTools)
        if (macPath == tool) return true;
    return false;
}

int MachineSession::restartCount() const {
    return m_services->restartCount();
}

const std::vector<std::vector<std::string>>& MachineSession::plannedCommands() const {
    return m_services->plannedCommands();
}

namespace {

/// The simulated Mac's own kind of failure as the session names it; an errno
/// stays as it is.
base::Error asSessionError(const base::Error& error) {
    if (error.code < base::kFirstKind) return error;
    int kind = kOtherFailure;
    switch (error.code) {
        case macsim::kNotAuthorized:
            kind = kNotAuthorized;
            break;
        case macsim::kInvalidLaunch:
            kind = kInvalidLaunch;
            break;
        case macsim::kToolExited:
            kind = kToolExited;
            break;
        case macsim::kToolSignalled:
            kind = kToolSignalled;
            break;
        case macsim::kToolTimedOut:
            kind = kToolTimedOut;
            break;
        case macsim::kToolFlooded:
            kind = kToolFlooded;
            break;
        case macsim::kValueTooLong:
            kind = kValueTooLong;
            break;
        case macsim::kStoreFull:
            kind = kStoreFull;
            break;
        case macsim::kNothingRestarted:
            kind = kNothingRestarted;
            break;
        default:
            break;
    }
    return base::Error{kind, error.message};
}

std::vector<ToolRun> asToolRuns(const std::vector<macsim::PrivilegedRun>& given) {
    std::vector<ToolRun> runs;
    for (const macsim::PrivilegedRun& run : given) {
        ToolRun copy{run.command, std::nullopt};
        if (run.failure) copy.failure = asSessionError(*run.failure);
        runs.push_back(std::move(copy));
    }
    return runs;
}

}  // namespace

std::vector<ToolRun> MachineSession::privilegedRuns() const {
    return asToolRuns(m_services->privilegedRuns());
}

std::vector<ToolRun> MachineSession::failedLaunches() const {
    return asToolRuns(m_services->failedLaunches());
}

std::vector<base::Result<void>> MachineSession::scriptRuns() const {
    std::vector<base::Result<void>> runs;
    for (const base::Result<void>& run : m_services->scriptRuns())
        runs.push_back(run ? base::Result<void>()
                           : base::Result<void>(asSessionError(run.error())));
    return runs;
}

}  // namespace archvane::session
