// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/system_log.h"

#include <unistd.h>

#include <cstdio>

#include "base/text.h"

namespace archvane::host {

void CollectingLog::writeLine(const std::string& line) {
    m_lines.push_back(line);
    if (m_options.echoToStderr) {
        // One write per line, so lines from the host and from its children
        // (which share standard error) do not interleave mid-line.
        std::string text = m_options.processName + "[" + std::to_string(getpid()) +
                           "]: " + base::escapeForTerminal(line, base::Percent::Kept) + "\n";
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fflush(stderr);
    }
    if (m_options.onLine) m_options.onLine(line);
}

}  // namespace archvane::host
