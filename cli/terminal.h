// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the headless host asks a person on the terminal: the administrator's
// password (without echo; host/password_input.h, which the window shares)
// and the restart confirmation.

#include <string>
#include <string_view>
#include <vector>

#include "host/host_words.h"
#include "host/password_input.h"

namespace archvane::cli {

using host::kMaxPasswordLength;
using host::readPassword;
using host::standardInputIsTerminal;

/// The answers that say yes in the language of `words`: its table's
/// "y|yes" entry ("j|ja" in German), split at "|", and always "y" and "yes".
std::vector<std::string> yesAnswers(const host::HostWords& words);

/// Whether `answer` (one line, without its end) is one of `yes`, ignoring
/// the white space around it and the case of ASCII letters.
bool isYes(std::string_view answer, const std::vector<std::string>& yes);

/// Asks `question` on the terminal and reads one line; true when it is one
/// of `yes` (isYes). Anything else, and the end of input, answers no.
bool askYesNo(const std::string& question, const std::vector<std::string>& yes);

}  // namespace archvane::cli
