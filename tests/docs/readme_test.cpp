// SPDX-License-Identifier: GPL-3.0-or-later
// The documentation's steps, run as a person runs them: the README's shell
// blocks for the command line and the fleet, in the README's order, in a
// temporary home on this build tree (a folder in which build/ is the build
// tree and ansible/, docs/ and tests/ are the checkout's); the man pages'
// EXAMPLES with the build's programs on PATH; the man pages' head and foot;
// and the first steps that scripts/run-pane prints. A step that rots fails
// here. Skipped only where a tool a step needs is missing (Ansible, man).

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/child_process.h"
#include "tests/support/temporary_folder.h"
#include "tests/support/terminal_child.h"

namespace archvane::docs {
namespace {

namespace fs = std::filesystem;
using archvane::testing::ChildResult;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// A fenced block of the README: its language ("sh", "yaml", "" ...) and text.
struct Block {
    std::string language;
    std::string text;
};

std::vector<Block> fencedBlocks(const std::string& markdown) {
    std::vector<Block> blocks;
    std::istringstream in(markdown);
    std::optional<Block> open;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("```", 0) == 0) {
            if (open) {
                blocks.push_back(*open);
                open.reset();
            } else {
                open = Block{line.substr(3), ""};
            }
        } else if (open) {
            open->text += line + "\n";
        }
    }
    return blocks;
}

/// The block of `language` that follows the README text `after`.
std::string blockAfter(const std::string& markdown, const std::string& after,
                       const std::string& language) {
    const std::size_t at = markdown.find(after);
    if (at == std::string::npos) return {};
    for (const Block& block : fencedBlocks(markdown.substr(at)))
        if (block.language == language) return block.text;
    return {};
}

/// The lines of `text` that hold every one of `needles`.
std::vector<std::string> linesWith(const std::string& text, const std::string& needle) {
    std::vector<std::string> found;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.find(needle) != std::string::npos) found.push_back(line);
    return found;
}

class DocsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The checkout as the README's reader has it: build/ is this build.
        m_work = m_root / "archvane";
        fs::create_directories(m_work);
        fs::create_directory_symlink(ARCHVANE_BUILD_DIR, m_work / "build");
        for (const char* folder : {"ansible", "docs", "tests", "scripts"})
            fs::create_directory_symlink(fs::path(ARCHVANE_SOURCE_DIR) / folder, m_work / folder);
        fs::create_directories(home());
        fs::create_directories(m_root / "scratch");
        // A home others may enter, as the lab's managed user must (another
        // user than this one when the tests run as root).
        for (const fs::path& folder : {m_root, home()})
            fs::permissions(folder, fs::perms::others_exec | fs::perms::group_exec,
                            fs::perm_options::add);
        m_readme = readFile(fs::path(ARCHVANE_SOURCE_DIR) / "README.md");
        ASSERT_FALSE(m_readme.empty());
    }
    void TearDown() override {
        // The SSH connections Ansible keeps open for a minute (its default),
        // and the lab's sshd instances, if the steps made it.
        shell(
            "for socket in ~/.ansible/cp/*; do\n"
            "  [ ! -S \"$socket\" ] || ssh -o ControlPath=\"$socket\" -O exit lab 2>/dev/null\n"
            "done\n"
            "[ ! -d ~/lab/macs ] || scripts/fleet-lab --stop ~/lab\n");
    }

    fs::path home() const { return m_root / "home"; }

    /// A new person's environment: the temporary home, no state or config
    /// folder of their own, a UTF-8 locale (Ansible wants one) in English.
    std::vector<std::string> environment(const std::string& path = "/usr/bin:/bin") const {
        std::string fullPath = path;
        if (std::string(ARCHVANE_DOCS_ANSIBLE_DIR).size() > 0)
            fullPath += std::string(":") + ARCHVANE_DOCS_ANSIBLE_DIR;
        return {"PATH=" + fullPath, "HOME=" + home().string(), "LC_ALL=C.UTF-8", "TERM=dumb"};
    }

    /// `script` run by bash in the checkout, stopping at the first command
    /// that fails. Its streams are files: a run ends with bash even where a
    /// process it started (an Ansible worker) lingers.
    ChildResult shell(const std::string& script, const std::string& path = "/usr/bin:/bin") {
        archvane::testing::Environment variables;
        for (const std::string& variable : environment(path))
            variables[variable.substr(0, variable.find('='))] =
                variable.substr(variable.find('=') + 1);
        return archvane::testing::runChild(
            {.program = "/bin/bash",
             .arguments = {"-c",
                           "cd " + m_work.string() + " || exit 99\nset -e -o pipefail\n" + script},
             .clearEnvironment = true,
             .environment = variables,
             .streams = archvane::testing::Streams::Files});
    }

    /// `script` run by bash in the checkout on a terminal of its own, where
    /// each "Password for NAME: " prompt is answered with `password`. The
    /// screen and the exit status; a watchdog of 120 s guards against a hang
    /// (not a timing check).
    std::pair<int, std::string> onTerminal(const std::string& script, const std::string& password) {
        archvane::testing::Environment variables;
        for (const std::string& variable : environment())
            variables[variable.substr(0, variable.find('='))] =
                variable.substr(variable.find('=') + 1);
        archvane::testing::TerminalChild terminal(
            {.program = "/bin/bash",
             .arguments = {"-c", "cd " + m_work.string() + " || exit 99\nset -e\n" + script},
             .clearEnvironment = true,
             .environment = variables});
        if (!terminal.started()) return {-1, "bash could not be started on a terminal"};
        std::size_t answered = 0;
        const bool ended = terminal.readToEnd(
            std::chrono::minutes(2), [&](archvane::testing::TerminalChild& shown) {
                static const std::regex prompt("Password for [^:\\n]*: $");
                const std::string unanswered = shown.screen().substr(answered);
                if (std::regex_search(unanswered, prompt)) {
                    EXPECT_TRUE(shown.type(password + "\n"));
                    answered = shown.screen().size();
                }
            });
        // The terminal closed (the steps ended) or nothing came for two
        // minutes (they hang): then they are stopped.
        if (!ended)
            ADD_FAILURE() << "the steps did not end; the terminal showed:\n" << terminal.screen();
        const archvane::testing::TerminalExit exit =
            terminal.waitForExit(ended ? std::chrono::minutes(2) : std::chrono::milliseconds(0));
        return {WIFEXITED(exit.status) ? WEXITSTATUS(exit.status) : -1, terminal.screen()};
    }

    const archvane::testing::TemporaryFolder m_folder{"archvane-docs-test"};
    const fs::path m_root = m_folder.path();
    fs::path m_work;
    std::string m_readme;
};

