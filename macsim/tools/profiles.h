// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The machines `macsim create` can make: each profile is one kind of Mac,
// with the model, the running kernel, the CPU, the system version, the
// kernel file's architectures and the next-start settings that kind of Mac
// has; and the function that lays a profile out as a machine folder.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/mac_paths.h"

namespace archvane::macsim {

using platform::kLipoPath;
using platform::kNvramPath;
using platform::kSystemSetupPath;

struct Profile {
    std::string name;         // what `macsim create --profile` takes
    std::string description;  // one line for `macsim profiles`

    std::string model;                                // hw.model, e.g. "MacBookPro5,1"
    std::string runningKernel;                        // hw.machine: "i386" or "x86_64"
    bool cpu64BitCapable = true;                      // hw.cpu64bit_capable 1 or 0
    std::string systemVersion;                        // SystemVersion.plist ProductVersion
    std::string systemBuild;                          // ProductBuildVersion
    std::vector<std::string> kernelArchitectures;     // the kernel file's slices, in order
    std::optional<std::string> bootFileArchitecture;  // the boot configuration file's
                                                      // "Kernel Architecture"; nothing = no file
    std::string bootArgs;                   // the firmware variable boot-args; empty = not set
    std::string defaultArchitecture;        // the kernel the firmware starts when nothing names one
    bool boots64BitKernel = true;           // the model's firmware can start the 64-bit kernel
    std::vector<std::string> missingTools;  // Mac paths of tools this machine lacks
};

/// Every profile, the default first.
const std::vector<Profile>& profiles();

/// The profile called `name`, or null.
const Profile* findProfile(std::string_view name);

inline constexpr const char* kDefaultProfile = "default";

struct CreateOptions {
    std::filesystem::path folder;           // the machine folder; must be missing or empty
    std::string profile = kDefaultProfile;  // a name from profiles()
    std::string adminName;                  // the one administrator; must not be empty
    std::string adminPassword;              // kept in the machine only as a crypt(3) hash;
                                            // must not be empty
    std::filesystem::path toolBinary;       // the multi-call tool program the machine's tools
                                            // link to (nvram: toolProgram()); made absolute
};

/// What the machine's tool at `macPath` links to, for the multi-call tool
/// program `macsim`: for /usr/sbin/nvram the small nvram program that the
/// build and the install put beside it (lib/archvane/tools/nvram from its
/// folder's parent), which serves `nvram -xp` itself and hands the rest to
/// macsim, where that program is there; else, and for every other tool,
/// `macsim`.
std::filesystem::path toolProgram(const std::filesystem::path& macsim, std::string_view macPath);

/// Makes the machine folder from the profile: machine.plist, the system
/// version, the kernel file, the firmware variables, the boot configuration
/// file when the profile has one, the tools (links to toolProgram() of
/// `toolBinary`) and
/// var/log/. The folder is filled under a temporary name next to it and
/// renamed into place, so it appears whole or not at all. Refuses a folder
/// that exists and is not empty, an unknown profile, an empty administrator
/// name or password.
base::Result<void> makeMachineFromProfile(const CreateOptions& options);

class Machine;

/// What repointDeadToolLinks did.
struct ToolLinkRepair {
    /// Where the first link it re-pointed led before, and where it leads
    /// now; nothing when it re-pointed none.
    std::optional<std::filesystem::path> formerTarget;
    std::filesystem::path newTarget;
    /// Why a link could not be re-pointed (the last such), and the program
    /// it was to lead to, if one could not.
    std::optional<base::Error> failure;
    std::filesystem::path failedTarget;
};

/// Points each tool link of `machine` that leads nowhere (the build that
/// made it moved or was deleted) at its program beside `toolBinary`
/// (toolProgram), each replaced in one step (replaceLinkAtomically) inside
/// its folder, which is opened inside the machine. A link that leads to a
/// program stays as it is, whichever build or install made it, so that two
/// of them share the machine without re-pointing it in turn; the one link
/// pointed anew while it still leads somewhere is an nvram of the layout
/// before nvram had a program of its own (a link to a macsim), once. A tool
/// that is no link, or is missing, is left alone.
ToolLinkRepair repointDeadToolLinks(const Machine& machine,
                                    const std::filesystem::path& toolBinary);

/// The administrator a machine gets when the person names none: the
/// simulated Mac's default administrator, read from a settings file.
struct DefaultAdministrator {
    std::string name;
    std::string password;
};

/// The settings file's name, in the user's settings folder and in the
/// build's share/archvane/.
inline constexpr const char* kDefaultAdministratorFileName = "default-administrator.plist";

/// The settings file the default administrator is read from: the user's
/// $XDG_CONFIG_HOME/archvane/default-administrator.plist (XDG_CONFIG_HOME,
/// when unset or not absolute, is ~/.config) when anything is there, else
/// the one shipped beside the programs,
/// `programFolder`/../share/archvane/default-administrator.plist.
std::filesystem::path defaultAdministratorFile(const std::filesystem::path& programFolder);

/// Reads the default administrator from defaultAdministratorFile(): a
/// property list whose top is a dictionary with the non-empty strings
/// `Name` and `Password`. The error names the file when it is missing,
/// unreadable or not of that form.
base::Result<DefaultAdministrator> readDefaultAdministrator(
    const std::filesystem::path& programFolder);

}  // namespace archvane::macsim
