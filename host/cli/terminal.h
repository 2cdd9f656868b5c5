#pragma once

// What the headless host asks a person on the terminal: the administrator's
// password (without echo; host/password_input.h, which the window shares)
// and the restart confirmation.

#include <string>

#include "host/password_input.h"

namespace archvane::cli {

using host::kMaxPasswordLength;
using host::readPassword;
using host::standardInputIsTerminal;
using host::wipe;

/// Asks `question` on the terminal and reads one line; true for an answer
/// that begins with "y" or "Y". End of input answers no.
bool askYesNo(const std::string& question);

}  // namespace archvane::cli