TEST_F(DocsTest, TheReadmesCommandLineAndFleetStepsRunAsWritten) {
    if (std::string(ARCHVANE_DOCS_ANSIBLE_DIR).empty())
        GTEST_SKIP() << "ansible-playbook is not installed";
    // "Using it": on a terminal, the password typed at each prompt. The
    // window's line needs a display and stays open: the window's own tests
    // cover it.
    std::string using_ = blockAfter(m_readme, "## Using it", "sh");
    ASSERT_NE(using_.find("build/bin/archvane check --user admin"), std::string::npos) << using_;
    std::string runnable;
    std::istringstream lines(using_);
    for (std::string line; std::getline(lines, line);)
        if (line.find("build/bin/archvane-gui") == std::string::npos) runnable += line + "\n";
    const auto [usingStatus, screen] = onTerminal(runnable, "admin");
    EXPECT_EQ(usingStatus, 0) << screen;
    EXPECT_NE(screen.find("\"running\":\"x86_64\""), std::string::npos)
        << "the restart did not bring the 64-bit kernel:\n"
        << screen;

    // Resetting the default machine removes it.
    const std::string reset = blockAfter(m_readme, "### Resetting the default machine", "sh");
    ASSERT_FALSE(reset.empty());
    ChildResult removed = shell(reset);
    EXPECT_EQ(removed.exitCode, 0) << removed.err;
    EXPECT_FALSE(fs::exists(home() / ".local/state/archvane/machine"));

    // The collection, built, installed and documented.
    const std::string collection =
        blockAfter(m_readme, "Build the collection into its tarball", "sh");
    ASSERT_NE(collection.find("ansible-galaxy collection install"), std::string::npos);
    ChildResult installed = shell(collection);
    EXPECT_EQ(installed.exitCode, 0) << installed.out << installed.err;

    // The lab: one Mac per profile, each behind its own sshd.
    const std::string lab = blockAfter(m_readme, "A lab of simulated Macs on this machine", "sh");
    ASSERT_NE(lab.find("scripts/fleet-lab ~/lab"), std::string::npos) << lab;
    ChildResult made = shell(lab);
    ASSERT_EQ(made.exitCode, 0) << made.out << made.err;
    for (const char* mac : {"mac-01", "mac-02", "mac-03"})
        EXPECT_TRUE(fs::exists(home() / "lab/macs" / mac /
                               "home/.local/state/archvane/machine/machine.plist"))
            << mac << "\n"
            << made.err;
    // The inventory it wrote is the one the README shows, with this home.
    const std::string hosts = readFile(home() / "lab/inventory/hosts.yml");
    const std::string shownHosts = blockAfter(m_readme, "`~/lab/inventory/hosts.yml`", "yaml");
    for (const char* line :
         {"    ansible_host: 127.0.0.1", "    ansible_ssh_use_tty: false",
          "    ansible_python_interpreter: /usr/bin/python3", "    mac-03: {ansible_port: "})
        EXPECT_TRUE(shownHosts.find(line) != std::string::npos &&
                    hosts.find(line) != std::string::npos)
            << line << "\n"
            << hosts;
    EXPECT_NE(hosts.find("    archvane: " + (home() / "lab/archvane/bin/archvane").string()),
              std::string::npos)
        << hosts;
    EXPECT_NE(readFile(home() / "lab/inventory/group_vars/macs.yml").find("admin_password"),
              std::string::npos);

    // The playbook the README shows is the one the tests run.
    const std::string playbook =
        blockAfter(m_readme, "The playbook, `archvane.pane.kernel`", "yaml");
    std::string file = readFile(fs::path(ARCHVANE_SOURCE_DIR) / "ansible/playbooks/kernel.yml");
    while (file.rfind("#", 0) == 0) file.erase(0, file.find('\n') + 1);
    EXPECT_EQ(playbook, file);

    // The fleet: what would change, the switch, the switch and restart, the
    // report. mac-02 cannot start the 64-bit kernel, so each switch ends with
    // 2, and the switch's recap is the one the README shows.
    const std::string fleet = blockAfter(m_readme, "Each command turns pipelining on", "sh");
    std::vector<std::string> runs;
    std::istringstream fleetLines(fleet);
    for (std::string line; std::getline(fleetLines, line);)
        if (line.rfind("ANSIBLE_PIPELINING=True ansible-playbook ", 0) == 0) runs.push_back(line);
    ASSERT_EQ(runs.size(), 4u) << fleet;
    const std::string shown =
        blockAfter(m_readme, "A Mac that cannot start the 64-bit kernel fails", "");
    ASSERT_EQ(linesWith(shown, " : ok=").size(), 3u) << shown;
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(runs[i]);
        ChildResult run = shell(runs[i]);
        EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
        EXPECT_NE(run.out.find("fatal: [mac-02]"), std::string::npos) << run.out;
        if (i != 1) continue;
        for (const std::string& line : linesWith(shown, " : ok=")) {
            // "mac-01  : ok=1    changed=1    unreachable=0    failed=0 ..."
            std::smatch counts;
            ASSERT_TRUE(std::regex_search(
                line, counts,
                std::regex(
                    R"((\S+)\s+: ok=(\d+)\s+changed=(\d+)\s+unreachable=(\d+)\s+failed=(\d+))")));
            const std::regex recap(counts[1].str() + R"(\s+: ok=)" + counts[2].str() +
                                   R"(\s+changed=)" + counts[3].str() + R"(\s+unreachable=)" +
                                   counts[4].str() + R"(\s+failed=)" + counts[5].str() + R"(\b)");
            EXPECT_TRUE(std::regex_search(run.out, recap)) << line << "\nnot in\n" << run.out;
        }
        const std::string fatal = linesWith(shown, "fatal: [mac-02]").front();
        const std::string message = fatal.substr(fatal.find("\"msg\": \"") + 8);
        EXPECT_NE(run.out.find(message), std::string::npos) << message << "\nnot in\n" << run.out;
    }
    // The report, as the README shows it after the restart, and its file.
    ChildResult report = shell(runs[3]);
    EXPECT_EQ(report.exitCode, 0) << report.out << report.err;
    const std::string table = blockAfter(m_readme, "And the report, after the restart", "");
    ASSERT_EQ(linesWith(table, "\"mac-0").size(), 3u) << table;
    for (const std::string& line : linesWith(table, "\""))
        EXPECT_NE(report.out.find(line), std::string::npos) << line << "\nnot in\n" << report.out;
    EXPECT_NE(readFile(home() / "lab/fleet.json").find("\"running\": \"x86_64\""),
              std::string::npos);
}

