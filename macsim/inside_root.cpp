// SPDX-License-Identifier: GPL-3.0-or-later
#include "macsim/inside_root.h"

#include <linux/openat2.h>
#include <sys/syscall.h>

#include <cerrno>
#include <climits>
#include <deque>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/interrupts.h"

namespace archvane::macsim {

namespace {

Resolution g_resolution = Resolution::Kernel;
bool g_kernelLacksOpenat2 = false;

/// The symbolic links one resolution follows at most, as the kernel does.
constexpr int kMaxLinks = 40;

using Opened = base::Result<base::FileDescriptor>;

Opened failed(int error) {
    return base::Error{error, base::errnoText(error)};
}

Opened opened(int fd) {
    if (fd < 0) return failed(errno);
    return base::FileDescriptor(fd);
}

void appendComponents(std::string_view path, std::deque<std::string>& parts, bool front) {
    const std::vector<std::string> found = base::pathComponents(path);
    if (front)
        parts.insert(parts.begin(), found.begin(), found.end());
    else
        parts.insert(parts.end(), found.begin(), found.end());
}

/// The resolution by hand: every step opens one name in the folder reached
/// so far without following a link; a link's target is read and put in
/// front of what is left of the path.
Opened walk(int rootFd, std::string_view relative, int flags, mode_t mode) {
    std::vector<base::FileDescriptor> folders;  // from the root down; empty: at the root
    auto current = [&] { return folders.empty() ? rootFd : folders.back().get(); };
    std::deque<std::string> parts;
    appendComponents(relative, parts, false);
    const bool exclusiveCreate = (flags & O_CREAT) && (flags & O_EXCL);
    int links = 0;

    while (!parts.empty()) {
        const std::string part = std::move(parts.front());
        parts.pop_front();
        if (part == ".") continue;
        if (part == "..") {
            if (!folders.empty()) folders.pop_back();  // at the root, ".." is the root
            continue;
        }
        const bool last = parts.empty();
        const bool follow = !last || !((flags & O_NOFOLLOW) || exclusiveCreate);
        if (follow) {
            char target[PATH_MAX];
            ssize_t length = ::readlinkat(current(), part.c_str(), target, sizeof target);
            if (length >= 0) {
                if (static_cast<std::size_t>(length) == sizeof target) return failed(ENAMETOOLONG);
                if (++links > kMaxLinks) return failed(ELOOP);
                const std::string_view text(target, static_cast<std::size_t>(length));
                if (text.starts_with('/')) folders.clear();
                appendComponents(text, parts, true);
                continue;
            }
            // EINVAL: not a link; ENOENT: nothing there (yet).
            if (errno != EINVAL && errno != ENOENT) return failed(errno);
        }
        if (!last) {
            int fd =
                ::openat(current(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) return failed(errno);
            folders.emplace_back(fd);
            continue;
        }
        return opened(::openat(current(), part.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
    }
    // The path ended at a folder ("", ".", "..", or a link to a folder).
    return opened(::openat(current(), ".", flags | O_CLOEXEC, mode));
}

}  // namespace

void setResolution(Resolution resolution) {
    g_resolution = resolution;
}

base::Result<base::FileDescriptor> openInRoot(int rootFd, std::string_view relative, int flags,
                                              mode_t mode) {
    if (g_resolution == Resolution::Kernel && !g_kernelLacksOpenat2) {
        open_how how{};
        how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
        how.mode = (flags & O_CREAT) ? mode : 0;
        how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
        const std::string path = relative.empty() ? std::string(".") : std::string(relative);
        // EAGAIN: a rename elsewhere raced the walk; the kernel asks to try again.
        for (int attempt = 0; attempt < 8; ++attempt) {
            const int fd = static_cast<int>(base::retryOnInterrupt(
                [&] { return ::syscall(SYS_openat2, rootFd, path.c_str(), &how, sizeof how); }));
            if (fd >= 0) return opened(fd);
            if (errno == EAGAIN) continue;
            if (errno != ENOSYS) return failed(errno);
            g_kernelLacksOpenat2 = true;
            break;
        }
    }
    return walk(rootFd, relative, flags, mode);
}

}  // namespace archvane::macsim
