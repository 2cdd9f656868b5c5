// SPDX-License-Identifier: GPL-3.0-or-later
// The next-start decision from untrusted bytes: the firmware variables that
// nvram prints and the boot configuration file, both read by the real
// property-list module, driven through the controller as the host drives it
// (load, unlock, pick the other option).
//
// Input: one flags byte (bit 0: the running kernel is x86_64; bit 1: the
// boot configuration file exists), then the nvram output, then — after the
// separator "\n--boot--\n" — the boot configuration file's bytes.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tests/support/pane_rig.h"

namespace {

using archvane::fakes::Bytes;
using archvane::fakes::PaneRig;
using archvane::platform::PlistValue;

constexpr std::string_view kSeparator = "\n--boot--\n";

void require(bool holds) {
    if (!holds) std::abort();
}

// What the boot configuration file alone decides, if anything.
std::optional<int> rowNamedByBootFile(const Bytes& bytes) {
    std::optional<PlistValue> value = archvane::fakes::parseWithPlistModule(bytes, nullptr);
    if (!value || !value->isDictionary()) return std::nullopt;
    const std::string* architecture =
        archvane::platform::findString(*value->dictionary(), "Kernel Architecture");
    if (!architecture) return std::nullopt;
    if (*architecture == "x86_64") return 1;
    if (*architecture == "i386") return 0;
    return std::nullopt;
}

// The written value keeps the user's words and ends with exactly one arch=.
void checkBootArgsArgument(const std::string& launch, int pickedRow) {
    const std::string prefix = "/usr/sbin/nvram boot-args=";
    require(launch.starts_with(prefix));
    const std::string value = launch.substr(prefix.size());
    const std::string arch = pickedRow == 1 ? "arch=x86_64" : "arch=i386";
    require(value == arch || value.ends_with(" " + arch));
    std::size_t start = 0;
    while (start < value.size()) {
        std::size_t end = value.find(' ', start);
        if (end == std::string::npos) end = value.size();
        const std::string_view word(value.data() + start, end - start);
        require(!word.empty());  // single spaces, none at either end
        for (char c : word) require(c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f');
        if (end != value.size()) require(!word.starts_with("arch="));
        start = end + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t flags = data[0];
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::size_t split = rest.find(kSeparator);
    const std::string_view nvramPart = rest.substr(0, split);
    const std::string_view bootPart = split == std::string_view::npos
                                          ? std::string_view()
                                          : rest.substr(split + kSeparator.size());

    PaneRig rig;
    rig.system.parser = archvane::fakes::parseWithPlistModule;
    rig.system.toolOutput[archvane::fakes::kNvramRead] = Bytes(nvramPart.begin(), nvramPart.end());
    rig.system.stringParameters["hw.machine"] = (flags & 1) ? "x86_64" : "i386";
    const bool hasBootFile = (flags & 2) != 0;
    if (hasBootFile) {
        rig.system.files.insert(archvane::fakes::kBootPlistPath);
        rig.system.bootConfigurationBytes = Bytes(bootPart.begin(), bootPart.end());
    }

    rig.load();
    require(rig.childRuns() == std::vector<std::string>{"/usr/sbin/nvram -xp"});
    require(rig.log.lines.size() <= 1);
    const int row = rig.switcher.selectedRow();
    require(row == 0 || row == 1);
    if (hasBootFile) {
        if (std::optional<int> named = rowNamedByBootFile(rig.system.bootConfigurationBytes))
            require(row == *named);
    }

    // Pick the other option: the write must carry a well-formed boot-args.
    require(rig.unlock());
    const int other = row == 1 ? 0 : 1;
    if (rig.switcher.cellAtRow(other, 0)->isEnabled()) {
        require(rig.switcher.userPick(other));
        require(rig.system.suddenTerminationDepth == 0);
        if (!rig.system.privilegedArguments.empty())
            checkBootArgsArgument(rig.system.privilegedArguments.front(), other);
    }
    return 0;
}
