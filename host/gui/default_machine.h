#pragma once

// The simulated Mac a person gets without --machine: one folder in the
// user's state folder, made from the built-in profile on first use. The same
// folder and the same first-use rule as the headless archvane command, so
// both front ends show the same Mac.

#include <filesystem>
#include <optional>
#include <string>

namespace archvane::gui {

/// $XDG_STATE_HOME/archvane/machine; XDG_STATE_HOME, when unset or not
/// absolute, is ~/.local/state (the home from HOME, else the user database).
/// Nothing when there is no home at all.
std::optional<std::filesystem::path> defaultMachineFolder();

/// Makes the machine at `folder` from the default profile (administrator
/// "admin", password "admin") when nothing is there yet, with `toolBinary`
/// as the simulated tools' program. Folders made on the way are private to
/// the user (the machine keeps the administrator's password hash). Returns
/// a message for a person on failure.
[[nodiscard]] std::optional<std::string> prepareDefaultMachine(
    const std::filesystem::path& folder, const std::filesystem::path& toolBinary);

}  // namespace archvane::gui
