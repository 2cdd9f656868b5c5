// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/password_input.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "base/files.h"
#include "base/secrets.h"

namespace archvane::host {

namespace {

// The terminal settings to put back if a signal ends the process while echo
// is off. Only touched by the main thread and the handler.
struct termios g_savedTerminal;
volatile sig_atomic_t g_echoOff = 0;

// Every signal that a handler can catch and whose default action ends the
// process: whichever ends it at the prompt, echo comes back first.
constexpr int kRestoredSignals[] = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGUSR1,   SIGUSR2,
                                    SIGALRM, SIGPIPE, SIGPOLL,   SIGPROF, SIGVTALRM, SIGXCPU,
                                    SIGXFSZ, SIGSYS,  SIGTRAP,   SIGABRT, SIGBUS,    SIGFPE,
                                    SIGILL,  SIGSEGV, SIGSTKFLT, SIGPWR};

extern "C" void restoreTerminalAndDie(int signalNumber) {
    // Only async-signal-safe calls: tcsetattr, sigaction, raise.
    if (g_echoOff) tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_savedTerminal);
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signalNumber, &fallback, nullptr);
    raise(signalNumber);
}

/// Echo off for its lifetime, with handlers that put it back on a signal.
class EchoOff {
  public:
    EchoOff() {
        if (tcgetattr(STDIN_FILENO, &g_savedTerminal) != 0) return;
        struct sigaction handler {};
        handler.sa_handler = restoreTerminalAndDie;
        sigemptyset(&handler.sa_mask);
        // A signal the host ignores or handles itself stays as it was.
        for (std::size_t i = 0; i < std::size(kRestoredSignals); ++i) {
            sigaction(kRestoredSignals[i], nullptr, &m_previous[i]);
            m_taken[i] = m_previous[i].sa_handler == SIG_DFL &&
                         !(m_previous[i].sa_flags & SA_SIGINFO) &&
                         sigaction(kRestoredSignals[i], &handler, nullptr) == 0;
        }
        struct termios quiet = g_savedTerminal;
        quiet.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHOE | ECHOK | ECHONL));
        quiet.c_lflag |= ICANON;
        g_echoOff = 1;
        if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) != 0) {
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
    void restoreHandlers() {
        for (std::size_t i = 0; i < std::size(kRestoredSignals); ++i)
            if (m_taken[i]) sigaction(kRestoredSignals[i], &m_previous[i], nullptr);
    }
    struct sigaction m_previous[std::size(kRestoredSignals)]{};
    bool m_taken[std::size(kRestoredSignals)]{};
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
    if (end == base::LineEnd::Error) {
        base::wipe(password);
        return base::Error{
            readError, words.format("Cannot read the password: %1", {std::strerror(readError)})};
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

}  // namespace archvane::host
