// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The system services of the simulated Mac: every question is answered from
// the machine folder, afresh on every call; children are real processes.

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/file_descriptor.h"
#include "macsim/boot.h"
#include "macsim/machine.h"
#include "macsim/process_posix.h"
#include "platform/authorization.h"
#include "platform/system_services.h"

namespace archvane::macsim {

// The boundary's constants, as the simulated Mac answers with them.
using platform::kAuthorizationInvalidFlags;
using platform::kGestaltParameterError;
using platform::kGestaltUndefinedSelector;
using platform::kRestartScript;

/// One reading of the firmware variables: a captured run of
/// "/usr/sbin/nvram" "-xp", the pane's own or one the services made.
struct FirmwareReading {
    /// Why the reading gave no variables: the tool could not be started,
    /// was stopped at its deadline or for its output's length, exited with
    /// a status other than 0 or was ended by a signal, or printed no
    /// property-list dictionary. The message names the command. Nothing
    /// when it gave them.
    std::optional<base::Error> failure;
    /// The variable boot-args as the reading gave it, if it holds a string.
    std::optional<std::string> bootArgs;
};

/// How one privileged launch went, as the services saw it.
struct PrivilegedRun {
    /// The tool's Mac path, then its arguments.
    std::vector<std::string> command;
    /// Why the tool was not started or did not end cleanly; nothing when it
    /// ran and exited with status 0. The code is the errno of a start that
    /// failed (E2BIG: arguments longer than the system takes, ENOENT, EACCES)
    /// or one of base/error_kinds.h's kinds of a tool's run; the message names
    /// the tool.
    std::optional<base::Error> failure;
};

struct ServicesOptions {
    /// Whether offersSuddenTermination() answers yes. When no, disabling and
    /// enabling sudden termination do nothing.
    bool offerSuddenTermination = true;
    /// Called after the restart script has restarted the machine (the host
    /// ends its session there). Empty: nothing is called.
    std::function<void()> onRestart;
    /// A file to which every restart also appends one line naming the kernel
    /// the machine started. Empty: only the machine's own log records it.
    std::filesystem::path restartLog;
    /// A dry run: the services write nothing into the machine folder and
    /// start no privileged child. A privileged launch is checked as always
    /// and then recorded (plannedCommands) instead of started; wait()
    /// reports a clean exit for each recorded command, in order. The restart
    /// script restarts nothing and fails. Every child the services do start
    /// (the captured tools) gets MACSIM_READ_ONLY=1, so it writes nothing
    /// either. Default: no, the services act.
    bool dryRun = false;
    /// How long every child may take from its start until it has closed its
    /// output and exited; then its process group is killed, its output
    /// counts as empty and one line goes to `log`. Default 30 s.
    std::chrono::steady_clock::duration childDeadline = std::chrono::seconds(30);
    /// Where the services write a line for a person when they act on their
    /// own (a child killed at its deadline); the host's session points it
    /// at the pane's system log. Empty: such lines go nowhere.
    std::function<void(const std::string&)> log;
    /// The most bytes of output taken from one child (a captured tool's
    /// answer, or what a privileged one prints). The Mac's tools print
    /// kilobytes; a child that gives more is killed with its process group,
    /// its output counts as unreadable (a privileged run as not having
    /// ended cleanly) and one line goes to `log`. Default 4 MiB.
    std::size_t maxChildOutput = kMaxChildOutputBytes;
    /// Whether what a privileged tool prints on its standard output is
    /// copied to standard error, each line headed by the tool's name and
    /// written out as the terminal's text (base::escapeForTerminal); when
    /// no, it is read to the end and dropped. Default: yes.
    bool showPrivilegedOutput = true;
    /// The keys held while the restart script restarts the machine, as a
    /// person holds them through one start: they choose the kernel of the
    /// first restart alone and are let go after it. Default: none held.
    HeldKeys heldKeys = HeldKeys::None;
};

class MacsimServices final : public platform::SystemServices {
  public:
    /// `authority` must outlive the services; so must the services every
    /// Script they made. A machine whose log leads out of it
    /// (checkMachineLog) is said to `log` here, once, and the tools started
    /// from here on are told so (MACSIM_LOG_REFUSED=1) and say it no more.
    MacsimServices(const Machine& machine, platform::Authority& authority,
                   ServicesOptions options = {});
    /// Reaps, without blocking, every privileged child that was not waited
    /// for, and gives back signals that sudden termination still held.
    ~MacsimServices() override;
    MacsimServices(const MacsimServices&) = delete;
    MacsimServices& operator=(const MacsimServices&) = delete;

