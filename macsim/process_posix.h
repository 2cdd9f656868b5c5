#pragma once

// Children of the simulated Mac's host, started with posix_spawn: a host
// that holds gigabytes would pay for a fork's page-table copy on every tool
// run, and a fork in a threaded process is unsafe before exec.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "macsim/machine.h"
#include "platform/system_services.h"

namespace archvane::macsim {

/// A pipe made with close-on-exec on both ends, so that no child inherits
/// either end by accident; only the child whose standard output it becomes
/// gets the writing end, as descriptor 1.
class PosixPipe final : public platform::Pipe {
  public:
    /// A new pipe, or null (errno tells why) when none can be made.
    static std::unique_ptr<PosixPipe> make();
    ~PosixPipe() override;
    PosixPipe(const PosixPipe&) = delete;
    PosixPipe& operator=(const PosixPipe&) = delete;

    /// Reads until every writer has closed the pipe. First gives up this
    /// process's own writing end (if a launch has not already), since a
    /// process that holds a writing end would never see end of file.
    platform::Bytes readDataToEndOfFile() override;

    int readFd() const { return m_readFd; }
    int writeFd() const { return m_writeFd; }
    void closeWriteEnd();

  private:
    PosixPipe(int readFd, int writeFd) : m_readFd(readFd), m_writeFd(writeFd) {}
    int m_readFd;
    int m_writeFd;
};

/// A child description whose launch path is a Mac path: it is started from
/// the machine folder (Machine::resolve) while its argv[0] stays the Mac
/// path. The child gets the host's environment, working directory, standard
/// input and standard error, the pipe as standard output when one is set,
/// and no other descriptor; its signal mask is empty and its signal actions
/// are the defaults, whatever the host has blocked or ignored.
class PosixTask final : public platform::Task {
  public:
    explicit PosixTask(Machine machine) : m_machine(std::move(machine)) {}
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

    void launch() override;
    void waitUntilExit() override;
    /// The exit code, or 128 + the signal for a child ended by a signal;
    /// -1 before the child has been waited for.
    int terminationStatus() const override { return m_terminationStatus; }

    pid_t processId() const { return m_pid; }

  private:
    Machine m_machine;
    std::string m_launchPath;
    std::vector<std::string> m_arguments;
    platform::Pipe* m_standardOutput = nullptr;
    pid_t m_pid = -1;
    bool m_reaped = false;
    int m_terminationStatus = -1;
};

/// How spawnChild sets up the child's descriptors.
struct SpawnOptions {
    /// The descriptor that becomes the child's standard output; -1: the
    /// host's own standard output is inherited.
    int standardOutput = -1;
    /// Entries "NAME=value" that replace or join the host's environment.
    std::vector<std::string> environmentOverrides;
};

/// Starts `executable` with `argv` (argv[0] included) and the host's
/// environment plus the overrides; descriptors 0 to 2 are inherited (1 maybe
/// replaced), every other descriptor is closed in the child. Returns the
/// child's process id, or the errno of the failed start.
struct SpawnResult {
    pid_t processId = -1;
    int error = 0;
};
SpawnResult spawnChild(const std::string& executable, const std::vector<std::string>& argv,
                       const SpawnOptions& options = {});

/// Waits for `processId`, retrying interrupted waits. Nothing when it is not
/// (or no longer) a child of this process.
std::optional<platform::ReapedChild> waitForChild(pid_t processId);

/// Reaps `processId` without blocking the caller: at once if it has exited,
/// otherwise on a detached thread that waits for it.
void reapInBackground(pid_t processId);

}  // namespace archvane::macsim
