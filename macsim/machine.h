// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A simulated Mac: a folder that holds the Mac's files and tools. Every
// absolute path of the Mac maps to the folder plus that path.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/file_descriptor.h"
#include "base/files.h"
#include "base/trusted_path.h"
#include "macsim/inside_root.h"
#include "platform/mac_paths.h"
#include "platform/property_list.h"
#include "plist/property_list_io.h"

namespace archvane::macsim {

using platform::kBootConfigurationPath;
using platform::kKernelPath;
using platform::kLipoPath;
using platform::kNvramPath;
using platform::kSystemSetupPath;
using platform::kSystemVersionPath;

/// The environment variable that names the machine folder to a simulated
/// tool. A tool run by hand is given the folder's path; a host hands each
/// tool the folder it opened, as descriptor 3, and names it
/// "/proc/self/fd/3", so that every tool of one host acts on that folder.
inline constexpr const char* kRootVariable = "MACSIM_ROOT";
/// The environment variable that a child started as administrator gets, with
/// the value "0"; the simulated tools write only when it is set so.
inline constexpr const char* kEuidVariable = "MACSIM_EUID";
/// The environment variable that opens the machine read-only for every tool
/// that sees it set (to anything but "" or "0"; the host sets "1"): such a
/// tool writes nothing into the machine folder, not even its log line, and
/// a request to change something fails.
inline constexpr const char* kReadOnlyVariable = "MACSIM_READ_ONLY";

/// The exit status of the simulated nvram when the firmware refuses a value
/// longer than it holds (every other failure exits 1), so that the host can
/// tell that refusal from the others.
inline constexpr int kNvramExitValueTooLong = 3;

/// The exit status of the simulated nvram when a value would make the
/// firmware variables together larger than the firmware holds.
inline constexpr int kNvramExitStoreFull = 4;

/// The permission bits of a file that holds a secret (machine.plist, with
/// the administrators' password hashes): read and written by its owner
/// alone.
inline constexpr mode_t kSecretFileMode = 0600;

/// The environment variable that a host sets ("1") for the tools it starts
/// once it has found the machine's log leading out of the machine and said
/// so: a tool that then finds the log refused says nothing more of it.
inline constexpr const char* kLogRefusedVariable = "MACSIM_LOG_REFUSED";

/// The environment variable that a host sets ("1") for the tools it starts
/// while it holds the lock of the machine folder (Machine::holdRootLock):
/// the descriptor MACSIM_ROOT names (/proc/self/fd/3) then holds that lock,
/// and the tool takes the lock through it, which it then has at once,
/// rather than wait for the host that holds it.
inline constexpr const char* kRootLockedVariable = "MACSIM_ROOT_LOCKED";

/// Where the simulated Mac keeps what a real Mac keeps elsewhere, as Mac
/// paths (the Mac's own paths are in platform/mac_paths.h).
/// The firmware variables, as the simulated nvram keeps them.
inline constexpr const char* kNvramStorePath = "/nvram.plist";
inline constexpr const char* kLogPath = "/var/log/macsim.log";
/// The machine's own description, at the top of the folder: not a Mac file.
inline constexpr const char* kMachinePlistName = "machine.plist";

/// The Mac path of the machine's own description.
inline constexpr const char* kMachinePlistPath = "/machine.plist";

/// A simulated Mac's folder, held open. Every file of the Mac is reached
/// through it by the rule of inside_root.h: a Mac path resolves inside the
/// machine folder, links included, and never leads out of it. The one
/// exception is the last name of a tool's path (toolPath, exists): the
/// simulated tools are links to the macsim program wherever it was built,
/// and a tool is only started, never read or written by the simulated Mac.
class Machine {
    struct Shared;

  public:
    /// How much of machine.plist open() looks at.
    enum class Check {
        Configuration,  // it must hold a dictionary with a Sysctl dictionary
        Presence,       // it must be a regular file (the tools, which never read it)
    };
    /// The machine whose folder is `root`. Refuses, with a message naming the
    /// folder or file, a folder that is missing (ENOENT), is not a folder
    /// (ENOTDIR), or lacks a machine.plist as `check` says. The root is kept
    /// as an absolute, canonical path.
    static base::Result<Machine> open(const std::filesystem::path& root,
                                      Check check = Check::Configuration);

    const std::filesystem::path& root() const { return m_root; }