    /// Reads machine.plist's Sysctl entry `name`: an integer is 4 bytes, a
    /// string its bytes with a terminating NUL (the size counts it). Fails
    /// (-1, errno ENOENT) for a missing key, an entry of another type, or an
    /// unreadable machine.plist; (-1, ENOMEM) for a buffer that is too small.
    int sysctlByName(const std::string& name, void* value, std::size_t* size) override;
    /// kGestaltSystemVersion: SystemVersion.plist's ProductVersion
    /// "major.minor[.bugfix]" as BCD, two digits for the major version and
    /// one each for the others, every digit capped at 9 (10.10.5 gives
    /// 0x1095); a version that cannot be read gives 0 with result 0. Other
    /// selectors: kGestaltUndefinedSelector, the response unchanged.
    std::int16_t gestalt(std::uint32_t selector, std::int32_t* response) override;
    bool fileExistsAtPath(const std::string& path) override;
    std::optional<platform::PlistDictionary> dictionaryWithContentsOfFile(
        const std::string& path) override;
    std::optional<platform::PlistValue> propertyListWithData(
        const platform::Bytes& data, std::optional<platform::Failure>* error) override;

    std::unique_ptr<platform::Pipe> makePipe() override;
    std::unique_ptr<platform::Task> makeTask() override;

    /// Starts the tool (its Mac path resolved in the machine folder, argv[0]
    /// the Mac path) with the host's environment plus MACSIM_EUID=0, the
    /// machine folder the host opened as descriptor 3 (handMachineTo), the
    /// host's standard error, /dev/null as standard input (the host's may
    /// hold the password) and a pipe as its standard output,
    /// which wait() copies to the host's standard error, every line headed
    /// by the tool's name ("systemsetup: ..."): nobody asked for that output,
    /// and it must never mix into what the host prints on standard output.
    /// The tool leads a process group of its own and has the children's
    /// deadline. Refuses and runs nothing: kAuthorizationInvalidRef for no
    /// reference, kAuthorizationInvalidFlags for flags other than 0,
    /// kAuthorizationDenied for a reference that the authority does not hold
    /// live for "system.privilege.admin", and kAuthorizationToolExecuteFailure
    /// when the tool is not on the machine, cannot be started, or can be
    /// changed by someone other than the host's user and root
    /// (refuseUntrustedTool). In a dry run
    /// the same checks are made, and a tool that would be started is
    /// recorded instead.
    std::int32_t authorizationExecuteWithPrivileges(
        platform::AuthorizationRef authorization, const std::string& path, std::uint32_t flags,
        const std::vector<std::string>& arguments) override;
    /// Reaps the oldest privileged child not yet reaped, after copying its
    /// output; nothing when none. A child still running at its deadline has
    /// its process group killed and is reported as ended by SIGKILL.
    std::optional<platform::ReapedChild> wait() override;

    /// In a dry run, each privileged command that would have run, in order:
    /// the tool's Mac path, then its arguments. Empty otherwise.
    const std::vector<std::vector<std::string>>& plannedCommands() const {
        return m_plannedCommands;
    }
    /// Every privileged launch these services were asked for, in order, with
    /// how it went: its failure is known once wait() has reaped its child
    /// (a launch that was refused is known at once).
    const std::vector<PrivilegedRun>& privilegedRuns() const { return m_privilegedRuns; }
    /// Every tool (not privileged) whose launch failed, in order: its Mac
    /// path and why (the errno of the start that failed).
    const std::vector<PrivilegedRun>& failedLaunches() const { return m_failedLaunches; }
    /// Every captured child that gave no answer, killed at its deadline, in
    /// order: its Mac path and why (base::kToolTimedOut).
    const std::vector<PrivilegedRun>& unansweredRuns() const { return m_unansweredRuns; }
    /// Every run of a script, in order: success when it restarted the
    /// machine, otherwise why not (the errno of a write that failed, ENOSPC
    /// for a full disk, or base::kNothingRestarted).
    const std::vector<base::Result<void>>& scriptRuns() const { return m_scriptRuns; }

