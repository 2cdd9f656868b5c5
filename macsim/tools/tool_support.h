// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What every simulated tool does before its own work: find the machine it
// runs on (MACSIM_ROOT), learn whether it runs as administrator
// (MACSIM_EUID=0), and write its line to the machine's log.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/text.h"
#include "macsim/machine.h"
#include "platform/property_list.h"
#include "plist/property_list_io.h"

namespace archvane::macsim::tools {

enum class Privilege { User, Administrator };

struct ToolRun {
    Machine machine;
    Privilege privilege = Privilege::User;
    /// MACSIM_READ_ONLY is set: the tool writes nothing into the machine.
    bool readOnly = false;
};

/// Opens the machine that MACSIM_ROOT names (with MACSIM_ROOT_LOCKED=1, a
/// descriptor /proc/self/fd/N that holds the machine folder's lock for this
/// run: its root locks are taken through it) and logs this run (tool name,
/// "privileged" or "user", the arguments), unless MACSIM_READ_ONLY opens it
/// read-only: then nothing is logged. Prints a message naming the tool on
/// stderr and returns nothing when MACSIM_ROOT is unset or is not a machine
/// folder. A log line that cannot be written is reported on stderr and does
/// not stop the tool; a log that leads out of the machine is not reported
/// when MACSIM_LOG_REFUSED=1 says that the host has reported it already.
std::optional<ToolRun> beginToolRun(std::string_view tool, std::span<char* const> arguments);

/// What a tool does with a request to change something on a machine open
/// read-only: one line on stderr, "<tool>: the simulated Mac is open
/// read-only; nothing was changed", and the exit status 1.
int refuseReadOnly(std::string_view tool);

/// A property-list file of the machine read as a dictionary, with its
/// format (Machine::readDictionary).
using DictionaryFile = Machine::DictionaryFile;

/// `value` as the real tools print a firmware variable: strings as they
/// are, data with bytes outside printable ASCII (and '%') as %xx. Control
/// characters in a string (and its '%') are written as %xx too, so that
/// nothing in the firmware variables can drive the terminal it is shown on.
std::string printableValue(const platform::PlistValue& value);

using base::escapeForTerminal;
using base::Percent;

/// Outside text (a path, a name, a message that quotes a file) as a tool
/// prints it: escapeForTerminal with '%' kept.
inline std::string shown(std::string_view text) {
    return escapeForTerminal(text, Percent::Kept);
}

}  // namespace archvane::macsim::tools