/// The EXAMPLES of a man page, as the commands a shell is given.
std::string examplesOf(const fs::path& page) {
    const std::string text = readFile(page);
    const std::size_t section = text.find("\n.Sh EXAMPLES\n");
    if (section == std::string::npos) return {};
    const std::size_t end = text.find("\n.Sh ", section + 1);
    std::istringstream in(text.substr(section, end - section));
    std::string commands;
    bool literal = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(".Bd -literal", 0) == 0) {
            literal = true;
        } else if (line.rfind(".Ed", 0) == 0) {
            literal = false;
        } else if (literal) {
            // roff's \e is the backslash the shell reads.
            commands += std::regex_replace(line, std::regex(R"(\\e)"), "\\") + "\n";
        }
    }
    return commands;
}

TEST_F(DocsTest, TheManPagesExamplesRunAsWritten) {
    const std::string path = std::string(ARCHVANE_BUILD_DIR) + "/bin:/usr/bin:/bin";
    std::vector<std::string> pages{"macsim", "archvane"};
    if (fs::exists(fs::path(ARCHVANE_BUILD_DIR) / "bin/archvane-gui"))
        pages.push_back("archvane-gui");
    for (const std::string& page : pages) {
        SCOPED_TRACE(page);
        const std::string examples =
            examplesOf(fs::path(ARCHVANE_SOURCE_DIR) / "docs/man" / (page + ".1"));
        ASSERT_FALSE(examples.empty());
        ChildResult run = shell(examples, path);
        EXPECT_EQ(run.exitCode, 0) << examples << "\n" << run.out << run.err;
    }
    if (pages.size() == 3) {
        EXPECT_TRUE(fs::exists(m_work / "pane.png"));  // archvane-gui's picture
    }
}

TEST_F(DocsTest, TheReadmesJsonExampleHoldsEveryKeyOfTheReportInItsOrder) {
    // "with every key always there": the example names them all, as a
    // dry run's report has them.
    const std::string example =
        blockAfter(m_readme, "`--json` prints one object on one line", "json");
    ASSERT_FALSE(example.empty());
    const nlohmann::ordered_json shown = nlohmann::ordered_json::parse(example);
    ChildResult made = shell("build/bin/macsim create ~/mac >/dev/null");
    ASSERT_EQ(made.exitCode, 0) << made.err;
    ChildResult run = shell(
        "echo admin | build/bin/archvane --machine ~/mac --json switch x86_64 --dry-run --user "
        "admin --password-stdin");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const nlohmann::ordered_json report = nlohmann::ordered_json::parse(run.out);
    std::vector<std::string> exampleKeys, reportKeys;
    for (const auto& [key, value] : shown.items()) exampleKeys.push_back(key);
    for (const auto& [key, value] : report.items()) reportKeys.push_back(key);
    EXPECT_EQ(exampleKeys, reportKeys);
    // And the table below it names each one.
    const std::string table = m_readme.substr(m_readme.find("| key | what it holds |"));
    for (const std::string& key : reportKeys)
        EXPECT_NE(table.find("`" + key + "`"), std::string::npos) << key;
}