    /// The firmware variables as the machine's own tool last gave them: the
    /// last reading, made afresh first (as the pane reads them) when a
    /// privileged tool was started after it. Nothing when none was ever
    /// made (the pane never read them: a required tool is missing).
    std::optional<FirmwareReading> currentFirmwareReading();

    /// A script whose execute() restarts the machine (restartMachine, then
    /// onRestart) when its text is exactly kRestartScript, and fails with an
    /// error for any other text.
    std::unique_ptr<platform::Script> scriptWithSource(std::string source) override;

    bool offersSuddenTermination() const override { return m_options.offerSuddenTermination; }
    /// The first disable blocks SIGTERM and SIGINT in the calling thread (the
    /// host's main thread), so that a request to end the host is held; calls
    /// nest. The enable that brings the count back to 0 restores the mask,
    /// and a held signal is then acted on at once (by default it ends the
    /// process). An enable without a disable does nothing.
    ///
    /// Between the two a change is under way (the pane reads the firmware
    /// variables, then writes boot-args from what it read): outside a dry
    /// run the first disable also takes the machine folder's lock, the one
    /// every writer of the variables takes, waiting for another holder up to
    /// the children's deadline (else one line to `log`, and the change goes
    /// on without it), and the last enable gives it back. The tools started
    /// meanwhile are handed the lock with the folder, so no other writer
    /// comes between the pane's read and its write, and none is lost.
    void disableSuddenTermination() override;
    void enableSuddenTermination() override;
    /// Whether a change is under way: sudden termination is disabled, so
    /// SIGTERM and SIGINT are held until it is enabled again.
    bool isChangeUnderWay() const { return m_suddenTerminationDisabled > 0; }

    /// How many times the restart script restarted the machine.
    int restartCount() const { return m_restartCount; }

  private:
    /// A privileged launch not yet reaped: a started child, or in a dry run
    /// a recorded command (no process).
    struct PrivilegedChild {
        pid_t processId = -1;         // -1: recorded only
        base::FileDescriptor output;  // the reading end of its standard output
        std::string tool;             // its Mac path
        std::shared_ptr<ChildWatch> watch;
        std::size_t run = 0;  // its entry in m_privilegedRuns
    };
    /// Records a launch refused with `status` (nothing started) and returns
    /// the status.
    std::int32_t refuse(std::vector<std::string> command, std::int32_t status, base::Error why);
    /// Runs the restart script; records the outcome.
    std::optional<platform::Failure> restart();
    std::optional<platform::Failure> refuseRestart(base::Error why);
    /// The entries "NAME=value" every child of these services gets on top
    /// of the host's environment.
    std::vector<std::string> childEnvironment() const;
    /// Keeps how a captured run of the firmware's tool went (TaskOptions).
    void recordFirmwareReading(TaskRun run);
    /// Reads the firmware variables as the pane does; recorded as above.
    void readFirmware();

    /// The last reading, as far as it is known: its output waits for its
    /// parse (the pane's, through propertyListWithData, or readFirmware's),
    /// so that the variables are parsed once.
    struct PendingReading {
        FirmwareReading reading;
        bool parsed = false;
        platform::Bytes output;  // until parsed
        std::size_t privilegedStartsBefore = 0;
    };
    std::optional<PendingReading> m_reading;
    /// Privileged children started (not refused, not recorded in a dry run).
    std::size_t m_privilegedStarts = 0;

    Machine m_machine;
    platform::Authority& m_authority;
    ServicesOptions m_options;
    std::deque<PrivilegedChild> m_privilegedChildren;
    std::vector<std::vector<std::string>> m_plannedCommands;
    std::vector<PrivilegedRun> m_privilegedRuns;
    std::vector<PrivilegedRun> m_failedLaunches;
    std::vector<PrivilegedRun> m_unansweredRuns;
    std::vector<base::Result<void>> m_scriptRuns;
    int m_restartCount = 0;
    bool m_logRefusalSaid = false;       // the log leads out of the machine, and the log was told
    Machine::RootLockHold m_changeLock;  // held while sudden termination is disabled
    int m_suddenTerminationDisabled = 0;
    sigset_t m_maskBeforeDisable{};
};

}  // namespace archvane::macsim
