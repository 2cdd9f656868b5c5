// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The names by which the pane's callers reach its controller: the outlets
// the interface resource connects, the actions its controls send, the
// strings table its texts come from and the keys of the reasons it shows.
// The controller builds its own tables from these, and the front ends find
// the pane's controls by them; nothing else spells them.

#include <array>
#include <cstddef>
#include <string_view>

namespace archvane::pane {

/// The controller's fields, each connected to one control of the interface.
inline constexpr const char* kSwitcherMatrix = "_switcherMatrix";
inline constexpr const char* kRebootWarningTxt = "_rebootWarningTxt";
inline constexpr const char* kRebootButton = "_rebootButton";
inline constexpr const char* kAuthorizationView = "_authorizationView";
inline constexpr const char* kVersionTxt = "_versionTxt";
inline constexpr const char* kCopyrightTxt = "_copyrightTxt";

/// The controller's operations, by their full selector text.
inline constexpr const char* kSwitchCPUArchitecture = "switchCPUArchitecture:";
inline constexpr const char* kSwitchBack = "switchBack:";
inline constexpr const char* kReboot = "reboot:";
inline constexpr const char* kAuthorizationViewDidAuthorize = "authorizationViewDidAuthorize:";
inline constexpr const char* kAuthorizationViewDidDeauthorize = "authorizationViewDidDeauthorize:";
inline constexpr const char* kMainViewDidLoad = "mainViewDidLoad";

/// The kernels the option group's rows start, in row order: row 0 the
/// 32-bit kernel, row 1 the 64-bit one.
inline constexpr std::array<const char*, 2> kRowArchitectures = {"i386", "x86_64"};

/// The row of the option that starts `architecture`; -1 for a name no row
/// has.
constexpr int rowOfArchitecture(std::string_view architecture) {
    for (std::size_t row = 0; row < kRowArchitectures.size(); ++row)
        if (architecture == kRowArchitectures[row]) return static_cast<int>(row);
    return -1;
}

/// The strings table every text of the pane is looked up in.
inline constexpr const char* kStringsTable = "ArchvanePref";

/// Why the 64-bit kernel cannot be picked: the keys of the texts the warning
/// label shows, as the pane looks them up. The CPU key holds the six
/// characters \U2019 in place of the apostrophe; every strings table
/// translates it under that key.
inline constexpr const char* kCpuWarningKey =
    "Your computer\\U2019s CPU does not support 64-bit addressing.";
inline constexpr const char* kModelWarningKey =
    "Your Mac model has a 64-bit CPU, but it does not support booting the 64-bit kernel.";
inline constexpr const char* kMissing64BitKernelWarningKey =
    "For some reason, your OS install lacks a 64-bit kernel. Try reinstalling the OS.";
inline constexpr const char* kOldSystemWarningKey =
    "Sorry, but this preference pane requires Snow Leopard or later.";
/// Every one of them, for a front end that keeps room for the longest.
inline constexpr std::array<const char*, 4> kWarningKeys = {
    kCpuWarningKey, kModelWarningKey, kMissing64BitKernelWarningKey, kOldSystemWarningKey};

}  // namespace archvane::pane