    /// The file in the machine folder that the Mac path `macPath` names, by
    /// its text: for messages and for tests, not for opening (links are not
    /// looked at; use openFile). The path must be absolute; "." and ".." are
    /// resolved by their text, so "/usr/../mach_kernel" is
    /// root/"mach_kernel". A path that is not absolute, holds a NUL, or whose
    /// ".." would climb above the Mac's "/" gives an empty path.
    std::filesystem::path resolve(std::string_view macPath) const;
    /// The same below the machine folder: "usr/sbin/nvram" ("" for "/");
    /// nothing where resolve() gives an empty path.
    std::optional<std::string> relativePath(std::string_view macPath) const;

    /// root/machine.plist.
    std::filesystem::path machinePlistPath() const { return m_root / kMachinePlistName; }

    /// Opens the file at `macPath` inside the machine; EINVAL for a path
    /// that resolve() refuses. The error's message is the system's words.
    base::Result<base::FileDescriptor> openFile(std::string_view macPath, int flags,
                                                mode_t mode = 0) const;
    /// Reads the file at `macPath` whole (base::readOpenFile). It is opened
    /// without blocking and read only when it is a regular file (a FIFO or a
    /// device never makes the reader wait) of at most `maxBytes`: EINVAL
    /// names a file that is not regular, EFBIG one that is too large. The
    /// error's message begins with the file's path in the machine folder.
    base::Result<base::Bytes> readRegularFile(std::string_view macPath, std::size_t maxBytes) const;
    /// A property-list file of the machine read as a dictionary, with its
    /// format.
    struct DictionaryFile {
        platform::PlistDictionary dictionary;
        plist::Format format = plist::Format::Xml;
        bool existed = false;  // false: there was no file, and the dictionary is empty
    };
    /// What to make of a dictionary file that is not there.
    enum class IfMissing {
        Empty,  // an empty dictionary (DictionaryFile::existed says so)
        Fails,  // an error, as for any other file that cannot be read
    };
    /// The file at `macPath` (a regular file, as readRegularFile reads it)
    /// as a property list that holds a dictionary. Any failure is an error
    /// naming the file: "<file> cannot be read: <why>" (the system's words,
    /// or what is wrong with the property list), or "<file> does not hold a
    /// dictionary".
    base::Result<DictionaryFile> readDictionary(std::string_view macPath,
                                                IfMissing missing = IfMissing::Empty) const;
    /// Whether something exists at `macPath`: its folders resolved inside
    /// the machine, its last name looked at where it points.
    bool exists(std::string_view macPath) const;
    /// The path below the machine folder from which the tool at `macPath`
    /// is started ("usr/sbin/nvram"): its folder resolved inside the machine
    /// to where it really is, and the tool's own name, which may be a link
    /// to a program anywhere. A child is started through the machine folder
    /// it is handed (/proc/self/fd/3/ and this path), never through the
    /// folder's path, which another process may have turned elsewhere
    /// meanwhile. The errno when the folder cannot be reached.
    base::Result<std::string> toolPath(std::string_view macPath) const;
    /// The machine folder as the host holds it open (O_PATH): what a child
    /// of the host is handed as its machine.
    int folderDescriptor() const { return folderFd(); }
    /// Makes the folder `macFolder` and every folder above it that is
    /// missing, inside the machine; a message when one cannot be made.
    base::Result<void> makeFolders(std::string_view macFolder) const;

    /// machine.plist's dictionary, read afresh on every call; an error with a
    /// message naming the file when it cannot be read as a dictionary. The
    /// file is read each time, but parsed only when its bytes differ from
    /// the last ones parsed (by any copy of this Machine): every question of
    /// the pane reads it, and a change is seen at once all the same.
    base::Result<platform::PlistDictionary> readConfiguration() const;

    /// A hold of the machine folder's own lock, the one under which every
    /// writer of the firmware variables (nvram) and of machine.plist (a
    /// restart) reads, changes and writes back (LockedFolder). Given back
    /// when the hold goes; an empty hold holds nothing.
    class RootLockHold {
      public:
        RootLockHold() = default;
        ~RootLockHold() { release(); }
        RootLockHold(RootLockHold&& other) noexcept;
        RootLockHold& operator=(RootLockHold&& other) noexcept;
        RootLockHold(const RootLockHold&) = delete;
        RootLockHold& operator=(const RootLockHold&) = delete;
        explicit operator bool() const { return static_cast<bool>(m_folder); }

