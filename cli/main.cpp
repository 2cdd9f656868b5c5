// SPDX-License-Identifier: GPL-3.0-or-later
// archvane: the headless pane host, for scripts, tests and the terminal.

#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "base/program.h"
#include "base/text.h"
#include "cli/app.h"
#include "session/machine_session.h"

int main(int argc, char** argv) {
    // Before anything opens a file or writes.
    archvane::base::openClosedStandardDescriptors();
    archvane::base::keepWritesFromEndingTheProgram();
    // Nothing escapes: the pane's own exceptions are caught at its event
    // dispatch, and anything left is a failure with a message, not an abort.
    try {
        archvane::session::adoptWhatToolsLeaveBehind();
        std::vector<std::string> arguments(argv + 1, argv + argc);
        return archvane::cli::run(arguments);
    } catch (const std::bad_alloc&) {
        // Said without allocating: the memory that ran out is not back.
        std::fputs("archvane: out of memory: nothing more was done.\n", stderr);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "archvane: %s\n",
                     archvane::base::escapeLinesForTerminal(failure.what()).c_str());
    } catch (...) {
        std::fprintf(stderr, "archvane: an unexpected failure\n");
    }
    return 1;
}
