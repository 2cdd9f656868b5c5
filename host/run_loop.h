// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The host's run loop: the deferred calls a pane places with performSelector
// run after the current event, in the mode they were placed for, one at a
// time and never inside one another.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/host_services.h"
#include "platform/object.h"

namespace archvane::host {

/// How one settle of the run loop ended.
struct SettleResult {
    std::size_t ran = 0;      // deferred calls run
    bool idle = true;         // false: stopped at the limit with calls still due
    std::size_t leftDue = 0;  // calls of this mode still queued when it stopped
};

class HostRunLoop final : public platform::RunLoop {
  public:
    /// Runs one deferred call; the host wraps it so that what it raises is
    /// caught like any other event.
    using Runner = std::function<void(const std::function<void()>& call)>;

    /// `runner` empty: calls run directly.
    explicit HostRunLoop(Runner runner = {}) : m_runner(std::move(runner)) {}

    void performSelector(std::string selector, platform::Responder& target,
                         platform::Argument argument, int order,
                         std::vector<std::string> modes) override;

    /// Runs the calls due in `mode`, lowest order first and in the order they
    /// were placed among equal orders, including calls placed meanwhile, until
    /// none is due or `maxCalls` have run (then `idle` is false and the rest
    /// stay queued). A call made while a settle is running does nothing: a
    /// deferred call never runs inside another event's deferred call.
    [[nodiscard]] SettleResult runUntilIdle(
        std::size_t maxCalls = 10000, const std::string& mode = platform::kDefaultRunLoopMode);

    /// The calls still queued, in any mode.
    std::size_t pendingCount() const { return m_queue.size(); }
    /// The calls due in `mode`.
    std::size_t pendingCount(const std::string& mode) const;

    /// Drops every queued call for `target` (before the target goes away).
    void cancelAll(const platform::Responder& target);
    /// Drops every queued call.
    void clear() { m_queue.clear(); }

  private:
    struct Call {
        std::string selector;
        platform::Responder* target;
        platform::Argument argument;
        int order;
        std::vector<std::string> modes;
        std::uint64_t sequence;
    };

    Runner m_runner;
    std::vector<Call> m_queue;
    std::uint64_t m_nextSequence = 0;
    bool m_settling = false;
};

}  // namespace archvane::host
