// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Test fixtures for the host: bundle folders made to order. The services
// the host is given come from tests/support/fake_services.h.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/pane_host.h"
#include "platform/property_list.h"

namespace archvane::host::testing {

namespace fs = std::filesystem;

struct BundleRecipe {
    platform::PlistDictionary info;                 // Contents/Info.plist (written when not empty)
    std::optional<platform::PlistValue> interface;  // Contents/Resources/<NSMainNibFile>.interface
    /// language -> table name -> file contents, e.g. {"en", {{"TestPane", "..."}}}.
    std::map<std::string, std::map<std::string, std::string>> strings;
    /// Copied to Contents/MacOS/<CFBundleExecutable>; empty: none.
    fs::path module;
};

/// Info.plist of the test pane: executable, principal class and interface
/// all "TestPane", name "Test Pane", version "2.5".
platform::PlistDictionary testPaneInfo();
/// An interface with one control of each kind, each connected and with an
/// action where it has one.
platform::PlistValue testPaneInterface();
/// The whole test pane bundle with an English and a German table.
BundleRecipe testPaneRecipe();

/// PaneHost::load as the tests read it: the host, or null with the error's
/// message in `*error`.
inline std::unique_ptr<PaneHost> loadPane(PaneHostOptions options, std::string* error) {
    base::Result<std::unique_ptr<PaneHost>> loaded = PaneHost::load(std::move(options));
    if (!loaded) {
        *error = loaded.error().message;
        return nullptr;
    }
    return std::move(*loaded);
}

/// Makes `parent`/Test.prefPane from `recipe`; returns its path.
fs::path makeBundle(const fs::path& parent, const BundleRecipe& recipe);

}  // namespace archvane::host::testing
