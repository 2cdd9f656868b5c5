#include "macsim/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <random>
#include <system_error>
#include <vector>

namespace archvane::macsim {

namespace {

std::string errnoText(int error) {
    return std::system_category().message(error);
}

/// Blocks SIGXFSZ in this thread for its lifetime; on the way out discards a
/// SIGXFSZ that became pending meanwhile (the kernel sends it to the thread
/// that wrote), then restores the thread's mask.
class HeldFileSizeSignal {
  public:
    HeldFileSizeSignal() {
        sigemptyset(&m_set);
        sigaddset(&m_set, SIGXFSZ);
        m_active = pthread_sigmask(SIG_BLOCK, &m_set, &m_previous) == 0;
    }
    ~HeldFileSizeSignal() {
        if (!m_active) return;
        if (!sigismember(&m_previous, SIGXFSZ)) {
            timespec zero{};
            while (sigtimedwait(&m_set, nullptr, &zero) == SIGXFSZ) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
    }
    HeldFileSizeSignal(const HeldFileSizeSignal&) = delete;
    HeldFileSizeSignal& operator=(const HeldFileSizeSignal&) = delete;

  private:
    sigset_t m_set{};
    sigset_t m_previous{};
    bool m_active = false;
};

int writeAll(int fd, std::string_view contents) {
    std::size_t written = 0;
    while (written < contents.size()) {
        ssize_t n = ::write(fd, contents.data() + written, contents.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;
        written += static_cast<std::size_t>(n);  // a short write goes on from here
    }
    return 0;
}

int fsyncRetrying(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

/// A name for a temporary file of `name` that no file of the folder has:
/// ".<name>." and six random letters, made with O_EXCL.
FileDescriptor makeTemporary(int folderFd, std::string_view name, std::string* temporary) {
    static constexpr char kLetters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = "." + std::string(name) + ".";
        for (int i = 0; i < 6; ++i) candidate += kLetters[random() % (sizeof kLetters - 1)];
        int fd = ::openat(folderFd, candidate.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            *temporary = std::move(candidate);
            return FileDescriptor(fd);
        }
        if (errno != EEXIST) return FileDescriptor();
    }
    errno = EEXIST;
    return FileDescriptor();
}

/// Whether `entry` is the name of a temporary file of `name`.
bool isTemporaryOf(std::string_view entry, std::string_view name) {
    const std::size_t prefix = name.size() + 2;  // ".", name, "."
    return entry.size() == prefix + 6 && entry[0] == '.' && entry.substr(1, name.size()) == name &&
           entry[name.size() + 1] == '.';
}

}  // namespace

std::optional<std::string> writeFileAtomically(int folderFd, std::string_view name,
                                               std::string_view contents,
                                               const std::string& shownAs) {
    const std::string target(name);
    mode_t mode = 0644;
    struct stat old {};
    if (::fstatat(folderFd, target.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode))
        mode = old.st_mode & 07777;

    HeldFileSizeSignal heldSignal;
    std::string temporary;
    FileDescriptor file = makeTemporary(folderFd, name, &temporary);
    if (!file) return "Cannot write " + shownAs + ": " + errnoText(errno);

    auto fail = [&](const char* step, int error) -> std::optional<std::string> {
        file.reset();
        ::unlinkat(folderFd, temporary.c_str(), 0);
        return "Cannot write " + shownAs + " (" + step + "): " + errnoText(error);
    };

    if (::fchmod(file.get(), mode) != 0) return fail("setting its permissions", errno);
    if (int error = writeAll(file.get(), contents)) return fail("writing", error);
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
    return std::nullopt;
}

std::optional<std::string> writeFileAtomically(const std::filesystem::path& path,
                                               std::string_view contents) {
    std::filesystem::path folder = path.parent_path();
    if (folder.empty()) folder = ".";
    FileDescriptor folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folderFd) return "Cannot write " + path.string() + ": " + errnoText(errno);
    return writeFileAtomically(folderFd.get(), path.filename().string(), contents, path.string());
}

std::optional<LockedFolder> LockedFolder::lock(const Machine& machine, std::string_view macFolder,
                                               Make make, std::string* error) {
    const std::filesystem::path shownAs = machine.resolve(macFolder);
    auto fail = [&](const std::string& why) -> std::optional<LockedFolder> {
        if (error) *error = why;
        return std::nullopt;
    };
    if (make == Make::Yes) {
        if (auto failure = machine.makeFolders(macFolder)) return fail(*failure);
    }
    Opened folder = machine.openFile(macFolder, O_RDONLY | O_DIRECTORY);
    if (!folder.fd)
        return fail("Cannot open the folder " + shownAs.string() + ": " + errnoText(folder.error));
    while (::flock(folder.fd.get(), LOCK_EX) != 0) {
        if (errno != EINTR)
            return fail("Cannot lock the folder " + shownAs.string() + ": " + errnoText(errno));
    }
    return LockedFolder(std::move(folder.fd), shownAs);
}

void LockedFolder::removeStaleTemporaries(std::string_view name) const {
    // A second descriptor for reading the folder, so that this one's
    // position and lock stay as they are.
    int listing = ::openat(m_folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return;
    DIR* folder = ::fdopendir(listing);
    if (!folder) {
        ::close(listing);
        return;
    }
    std::vector<std::string> stale;
    while (dirent* entry = ::readdir(folder)) {
        if (isTemporaryOf(entry->d_name, name)) stale.emplace_back(entry->d_name);
    }
    ::closedir(folder);
    for (const std::string& entry : stale) {
        struct stat status {};
        if (::fstatat(m_folder.get(), entry.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(status.st_mode))
            ::unlinkat(m_folder.get(), entry.c_str(), 0);
    }
}

std::optional<std::string> LockedFolder::replace(std::string_view name,
                                                 std::string_view contents) const {
    removeStaleTemporaries(name);
    return writeFileAtomically(m_folder.get(), name, contents, (m_shownAs / name).string());
}

}  // namespace archvane::macsim
