// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Where the running program lies: the programs find what came with them
// (the pane bundle, their words, the simulated tools) from their own folder.
// What every program sets up first, whatever state it was started in, and
// how it ends once its work is done.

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

/// Whether this build ends a program at once when its work is done
/// (endAtOnce), as command-line tools do, rather than by destroying every
/// object it made: every build except one made for finding leaks (the
/// build option ARCHVANE_FULL_TEARDOWN, on in the sanitizer builds), whose
/// checker, run at the process's exit, must see every allocation released.
bool endsAtOnce();

/// Flushes the standard streams and ends the process with `status` at once
/// (_exit): no destructor, no atexit handler and no unloading of a module
/// runs; the kernel closes the descriptors (and with them the locks they
/// hold) and frees the memory. Only for a program whose output is out, whose
/// files are written and closed, whose secrets are wiped and whose children
/// are ended, since nothing after this does any of that. iostreams reach the
/// standard streams through stdio (synchronised, as they are by default).
[[noreturn]] void endAtOnce(int status);

}  // namespace archvane::base
