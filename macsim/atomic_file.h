// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Replacing a file (or a link) so that a crash, a full disk or a size limit
// leaves the old contents or the new, never half of each; and the lock under which a
// tool reads, changes and writes back a file of the simulated Mac.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/file_descriptor.h"
#include "macsim/inside_root.h"
#include "macsim/machine.h"

namespace archvane::macsim {

/// An extended attribute a file is written with ("user." names).
struct ExtendedAttribute {
    std::string name;
    std::string value;
};

/// Writes `contents` to a new temporary file in the folder of `path`, flushes
/// it to the disk, renames it over `path` and flushes the folder. On any
/// failure the temporary file is removed, the old file stays as it was, and
/// the error names `path` (its code is the errno of the failed step). The
/// file gets `mode` when one is given (a file that holds a secret: 0600,
/// whatever the old one had); otherwise the old file's permission bits, or
/// 0644 for a new one. The new file gets `attribute` before it takes the
/// old one's place, where the file system keeps such attributes; where it
/// does not, the file is written without it.
///
/// A write past the process's file-size limit (RLIMIT_FSIZE) raises SIGXFSZ,
/// whose default action ends the process. This function blocks SIGXFSZ in
/// the calling thread while it writes and discards the one that its write
/// raised, so such a write fails with EFBIG and is reported like any other.
base::Result<void> writeFileAtomically(const std::filesystem::path& path, std::string_view contents,
                                       std::optional<mode_t> mode = std::nullopt,
                                       const std::optional<ExtendedAttribute>& attribute = {});

/// The same for the file `name` in the folder `folderFd` (opened for
/// reading); `shownAs` names the file in messages. The temporary file is
/// ".<name>.XXXXXX" in the same folder. A link at `name` is replaced, never
/// written through.
base::Result<void> writeFileAtomically(int folderFd, std::string_view name,
                                       std::string_view contents, const std::string& shownAs,
                                       std::optional<mode_t> mode = std::nullopt,
                                       const std::optional<ExtendedAttribute>& attribute = {});

/// Replaces the link `name` in the folder `folderFd` by one to `target` in
/// one step: a new link under a temporary name beside it (".<name>.XXXXXX",
/// as a file's), renamed over the old one; on failure the old link stays
/// and the error names `shownAs` (its code is the errno of the failed step).
/// Both names are taken in that folder alone: nothing outside it is
/// written, whatever links lie above it.
base::Result<void> replaceLinkAtomically(int folderFd, std::string_view name,
                                         const std::filesystem::path& target,
                                         const std::string& shownAs);

/// A folder of a simulated Mac, held under an exclusive lock for a whole
/// read-modify-write of a file in it, so that writers one after another each
/// see what the one before wrote and no update is lost. The lock is flock()
/// on the folder itself: nothing is created for it. It is given back when
/// the LockedFolder goes (and by the system when the process ends, killed or
/// not). Readers take no lock: a replacement is atomic.
class LockedFolder {
  public:
    /// Opens the folder `macFolder` of `machine` (inside it, made when
    /// missing and `make` says so) and waits for its lock. The machine
    /// folder's own lock, where this process holds it already
    /// (Machine::rootLockDescriptor), is taken through the descriptor that
    /// holds it, and so had at once. The error names the folder when it
    /// cannot be opened or locked.
    enum class Make { No, Yes };
    static base::Result<LockedFolder> lock(const Machine& machine, std::string_view macFolder,
                                           Make make);

    int fd() const { return m_folder.get(); }

    /// Removes the temporary files a writer of `name` left when it was
    /// killed before its rename (".<name>.XXXXXX"). Only the holder of the
    /// lock may: no other writer of the folder is under way.
    void removeStaleTemporaries(std::string_view name) const;

    /// Replaces `name` in this folder atomically (writeFileAtomically),
    /// after removing the stale temporaries of `name`.
    base::Result<void> replace(std::string_view name, std::string_view contents,
                               std::optional<mode_t> mode = std::nullopt,
                               const std::optional<ExtendedAttribute>& attribute = {}) const;

  private:
    LockedFolder(base::FileDescriptor folder, std::filesystem::path shownAs)
        : m_folder(std::move(folder)), m_shownAs(std::move(shownAs)) {}
    base::FileDescriptor m_folder;  // the lock lives as long as the descriptor
    std::filesystem::path m_shownAs;
};

}  // namespace archvane::macsim
