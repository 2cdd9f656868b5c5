#include "session/default_machine.h"

#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

#include "base/secrets.h"
#include "macsim/tools/profiles.h"

namespace archvane::session {

namespace fs = std::filesystem;

namespace {

#ifndef ARCHVANE_INSTALLED_BUNDLE
// Where the install puts the bundle, from the programs' folder.
#define ARCHVANE_INSTALLED_BUNDLE "../lib/archvane/Archvane.prefPane"
#endif

using platform::kTools;

/// The machine folder's file for a Mac path ("/usr/bin/lipo").
fs::path toolLink(const fs::path& machineFolder, const char* macPath) {
    return machineFolder / fs::path(macPath).relative_path();
}

/// What the link at `link` names, made absolute against its folder.
fs::path linkTarget(const fs::path& link, std::error_code& ec) {
    fs::path target = fs::read_symlink(link, ec);
    if (ec || target.is_absolute()) return target;
    return link.parent_path() / target;
}

/// Replaces the link at `link` by one to `target` in one step: a new link
/// under a temporary name beside it, renamed over the old one.
bool repoint(const fs::path& link, const fs::path& target) {
    std::string temporary =
        (link.parent_path() / ("." + link.filename().string() + ".XXXXXX")).string();
    // mkstemp only makes the name unique; the file gives way to the link.
    int fd = mkstemp(temporary.data());
    if (fd < 0) return false;
    close(fd);
    if (unlink(temporary.c_str()) != 0 || symlink(target.c_str(), temporary.c_str()) != 0)
        return false;
    if (rename(temporary.c_str(), link.c_str()) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

/// Points the tool links of an existing machine that lost their way at
/// `macsim`; says so on stderr.
void repairToolLinks(const fs::path& folder, const fs::path& macsim, const host::HostWords& words) {
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(folder, ec))) return;
    std::optional<fs::path> formerTarget;
    bool failed = false;
    for (const char* tool : kTools) {
        fs::path link = toolLink(folder, tool);
        if (!fs::is_symlink(fs::symlink_status(link, ec))) continue;
        if (fs::equivalent(link, macsim, ec) && !ec) continue;
        fs::path target = linkTarget(link, ec);
        if (ec) continue;
        const bool dangling = !fs::exists(link, ec);
        // A link to a tool of the person's own is theirs to keep.
        if (!dangling && target.filename() != "macsim") continue;
        if (repoint(link, macsim)) {
            if (!formerTarget) formerTarget = target;
        } else {
            failed = true;
        }
    }
    if (formerTarget)
        std::fprintf(stderr, "%s\n",
                     words
                         .format("The tools of the default simulated Mac led to %1; they now "
                                 "lead to %2.",
                                 {formerTarget->string(), macsim.string()})
                         .c_str());
    if (failed)
        std::fprintf(stderr, "%s\n",
                     words
                         .format("Cannot point the tools of the default simulated Mac at %1: %2",
                                 {macsim.string(), std::strerror(errno)})
                         .c_str());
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

base::Result<void> prepareDefaultMachine(const fs::path& folder, const fs::path& programFolder,
                                         const host::HostWords& words, Repair repair) {
    std::error_code ec;
    // Anything there, even a dangling link, is the person's: never made over.
    if (fs::exists(fs::symlink_status(folder, ec))) {
        if (repair == Repair::Yes) repairDefaultMachine(folder, programFolder, words);
        return {};
    }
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
            base::wipe(options.adminPassword);
            return fail(words.format("Cannot make the folder %1: %2",
                                     {it->string(), std::strerror(errno)}));
        }
    }
    std::optional<std::string> failure;
    if (!fs::exists(options.toolBinary, ec)) {
        failure = words.format(
            "Cannot make the default simulated Mac: the macsim program is "
            "missing at %1.",
            {options.toolBinary.string()});
    } else if (base::Result<void> made = macsim::createMachine(options); !made) {
        failure = words.format("Cannot make the default simulated Mac in %1: %2",
                               {folder.string(), made.error().message});
    } else {
        // A simulated Mac in the user's own private state folder: the note
        // is how the person learns how to unlock it.
        std::fprintf(stderr, "%s\n",
                     words
                         .format("Made a simulated Mac from the default profile in %1 "
                                 "(administrator: %2, password: %3)",
                                 {folder.string(), options.adminName, options.adminPassword})
                         .c_str());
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
