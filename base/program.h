// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Where the running program lies: the programs find what came with them
// (the pane bundle, their words, the simulated tools) from their own folder.
// And what every program sets up first, whatever state it was started in.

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

/// Opens /dev/null on each of descriptors 0 to 2 that is closed (`prog >&-`),
/// so that no file the program opens later becomes its standard input,
/// output or error: a report written into a machine file, a password read
/// from one. For the start of main, before anything opens a file. A
/// descriptor that cannot be opened stays closed (there is then nobody to
/// tell).
void openClosedStandardDescriptors();

/// Ignores SIGPIPE and SIGXFSZ, so that a write to a pipe that nobody reads
/// fails with EPIPE and one past the file-size limit (RLIMIT_FSIZE) with
/// EFBIG, and the writer decides, rather than the signal's default action
/// ending the program (a report lost after a switch was written). Children
/// get both back at their defaults (spawnChild sets every signal so). For
/// the start of main.
void keepWritesFromEndingTheProgram();

}  // namespace archvane::base
