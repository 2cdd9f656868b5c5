// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/terminal_child.h"

#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

// Runs a program on a pseudo-terminal and lets a test read its screen, type to it, switch echo and
// wait for its end. The constructor forks; with asJob the forked process plays the shell and
// starts the program in a process group of its own, so m_pid is that shell and m_job the program.
// Reading and typing go through m_master, and what is read gathers in m_screen. m_reaped records
// that m_pid has been waited for, so the destructor does not wait again.
extern char** environ;

namespace archvane::testing {

namespace {

/// The child's environment as NAME=VALUE strings: this process's own unless
/// `clear`, then `changes` by name.
std::vector<std::string> environmentOf(bool clear, const Environment& changes) {
    // One entry per name, so a change replaces an inherited value instead of standing beside it.
    std::map<std::string, std::string> variables;
    if (!clear) {
        for (char** entry = environ; *entry; ++entry) {
            const std::string_view text = *entry;
            // Splits at the first equals sign: "A=b=c" is the name A with the value "b=c".
            const std::size_t equals = text.find('=');
            if (equals == std::string_view::npos) continue;
            variables[std::string(text.substr(0, equals))] = std::string(text.substr(equals + 1));
        }
    }
    for (const auto& [name, value] : changes) {
        if (value)
            variables[name] = *value;
        else
            variables.erase(name);
    }
    std::vector<std::string> strings;
    for (const auto& [name, value] : variables) strings.push_back(name + "=" + value);
    return strings;
}

/// Ends a child that is the shell's part of a job as the job ended.
[[noreturn]] void endAs(int status) {
    if (WIFEXITED(status)) _exit(WEXITSTATUS(status));
    // Dying of the same signal lets the parent's waitpid see what the job's own would. The exit is
    // for a signal that does not end this process; SIGTERM, 15, would give 143.
    signal(WTERMSIG(status), SIG_DFL);
    kill(getpid(), WTERMSIG(status));
    _exit(128 + WTERMSIG(status));
}

}  // namespace

TerminalChild::TerminalChild(const TerminalOptions& options) {
    // Everything the child needs is made before the fork: after it, a child
    // of a process with threads may only call what is async-signal-safe.
    std::vector<std::string> argvStrings{options.program.string()};
    argvStrings.insert(argvStrings.end(), options.arguments.begin(), options.arguments.end());
    std::vector<std::string> envStrings =
        environmentOf(options.clearEnvironment, options.environment);
    std::vector<char*> argv, envp;
    // Pointers are taken only once the string vectors are complete: growing a vector could move
    // its strings and leave the pointers dangling.
    for (std::string& s : argvStrings) argv.push_back(s.data());
    argv.push_back(nullptr);
    for (std::string& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    const std::optional<uid_t> user = options.user;

    int report[2] = {-1, -1};
    if (options.asJob && pipe(report) != 0) return;
    m_pid = forkpty(&m_master, nullptr, nullptr, nullptr);
    if (m_pid == 0) {
        // Groups and group id go before the user id, since giving up root also gives up the right
        // to change them. 125 keeps this failure apart from 127 for a failed execve.
        if (user && (setgroups(0, nullptr) != 0 || setgid(*user) != 0 || setuid(*user) != 0))
            _exit(125);
        if (!options.asJob) {
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        close(report[0]);
        const pid_t job = fork();
        if (job == 0) {
            setpgid(0, 0);
            signal(SIGTTOU, SIG_IGN);  // taking the terminal from the background
            tcsetpgrp(STDIN_FILENO, getpid());
            // An ignored signal stays ignored across execve, so the program gets the default back.
            signal(SIGTTOU, SIG_DFL);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        // Set here as well as in the job, so that the group exists whichever process runs first.
        setpgid(job, job);
        (void)!write(report[1], &job, sizeof job);
        close(report[1]);
        // The shell's part: wait through stops for the end, and end alike.
        int status = 0;
        while (waitpid(job, &status, 0) < 0 || !(WIFEXITED(status) || WIFSIGNALED(status))) {
        }
        endAs(status);
    }
    m_job = m_pid;
    if (options.asJob) {
        // With this copy of the write end closed, a child that exits before reporting ends the
        // read below instead of leaving it blocked; m_job is then -1.
        close(report[1]);
        if (m_pid > 0 &&
            read(report[0], &m_job, sizeof m_job) != static_cast<ssize_t>(sizeof m_job))
            m_job = -1;
        close(report[0]);
    }
}

TerminalChild::~TerminalChild() {
    if (m_pid > 0 && !m_reaped) {
        // Zero means still running; a child that has already ended is reaped by this very call.
        if (waitpid(m_pid, nullptr, WNOHANG) == 0) {
            kill(m_pid, SIGKILL);  // a test that stopped early leaves no child behind
            waitpid(m_pid, nullptr, 0);
        }
    }
    if (m_master >= 0) close(m_master);
}

TerminalChild::Read TerminalChild::readMore(std::chrono::milliseconds watchdog) {
    pollfd ready{m_master, POLLIN, 0};
    // A hang-up also wakes poll, and the read then reports it as Closed. A failed poll counts as
    // Silence, like a timeout.
    if (poll(&ready, 1, static_cast<int>(watchdog.count())) <= 0) return Read::Silence;
    char buffer[1024];
    const ssize_t n = read(m_master, buffer, sizeof buffer);
    if (n <= 0) return Read::Closed;  // EIO once the child has closed the terminal
    m_screen.append(buffer, static_cast<std::size_t>(n));
    return Read::Shown;
}

bool TerminalChild::readUntil(std::string_view text, std::chrono::milliseconds watchdog) {
    // The search covers all of m_screen, so text gathered earlier matches without a read, and text
    // split over two reads is still found. The watchdog starts anew with each read.
    while (m_screen.find(text) == std::string::npos)
        if (readMore(watchdog) != Read::Shown) return false;
    return true;
}

bool TerminalChild::readToEnd(std::chrono::milliseconds watchdog,
                              const std::function<void(TerminalChild&)>& onShown) {
    for (;;) {
        switch (readMore(watchdog)) {
            case Read::Silence:
                return false;
            case Read::Closed:
                return true;
            case Read::Shown:
                // Called after each piece, so that the callback can answer a prompt while the
                // program runs.
                if (onShown) onShown(*this);
                break;
        }
    }
}

bool TerminalChild::type(std::string_view text) {
    // A partial write counts as failure; the rest is not sent.
    return write(m_master, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

bool TerminalChild::echoIsOn() const {
    termios settings{};
    return tcgetattr(m_master, &settings) == 0 && (settings.c_lflag & ECHO) != 0;
}

bool TerminalChild::setEcho(bool on) {
    termios settings{};
    if (tcgetattr(m_master, &settings) != 0) return false;
    if (on)
        settings.c_lflag |= ECHO;
    else
        settings.c_lflag &= static_cast<tcflag_t>(~ECHO);
    return tcsetattr(m_master, TCSANOW, &settings) == 0;
}

TerminalExit TerminalChild::waitForExit(std::chrono::milliseconds watchdog) {
    TerminalExit exit;
    const auto deadline = std::chrono::steady_clock::now() + watchdog;
    for (;;) {
        // Looks without blocking about every 100 ms, and before the deadline is tested, so even a
        // zero watchdog looks once.
        const pid_t done = waitpid(m_pid, &exit.status, WNOHANG);
        // An error other than an interruption also ends the wait, as no later call would do
        // better.
        if (done == m_pid || (done < 0 && errno != EINTR)) {
            m_reaped = true;
            return exit;
        }
        if (std::chrono::steady_clock::now() >= deadline) break;
        usleep(100000);
    }
    exit.watchdogFired = true;
    kill(m_pid, SIGKILL);
    // Collects the killed child, repeating only when a signal interrupts the wait.
    while (waitpid(m_pid, &exit.status, 0) < 0 && errno == EINTR) {
    }
    m_reaped = true;
    return exit;
}

}  // namespace archvane::testing