TEST_F(DocsTest, TheManPagesNameArchvaneInTheirHeadAndFoot) {
    if (std::string(ARCHVANE_DOCS_MAN).empty()) GTEST_SKIP() << "man is not installed";
    for (const char* page : {"archvane", "archvane-gui", "macsim"}) {
        SCOPED_TRACE(page);
        ChildResult shown = archvane::testing::runChild(
            {.program = ARCHVANE_DOCS_MAN,
             .arguments = {"-l",
                           (fs::path(ARCHVANE_SOURCE_DIR) / "docs/man" / (std::string(page) + ".1"))
                               .string()},
             .clearEnvironment = true,
             .environment = {{"PATH", "/usr/bin:/bin"},
                             {"MANWIDTH", "80"},
                             {"MANPAGER", "cat"},
                             {"PAGER", "cat"},
                             {"LC_ALL", "C.UTF-8"}}});
        ASSERT_EQ(shown.exitCode, 0) << shown.err;
        const std::string head = shown.out.substr(0, shown.out.find('\n'));
        std::string rest = shown.out;
        while (!rest.empty() && rest.back() == '\n') rest.pop_back();
        const std::string foot = rest.substr(rest.rfind('\n') + 1);
        EXPECT_NE(head.find("Archvane General Commands Manual"), std::string::npos) << head;
        EXPECT_EQ(foot.rfind("Archvane 1.0", 0), 0u) << foot;
        EXPECT_EQ(shown.out.find("BSD"), std::string::npos) << head << "\n" << foot;
    }
}

/// The width of `line` on a terminal, in columns: one per character (the
/// first steps hold no wide ones).
std::size_t columnsOf(const std::string& line) {
    std::size_t columns = 0;
    for (unsigned char c : line) columns += (c & 0xC0) != 0x80 ? 1 : 0;
    return columns;
}

TEST_F(DocsTest, TheFirstStepsFitEightyColumnsAndRunAsPasted) {
    // scripts/run-pane's hint block: each command on a line of its own under
    // what it does, within 80 columns, whether the commands carry
    // --password-stdin (no terminal) or not.
    ChildResult plain = shell("scripts/first-steps");
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    const auto [status, screen] = onTerminal("scripts/first-steps", "");
    ASSERT_EQ(status, 0) << screen;
    for (const std::string& shown : {plain.out, screen}) {
        std::istringstream in(shown);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            EXPECT_LE(columnsOf(line), 80u) << line;
            lines.push_back(line);
        }
        std::size_t commands = 0;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].rfind("  build/bin/archvane ", 0) != 0) continue;
            ++commands;
            ASSERT_GT(i, 0u);
            EXPECT_EQ(lines[i - 1].rfind("  # ", 0), 0u) << "no description above " << lines[i];
        }
        EXPECT_EQ(commands, 4u) << shown;
    }
    EXPECT_NE(plain.out.find("--password-stdin"), std::string::npos);
    EXPECT_EQ(screen.find("--password-stdin"), std::string::npos);

    // The commands as printed without a terminal, pasted into a shell with
    // the password on standard input, in order, on a fresh default machine.
    std::string pasted;
    for (const std::string& line : linesWith(plain.out, "  build/bin/archvane ")) {
        const std::string command = line.substr(2);
        pasted += (command.find("--password-stdin") != std::string::npos ? "echo admin | " : "") +
                  command + " >/dev/null\n";
    }
    ChildResult ran = shell(pasted);
    EXPECT_EQ(ran.exitCode, 0) << pasted << ran.out << ran.err;
    EXPECT_NE(ran.err.find("Made a simulated Mac"), std::string::npos) << ran.err;
}

}  // namespace
}  // namespace archvane::docs
