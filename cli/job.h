// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What a command of archvane works with on the loaded pane, and how it
// ends: the meeting point of the commands (cli/commands.cpp) and the
// program around them, which opens the machine, runs a command and prints
// its report (cli/app.cpp).

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/command_line.h"
#include "cli/recording_alerts.h"
#include "host/host_words.h"
#include "host/password_input.h"
#include "pane/names.h"
#include "session/machine_session.h"

namespace archvane::cli {

/// archvane's exit statuses.
inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

/// Says `message` on standard error after the program's name, written out
/// so that it cannot drive the terminal.
void say(const std::string& message);

/// How a command ended.
struct Outcome {
    int status = kExitDone;
    std::string message;  // for stderr and the report's error; empty for none
};

inline Outcome failed(std::string message) {
    return Outcome{kExitFailed, std::move(message)};
}

/// Everything one command works with.
struct Job {
    const Invocation& invocation;
    const host::HostWords& words;
    session::MachineSession& session;
    RecordingAlerts& alerts;
    /// The password of --password-stdin, read before anything started; null
    /// when it is asked for on the terminal, or not needed.
    host::PasswordReadAhead* passwordReadAhead = nullptr;

    host::PaneHost& pane() { return session.pane(); }
    const host::ControlEntry* outlet(const char* name) { return pane().controlForOutlet(name); }
    /// The pane's option group (its outlet pane::kSwitcherMatrix); null
    /// when it has none.
    platform::Matrix* optionGroup() {
        const host::ControlEntry* entry = outlet(pane::kSwitcherMatrix);
        return entry ? entry->matrix() : nullptr;
    }

    /// The pane's log lines written since there were `before` of them,
    /// joined by "; ".
    std::string newLogLines(std::size_t before) {
        const std::vector<std::string>& lines = pane().logLines();
        std::string joined;
        for (std::size_t i = before; i < lines.size(); ++i)
            joined += (joined.empty() ? "" : "; ") + lines[i];
        return joined;
    }

    /// The refusal of a pane that lacks a tool it cannot do without: it
    /// then reads nothing and takes nothing, whatever the command. Nothing
    /// when every required tool is there.
    std::optional<Outcome> missingRequiredTool() const {
        std::optional<std::string> refusal = session::missingRequiredToolRefusal(session, words);
        if (!refusal) return std::nullopt;
        return failed(std::move(*refusal));
    }
};

}  // namespace archvane::cli
