// SPDX-License-Identifier: GPL-3.0-or-later
// archvane-bench: Google Benchmark's main, plus one role of its own: run
// with --archvane-bench-emit=N it is the child that writes N bytes to its
// standard output, which the capture benchmarks read.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iomanip>
#include <ostream>
#include <string_view>

#include "bench/bench_support.h"

namespace {

/// The console's report with the machine's context as libbenchmark prints
/// it, less its warning that the library itself was built without NDEBUG:
/// Debian builds it so, and nothing here can mend that. Every row's figures
/// are ratios of pairs timed alike in one run, which that does not sway.
class ConsoleWithoutLibraryWarning final : public benchmark::ConsoleReporter {
  public:
    using benchmark::ConsoleReporter::ConsoleReporter;

    bool ReportContext(const Context& context) override {
        name_field_width_ = context.name_field_width;
        printed_header_ = false;
        prev_counters_.clear();
        std::ostream& out = GetErrorStream();
        const benchmark::CPUInfo& cpu = context.cpu_info;
        const std::time_t now = std::time(nullptr);
        char date[32] = "";
        std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S%z", std::localtime(&now));
        out << date << "\n"
            << "Running " << Context::executable_name << "\n"
            << "Run on (" << cpu.num_cpus << " X " << cpu.cycles_per_second / 1e6
            << " MHz CPU s)\n";
        if (!cpu.caches.empty()) out << "CPU Caches:\n";
        for (const benchmark::CPUInfo::CacheInfo& cache : cpu.caches) {
            out << "  L" << cache.level << " " << cache.type << " " << cache.size / 1024 << " KiB";
            if (cache.num_sharing != 0) out << " (x" << cpu.num_cpus / cache.num_sharing << ")";
            out << "\n";
        }
        if (!cpu.load_avg.empty()) {
            out << "Load Average:";
            for (std::size_t i = 0; i < cpu.load_avg.size(); ++i)
                out << (i == 0 ? " " : ", ") << std::fixed << std::setprecision(2)
                    << cpu.load_avg[i];
            out << std::defaultfloat << "\n";
        }
        return true;
    }
};

/// Whether the person asked for another format than the console's.
bool asksForAnotherFormat(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        if (word.starts_with("--benchmark_format=") && word != "--benchmark_format=console")
            return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]).starts_with(archvane::bench::kEmitArgument)) {
        const char* count = argv[1] + std::strlen(archvane::bench::kEmitArgument);
        return archvane::bench::emitBytes(std::strtoull(count, nullptr, 10));
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
    if (asksForAnotherFormat(argc, argv)) {
        benchmark::RunSpecifiedBenchmarks();
    } else {
        ConsoleWithoutLibraryWarning console(isatty(STDOUT_FILENO)
                                                 ? benchmark::ConsoleReporter::OO_Color
                                                 : benchmark::ConsoleReporter::OO_None);
        benchmark::RunSpecifiedBenchmarks(&console);
    }
    benchmark::Shutdown();
    archvane::bench::makeParent(archvane::bench::ParentSize::AsItIs);
    return 0;
}
