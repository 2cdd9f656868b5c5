// SPDX-License-Identifier: GPL-3.0-or-later
#include "macsim/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <random>
#include <vector>

#include "base/files.h"
#include "base/interrupts.h"

namespace archvane::macsim {

namespace {

// Returns the errno value itself, 0 for success, so callers can test and report it directly.
int fsyncRetrying(int fd) {
    return base::retryOnInterrupt([fd] { return ::fsync(fd); }) == 0 ? 0 : errno;
}

/// Makes the temporary of `name` with `make`, under a name that nothing in
/// the folder has: ".<name>." and six random letters. `make` takes the name
/// and fails with EEXIST where something has it already; its result is
/// returned, and `temporary` is the name it was made under.
template <typename Make>
auto makeTemporaryWith(std::string_view name, std::string* temporary, Make make)
    -> decltype(make(std::string())) {
    static constexpr char kLetters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = "." + std::string(name) + ".";
        for (int i = 0; i < 6; ++i) candidate += kLetters[random() % (sizeof kLetters - 1)];
        auto made = make(candidate);
        if (made) {
            *temporary = std::move(candidate);
            return made;
        }
        if (errno != EEXIST) return made;
    }
    errno = EEXIST;
    return {};
}

/// A temporary file of `name`, made with O_EXCL.
base::FileDescriptor makeTemporary(int folderFd, std::string_view name, std::string* temporary) {
    return makeTemporaryWith(name, temporary, [&](const std::string& candidate) {
        return base::FileDescriptor(::openat(folderFd, candidate.c_str(),
                                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                             0600));
    });
}

/// Whether `entry` is the name of a temporary file of `name`.
bool isTemporaryOf(std::string_view entry, std::string_view name) {
    // For "a.plist" the prefix is 9, so ".a.plist.Ab3xYz" fits with 15 characters. The length is
    // compared first, which keeps the indexing below in range.
    const std::size_t prefix = name.size() + 2;  // ".", name, "."
    return entry.size() == prefix + 6 && entry[0] == '.' && entry.substr(1, name.size()) == name &&
           entry[name.size() + 1] == '.';
}

}  // namespace

base::Result<void> writeFileAtomically(int folderFd, std::string_view name,
                                       std::string_view contents, const std::string& shownAs,
                                       std::optional<mode_t> givenMode,
                                       const std::optional<ExtendedAttribute>& attribute) {
    const std::string target(name);
    mode_t mode = 0644;
    struct stat old {};
    if (givenMode)
        mode = *givenMode;
    else if (::fstatat(folderFd, target.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 &&
             S_ISREG(old.st_mode))
        mode = old.st_mode & 07777;

    base::HeldFileSizeSignal heldSignal;
    std::string temporary;
    base::FileDescriptor file = makeTemporary(folderFd, name, &temporary);
    if (!file) return base::errnoError(errno, "Cannot write " + shownAs);

    auto fail = [&](const char* step, int error) -> base::Result<void> {
        file.reset();
        ::unlinkat(folderFd, temporary.c_str(), 0);
        return base::errnoError(error, "Cannot write " + shownAs + " (" + step + ")");
    };

    if (::fchmod(file.get(), mode) != 0) return fail("setting its permissions", errno);
    if (base::Result<void> written = base::writeAll(file.get(), contents); !written)
        return fail("writing", written.error().code);
    // Before the rename: the file takes its place with its attribute, never
    // without it for a moment. One the file system refuses (no extended
    // attributes there) is left out; what it marks is then not known.
    if (attribute)
        (void)::fsetxattr(file.get(), attribute->name.c_str(), attribute->value.data(),
                          attribute->value.size(), 0);
    if (int error = fsyncRetrying(file.get())) return fail("flushing", error);
    // close() can report a failed delayed write (on network file systems).
    int closed = ::close(file.release());
    if (closed != 0 && errno != EINTR) return fail("closing", errno);
    if (::renameat(folderFd, temporary.c_str(), folderFd, target.c_str()) != 0)
        return fail("renaming", errno);

    // The rename lives in the folder: flush it too, or a crash may forget it.
    // (A folder opened only as a path cannot be flushed: durability is then
    // weaker, the new file is in place all the same.)
    fsyncRetrying(folderFd);
    return {};
}

base::Result<void> replaceLinkAtomically(int folderFd, std::string_view name,
                                         const std::filesystem::path& target,
                                         const std::string& shownAs) {
    std::string temporary;
    const bool made = makeTemporaryWith(name, &temporary, [&](const std::string& candidate) {
        return ::symlinkat(target.c_str(), folderFd, candidate.c_str()) == 0;
    });
    if (!made) return base::errnoError(errno, "Cannot replace the link " + shownAs);
    if (::renameat(folderFd, temporary.c_str(), folderFd, std::string(name).c_str()) != 0) {
        const int error = errno;
        ::unlinkat(folderFd, temporary.c_str(), 0);
        return base::errnoError(error, "Cannot replace the link " + shownAs);
    }
    return {};
}

base::Result<void> writeFileAtomically(const std::filesystem::path& path, std::string_view contents,
                                       std::optional<mode_t> mode,
                                       const std::optional<ExtendedAttribute>& attribute) {
    std::filesystem::path folder = path.parent_path();
    if (folder.empty()) folder = ".";
    base::FileDescriptor folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folderFd) return base::errnoError(errno, "Cannot write " + path.string());
    return writeFileAtomically(folderFd.get(), path.filename().string(), contents, path.string(),
                               mode, attribute);
}

