// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/ending_signals.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <mutex>

namespace archvane::base {

namespace {

// The steps, filled in order by registration and read by the handler: a
// slot once set never changes, and the count is published after it.
std::atomic<EndingStep> g_steps[kMaxEndingSteps];
std::atomic<std::size_t> g_stepCount{0};
std::mutex g_registration;

// The signals the hardware raises for the thread that faulted.
constexpr int kFaults[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS};

// The other signals whose default action ends the process (terminate or
// dump core); the real-time ones are added at run time.
constexpr int kAsynchronous[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGABRT, SIGUSR1, SIGUSR2,
                                 SIGPIPE, SIGALRM, SIGTERM,   SIGXCPU, SIGXFSZ, SIGVTALRM,
                                 SIGPROF, SIGPOLL, SIGSTKFLT, SIGPWR};

extern "C" void runStepsAndEnd(int signalNumber) {
    const int savedErrno = errno;
    const std::size_t count = g_stepCount.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < count; ++i)
        if (EndingStep step = g_steps[i].load(std::memory_order_acquire)) step();
    // The signal's own default action, once this handler returns: the signal
    // is held while the handler runs, so the raise waits until then (for a
    // fault, the faulting instruction runs again and raises it anew).
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signalNumber, &fallback, nullptr);
    raise(signalNumber);
    errno = savedErrno;
}

void takeEndingSignals() {
    struct sigaction handler {};
    handler.sa_handler = runStepsAndEnd;
    // While the steps run, no other ending signal cuts in (a fault of the
    // steps themselves still ends the program).
    handler.sa_mask = endingSignals(false);
    handler.sa_flags = SA_RESTART;
    const sigset_t all = endingSignals(true);
    for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber) {
        if (sigismember(&all, signalNumber) != 1) continue;
        struct sigaction current {};
        if (sigaction(signalNumber, nullptr, &current) != 0) continue;
        if (current.sa_handler != SIG_DFL || (current.sa_flags & SA_SIGINFO)) continue;
        sigaction(signalNumber, &handler, nullptr);
    }
}

}  // namespace

sigset_t endingSignals(bool faults) {
    sigset_t set;
    sigemptyset(&set);
    for (int signalNumber : kAsynchronous) sigaddset(&set, signalNumber);
    for (int signalNumber = SIGRTMIN; signalNumber <= SIGRTMAX; ++signalNumber)
        sigaddset(&set, signalNumber);
    if (faults)
        for (int signalNumber : kFaults) sigaddset(&set, signalNumber);
    return set;
}

bool runBeforeEndingBySignal(EndingStep step) {
    std::lock_guard<std::mutex> lock(g_registration);
    const std::size_t count = g_stepCount.load(std::memory_order_relaxed);
    for (std::size_t i = 0; i < count; ++i)
        if (g_steps[i].load(std::memory_order_relaxed) == step) return true;
    if (count == kMaxEndingSteps) return false;
    g_steps[count].store(step, std::memory_order_release);
    g_stepCount.store(count + 1, std::memory_order_release);
    if (count == 0) takeEndingSignals();
    return true;
}

HeldEndingSignals::HeldEndingSignals() {
    const sigset_t held = endingSignals(false);
    m_active = pthread_sigmask(SIG_BLOCK, &held, &m_previous) == 0;
}

HeldEndingSignals::~HeldEndingSignals() {
    if (m_active) pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
}

}  // namespace archvane::base
