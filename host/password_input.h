// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Reading an administrator's password from standard input, for both front
// ends (archvane's --user, archvane-gui's --unlock). The bytes are read with
// read(2) straight into one buffer of a fixed size, so that no copy of the
// password is left behind in a stdio buffer or in memory a growing string
// let go; on a terminal, echo is off while the line is typed.

#include <cstddef>
#include <optional>
#include <string>

#include "base/error.h"
#include "host/host_words.h"
#include "platform/authorization.h"

namespace archvane::host {

/// The longest password accepted, in bytes.
inline constexpr std::size_t kMaxPasswordLength = platform::kMaxPasswordBytes;

/// Whether standard input is a terminal a person can answer on.
bool standardInputIsTerminal();

/// Reads one line of standard input into `password` (which is wiped first;
/// the line ending, "\n" or "\r\n", is dropped and does not count against
/// the limit). Past the limit it reads no further. With `prompt` non-empty,
/// writes it to standard error first. When standard input is a terminal, echo
/// is off while the line is read and is restored on every path, every signal
/// that ends the process (SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGALRM, the
/// real-time signals, ...) included; a stop (SIGTSTP, SIGTTIN, SIGTTOU)
/// restores it while the process is stopped, and the continuation (SIGCONT)
/// turns it off again. A signal the host ignores or handles itself stays as
/// it was. The bytes live only in
/// `password`, which never grows past its first allocation. The error's
/// message is for a person, in `words`, when no line could be read (its code
/// the read's errno, or ENODATA when there was no line) or it is too long
/// (E2BIG; then `password` is wiped).
base::Result<void> readPassword(const std::string& prompt, std::string& password,
                                const HostWords& words);

}  // namespace archvane::host
