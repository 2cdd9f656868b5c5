// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The test program doubles as the child that the process tests start: run
// with kChildMarker as its first argument it does what the second argument
// names instead of running the tests.

#include <string>
#include <vector>

namespace archvane::macsim::testing {

inline constexpr const char* kChildMarker = "--macsim-child";
/// Where each machine folder links its usr/bin/tool: this program.
inline constexpr const char* kToolPath = "/usr/bin/tool";

/// The arguments that make the tool do `mode` with `arguments`.
std::vector<std::string> childArguments(const std::string& mode,
                                        std::vector<std::string> arguments = {});

/// The byte at `offset` of what the "print" child writes.
inline unsigned char patternByte(std::size_t offset) {
    return static_cast<unsigned char>(offset % 251);
}

}  // namespace archvane::macsim::testing
