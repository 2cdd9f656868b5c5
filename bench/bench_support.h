// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the benchmarks share: the simulated Mac they run on, the child that
// writes a given number of bytes, the 2 GiB of touched memory that makes
// this process a large parent, and the figures one benchmark leaves for a
// later one to compare against.

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "macsim/machine.h"

namespace archvane::bench {

/// The argument that makes archvane-bench a child writing `N` bytes of
/// output: "--archvane-bench-emit=N". main() looks for it before the
/// benchmark library sees the command line.
inline constexpr const char* kEmitArgument = "--archvane-bench-emit=";

/// Writes `count` bytes to standard output in 64 KiB writes; the exit status
/// for the child (0, or 1 when a write failed).
int emitBytes(std::size_t count);

/// Mac paths of the benchmark machine's extra tools.
inline constexpr const char* kEchoToolPath = "/bin/echo";      // links to the system's echo
inline constexpr const char* kEmitToolPath = "/usr/bin/emit";  // links to archvane-bench

/// A simulated Mac made from the default profile in a temporary folder, with
/// the two extra tools; removed at exit. Made on first use.
const macsim::Machine& benchMachine();

/// A simulated Mac made from the default profile whose firmware holds
/// `count` variables besides the profile's own ("bench-variable-00001" =
/// "value 1" and so on); one per count, made on first use and removed at
/// exit.
const macsim::Machine& benchMachineWithVariables(std::size_t count);

/// The default machine with its firmware variables replaced by a store of
/// `bytes` bytes of names and values (0: an empty store), in variables of at
/// most what the firmware holds for one (4096 bytes), written as the
/// simulated nvram writes a store, its mark included.
const macsim::Machine& benchMachineWithStoreOf(std::size_t bytes);

/// The real path of this program, from /proc/self/exe.
std::filesystem::path selfPath();

/// The resident memory of this process in bytes (/proc/self/statm).
std::size_t residentBytes();

/// How large this process is while a benchmark runs.
enum class ParentSize {
    AsItIs,         // no extra memory
    TwoGiBTouched,  // 2 GiB mapped and every page written
};

/// Brings the process to `size`: maps and touches the 2 GiB once, and
/// unmaps it when a benchmark asks for the process as it is. The memory is
/// kept across the repeated calls of one benchmark, so only its first call
/// pays for touching it.
void makeParent(ParentSize size);

/// The mean seconds of one iteration that a benchmark recorded, by name, for
/// a later benchmark of the same run to compare against.
void recordMeanSeconds(const std::string& name, double seconds);
std::optional<double> recordedMeanSeconds(const std::string& name);

/// Waits for the child and fails the benchmark (returns false) unless it
/// exited with status 0.
[[nodiscard]] bool reapedCleanly(pid_t processId, std::string* why);

}  // namespace archvane::bench
