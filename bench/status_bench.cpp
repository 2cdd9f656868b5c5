// SPDX-License-Identifier: GPL-3.0-or-later
// The start-up cost of the command line and of the window against peers
// that do the same job with less, measured side by side in one run. Each
// row has a goal, printed beside its figure:
//
// - `archvane status` starts two processes (archvane, and nvram -xp for the
//   next start). Against two starts of a minimal dynamically linked C++
//   program (archvane-bench-floor): goal 0.8. Against the crudest script a
//   user would write, a shell one-liner that reads the next kernel out of
//   the firmware store with sed: goal 1.0. Against the same job done by a
//   statically linked C program (archvane-bench-minimum: the bundle's files
//   and machine.plist read, one child that pipes nvram.plist back): goal 2.0.
// - `archvane status` on a Mac whose firmware store is filled to what the
//   firmware holds (64 KiB of names and values, in variables of 4 KiB)
//   against the same on an empty store: goal 1.3.
// - `archvane status` on a Mac whose firmware holds 10,000 variables against
//   the same on one with 10: a stress row without a goal (no firmware holds
//   10,000 variables in 64 KiB), to show that the cost of a large store stays
//   linear with a small constant.
// - `archvane check` starts four (archvane, nvram -xp, lipo -info twice)
//   and checks one password hash: against four starts of the floor, the
//   hash, which is the check's purpose and costs what its stored cost says,
//   measured on its own in the same pair and taken off: goal 1.3.
// - `archvane-gui --screenshot` against a bare Qt 6 program with the same
//   widgets and icon (archvane-bench-bare-window), on the display that
//   DISPLAY names (Xvfb): goal 1.1. Skipped without a display.
//
// Each iteration is one pair: the command, then its peer (the order
// alternating from pair to pair, so that neither side always runs on a
// warmer machine). The ratio reported is the median of the pairs' ratios,
// with the 10th and 90th percentiles as its spread. The times of the two
// sides are reported as medians too.

#include <benchmark/benchmark.h>
#include <crypt.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "macsim/process_posix.h"
#include "platform/mac_paths.h"

namespace archvane::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kPassword = "admin";  // benchMachine()'s administrator

/// One start of `argv` with standard output and error to /dev/null and, when
/// given, `input` on standard input; its seconds, or a negative number with
/// the reason in `*why` when it did not end cleanly.
double timedRun(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                const std::string& input, std::string* why) {
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    int in[2] = {-1, -1};
    macsim::SpawnOptions options;
    options.standardOutput = null;
    options.standardError = null;
    options.environmentOverrides = environment;
    if (!input.empty()) {
        // A few bytes: they fit in the pipe before the child reads them.
        if (::pipe2(in, O_CLOEXEC) != 0 ||
            ::write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
            *why = "cannot make the input";
            return -1;
        }
        ::close(in[1]);
        options.standardInput = in[0];
    }
    const Clock::time_point start = Clock::now();
    base::Result<pid_t> child = macsim::spawnChild(argv.front(), argv, options);
    bool clean = child && reapedCleanly(*child, why);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!child) *why = "cannot start " + argv.front();
    ::close(null);
    if (in[0] >= 0) ::close(in[0]);
    return clean ? seconds : -1;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

double percentile(std::vector<double> values, double share) {
    std::sort(values.begin(), values.end());
    if (values.empty()) return 0;
    return values[static_cast<std::size_t>(share * static_cast<double>(values.size() - 1))];
}

/// The administrator's stored hash, read from machine.plist.
std::string storedHash() {
    base::Result<platform::PlistDictionary> configuration = benchMachine().readConfiguration();
    const platform::PlistValue* administrators =
        configuration ? platform::find(*configuration, "Administrators") : nullptr;
    const std::string* hash = administrators && administrators->dictionary()
                                  ? platform::findString(*administrators->dictionary(), "admin")
                                  : nullptr;
    return hash ? *hash : std::string();
}

