// SPDX-License-Identifier: GPL-3.0-or-later
// archvane among neighbours: what surrounds the machine folder (the log's
// other names, the folder swapped while a command runs, another writer of
// the firmware variables) must not reach into what archvane does, and what
// archvane does must not reach out of the machine.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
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
    ASSERT_EQ(readFile(count), "2\n") << "the switch did not read the variables";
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
