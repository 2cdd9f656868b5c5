// SPDX-License-Identifier: GPL-3.0-or-later
// Capturing a tool's standard output the way the controller does (pipe,
// task, launch, read to end of file, wait), from a small and from a large
// parent, and how fast bytes come through the capture.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "macsim/authority.h"
#include "macsim/process_posix.h"
#include "macsim/services.h"

namespace archvane::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr double kMiB = 1024.0 * 1024.0;
constexpr std::size_t kThroughputBytes = std::size_t{64} << 20;
constexpr const char* kEchoWords = "x86_64 i386";

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

/// The controller's capture path, step by step; throws with a reason when a
/// step fails or the tool does not exit cleanly.
platform::Bytes capture(platform::SystemServices& system, const std::string& path,
                        std::vector<std::string> arguments) {
    std::unique_ptr<platform::Pipe> pipe = system.makePipe();
    if (!pipe) throw std::runtime_error("no pipe");
    std::unique_ptr<platform::Task> task = system.makeTask();
    task->setLaunchPath(path);
    task->setArguments(std::move(arguments));
    task->setStandardOutput(*pipe);
    task->launch();
    platform::Bytes output = pipe->readDataToEndOfFile();
    task->waitUntilExit();
    if (task->terminationStatus() != 0)
        throw std::runtime_error(path + " exited with " +
                                 std::to_string(task->terminationStatus()));
    return output;
}

/// The same capture with fork and exec in place of posix_spawn: the cost
/// the large-parent benchmark guards against, kept as a reference.
platform::Bytes forkCapture(const std::string& executable, const std::vector<std::string>& argv) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
    std::vector<char*> pointers;
    for (const std::string& argument : argv)
        pointers.push_back(const_cast<char*>(argument.c_str()));
    pointers.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        ::execv(executable.c_str(), pointers.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    platform::Bytes output;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        output.insert(output.end(), buffer, buffer + n);
    }
    ::close(fds[0]);
    std::string why;
    if (pid < 0 || !reapedCleanly(pid, &why)) throw std::runtime_error("fork capture: " + why);
    return output;
}

enum class Spawner { PosixSpawn, Fork };

/// One small tool's output (echo's few bytes) per iteration. The large
/// parents report their ratio to the small parent of the same spawner.
void captureSmallTool(benchmark::State& state, ParentSize size, Spawner spawner) {
    makeParent(size);
    const macsim::Machine& machine = benchMachine();
    macsim::MacsimAuthority authority(machine);
    macsim::MacsimServices services(machine, authority);
    const std::string expected = std::string(kEchoWords) + "\n";
    const std::string executable = machine.resolve(kEchoToolPath).string();

    Clock::time_point start = Clock::now();
    for (auto _ : state) {
        platform::Bytes output;
        try {
            output = spawner == Spawner::PosixSpawn
                         ? capture(services, kEchoToolPath, {kEchoWords})
                         : forkCapture(executable, {kEchoToolPath, kEchoWords});
        } catch (const std::exception& failure) {
            state.SkipWithError(failure.what());
            break;
        }
        if (std::string(output.begin(), output.end()) != expected) {
            state.SkipWithError("the tool's output came through changed");
            break;
        }
    }
    const double mean = secondsSince(start) / static_cast<double>(state.iterations());
    const std::string own = std::string(spawner == Spawner::Fork ? "fork" : "spawn") +
                            (size == ParentSize::AsItIs ? "/small" : "/large");
    recordMeanSeconds(own, mean);
    state.counters["parent_rss_MiB"] = static_cast<double>(residentBytes()) / kMiB;
    if (size == ParentSize::TwoGiBTouched) {
        const std::string small = spawner == Spawner::Fork ? "fork/small" : "spawn/small";
        if (std::optional<double> reference = recordedMeanSeconds(small))
            state.counters["ratio_to_small"] = mean / *reference;
    }
}

void BM_CaptureFromSmallParent(benchmark::State& state) {
    captureSmallTool(state, ParentSize::AsItIs, Spawner::PosixSpawn);
}
void BM_CaptureFromLargeParent(benchmark::State& state) {
    captureSmallTool(state, ParentSize::TwoGiBTouched, Spawner::PosixSpawn);
}
void BM_ForkCaptureFromSmallParent(benchmark::State& state) {
    captureSmallTool(state, ParentSize::AsItIs, Spawner::Fork);
}
void BM_ForkCaptureFromLargeParent(benchmark::State& state) {
    captureSmallTool(state, ParentSize::TwoGiBTouched, Spawner::Fork);
}

