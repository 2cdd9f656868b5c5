// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated nvram's small program against the full tool (macsim as
// nvram): for every machine and every command line, the same output, the
// same exit status and the same log line. Each case also runs a copy of the
// small program that has no full tool beside it, which tells whether it
// served the case itself (where the store carries its writer's mark and
// matches it) or handed it over: then that copy says it cannot start the
// full tool, and has changed nothing.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include "macsim/machine.h"
#include "macsim/nvram_store.h"
#include "macsim/nvram_store_mark.h"
#include "plist/property_list_io.h"
#include "test_machine.h"

namespace archvane::tools_test {
namespace {

namespace fs = std::filesystem;

// What the copy without a full tool beside it must do with a case. The comparison of the machine's
// own nvram with the full tool is the same for both values; check() uses this one to decide what
// it asks of the third run.
enum class Expect { Served, HandedOver };

// One row of a test: how the machine is made and altered, and how nvram is then called. The
// defaults describe a plain "-xp" on the default profile that is served, so a row names just what
// differs. The rows use designated initialisers, which must follow the order of these fields.
struct Case {
    std::string name;
    std::string profile = macsim::kDefaultProfile;
    // Called at the end of make(), so three times in one check(), each time on a new machine. What
    // it leaves outside the machine's folder is still there at the next call, and it must cope
    // with that.
    std::function<void(const fs::path& root)> prepare = {};
    std::vector<std::string> arguments = {"-xp"};
    // Laid over the variables run() sets, so an entry here replaces the one of the same name,
    // MACSIM_ROOT included.
    archvane::testing::Environment environment = {};
    Expect expect = Expect::Served;
};

/// One run: what it printed and the lines it added to the machine's log,
/// without their time stamps.
struct ToolRun {
    ChildResult result;
    std::vector<std::string> logged;
};

// A log that is missing or not a regular file gives an empty list, not an error, so cases without
// a log compare like the others. Opening a FIFO for reading would wait for a writer.
std::vector<std::string> logLines(const fs::path& root) {
    std::vector<std::string> lines;
    const fs::path file = root / "var/log/macsim.log";
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return lines;  // a FIFO is not read
    std::istringstream log(archvane::testing::readFileIfAny(file));
    // The time stamp takes the first 21 characters and differs from run to run, so it is cut
    // before lines are compared: a line of 30 characters keeps its last 9. A line of 21 or fewer
    // is kept whole, which shows up in a comparison instead of turning into an empty string.
    for (std::string line; std::getline(log, line);)
        lines.push_back(line.size() > 21 ? line.substr(21) : line);
    return lines;
}

// Runs a case on up to three programs and compares what they leave behind. check() calls run() for
// each program, and run() calls make() first, so no run sees what another did to the machine.
class LightNvram : public ::testing::Test {
  protected:
    LightNvram() {
        // The copy with no full tool beside it: lib/archvane/tools/nvram
        // with an empty bin/ where macsim would be.
        fs::create_directories(m_temp.path() / "alone/lib/archvane/tools");
        fs::create_directories(m_temp.path() / "alone/bin");
        fs::copy_file(ARCHVANE_NVRAM_PROGRAM, alone());
    }

    // One fixed path for the machine in every run: messages that name the folder then read the
    // same and can be compared whole.
    fs::path root() const { return m_temp.path() / "machine"; }
    fs::path alone() const { return m_temp.path() / "alone/lib/archvane/tools/nvram"; }

    /// The case's machine, made afresh at the same place for each run.
    void make(const Case& test) {
        // The error code is there because the first run finds no folder to remove. Symbolic links
        // are removed and not followed, so a store outside the machine that a case links to stays.
        std::error_code ec;
        fs::remove_all(root(), ec);
        macsim::CreateOptions options;
        options.folder = root();
        options.profile = test.profile;
        options.toolBinary = macsimProgram();
        options.adminName = "admin";
        options.adminPassword = "admin";
        base::Result<void> made = macsim::makeMachineFromProfile(options);
        // ASSERT_TRUE leaves a function with a bare return, which is why make() returns nothing
        // and reports through the test itself.
        ASSERT_TRUE(made) << made.error().message;
        // Comes last, since the cases alter files that making the machine has put there.
        if (test.prepare) test.prepare(root());
    }

