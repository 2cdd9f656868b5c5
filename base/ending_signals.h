// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What a program puts right before a signal ends it: the terminal's echo,
// the tools it started (whose process groups no signal of the terminal
// reaches). One handler for every signal whose default action ends the
// process, running the steps the program registered, then taking the
// signal's own default action, so that the program still ends by that
// signal (its exit status, its core dump).

#include <csignal>
#include <cstddef>

namespace archvane::base {

/// A step run when a signal ends the program. It runs inside a signal
/// handler, on any thread: only async-signal-safe calls (kill, tcsetattr,
/// write, atomics), no allocation, no lock, and errno left as it found it.
using EndingStep = void (*)();

/// The most steps a program may register.
inline constexpr std::size_t kMaxEndingSteps = 8;

/// Registers `step` (once: a step registered again is not added twice) and,
/// the first time, takes every signal whose default action ends the process
/// (SIGHUP, SIGINT, SIGTERM, SIGUSR1, SIGALRM, the real-time signals, ...,
/// the faults SIGSEGV and the like included) that is at its default action
/// then. A signal that the program ignores or handles itself stays as it
/// was, and so do SIGPIPE and SIGXFSZ once ignored (see
/// keepWritesFromEndingTheProgram). The steps run in the order of their
/// registration. False when there is no room for the step.
bool runBeforeEndingBySignal(EndingStep step);

/// Every signal whose default action ends the process and that a handler
/// can catch: the set the handler is installed for, and that is held while
/// it runs. With `faults` false, without those the hardware raises for the
/// faulting thread (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS), which
/// cannot be held back.
sigset_t endingSignals(bool faults);

/// Holds the ending signals that can be held (endingSignals(false)) back
/// from the calling thread for its lifetime: one that comes meanwhile is
/// acted on when the hold ends. For a step that must not be cut in two (a
/// child started and not yet recorded where an ending step finds it).
class HeldEndingSignals {
  public:
    HeldEndingSignals();
    ~HeldEndingSignals();
    HeldEndingSignals(const HeldEndingSignals&) = delete;
    HeldEndingSignals& operator=(const HeldEndingSignals&) = delete;

  private:
    sigset_t m_previous{};
    bool m_active = false;
};

}  // namespace archvane::base
