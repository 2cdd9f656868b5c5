// SPDX-License-Identifier: GPL-3.0-or-later
// Loading the real pane bundle with services that start no process: the
// host's and the controller's own cost (bundle information, strings tables,
// module, interface, outlets, mainViewDidLoad with one parse of the
// firmware variables).

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench/fake_system.h"
#include "host/pane_host.h"
#include "pane/names.h"

namespace archvane::bench {
namespace {

void BM_LoadPane(benchmark::State& state) {
    FixedSystem system;
    NoAuthority authority;
    CountingAlerts alerts;
    for (auto _ : state) {
        base::Result<std::unique_ptr<host::PaneHost>> pane =
            host::PaneHost::load(host::PaneHostOptions{.bundlePath = ARCHVANE_BUNDLE_DIR,
                                                       .system = system,
                                                       .authority = authority,
                                                       .alerts = alerts,
                                                       .onLogLine = {},
                                                       .languages = {"en"},
                                                       .echo = host::LogEcho::None});
        if (!pane) {
            state.SkipWithError(("the pane did not load: " + pane.error().message).c_str());
            break;
        }
        // A load that raised, logged or alerted took another path than the
        // one measured here.
        const host::ControlEntry* options =
            (*pane)->controlForOutlet(archvane::pane::kSwitcherMatrix);
        if (!(*pane)->loadOutcome() || !(*pane)->logLines().empty() || alerts.count != 0 ||
            !options || options->matrix()->selectedRow() != 0) {
            state.SkipWithError("the pane loaded, but not as the fixed machine says");
            break;
        }
    }
    if (state.iterations() > 0) {
        state.counters["tool_runs_per_load"] =
            static_cast<double>(system.toolRuns) / static_cast<double>(state.iterations());
    }
}

// Each iteration loads and then unloads the pane (the host's destructor).
BENCHMARK(BM_LoadPane)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace archvane::bench
