// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Wiping a secret (a password, what a hash was made of) before its memory is
// let go, so that no copy is left for whatever reuses it.

#include <string.h>

#include <cstddef>
#include <string>

namespace archvane::base {

/// Overwrites `size` bytes at `data` with zeros, in a way the compiler may
/// not leave out as a dead store.
inline void wipeMemory(void* data, std::size_t size) {
    if (data && size) explicit_bzero(data, size);
}

/// Overwrites the string's bytes, then empties it (its buffer stays).
inline void wipe(std::string& secret) {
    wipeMemory(secret.data(), secret.size());
    secret.clear();
}

}  // namespace archvane::base
