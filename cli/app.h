// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

namespace archvane::cli {

/// Runs the headless host with the arguments after the program name and
/// returns the exit status: 0 done, 1 refused or failed, 2 bad usage.
int run(const std::vector<std::string>& arguments);

}  // namespace archvane::cli
