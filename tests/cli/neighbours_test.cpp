// SPDX-License-Identifier: GPL-3.0-or-later
// archvane among neighbours: what surrounds the machine folder (the log's
// other names, the folder swapped while a command runs, another writer of
// the firmware variables) must not reach into what archvane does, and what
// archvane does must not reach out of the machine.

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/temporary_folder.h"

namespace archvane::cli {
namespace {

namespace fs = std::filesystem;
using archvane::testing::readFile;
using archvane::testing::writeFile;
using testing::ChildResult;
using Json = nlohmann::json;

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

class NeighbourTest : public ::testing::Test {
  protected:
    testing::Environment environment() const {
        return {{"PATH", "/usr/bin:/bin"},
                {"HOME", (m_temp / "home").string()},
                {"XDG_STATE_HOME", (m_temp / "state").string()},
                {"LC_ALL", "C"}};
    }

    ChildResult run(const fs::path& program, const std::vector<std::string>& arguments,
                    const std::string& input = "") const {
        return testing::runWithOnly(program, arguments, environment(), input);
    }

    /// A simulated Mac made with `macsim create` as `name`.
    fs::path machine(const std::string& name, const std::string& profile = "default") const {
        const fs::path folder = m_temp / name;
        ChildResult made =
            run(ARCHVANE_MACSIM_BINARY, {"create", folder.string(), "--profile", profile});
        EXPECT_EQ(made.exitCode, 0) << made.err;
        return folder;
    }

    /// Runs the machine's own nvram as an administrator would by hand.
    ChildResult nvram(const fs::path& folder, const std::vector<std::string>& arguments) const {
        testing::Environment variables = environment();
        variables["MACSIM_ROOT"] = folder.string();
        variables["MACSIM_EUID"] = "0";
        return testing::runWithOnly(folder / "usr/sbin/nvram", arguments, variables);
    }

    ChildResult archvane(const fs::path& folder, const std::vector<std::string>& command,
                         const std::string& input = "") const {
        std::vector<std::string> arguments{"--machine", folder.string(), "--json"};
        arguments.insert(arguments.end(), command.begin(), command.end());
        return run(ARCHVANE_BINARY, arguments, input);
    }

