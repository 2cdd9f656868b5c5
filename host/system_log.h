// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The system log as the host keeps it: every line is recorded (the headless
// host prints them in its report), echoed to standard error the way the
// system log shows a process's lines, and handed to the front end.

#include <functional>
#include <string>
#include <vector>

#include "platform/host_services.h"

namespace archvane::host {

class CollectingLog final : public platform::SystemLog {
  public:
    struct Options {
        /// Prefix of the echoed lines; "archvane" gives "archvane[PID]: line".
        std::string processName = "archvane";
        /// Echo each line to standard error; default yes.
        bool echoToStderr = true;
        /// Called after each line is recorded; may be empty.
        std::function<void(const std::string&)> onLine = {};
    };

    CollectingLog() : CollectingLog(Options{}) {}
    explicit CollectingLog(Options options) : m_options(std::move(options)) {}

    void writeLine(const std::string& line) override;

    const std::vector<std::string>& lines() const { return m_lines; }

  private:
    Options m_options;
    std::vector<std::string> m_lines;
};

}  // namespace archvane::host
