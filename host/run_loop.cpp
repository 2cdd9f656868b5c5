// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/run_loop.h"

#include <algorithm>
#include <stdexcept>

namespace archvane::host {

namespace {
bool holdsMode(const std::vector<std::string>& modes, const std::string& mode) {
    return std::find(modes.begin(), modes.end(), mode) != modes.end();
}
}  // namespace

// Only the target's address is kept, so its calls must be cancelled before it is destroyed. The
// sequence number records placement order, which breaks ties between equal orders.
void HostRunLoop::performSelector(std::string selector, platform::Responder& target,
                                  platform::Argument argument, int order,
                                  std::vector<std::string> modes) {
    m_queue.push_back(Call{std::move(selector), &target, std::move(argument), order,
                           std::move(modes), m_nextSequence++});
}

std::size_t HostRunLoop::pendingCount(const std::string& mode) const {
    return static_cast<std::size_t>(
        std::count_if(m_queue.begin(), m_queue.end(),
                      [&](const Call& call) { return holdsMode(call.modes, mode); }));
}

SettleResult HostRunLoop::runUntilIdle(std::size_t maxCalls, const std::string& mode) {
    SettleResult result;
    // A nested settle runs nothing and reports idle only if no call is due in this mode.
    if (m_settling) {
        // A deferred call runs after the event that placed it, never inside
        // another deferred call: the outer settle picks it up.
        result.leftDue = pendingCount(mode);
        result.idle = result.leftDue == 0;
        return result;
    }
    // Clears the flag even when a call throws out of the loop; otherwise each later settle would
    // return at once.
    struct Settling {
        bool& flag;
        explicit Settling(bool& f) : flag(f) { flag = true; }
        ~Settling() { flag = false; }
    } settling(m_settling);

    while (true) {
        auto next = m_queue.end();
        for (auto it = m_queue.begin(); it != m_queue.end(); ++it) {
            if (!holdsMode(it->modes, mode)) continue;
            // Orders 5, 1, 1 placed in that sequence run as second, third, first.
            if (next == m_queue.end() || it->order < next->order ||
                (it->order == next->order && it->sequence < next->sequence))
                next = it;
        }
        if (next == m_queue.end()) break;
        // Checked only once a due call is found: with maxCalls 2, exactly two calls end idle,
        // while a third stays queued and makes idle false.
        if (result.ran == maxCalls) {
            result.idle = false;
            break;
        }
        // Taken out of the queue before it runs, because the call may place or cancel others,
        // which would invalidate the iterator. A call that throws is therefore not retried.
        Call call = std::move(*next);
        m_queue.erase(next);
        ++result.ran;
        auto perform = [&call] {
            if (!call.target->performAction(call.selector, call.argument))
                throw std::runtime_error("The deferred call's target has no action " +
                                         call.selector + ".");
        };
        if (m_runner)
            m_runner(perform);
        else
            perform();
    }
    result.leftDue = pendingCount(mode);
    return result;
}

void HostRunLoop::cancelAll(const platform::Responder& target) {
    // Matches by address, in all modes; a call already running has left the queue and is
    // unaffected.
    std::erase_if(m_queue, [&](const Call& call) { return call.target == &target; });
}

}  // namespace archvane::host
