// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/trusted_path.h"

#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <deque>
#include <string_view>
#include <vector>

#include "base/file_descriptor.h"
#include "base/files.h"

namespace archvane::base {

namespace {

/// The symbolic links one walk follows at most, as the system does.
constexpr int kMaxLinks = 40;

void putInFront(std::string_view path, std::deque<std::string>& parts) {
    const std::vector<std::string> found = pathComponents(path);
    parts.insert(parts.begin(), found.begin(), found.end());
}

/// A folder reached on the way, held open so that the next step is taken
/// in it and not again by its path.
struct Reached {
    FileDescriptor fd;
    std::string path;  // "/" or "/usr/sbin"
};

std::string below(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

bool ownedByUserOrRoot(const struct stat& status, uid_t user) {
    return status.st_uid == user || status.st_uid == 0;
}

/// Whether nobody but its owner can change the entry: for a folder on the
/// way, others may write it when it is sticky.
bool writableByOwnerAlone(const struct stat& status, bool folderOnTheWay) {
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) == 0) return true;
    return folderOnTheWay && S_ISDIR(status.st_mode) && (status.st_mode & S_ISVTX);
}

UntrustedEntry untrusted(const std::string& path, const struct stat& status) {
    return UntrustedEntry{path, status.st_uid, status.st_mode};
}

}  // namespace

Result<TrustWalk> walkTrusted(const std::filesystem::path& path, uid_t user) {
    if (!path.is_absolute()) return Error{EINVAL, path.string() + " is not an absolute path"};
    std::vector<Reached> folders;
    auto startAtRoot = [&]() -> Result<void> {
        folders.clear();
        FileDescriptor root(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!root) return errnoError(errno, "/");
        folders.push_back(Reached{std::move(root), "/"});
        return {};
    };
    if (Result<void> started = startAtRoot(); !started) return std::move(started).error();

    std::deque<std::string> parts;
    putInFront(path.string(), parts);
    TrustWalk walk;
    auto look = [&](const struct stat& status, const std::string& shown, bool folderOnTheWay) {
        if (ownedByUserOrRoot(status, user) &&
            (S_ISLNK(status.st_mode) || writableByOwnerAlone(status, folderOnTheWay)))
            return true;
        walk.untrusted = untrusted(shown, status);
        return false;
    };
    struct stat rootStatus {};
    if (::fstat(folders.back().fd.get(), &rootStatus) != 0) return errnoError(errno, "/");
    if (!look(rootStatus, "/", true)) return walk;

    int links = 0;
    std::optional<struct stat> last;  // what the path leads to, once reached
    while (!parts.empty()) {
        const std::string part = std::move(parts.front());
        parts.pop_front();
        if (part == ".") continue;
        if (part == "..") {
            if (folders.size() > 1) folders.pop_back();  // at "/", ".." is "/"
            continue;
        }
        const Reached& here = folders.back();
        const std::string shown = below(here.path, part);
        // Each entry is opened once, a link as itself, and looked at through
        // that descriptor: what is looked at is what the walk goes on from.
        FileDescriptor entry(
            ::openat(here.fd.get(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat status {};
        if (!entry || ::fstat(entry.get(), &status) != 0) return errnoError(errno, shown);
        if (S_ISLNK(status.st_mode)) {
            if (!look(status, shown, false)) return walk;
            if (++links > kMaxLinks) return errnoError(ELOOP, shown);
            char target[PATH_MAX];
            const ssize_t length = ::readlinkat(entry.get(), "", target, sizeof target);
            if (length < 0) return errnoError(errno, shown);
            if (static_cast<std::size_t>(length) == sizeof target)
                return errnoError(ENAMETOOLONG, shown);
            const std::string text(target, static_cast<std::size_t>(length));
            if (text.starts_with('/')) {
                if (Result<void> restarted = startAtRoot(); !restarted)
                    return std::move(restarted).error();
            }
            putInFront(text, parts);
            continue;
        }
        const bool isLast = parts.empty();
        if (!look(status, shown, !isLast)) return walk;
        if (isLast) {
            last = status;
            break;
        }
        if (!S_ISDIR(status.st_mode)) return errnoError(ENOTDIR, shown);
        folders.push_back(Reached{std::move(entry), shown});
    }
    if (!last) {
        // The path ended at a folder ("/", "." or ".."): the last entry is
        // the folder reached, sticky or not.
        struct stat status {};
        if (::fstat(folders.back().fd.get(), &status) != 0)
            return errnoError(errno, folders.back().path);
        if (!look(status, folders.back().path, false)) return walk;
        last = status;
    }
    walk.device = last->st_dev;
    walk.inode = last->st_ino;
    return walk;
}

std::string permissionDigits(mode_t mode) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%04o", static_cast<unsigned>(mode & 07777));
    return digits;
}

std::string userName(uid_t uid) {
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_name && *found->pw_name)
        return found->pw_name;
    return "uid " + std::to_string(uid);
}

}  // namespace archvane::base