    // Makes the machine, counts its log lines, runs the program and keeps the lines added since.
    // The caller chooses argv0 apart from the program, because macsim acts as nvram by the name it
    // is started under.
    ToolRun run(const Case& test, const fs::path& program, const std::string& argv0) {
        make(test);
        // Read after make(), so the lines that a case's own preparation logged, such as a switch
        // set by asAdministrator(), do not count as the run's.
        const std::vector<std::string> before = logLines(root());
        ChildOptions options;
        options.program = program;
        options.argv0 = argv0;
        options.arguments = test.arguments;
        // The switches are listed with std::nullopt so that the values in the tester's own
        // environment do not decide a case; a case that wants one sets it below.
        options.environment = {{"MACSIM_ROOT", root().string()},
                               {"MACSIM_EUID", std::nullopt},
                               {"MACSIM_READ_ONLY", std::nullopt},
                               {"MACSIM_ROOT_LOCKED", std::nullopt},
                               {"MACSIM_LOG_REFUSED", std::nullopt}};
        // After the defaults, so that the case wins: one case takes MACSIM_ROOT away again by this
        // loop.
        for (const auto& [name, value] : test.environment) options.environment[name] = value;
        ToolRun done{runChild(options), {}};
        const std::vector<std::string> after = logLines(root());
        // With 5 lines before and 7 after, this keeps the last 2. Should the log have become
        // shorter, the smaller count keeps the start within the list, and nothing counts as added.
        done.logged.assign(after.begin() + static_cast<long>(std::min(before.size(), after.size())),
                           after.end());
        return done;
    }

    void check(const Case& test) {
        SCOPED_TRACE(test.name);
        // The reference for both other runs: macsim itself, started under the name nvram.
        const ToolRun full = run(test, macsimProgram(), "nvram");
        // The way a user reaches the tool, through the machine's own path. Whether the small
        // program answers or hands over does not show here; the third run tells that.
        const ToolRun light = run(test, root() / "usr/sbin/nvram", "nvram");
        EXPECT_EQ(light.result.exitCode, full.result.exitCode);
        EXPECT_EQ(light.result.out, full.result.out);
        EXPECT_EQ(light.result.err, full.result.err);
        EXPECT_EQ(light.logged, full.logged);

        const ToolRun lone = run(test, alone(), "nvram");
        // The lone copy has nobody to hand over to, so a right answer with exit status 0 can come
        // from itself alone.
        if (test.expect == Expect::Served) {
            EXPECT_EQ(lone.result.exitCode, 0) << lone.result.err;
            EXPECT_EQ(lone.result.out, full.result.out);
            EXPECT_EQ(lone.result.err, "");
            EXPECT_EQ(lone.logged, full.logged);
        } else {
            // Exit status 1 with this exact message means the program got as far as starting the
            // full tool. Empty output and an unchanged log show that it decided before it printed
            // or logged: otherwise the full tool would repeat that work.
            EXPECT_EQ(lone.result.exitCode, 1);
            EXPECT_EQ(lone.result.err,
                      "nvram: cannot start the full tool beside this program: No such file or "
                      "directory\n");
            EXPECT_EQ(lone.result.out, "");
            EXPECT_TRUE(lone.logged.empty()) << "the hand-over came after a log line";
        }
    }

