// SPDX-License-Identifier: GPL-3.0-or-later
// What the pane's reading of the firmware variables costs beyond their
// parsing: nothing that grows with their number. A store of thousands of
// variables is parsed once per question, and the pane keeps the dictionary
// the parser made instead of copying it. Counted in allocations (this test
// program's operator new), never in time.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "tests/support/pane_rig.h"

namespace {

std::atomic<std::size_t> g_allocations{0};

}  // namespace

// The replacements pair malloc with free, which GCC cannot see through the
// inlined calls of the standard library.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    ++g_allocations;
    if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    throw std::bad_alloc();
}
void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}
#pragma GCC diagnostic pop

namespace archvane::fakes {
namespace {

/// `count` variables with names too long for a string's own buffer, so that
/// every copy of one is an allocation.
PlistDictionary manyVariables(std::size_t count) {
    PlistDictionary variables;
    char name[64];
    for (std::size_t i = 1; i <= count; ++i) {
        std::snprintf(name, sizeof name, "a-firmware-variable-%05zu", i);
        variables[name] = "a value long enough to live on the heap " + std::to_string(i);
    }
    return variables;
}

struct LoadCost {
    std::size_t parser = 0;  // the parser's own allocations for one parse
    std::size_t load = 0;    // the whole load's, that parse included
};

/// One load of the pane on a machine whose "nvram -xp" parses to `count`
/// variables, and one parse alone.
LoadCost loadWith(std::size_t count) {
    PaneRig rig;
    const PlistDictionary variables = manyVariables(count);
    const Bytes store = rig.system.toolOutput[kNvramRead];
    rig.system.parser = [&](const Bytes& data, std::string*) -> std::optional<PlistValue> {
        // A fresh dictionary for each parse, as a parser makes one.
        return std::optional<PlistValue>(std::in_place,
                                         data == store ? variables : PlistDictionary{});
    };
    LoadCost cost;
    std::string why;
    std::size_t before = g_allocations;
    (void)rig.system.parser(store, &why);
    cost.parser = g_allocations - before;
    before = g_allocations;
    rig.load();
    cost.load = g_allocations - before;
    EXPECT_EQ(rig.switcher.selectedRow(), 0);
    return cost;
}

TEST(FirmwareVariablesCostTest, ThePaneCopiesNoneOfTheVariablesItParsed) {
    const LoadCost small = loadWith(1000);
    const LoadCost large = loadWith(4000);
    const std::size_t parserGrowth = large.parser - small.parser;
    const std::size_t loadGrowth = large.load - small.load;
    ASSERT_GT(parserGrowth, 3000u) << "the variables should cost the parser allocations";
    // One parse per load: beyond it, 3000 more variables may cost the pane
    // nothing that grows with them (a copy of the dictionary would cost
    // three allocations each).
    EXPECT_LE(loadGrowth, parserGrowth + 100)
        << "the load's allocations grew by " << loadGrowth << ", the parse's by " << parserGrowth;
}

}  // namespace
}  // namespace archvane::fakes
