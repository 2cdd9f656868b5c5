#pragma once

// What the headless host asks a person on the terminal: the administrator's
// password (without echo) and the restart confirmation.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/host_words.h"

namespace archvane::cli {

/// The longest password accepted, in bytes.
inline constexpr std::size_t kMaxPasswordLength = 1023;

/// Whether standard input is a terminal a person can answer on.
bool standardInputIsTerminal();

/// Reads one line of standard input into `password` (which is cleared
/// first; the line ending is dropped). With `prompt` non-empty, writes it to
/// standard error first. When standard input is a terminal, echo is off
/// while the line is read and is restored on every path, an interrupt
/// (SIGINT, SIGTERM, SIGHUP, SIGQUIT) included. The bytes live only in
/// `password`, which never grows past its first allocation. Returns a
/// message in the host's words when no line could be read or it is too long
/// (then `password` is wiped).
[[nodiscard]] std::optional<std::string> readPassword(const std::string& prompt,
                                                      std::string& password,
                                                      const host::HostWords& words);

/// The answers that say yes in the language of `words`: its table's
/// "y|yes" entry ("j|ja" in German), split at "|", and always "y" and "yes".
std::vector<std::string> yesAnswers(const host::HostWords& words);

/// Whether `answer` (one line, without its end) is one of `yes`, ignoring
/// the white space around it and the case of ASCII letters.
bool isYes(std::string_view answer, const std::vector<std::string>& yes);

/// Asks `question` on the terminal and reads one line; true when it is one
/// of `yes` (isYes). Anything else, and the end of input, answers no.
bool askYesNo(const std::string& question, const std::vector<std::string>& yes);

/// Overwrites the string's bytes, then empties it.
void wipe(std::string& secret);

}  // namespace archvane::cli