    // Holds the machine and the lone copy side by side. Cases also put files next to the machine
    // here, and make() does not clear those.
    TemporaryFolder m_temp{"archvane-light-nvram"};
};

/// Rewrites `length` bytes at `offset` of the file in place: the same file,
/// its attributes kept.
void overwriteInPlace(const fs::path& file, std::streamoff offset, const std::string& bytes) {
    // Opened for reading as well, because a stream opened for output alone would empty the file
    // first. The bytes written replace those at the offset, and the rest stays.
    std::fstream stream(file, std::ios::in | std::ios::out | std::ios::binary);
    stream.seekp(offset);
    stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Creates the attribute or replaces it, as the flags are 0. The value is stored without a closing
// null, so its length is the number of characters given.
void setMark(const fs::path& file, const std::string& value) {
    ASSERT_EQ(::setxattr(file.c_str(), MACSIM_STORE_MARK_ATTRIBUTE, value.data(), value.size(), 0),
              0);
}

/// A store of `variables` written as the writer writes it, and marked by
/// hand whatever its size.
void writeMarkedStore(const fs::path& root, const platform::PlistDictionary& variables) {
    const std::string bytes = macsim::storeBytes(variables);
    writeFile(root / "nvram.plist", bytes);
    // macsimStoreMark() fills a buffer the caller provides, so the string gets its full length
    // first. The mark is computed from the same bytes that went into the file and therefore
    // matches it.
    std::string mark(MACSIM_STORE_MARK_DIGITS, '0');
    macsimStoreMark(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    mark.data());
    setMark(root / "nvram.plist", mark);
}

// Has the full tool write the machine's store, as user id 0, so the store comes from its usual
// writer and carries that writer's mark. A failure here ends the preparation and is reported with
// the tool's message.
void asAdministrator(const fs::path& root, const std::vector<std::string>& arguments) {
    ChildOptions options;
    options.program = macsimProgram();
    options.argv0 = "nvram";
    options.arguments = arguments;
    options.environment = {{"MACSIM_ROOT", root.string()}, {"MACSIM_EUID", "0"}};
    ChildResult set = runChild(options);
    ASSERT_EQ(set.exitCode, 0) << set.err;
}

TEST_F(LightNvram, ServesEveryProfileAsTheFullToolDoes) {
    for (const macsim::Profile& profile : macsim::profiles())
        check({.name = profile.name, .profile = profile.name});
}

TEST_F(LightNvram, ServesTheStoresItsWriterMarked) {
    // States of the machine that must not stop the small program from answering: stores its writer
    // wrote, and settings about the user or the log. The read-only case also checks, against the
    // full tool, that no log line appears.
    const std::vector<Case> cases = {
        {.name = "after a switch",
         .prepare = [](const fs::path& root) { asAdministrator(root, {"boot-args=arch=x86_64"}); }},
        {.name = "a store emptied",
         .prepare = [](const fs::path& root) { asAdministrator(root, {"-c"}); }},
        {.name = "as administrator", .environment = {{"MACSIM_EUID", "0"}}},
        {.name = "read-only: no log line", .environment = {{"MACSIM_READ_ONLY", "1"}}},
        {.name = "a log refused elsewhere, fine here",
         .environment = {{"MACSIM_LOG_REFUSED", "1"}}},
        {.name = "no log yet",
         .prepare = [](const fs::path& root) { fs::remove(root / "var/log/macsim.log"); }},
        {.name = "a store filled to what the firmware holds",
         .prepare =
             [](const fs::path& root) {
                 // Fifteen values of 4000 characters, 60,000 in all, set by one call each. Every
                 // variable has its own letter, from a to o, so values that changed places would
                 // show in the output.
                 for (int i = 0; i < 15; ++i)
                     asAdministrator(root, {"variable-" + std::to_string(i) + "=" +
                                            std::string(4000, static_cast<char>('a' + i))});
             }},
    };
    for (const Case& test : cases) check(test);
}

TEST_F(LightNvram, HandsEveryOtherCommandLineOver) {
    // The small program serves the single argument -xp and nothing that merely means the same:
    // -px, -x -p and a repeated -xp are handed over too. Wrong options are in the list because
    // their message and exit status must also be the full tool's.
    for (const std::vector<std::string>& arguments :
         std::vector<std::vector<std::string>>{{},
                                               {"-p"},
                                               {"-x", "-p"},
                                               {"-px"},
                                               {"-xp", "-xp"},
                                               {"boot-args"},
                                               {"-x", "SystemAudioVolume"},
                                               {"boot-args=arch=i386"},
                                               {"-q"}})
        check({.name = ::testing::PrintToString(arguments),
               .arguments = arguments,
               .expect = Expect::HandedOver});
}

TEST_F(LightNvram, HandsOverEveryStoreItDoesNotRecognise) {
    // Captured by reference in the cases below, which is fine as they are run before this function
    // ends.
    auto store = [](const fs::path& root) { return root / "nvram.plist"; };
    const std::vector<Case> cases = {
        {.name = "a byte changed in place",
         .prepare = [&](const fs::path& root) { overwriteInPlace(store(root), 200, "X"); }},
        {.name = "cut short in place",
         .prepare = [&](const fs::path& root) { fs::resize_file(store(root), 120); }},
        {.name = "its mark removed",
         .prepare =
             [&](const fs::path& root) {
                 // The bytes stay as the writer left them; without the attribute there is nothing
                 // to compare them with.
                 ASSERT_EQ(::removexattr(store(root).c_str(), MACSIM_STORE_MARK_ATTRIBUTE), 0);
             }},
        {.name = "another store's mark",
         .prepare = [&](const fs::path& root) { setMark(store(root), "0123456789abcdef"); }},
        {.name = "a mark of another length",
         .prepare = [&](const fs::path& root) { setMark(store(root), "0123"); }},
        {.name = "the same bytes written by hand",
         .prepare =
             [&](const fs::path& root) {
                 const std::string bytes = readFile(store(root));
                 // Removed first so that a new file is made: the attribute belongs to the old file
                 // and goes with it, while the contents stay the same to the byte.
                 fs::remove(store(root));
                 writeFile(store(root), bytes);
             }},
        {.name = "a control character, which the print escapes",
         .prepare = [](const fs::path& root) { asAdministrator(root, {"boot-args=a\x1b[2Jb"}); }},
        {.name = "a binary store",
         .prepare =
             [&](const fs::path& root) {
                 writeFile(store(root),
                           plist::serialize(platform::PlistValue(platform::PlistDictionary{
                                                {"boot-args", "arch=x86_64"}}),
                                            plist::Format::Binary));
             }},
        {.name = "no store", .prepare = [&](const fs::path& root) { fs::remove(store(root)); }},
        {.name = "a store past the size it copies, marked",
         .prepare =
             [](const fs::path& root) {
                 // Eighty values of 4000 characters are 320,000 bytes, against 60,000 in the
                 // largest store served above. The mark is right, so the size alone must lead to
                 // the hand-over.
                 platform::PlistDictionary variables;
                 for (int i = 0; i < 80; ++i)
                     variables["variable-" + std::to_string(i)] = std::string(4000, 'v');
                 writeMarkedStore(root, variables);
             }},
        {.name = "a store that is a folder",
         .prepare =
             [&](const fs::path& root) {
                 fs::remove(store(root));
                 fs::create_directory(store(root));
             }},
        {.name = "a store that is a FIFO",
         .prepare =
             [&](const fs::path& root) {
                 // mkfifo() does not replace an existing file, hence the removal. A plain open for
                 // reading would then wait for a writer that does not come, so this case also
                 // checks that the program ends.
                 fs::remove(store(root));
                 ASSERT_EQ(::mkfifo(store(root).c_str(), 0644), 0);
             }},
        {.name = "a store that leads out of the machine",
         .prepare =
             [&](const fs::path& root) {
                 // Read inside the machine, the link leads to no store.
                 writeMarkedStore(root.parent_path(), {});
                 // The store outside is whole and rightly marked, so a program that followed the
                 // link on the host would find something to serve.
                 fs::remove(store(root));
                 fs::create_symlink(root.parent_path() / "nvram.plist", store(root));
             }},
    };
    // A copy of each row, so that the expectation is set in one place and not repeated in the
    // table.
    for (Case test : cases) {
        test.expect = Expect::HandedOver;
        check(test);
    }
}

TEST_F(LightNvram, HandsOverWhereTheFullToolWouldDoMoreThanServe) {
    auto log = [](const fs::path& root) { return root / "var/log/macsim.log"; };
    // Here the store is good and something around it is not: the log, machine.plist or the way to
    // the machine. The FIFO case removes nothing first, as a new machine has no log file yet and
    // mkfifo() would fail on one.
    const std::vector<Case> cases = {
        {.name = "no log folder: the full tool makes it",
         .prepare = [](const fs::path& root) { fs::remove_all(root / "var/log"); }},
        {.name = "a log with a second name",
         .prepare =
             [&](const fs::path& root) {
                 writeFile(log(root), "");
                 // This name lies beside the machine, where make() does not reach. From the second
                 // run on it exists already, and create_hard_link() would fail on it.
                 fs::remove(root.parent_path() / "elsewhere.log");
                 fs::create_hard_link(log(root), root.parent_path() / "elsewhere.log");
             }},
        {.name = "a log with a second name, already said",
         .prepare =
             [&](const fs::path& root) {
                 // The same log as in the case before, now with MACSIM_LOG_REFUSED set. That
                 // variable alone did not prevent serving earlier, so the second name is what
                 // counts.
                 writeFile(log(root), "");
                 fs::remove(root.parent_path() / "elsewhere.log");
                 fs::create_hard_link(log(root), root.parent_path() / "elsewhere.log");
             },
         .environment = {{"MACSIM_LOG_REFUSED", "1"}}},
        {.name = "a log that is a FIFO",
         .prepare = [&](const fs::path& root) { ASSERT_EQ(::mkfifo(log(root).c_str(), 0644), 0); }},
        {.name = "no machine.plist",
         .prepare = [](const fs::path& root) { fs::remove(root / "machine.plist"); }},
        {.name = "no machine at all", .environment = {{"MACSIM_ROOT", std::nullopt}}},
        {.name = "a machine that is not there",
         .environment = {{"MACSIM_ROOT", "/nonexistent/machine"}}},
        {.name = "a lock handed down on a descriptor that is not there",
         .environment = {{"MACSIM_ROOT_LOCKED", "1"}, {"MACSIM_ROOT", "/proc/self/fd/9"}}},
    };
    for (Case test : cases) {
        test.expect = Expect::HandedOver;
        check(test);
    }
}

// The machine handed down as descriptor 3 with its lock, as a switch runs
// the read of the firmware variables.
TEST_F(LightNvram, ServesTheMachineHandedDownWithItsLock) {
    const Case test{.name = "handed down"};
    // Does not go through run(), because the program must inherit an open descriptor. The machine
    // is new and no preparation has logged anything, so the whole log belongs to the run.
    auto handedDown = [&](const fs::path& program) {
        make(test);
        ChildOptions options;
        // In bash -c, the first word after the script is $0 and the next $1: the program and the
        // machine's folder. The script opens the folder as descriptor 3, then exec replaces the
        // shell with the program, named nvram, which keeps that descriptor.
        options.program = "/bin/bash";
        options.arguments = {"-c", "exec 3<\"$1\"; exec -a nvram \"$0\" -xp", program.string(),
                             root().string()};
        options.environment = {{"MACSIM_ROOT", "/proc/self/fd/3"},
                               {"MACSIM_ROOT_LOCKED", "1"},
                               {"MACSIM_EUID", std::nullopt},
                               {"MACSIM_READ_ONLY", std::nullopt}};
        ChildResult result = runChild(options);
        return ToolRun{result, logLines(root())};
    };
    const ToolRun full = handedDown(macsimProgram());
    // Checked before the lone copy runs, so that two equal failures cannot pass for agreement.
    ASSERT_EQ(full.result.exitCode, 0) << full.result.err;
    const ToolRun lone = handedDown(alone());
    EXPECT_EQ(lone.result.exitCode, 0) << lone.result.err;
    EXPECT_EQ(lone.result.out, full.result.out);
    EXPECT_EQ(lone.result.err, "");
    EXPECT_EQ(lone.logged, full.logged);
}

// What it hands over to must be as trusted as it is: a program beside it
// that others can write is not started. (echo stands in for macsim: it
// shows the command line it was handed, and needs no library of the build.)
TEST_F(LightNvram, StartsNoFullToolThatOthersCanChange) {
    // Where the copy in lib/archvane/tools looks for the full tool: bin/macsim, three folders up.
    const fs::path handedTo = m_temp.path() / "alone/bin/macsim";
    fs::copy_file("/bin/echo", handedTo);
    make({.name = "untrusted"});
    ChildOptions options;
    options.program = alone();
    options.argv0 = "nvram";
    // A command line it does not serve, so that it has to start the program beside it.
    options.arguments = {"-p", "boot-args"};
    options.environment = {{"MACSIM_ROOT", root().string()}};
    ChildResult trusted = runChild(options);
    EXPECT_EQ(trusted.exitCode, 0) << trusted.err;
    // echo prints its arguments without its own name, so this shows both handed on in order and
    // unchanged.
    EXPECT_EQ(trusted.out, "-p boot-args\n");

    fs::permissions(handedTo, fs::perms::group_write, fs::perm_options::add);
    ChildResult refused = runChild(options);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.err,
              "nvram: the full tool beside this program can be changed by someone other than "
              "you and root; it is not started\n");
    EXPECT_EQ(refused.out, "");

    // Nor through a folder that others can write.
    fs::permissions(handedTo, fs::perms::group_write, fs::perm_options::remove);
    fs::permissions(handedTo.parent_path(), fs::perms::others_write, fs::perm_options::add);
    EXPECT_EQ(runChild(options).err, refused.err);
}

}  // namespace
}  // namespace archvane::tools_test
