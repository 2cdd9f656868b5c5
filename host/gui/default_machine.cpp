/*
 * Chooses a folder for a simulated Mac from the environment or the account's home, and builds the
 * machine there when the path is free. Choosing only computes a path; folders are made in the
 * second step. That step returns an error text, or nullopt both for a new machine and for a path
 * already taken.
 */
#include "host/gui/default_machine.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

#include "macsim/tools/profiles.h"

namespace archvane::gui {

namespace fs = std::filesystem;

std::optional<fs::path> defaultMachineFolder() {
    const char* state = std::getenv("XDG_STATE_HOME");
    // A relative XDG_STATE_HOME is passed over; /var/st gives /var/st/archvane/machine.
    if (state && fs::path(state).is_absolute()) return fs::path(state) / "archvane" / "machine";
    const char* home = std::getenv("HOME");
    // Unset and empty HOME are treated alike, so both reach the passwd lookup.
    std::string homeFolder = home && *home ? home : "";
    if (homeFolder.empty()) {
        if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir)
            homeFolder = entry->pw_dir;
    }
    if (homeFolder.empty()) return std::nullopt;
    return fs::path(homeFolder) / ".local" / "state" / "archvane" / "machine";
}

std::optional<std::string> prepareDefaultMachine(const fs::path& folder,
                                                 const fs::path& toolBinary) {
    std::error_code ec;
    // Anything there, even a dangling link, is the person's: never made over.
    if (fs::exists(fs::symlink_status(folder, ec))) return std::nullopt;
    std::vector<fs::path> missing;
    // Collects innermost first: with only /home/a present, /home/a/x/y/machine gives /home/a/x/y,
    // then /home/a/x. The root is its own parent, hence the break.
    for (fs::path p = folder.parent_path(); !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
        missing.push_back(p);
        if (p == p.parent_path()) break;
    }
    // Walked backwards because mkdir makes one level at a time; EEXIST passes, so a folder another
    // process made meanwhile is no failure.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
        if (mkdir(it->c_str(), 0700) != 0 && errno != EEXIST)
            return "Cannot make the folder " + it->string() + ": " + std::strerror(errno);
    macsim::CreateOptions options;
    options.folder = folder;
    options.toolBinary = toolBinary;
    if (!fs::exists(options.toolBinary, ec))
        return "Cannot make the default simulated Mac: the macsim program is missing at " +
               options.toolBinary.string() + ".";
    if (auto failure = macsim::createMachine(options))
        return "Cannot make the default simulated Mac in " + folder.string() + ": " + *failure;
    std::fprintf(stderr,
                 "Made a simulated Mac from the default profile in %s (administrator: %s, "
                 "password: %s)\n",
                 folder.c_str(), options.adminName.c_str(), options.adminPassword.c_str());
    return std::nullopt;
}

}  // namespace archvane::gui
