// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the command line advises after a failure, chosen by the failure's
// code (an errno or a session kind), never by its words.

#include <filesystem>
#include <string>

#include "base/error.h"
#include "host/host_words.h"
#include "platform/mac_paths.h"

namespace archvane::cli {

/// The most bytes the simulated firmware holds for one variable.
inline constexpr std::size_t kFirmwareValueLimit = platform::kFirmwareValueLimit;
/// The most bytes of names and values it holds for all variables together.
inline constexpr std::size_t kFirmwareStoreLimit = 64 * 1024;

/// What to do after a switch that did not take because of `why`, the
/// failure of its privileged run.
std::string switchHint(const base::Error& why, const host::HostWords& words);

/// What to do after a restart that did not happen because of `why`, on the
/// machine in `machineFolder`.
std::string restartHint(const base::Error& why, const std::filesystem::path& machineFolder,
                        const host::HostWords& words);

}  // namespace archvane::cli
