#pragma once

// What the headless host asks a person on the terminal: the administrator's
// password (without echo) and the restart confirmation.

#include <cstddef>
#include <optional>
#include <string>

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
/// message when no line could be read or it is too long (then `password` is
/// wiped).
[[nodiscard]] std::optional<std::string> readPassword(const std::string& prompt,
                                                      std::string& password);

/// Asks `question` on the terminal and reads one line; true for an answer
/// that begins with "y" or "Y". End of input answers no.
bool askYesNo(const std::string& question);

/// Overwrites the string's bytes, then empties it.
void wipe(std::string& secret);

}  // namespace archvane::cli
