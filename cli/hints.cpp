// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/hints.h"

#include <cerrno>

#include "session/machine_session.h"

namespace archvane::cli {

std::string switchHint(const base::Error& why, const host::HostWords& words) {
    if (why.code == session::kValueTooLong)
        return words.format(
            "Nothing was changed: the firmware holds at most %1 bytes of boot-args, and its other "
            "words with the kernel's take more. Clear them as administrator (nvram -d boot-args) "
            "and switch again.",
            {std::to_string(kFirmwareValueLimit)});
    if (why.code == session::kStoreFull)
        return words.format(
            "Nothing was changed: the firmware holds at most %1 bytes of variables, and they "
            "are full. Delete those you do not need as administrator (nvram -d NAME) and switch "
            "again.",
            {std::to_string(kFirmwareStoreLimit)});
    if (why.code == E2BIG)
        return words.text(
            "Nothing was changed: the other words of boot-args are too long to keep. Clear "
            "them as administrator (nvram -d boot-args) and switch again.");
    return words.text("Nothing was changed; switch again once that is mended.");
}

std::string restartHint(const base::Error& why, const std::filesystem::path& machineFolder,
                        const host::HostWords& words) {
    if (why.code == ENOSPC)
        return words.format(
            "Free some space on the disk that holds %1 and restart again (archvane restart "
            "--yes).",
            {machineFolder.string()});
    return words.text("Mend that and restart again (archvane restart --yes).");
}

}  // namespace archvane::cli
