// SPDX-License-Identifier: GPL-3.0-or-later
#include "session/machine_session.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/program.h"
#include "base/text.h"
#include "base/trusted_path.h"
#include "macsim/authority.h"
#include "macsim/boot.h"
#include "macsim/machine.h"
#include "macsim/process_posix.h"
#include "macsim/services.h"
#include "pane/names.h"
#include "platform/mac_paths.h"

namespace archvane::session {

// Opens a simulated Mac and runs the preference pane against it, then explains in words what
// happened. The open step reads the machine folder, refuses one that another user could change,
// and only then builds the machine, the authority, the services and the pane host, each from the
// ones before it; teardown goes the other way. Later questions go to the services or are read
// afresh from the machine. The free functions turn errors, tool runs and boot state into messages
// for a person. The log pointer is shared state: the pane host sets it during loading and the
// services' log callback reads it.
void adoptWhatToolsLeaveBehind() {
    macsim::becomeChildSubreaper();
    (void)macsim::endChildrenWhenASignalEndsTheHost();
}

// Nothing returned means the lookup succeeded and found no such place. A lookup that itself fails
// is also a refusal, so a folder that cannot be examined is not run from.
std::optional<std::string> refuseUntrustedMachine(const macsim::Machine& machine,
                                                  const host::HostWords& words) {
    // The effective user is the one compared with the owners, because the tools would run with
    // that user's rights.
    base::Result<std::optional<macsim::UntrustedPlace>> found =
        macsim::findUntrustedPlace(machine, ::geteuid());
    if (!found)
        return words.format("The simulated Mac in %1 cannot be looked at: %2",
                            {machine.root().string(), found.error().message});
    if (!*found) return std::nullopt;
    const base::UntrustedEntry& entry = (*found)->entry;
    const std::string owner = base::userName(entry.owner);
    const std::string mode = base::permissionDigits(entry.mode);
    // An empty tool name means the place found is not tied to one tool, so the message speaks of
    // the whole machine. Both messages repeat a placeholder for the path, so the order of the
    // argument list matters: here %2 is the path, below it is %3.
    if ((*found)->tool.empty())
        return words.format(
            "The simulated Mac in %1 is refused: %2 belongs to %3 and has mode %4, so someone "
            "other than you and root can change it, and its tools would run with your rights. "
            "Make %2 yours or root's and writable by its owner alone (chown, chmod go-w), or use "
            "a machine folder of your own.",
            {machine.root().string(), entry.path.string(), owner, mode});
    return words.format(
        "The tool %1 of the simulated Mac in %2 is refused: %3 belongs to %4 and has mode %5, "
        "so someone other than you and root can change it, and it would run with your rights. "
        "Make %3 yours or root's and writable by its owner alone (chown, chmod go-w).",
        {(*found)->tool, machine.root().string(), entry.path.string(), owner, mode});
}

MachineSession::MachineSession() = default;

// The order matters. The log pointer goes first, so that a line the services write during teardown
// goes to standard error and not to a log whose host is being destroyed. The pane goes before the
// services and authority it was loaded with, and the services before the authority. The machine
// they were all built from is not reset here and so outlives them, as a member destroyed after
// this body.
MachineSession::~MachineSession() {
    m_log = nullptr;
    m_pane.reset();
    m_services.reset();
    m_authority.reset();
    // Whatever the tools left running ends with the session.
    (void)macsim::endLeftoverChildren();
}

// While a change is under way this answers false and ends no child, so the caller must not exit
// yet. Otherwise the leftover children are ended here, before the answer, since a caller that ends
// at once may not run the destructor.
bool MachineSession::prepareToEndAtOnce() {
    if (m_services->isChangeUnderWay()) return false;
    (void)macsim::endLeftoverChildren();
    return true;
}

base::Result<std::unique_ptr<MachineSession>> MachineSession::open(SessionOptions options) {
    base::Result<macsim::Machine> machine = macsim::Machine::open(options.machineFolder);
    if (!machine) {
        // Which failure decides the words (describeOpenFailure); a folder
        // that cannot be opened keeps its errno.
        int code = machine.error().code;
        // Three kinds of failure replace the code with one of base's own. An unreachable folder
        // keeps the code it came with, which describeOpenFailure later tells apart by its range.
        switch (macsim::openFailureOf(machine.error(), options.machineFolder)) {
            case macsim::OpenFailure::NoFolder:
                code = base::kNoFolder;
                break;
            case macsim::OpenFailure::NoMachine:
                code = base::kNoMachine;
                break;
            case macsim::OpenFailure::NotAMachine:
                code = base::kNotAMachine;
                break;
            case macsim::OpenFailure::Unreachable:
                break;
        }
        return base::Error{code, machine.error().message};
    }
    // Before any tool runs: the pane's load runs one.
    const host::HostWords english;
    // Without words from the caller, the refusal is written with default-constructed ones. The
    // finished sentence travels as the error's message, so describeOpenFailure hands it on as it
    // is.
    if (std::optional<std::string> refusal =
            refuseUntrustedMachine(*machine, options.words ? *options.words : english))
        return base::Error{base::kUntrusted, std::move(*refusal)};

    // The session is on the heap before any callback captures its raw pointer, so that pointer
    // stays good when the unique_ptr is returned to the caller.
    std::unique_ptr<MachineSession> session(new MachineSession());
    // The local result is moved from here on; everything below must use the session's machine,
    // whose address does not change.
    session->m_machine = std::make_unique<macsim::Machine>(std::move(*machine));

    macsim::AuthorityOptions authority;
    authority.timeout = options.grantTimeout;
    authority.clock = std::move(options.clock);
    // A dry run keeps the authority from logging to the machine, in step with the services' own
    // dryRun below.
    authority.logToMachine = !options.dryRun;
    macsim::ServicesOptions services;
    services.onRestart = std::move(options.onRestart);
    services.dryRun = options.dryRun;
    services.childDeadline = options.childDeadline;
    services.showPrivilegedOutput = options.showToolOutput;
    // The name is turned into held keys just as nextStart does with its own argument, so both
    // describe the same start.
    if (options.startOnce) services.heldKeys = macsim::keysStarting(*options.startOnce);
    // What the services have to say (a tool killed at its deadline) goes to
    // the pane's system log, beside the pane's own lines, from the moment the
    // host has made that log: the load itself already runs a tool.
    services.log = [self = session.get()](const std::string& line) {
        // The pointer is null until onLogReady has run and again once the destructor has begun;
        // lines from those times go to standard error, escaped for the terminal.
        if (self->m_log)
            self->m_log->writeLine(line);
        else
            std::fprintf(stderr, "%s: %s\n", base::programName().c_str(),
                         base::escapeForTerminal(line, base::Percent::Kept).c_str());
    };
    session->m_authority =
        std::make_unique<macsim::MacsimAuthority>(*session->m_machine, std::move(authority));
    session->m_services = std::make_unique<macsim::MacsimServices>(
        *session->m_machine, *session->m_authority, std::move(services));
    // Loading already calls back into the session: onLogReady sets the log pointer before load
    // returns, so the session's services and authority must be complete by now.
    base::Result<std::unique_ptr<host::PaneHost>> pane = host::PaneHost::load(host::PaneHostOptions{
        .bundlePath = options.bundlePath,
        .system = *session->m_services,
        .authority = *session->m_authority,
        .alerts = options.alerts,
        .onLogLine = std::move(options.onLogLine),
        .languages = std::move(options.languages),
        .echo = options.echo,
        .onLogReady = [self = session.get()](platform::SystemLog& log) { self->m_log = &log; }});
    // Returning here destroys the half-built session. Its destructor clears the log pointer, finds
    // no pane to reset and still ends what a tool run during loading left behind.
    if (!pane) return base::Error{base::kPaneNotLoaded, pane.error().message};
    session->m_pane = std::move(*pane);
    return session;
}

const std::filesystem::path& MachineSession::machineFolder() const {
    return m_machine->root();
}

// The choice rests on the error's code alone, not on its message. A code without a case of its own
// gets the general sentence at the end.
std::string switchHint(const base::Error& why, const host::HostWords& words) {
    if (why.code == base::kValueTooLong)
        return words.format(
            "Nothing was changed: the firmware holds at most %1 bytes of boot-args, and its other "
            "words with the kernel's take more. Clear them as administrator (nvram -d boot-args) "
            "and switch again.",
            {std::to_string(platform::kFirmwareValueLimit)});
    if (why.code == base::kStoreFull)
        return words.format(
            "Nothing was changed: the firmware holds at most %1 bytes of variables, and they "
            "are full. Delete those you do not need as administrator (nvram -d NAME) and switch "
            "again.",
            {std::to_string(platform::kFirmwareStoreLimit)});
    if (why.code == E2BIG)
        return words.text(
            "Nothing was changed: the other words of boot-args are too long to keep. Clear "
            "them as administrator (nvram -d boot-args) and switch again.");
    return words.text("Nothing was changed; switch again once that is mended.");
}

// The two "before" arguments must be taken from the same session ahead of the switch: the
// boot-args as they were, and the number of privileged runs so far.
std::string describeUndoneSwitch(MachineSession& session, const std::string& wanted,
                                 const std::optional<std::string>& bootArgsBefore,
                                 std::size_t runsBefore, const host::HostWords& words) {
    std::optional<base::Error> why;
    const std::vector<ToolRun> runs = session.privilegedRuns();
    // Only runs made since the switch count, and the last failure wins. With runsBefore 2 and four
    // runs, indexes 2 and 3 are looked at; if both failed, the one at 3 is reported.
    for (std::size_t i = runsBefore; i < runs.size(); ++i)
        if (runs[i].failure) why = runs[i].failure;
    // What the machine starts now, read back through its own tool. When
    // that reading fails, nothing says whether the write was made: the
    // pane, which then answers from the running kernel, is no witness.
    base::Result<NextStart> next = session.nextStart();
    // kNotRead is let through: it means no reading was there to use because a required tool is
    // missing, so the failure is explained by the messages below instead.
    if (!next && next.error().code != base::kNotRead)
        return words.format(
            "The switch to %1 did not finish cleanly: %2, and what the machine starts next "
            "cannot be read: %3. See the machine with: macsim show %4",
            {wanted, why ? why->message : words.text("the pane went back to the other option"),
             next.error().message, session.machineFolder().string()});
    // The pane went back, but the firmware variable may hold the new value
    // all the same (a setting that outranks it could not be reset): say
    // what was written and what decides the next start.
    const std::optional<std::string> bootArgsAfter = session.bootArgs();
    // An unset value before counts as different from any value after. For example, with nothing
    // before, some text after, x86_64 wanted and i386 starting next, this message is given. A
    // variable that is unset or unreadable afterwards does not lead here, nor does a next start
    // that already matches the wanted one.
    if (bootArgsAfter && bootArgsAfter != bootArgsBefore &&
        !(next && next->architecture == wanted)) {
        return words.format(
            "The switch to %1 did not take: %2. boot-args was written and now holds \"%3\", but "
            "the machine still starts %4 next (%5). Mend that and switch again.",
            {wanted, why ? why->message : words.text("the pane went back to the other option"),
             *bootArgsAfter, next ? next->architecture : words.text("unknown"),
             next ? next->reason : next.error().message});
    }
    if (!why)
        return words.format("The switch to %1 failed: the pane went back to the other option.",
                            {wanted});
    // What to do depends on why the firmware variable was not written.
    return words.format(
        "The switch to %1 failed: %2, so the pane went back to the other option. %3",
        {wanted, why->message, switchHint(*why, words)});
}

std::optional<std::string> missingRequiredToolRefusal(const MachineSession& session,
                                                      const host::HostWords& words) {
    // Missing tools that are not required are passed over. Two missing required tools are joined
    // as "first, second"; an empty string at the end means there is nothing to refuse.
    std::string required;
    for (const std::string& tool : session.missingTools())
        if (MachineSession::isRequiredTool(tool)) required += (required.empty() ? "" : ", ") + tool;
    if (required.empty()) return std::nullopt;
    return words.format(
        "A required tool is missing: %1. The pane can do nothing on this Mac; see what the "
        "machine's tools are with: macsim show %2",
        {required, session.machineFolder().string()});
}

// Codes strictly between kNoCode and kFirstKind are treated as errno values and handled before the
// switch, so base's own kinds must stay at or above kFirstKind to reach their cases.
std::string describeOpenFailure(const base::Error& failure, const std::filesystem::path& folder,
                                const host::HostWords& words) {
    // A folder that cannot be opened or read is a simulated Mac, or not: its
    // errno says why it cannot be told.
    if (failure.code > base::kNoCode && failure.code < base::kFirstKind)
        return words.format("Cannot open the simulated Mac: %1", {failure.message});
    switch (failure.code) {
        case base::kNoFolder:
            return words.format(
                "%1 does not exist. Make a simulated Mac there with: macsim create %1",
                {folder.string()});
        case base::kNoMachine:
            return words.format(
                "%1 holds no simulated Mac: it has no machine.plist. Make one there with: macsim "
                "create %1",
                {folder.string()});
        case base::kNotAMachine:
            return words.format("Not a simulated Mac: %1", {failure.message});
        case base::kUntrusted:
            return failure.message;
        default:
            return words.format("Cannot load the pane: %1", {failure.message});
    }
}

// This reads what the pane shows, not what the machine will start. It gives nothing when the
// matrix is missing or the authorization control is there but disabled; a pane without that
// control is still read.
std::optional<std::string> selectedKernel(const host::PaneHost& pane) {
    const host::ControlEntry* switcher = pane.controlForOutlet(pane::kSwitcherMatrix);
    const host::ControlEntry* lock = pane.controlForOutlet(pane::kAuthorizationView);
    if (!switcher || !switcher->matrix() || (lock && !lock->control->isEnabled()))
        return std::nullopt;
    const int row = switcher->matrix()->selectedRow();
    // The row is signed and is checked before the cast, since a negative one such as -1 would
    // become a huge index.
    if (row < 0 || row >= static_cast<int>(pane::kRowArchitectures.size())) return std::nullopt;
    return pane::kRowArchitectures[static_cast<std::size_t>(row)];
}

std::optional<std::string> MachineSession::runningKernel() {
    char value[32] = {};
    // One byte less than the buffer is offered, so the last byte stays zero whatever is written.
    std::size_t size = sizeof value - 1;
    if (m_services->sysctlByName("hw.machine", value, &size) != 0) return std::nullopt;
    // The name ends at the first NUL within the returned size. If "i386" comes back with its NUL
    // as size 5, strnlen gives 4 and the comparison below matches.
    const std::string name(value, strnlen(value, size));
    if (name == "i386" || name == "x86_64") return name;
    return std::nullopt;
}

// Two sources are combined: the firmware reading held by the services, and the machine's other
// boot inputs read afresh. An absent reading, a failed reading, unreadable inputs and a failed
// choice each come back as an error. `once` affects this answer only and is not stored.
base::Result<NextStart> MachineSession::nextStart(const std::optional<std::string>& once) {
    const std::optional<macsim::FirmwareReading> reading = m_services->currentFirmwareReading();
    if (!reading)
        return base::Error{base::kNotRead,
                           "the firmware variables were not read (a required tool is "
                           "missing)"};
    if (reading->failure) return *reading->failure;
    // boot-args as the machine's tool gave it, not as its file holds it.
    base::Result<macsim::BootInputs> inputs =
        macsim::readBootInputs(*m_machine, macsim::FirmwareVariables::Skipped);
    if (!inputs) return std::move(inputs).error();
    // This is assigned even when the reading has no boot-args, so that an unset variable counts as
    // unset.
    inputs->bootArgs = reading->bootArgs;
    if (once) inputs->heldKeys = macsim::keysStarting(*once);
    base::Result<macsim::BootChoice> choice = macsim::pickBootArchitecture(*inputs);
    if (!choice) return std::move(choice).error();
    return NextStart{choice->architecture, choice->reason, choice->once};
}

// An unreadable configuration and one without a recorded last start both answer false.
bool MachineSession::runningOnce() const {
    base::Result<platform::PlistDictionary> configuration = m_machine->readConfiguration();
    if (!configuration) return false;
    const std::optional<macsim::LastStart> last = macsim::readLastStart(*configuration);
    return last && last->once;
}

// Unlike nextStart, this does not skip the firmware variables and does not use the services'
// reading. Nothing is returned both when boot-args is unset and when the inputs cannot be read, so
// a caller cannot tell the two apart.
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

// The path must be spelled exactly as in the list: "/usr/bin/lipo" would not be matched by "lipo".
bool MachineSession::isRequiredTool(const std::string& macPath) {
    for (const char* tool : platform::kRequiredTools)
        if (macPath == tool) return true;
    return false;
}

int MachineSession::restartCount() const {
    return m_services->restartCount();
}

// The reference is obtained through the services, so it must not be kept beyond the session.
const std::vector<std::vector<std::string>>& MachineSession::plannedCommands() const {
    return m_services->plannedCommands();
}

namespace {

// The order and number of runs are kept, because describeUndoneSwitch finds the new runs by their
// position. The result is a copy, so it does not grow with later runs.
std::vector<ToolRun> asToolRuns(const std::vector<macsim::PrivilegedRun>& given) {
    std::vector<ToolRun> runs;
    for (const macsim::PrivilegedRun& run : given) {
        runs.push_back(ToolRun{run.command, run.failure});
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

std::vector<ToolRun> MachineSession::unansweredRuns() const {
    return asToolRuns(m_services->unansweredRuns());
}

std::vector<base::Result<void>> MachineSession::scriptRuns() const {
    return m_services->scriptRuns();
}

}  // namespace archvane::session
