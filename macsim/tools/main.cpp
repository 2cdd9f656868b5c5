// SPDX-License-Identifier: GPL-3.0-or-later
// One program, many tools: the simulated Mac's usr/sbin/nvram, usr/bin/lipo
// and usr/sbin/systemsetup are links to this program, which acts as the tool
// its name (argv[0]) names; under any other name it is the macsim command.

#include <cstdio>
#include <new>
#include <string_view>

#include "base/program.h"
#include "macsim/tools/tools.h"

int main(int argc, char** argv) {
    // Before anything opens a file or writes.
    archvane::base::openClosedStandardDescriptors();
    archvane::base::keepWritesFromEndingTheProgram();
    using namespace archvane::macsim::tools;
    std::string_view invoked = argc > 0 && argv[0] ? argv[0] : "macsim";
    if (auto slash = invoked.rfind('/'); slash != std::string_view::npos) {
        invoked.remove_prefix(slash + 1);
    }
    const bool tool = invoked == "nvram" || invoked == "lipo" || invoked == "systemsetup";
    // An allocation that fails is a failure with a message, not an abort;
    // the tools write atomically, so nothing is left half written.
    try {
        if (invoked == "nvram") return runNvram(argc, argv);
        if (invoked == "lipo") return runLipo(argc, argv);
        if (invoked == "systemsetup") return runSystemsetup(argc, argv);
        return runMacsimCommand(argc, argv);
    } catch (const std::bad_alloc&) {
        // Said without allocating: the memory that ran out is not back.
        std::fprintf(stderr, "%.*s: out of memory: nothing more was done.\n",
                     static_cast<int>(tool ? invoked.size() : 6), tool ? invoked.data() : "macsim");
    }
    return 1;
}
