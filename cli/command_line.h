// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The headless host's command line:
//   archvane [--machine DIR] [--pane BUNDLE] [--json[=pretty]] [--timeout SECONDS] [--verbose]
//            COMMAND
//     status | check --user NAME [--password-stdin]
//     | switch i386|x86_64 --user NAME [--password-stdin] [--dry-run]
//     | restart [--yes|--no] [--once i386|x86_64 --user NAME [--password-stdin]] [--dry-run]
//     | help [COMMAND] | version
// Read with CLI11; every line it prints is in the host's words.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/closest_match.h"
#include "cli/commands.h"
#include "host/host_words.h"

namespace archvane::cli {

/// How the restart confirmation is answered.
enum class PanelAnswer {
    Ask,      // ask on the terminal
    Confirm,  // --yes: the default button ("Restart")
    Cancel,   // --no: the alternate button ("Cancel")
};

/// Where the administrator's password comes from.
enum class PasswordSource {
    Terminal,  // prompted without echo
    Stdin,     // --password-stdin: one line of standard input
};

/// How the report is printed.
enum class ReportStyle {
    Text,        // for a person
    JsonLine,    // --json: one line
    JsonPretty,  // --json=pretty: indented
};

struct Invocation {
    std::optional<std::filesystem::path> machine;  // --machine; none: the default machine
    std::optional<std::filesystem::path> pane;     // --pane; none: beside the program
    ReportStyle style = ReportStyle::Text;
    Command command = Command::Status;
    std::string user;  // check, switch, restart --once
    PasswordSource passwordSource = PasswordSource::Terminal;
    std::string architecture;                    // switch: "i386" or "x86_64"
    bool dryRun = false;                         // switch --dry-run, restart --dry-run
    PanelAnswer panelAnswer = PanelAnswer::Ask;  // restart
    /// restart --once: the kernel ("i386" or "x86_64") of this one start,
    /// as if its keys were held; the setting stays. None: the restart
    /// follows the setting.
    std::optional<std::string> once;

    /// What the command needs before it runs, with --once where it is given.
    Needs needs() const {
        const CommandEntry& entry = entryOf(command);
        return once && entry.needsWithOnce ? *entry.needsWithOnce : entry.needs;
    }
    /// Whether the command unlocks the pane, and so needs an administrator.
    bool unlocks() const { return needs() == Needs::UnlockedPane; }
    /// --timeout: how long each tool may take before it is stopped.
    std::chrono::milliseconds toolTimeout = std::chrono::seconds(30);
    /// --verbose: what the Mac's tools print as they run as administrator
    /// is shown on standard error; without it, only what they say of a
    /// failure.
    bool verbose = false;

    bool json() const { return style != ReportStyle::Text; }
};

struct ParsedCommandLine {
    /// Set when there is a command to run.
    std::optional<Invocation> invocation;
    /// Otherwise: the exit status (0 after help, 2 for bad usage), the text
    /// for standard output (the help) and the one line for standard error
    /// (without the program's name or a line end).
    int exitStatus = 0;
    std::string output;
    std::string error;
};

/// Reads the arguments after the program name. Global options may come
/// before or after the command; "--name=value" is "--name value". `help`,
/// `--help` and `COMMAND --help` give the help in `output`. A bad command
/// line gives one line naming what is wrong, with the closest known word
/// when one is close ("did you mean ...") and where the help is.
ParsedCommandLine parseCommandLine(const std::vector<std::string>& arguments,
                                   const host::HostWords& words);

/// The did-you-mean of every command line (base/closest_match.h).
using base::closestMatch;

/// The options `command` takes beside archvane's own (--machine, --pane,
/// --json, --timeout, --verbose, --help, --version), as they are typed ("--user"), in the order
/// its help lists them.
std::vector<std::string> optionsOf(Command command);

}  // namespace archvane::cli
