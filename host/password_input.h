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
#include "base/keeping_secrets.h"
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
/// it was. When standard input is not a terminal (--password-stdin), it is
/// /dev/null once the line has been read, on every path: a child or another
/// process that opened it afresh through /proc would read the password from
/// the file's start. The caller holds a base::NotDumpable from before this
/// call until it has wiped the password. The bytes live only in
/// `password`, which never grows past its first allocation. The error's
/// message is for a person, in `words`, when no line could be read (its code
/// the read's errno, or ENODATA when there was no line) or it is too long
/// (E2BIG; then `password` is wiped).
base::Result<void> readPassword(const std::string& prompt, std::string& password,
                                const HostWords& words);

/// The password of --password-stdin (or --unlock without a terminal), read
/// from standard input as soon as the front end knows it is wanted, before
/// it starts any child: until then descriptor 0 holds the file or the pipe,
/// which a tool could open afresh through /proc/PPID/fd/0 and read from its
/// start. From the read until the password is wiped the process is not
/// dumpable (base::NotDumpable). How the read went is kept for the moment
/// the front end unlocks, so that a refusal is told where it always was.
class PasswordReadAhead {
  public:
    /// Reads the line now (readPassword, without a prompt).
    explicit PasswordReadAhead(const HostWords& words);
    /// Wipes whatever of the password is left.
    ~PasswordReadAhead();
    PasswordReadAhead(const PasswordReadAhead&) = delete;
    PasswordReadAhead& operator=(const PasswordReadAhead&) = delete;

    /// How the read went: its error is readPassword's.
    const base::Result<void>& outcome() const { return m_outcome; }
    /// The password, for the lock, which wipes it.
    std::string& password() { return m_password; }

  private:
    base::NotDumpable m_keepingTheSecret;
    std::string m_password;
    base::Result<void> m_outcome;
};

}  // namespace archvane::host
