// SPDX-License-Identifier: GPL-3.0-or-later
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

#include <string_view>

#include "base/error.h"
#include "base/file_descriptor.h"

namespace archvane::macsim {

/// How the walk below the root is made.
enum class Resolution {
    Kernel,  // openat2(RESOLVE_IN_ROOT); the walk by hand where the kernel lacks it
    Walk,    // always by hand, one component at a time (for tests of the fallback)
};

/// Opens `relative`, a path below the folder `rootFd` (no leading "/"; empty
/// or "." is the folder itself), with `flags` (O_CLOEXEC is always added)
/// and `mode`, resolved inside the folder by the rule above. With O_CREAT
/// and O_EXCL a link at the last component is not followed (the open fails
/// with EEXIST); O_NOFOLLOW keeps its meaning for the last component. The
/// error's code is the errno of the failed step, its message the system's
/// words for it.
base::Result<base::FileDescriptor> openInRoot(int rootFd, std::string_view relative, int flags,
                                              mode_t mode = 0);

/// Makes every resolution of this process use `resolution` (tests of the
/// walk by hand; not thread-safe).
void setResolution(Resolution resolution);

}  // namespace archvane::macsim
