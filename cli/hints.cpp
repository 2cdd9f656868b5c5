// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/hints.h"

#include <cerrno>

#include "session/machine_session.h"

namespace archvane::cli {

// Picks the advice that runRestart puts right after the error's own message, setting a full disk
// apart from every other failure.
std::string restartHint(const base::Error& why, const std::filesystem::path& machineFolder,
                        const host::HostWords& words) {
    if (why.code == ENOSPC)
        return words.format(
            "Free some space on the disk that holds %1 and restart again (archvane restart "
            "--yes).",
            {machineFolder.string()});
    // "That" points back to the error message printed just before, so this sentence cannot stand
    // alone.
    return words.text("Mend that and restart again (archvane restart --yes).");
}

}  // namespace archvane::cli
