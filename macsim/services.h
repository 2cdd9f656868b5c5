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
#include "macsim/machine.h"
#include "macsim/process_posix.h"
#include "platform/authorization.h"
#include "platform/system_services.h"

namespace archvane::macsim {

/// The one script the simulated Mac runs, compared character for character.
inline constexpr const char* kRestartScript = "tell application \"System Events\" to restart";

/// Result codes of the system-version question beyond success.
inline constexpr std::int16_t kGestaltParameterError = -50;       // no place for the response
inline constexpr std::int16_t kGestaltUndefinedSelector = -5551;  // a question we do not answer
/// The privileged launch's status for flags other than 0.
inline constexpr std::int32_t kAuthorizationInvalidFlags = -60011;

/// Why a privileged run or a restart failed, where no errno says it.
enum ErrorKind : int {
    kNotAuthorized = base::kFirstKind + 20,  // no live grant of the administrator's right
    kInvalidLaunch,                          // flags other than 0
    kToolExited,                             // the tool exited with a status other than 0
    kToolSignalled,                          // a signal ended the tool
    kToolTimedOut,                           // killed at the children's deadline
    kToolFlooded,                            // killed for more output than is taken
    kValueTooLong,                           // nvram: the firmware holds no value that long
    kStoreFull,                              // nvram: the firmware holds no more variables
    kNothingRestarted,                       // a dry run, or a script that is no restart
};

/// How one privileged launch went, as the services saw it.
struct PrivilegedRun {
    /// The tool's Mac path, then its arguments.
    std::vector<std::string> command;
    /// Why the tool was not started or did not end cleanly; nothing when it
    /// ran and exited with status 0. The code is the errno of a start that
    /// failed (E2BIG: arguments longer than the system takes, ENOENT, EACCES)
    /// or one of the kinds above; the message names the tool.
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
};

/// Puts MACSIM_ROOT=the machine's folder into this process's environment, so
/// that every child (the simulated tools) finds the machine. ReadOnly also
/// puts MACSIM_READ_ONLY=1 there, so that every tool started from here on
/// writes nothing into the machine (no log line, no change: a request to
/// change something fails); ReadWrite removes it. Not thread-safe (setenv):
/// call it at start, before any thread.
void exportMachineRoot(const Machine& machine, MachineAccess access = MachineAccess::ReadWrite);

class MacsimServices final : public platform::SystemServices {
  public:
    /// `authority` must outlive the services; so must the services every
    /// Script they made.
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
        const platform::Bytes& data, std::optional<platform::Error>* error) override;

    std::unique_ptr<platform::Pipe> makePipe() override;
    std::unique_ptr<platform::Task> makeTask() override;

    /// Starts the tool (its Mac path resolved in the machine folder, argv[0]
    /// the Mac path) with the host's environment plus MACSIM_EUID=0, the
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
    /// when the tool is not on the machine or cannot be started. In a dry run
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
    /// Every run of a script, in order: success when it restarted the
    /// machine, otherwise why not (the errno of a write that failed, ENOSPC
    /// for a full disk, or kNothingRestarted).
    const std::vector<base::Result<void>>& scriptRuns() const { return m_scriptRuns; }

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
    void disableSuddenTermination() override;
    void enableSuddenTermination() override;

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
    std::optional<platform::Error> restart();
    std::optional<platform::Error> refuseRestart(base::Error why);

    Machine m_machine;
    platform::Authority& m_authority;
    ServicesOptions m_options;
    std::deque<PrivilegedChild> m_privilegedChildren;
    std::vector<std::vector<std::string>> m_plannedCommands;
    std::vector<PrivilegedRun> m_privilegedRuns;
    std::vector<PrivilegedRun> m_failedLaunches;
    std::vector<base::Result<void>> m_scriptRuns;
    int m_restartCount = 0;
    int m_suddenTerminationDisabled = 0;
    sigset_t m_maskBeforeDisable{};
};

}  // namespace archvane::macsim
