// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The Mac's own paths that the pane, its platform and the simulated Mac speak
// of: one spelling each.

namespace archvane::platform {

/// The tool that lists the architectures a Mach-O file holds.
inline constexpr const char* kLipoPath = "/usr/bin/lipo";
/// The tool that reads and writes the firmware variables.
inline constexpr const char* kNvramPath = "/usr/sbin/nvram";
/// The tool that sets the system's kernel boot architecture.
inline constexpr const char* kSystemSetupPath = "/usr/sbin/systemsetup";
/// The kernel file.
inline constexpr const char* kKernelPath = "/mach_kernel";
/// The boot configuration file, whose "Kernel Architecture" outranks boot-args.
inline constexpr const char* kBootConfigurationPath =
    "/Library/Preferences/SystemConfiguration/com.apple.Boot.plist";
/// The system's version.
inline constexpr const char* kSystemVersionPath =
    "/System/Library/CoreServices/SystemVersion.plist";

/// The most bytes the Mac's firmware holds for the value of one variable
/// (boot-args among them).
inline constexpr unsigned kFirmwareValueLimit = 4096;
/// The most bytes of names and values it holds for all variables together.
inline constexpr unsigned kFirmwareStoreLimit = 64 * 1024;

/// The tools the pane cannot do without, in the order it looks for them.
inline constexpr const char* kRequiredTools[] = {kLipoPath, kNvramPath};
/// Every tool the pane runs, the optional one last.
inline constexpr const char* kTools[] = {kLipoPath, kNvramPath, kSystemSetupPath};

}  // namespace archvane::platform
