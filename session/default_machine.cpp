// SPDX-License-Identifier: GPL-3.0-or-later
#include "session/default_machine.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "base/error.h"
#include "base/program.h"
#include "base/secrets.h"
#include "base/text.h"
#include "base/trusted_path.h"
#include "macsim/machine.h"
#include "macsim/tools/profiles.h"

namespace archvane::session {

namespace fs = std::filesystem;

namespace {

/// One line for the person on standard error, after the program's name as
/// every line there begins; paths and the system's words in it drive no
/// terminal.
void sayOnStandardError(const std::string& line) {
    std::fprintf(stderr, "%s: %s\n", base::programName().c_str(),
                 base::escapeForTerminal(line, base::Percent::Kept).c_str());
}

#ifndef ARCHVANE_INSTALLED_BUNDLE
// Where the install puts the bundle, from the programs' folder.
#define ARCHVANE_INSTALLED_BUNDLE "../lib/archvane/Archvane.prefPane"
#endif

using platform::kTools;

/// The machine folder's file for a Mac path ("/usr/bin/lipo").
fs::path toolLink(const fs::path& machineFolder, const char* macPath) {
    return machineFolder / fs::path(macPath).relative_path();
}

/// Points the tool links of an existing machine that lead nowhere at their
/// programs beside `macsim` (macsim::repointDeadToolLinks); says so on
/// stderr. A link that leads to a program is left as it is, whichever build
/// or install made it: they act as the same tools, so a build's archvane and
/// an installed one share the machine as it is, and neither re-points it
/// after the other (but for an nvram of the layout before its own program,
/// once).
void repairToolLinks(const fs::path& folder, const fs::path& macsim, const host::HostWords& words) {
    base::Result<macsim::Machine> machine =
        macsim::Machine::open(folder, macsim::Machine::Check::Presence);
    if (!machine) return;
    const macsim::ToolLinkRepair repair = macsim::repointDeadToolLinks(*machine, macsim);
    if (repair.formerTarget)
        sayOnStandardError(
            words.format("The tools of the default simulated Mac led to %1; they now "
                         "lead to %2.",
                         {repair.formerTarget->string(), repair.newTarget.string()}));
    if (repair.failure)
        sayOnStandardError(
            words.format("Cannot point the tools of the default simulated Mac at %1: %2",
                         {repair.failedTarget.string(), base::errnoText(repair.failure->code)}));
}

}  // namespace

std::optional<fs::path> defaultMachineFolder() {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && fs::path(state).is_absolute()) return fs::path(state) / "archvane" / "machine";
    const char* home = std::getenv("HOME");
    std::string homeFolder = home && *home ? home : "";
    if (homeFolder.empty()) {
        if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir)
            homeFolder = entry->pw_dir;
    }
    if (homeFolder.empty()) return std::nullopt;
    return fs::path(homeFolder) / ".local" / "state" / "archvane" / "machine";
}

fs::path defaultPaneBundle(const fs::path& programFolder) {
    std::error_code ec;
    fs::path built = programFolder.parent_path() / "Archvane.prefPane";
    if (fs::exists(built, ec)) return built;
    return (programFolder / ARCHVANE_INSTALLED_BUNDLE).lexically_normal();
}

namespace {

/// A refusal of the state folder that holds (or is to hold) the default
/// machine at `folder`, when someone other than this process's user and
/// root can change `walked` (the machine folder, or the nearest folder of
/// the way to it that is there) or a folder above it. Nothing is made or
/// mended in a place that another user could turn into theirs.
std::optional<std::string> refuseUntrustedStateFolder(const fs::path& folder,
                                                      const fs::path& walked,
                                                      const host::HostWords& words) {
    base::Result<base::TrustWalk> walk = base::walkTrusted(walked, ::geteuid());
    // What cannot be looked at (a dangling link at the folder itself) is
    // refused when the machine is opened, by the session's own check.
    if (!walk || !walk->untrusted) return std::nullopt;
    const base::UntrustedEntry& entry = *walk->untrusted;
    return words.format(
        "The state folder of the default simulated Mac, %1, is refused: %2 belongs to %3 and has "
        "mode %4, so someone other than you and root can change what runs from it. Make %2 yours "
        "or root's and writable by its owner alone (chown, chmod go-w), or set XDG_STATE_HOME to "
        "a folder of your own.",
        {folder.string(), entry.path.string(), base::userName(entry.owner),
         base::permissionDigits(entry.mode)});
}

/// The nearest of `folder` and the folders above it that is there.
fs::path nearestPresent(const fs::path& folder) {
    std::error_code ec;
    fs::path present = folder;
    while (!fs::exists(fs::symlink_status(present, ec)) && present != present.parent_path())
        present = present.parent_path();
    return present;
}

}  // namespace

