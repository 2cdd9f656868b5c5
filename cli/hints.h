// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the command line advises after a failure, chosen by the failure's
// code (an errno or a session kind), never by its words.

#include <filesystem>
#include <string>

#include "base/error.h"
#include "host/host_words.h"
#include "session/machine_session.h"

namespace archvane::cli {

/// What to do after a switch that did not take: the window says it too.
using session::switchHint;

/// What to do after a restart that did not happen because of `why`, on the
/// machine in `machineFolder`.
std::string restartHint(const base::Error& why, const std::filesystem::path& machineFolder,
                        const host::HostWords& words);

}  // namespace archvane::cli
