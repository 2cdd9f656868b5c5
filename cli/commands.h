// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// archvane's commands, in one table. The command line reads its words
// against it (the command's name, the names a mistyped one is guessed
// from, the Command an invocation carries), the help shows its
// descriptions and usage lines, and cli::run takes from it what runs the
// command. A command added here is read, shown and run; the shell
// completions (completions/) are scripts of their own, and a test holds
// them to this table.

#include <filesystem>
#include <optional>
#include <string_view>

#include "host/host_words.h"

namespace archvane::cli {

enum class Command {
    Status,
    Check,
    Switch,
    Restart,
    Help,  // answered while the command line is read: never in an Invocation
    Version,
};

struct Invocation;  // cli/command_line.h
struct Job;         // cli/job.h: what a command on the loaded pane works with
struct Outcome;     // cli/job.h: how it ended

/// What runs the commands (cli/commands.cpp).
int showVersion(const Invocation& invocation, const std::filesystem::path& programs,
                const host::HostWords& words);
Outcome runStatus(Job& command);
Outcome runCheck(Job& command);
Outcome runSwitch(Job& command);
Outcome runRestart(Job& command);

/// What a command needs before its step runs.
enum class Needs {
    Nothing,       // nothing loaded: it runs alone, or the command line answers it
    Pane,          // the loaded pane
    UnlockedPane,  // the pane unlocked by an administrator: --user NAME and a password
};

/// What --dry-run does instead of the command, for a command that takes it.
enum class DryRun {
    None,           // it takes no --dry-run
    PlansCommands,  // runs nothing as administrator: lists what it would run
    TellsTheStart,  // presses and asks nothing: says which kernel it would start
};

struct CommandEntry {
    std::string_view name;  // as it is typed
    Command command;
    /// Its line in the help; a key of the host's words.
    std::string_view description;
    /// Its usage line in its help, written out so that it shows the
    /// command's real shape.
    std::string_view usage;
    Needs needs = Needs::Nothing;
    /// What it needs with --once, for the command that takes it: a one-time
    /// start asks the unlocked pane whether the kernel can start.
    std::optional<Needs> needsWithOnce = std::nullopt;
    DryRun dryRun = DryRun::None;
    /// What runs it once its command line is read: `alone` without loading
    /// anything, giving the exit status; `onPane` on the loaded pane, and
    /// the report follows. Help has neither: the command line answers it.
    int (*alone)(const Invocation&, const std::filesystem::path& programs,
                 const host::HostWords&) = nullptr;
    Outcome (*onPane)(Job&) = nullptr;
};

/// archvane's commands, in the order the help lists them.
inline constexpr CommandEntry kCommands[] = {
    {.name = "status",
     .command = Command::Status,
     .description = "load the pane and show it",
     .usage = "archvane [OPTIONS] status",
     .needs = Needs::Pane,
     .onPane = runStatus},
    {.name = "check",
     .command = Command::Check,
     .description = "load, unlock, and show which kernels this machine can start",
     .usage = "archvane [OPTIONS] check --user NAME [--password-stdin]",
     .needs = Needs::UnlockedPane,
     .onPane = runCheck},
    {.name = "switch",
     .command = Command::Switch,
     .description = "load, unlock, and pick the kernel for the next start",
     .usage = "archvane [OPTIONS] switch i386|x86_64 --user NAME [--password-stdin] [--dry-run]",
     .needs = Needs::UnlockedPane,
     .dryRun = DryRun::PlansCommands,
     .onPane = runSwitch},
    {.name = "restart",
     .command = Command::Restart,
     .description = "load, press the restart button, and answer the confirmation",
     .usage = "archvane [OPTIONS] restart [--yes|--no] [--once i386|x86_64\n"
              "                --user NAME [--password-stdin]] [--dry-run]",
     .needs = Needs::Pane,
     .needsWithOnce = Needs::UnlockedPane,
     .dryRun = DryRun::TellsTheStart,
     .onPane = runRestart},
    {.name = "help",
     .command = Command::Help,
     .description = "show the help of archvane or of a command",
     .usage = "archvane help [COMMAND]"},
    {.name = "version",
     .command = Command::Version,
     .description = "show the program's version and the pane's",
     .usage = "archvane version",
     .alone = showVersion},
};

/// The entry of the command named `name`; null when there is none.
constexpr const CommandEntry* findCommand(std::string_view name) {
    for (const CommandEntry& entry : kCommands)
        if (entry.name == name) return &entry;
    return nullptr;
}

/// No two entries share a name or a Command.
constexpr bool entriesAreDistinct() {
    for (const CommandEntry& one : kCommands)
        for (const CommandEntry& other : kCommands)
            if (&one != &other && (one.name == other.name || one.command == other.command))
                return false;
    return true;
}
static_assert(entriesAreDistinct());

/// The entry of `command`. An invocation's Command is always one the table
/// holds: the command line takes it from there.
constexpr const CommandEntry& entryOf(Command command) {
    for (const CommandEntry& entry : kCommands)
        if (entry.command == command) return entry;
    return kCommands[0];
}

}  // namespace archvane::cli
