#pragma once

// The simulated Mac a person gets without --machine: one folder in the
// user's state folder, made from the default profile on first use. Both
// front ends (archvane and archvane-gui) use it, so both show the same Mac.

#include <filesystem>
#include <optional>
#include <string>

namespace archvane::host {

/// $XDG_STATE_HOME/archvane/machine; XDG_STATE_HOME, when unset or not
/// absolute, is ~/.local/state (the home from HOME, else the user database).
/// Nothing when there is no home at all.
std::optional<std::filesystem::path> defaultMachineFolder();

/// Makes the machine at `folder` from the default profile when nothing is
/// there yet (anything there, even a dangling link, is left alone). Its
/// administrator is the default administrator from the settings
/// macsim::readDefaultAdministrator() finds for `programFolder`, and its
/// tools link to `programFolder`/macsim. Folders made on the way are private
/// to the user (the machine keeps the administrator's password hash). On
/// success says on stderr where the machine is and how to unlock it.
/// Returns a message for a person on failure; then nothing is made.
[[nodiscard]] std::optional<std::string> prepareDefaultMachine(
    const std::filesystem::path& folder, const std::filesystem::path& programFolder);

}  // namespace archvane::host
