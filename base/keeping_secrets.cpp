// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/keeping_secrets.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "base/interrupts.h"

namespace archvane::base {

NotDumpable::NotDumpable() {
    const int current = ::prctl(PR_GET_DUMPABLE);
    // 0 and 1 are what prctl can set again; anything else is left alone.
    if ((current == 0 || current == 1) && ::prctl(PR_SET_DUMPABLE, 0) == 0) m_previous = current;
}

NotDumpable::~NotDumpable() {
    if (m_previous >= 0) ::prctl(PR_SET_DUMPABLE, m_previous);
}

bool letGoOfStandardInput() {
    const int null =
        retryOnInterrupt([] { return ::open("/dev/null", O_RDONLY | O_NOCTTY | O_CLOEXEC); });
    if (null < 0) return false;
    // dup2 leaves descriptor 0 without close-on-exec, as standard input is.
    const bool replaced =
        retryOnInterrupt([&] { return ::dup2(null, STDIN_FILENO); }) == STDIN_FILENO;
    ::close(null);
    return replaced;
}

}  // namespace archvane::base
