// SPDX-License-Identifier: GPL-3.0-or-later
// archvane-bench: Google Benchmark's main, plus one role of its own: run
// with --archvane-bench-emit=N it is the child that writes N bytes to its
// standard output, which the capture benchmarks read.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "bench/bench_support.h"

int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]).starts_with(archvane::bench::kEmitArgument)) {
        const char* count = argv[1] + std::strlen(archvane::bench::kEmitArgument);
        return archvane::bench::emitBytes(std::strtoull(count, nullptr, 10));
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    archvane::bench::makeParent(archvane::bench::ParentSize::AsItIs);
    return 0;
}
