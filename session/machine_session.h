// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// One session of a front end with the pane on a simulated Mac: the machine,
// its authorization services and system services, and the pane loaded on
// them. Both front ends (archvane and archvane-gui) open their pane through
// this one type, so that what the pane is given is the same in both. It is
// the front ends' one door to the simulated Mac: they name none of its types.
//
// Everything here runs on the front end's main thread.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "host/host_words.h"
#include "host/pane_host.h"
#include "platform/host_services.h"

namespace archvane::macsim {
class Machine;
class MacsimAuthority;
class MacsimServices;
}  // namespace archvane::macsim

namespace archvane::session {

/// Makes this process the one that ends what the tools leave behind: a
/// grandchild that left its process group (setsid) is handed to it rather
/// than to the system, and is killed and reaped after each tool's run and
/// when a session ends; and a signal that ends this process (SIGTERM,
/// SIGHUP, SIGINT, ...) first kills every tool still running, with its
/// process group. For a front end's main, before anything else but the
/// standard descriptors; it starts no children but the tools.
void adoptWhatToolsLeaveBehind();

/// How one run of a tool went.
struct ToolRun {
    /// The tool's Mac path, then its arguments.
    std::vector<std::string> command;
    /// Nothing when the tool ran and exited with status 0; otherwise why not:
    /// the errno of a start that failed (E2BIG: arguments longer than the
    /// system takes) or one of base/error_kinds.h's kinds of a tool's run.
    std::optional<base::Error> failure;
};

struct SessionOptions {
    /// The simulated Mac's folder.
    std::filesystem::path machineFolder;
    /// The pane bundle, e.g. ".../Archvane.prefPane".
    std::filesystem::path bundlePath;
    /// The front end's alerts; must outlive the session.
    platform::Alerts& alerts;
    /// The languages the person prefers, most preferred first; empty: from
    /// the locale.
    std::vector<std::string> languages = {};
    /// Where the pane's system-log lines are echoed; default standard error.
    host::LogEcho echo = host::LogEcho::Stderr;
    /// Called with each system-log line of the pane; may be empty.
    std::function<void(const std::string&)> onLogLine = {};
    /// A run that must leave the machine folder as it is: the tools open it
    /// read-only, unlocking writes no log line, and a privileged command is
    /// recorded (plannedCommands) instead of started. Default: no.
    bool dryRun = false;
    /// Called after the restart script restarted the machine (the window
    /// loads the pane afresh); may be empty.
    std::function<void()> onRestart = {};
    /// How long an unlock holds; default five minutes.
    std::chrono::steady_clock::duration grantTimeout = std::chrono::minutes(5);
    /// The monotonic clock grants are timed by; empty: steady_clock::now.
    std::function<std::chrono::steady_clock::time_point()> clock = {};
    /// How long each child may take from its start until it has closed its
    /// output and exited; default 30 s.
    std::chrono::steady_clock::duration childDeadline = std::chrono::seconds(30);
    /// Whether what a tool run as administrator prints is shown on standard
    /// error, each line headed by the tool's name; what it says of a failure
    /// (its own standard error) is shown either way. Default: yes.
    bool showToolOutput = true;
    /// The kernel ("i386" or "x86_64") that the session's restart starts
    /// once, as if a person held its keys while the Mac started ("3 2",
    /// "6 4"); nothing stored changes, and the start after follows the
    /// settings again. Only the first restart of the session. Nothing: the
    /// restart follows the settings.
    std::optional<std::string> startOnce = {};
    /// The words of a refusal that the session says itself (a machine that
    /// another user can change); must outlive open(). Empty: English.
    const host::HostWords* words = nullptr;
};

/// A refusal of `machine`, in `words`, when someone other than this
/// process's user and root can change what its tools are
/// (macsim::findUntrustedPlace): it names the entry, its owner and its
/// mode, and what to do. Nothing when the machine is trusted.
std::optional<std::string> refuseUntrustedMachine(const macsim::Machine& machine,
                                                  const host::HostWords& words);

/// Why MachineSession::open failed, for a person, in `words`: the step that
/// failed and the session's reason; for a `folder` that holds no machine,
/// how to make one there.
std::string describeOpenFailure(const base::Error& failure, const std::filesystem::path& folder,
                                const host::HostWords& words);

class MachineSession;

/// What to do after a switch that did not take because of `why`, the
/// failure of its privileged run, in `words`: chosen by its code.
std::string switchHint(const base::Error& why, const host::HostWords& words);

/// Why the pane went back to the other option after a pick of `wanted`
/// ("i386", "x86_64"), for a person, in `words`, as both front ends say it:
/// the failure of the privileged runs made since there were `runsBefore`,
/// and, when boot-args was written all the same (it held `bootArgsBefore`
/// before), what it holds now and what decides the next start.
std::string describeUndoneSwitch(MachineSession& session, const std::string& wanted,
                                 const std::optional<std::string>& bootArgsBefore,
                                 std::size_t runsBefore, const host::HostWords& words);

/// The refusal of a pane that lacks a tool it cannot do without, for a
/// person, in `words`: it then reads nothing and takes nothing, whatever
/// is asked of it, and the refusal names the tools and where to look.
/// Nothing when every required tool is there.
std::optional<std::string> missingRequiredToolRefusal(const MachineSession& session,
                                                      const host::HostWords& words);

/// The kernel the pane shows selected for the next start: "i386" for row
/// 0, "x86_64" for row 1; nothing when no row is selected, the pane has no
/// option group, or its lock is disabled (a required tool is missing, so it
/// never read the next start and its selection says nothing).
std::optional<std::string> selectedKernel(const host::PaneHost& pane);

/// What the machine's firmware starts next, as it would pick it now.
struct NextStart {
    std::string architecture;  // "i386" or "x86_64"
    std::string reason;        // which setting decided, for a person
    bool once = false;         // held keys decided, for that start only
};

class MachineSession {
  public:
    /// Opens the machine, refuses it when someone other than this process's
    /// user and root can change what its tools are (the machine folder, a
    /// folder above it, a tool, a link a tool leads through or the program
    /// it leads to: started, a tool would run their program with this
    /// process's rights), makes the authority and the services, and loads
    /// the pane on them. No tool runs before the machine is found trusted.
    /// The error's code is base::kNoFolder, base::kNoMachine, base::kNotAMachine, base::kUntrusted
    /// or base::kPaneNotLoaded; its message says what is wrong, without the
    /// step's own words (base::kUntrusted: the whole refusal, in the options'
    /// words).
    static base::Result<std::unique_ptr<MachineSession>> open(SessionOptions options);

