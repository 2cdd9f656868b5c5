// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Running a program as a real child process and keeping what it printed,
// with the knobs the suites need: the environment, standard input, how the
// streams are carried, a file-size limit, another user, and a kill after a
// delay. A program that must be run on a terminal is terminal_child.h's;
// the window's suites run the window with Qt's own QProcess.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace archvane::testing {

/// How the child's standard input, output and error are carried.
enum class Streams {
    /// Pipes, read to their end: the run lasts until the child and whatever
    /// it started have all closed its output. The input is put into its pipe
    /// before the child starts, so it must fit in a pipe's buffer (which
    /// grows to the system's pipe-max-size, 1 MiB by default).
    Pipes,
    /// Files in memory, read back once the child has exited: the run ends
    /// with the child even when a process it started lives on holding its
    /// output (an Ansible worker, a hung tool's own child), and the input
    /// may be of any size. Nothing of it reaches a disk.
    Files,
};

/// Variables by name: a value to set, or nothing to remove the variable.
using Environment = std::map<std::string, std::optional<std::string>>;

/// Every field has a default (written out, so that designated initializers
/// may leave it out).
struct ChildOptions {
    /// The file to execute.
    std::filesystem::path program{};
    /// The arguments after argv[0].
    std::vector<std::string> arguments{};
    /// argv[0]; empty: the program's path. A multi-call program (macsim)
    /// picks its tool by it.
    std::string argv0{};
    /// Whether the child's environment starts empty instead of from this
    /// process's own (the default): for a test that must not depend on the
    /// environment it runs in.
    bool clearEnvironment = false;
    /// Then, by name: set to a value, or removed (nothing).
    Environment environment{};
    /// Standard input; empty: an input that ends at once.
    std::string input{};
    /// How the streams are carried: pipes unless a test needs files.
    Streams streams = Streams::Pipes;
    /// RLIMIT_FSIZE in bytes, with SIGXFSZ at its default action: a child
    /// that writes past it without holding the signal back is killed (with
    /// Streams::Files its own output counts too); nothing: no limit.
    std::optional<std::uint64_t> fileSizeLimit{};
    /// Runs as this user, with the group of the same number and no
    /// supplementary groups (this process must be root); nothing: as this
    /// process.
    std::optional<uid_t> user{};
    /// SIGKILL once this much time has passed since the fork; nothing: the
    /// child runs until it ends.
    std::optional<std::chrono::microseconds> killAfter{};
    /// The folder the child starts in; empty: this process's own. One that
    /// cannot be entered is a child that exits with 125.
    std::filesystem::path workingDirectory{};
};

struct ChildResult {
    int exitCode = -1;  // the exit status; -1 when a signal ended the child
    int signal = 0;     // the signal that ended the child; 0 when it exited
    std::string out;    // standard output
    std::string err;    // standard error
};

/// Runs the child to its end and reaps it. What keeps this process from
/// running it (no pipe, no fork) throws. A program that cannot be executed
/// is a child that exits with 127; one whose limit or user cannot be set
/// exits with 125 before it is executed.
ChildResult runChild(const ChildOptions& options);

/// Runs `program` with exactly `variables` (nothing of the environment the
/// suite runs in), its streams through files: the run ends with the child,
/// whatever the child left running.
ChildResult runWithOnly(const std::filesystem::path& program,
                        const std::vector<std::string>& arguments, Environment variables,
                        const std::string& input = "");

}  // namespace archvane::testing
