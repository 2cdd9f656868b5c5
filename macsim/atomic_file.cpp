#include "macsim/atomic_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <system_error>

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

}  // namespace

std::optional<std::string> writeFileAtomically(const std::filesystem::path& path,
                                               std::string_view contents) {
    const std::string name = path.string();
    std::filesystem::path folder = path.parent_path();
    if (folder.empty()) folder = ".";

    mode_t mode = 0644;
    struct stat old {};
    if (::stat(path.c_str(), &old) == 0) mode = old.st_mode & 07777;

    std::string temporary = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
    HeldFileSizeSignal heldSignal;
    int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return "Cannot write " + name + ": " + errnoText(errno);

    auto fail = [&](const char* step, int error) -> std::optional<std::string> {
        if (fd >= 0) ::close(fd);
        ::unlink(temporary.c_str());
        return "Cannot write " + name + " (" + step + "): " + errnoText(error);
    };

    if (::fchmod(fd, mode) != 0) return fail("setting its permissions", errno);
    if (int error = writeAll(fd, contents)) return fail("writing", error);
    if (int error = fsyncRetrying(fd)) return fail("flushing", error);
    // close() can report a failed delayed write (on network file systems).
    int closed = ::close(fd);
    fd = -1;
    if (closed != 0 && errno != EINTR) return fail("closing", errno);
    if (::rename(temporary.c_str(), path.c_str()) != 0) return fail("renaming", errno);

    // The rename lives in the folder: flush it too, or a crash may forget it.
    int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) return std::nullopt;  // the new file is in place; only durability is weaker
    fsyncRetrying(folderFd);
    ::close(folderFd);
    return std::nullopt;
}

}  // namespace archvane::macsim