// The time is the children's as much as ours: wall-clock time throughout.
// Order matters: each large parent follows its small one, and the two large
// ones follow each other so the 2 GiB are touched once.
BENCHMARK(BM_CaptureFromSmallParent)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ForkCaptureFromSmallParent)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CaptureFromLargeParent)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ForkCaptureFromLargeParent)->UseRealTime()->Unit(benchmark::kMicrosecond);

/// How the 64 MiB are read.
enum class Reader {
    PlainRead,      // a pipe of the same kind, read(2) in 64 KiB chunks into one buffer
    PlainReadKept,  // the same loop keeping the output, appended to a std::vector
    Capture,        // MacsimServices' pipe and task, readDataToEndOfFile
};

/// Reads the child's output with a plain read(2) loop; with `keep` the bytes
/// are kept the plain way, appended to one vector, as a capture must keep
/// them (discarded otherwise: the pipe's own rate).
std::size_t plainRead(const std::string& executable, const std::vector<std::string>& argv,
                      bool keep) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
    macsim::SpawnOptions options;
    options.standardOutput = fds[1];
    base::Result<pid_t> child = macsim::spawnChild(executable, argv, options);
    ::close(fds[1]);
    std::size_t total = 0;
    static char buffer[64 * 1024];
    std::vector<std::uint8_t> kept;
    for (;;) {
        ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        total += static_cast<std::size_t>(n);
        if (keep) kept.insert(kept.end(), buffer, buffer + n);
    }
    benchmark::DoNotOptimize(kept.data());
    ::close(fds[0]);
    std::string why;
    if (!child || !reapedCleanly(*child, &why)) throw std::runtime_error("plain read: " + why);
    return total;
}

void BM_CaptureThroughput(benchmark::State& state, Reader reader) {
    makeParent(ParentSize::AsItIs);
    const macsim::Machine& machine = benchMachine();
    macsim::MacsimAuthority authority(machine);
    // The reader's rate, not what the host takes of a Mac's tool.
    macsim::ServicesOptions options;
    options.maxChildOutput = 2 * kThroughputBytes;
    macsim::MacsimServices services(machine, authority, options);
    const std::string argument = kEmitArgument + std::to_string(kThroughputBytes);
    const std::string executable = machine.resolve(kEmitToolPath).string();

    Clock::time_point start = Clock::now();
    for (auto _ : state) {
        std::size_t received = 0;
        try {
            if (reader == Reader::Capture)
                received = capture(services, kEmitToolPath, {argument}).size();
            else
                received = plainRead(executable, {kEmitToolPath, argument},
                                     reader == Reader::PlainReadKept);
        } catch (const std::exception& failure) {
            state.SkipWithError(failure.what());
            break;
        }
        if (received != kThroughputBytes) {
            state.SkipWithError("the 64 MiB did not all come through");
            break;
        }
    }
    const double mean = secondsSince(start) / static_cast<double>(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kThroughputBytes));
    const char* name = reader == Reader::Capture         ? "capture"
                       : reader == Reader::PlainReadKept ? "plain_read_kept"
                                                         : "plain_read";
    recordMeanSeconds(name, mean);
    if (reader == Reader::Capture) {
        // Throughput is bytes over time: the capture's share of a plain
        // loop's rate is the plain loop's time over the capture's. The loop
        // that keeps the output does what a capture must do; the one that
        // discards it shows the pipe's own rate, which no capture returning
        // fresh memory can reach (touching 64 MiB of new pages costs about as
        // much as the whole discarding loop).
        if (std::optional<double> kept = recordedMeanSeconds("plain_read_kept"))
            state.counters["ratio_to_plain_kept"] = *kept / mean;
        if (std::optional<double> plain = recordedMeanSeconds("plain_read"))
            state.counters["ratio_to_plain"] = *plain / mean;
    }
}

BENCHMARK_CAPTURE(BM_CaptureThroughput, plain_read, Reader::PlainRead)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CaptureThroughput, plain_read_kept, Reader::PlainReadKept)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CaptureThroughput, capture, Reader::Capture)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace archvane::bench
