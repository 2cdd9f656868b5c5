// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What a front end uses when the person names nothing: the simulated Mac in
// the user's state folder, made from the default profile on first use, and
// the pane bundle installed with the program. Both front ends (archvane and
// archvane-gui) use them, so both show the same Mac.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "host/host_words.h"

namespace archvane::session {

/// $XDG_STATE_HOME/archvane/machine; XDG_STATE_HOME, when unset or not
/// absolute, is ~/.local/state (the home from HOME, else the user database).
/// Nothing when there is no home at all.
std::optional<std::filesystem::path> defaultMachineFolder();

/// The pane bundle that came with the program in `programFolder`: in a
/// build tree `programFolder`/../Archvane.prefPane; in an installed tree the
/// bundle below the library folder (`programFolder`/../lib/archvane/ for the
/// standard layout). The build tree's wins when both are there.
std::filesystem::path defaultPaneBundle(const std::filesystem::path& programFolder);

/// Makes the machine at `folder` from the default profile when nothing is
/// there yet. Its administrator is the default administrator from the
/// settings macsim::readDefaultAdministrator() finds for `programFolder`,
/// and its tools link to `programFolder`/macsim (nvram to the small nvram
/// program beside it, macsim::toolProgram). Folders made on the way are
/// private to the user (the machine keeps the administrator's password
/// hash). On success says on stderr where the machine is and how to unlock
/// it.
///
/// A machine already there keeps its content, but a tool link of it that
/// leads nowhere (the build it was made by moved or was deleted) is pointed
/// at its program of `programFolder` (macsim, or nvram's own), and stderr
/// says so. A link that leads to a program stays as it is, whichever build
/// or install made it, so that programs of two builds or installs share the
/// machine without re-pointing it in turn; only an nvram made before nvram
/// had a program of its own (a link to a macsim) is pointed at that program,
/// once. Anything else there (a tool of the person's own, a missing tool, a
/// dangling link at the folder itself) is left alone.
/// `repair` No leaves even those links as they are (a run that must not
/// change the machine).
///
/// Nothing is made or mended where someone other than this process's user
/// and root can change the machine folder or a folder above it (the state
/// folder of another user, one that its group can write): that is refused,
/// naming the folder, its owner and its mode, and XDG_STATE_HOME.
///
/// The error's message is for a person, in `words`; on failure nothing is
/// made.
enum class Repair { Yes, No };
base::Result<void> prepareDefaultMachine(const std::filesystem::path& folder,
                                         const std::filesystem::path& programFolder,
                                         const host::HostWords& words = host::HostWords(),
                                         Repair repair = Repair::Yes);

/// The first half of prepareDefaultMachine: makes the machine at `folder`,
/// which must not exist yet, and says so on stderr.
base::Result<void> createDefaultMachine(const std::filesystem::path& folder,
                                        const std::filesystem::path& programFolder,
                                        const host::HostWords& words);

/// The second half: points the tool links of the machine at `folder` that
/// lost their way at their programs of `programFolder`, and says so on stderr.
void repairDefaultMachine(const std::filesystem::path& folder,
                          const std::filesystem::path& programFolder, const host::HostWords& words);

/// Who administers the default machine, for a person who has to unlock it:
/// the default administrator's name and the settings file it comes from
/// (where, with the README, its password is written down). Never the
/// password itself.
struct DefaultAdministratorNote {
    std::string name;
    std::filesystem::path settingsFile;
};

/// The note for the programs in `programFolder`, from the settings
/// macsim::readDefaultAdministrator() reads; an error when they cannot be
/// read.
base::Result<DefaultAdministratorNote> defaultAdministratorNote(
    const std::filesystem::path& programFolder);

/// A tool of a machine that is a symbolic link leading nowhere.
struct BrokenToolLink {
    std::string macPath;            // e.g. "/usr/sbin/nvram"
    std::filesystem::path link;     // the link in the machine folder
    std::filesystem::path leadsTo;  // what it names
};

/// The tools of the machine at `machineFolder` (lipo, nvram, systemsetup)
/// that are symbolic links whose target does not exist.
std::vector<BrokenToolLink> brokenToolLinks(const std::filesystem::path& machineFolder);

}  // namespace archvane::session
