// SPDX-License-Identifier: GPL-3.0-or-later
// What a refused unlock costs, by whom it names: a Mac with two
// administrators whose hashes differ in cost (yescrypt cost 7, the dearest
// accepted, and cost 1), and a wrong password for each of them and for a
// name that is no administrator. If the three cost differently, the time a
// refusal takes tells the names apart. Each row runs two of them as
// alternating pairs in one run (the order turning from pair to pair) and
// reports the median of the pairs' ratios, with the 10th and 90th
// percentiles; goal 1.0 within a few percent (0.95 to 1.05).

#include <benchmark/benchmark.h>
#include <crypt.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "macsim/authority.h"
#include "macsim/machine.h"
#include "platform/authorization.h"
#include "plist/property_list_io.h"
#include "tests/support/simulated_mac.h"
#include "tests/support/temporary_folder.h"

namespace archvane::bench {
namespace {

using Clock = std::chrono::steady_clock;

/// A hash of `password` at yescrypt cost `cost`.
std::string yescrypt(unsigned long cost, const char* password) {
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    if (!crypt_gensalt_rn("$y$", cost, nullptr, 0, setting, sizeof setting))
        throw std::runtime_error("no yescrypt setting of cost " + std::to_string(cost));
    crypt_data data{};
    const char* hash = crypt_r(password, setting, &data);
    if (!hash || hash[0] == '*') throw std::runtime_error("yescrypt failed");
    return hash;
}

/// The simulated Mac of the benchmarks below: "ann" at yescrypt cost 7 (the
/// first in name order), "bob" at cost 1.
class TwoAdministrators {
  public:
    TwoAdministrators() {
        const std::filesystem::path folder = testing::makeSimulatedMac(m_parent.path());
        base::Result<macsim::Machine> opened = macsim::Machine::open(folder);
        if (!opened) throw std::runtime_error(opened.error().message);
        m_machine = std::make_unique<macsim::Machine>(std::move(*opened));
        base::Result<platform::PlistDictionary> configuration = m_machine->readConfiguration();
        if (!configuration) throw std::runtime_error(configuration.error().message);
        (*configuration)["Administrators"] =
            platform::PlistDictionary{{"ann", yescrypt(macsim::kMaxYescryptCost, "ann's password")},
                                      {"bob", yescrypt(1, "bob's password")}};
        std::ofstream(m_machine->machinePlistPath(), std::ios::trunc) << plist::serialize(
            platform::PlistValue(std::move(*configuration)), plist::Format::Xml);
        macsim::AuthorityOptions options;
        options.logToMachine = false;  // the same line for every refusal; none measured
        m_authority = std::make_unique<macsim::MacsimAuthority>(*m_machine, std::move(options));
    }

    /// The seconds one refused unlock of `user` takes.
    double refusal(const std::string& user) {
        std::string password = "not the password";
        const Clock::time_point start = Clock::now();
        const platform::AuthorizationResult result =
            m_authority->authorize({{platform::kAuthorizationRightAdmin, {}, 0}}, user, password);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (result.outcome != platform::AuthorizationOutcome::Denied)
            throw std::runtime_error("the unlock of " + user + " was not refused");
        return seconds;
    }

  private:
    testing::TemporaryFolder m_parent{"archvane-bench-authority"};
    std::unique_ptr<macsim::Machine> m_machine;
    std::unique_ptr<macsim::MacsimAuthority> m_authority;
};

TwoAdministrators& machine() {
    static TwoAdministrators made;
    return made;
}

double percentile(std::vector<double> values, double share) {
    std::sort(values.begin(), values.end());
    if (values.empty()) return 0;
    return values[static_cast<std::size_t>(share * static_cast<double>(values.size() - 1))];
}

/// The refusal of `first` against that of `second`, as alternating pairs.
void measureRefusals(benchmark::State& state, const std::string& first, const std::string& second) {
    TwoAdministrators& mac = machine();
    std::vector<double> ratios, firstTimes, secondTimes;
    bool firstFirst = true;
    for (auto _ : state) {
        double a = 0, b = 0;
        if (firstFirst) {
            a = mac.refusal(first);
            b = mac.refusal(second);
        } else {
            b = mac.refusal(second);
            a = mac.refusal(first);
        }
        firstFirst = !firstFirst;
        firstTimes.push_back(a);
        secondTimes.push_back(b);
        ratios.push_back(a / b);
    }
    state.counters["ratio"] = percentile(ratios, 0.5);
    state.counters["ratio_p10"] = percentile(ratios, 0.1);
    state.counters["ratio_p90"] = percentile(ratios, 0.9);
    state.counters["goal"] = 1.0;
    const double median = percentile(ratios, 0.5);
    state.counters["met"] = median >= 0.95 && median <= 1.05 ? 1 : 0;
    state.counters["first_ms"] = percentile(firstTimes, 0.5) * 1e3;
    state.counters["second_ms"] = percentile(secondTimes, 0.5) * 1e3;
}

/// An unknown name against the cheap administrator's wrong password.
void BM_RefusalUnknownNameAgainstCheapAdministrator(benchmark::State& state) {
    measureRefusals(state, "nobody", "bob");
}

/// An unknown name against the dear administrator's wrong password.
void BM_RefusalUnknownNameAgainstDearAdministrator(benchmark::State& state) {
    measureRefusals(state, "nobody", "ann");
}

/// The cheap administrator's wrong password against the dear one's.
void BM_RefusalCheapAgainstDearAdministrator(benchmark::State& state) {
    measureRefusals(state, "bob", "ann");
}

}  // namespace

BENCHMARK(BM_RefusalUnknownNameAgainstCheapAdministrator)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefusalUnknownNameAgainstDearAdministrator)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefusalCheapAgainstDearAdministrator)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace archvane::bench
