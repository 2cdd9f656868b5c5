// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Children of the simulated Mac's host, started with posix_spawn: a host
// that holds gigabytes would pay for a fork's page-table copy on every tool
// run, and a fork in a threaded process is unsafe before exec.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/file_descriptor.h"
#include "macsim/machine.h"
#include "platform/system_services.h"

namespace archvane::macsim {

/// The most bytes of output the host takes from one child by default: the
/// Mac's tools print kilobytes.
inline constexpr std::size_t kMaxChildOutputBytes = std::size_t{4} << 20;

/// "4 MiB", "512 KiB", "100 bytes": an output limit as a log line names it.
std::string describeSize(std::size_t bytes);

/// What a captured child's pipe and task share: the moment by which the
/// child must have closed its output and exited, and what happens when it
/// has not: its process group is killed (once) and one line says so.
class ChildWatch {
  public:
    /// `aftermath` ends the log line: what the caller makes of a child
    /// killed at its deadline before its output ended (once it has ended,
    /// the line says that the output it gave is used).
    ChildWatch(pid_t processId, std::string command, std::chrono::steady_clock::duration allowed,
               std::function<void(const std::string&)> log,
               std::string aftermath = "its output counts as empty");

    pid_t processId() const { return m_processId; }
    std::chrono::steady_clock::time_point deadline() const { return m_deadline; }
    /// Whether the deadline passed and the group was killed.
    bool expired() const { return m_expired; }
    /// The child's output reached its end (the reader saw end of file): a
    /// child killed after that is said to have given its answer.
    void markOutputEnded() { m_outputEnded = true; }
    /// Kills the child's process group and writes the log line, the first
    /// time only.
    void expire();
    /// The child gave more than `limit` bytes of output: kills its process
    /// group and writes a line saying so, ended by `aftermath`, the first
    /// time only.
    void overflow(std::size_t limit, const std::string& aftermath);
    /// Whether overflow() killed the child.
    bool overflowed() const { return m_overflowed; }
    /// The same after the caller has killed the group itself (and perhaps
    /// reaped the child): only the line is written, the first time only.
    void reportExpired();
    /// Whether the reader saw the output end by itself (end of file, or the
    /// child's exit), rather than cut at the deadline or the limit.
    bool outputEnded() const { return m_outputEnded; }
    /// Asks the reader to keep a copy of the output it returns (keptOutput).
    void keepOutput() { m_keepOutput = true; }
    bool keepsOutput() const { return m_keepOutput; }
    void setKeptOutput(platform::Bytes copy) { m_keptOutput = std::move(copy); }
    platform::Bytes takeKeptOutput() { return std::move(m_keptOutput); }
    /// A descriptor that becomes readable when the child exits (a process
    /// descriptor, close-on-exec); -1 where the system offers none.
    int exitDescriptor() const { return m_exited.get(); }
    /// Once the child has exited: kills what it left in its process group,
    /// which may hold its output open. No line: the child has answered.
    void endWhatItLeft();

  private:
    pid_t m_processId;
    std::string m_command;
    std::chrono::steady_clock::duration m_allowed;
    std::chrono::steady_clock::time_point m_deadline;
    std::function<void(const std::string&)> m_log;
    std::string m_aftermath;
    bool m_expired = false;
    bool m_outputEnded = false;
    bool m_overflowed = false;
    bool m_keepOutput = false;
    platform::Bytes m_keptOutput;
    base::FileDescriptor m_exited;
};

/// A pipe made with close-on-exec on both ends, so that no child inherits
/// either end by accident; only the child whose standard output it becomes
/// gets the writing end, as descriptor 1.
class PosixPipe final : public platform::Pipe {
  public:
    /// A new pipe, or null (errno tells why) when none can be made. Its
    /// reader takes at most `limit` bytes.
    static std::unique_ptr<PosixPipe> make(std::size_t limit = kMaxChildOutputBytes);
    PosixPipe(const PosixPipe&) = delete;
    PosixPipe& operator=(const PosixPipe&) = delete;

