// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench/fake_system.h"

#include <string_view>

namespace archvane::bench {

namespace {

// What the simulated nvram prints for -xp on a machine whose boot-args name
// no kernel.
constexpr std::string_view kNvramOutput =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n"
    "<dict>\n"
    "\t<key>SystemAudioVolume</key>\n"
    "\t<data>\n"
    "\tMg==\n"
    "\t</data>\n"
    "\t<key>boot-args</key>\n"
    "\t<string>-v</string>\n"
    "</dict>\n"
    "</plist>\n";

}  // namespace

FixedSystem::FixedSystem() {
    // Each iteration loads the pane again: a journal kept across thousands
    // of them would grow through the measurement.
    journal.keeping = false;
    setUpSupportedMac();
    parser = fakes::parseWithPlistModule;
    toolOutput[fakes::kNvramRead] = fakes::bytesOf(kNvramOutput);
}

}  // namespace archvane::bench
