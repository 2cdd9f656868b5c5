// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Keeping a secret from the process's neighbours while it is held: other
// processes of the same user, and the children, which could otherwise read
// it from the process's memory or open its standard input afresh through
// /proc.

namespace archvane::base {

/// While one lives, the process is not dumpable (prctl PR_SET_DUMPABLE 0):
/// no other process of the same user can read its memory, its environment
/// or its descriptors through /proc or ptrace (root still can), and it
/// leaves no core dump. The setting it found is put back when it goes. For
/// the span from reading a password until it is wiped. A child is not
/// affected: exec makes it dumpable again.
class NotDumpable {
  public:
    NotDumpable();
    ~NotDumpable();
    NotDumpable(const NotDumpable&) = delete;
    NotDumpable& operator=(const NotDumpable&) = delete;

  private:
    int m_previous = -1;  // -1: not known, left alone
};

/// Puts /dev/null on descriptor 0, once what it held has been read (a
/// password on a file or a pipe): a process that could look into this one's
/// descriptors (/proc/PID/fd/0) would open the file afresh and read it from
/// its start. False when /dev/null cannot be opened; descriptor 0 is then as
/// it was.
bool letGoOfStandardInput();

}  // namespace archvane::base