base::Result<LockedFolder> LockedFolder::lock(const Machine& machine, std::string_view macFolder,
                                              Make make) {
    const std::filesystem::path shownAs = machine.resolve(macFolder);
    if (make == Make::Yes) {
        if (base::Result<void> made = machine.makeFolders(macFolder); !made)
            return std::move(made).error();
    }
    // The machine folder's lock, where this process holds it already, is
    // taken through the descriptor that holds it: at once, where a
    // descriptor of its own would wait for the holder, this very process.
    auto openFolder = [&]() -> base::Result<base::FileDescriptor> {
        const std::optional<std::string> relative = machine.relativePath(macFolder);
        if (!relative || !relative->empty() || machine.rootLockDescriptor() < 0)
            return machine.openFile(macFolder, O_RDONLY | O_DIRECTORY);
        const int copy = ::fcntl(machine.rootLockDescriptor(), F_DUPFD_CLOEXEC, 0);
        if (copy < 0) return base::Error{errno, base::errnoText(errno)};
        return base::FileDescriptor(copy);
    };
    base::Result<base::FileDescriptor> folder = openFolder();
    if (!folder)
        return base::errnoError(folder.error().code, "Cannot open the folder " + shownAs.string());
    if (base::retryOnInterrupt([&] { return ::flock(folder->get(), LOCK_EX); }) != 0)
        return base::errnoError(errno, "Cannot lock the folder " + shownAs.string());
    return LockedFolder(std::move(*folder), shownAs);
}

void LockedFolder::removeStaleTemporaries(std::string_view name) const {
    // A second descriptor for reading the folder, so that this one's
    // position and lock stay as they are.
    int listing = ::openat(m_folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return;
    DIR* folder = ::fdopendir(listing);
    // On success the stream owns `listing` and closedir closes it; on failure it is still ours to
    // close.
    if (!folder) {
        ::close(listing);
        return;
    }
    // Names are gathered first and removed after the folder is closed, so that deleting does not
    // disturb the reading.
    std::vector<std::string> stale;
    while (dirent* entry = ::readdir(folder)) {
        if (isTemporaryOf(entry->d_name, name)) stale.emplace_back(entry->d_name);
    }
    ::closedir(folder);
    for (const std::string& entry : stale) {
        // A folder or link whose name happens to match is left alone.
        struct stat status {};
        if (::fstatat(m_folder.get(), entry.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(status.st_mode))
            ::unlinkat(m_folder.get(), entry.c_str(), 0);
    }
}

base::Result<void> LockedFolder::replace(std::string_view name, std::string_view contents,
                                         std::optional<mode_t> mode,
                                         const std::optional<ExtendedAttribute>& attribute) const {
    removeStaleTemporaries(name);
    return writeFileAtomically(m_folder.get(), name, contents, (m_shownAs / name).string(), mode,
                               attribute);
}

}  // namespace archvane::macsim
