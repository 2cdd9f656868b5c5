// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Retrying a system call that a signal interrupted.

#include <cerrno>
#include <type_traits>

namespace archvane::base {

/// Calls `call` until it does not fail with EINTR, and returns what it
/// returned last. A call fails when it returns -1 (read, write, waitpid,
/// open, ...); errno then says why.
template <typename Call>
auto retryOnInterrupt(Call&& call) -> std::invoke_result_t<Call&> {
    for (;;) {
        auto result = call();
        if (!(result == -1 && errno == EINTR)) return result;
    }
}

}  // namespace archvane::base
