// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Reading a file whole and writing bytes out, the one way every reader and
// writer of the project does it (but the window, which writes its pictures
// through Qt).

#include <signal.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace archvane::base {

using Bytes = std::vector<std::uint8_t>;

/// Reads the regular file open at `fd` whole, from where the descriptor
/// stands, without reading past `limit` bytes. A FIFO, a device, a folder or
/// anything else that is not a regular file is refused (EINVAL) before it is
/// read, so that a reader never waits on one. A file larger than `limit`,
/// or one that grows past it while it is read, fails with EFBIG: nothing of
/// it is handed out, nothing beyond `limit` + 1 bytes is read. Every error
/// names `shownAs`.
Result<Bytes> readOpenFile(int fd, std::size_t limit, const std::string& shownAs);

/// Opens `path` (links followed; without blocking, so that a FIFO in its
/// place is refused rather than waited on) and reads it as readOpenFile
/// does. The errors name `path`.
Result<Bytes> readFile(const std::filesystem::path& path, std::size_t limit);

/// Where an open file lies: its device, and the mount it was reached
/// through (a bind mount is a mount of its own on the same device).
struct FilePlace {
    dev_t device = 0;
    /// The mount's id, as statx gives it; nothing where the system does not
    /// say (before Linux 5.8).
    std::optional<std::uint64_t> mount;

    /// Whether both are known to lie on the same mount: the same device, and
    /// the same mount where both mounts are known.
    bool sameMountAs(const FilePlace& other) const {
        return device == other.device && (!mount || !other.mount || *mount == *other.mount);
    }
};

/// Where the file open at `fd` lies; the errno when it cannot be looked at.
Result<FilePlace> placeOf(int fd);

/// How a line read with readLine ended.
enum class LineEnd {
    Newline,     // "\n" or "\r\n" ended it
    EndOfInput,  // the input ended first (a last "\r" counts as its line end)
    TooLong,     // it went past the capacity: reading stopped there
    Error,       // a read failed; errno says why
};

/// Reads bytes of `fd` up to the line's end into `line`, without letting it
/// grow past `capacity` bytes, so that it never reallocates once it holds that
/// much room (no copy of a secret is left in memory it let go). The line end,
/// "\n" or "\r\n", is no part of the line and does not count against the
/// capacity. One byte at a time: the rest of the input stays unread for
/// whoever reads next. At the first byte past the capacity the read gives up
/// (TooLong): a line that never ends (/dev/zero) cannot hold the reader, and
/// the rest of that line stays unread. `line` then holds its first
/// `capacity` bytes, which the caller wipes if they are secret.
LineEnd readLine(int fd, std::string& line, std::size_t capacity);

/// Writes every byte of `bytes` to `fd`, retrying short and interrupted
/// writes. The error's code is the errno of the write that failed (EIO for a
/// write that wrote nothing); its message is the system's words for it.
Result<void> writeAll(int fd, std::string_view bytes);

/// The names of `path` between its slashes, in order: "/usr//sbin/nvram"
/// gives "usr", "sbin", "nvram". No name is empty; "." and ".." stand as
/// they are, for the walk that reads them to resolve.
std::vector<std::string> pathComponents(std::string_view path);

/// Holds SIGXFSZ back from this thread for its lifetime. A write past the
/// process's file-size limit (RLIMIT_FSIZE) raises SIGXFSZ, whose default
/// action ends the process; held, the write fails with EFBIG and the writer
/// decides. On the way out a SIGXFSZ that became pending meanwhile (the
/// kernel sends it to the thread that wrote) is discarded, then the thread's
/// mask is restored.
class HeldFileSizeSignal {
  public:
    HeldFileSizeSignal();
    ~HeldFileSizeSignal();
    HeldFileSizeSignal(const HeldFileSizeSignal&) = delete;
    HeldFileSizeSignal& operator=(const HeldFileSizeSignal&) = delete;

  private:
    sigset_t m_set{};
    sigset_t m_previous{};
    bool m_active = false;
};

}  // namespace archvane::base
