// `archvane status` on the simulated default Mac against the one tool it
// runs, `nvram -xp`, alone: the floor of the ratio is two process starts.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "macsim/process_posix.h"

namespace archvane::bench {
namespace {

using Clock = std::chrono::steady_clock;

enum class Command { NvramAlone, ArchvaneStatus };

void runCommand(benchmark::State& state, Command command) {
    makeParent(ParentSize::AsItIs);
    const macsim::Machine& machine = benchMachine();
    std::string executable;
    std::vector<std::string> argv;
    macsim::SpawnOptions options;
    if (command == Command::NvramAlone) {
        executable = machine.resolve("/usr/sbin/nvram").string();
        argv = {"/usr/sbin/nvram", "-xp"};
        // As the host's children see it.
        options.environmentOverrides = {std::string(macsim::kRootVariable) + "=" +
                                        machine.root().string()};
    } else {
        executable = ARCHVANE_CLI_BINARY;
        argv = {executable, "--machine", machine.root().string(), "status"};
    }
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    options.standardOutput = null;

    Clock::time_point start = Clock::now();
    for (auto _ : state) {
        macsim::SpawnResult child = macsim::spawnChild(executable, argv, options);
        std::string why;
        if (child.error) {
            state.SkipWithError(("cannot start " + executable).c_str());
            break;
        }
        if (!reapedCleanly(child.processId, &why)) {
            state.SkipWithError((executable + ": " + why).c_str());
            break;
        }
    }
    const double mean = std::chrono::duration<double>(Clock::now() - start).count() /
                        static_cast<double>(state.iterations());
    ::close(null);
    recordMeanSeconds(command == Command::NvramAlone ? "nvram" : "status", mean);
    if (command == Command::ArchvaneStatus) {
        if (std::optional<double> nvram = recordedMeanSeconds("nvram"))
            state.counters["ratio_to_nvram"] = mean / *nvram;
    }
}

void BM_NvramAlone(benchmark::State& state) {
    runCommand(state, Command::NvramAlone);
}
void BM_ArchvaneStatus(benchmark::State& state) {
    runCommand(state, Command::ArchvaneStatus);
}

BENCHMARK(BM_NvramAlone)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArchvaneStatus)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace archvane::bench
