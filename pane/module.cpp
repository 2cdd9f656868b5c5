// SPDX-License-Identifier: GPL-3.0-or-later
// The entry point of the loadable pane module: the one symbol it exports.

#include <memory>

#include "pane/ArchvanePref.h"
#include "platform/preference_pane.h"

namespace {

std::unique_ptr<archvane::platform::PreferencePane> createArchvanePref(
    archvane::platform::PaneEnvironment environment) {
    return std::make_unique<archvane::ArchvanePref>(environment);
}

constexpr archvane::platform::PaneClass kPaneClasses[] = {
    {"ArchvanePref", &createArchvanePref},
    {nullptr, nullptr},
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const archvane::platform::PaneClass*
archvane_pane_classes() {
    return kPaneClasses;
}
