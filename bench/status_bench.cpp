// The start-up cost of the command line against its floor, measured side by
// side in one run:
//
// - `archvane status` starts two processes (archvane, and nvram -xp for the
//   next start): its floor is two starts of a minimal dynamically linked
//   C++ program (archvane-bench-floor, built with the benchmark).
// - `archvane check` starts four (archvane, nvram -xp, lipo -info twice)
//   and checks one password hash: its floor is four such starts, and the
//   hash, which is the check's purpose and costs what its stored cost says,
//   is measured on its own in the same pair and taken off.
//
// Each iteration is one pair: the command, then its floor (the order
// alternating from pair to pair, so that neither side always runs on a
// warmer machine). The ratio reported is the median of the pairs' ratios,
// with the 10th and 90th percentiles as its spread; the goal is 1.3 at most
// for both. The times of the two sides are reported as medians too.

#include <benchmark/benchmark.h>
#include <crypt.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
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

enum class Command { Status, Check };

void measureAgainstFloor(benchmark::State& state, Command command) {
    makeParent(ParentSize::AsItIs);
    const macsim::Machine& machine = benchMachine();
    std::vector<std::string> argv = {ARCHVANE_CLI_BINARY, "--machine", machine.root().string()};
    std::string input;
    if (command == Command::Status) {
        argv.push_back("status");
    } else {
        argv.insert(argv.end(), {"check", "--user", "admin", "--password-stdin"});
        input = std::string(kPassword) + "\n";
    }
    const std::vector<std::string> floor = {ARCHVANE_FLOOR_BINARY};
    const int floorStarts = command == Command::Status ? 2 : 4;
    const std::string hash = command == Command::Check ? storedHash() : std::string();
    if (command == Command::Check && hash.empty()) {
        state.SkipWithError("the benchmark machine has no administrator hash");
        return;
    }

    std::vector<double> ratios, commandTimes, floorTimes, hashTimes;
    bool commandFirst = true;
    for (auto _ : state) {
        std::string why;
        double measured = 0, hashed = 0, floorTotal = 0;
        auto runFloor = [&] {
            for (int i = 0; i < floorStarts && floorTotal >= 0; ++i) {
                double one = timedRun(floor, {}, {}, &why);
                floorTotal = one < 0 ? -1 : floorTotal + one;
            }
        };
        auto runCommand = [&] {
            measured = timedRun(argv, {}, input, &why);
            if (command == Command::Check && measured >= 0) hashed = timedHash(hash);
        };
        if (commandFirst) {
            runCommand();
            runFloor();
        } else {
            runFloor();
            runCommand();
        }
        commandFirst = !commandFirst;
        if (measured < 0 || floorTotal < 0) {
            state.SkipWithError(why.c_str());
            break;
        }
        commandTimes.push_back(measured);
        floorTimes.push_back(floorTotal);
        hashTimes.push_back(hashed);
        ratios.push_back((measured - hashed) / floorTotal);
    }
    if (ratios.empty()) return;
    state.counters["ratio"] = median(ratios);
    state.counters["ratio_p10"] = percentile(ratios, 0.1);
    state.counters["ratio_p90"] = percentile(ratios, 0.9);
    state.counters["command_ms"] = median(commandTimes) * 1e3;
    state.counters["floor_ms"] = median(floorTimes) * 1e3;
    if (command == Command::Check) state.counters["hash_ms"] = median(hashTimes) * 1e3;
}

/// `archvane status` against two starts of the floor program.
void BM_StatusAgainstTwoStarts(benchmark::State& state) {
    measureAgainstFloor(state, Command::Status);
}
/// `archvane check` minus the password hash against four starts.
void BM_CheckAgainstFourStarts(benchmark::State& state) {
    measureAgainstFloor(state, Command::Check);
}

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
BENCHMARK(BM_CheckAgainstFourStarts)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace archvane::bench
