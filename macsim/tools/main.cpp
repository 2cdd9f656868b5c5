// SPDX-License-Identifier: GPL-3.0-or-later
// One program, many tools: the simulated Mac's usr/sbin/nvram, usr/bin/lipo
// and usr/sbin/systemsetup are links to this program, which acts as the tool
// its name (argv[0]) names; under any other name it is the macsim command.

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
    if (invoked == "nvram") return runNvram(argc, argv);
    if (invoked == "lipo") return runLipo(argc, argv);
    if (invoked == "systemsetup") return runSystemsetup(argc, argv);
    return runMacsimCommand(argc, argv);
}