    /// Reads until every writer has closed the pipe, or until the child that
    /// writes to it (watch()) has exited: what it left holding the pipe is
    /// then killed with its group, and what the pipe held is the output.
    /// First gives up this process's own writing end (if a launch has not
    /// already), since a process that holds a writing end would never see
    /// end of file. When
    /// the child that writes to it has a deadline (watch()) and the output
    /// has not ended by then, the child's process group is killed and the
    /// output counts as empty. Output past the pipe's limit is not read: the
    /// child's process group is killed and the output counts as unreadable
    /// (nothing is returned).
    platform::Bytes readDataToEndOfFile() override;

    int readFd() const { return m_readEnd.get(); }
    int writeFd() const { return m_writeEnd.get(); }
    void closeWriteEnd() { m_writeEnd.reset(); }
    /// Hands the reading end over to the caller.
    base::FileDescriptor releaseReadEnd() { return std::move(m_readEnd); }
    /// The child whose standard output this pipe is, with its deadline.
    void watch(std::shared_ptr<ChildWatch> child) { m_child = std::move(child); }

  private:
    PosixPipe(int readFd, int writeFd, std::size_t limit)
        : m_readEnd(readFd), m_writeEnd(writeFd), m_limit(limit) {}
    base::FileDescriptor m_readEnd;
    base::FileDescriptor m_writeEnd;
    std::size_t m_limit;
    std::shared_ptr<ChildWatch> m_child;
};

/// How one captured child's run went, as its task saw it: facts, for the
/// services to make of them what they will.
struct TaskRun {
    /// The child's Mac path and arguments.
    std::string launchPath = {};
    std::vector<std::string> arguments = {};
    /// Why it could not be started; then nothing below holds.
    std::optional<base::Error> launchFailure = {};
    /// The reader saw the output end by itself.
    bool outputEnded = false;
    /// Killed at its deadline, or for more output than is taken.
    bool timedOut = false;
    bool flooded = false;
    /// How it ended; nothing when someone else reaped it.
    std::optional<platform::ReapedChild> ended = {};
    /// What the reader returned, when onLaunch asked for it to be kept.
    platform::Bytes output = {};
};

/// What every captured child of the services gets.
struct TaskOptions {
    /// How long the child may take from its launch to closing its output
    /// and exiting; then its process group is killed (see ChildWatch).
    std::chrono::steady_clock::duration deadline = std::chrono::seconds(30);
    /// Where the line about a child killed at its deadline goes; empty:
    /// nowhere.
    std::function<void(const std::string&)> log;
    /// Entries "NAME=value" the child gets on top of the host's environment.
    std::vector<std::string> environmentOverrides;
    /// Told of each launch that failed (the tool's Mac path, why) before
    /// launch() raises; empty: nobody is told.
    std::function<void(const std::string& tool, const base::Error& why)> onLaunchFailure;
    /// Told of each child once it is started (its Mac path and arguments);
    /// answers whether what the reader returns is kept for onFinished.
    /// Empty: nothing is kept.
    std::function<bool(const std::string& tool, const std::vector<std::string>& arguments)>
        onLaunch;
    /// Told how each run went: once the child has been waited for, or when
    /// its launch failed (before launch() raises). Empty: nobody is told.
    std::function<void(TaskRun run)> onFinished;
};

/// A child description whose launch path is a Mac path: it is started from
/// the machine folder it is handed (handMachineTo, Machine::toolPath) while
/// its argv[0] stays the Mac path. The child gets the host's environment
/// without MACSIM_EUID (only a privileged launch carries it), the host's
/// working directory and standard error, /dev/null as standard input, the
/// pipe as standard output when one is set, the machine folder as
/// descriptor 3, and no other descriptor; its signal mask is empty and its signal
/// actions are the defaults, whatever the host has blocked or ignored. It
/// leads a process group of its own, which is killed at its deadline. A
/// tool that someone other than the host's user and root can change is not
/// started (refuseUntrustedTool).
class PosixTask final : public platform::Task {
  public:
    explicit PosixTask(Machine machine, TaskOptions options = {})
        : m_machine(std::move(machine)), m_options(std::move(options)) {}
    /// A child that was never waited for is reaped all the same: at once if
    /// it has exited, otherwise by a background waiter.
    ~PosixTask() override;
    PosixTask(const PosixTask&) = delete;
    PosixTask& operator=(const PosixTask&) = delete;

