// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Whether nobody but a user and root can change what a path leads to: the
// test that sshd (StrictModes) and sudo make of a file and of every folder
// on its way before they trust what it holds. A program run as root from a
// folder that another user can change runs that user's program as root.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "base/error.h"

namespace archvane::base {

/// An entry on the way that someone other than the user and root can
/// change, as the walk reached it.
struct UntrustedEntry {
    std::filesystem::path path;  // where it is, with every link on its way followed
    uid_t owner = 0;
    mode_t mode = 0;  // its type and permission bits, as stat gives them
};

/// What a walk found.
struct TrustWalk {
    /// The first entry on the way that someone other than the user and root
    /// can change; nothing when there is none.
    std::optional<UntrustedEntry> untrusted;
    /// Where the path leads, once every entry on the way is trusted.
    dev_t device = 0;
    ino_t inode = 0;
};

/// Walks the absolute `path` from "/" one entry at a time, following every
/// link as the system does (a relative target from the link's folder, an
/// absolute one from "/", ".." to the real parent), and looks at each
/// entry it reaches: "/", every folder on the way, every link and what the
/// path leads to. An entry is trusted when it belongs to `user` or to root
/// and neither its group nor others can write it. A folder on the way (not
/// the last entry) that others can write is trusted too when it is sticky
/// and belongs to `user` or root, as /tmp does: in it nobody but an entry's
/// owner can rename or remove that entry. A link's own permission bits mean
/// nothing and are not looked at; its owner is. Stops at the first
/// untrusted entry. The error's code is the errno of an entry that cannot
/// be looked at (ENOENT for a missing one; the message names it), EINVAL
/// for a path that is not absolute, ELOOP past 40 links.
Result<TrustWalk> walkTrusted(const std::filesystem::path& path, uid_t user);

/// "0755", "1777": the permission bits of `mode` as chmod takes them.
std::string permissionDigits(mode_t mode);

/// The name of the user `uid` ("root", "nobody"), or "uid 1001" when the
/// user database has none.
std::string userName(uid_t uid);

}  // namespace archvane::base