base::Result<void> prepareDefaultMachine(const fs::path& folder, const fs::path& programFolder,
                                         const host::HostWords& words, Repair repair) {
    auto refused = [](std::string message) {
        return base::Error{base::kNoCode, std::move(message)};
    };
    const fs::path absolute = folder.is_absolute() ? folder : fs::absolute(folder);
    std::error_code ec;
    // Anything there, even a dangling link, is the person's: never made over.
    if (fs::exists(fs::symlink_status(absolute, ec))) {
        if (std::optional<std::string> refusal =
                refuseUntrustedStateFolder(absolute, absolute, words))
            return refused(std::move(*refusal));
        if (repair == Repair::Yes) repairDefaultMachine(folder, programFolder, words);
        return {};
    }
    if (std::optional<std::string> refusal =
            refuseUntrustedStateFolder(absolute, nearestPresent(absolute), words))
        return refused(std::move(*refusal));
    return createDefaultMachine(folder, programFolder, words);
}

void repairDefaultMachine(const fs::path& folder, const fs::path& programFolder,
                          const host::HostWords& words) {
    repairToolLinks(folder, programFolder / "macsim", words);
}

base::Result<DefaultAdministratorNote> defaultAdministratorNote(const fs::path& programFolder) {
    base::Result<macsim::DefaultAdministrator> administrator =
        macsim::readDefaultAdministrator(programFolder);
    if (!administrator) return std::move(administrator).error();
    base::wipe(administrator->password);
    return DefaultAdministratorNote{administrator->name,
                                    macsim::defaultAdministratorFile(programFolder)};
}

base::Result<void> createDefaultMachine(const fs::path& folder, const fs::path& programFolder,
                                        const host::HostWords& words) {
    auto fail = [](std::string message) { return base::Error{base::kNoCode, std::move(message)}; };
    std::error_code ec;
    // Read before any folder is made, so that bad settings leave nothing behind.
    base::Result<macsim::DefaultAdministrator> administrator =
        macsim::readDefaultAdministrator(programFolder);
    if (!administrator)
        return fail(words.format("Cannot make the default simulated Mac: %1",
                                 {administrator.error().message}));
    macsim::CreateOptions options;
    options.folder = folder;
    options.toolBinary = programFolder / "macsim";
    options.adminName = administrator->name;
    options.adminPassword = administrator->password;
    base::wipe(administrator->password);
    // The state folder is private to the user (it holds the administrator's
    // password hash); only the folders made here get that mode.
    std::vector<fs::path> missing;
    for (fs::path p = folder.parent_path(); !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
        missing.push_back(p);
        if (p == p.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) {
            const int reason = errno;
            base::wipe(options.adminPassword);
            return fail(words.format("Cannot make the folder %1: %2",
                                     {it->string(), base::errnoText(reason)}));
        }
    }
    std::optional<std::string> failure;
    if (!fs::exists(options.toolBinary, ec)) {
        failure = words.format(
            "Cannot make the default simulated Mac: the macsim program is "
            "missing at %1.",
            {options.toolBinary.string()});
    } else if (base::Result<void> made = macsim::makeMachineFromProfile(options); !made) {
        failure = words.format("Cannot make the default simulated Mac in %1: %2",
                               {folder.string(), made.error().message});
    } else {
        // A simulated Mac in the user's own private state folder: the note
        // is how the person learns how to unlock it.
        sayOnStandardError(
            words.format("Made a simulated Mac from the default profile in %1 "
                         "(administrator: %2, password: %3)",
                         {folder.string(), options.adminName, options.adminPassword}));
    }
    base::wipe(options.adminPassword);
    if (failure) return fail(*failure);
    return {};
}

std::vector<BrokenToolLink> brokenToolLinks(const fs::path& machineFolder) {
    std::vector<BrokenToolLink> broken;
    for (const char* tool : kTools) {
        std::error_code ec;
        fs::path link = toolLink(machineFolder, tool);
        if (!fs::is_symlink(fs::symlink_status(link, ec)) || fs::exists(link, ec)) continue;
        fs::path target = fs::read_symlink(link, ec);
        if (!ec) broken.push_back(BrokenToolLink{tool, link, target});
    }
    return broken;
}

}  // namespace archvane::session
