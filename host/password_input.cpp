// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/password_input.h"

#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iterator>

#include "base/ending_signals.h"
#include "base/error.h"
#include "base/files.h"
#include "base/keeping_secrets.h"
#include "base/secrets.h"

namespace archvane::host {

namespace {

// The terminal settings to put back if a signal ends or stops the process
// while echo is off, and the quiet ones to take again when it goes on. Only
// written by the main thread before g_echoOff is set; read by the handlers.
struct termios g_savedTerminal;
struct termios g_quietTerminal;
volatile sig_atomic_t g_echoOff = 0;

// The signals that stop the process and that a handler can catch, and the
// one that continues it.
constexpr int kStopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

/// Sets the terminal with SIGTTOU held: from a background process group a
/// change of the terminal would otherwise stop the process (in a handler,
/// for good). Async-signal-safe.
void setTerminal(int when, const struct termios& settings) {
    sigset_t ttou;
    sigset_t previous;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    pthread_sigmask(SIG_BLOCK, &ttou, &previous);
    tcsetattr(STDIN_FILENO, when, &settings);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

/// The step that every signal ending the process runs first (base's ending
/// handler): echo comes back.
void restoreTerminalIfEchoIsOff() {
    const int savedErrno = errno;
    if (g_echoOff) setTerminal(TCSAFLUSH, g_savedTerminal);
    errno = savedErrno;
}

/// Echo off again, if the prompt is still waiting and the process has the
/// terminal: a shell that set its own settings while the process was stopped
/// (as bash does) does not put the process's back on fg. In the background
/// the terminal is someone else's; the next read stops the process anyway.
void quietAgainInTheForeground() {
    if (g_echoOff && tcgetpgrp(STDIN_FILENO) == getpgrp()) setTerminal(TCSANOW, g_quietTerminal);
}

extern "C" void continueQuietly(int) {
    const int savedErrno = errno;
    quietAgainInTheForeground();
    errno = savedErrno;
}

/// A stop at the prompt (Ctrl-Z, a read or write from the background): the
/// terminal as it was for whoever has it meanwhile, the stop itself as the
/// signal's default action does it, and echo off again once continued.
extern "C" void stopWithEchoBack(int signalNumber) {
    const int savedErrno = errno;
    if (g_echoOff) setTerminal(TCSAFLUSH, g_savedTerminal);
    struct sigaction fallback {};
    struct sigaction mine {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signalNumber, &fallback, &mine);
    // The signal is held while its handler runs: raised, it stops the
    // process once it is let through here (or is dropped, in a process group
    // that no shell would continue).
    raise(signalNumber);
    sigset_t self;
    sigemptyset(&self);
    sigaddset(&self, signalNumber);
    pthread_sigmask(SIG_UNBLOCK, &self, nullptr);
    // Continued. Returning restores the mask the handler started with.
    sigaction(signalNumber, &mine, nullptr);
    quietAgainInTheForeground();
    errno = savedErrno;
}

/// Echo off for its lifetime. Every signal that ends the process puts it back
/// first (a step of base's ending handler, for every such signal the program
/// left at its default action); a stop puts it back while the process is
/// stopped and takes it away again when it continues. A stop or continue
/// signal that the host ignores or handles itself stays as it was.
class EchoOff {
  public:
    EchoOff() {
        if (tcgetattr(STDIN_FILENO, &g_savedTerminal) != 0) return;
        (void)base::runBeforeEndingBySignal(restoreTerminalIfEchoIsOff);
        g_quietTerminal = g_savedTerminal;
        g_quietTerminal.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHOE | ECHOK | ECHONL));
        g_quietTerminal.c_lflag |= ICANON;
        struct sigaction stop {};
        stop.sa_handler = stopWithEchoBack;
        struct sigaction resume {};
        resume.sa_handler = continueQuietly;
        // None of the four cuts into the handler of another.
        sigemptyset(&stop.sa_mask);
        for (int signalNumber : kStopSignals) sigaddset(&stop.sa_mask, signalNumber);
        sigaddset(&stop.sa_mask, SIGCONT);
        resume.sa_mask = stop.sa_mask;
        stop.sa_flags = resume.sa_flags = SA_RESTART;
        for (std::size_t i = 0; i < std::size(m_signals); ++i)
            m_taken[i] =
                takeIfDefault(m_signals[i], m_signals[i] == SIGCONT ? resume : stop, m_previous[i]);
        g_echoOff = 1;
        if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_quietTerminal) != 0) {
            g_echoOff = 0;
            restoreHandlers();
            return;
        }
        m_active = true;
    }
    ~EchoOff() {
        if (!m_active) return;
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_savedTerminal);
        g_echoOff = 0;
        restoreHandlers();
        // The person's Enter was not echoed: end the prompt's line.
        std::fputc('\n', stderr);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

  private:
    static bool takeIfDefault(int signalNumber, const struct sigaction& handler,
                              struct sigaction& previous) {
        if (sigaction(signalNumber, nullptr, &previous) != 0) return false;
        if (previous.sa_handler != SIG_DFL || (previous.sa_flags & SA_SIGINFO)) return false;
        return sigaction(signalNumber, &handler, nullptr) == 0;
    }
    void restoreHandlers() {
        for (std::size_t i = 0; i < std::size(m_signals); ++i)
            if (m_taken[i]) sigaction(m_signals[i], &m_previous[i], nullptr);
    }
    static constexpr int m_signals[] = {SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT};
    struct sigaction m_previous[std::size(m_signals)]{};
    bool m_taken[std::size(m_signals)]{};
    bool m_active = false;
};

}  // namespace

bool standardInputIsTerminal() {
    return isatty(STDIN_FILENO) == 1;
}

base::Result<void> readPassword(const std::string& prompt, std::string& password,
                                const HostWords& words) {
    base::wipe(password);
    base::LineEnd end;
    int readError = 0;
    {
        // Echo goes off before the prompt shows, so nothing typed in answer
        // to the prompt can ever be echoed.
        std::optional<EchoOff> quiet;
        if (standardInputIsTerminal()) quiet.emplace();
        if (!prompt.empty()) {
            std::fputs(prompt.c_str(), stderr);
            std::fflush(stderr);
        }
        end = base::readLine(STDIN_FILENO, password, kMaxPasswordLength);
        readError = errno;
    }
    // A file or a pipe holds the password for anyone who opens it afresh
    // through this process's descriptors (/proc/PID/fd/0): from here on
    // descriptor 0 is /dev/null. What follows the line stays unread in the
    // input itself, for whoever shares it.
    if (!standardInputIsTerminal()) (void)base::letGoOfStandardInput();
    if (end == base::LineEnd::Error) {
        base::wipe(password);
        return base::Error{
            readError, words.format("Cannot read the password: %1", {base::errnoText(readError)})};
    }
    if (end == base::LineEnd::EndOfInput && password.empty())
        return base::Error{ENODATA, words.text("No password was given.")};
    if (end == base::LineEnd::TooLong) {
        base::wipe(password);
        return base::Error{E2BIG, words.format("The password is longer than %1 bytes.",
                                               {std::to_string(kMaxPasswordLength)})};
    }
    return {};
}

PasswordReadAhead::PasswordReadAhead(const HostWords& words)
    : m_outcome(readPassword("", m_password, words)) {}

PasswordReadAhead::~PasswordReadAhead() {
    base::wipe(m_password);
}

}  // namespace archvane::host