      private:
        friend class Machine;
        RootLockHold(std::shared_ptr<Shared> shared, base::FileDescriptor folder)
            : m_shared(std::move(shared)), m_folder(std::move(folder)) {}
        void release();
        std::shared_ptr<Shared> m_shared;
        base::FileDescriptor m_folder;  // the descriptor whose lock is held
    };
    /// Takes the machine folder's lock, waiting for another holder until
    /// `deadline`, and holds it for this process until the hold goes: a read
    /// of the firmware variables and the write that builds on it then see
    /// no other writer between them. Meanwhile the root locks this process
    /// takes (LockedFolder of "/") and those of the children it starts
    /// (handed the descriptor that holds it, rootLockDescriptor(), with
    /// MACSIM_ROOT_LOCKED=1) are had at once. An empty hold when this
    /// process holds the lock already; an error naming the folder when it
    /// cannot be opened or the lock is not had by the deadline (ETIMEDOUT).
    base::Result<RootLockHold> holdRootLock(std::chrono::steady_clock::time_point deadline) const;
    /// Makes the descriptor `fd`, a descriptor of this machine's folder
    /// whose lock the process that handed it holds for this one
    /// (MACSIM_ROOT_LOCKED), the one this process's root locks are taken
    /// through. Refused (EINVAL) when `fd` is not this machine's folder.
    base::Result<void> adoptRootLock(int fd);
    /// The descriptor through which this process holds the machine folder's
    /// lock (holdRootLock, adoptRootLock); -1 when it holds none.
    int rootLockDescriptor() const;

  private:
    explicit Machine(std::filesystem::path root, std::shared_ptr<Shared> shared)
        : m_root(std::move(root)), m_shared(std::move(shared)) {}
    int folderFd() const;

    std::filesystem::path m_root;
    std::shared_ptr<Shared> m_shared;  // the machine folder (O_PATH), the parsed machine.plist
};

/// An entry that decides what a machine's tools are and that someone other
/// than the caller and root can change.
struct UntrustedPlace {
    /// The tool's Mac path ("/usr/sbin/nvram"); empty for the machine
    /// folder itself or a folder above it.
    std::string tool;
    base::UntrustedEntry entry;
};

/// Looks at everything that decides what the pane's tools on `machine` are,
/// as base::walkTrusted does for `user` (the caller): the machine folder and
/// every folder above it (from where the folder it opened really is), then,
/// for each tool that is there, the folders on its way inside the machine,
/// the tool, every link it leads through and the program it leads to.
/// Nothing when all of it is trusted; else the first entry at fault. A tool
/// that is missing, or a link of it that leads nowhere, has nothing to look
/// at (the pane finds it missing). The error names an entry that cannot be
/// looked at.
base::Result<std::optional<UntrustedPlace>> findUntrustedPlace(const Machine& machine, uid_t user);

/// The same for the machine folder alone (UntrustedPlace::tool empty), or
/// for the one tool at `macPath`.
base::Result<std::optional<UntrustedPlace>> findUntrustedFolder(const Machine& machine, uid_t user);
base::Result<std::optional<UntrustedPlace>> findUntrustedTool(const Machine& machine,
                                                              std::string_view macPath, uid_t user);

/// What a failure of Machine::open says of the folder it was given.
enum class OpenFailure {
    NoFolder,     // nothing there (or a folder missing on the way): macsim create makes one
    NoMachine,    // a folder without machine.plist: macsim create makes one there
    NotAMachine,  // what is there is no simulated Mac: a file, a machine.plist that is not one
    Unreachable,  // it cannot be opened or read: the errno says why (EACCES, EIO, ...)
};
/// What `why`, Machine::open's error for `root`, says of it.
OpenFailure openFailureOf(const base::Error& why, const std::filesystem::path& root);

/// "/x belongs to nobody and has mode 0775": an untrusted entry as a message
/// of the simulated Mac names it (the front ends say it in their own words).
std::string describeUntrusted(const base::UntrustedEntry& entry);

/// Appends one line to the machine's log (var/log/macsim.log): the UTC time,
/// `source` (the tool or service) and `text`, with control characters in
/// `text` escaped so that one call is one line. The log and its folders are
/// made inside the machine when missing; anything at the log's place that is
/// not a regular file (a FIFO, a device) is not written to, nor is a log
/// that leads out of the machine (base::kLogLeadsOut): a file with more than one
/// link, or a log or log folder on another mount than the machine folder.
/// The error names the file when the line cannot be written.
base::Result<void> appendToMachineLog(const Machine& machine, std::string_view source,
                                      std::string_view text);

/// Whether appendToMachineLog would refuse the log as leading out of the
/// machine (base::kLogLeadsOut, with the same message); a log or log folder that
/// is not there yet is fine. Writes nothing.
base::Result<void> checkMachineLog(const Machine& machine);

}  // namespace archvane::macsim
