// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Where the running program lies: the programs find what came with them
// (the pane bundle, their words, the simulated tools) from their own folder.

#include <filesystem>
#include <string>

#include "base/error.h"

namespace archvane::base {

/// The running program's own file, from the kernel's record of it
/// (/proc/self/exe).
Result<std::filesystem::path> programFile();

/// The folder of the running program.
Result<std::filesystem::path> programFolder();

/// The name the running program was started under ("archvane",
/// "archvane-gui"), which begins each of its lines on standard error.
std::string programName();

}  // namespace archvane::base
