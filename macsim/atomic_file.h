#pragma once

// Replacing a file so that a crash, a full disk or a size limit leaves the
// old contents or the new, never half of each.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace archvane::macsim {

/// Writes `contents` to a new temporary file in the folder of `path`, flushes
/// it to the disk, renames it over `path` and flushes the folder. On any
/// failure the temporary file is removed, the old file stays as it was, and
/// the result is a message naming `path`; nullopt means success. A new file
/// gets the old file's permission bits, or 0644.
///
/// A write past the process's file-size limit (RLIMIT_FSIZE) raises SIGXFSZ,
/// whose default action ends the process. This function blocks SIGXFSZ in
/// the calling thread while it writes and discards the one that its write
/// raised, so such a write fails with EFBIG and is reported like any other.
[[nodiscard]] std::optional<std::string> writeFileAtomically(const std::filesystem::path& path,
                                                             std::string_view contents);

}  // namespace archvane::macsim
