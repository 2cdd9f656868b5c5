// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Whole files for tests: written with the folders above them, read back
// whole. Both throw when they cannot, so that a test fails at the file that
// went wrong rather than later at a comparison with nothing.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace archvane::testing {

/// The bytes of `text`, as the readers under test take them.
inline std::vector<std::uint8_t> bytesOf(std::string_view text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

/// Writes `contents` to `path`, replacing what was there and making the
/// folders above it.
void writeFile(const std::filesystem::path& path, std::string_view contents);

/// The bytes of the file at `path` (links followed).
std::string readFile(const std::filesystem::path& path);

/// The same, or nothing at all when there is no file at `path` (a log that
/// nothing has written to yet); any other failure throws.
std::string readFileIfAny(const std::filesystem::path& path);

}  // namespace archvane::testing