    ~MachineSession();
    MachineSession(const MachineSession&) = delete;
    MachineSession& operator=(const MachineSession&) = delete;

    /// The machine folder, absolute and canonical.
    const std::filesystem::path& machineFolder() const;
    host::PaneHost& pane() { return *m_pane; }
    const host::PaneHost& pane() const { return *m_pane; }

    /// The kernel running now, read as the pane reads it (hw.machine), when
    /// it is "i386" or "x86_64".
    std::optional<std::string> runningKernel();
    /// What the machine starts next, as far as the machine's own tool lets
    /// it be known: the firmware's pick (the boot configuration file, then
    /// boot-args, then the default architecture, within what the model,
    /// the CPU and the kernel file can start) with boot-args as the last
    /// reading of the firmware variables (nvram -xp) gave it. That reading
    /// is the pane's own, or one made afresh here when a privileged tool ran
    /// after it, so a write that the tool did or did not make is read back.
    /// With `once` ("i386" or "x86_64"), what it would start with that
    /// kernel's keys held. The error says why the next start is not known:
    /// base::kNotRead when the variables were never read, else why the reading
    /// failed (the errno of a tool that could not be started, base::kToolTimedOut,
    /// base::kToolFlooded, base::kToolExited, base::kToolSignalled, base::kUnreadableOutput), or an
    /// unreadable machine.plist or kernel file.
    base::Result<NextStart> nextStart(const std::optional<std::string>& once = std::nullopt);
    /// Whether the kernel running now was chosen for this start only (held
    /// keys), as the machine recorded its last start; no when it was chosen
    /// by what is stored, or the machine keeps no record of it.
    bool runningOnce() const;
    /// The firmware variable boot-args as it stands now, if it is set.
    std::optional<std::string> bootArgs() const;
    /// The pane's tools (lipo, nvram, then the optional systemsetup) that
    /// the machine lacks, by Mac path, looked for afresh; empty when none is
    /// missing.
    std::vector<std::string> missingTools() const;
    /// Whether one of them is one the pane cannot do without.
    static bool isRequiredTool(const std::string& macPath);
    /// How many times the machine restarted in this session.
    int restartCount() const;
    /// In a dry run, each privileged command that would have run, in order:
    /// the tool's Mac path, then its arguments.
    const std::vector<std::vector<std::string>>& plannedCommands() const;
    /// Every privileged run of this session, in order, with how it went.
    std::vector<ToolRun> privilegedRuns() const;
    /// Every tool of the pane (not privileged) that could not be started, in
    /// order: its Mac path and why.
    std::vector<ToolRun> failedLaunches() const;
    /// Every tool of the pane (not privileged) that gave no answer, killed
    /// at the children's deadline, in order: its Mac path and why
    /// (base::kToolTimedOut).
    std::vector<ToolRun> unansweredRuns() const;
    /// For a front end that ends its process at once once its work is done
    /// (base::endAtOnce) rather than destroy the session: does what the
    /// session's end does for the tools (every process they left behind
    /// killed with its process group and reaped) and says whether the
    /// process may now end at once. No while a change is under way (sudden
    /// termination disabled: a signal to end the process is held, and only
    /// the session's end gives it back); the front end then destroys the
    /// session. A privileged tool still running is left as the session's
    /// end leaves it, to finish its write.
    bool prepareToEndAtOnce();
    /// Every run of the restart script, in order: success when it restarted
    /// the machine, otherwise why not (the errno of a write that failed,
    /// ENOSPC for a full disk, or base::kNothingRestarted).
    std::vector<base::Result<void>> scriptRuns() const;

  private:
    MachineSession();

    std::unique_ptr<macsim::Machine> m_machine;
    std::unique_ptr<macsim::MacsimAuthority> m_authority;
    std::unique_ptr<macsim::MacsimServices> m_services;
    // Last, so it goes first: the pane refers to the services and the authority.
    std::unique_ptr<host::PaneHost> m_pane;
    platform::SystemLog* m_log = nullptr;  // the pane's, once the host has made it
};

}  // namespace archvane::session
