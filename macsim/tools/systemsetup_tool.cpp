// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated /usr/sbin/systemsetup, its kernel boot architecture
// setting: the "Kernel Architecture" key of the boot configuration file.
//
//   systemsetup -getkernelbootarchitecture
//   systemsetup -setkernelbootarchitecture i386|x86_64|default   (administrator only)
//
// "default" removes the key, so that the firmware decides; every other key
// of the file is kept, and so is the file's format. On a machine open
// read-only the setting is refused and nothing is written.

#include <cstdio>
#include <string>
#include <string_view>

#include "macsim/atomic_file.h"
#include "macsim/tools/tool_support.h"
#include "macsim/tools/tools.h"

namespace archvane::macsim::tools {

namespace {

constexpr const char* kKey = "Kernel Architecture";
// The boot configuration file's folder and name, from its one spelling.
constexpr std::string_view kBootConfiguration = kBootConfigurationPath;
constexpr std::string_view kBootConfigurationFolder =
    kBootConfiguration.substr(0, kBootConfiguration.rfind('/'));
constexpr std::string_view kBootConfigurationName =
    kBootConfiguration.substr(kBootConfiguration.rfind('/') + 1);
static_assert(kBootConfigurationName == "com.apple.Boot.plist");

constexpr const char* kUsage =
    "usage: systemsetup [-getkernelbootarchitecture] "
    "[-setkernelbootarchitecture i386|x86_64|default]\n";

int usage() {
    std::fputs(kUsage, stderr);
    return 1;
}

}  // namespace

int runSystemsetup(int argc, char** argv) {
    std::optional<ToolRun> run = beginToolRun("systemsetup", {argv + 1, argv + argc});
    if (!run) return 1;
    if (argc < 2) return usage();

    const std::string command = argv[1];
    const bool getting = command == "-getkernelbootarchitecture" && argc == 2;
    const bool setting = command == "-setkernelbootarchitecture" && argc == 3;
    if (!getting && !setting) return usage();

    std::string architecture;
    if (setting) {
        architecture = argv[2];
        if (architecture != "i386" && architecture != "x86_64" && architecture != "default") {
            std::fprintf(stderr,
                         "systemsetup: unknown kernel architecture '%s' (use i386, x86_64 or "
                         "default)\n",
                         shown(architecture).c_str());
            return 1;
        }
        if (run->readOnly) return refuseReadOnly("systemsetup");
        if (run->privilege != Privilege::Administrator) {
            std::fputs("You need administrator access to run this tool... exiting!\n", stderr);
            return 1;
        }
    }

    // A setting is read, made and written back under the lock of the
    // folder that holds the file (made when missing, as on every Mac).
    std::optional<LockedFolder> locked;
    if (setting) {
        base::Result<LockedFolder> taken =
            LockedFolder::lock(run->machine, kBootConfigurationFolder, LockedFolder::Make::Yes);
        if (!taken) {
            std::fprintf(stderr, "systemsetup: the kernel architecture is unchanged: %s\n",
                         shown(taken.error().message).c_str());
            return 1;
        }
        locked.emplace(std::move(*taken));
    }
    base::Result<DictionaryFile> file = run->machine.readDictionary(kBootConfigurationPath);
    if (!file) {
        std::fprintf(stderr, "systemsetup: cannot read the boot configuration file: %s\n",
                     shown(file.error().message).c_str());
        return 1;
    }

    if (getting) {
        const std::string* current = platform::findString(file->dictionary, kKey);
        // The file's value as a value is printed: escaped so that it reads
        // back, and drives no terminal.
        std::printf("%s\n",
                    current ? escapeForTerminal(*current, Percent::Escaped).c_str() : "default");
        return 0;
    }

    bool write = true;
    if (architecture == "default") {
        // Nothing to remove: leave the file (or its absence) as it is.
        write = file->dictionary.erase(kKey) > 0;
    } else {
        file->dictionary[kKey] = architecture;
    }
    if (write) {
        std::string contents =
            plist::serialize(platform::PlistValue(std::move(file->dictionary)), file->format);
        if (base::Result<void> replaced = locked->replace(kBootConfigurationName, contents);
            !replaced) {
            std::fprintf(stderr, "systemsetup: the kernel architecture is unchanged: %s\n",
                         shown(replaced.error().message).c_str());
            return 1;
        }
    }
    std::printf("setting kernel architecture to: %s\n", architecture.c_str());
    return 0;
}

}  // namespace archvane::macsim::tools