/// The seconds one check of the password against `hash` takes here.
double timedHash(const std::string& hash) {
    auto data = std::make_unique<crypt_data>();
    const Clock::time_point start = Clock::now();
    const char* result = crypt_r(kPassword, hash.c_str(), data.get());
    benchmark::DoNotOptimize(result);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

/// One side of a pair: what it starts, and how many times in a row.
struct Side {
    std::vector<std::string> argv;
    std::string input = {};  // on standard input; empty: none
    int starts = 1;
};

/// The seconds of one turn of `side`, or a negative number with the reason.
double runSide(const Side& side, std::string* why) {
    double total = 0;
    for (int i = 0; i < side.starts; ++i) {
        const double one = timedRun(side.argv, {}, side.input, why);
        if (one < 0) return -1;
        total += one;
    }
    return total;
}

/// What is taken off the command's side of one pair (the password hash).
using Deduction = std::function<double()>;

/// Runs `command` against `peer` as alternating pairs and reports the median
/// of the pairs' ratios, its spread and the goal.
void measurePairs(benchmark::State& state, const Side& command, const Side& peer, double goal,
                  const Deduction& deduction = {}) {
    makeParent(ParentSize::AsItIs);
    std::vector<double> ratios, commandTimes, peerTimes, deducted;
    bool commandFirst = true;
    for (auto _ : state) {
        std::string why;
        double measured = 0, taken = 0, peerTime = 0;
        auto runCommand = [&] {
            measured = runSide(command, &why);
            if (deduction && measured >= 0) taken = deduction();
        };
        if (commandFirst) {
            runCommand();
            if (measured >= 0) peerTime = runSide(peer, &why);
        } else {
            peerTime = runSide(peer, &why);
            if (peerTime >= 0) runCommand();
        }
        commandFirst = !commandFirst;
        if (measured < 0 || peerTime < 0) {
            state.SkipWithError(why.c_str());
            break;
        }
        commandTimes.push_back(measured);
        peerTimes.push_back(peerTime);
        deducted.push_back(taken);
        ratios.push_back((measured - taken) / peerTime);
    }
    if (ratios.empty()) return;
    state.counters["ratio"] = median(ratios);
    state.counters["ratio_p10"] = percentile(ratios, 0.1);
    state.counters["ratio_p90"] = percentile(ratios, 0.9);
    // A stress row has no goal (0). The verdict is a label, not a counter:
    // a counter of 0 in every repetition has no coefficient of variation,
    // which the console prints as "-nan%".
    if (goal > 0) {
        state.counters["goal"] = goal;
        state.SetLabel(median(ratios) <= goal ? "goal met" : "goal not met");
    } else {
        state.SetLabel("stress row: no goal");
    }
    state.counters["command_ms"] = median(commandTimes) * 1e3;
    state.counters["peer_ms"] = median(peerTimes) * 1e3;
    if (deduction) state.counters["taken_off_ms"] = median(deducted) * 1e3;
}

std::vector<std::string> statusOn(const macsim::Machine& machine) {
    return {ARCHVANE_CLI_BINARY, "--machine", machine.root().string(), "status"};
}

/// `archvane status` against two starts of the floor program.
void BM_StatusAgainstTwoStarts(benchmark::State& state) {
    measurePairs(state, {statusOn(benchMachine())}, {{ARCHVANE_FLOOR_BINARY}, {}, 2}, 0.8);
}

/// `archvane status` against the one-liner: sed reads boot-args' arch= out
/// of the firmware store.
void BM_StatusAgainstOneLiner(benchmark::State& state) {
    const macsim::Machine& machine = benchMachine();
    const std::string store = machine.resolve(macsim::kNvramStorePath).string();
    const Side oneLiner{
        {"/bin/sh", "-c", "sed -n 's/.*arch=\\(i386\\|x86_64\\).*/\\1/p' '" + store + "'"}};
    measurePairs(state, {statusOn(machine)}, oneLiner, 1.0);
}

/// `archvane status` against the statically linked C program that does its
/// job by hand.
void BM_StatusAgainstStaticMinimum(benchmark::State& state) {
    const macsim::Machine& machine = benchMachine();
    measurePairs(state, {statusOn(machine)},
                 {{ARCHVANE_MINIMUM_BINARY, ARCHVANE_BUNDLE_DIR, machine.root().string()}}, 2.0);
}

/// `archvane status` on a store filled to the firmware's 64 KiB against an
/// empty store.
void BM_StatusFullStore(benchmark::State& state) {
    measurePairs(state, {statusOn(benchMachineWithStoreOf(64 * 1024))},
                 {statusOn(benchMachineWithStoreOf(0))}, 1.3);
}

/// `archvane status` with 10,000 firmware variables against 10: a stress
/// row, without a goal.
void BM_StatusManyVariables(benchmark::State& state) {
    measurePairs(state, {statusOn(benchMachineWithVariables(10'000))},
                 {statusOn(benchMachineWithVariables(10))}, 0);
}

/// `archvane check` minus the password hash against four starts.
void BM_CheckAgainstFourStarts(benchmark::State& state) {
    const std::string hash = storedHash();
    if (hash.empty()) {
        state.SkipWithError("the benchmark machine has no administrator hash");
        return;
    }
    const Side check{{ARCHVANE_CLI_BINARY, "--machine", benchMachine().root().string(), "check",
                      "--user", "admin", "--password-stdin"},
                     std::string(kPassword) + "\n"};
    measurePairs(state, check, {{ARCHVANE_FLOOR_BINARY}, {}, 4}, 1.3,
                 [&hash] { return timedHash(hash); });
}

#ifdef ARCHVANE_GUI_BINARY
/// `archvane-gui --screenshot` against the bare Qt program, on the display.
void BM_WindowAgainstBareQt(benchmark::State& state) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
        state.SkipWithError("needs a display: run under xvfb-run");
        return;
    }
    const std::string picture = benchMachine().root().string() + "/../window.png";
    const std::string barePicture = benchMachine().root().string() + "/../bare-window.png";
    measurePairs(state,
                 {{ARCHVANE_GUI_BINARY, "--machine", benchMachine().root().string(), "--screenshot",
                   picture}},
                 {{ARCHVANE_BARE_WINDOW_BINARY, barePicture}}, 1.1);
}
#endif

/// `nvram -xp` alone, as the host's children see it, for reference.
void BM_NvramAlone(benchmark::State& state) {
    makeParent(ParentSize::AsItIs);
    const macsim::Machine& machine = benchMachine();
    const std::vector<std::string> argv = {machine.resolve(platform::kNvramPath).string(), "-xp"};
    const std::vector<std::string> environment = {std::string(macsim::kRootVariable) + "=" +
                                                  machine.root().string()};
    std::vector<double> times;
    for (auto _ : state) {
        std::string why;
        double seconds = timedRun(argv, environment, {}, &why);
        if (seconds < 0) {
            state.SkipWithError(why.c_str());
            break;
        }
        times.push_back(seconds);
    }
    if (!times.empty()) state.counters["median_ms"] = median(times) * 1e3;
}

// Wall-clock time throughout: the children's time is what is measured.
BENCHMARK(BM_NvramAlone)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StatusAgainstTwoStarts)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StatusAgainstOneLiner)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StatusAgainstStaticMinimum)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StatusFullStore)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StatusManyVariables)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckAgainstFourStarts)->UseRealTime()->Unit(benchmark::kMillisecond);
#ifdef ARCHVANE_GUI_BINARY
BENCHMARK(BM_WindowAgainstBareQt)->UseRealTime()->Unit(benchmark::kMillisecond);
#endif

}  // namespace
}  // namespace archvane::bench
