// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A program run on a pseudo-terminal of its own, as a person runs it from a
// shell: what it shows is read from the terminal, what the person types is
// written to it, and the terminal's settings (its echo) can be looked at.
// The suites that need a terminal (archvane's prompt, the window's, the
// README's steps) start their child here.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/child_process.h"

namespace archvane::testing {

struct TerminalOptions {
    /// The file to execute, and the arguments after argv[0] (its path).
    std::filesystem::path program{};
    std::vector<std::string> arguments{};
    /// Whether the child's environment starts empty instead of from this
    /// process's own; then, by name: set to a value, or removed (nothing).
    bool clearEnvironment = false;
    Environment environment{};
    /// Runs as this user, with the group of the same number and no
    /// supplementary groups (this process must be root); nothing: as this
    /// process.
    std::optional<uid_t> user{};
    /// Whether it runs as a shell runs a job: in a process group of its own,
    /// the terminal's foreground group, below a parent that stays in the
    /// session (so that the group is not orphaned and a stop signal stops
    /// it), which waits through stops and ends as the job ends.
    bool asJob = false;
};

/// How a wait for the child ended.
struct TerminalExit {
    int status = 0;              // the wait status
    bool watchdogFired = false;  // it had not ended in time, and was killed
};

class TerminalChild {
  public:
    /// Starts the program on a new terminal; started() says whether it was.
    explicit TerminalChild(const TerminalOptions& options);
    /// Kills the child if it still runs, reaps it and closes the terminal.
    ~TerminalChild();
    TerminalChild(const TerminalChild&) = delete;
    TerminalChild& operator=(const TerminalChild&) = delete;

    bool started() const { return m_pid > 0; }
    /// The terminal's end this process holds.
    int terminal() const { return m_master; }
    /// The child started; with asJob, the shell's part, which ends as the
    /// job ends.
    pid_t pid() const { return m_pid; }
    /// The program itself (pid() but with asJob).
    pid_t job() const { return m_job; }

    /// Everything the terminal has shown so far.
    const std::string& screen() const { return m_screen; }

    /// Reads what the terminal shows until `text` appears; false when the
    /// terminal closes first, or shows nothing more for `watchdog` (a guard
    /// against a hang, not a timing check).
    bool readUntil(std::string_view text, std::chrono::milliseconds watchdog);
    /// Reads until the terminal closes, calling `onShown` after each piece
    /// that it shows; false when it shows nothing more for `watchdog`.
    bool readToEnd(std::chrono::milliseconds watchdog,
                   const std::function<void(TerminalChild&)>& onShown = {});
    /// Types `text` on the terminal; false when it could not be written whole.
    bool type(std::string_view text);

    bool echoIsOn() const;
    /// Turns echo on or off, as the shell does while it has the terminal.
    bool setEcho(bool on);

    /// Waits for the child to end; one that has not ended after `watchdog`
    /// is killed (a guard against a hang), and the exit says so.
    TerminalExit waitForExit(std::chrono::milliseconds watchdog);

  private:
    enum class Read { Shown, Closed, Silence };
    /// Reads what the terminal shows next onto the screen, waiting at most
    /// `watchdog` for it.
    Read readMore(std::chrono::milliseconds watchdog);

    int m_master = -1;
    pid_t m_pid = -1;
    pid_t m_job = -1;
    bool m_reaped = false;
    std::string m_screen;
};

}  // namespace archvane::testing
