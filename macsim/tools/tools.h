// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The programs inside the one multi-call binary: the simulated Mac's tools,
// picked by the name the program was started under, and the macsim command.
// Each takes main's arguments and returns the exit status.

namespace archvane::macsim::tools {

int runNvram(int argc, char** argv);
int runLipo(int argc, char** argv);
int runSystemsetup(int argc, char** argv);
int runMacsimCommand(int argc, char** argv);

}  // namespace archvane::macsim::tools