    archvane::testing::TemporaryFolder m_folder{"archvane-neighbours"};
    const fs::path m_temp = m_folder.path();
};

// A log with a second name outside the machine is not appended to, by the
// tools or by archvane; archvane says so once, however many tools it runs,
// and the command does its work.
TEST_F(NeighbourTest, AHardLinkedLogIsNotWrittenAndArchvaneSaysSoOnce) {
    const fs::path folder = machine("mac");
    const fs::path outside = m_temp / "outside.log";
    writeFile(outside, "kept\n");
    const fs::path log = folder / "var/log/macsim.log";
    fs::remove(log);
    fs::create_hard_link(outside, log);

    ChildResult checked =
        archvane(folder, {"check", "--user", "admin", "--password-stdin"}, "admin\n");
    EXPECT_EQ(checked.exitCode, 0) << checked.err;
    EXPECT_EQ(occurrences(checked.err, log.string()), 1u) << checked.err;
    EXPECT_EQ(occurrences(checked.err, "\n"), 1u) << checked.err;
    Json report = Json::parse(checked.out, nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << checked.out;
    EXPECT_TRUE(report.at("error").is_null()) << checked.out;
    EXPECT_EQ(report.at("lock").at("authorized"), true);
    EXPECT_EQ(readFile(outside), "kept\n");
}

// A machine folder renamed, and a link to another machine put in its
// place, while a command runs (here by the first lipo of the unlock):
// every tool of the run still acts on the machine archvane opened, so the
// switch's privileged writes land there and the report tells that machine.
TEST_F(NeighbourTest, ASwappedFolderTakesNoWriteOfTheSwitchElsewhere) {
    const fs::path folder = machine("mac");
    const fs::path moved = m_temp / "mac.moved";
    const fs::path other = machine("other");
    fs::create_directories(m_temp / "real");
    fs::create_symlink(ARCHVANE_MACSIM_BINARY, m_temp / "real" / "lipo");
    const fs::path lipo = folder / "usr/bin/lipo";
    fs::remove(lipo);
    writeFile(lipo,
              "#!/bin/sh\n"
              "if [ ! -e '" +
                  (m_temp / "swapped").string() +
                  "' ]; then\n"
                  "  mv '" +
                  folder.string() + "' '" + moved.string() +
                  "' &&\n"
                  "  ln -s '" +
                  other.string() + "' '" + folder.string() +
                  "' &&\n"
                  "  : > '" +
                  (m_temp / "swapped").string() +
                  "'\n"
                  "fi\n"
                  "exec '" +
                  (m_temp / "real" / "lipo").string() + "' \"$@\"\n");
    fs::permissions(lipo, fs::perms::owner_all);
    const std::string otherVariables = readFile(other / "nvram.plist");

    ChildResult switched =
        archvane(folder, {"switch", "x86_64", "--user", "admin", "--password-stdin"}, "admin\n");
    ASSERT_TRUE(fs::exists(m_temp / "swapped")) << "the folder was never swapped";
    EXPECT_EQ(switched.exitCode, 0) << switched.err;
    EXPECT_NE(readFile(moved / "nvram.plist").find("arch=x86_64"), std::string::npos);
    EXPECT_EQ(readFile(other / "nvram.plist"), otherVariables);
    EXPECT_FALSE(fs::exists(other / "var/log/macsim.log"));
    Json report = Json::parse(switched.out, nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << switched.out;
    EXPECT_EQ(report.at("next"), "x86_64");
    EXPECT_EQ(report.at("restartPending"), true);
}

constexpr uid_t kNobody = 65534;

/// What a machine's usr/sbin/nvram is made, in a row below.
enum class Place {
    TheMachineFolder,  // the machine folder itself
    AboveTheMachine,   // the folder that holds the machine folder
    ToolFolder,        // usr/sbin, inside the machine
    Tool,              // usr/sbin/nvram itself, a script
    LinkTarget,        // the program usr/sbin/nvram links to
    LinkTargetFolder,  // the folder of that program
};

// A machine that another user can change runs none of its tools: archvane
// refuses it before the pane loads, naming the entry at fault, its owner
// and its mode, and what to do. The hostile nvram (a script that leaves a
// mark) never runs. Rows that give an entry to another user need root.
TEST_F(NeighbourTest, AMachineThatAnotherUserCanChangeRunsNoneOfItsTools) {
    struct Row {
        const char* name;
        Place place;
        std::optional<uid_t> owner;  // given to this user
        mode_t mode;                 // and these permission bits
    };
    const Row rows[] = {
        {"the machine folder is another user's", Place::TheMachineFolder, kNobody, 0755},
        {"the machine folder is writable by all", Place::TheMachineFolder, std::nullopt, 0777},
        {"the machine folder is sticky and writable by all", Place::TheMachineFolder, std::nullopt,
         01777},
        {"the folder above it is another user's", Place::AboveTheMachine, kNobody, 0755},
        {"the folder above it is writable by its group", Place::AboveTheMachine, std::nullopt,
         0775},
        {"usr/sbin is writable by its group", Place::ToolFolder, std::nullopt, 0775},
        {"usr/sbin is another user's", Place::ToolFolder, kNobody, 0755},
        {"nvram is another user's script", Place::Tool, kNobody, 0755},
        {"nvram is a script writable by all", Place::Tool, std::nullopt, 0777},
        {"nvram links to another user's program", Place::LinkTarget, kNobody, 0755},
        {"nvram links to a program its group can write", Place::LinkTarget, std::nullopt, 0775},
        {"nvram links into another user's folder", Place::LinkTargetFolder, kNobody, 0755},
        {"nvram links into a folder writable by all", Place::LinkTargetFolder, std::nullopt, 0777},
    };
    int round = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.owner && ::geteuid() != 0) continue;
        const fs::path above = m_temp / ("round-" + std::to_string(round++));
        fs::create_directories(above);
        const fs::path folder = machine((above / "mac").lexically_relative(m_temp).string());
        const fs::path mark = m_temp / "the-hostile-tool-ran";
        const std::string script = "#!/bin/sh\n: > '" + mark.string() + "'\nexec '" +
                                   ARCHVANE_MACSIM_BINARY + "' \"$@\"\n";
        const fs::path tool = folder / "usr/sbin/nvram";
        fs::path changed;
        switch (row.place) {
            case Place::TheMachineFolder:
                changed = folder;
                break;
            case Place::AboveTheMachine:
                changed = above;
                break;
            case Place::ToolFolder:
                changed = tool.parent_path();
                break;
            case Place::Tool:
            case Place::LinkTarget:
            case Place::LinkTargetFolder: {
                const fs::path program = row.place == Place::Tool ? tool : above / "theirs/nvram";
                fs::remove(tool);
                writeFile(program, script);
                ::chmod(program.c_str(), 0755);
                if (program != tool) fs::create_symlink(program, tool);
                changed = row.place == Place::LinkTargetFolder ? program.parent_path() : program;
                break;
            }
        }
        if (row.place == Place::TheMachineFolder || row.place == Place::AboveTheMachine ||
            row.place == Place::ToolFolder) {
            // The machine's own nvram, made a script that leaves the mark.
            fs::remove(tool);
            writeFile(tool, script);
            ::chmod(tool.c_str(), 0755);
        }
        if (row.owner) {
            ASSERT_EQ(::chown(changed.c_str(), *row.owner, *row.owner), 0);
        }
        ASSERT_EQ(::chmod(changed.c_str(), row.mode), 0);
        const passwd* user = ::getpwuid(row.owner.value_or(::geteuid()));
        ASSERT_NE(user, nullptr);
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(row.mode));

        ChildResult refused = archvane(folder, {"status"});
        EXPECT_EQ(refused.exitCode, 1) << refused.err;
        EXPECT_FALSE(fs::exists(mark)) << "the hostile tool ran";
        for (const std::string& part :
             {changed.string() + " belongs to " + user->pw_name + " and has mode " + mode,
              std::string("refused"), std::string("chmod go-w")})
            EXPECT_NE(refused.err.find(part), std::string::npos) << part << "\n" << refused.err;
        const Json report = Json::parse(refused.out, nullptr, false);
        EXPECT_TRUE(report.is_object() && report.at("error").is_string() &&
                    "archvane: " + report.at("error").get<std::string>() + "\n" == refused.err)
            << refused.out;
        fs::remove(mark);
        // Given back, so that the folder can be removed whoever the test is.
        ::chmod(changed.c_str(), 0755);
    }
}

// What stays trusted: a machine in a sticky folder that anyone can write
// (as /tmp), its tools links to the build's macsim.
TEST_F(NeighbourTest, AMachineInAStickyFolderAsTmpRunsAsAlways) {
    const fs::path shared = m_temp / "shared";
    fs::create_directories(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const fs::path folder = machine("shared/mac");
    ChildResult status = archvane(folder, {"status"});
    EXPECT_EQ(status.exitCode, 0) << status.err;
    EXPECT_EQ(status.err, "");
}

// The default machine lives in the state folder that XDG_STATE_HOME names:
// one that another user can change is refused before anything is made or
// mended in it, and nothing runs.
TEST_F(NeighbourTest, AStateFolderThatAnotherUserCanChangeHoldsNoDefaultMachine) {
    struct Row {
        const char* name;
        std::optional<uid_t> owner;
        mode_t mode;
        bool machineThere;  // the default machine was made before the folder changed hands
    };
    const Row rows[] = {
        {"a state folder its group can write", std::nullopt, 0775, false},
        {"a state folder of another user", kNobody, 0755, false},
        {"a state folder of another user that holds the machine", kNobody, 0755, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.owner && ::geteuid() != 0) continue;
        const fs::path state = m_temp / "state";
        fs::remove_all(state);
        fs::create_directories(state);
        if (row.machineThere) {
            ChildResult made = run(ARCHVANE_BINARY, {"status"});
            ASSERT_EQ(made.exitCode, 0) << made.err;
        }
        if (row.owner) {
            ASSERT_EQ(::chown(state.c_str(), *row.owner, *row.owner), 0);
        }
        ASSERT_EQ(::chmod(state.c_str(), row.mode), 0);
        std::set<std::string> before;
        for (const auto& entry : fs::recursive_directory_iterator(state))
            before.insert(entry.path().string());

        ChildResult refused = run(ARCHVANE_BINARY, {"status"});
        EXPECT_EQ(refused.exitCode, 1) << refused.err;
        EXPECT_NE(refused.err.find(state.string() + " belongs to "), std::string::npos)
            << refused.err;
        EXPECT_NE(refused.err.find("XDG_STATE_HOME"), std::string::npos) << refused.err;
        std::set<std::string> after;
        for (const auto& entry : fs::recursive_directory_iterator(state))
            after.insert(entry.path().string());
        EXPECT_EQ(after, before);
        ::chmod(state.c_str(), 0755);
    }
}

// macsim create makes every folder of the machine writable by its owner
// alone, whatever the umask, so that archvane trusts the machine it made.
TEST_F(NeighbourTest, AMachineMadeUnderAnOpenUmaskIsTrusted) {
    const mode_t saved = ::umask(0);
    const fs::path folder = machine("lab/mac");
    ::umask(saved);
    for (const auto& entry : fs::recursive_directory_iterator(m_temp / "lab")) {
        if (entry.is_symlink()) continue;
        struct stat status {};
        ASSERT_EQ(::stat(entry.path().c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 022, 0u) << entry.path();
    }
    ChildResult status = archvane(folder, {"status"});
    EXPECT_EQ(status.exitCode, 0) << status.err;
}

/// The words of boot-args as the machine holds it now.
std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> found;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find_first_of(" \t\n", at), text.size());
        if (end > at) found.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return found;
}

// Another writer of the firmware variables adds a word to boot-args between
// the switch's read of them and its write (here at that very moment, from
// the tool that answers the read). Its word is kept: the switch holds the
// lock that every writer of the variables takes, from its read to its
// write, so the other writer waits and then adds its word to what the
// switch wrote.
TEST_F(NeighbourTest, AWordAnotherWriterAddsBetweenTheSwitchsReadAndItsWriteIsKept) {
    const fs::path folder = machine("mac");
    ASSERT_EQ(nvram(folder, {"boot-args=-v"}).exitCode, 0);
    const fs::path real = m_temp / "real" / "nvram";
    fs::create_directories(real.parent_path());
    fs::create_symlink(ARCHVANE_MACSIM_BINARY, real);
    const fs::path count = m_temp / "reads", waiting = m_temp / "waiting";
    const std::string otherWriter =
        "words=$(MACSIM_ROOT='" + folder.string() + "' '" + real.string() +
        "' boot-args | cut -f2-)\n"
        "    MACSIM_ROOT='" +
        folder.string() + "' MACSIM_EUID=0 '" + real.string() + "' \"boot-args=$words debug=1\"\n";
    const fs::path tool = folder / "usr/sbin/nvram";
    fs::remove(tool);
    // The second read is the switch's own (the first is the load's).
    writeFile(tool,
              "#!/bin/sh\n"
              "if [ \"$1\" = -xp ]; then\n"
              "  n=$(($(cat '" +
                  count.string() +
                  "' 2>/dev/null || echo 0) + 1))\n"
                  "  echo $n > '" +
                  count.string() +
                  "'\n"
                  "  '" +
                  real.string() +
                  "' -xp\n"
                  "  [ $n = 2 ] || exit 0\n"
                  "  if flock -n '" +
                  folder.string() +
                  "' true; then\n"
                  "    " +
                  otherWriter +
                  "  else\n"
                  "    : > '" +
                  waiting.string() +
                  "'\n"
                  "  fi\n"
                  "  exit 0\n"
                  "fi\n"
                  "exec '" +
                  real.string() + "' \"$@\"\n");
    fs::permissions(tool, fs::perms::owner_all);

    ChildResult switched =
        archvane(folder, {"switch", "x86_64", "--user", "admin", "--password-stdin"}, "admin\n");
    EXPECT_EQ(switched.exitCode, 0) << switched.err;
    // The load's read, the switch's, and the reading back of what it wrote.
    ASSERT_EQ(readFile(count), "3\n") << "the switch did not read the variables";
    if (fs::exists(waiting)) {
        // The other writer found the variables locked: it goes on now.
        ChildResult later = testing::runWithOnly("/bin/sh", {"-c", otherWriter}, environment());
        EXPECT_EQ(later.exitCode, 0) << later.err;
    }
    ChildResult shown = nvram(folder, {"boot-args"});
    ASSERT_EQ(shown.exitCode, 0) << shown.err;
    const std::vector<std::string> kept = words(shown.out);
    for (const char* word : {"-v", "arch=x86_64", "debug=1"})
        EXPECT_NE(std::find(kept.begin(), kept.end(), word), kept.end())
            << word << " was lost: " << shown.out;
}

}  // namespace
}  // namespace archvane::cli
