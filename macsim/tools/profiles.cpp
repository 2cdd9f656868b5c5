// SPDX-License-Identifier: GPL-3.0-or-later
#include "macsim/tools/profiles.h"

#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "base/error.h"

#include "macsim/atomic_file.h"
#include "macsim/authority.h"
#include "macsim/machine.h"
#include "macsim/macho.h"
#include "macsim/nvram_store.h"
#include "plist/property_list_io.h"

namespace archvane::macsim {

namespace fs = std::filesystem;
using platform::PlistDictionary;
using platform::PlistValue;

namespace {

// Starts from one base Mac and lets each entry change only the fields in which it differs, so a
// new value in the base reaches each profile that does not override it. The order of the add calls
// is the order of profiles(), whose first entry must be the default.
std::vector<Profile> makeProfiles() {
    // The 10.6 kernel file holds x86_64, i386 and ppc slices, in that order;
    // most Macs start the 32-bit kernel unless told otherwise.
    Profile base;
    base.model = "MacBookPro5,1";
    base.runningKernel = "i386";
    base.cpu64BitCapable = true;
    base.systemVersion = "10.6.8";
    base.systemBuild = "10K549";
    // Made here, not kept in a table of the file: nothing is built before
    // main that a run does not use.
    base.kernelArchitectures = {"x86_64", "i386", "ppc"};
    // In each profile runningKernel agrees with what its start settings lead to: the boot file's
    // or boot-args' architecture where one is set, else this default. Change them together.
    base.defaultArchitecture = "i386";

    std::vector<Profile> all;
    // Each call copies the base before adjusting, so one entry's changes cannot leak into the
    // next.
    auto add = [&](std::string name, std::string description, auto&& adjust) {
        Profile profile = base;
        profile.name = std::move(name);
        profile.description = std::move(description);
        adjust(profile);
        all.push_back(std::move(profile));
    };

    add(kDefaultProfile,
        "MacBookPro5,1 on 10.6.8 running the 32-bit kernel, both kernels installed",
        [](Profile&) {});
    add("macbook",
        "MacBook5,1 on 10.6.8: a 64-bit CPU, but a model that cannot start the "
        "64-bit kernel",
        [](Profile& p) {
            p.model = "MacBook5,1";
            // Only the firmware stands in the way here: the CPU flag stays true and the kernel
            // file keeps its x86_64 slice.
            p.boots64BitKernel = false;
        });
    add("macbook-core-duo",
        "MacBook1,1 on 10.6.8: a CPU that cannot run 64-bit code, an i386-only kernel",
        [](Profile& p) {
            p.model = "MacBook1,1";
            p.cpu64BitCapable = false;
            p.kernelArchitectures = {"i386"};
        });
    add("leopard", "MacBookPro4,1 on 10.5.8, whose kernel holds ppc and i386", [](Profile& p) {
        p.model = "MacBookPro4,1";
        p.systemVersion = "10.5.8";
        p.systemBuild = "9L31a";
        p.kernelArchitectures = {"ppc", "i386"};
    });
    add("no-64bit-kernel", "MacBookPro5,1 on 10.6.8 whose kernel file lacks x86_64",
        [](Profile& p) {
            // The reverse of the macbook entry: CPU and firmware still allow a 64-bit start, and
            // only the slice is gone.
            p.kernelArchitectures = {"i386", "ppc"};
        });
    add("macpro-boot-plist",
        "MacPro4,1 on 10.6.8 whose boot configuration file names x86_64, running it",
        [](Profile& p) {
            p.model = "MacPro4,1";
            p.runningKernel = "x86_64";
            // The default architecture stays i386, so the boot configuration file alone accounts
            // for the running x86_64 kernel. Setting this field is also what makes fillMachine
            // write that file.
            p.bootFileArchitecture = "x86_64";
        });
    add("boot-args-64bit",
        "MacBookPro5,1 on 10.6.8 whose boot-args name x86_64, running the 64-bit kernel",
        [](Profile& p) {
            p.runningKernel = "x86_64";
            p.bootArgs = "arch=x86_64";
        });
    add("xserve", "Xserve3,1 on 10.6.8, which starts the 64-bit kernel by default", [](Profile& p) {
        p.model = "Xserve3,1";
        p.runningKernel = "x86_64";
        p.defaultArchitecture = "x86_64";
    });
    // fillMachine compares these paths as whole strings with platform::kTools, so an entry that
    // matches none of them leaves nothing out.
    add("no-lipo", "the default Mac without /usr/bin/lipo",
        [](Profile& p) { p.missingTools = {kLipoPath}; });
    add("no-systemsetup", "the default Mac without /usr/sbin/systemsetup",
        [](Profile& p) { p.missingTools = {kSystemSetupPath}; });
    return all;
}

/// `macPath` below `root`; the Mac paths used here are fixed and absolute.
fs::path under(const fs::path& root, std::string_view macPath) {
    // The leading slash has to go, because joining an absolute path replaces the left side: "/m" /
    // "/usr/bin/lipo" would be "/usr/bin/lipo" on the host, not "/m/usr/bin/lipo". An empty
    // macPath would make substr throw.
    return root / fs::path(std::string(macPath.substr(1)));
}

base::Error fail(std::string message, int code = base::kNoCode) {
    return base::Error{code, std::move(message)};
}

base::Error fail(const std::string& context, const std::error_code& ec) {
    return base::Error{ec.value(), context + ": " + ec.message()};
}

base::Result<void> writeFile(const fs::path& path, std::string_view contents,
                             std::optional<mode_t> mode = std::nullopt,
                             const std::optional<ExtendedAttribute>& attribute = {}) {
    std::error_code ec;
    // Folders that exist already are no error here, so callers may write files in any order
    // without preparing the tree.
    fs::create_directories(path.parent_path(), ec);
    if (ec) return fail("Cannot make the folder " + path.parent_path().string(), ec);
    return writeFileAtomically(path, contents, mode, attribute);
}

base::Result<void> writePlist(const fs::path& path, PlistDictionary dictionary,
                              std::optional<mode_t> mode = std::nullopt) {
    return writeFile(path, plist::serialize(PlistValue(std::move(dictionary)), plist::Format::Xml),
                     mode);
}

/// Takes the group's and others' write permission from the folder `path`
/// (nothing else), whatever the umask made it with: a folder of the machine
/// that they could write would let them change what its tools are, and
/// archvane refuses such a machine.
void keepToItsOwner(const fs::path& path) {
    // lstat, not stat: the machine's tools are links to programs outside it, and chmod follows
    // links. Anything but a real folder is left alone.
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return;
    // Masking with 07777 keeps the setgid and sticky bits while dropping the file type. For
    // example 0775 becomes 0755 and 02777 becomes 02755, while 0700 fails the test and is not
    // touched.
    if (status.st_mode & (S_IWGRP | S_IWOTH))
        (void)::chmod(path.c_str(), status.st_mode & 07777 & ~(S_IWGRP | S_IWOTH));
}

// Writes the whole tree below `root` and returns at the first error without tidying up; the caller
// removes the unfinished folder. `toolBinary` must be absolute, since it ends up in the links.
base::Result<void> fillMachine(const fs::path& root, const Profile& profile,
                               const CreateOptions& options, const fs::path& toolBinary) {
    // Hashed before anything is written, so a password that cannot be hashed leaves no file
    // behind, and the plain text never enters the property list.
    base::Result<std::string> hash = hashPassword(options.adminPassword);
    if (!hash)
        return fail("Cannot keep the administrator's password: " + hash.error().message,
                    hash.error().code);
    PlistDictionary sysctl{
        {"hw.model", profile.model},
        {"hw.machine", profile.runningKernel},
        {"hw.cpu64bit_capable", profile.cpu64BitCapable ? 1 : 0},
    };
    PlistDictionary machine{
        {"Sysctl", std::move(sysctl)},
        {"Administrators", PlistDictionary{{options.adminName, *hash}}},
        {"DefaultArchitecture", profile.defaultArchitecture},
        {"Boots64BitKernel", profile.boots64BitKernel},
    };
    // It holds the administrators' password hashes: for its owner's eyes only.
    if (base::Result<void> written =
            writePlist(root / kMachinePlistName, std::move(machine), kSecretFileMode);
        !written)
        return written;

    PlistDictionary version{
        {"ProductName", "Mac OS X"},
        {"ProductVersion", profile.systemVersion},
        {"ProductUserVisibleVersion", profile.systemVersion},
        {"ProductBuildVersion", profile.systemBuild},
    };
    if (base::Result<void> written =
            writePlist(under(root, kSystemVersionPath), std::move(version));
        !written)
        return written;

    macho::WriteResult kernel = macho::writeKernelFile(profile.kernelArchitectures);
    if (!kernel) return fail("Cannot make the kernel file: " + kernel.error().message);
    // A view into the buffer that `kernel` owns, so `kernel` has to outlive the write below.
    std::string_view kernelBytes(reinterpret_cast<const char*>(kernel->data()), kernel->size());
    if (base::Result<void> written = writeFile(under(root, kKernelPath), kernelBytes); !written)
        return written;

    // A variable every Mac has, so that the firmware variables are not empty.
    PlistDictionary nvram{{"SystemAudioVolume", platform::PlistData{0x32}}};
    // An empty string means the variable does not exist, which is different from one that exists
    // with an empty value.
    if (!profile.bootArgs.empty()) nvram.emplace("boot-args", profile.bootArgs);
    // Serialized once and kept, because the mark passed as the extended attribute is computed from
    // exactly the bytes that go into the file.
    const std::string store = storeBytes(nvram);
    if (base::Result<void> written =
            writeFile(under(root, kNvramStorePath), store, std::nullopt, storeMark(store));
        !written)
        return written;

    if (profile.bootFileArchitecture) {
        PlistDictionary boot{
            {"Kernel", "mach_kernel"},
            {"Kernel Architecture", *profile.bootFileArchitecture},
            {"Kernel Flags", ""},
        };
        if (base::Result<void> written =
                writePlist(under(root, kBootConfigurationPath), std::move(boot));
            !written)
            return written;
    } else {
        // The folder is there on every Mac, the file only when something wrote it.
        std::error_code ec;
        fs::create_directories(under(root, kBootConfigurationPath).parent_path(), ec);
        if (ec) return fail("Cannot make the boot configuration folder", ec);
    }

    for (const char* tool : platform::kTools) {
        bool missing = false;
        // Compares text, not pointers, since `absent` is a std::string; one match is enough to
        // leave the tool out.
        for (const std::string& absent : profile.missingTools) missing |= absent == tool;
        if (missing) continue;
        fs::path link = under(root, tool);
        std::error_code ec;
        fs::create_directories(link.parent_path(), ec);
        // The link holds an absolute path, so it still leads to the program after the staging
        // folder is renamed. It is tried only if its folder could be made, and the check below
        // reports whichever of the two steps failed.
        if (!ec) fs::create_symlink(toolProgram(toolBinary, tool), link, ec);
        if (ec) return fail("Cannot make the tool " + link.string(), ec);
    }

    std::error_code ec;
    fs::create_directories(under(root, kLogPath).parent_path(), ec);
    if (ec) return fail("Cannot make the log folder", ec);
    return {};
}

}  // namespace

fs::path toolProgram(const fs::path& macsim, std::string_view macPath) {
    if (macPath != kNvramPath) return macsim;
    const fs::path light = (macsim.parent_path() / ARCHVANE_BIN_TO_NVRAM).lexically_normal();
    std::error_code ec;
    // The error code keeps a missing file from throwing: it simply counts as not there, and nvram
    // then links to macsim like the other tools.
    return fs::is_regular_file(light, ec) ? light : macsim;
}

const std::vector<Profile>& profiles() {
    // Built on the first call and then kept until the program ends, so the pointers findProfile
    // hands out stay valid. Initialization of a local static is thread-safe.
    static const std::vector<Profile> all = makeProfiles();
    return all;
}

const Profile* findProfile(std::string_view name) {
    for (const Profile& profile : profiles()) {
        if (profile.name == name) return &profile;
    }
    return nullptr;
}

// Checks every option before it changes anything on disk, then builds the machine in a staging
// folder and moves it to the target as the last step.
base::Result<void> makeMachineFromProfile(const CreateOptions& options) {
    const Profile* profile = findProfile(options.profile);
    if (!profile)
        return fail("Unknown profile '" + options.profile + "' (macsim profiles lists them)",
                    EINVAL);
    if (options.adminName.empty()) return fail("The administrator's name is empty", EINVAL);
    if (options.adminPassword.empty()) return fail("The administrator's password is empty", EINVAL);
    if (options.folder.empty()) return fail("No machine folder given", EINVAL);
    if (options.toolBinary.empty())
        return fail("No tool program given for the machine's tools", EINVAL);

    std::error_code ec;
    // The links store this path, so a relative one would be read from each link's own folder
    // instead of the current one.
    const fs::path toolBinary = fs::absolute(options.toolBinary, ec);
    if (ec || !fs::is_regular_file(toolBinary, ec))
        return fail("The tool program " + options.toolBinary.string() + " is not a file", ENOENT);
    const fs::path folder = fs::absolute(options.folder, ec).lexically_normal();
    if (ec) return fail("Cannot find the folder " + options.folder.string(), ec);
    // A trailing slash leaves an empty last component: "/m/mac/" has no filename, and its parent
    // path is "/m/mac". Without this step the staging folder would be made inside the target
    // instead of beside it.
    const fs::path target = folder.has_filename() ? folder : folder.parent_path();
    // Does not follow links, so a link at the target, even one to an empty folder, is refused as
    // not being a folder.
    fs::file_status status = fs::symlink_status(target, ec);
    if (fs::exists(status)) {
        if (!fs::is_directory(status))
            return fail(
                "Cannot make a machine at " + target.string() + ": it exists and is not a folder",
                EEXIST);
        if (!fs::is_empty(target, ec) || ec)
            return fail("Cannot make a machine at " + target.string() +
                            ": the folder exists and is not empty",
                        ENOTEMPTY);
    }
    std::vector<fs::path> madeAbove;
    // Recorded before anything is made, because afterwards new folders cannot be told from old
    // ones, and only new ones may have their permissions changed. With only /a present, a target
    // of /a/b/c/mac records /a/b/c and then /a/b.
    for (fs::path above = target.parent_path(); !above.empty() && !fs::exists(above, ec);
         above = above.parent_path()) {
        madeAbove.push_back(above);
        // The root is its own parent, so without this the loop could run forever there.
        if (above == above.parent_path()) break;
    }
    fs::create_directories(target.parent_path(), ec);
    if (ec) return fail("Cannot make the folder " + target.parent_path().string(), ec);
    for (const fs::path& made : madeAbove) keepToItsOwner(made);

    // Filled under a temporary name beside the target, then renamed into
    // place: a failure part way leaves no half-made machine behind. rename(2)
    // replaces an empty folder, so an empty target is fine.
    std::string staging =
        (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
    // mkdtemp overwrites the X's in place, so `staging` holds the real name from here on. Being
    // beside the target keeps both on one file system, which rename needs.
    if (!::mkdtemp(staging.data()))
        return base::errnoError(errno, "Cannot make a folder beside " + target.string());
    // `filled` carries the first failure through the steps below: each runs only while it holds
    // success, so cleaning up happens in one place.
    base::Result<void> filled = fillMachine(staging, *profile, options, toolBinary);
    if (filled) {
        // Does not descend through links to folders, so the walk stays inside the staging tree.
        // The staging folder itself is not visited; its mode is set next.
        for (auto entry = fs::recursive_directory_iterator(staging, ec);
             !ec && entry != fs::recursive_directory_iterator(); entry.increment(ec))
            keepToItsOwner(entry->path());
    }
    // mkdtemp makes the folder 0700. Opening it up before the rename means the machine never
    // appears under its final name with the wrong mode.
    if (filled && ::chmod(staging.c_str(), 0755) != 0)
        filled = base::errnoError(errno, "Cannot set the permissions of " + staging);
    if (filled && ::rename(staging.c_str(), target.c_str()) != 0)
        filled = base::errnoError(errno, "Cannot make a machine at " + target.string());
    // Removes the tool links themselves, not the programs they lead to. The outcome goes to `ec`,
    // so `filled` keeps the error that caused this.
    if (!filled) fs::remove_all(staging, ec);
    return filled;
}

namespace {

/// What the link `name` in the folder `folder` names, made absolute against
/// `shownFolder` (the folder as the person knows it); empty when it is no
/// link.
fs::path linkTarget(int folder, const std::string& name, const fs::path& shownFolder) {
    std::string target(PATH_MAX, '\0');
    const ssize_t length = ::readlinkat(folder, name.c_str(), target.data(), target.size());
    // readlink cuts a long target without saying so and adds no terminator. A result that fills
    // the buffer may be cut, so it counts as unreadable.
    if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return {};
    target.resize(static_cast<std::size_t>(length));
    return fs::path(target).is_absolute() ? fs::path(target) : shownFolder / target;
}

}  // namespace

// Handles each tool on its own: one that cannot be opened, is no link or cannot be replaced does
// not stop the rest, so the result can hold both a repair and a failure.
ToolLinkRepair repointDeadToolLinks(const Machine& machine, const fs::path& toolBinary) {
    ToolLinkRepair repair;
    for (const char* tool : platform::kTools) {
        const fs::path program = toolProgram(toolBinary, tool);
        const fs::path macPath(tool);
        // O_PATH is enough for the calls relative to this folder. Holding it open makes the checks
        // and the replacement act on the same folder even if its path changes meanwhile.
        base::Result<base::FileDescriptor> toolFolder =
            machine.openFile(macPath.parent_path().string(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (!toolFolder) continue;
        const int dir = toolFolder->get();
        const std::string name = macPath.filename().string();
        struct stat link {};
        if (::fstatat(dir, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(link.st_mode))
            continue;
        struct stat pointed {};
        // Without the no-follow flag this asks about the end of the link, so failing to reach it
        // marks the link as dead.
        const bool dangling = ::fstatat(dir, name.c_str(), &pointed, 0) != 0;
        const fs::path target =
            linkTarget(dir, name, machine.resolve(macPath.parent_path().string()));
        if (target.empty()) continue;
        // A link that leads to a program stays, but for an nvram of the
        // layout before its own program (a link to a macsim, where nvram
        // now has a program of its own).
        const bool olderLayout = program.filename() != "macsim" && target.filename() == "macsim";
        // The older-layout case ends by itself: once nvram leads to its own program, the target's
        // filename is no longer "macsim" and later runs pass it by.
        if (!dangling && !olderLayout) continue;
        if (base::Result<void> replaced =
                replaceLinkAtomically(dir, name, program, machine.resolve(tool).string());
            !replaced) {
            repair.failure = std::move(replaced).error();
            repair.failedTarget = program;
        } else if (!repair.formerTarget) {
            repair.formerTarget = target;
            repair.newTarget = program;
        }
    }
    return repair;
}

fs::path defaultAdministratorFile(const fs::path& programFolder) {
    // The same home rule as the state folder: HOME, else the user database.
    std::optional<fs::path> settings;
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // A relative value is ignored, not resolved against the current folder, and the lookup goes on
    // to HOME.
    if (config && fs::path(config).is_absolute()) {
        settings = fs::path(config);
    } else {
        const char* home = std::getenv("HOME");
        std::string homeFolder = home && *home ? home : "";
        if (homeFolder.empty()) {
            // An empty HOME counts as unset. The entry lies in storage that later user database
            // calls may overwrite, so the folder is copied at once. If this fails too, only the
            // shipped file is left.
            if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir)
                homeFolder = entry->pw_dir;
        }
        if (!homeFolder.empty()) settings = fs::path(homeFolder) / ".config";
    }
    if (settings) {
        // Anything there, even a dangling link, is the person's choice: a
        // broken file is reported, not passed over for the shipped one.
        const fs::path own = *settings / "archvane" / kDefaultAdministratorFileName;
        std::error_code ec;
        if (fs::exists(fs::symlink_status(own, ec))) return own;
    }
    // The ".." is removed as text, without asking the file system: "/opt/bin" gives
    // "/opt/share/archvane/" and the file's name.
    return (programFolder / ".." / "share" / "archvane" / kDefaultAdministratorFileName)
        .lexically_normal();
}

base::Result<DefaultAdministrator> readDefaultAdministrator(const fs::path& programFolder) {
    const fs::path file = defaultAdministratorFile(programFolder);
    auto refuse = [&](const std::string& why, int code = base::kInvalidData) {
        return base::Error{code,
                           "The default administrator's settings " + file.string() + " " + why};
    };
    std::error_code ec;
    // Follows links, unlike the check that chose the file, so a dangling link of the user's is
    // reported here as missing.
    if (!fs::exists(file, ec)) return refuse("are missing", ENOENT);
    plist::ParseResult parsed = plist::parseFile(file);
    // The parser's message names the file already.
    if (!parsed)
        return base::Error{
            base::kInvalidData,
            "Cannot read the default administrator's settings: " + parsed.error().message};
    // Points into `parsed`, as do the strings found below, so the return value copies them out
    // before `parsed` goes away.
    const PlistDictionary* settings = parsed->value.dictionary();
    if (!settings) return refuse("are not a dictionary");
    const std::string* name = platform::findString(*settings, "Name");
    const std::string* password = platform::findString(*settings, "Password");
    if (!name || name->empty()) return refuse("have no Name (a non-empty string)");
    if (!password || password->empty()) return refuse("have no Password (a non-empty string)");
    return DefaultAdministrator{*name, *password};
}

}  // namespace archvane::macsim
