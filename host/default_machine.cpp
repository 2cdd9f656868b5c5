#include "host/default_machine.h"

#include <pwd.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

#include "macsim/tools/profiles.h"

namespace archvane::host {

namespace fs = std::filesystem;

namespace {

void wipe(std::string& secret) {
    explicit_bzero(secret.data(), secret.size());
    secret.clear();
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

std::optional<std::string> prepareDefaultMachine(const fs::path& folder,
                                                 const fs::path& programFolder) {
    std::error_code ec;
    // Anything there, even a dangling link, is the person's: never made over.
    if (fs::exists(fs::symlink_status(folder, ec))) return std::nullopt;
    // Read before any folder is made, so that bad settings leave nothing behind.
    std::string error;
    std::optional<macsim::DefaultAdministrator> administrator =
        macsim::readDefaultAdministrator(programFolder, &error);
    if (!administrator) return "Cannot make the default simulated Mac: " + error;
    macsim::CreateOptions options;
    options.folder = folder;
    options.toolBinary = programFolder / "macsim";
    options.adminName = administrator->name;
    options.adminPassword = administrator->password;
    wipe(administrator->password);
    // The state folder is private to the user (it holds the administrator's
    // password hash); only the folders made here get that mode.
    std::vector<fs::path> missing;
    for (fs::path p = folder.parent_path(); !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
        missing.push_back(p);
        if (p == p.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) {
            wipe(options.adminPassword);
            return "Cannot make the folder " + it->string() + ": " + std::strerror(errno);
        }
    }
    std::optional<std::string> failure;
    if (!fs::exists(options.toolBinary, ec)) {
        failure = "Cannot make the default simulated Mac: the macsim program is missing at " +
                  options.toolBinary.string() + ".";
    } else if (auto refused = macsim::createMachine(options)) {
        failure = "Cannot make the default simulated Mac in " + folder.string() + ": " + *refused;
    } else {
        // A simulated Mac in the user's own private state folder: the note
        // is how the person learns how to unlock it.
        std::fprintf(stderr,
                     "Made a simulated Mac from the default profile in %s (administrator: %s, "
                     "password: %s)\n",
                     folder.c_str(), options.adminName.c_str(), options.adminPassword.c_str());
    }
    wipe(options.adminPassword);
    return failure;
}

}  // namespace archvane::host
