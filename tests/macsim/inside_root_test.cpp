// SPDX-License-Identifier: GPL-3.0-or-later
// Links in a machine folder never lead out of it: each path of the simulated
// Mac, read or written by the services and the simulated boot, with a link
// in its place or in a folder on its way that points outside. Every case
// runs twice, with the kernel's resolution and with the walk by hand that
// stands in where the kernel lacks openat2.

#include "macsim/inside_root.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "child_main.h"
#include "macsim/atomic_file.h"
#include "macsim/authority.h"
#include "macsim/boot.h"
#include "macsim/services.h"
#include "temp_machine.h"
#include "tests/support/files.h"

namespace archvane::macsim {
// How a test name's parameter reads in a report.
static void PrintTo(Resolution resolution, std::ostream* out) {
    *out << (resolution == Resolution::Kernel ? "kernel" : "walk");
}
}  // namespace archvane::macsim

namespace archvane::macsim::testing {
namespace {

namespace fs = std::filesystem;
using archvane::testing::readFile;

/// Everything below `folder`: each entry's path with a file's bytes, a
/// link's target or "(folder)".
std::map<std::string, std::string> contentsOf(const fs::path& folder) {
    // The map sorts by path, so two snapshots compare equal whatever order the directory iterator
    // returns the entries in.
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().lexically_relative(folder).string();
        // Links are tested first because is_directory follows them: a link to a folder would
        // otherwise be noted as a folder, and a link to a program would have its whole file read.
        if (entry.is_symlink())
            entries[name] = "-> " + fs::read_symlink(entry.path()).string();
        else if (entry.is_directory())
            entries[name] = "(folder)";
        else
            entries[name] = readFile(entry.path());
    }
    return entries;
}

const char* nameOf(Resolution resolution) {
    return resolution == Resolution::Kernel ? "kernel" : "walk";
}

/// Each test runs with both resolutions; the process's choice is put back.
class InsideRootTest : public ::testing::TestWithParam<Resolution> {
  protected:
    // The resolution is a setting of the whole process, so it is made before each test body and
    // applies to every path the body opens through the machine.
    void SetUp() override { setResolution(GetParam()); }
    // GoogleTest calls this after a failed ASSERT too, so a broken Walk test does not leave its
    // setting to the tests that run later.
    void TearDown() override { setResolution(Resolution::Kernel); }
};

// GoogleTest puts this name at the end of the test's full name, so it has to be unique within the
// suite and made of letters, digits or underscores.
std::string resolutionName(const ::testing::TestParamInfo<Resolution>& info) {
    return nameOf(info.param);
}

INSTANTIATE_TEST_SUITE_P(BothResolutions, InsideRootTest,
                         ::testing::Values(Resolution::Kernel, Resolution::Walk), resolutionName);

/// A folder outside the machine with a file in it, and a machine folder.
struct Folders {
    // Declared before outside, whose initializer calls machine.root(); members are initialized in
    // the order of their declaration.
    TempMachine machine;
    // A sibling of the machine folder, named after it: for a root "/tmp/m1" this is
    // "/tmp/m1/../m1-outside". The path keeps its ".." and therefore resolves only while the root
    // exists.
    fs::path outside = machine.root() / ".." / (machine.root().filename().string() + "-outside");
    Folders() {
        fs::create_directories(outside);
        std::ofstream(outside / "secret.txt") << "outside";
    }
    // The body runs before the machine member is destroyed, so the root that the outside path
    // leads through is still there.
    ~Folders() {
        // With an error code remove_all reports a failure without throwing, as a destructor must
        // not let an exception out.
        std::error_code ec;
        fs::remove_all(outside, ec);
    }
    // The path must not begin with a slash, because joining an absolute path would drop the root.
    fs::path in(const std::string& relative) const { return machine.root() / relative; }
    void link(const std::string& relative, const fs::path& target) const {
        fs::create_directories(in(relative).parent_path());
        std::error_code ec;
        // Whatever stands at the place goes first, a file or a full folder, since create_symlink
        // fails on an existing name. An existing link is itself removed and its target stays.
        fs::remove_all(in(relative), ec);
        fs::create_symlink(target, in(relative));
    }
};

// Gives either the file's text or "error N" with the errno value, so one string comparison covers
// both outcomes.
std::string readInRoot(int root, const std::string& relative) {
    base::Result<base::FileDescriptor> file = openInRoot(root, relative, O_RDONLY);
    if (!file) return "error " + std::to_string(file.error().code);
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = ::read(file->get(), buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

TEST_P(InsideRootTest, LinksAreFollowedWithTheMachineFolderAsTheRoot) {
    Folders folders;
    const fs::path root = folders.machine.root();
    std::ofstream(root / "inside.txt") << "inside";
    fs::create_directories(root / "a/b");
    std::ofstream(root / "a/b/file.txt") << "deep";
    // O_PATH gives a descriptor that merely marks the folder as the starting point for lookups;
    // its contents cannot be read through it.
    base::FileDescriptor rootFd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(rootFd);

    struct Case {
        const char* name;
        const char* link;      // the link made below the root
        std::string target;    // what it points to
        const char* path;      // what is opened
        std::string expected;  // what is read, or "error N"
    };
    // An absolute target starts again at the machine folder, so "/inside.txt" opens inside.txt
    // there, while the host path of secret.txt names nothing there and gives ENOENT. A ".." at the
    // root stays at the root, so eight of them still reach inside.txt. A relative target counts
    // from the link's own folder: a/short points to b, which makes a/short/file.txt the file
    // a/b/file.txt.
    const std::vector<Case> cases = {
        {"absolute target outside", "abs", (folders.outside / "secret.txt").string(), "abs",
         "error " + std::to_string(ENOENT)},
        {"absolute target as a Mac path", "mac", "/inside.txt", "mac", "inside"},
        {"climbing out with ..", "up", "../../../../../../../../inside.txt", "up", "inside"},
        {"folder link outside", "out", folders.outside.string(), "out/secret.txt",
         "error " + std::to_string(ENOENT)},
        {"folder link to .. of the root", "top", "..", "top/inside.txt", "inside"},
        {"relative folder link", "a/short", "b", "a/short/file.txt", "deep"},
        {"chain of links", "chain", "mac", "chain", "inside"},
        {"a loop", "loop", "loop", "loop", "error " + std::to_string(ELOOP)},
        {"the kernel's process files", "self", "/proc/self/root/etc/hostname", "self",
         "error " + std::to_string(ENOENT)},
        {"no link at all", "", "", "a/b/file.txt", "deep"},
    };
    // The rows share one root and their links stay in place, so the order matters: "chain" needs
    // the link "mac" from an earlier row.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (*c.link) fs::create_symlink(c.target, root / c.link);
        EXPECT_EQ(readInRoot(rootFd.get(), c.path), c.expected);
    }
}

TEST_P(InsideRootTest, CreatingThroughALinkStaysInsideAndExclusiveCreationFollowsNone) {
    Folders folders;
    const fs::path root = folders.machine.root();
    base::FileDescriptor rootFd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    // Taken before any creation is tried, to be compared once all of them are done.
    const auto outsideBefore = contentsOf(folders.outside);

    // A dangling link to an absolute path: the file is made where that path
    // lies in the machine, if its folder is there.
    fs::create_symlink("/made.txt", root / "dangling");
    // O_CREAT without O_EXCL follows the dangling link, so the new file is made.txt at the
    // machine's root and not a file in the host's root folder.
    base::Result<base::FileDescriptor> made =
        openInRoot(rootFd.get(), "dangling", O_WRONLY | O_CREAT, 0644);
    ASSERT_TRUE(made) << made.error().message;
    EXPECT_TRUE(fs::exists(root / "made.txt"));

    // Read below the machine folder, this host path has no parent folder, so the file cannot be
    // created and the open has to fail.
    fs::create_symlink(folders.outside / "new.txt", root / "away");
    base::Result<base::FileDescriptor> away =
        openInRoot(rootFd.get(), "away", O_WRONLY | O_CREAT, 0644);
    EXPECT_FALSE(away);
    // With O_EXCL the name itself must be free. The link already takes it, so the answer is EEXIST
    // and the link is not followed.
    base::Result<base::FileDescriptor> exclusive =
        openInRoot(rootFd.get(), "dangling", O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_FALSE(exclusive);
    EXPECT_EQ(exclusive.error().code, EEXIST);
    EXPECT_EQ(contentsOf(folders.outside), outsideBefore);
}

TEST_P(InsideRootTest, EveryPathOfTheMachineStaysInsideWithALinkOnItsWay) {
    struct Case {
        const char* name;
        const char* link;  // below the machine folder
        bool folder;       // the link stands for a folder (its target is the outside folder)
        // Runs with the link in place. An ASSERT inside it returns from the check alone, so the
        // loop still compares the outside folder afterwards.
        std::function<void(Folders&)> check;
    };
    // What an outside copy of each file would say if it were read.
    auto writeOutside = [](Folders& f) {
        // The files lie flat in the outside folder under the names they have in the machine, so
        // both a link to the file and a link to its folder would lead to them.
        const fs::path out = f.outside;
        std::ofstream(out / "nvram.plist") << plist::serialize(
            platform::PlistDictionary{{"boot-args", "arch=x86_64"}}, plist::Format::Xml);
        std::ofstream(out / "com.apple.Boot.plist") << plist::serialize(
            platform::PlistDictionary{{"Kernel Architecture", "x86_64"}}, plist::Format::Xml);
        std::ofstream(out / "SystemVersion.plist") << plist::serialize(
            platform::PlistDictionary{{"ProductVersion", "10.5.8"}}, plist::Format::Xml);
        // This kernel has an x86_64 slice while the machine's own has just i386, so reading the
        // wrong one would show in kernelHasX86_64.
        std::ofstream(out / "mach_kernel") << kernelFile({"i386", "x86_64"});
        std::ofstream(out / "macsim.log") << "outside log\n";
        // A copy of a valid machine.plist, so that a refusal to open the machine is due to the
        // link and not to the contents.
        std::ofstream(out / "machine.plist") << readFile(f.machine.root() / "machine.plist");
        fs::create_symlink(fs::read_symlink("/proc/self/exe"), out / "nvram");
    };
    auto machineOf = [](Folders& f) {
        base::Result<Machine> machine = Machine::open(f.machine.root());
        // EXPECT is used because ASSERT needs a function that returns void; a failure is handed on
        // as nullopt.
        EXPECT_TRUE(machine);
        return machine ? std::optional<Machine>(*machine) : std::nullopt;
    };
    // Gives nullopt both when the machine does not open and when its boot inputs cannot be read,
    // so callers assert the result before they use it.
    auto boot = [&](Folders& f) -> std::optional<BootInputs> {
        std::optional<Machine> machine = machineOf(f);
        if (!machine) return std::nullopt;
        base::Result<BootInputs> inputs = readBootInputs(*machine);
        return inputs ? std::optional<BootInputs>(*inputs) : std::nullopt;
    };
    // The services read no version through a link out of the machine: 0.
    auto systemVersionUnread = [&](Folders& f) {
        std::optional<Machine> machine = machineOf(f);
        MacsimAuthority authority(*machine);
        MacsimServices services(*machine, authority);
        // Starts at -1, so the 0 expected below shows that the call wrote the value.
        std::int32_t version = -1;
        EXPECT_EQ(services.gestalt(platform::kGestaltSystemVersion, &version), 0);
        EXPECT_EQ(version, 0);
    };
    // Whether the line gets written is left open, hence the discarded result. What counts is that
    // the outside log stays as it was, which the loop checks.
    auto log = [&](Folders& f) {
        if (std::optional<Machine> machine = machineOf(f))
            (void)appendToMachineLog(*machine, "test", "a line");
    };

    const std::vector<Case> cases = {
        {"the log", "var/log/macsim.log", false, log},
        {"the log, dangling", "var/log/macsim.log", false,
         [&](Folders& f) {
             // Replaces the link made by the loop with one whose target does not exist. If the log
             // were created through it, created.log would appear in the outside snapshot.
             fs::remove(f.in("var/log/macsim.log"));
             fs::create_symlink(f.outside / "created.log", f.in("var/log/macsim.log"));
             log(f);
         }},
        {"the log's folder", "var/log", true, log},
        {"the firmware variables", "nvram.plist", false,
         [&](Folders& f) {
             std::optional<BootInputs> inputs = boot(f);
             ASSERT_TRUE(inputs);
             // The outside copy says arch=x86_64, so any value here would have come through the
             // link.
             EXPECT_EQ(inputs->bootArgs, std::nullopt);
             std::optional<Machine> machine = machineOf(f);
             base::Result<LockedFolder> locked =
                 LockedFolder::lock(*machine, "/", LockedFolder::Make::No);
             ASSERT_TRUE(locked);
             // The replacement must take the place of the link itself. Writing through it would
             // change the outside nvram.plist, which the loop would notice.
             EXPECT_TRUE(locked->replace("nvram.plist", "new"));
             EXPECT_EQ(readFile(f.in("nvram.plist")), "new");
         }},
        {"the boot configuration file",
         "Library/Preferences/SystemConfiguration/com.apple.Boot.plist", false,
         [&](Folders& f) {
             std::optional<BootInputs> inputs = boot(f);
             ASSERT_TRUE(inputs);
             EXPECT_EQ(inputs->kernelArchitecture, std::nullopt);
             std::optional<Machine> machine = machineOf(f);
             MacsimAuthority authority(*machine);
             MacsimServices services(*machine, authority);
             // The services are asked for the same file as the boot, since both ways of reading
             // have to refuse the link.
             EXPECT_EQ(services.dictionaryWithContentsOfFile(kBootConfigurationPath), std::nullopt);
         }},
        {"the boot configuration folder", "Library/Preferences/SystemConfiguration", true,
         [&](Folders& f) {
             std::optional<BootInputs> inputs = boot(f);
             ASSERT_TRUE(inputs);
             EXPECT_EQ(inputs->kernelArchitecture, std::nullopt);
             std::optional<Machine> machine = machineOf(f);
             MacsimAuthority authority(*machine);
             MacsimServices services(*machine, authority);
             EXPECT_FALSE(services.fileExistsAtPath(kBootConfigurationPath));
             // Make::Yes allows missing folders to be created. Both a refusal and a success are
             // accepted here; after a success the replacement must work, and in either case the
             // outside folder must not change.
             base::Result<LockedFolder> locked = LockedFolder::lock(
                 *machine, "/Library/Preferences/SystemConfiguration", LockedFolder::Make::Yes);
             if (locked) {
                 EXPECT_TRUE(locked->replace("com.apple.Boot.plist", "new"));
             }
         }},
        {"machine.plist", "machine.plist", false,
         [&](Folders& f) {
             // Opened directly and not with machineOf, which would count the expected failure as
             // an error.
             base::Result<Machine> machine = Machine::open(f.machine.root());
             ASSERT_FALSE(machine);
             EXPECT_NE(machine.error().message.find("machine.plist"), std::string::npos)
                 << machine.error().message;
         }},
        {"the system version", "System/Library/CoreServices/SystemVersion.plist", false,
         systemVersionUnread},
        {"the system version's folder", "System/Library/CoreServices", true, systemVersionUnread},
        {"the kernel file", "mach_kernel", false,
         [&](Folders& f) {
             // The boot inputs are still readable with the kernel behind a link; the outside
             // kernel's x86_64 slice just must not be seen.
             std::optional<BootInputs> inputs = boot(f);
             ASSERT_TRUE(inputs);
             EXPECT_FALSE(inputs->kernelHasX86_64);
         }},
        {"a tool's folder", "usr/sbin", true,
         [&](Folders& f) {
             std::optional<Machine> machine = machineOf(f);
             MacsimAuthority authority(*machine);
             MacsimServices services(*machine, authority);
             // The outside folder does hold an nvram that links to this test program, so following
             // the folder link would make the tool exist and start.
             EXPECT_FALSE(services.fileExistsAtPath("/usr/sbin/nvram"));
             EXPECT_FALSE(machine->toolPath("/usr/sbin/nvram"));
             std::unique_ptr<platform::Pipe> pipe = services.makePipe();
             std::unique_ptr<platform::Task> task = services.makeTask();
             task->setLaunchPath("/usr/sbin/nvram");
             task->setStandardOutput(*pipe);
             // The refusal must come as an exception from launch itself, before any program runs.
             EXPECT_THROW(task->launch(), platform::LaunchException);
         }},
        {"the folder above the tools", "usr", true,
         [&](Folders& f) {
             std::optional<Machine> machine = machineOf(f);
             // The outside folder has sbin/nvram, so this would be true if the link at usr were
             // followed. The machine's own usr/bin/tool went away when the link replaced usr.
             EXPECT_FALSE(machine->exists("/usr/sbin/nvram"));
             EXPECT_FALSE(machine->exists("/usr/bin/tool"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new machine and outside folder, so nothing a check writes can reach the
        // next one.
        Folders folders;
        // The files are first made as plain ones inside the machine, each with the folders above
        // it, so that every case differs from an ordinary machine by its link alone.
        folders.machine.writeFile(kNvramStorePath, "");
        folders.machine.writeFile(kBootConfigurationPath, "");
        folders.machine.writeFile(kSystemVersionPath, "");
        folders.machine.writeFile(kKernelPath, kernelFile({"i386"}));
        folders.machine.writeFile(kLogPath, "");
        writeOutside(folders);
        fs::create_directories(folders.outside / "sbin");
        fs::create_symlink(fs::read_symlink("/proc/self/exe"), folders.outside / "sbin/nvram");
        // A file link keeps its name: var/log/macsim.log points to macsim.log in the outside
        // folder. A folder link points to the outside folder itself, where the same name is then
        // found.
        const fs::path target =
            c.folder ? folders.outside : folders.outside / fs::path(c.link).filename();
        // usr/sbin is the exception and points to the outside sbin, because the tool's program
        // lies there.
        folders.link(c.link, c.folder && std::string(c.link) == "usr/sbin"
                                 ? folders.outside / "sbin"
                                 : target);
        // Taken after the outside files and the link are made, so that any difference comes from
        // the check.
        const auto outsideBefore = contentsOf(folders.outside);
        c.check(folders);
        EXPECT_EQ(contentsOf(folders.outside), outsideBefore) << "something outside changed";
    }
}

TEST_P(InsideRootTest, AToolMayBeALinkToAProgramAnywhere) {
    // By design: the machine's tools link to the macsim program where it
    // was built, and this machine's usr/bin/tool links to this test program.
    TempMachine temp;
    Machine machine = temp.machine();
    MacsimAuthority authority(machine);
    MacsimServices services(machine, authority);
    // A link in the tool's own place may lead out of the machine, unlike a link in a folder on the
    // way to it, as the case for usr/sbin above shows.
    EXPECT_TRUE(services.fileExistsAtPath(kToolPath));
    std::unique_ptr<platform::Pipe> pipe = services.makePipe();
    std::unique_ptr<platform::Task> task = services.makeTask();
    task->setLaunchPath(kToolPath);
    // Asks the child for three bytes, the size expected from the pipe below.
    task->setArguments(childArguments("print", {"3"}));
    task->setStandardOutput(*pipe);
    task->launch();
    // The pipe is read to its end before the wait, because a child that fills a pipe nobody reads
    // would block and never exit.
    EXPECT_EQ(pipe->readDataToEndOfFile().size(), 3u);
    task->waitUntilExit();
    EXPECT_EQ(task->terminationStatus(), 0);
}

}  // namespace
}  // namespace archvane::macsim::testing
