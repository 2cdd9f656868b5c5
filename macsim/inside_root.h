#pragma once

// Opening a path of the simulated Mac so that it cannot lead out of the
// machine folder, whatever links the folder holds.
//
// The rule: a path is resolved as the Mac would resolve it with the machine
// folder as its "/". Links are followed, but a link whose target is
// absolute starts again at the machine folder, and ".." at the machine
// folder stays there; the kernel's own links under /proc are never
// followed. So every file the simulated Mac reads or writes lies inside the
// machine folder. The kernel does this itself (openat2 with
// RESOLVE_IN_ROOT) where it can; where it lacks openat2 the same walk is
// made one component at a time, each step opened without following a link.

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <string_view>

namespace archvane::macsim {

/// An open descriptor, closed when its owner goes.
class FileDescriptor {
  public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(FileDescriptor&& other) noexcept : m_fd(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            reset();
            m_fd = other.release();
        }
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    int release() {
        int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void reset() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }

  private:
    int m_fd = -1;
};

/// A descriptor, or the errno of the failed open.
struct Opened {
    FileDescriptor fd;
    int error = 0;
};

/// How the walk below the root is made.
enum class Resolution {
    Kernel,  // openat2(RESOLVE_IN_ROOT); the walk by hand where the kernel lacks it
    Walk,    // always by hand, one component at a time (for tests of the fallback)
};

/// Opens `relative`, a path below the folder `rootFd` (no leading "/"; empty
/// or "." is the folder itself), with `flags` (O_CLOEXEC is always added)
/// and `mode`, resolved inside the folder by the rule above. With O_CREAT
/// and O_EXCL a link at the last component is not followed (the open fails
/// with EEXIST); O_NOFOLLOW keeps its meaning for the last component.
Opened openInRoot(int rootFd, std::string_view relative, int flags, mode_t mode = 0);

/// Makes every resolution of this process use `resolution` (tests of the
/// walk by hand; not thread-safe).
void setResolution(Resolution resolution);

}  // namespace archvane::macsim
