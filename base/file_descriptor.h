// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// An open file descriptor with one owner, closed when the owner goes.

#include <unistd.h>

namespace archvane::base {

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
    /// Gives the descriptor up to the caller, who closes it.
    int release() {
        int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    /// Closes the descriptor now. A close that fails still frees it (Linux
    /// never leaves it open), so it is not retried.
    void reset() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }

  private:
    int m_fd = -1;
};

}  // namespace archvane::base