    void setLaunchPath(std::string path) override { m_launchPath = std::move(path); }
    void setArguments(std::vector<std::string> arguments) override {
        m_arguments = std::move(arguments);
    }
    /// The pipe must be one that MacsimServices made (a PosixPipe); launch()
    /// refuses any other.
    void setStandardOutput(platform::Pipe& pipe) override { m_standardOutput = &pipe; }

    /// Starts the child; raises platform::LaunchException (after telling
    /// onLaunchFailure) when it cannot be started.
    void launch() override;
    /// Waits until the child has exited, or until its deadline: then its
    /// process group is killed and it is reaped.
    void waitUntilExit() override;
    /// The exit code, or 128 + the signal for a child ended by a signal
    /// (128 + SIGKILL for one killed at its deadline); -1 before the child
    /// has been waited for.
    int terminationStatus() const override { return m_terminationStatus; }

    pid_t processId() const { return m_pid; }

  private:
    /// What launch() does, with its failure as a result.
    base::Result<void> start();

    Machine m_machine;
    TaskOptions m_options;
    std::string m_launchPath;
    std::vector<std::string> m_arguments;
    platform::Pipe* m_standardOutput = nullptr;
    std::shared_ptr<ChildWatch> m_watch;
    pid_t m_pid = -1;
    bool m_reaped = false;
    int m_terminationStatus = -1;
};

/// How spawnChild sets up the child's descriptors, environment and group.
struct SpawnOptions {
    /// The descriptors that become the child's standard input, output and
    /// error. Standard input -1: /dev/null, so that no child reads what the
    /// host was given (a password on its standard input among it); output
    /// and error -1: the host's own is inherited.
    int standardInput = -1;
    int standardOutput = -1;
    int standardError = -1;
    /// Entries "NAME=value" that replace or join the host's environment.
    std::vector<std::string> environmentOverrides;
    /// Names of variables of the host's environment that the child does not
    /// get (an override of the same name still joins).
    std::vector<std::string> environmentRemovals;
    /// A descriptor handed to the child on purpose, as its descriptor 3
    /// (kHandedDescriptor); -1: none. Every other descriptor above 2 is
    /// closed in the child all the same.
    int handedDescriptor = -1;
    /// Whether the child leads a process group of its own (its id is the
    /// child's), so that the child and whatever it starts can be killed
    /// together. Such a child is not in the terminal's foreground group: a
    /// signal typed at the terminal does not reach it.
    bool ownProcessGroup = false;
};

/// The descriptor number a child gets SpawnOptions::handedDescriptor as.
inline constexpr int kHandedDescriptor = 3;

/// Starts `executable` with `argv` (argv[0] included) and the host's
/// environment plus the overrides; descriptors 0 to 2 are as the options
/// say, 3 is the handed descriptor if there is one, every other descriptor
/// is closed in the child. Returns the
/// child's process id, or an error whose code is the errno of the failed
/// start (E2BIG for arguments longer than the system takes, ENOENT, EACCES;
/// EAGAIN when 256 children started here are still unreaped) and whose
/// message is the system's words for it. The child is recorded until it is
/// reaped, so that a signal ending the host ends it too.
base::Result<pid_t> spawnChild(const std::string& executable, const std::vector<std::string>& argv,
                               const SpawnOptions& options = {});

/// What a child started to act on `machine` is given beside its own
/// options: the folder the host opened, as descriptor 3, and
/// MACSIM_ROOT=/proc/self/fd/3 naming it, so that every tool of one host
/// acts on that one folder whatever its path leads to meanwhile. While the
/// host holds the folder's lock (Machine::holdRootLock) descriptor 3 is the
/// one that holds it, and MACSIM_ROOT_LOCKED=1 says so. None of the host's
/// own MACSIM_EUID, MACSIM_READ_ONLY, MACSIM_LOG_REFUSED or
/// MACSIM_ROOT_LOCKED passes (the caller's overrides add those that apply).
void handMachineTo(const Machine& machine, SpawnOptions& options);

/// Refuses (EPERM, naming the entry, its owner and its mode) a tool at
/// `macPath` that someone other than this process's user and root can
/// change (findUntrustedTool): started, it would run their program with
/// this process's rights. Success for a trusted or a missing tool.
base::Result<void> refuseUntrustedTool(const Machine& machine, const std::string& macPath);

/// How a child given its machine by handMachineTo reaches the tool at
/// `toolPath` (Machine::toolPath): "/proc/self/fd/3/usr/sbin/nvram".
std::string handedToolPath(const std::string& toolPath);

/// Waits for `processId`, retrying interrupted waits. Nothing when it is not
/// (or no longer) a child of this process.
std::optional<platform::ReapedChild> waitForChild(pid_t processId);

/// Reaps `processId` without blocking the caller: at once if it has exited,
/// otherwise on a detached thread that waits for it.
void reapInBackground(pid_t processId);

using Deadline = std::chrono::steady_clock::time_point;

/// How a wait with a deadline ended.
struct TimedWait {
    /// How the child ended; nothing when it was not (or no longer) a child.
    std::optional<platform::ReapedChild> child;
    /// The deadline passed first: the child's process group was killed with
    /// SIGKILL and the child reaped.
    bool timedOut = false;
};

/// Waits for `processId`, the leader of its own process group, until
/// `deadline`; then kills the group and reaps the child.
TimedWait waitForChildUntil(pid_t processId, Deadline deadline);

/// How a read of a child's output ended.
enum class ReadEnd {
    EndOfFile,     // every writer closed the pipe
    Failed,        // a read or a wait for the pipe failed: the output ends there too
    WriterExited,  // the child exited while something it left held the pipe
    TimedOut,      // the deadline came first
    Overflow,      // more than the limit came: the rest is not read
};

/// Reads `fd`, the output of `writer`'s child, until end of file, the
/// child's exit (then what it left in its group is killed and what the pipe
/// holds is read), its deadline or `limit` bytes, handing each block read to
/// `sink` (never more than `limit` bytes in all).
ReadEnd readUntil(int fd, ChildWatch& writer, std::size_t limit,
                  const std::function<void(const std::uint8_t*, std::size_t)>& sink);

/// Sends SIGKILL to every process of the group `processGroup`, and to the
/// process of that id itself should it not lead the group. Only for a child
/// not yet reaped, whose id cannot have been taken by another process.
void killProcessGroup(pid_t processGroup);

/// Makes this process the reaper of whatever its children leave behind: a
/// grandchild that leaves its group with setsid escapes the kill of the
/// group, and would otherwise outlive the host (a privileged one with
/// MACSIM_EUID=0 among them). From then on endLeftoverChildren() ends them.
/// For the hosts, once, at start.
void becomeChildSubreaper();

/// Makes every signal that ends this process (SIGTERM, SIGHUP, SIGINT and
/// the others whose default action ends it, where the host left them at
/// that action) kill each child that spawnChild started and that is not yet
/// reaped, with its process group, before the process ends: such a child
/// leads a group of its own, which no signal of the terminal and not the
/// host's end reaches. For the hosts, once, at start. False when the step
/// could not be registered.
bool endChildrenWhenASignalEndsTheHost();

/// In a process that became a child subreaper: kills (with its process
/// group) and reaps every child of this process that spawnChild did not
/// start or that was already reaped: what the tools left behind, handed to
/// this process when their parents ended. Elsewhere it does nothing. The
/// host starts no other children. Returns how many it ended.
std::size_t endLeftoverChildren();

/// "30 s", "0.25 s": a duration as a log line names it.
std::string describeDuration(std::chrono::steady_clock::duration duration);

}  // namespace archvane::macsim
