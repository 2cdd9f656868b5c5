// SPDX-License-Identifier: GPL-3.0-or-later
// The shell completions: bash's functions called as bash calls them, with
// COMP_WORDS and COMP_CWORD set, and zsh's file read by zsh.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>

#include "cli/command_line.h"
#include "cli/commands.h"
#include "tests/support/child_process.h"
#include "tests/support/temporary_folder.h"

#ifdef ARCHVANE_MACSIM_BINARY

namespace archvane::cli {
namespace {

namespace fs = std::filesystem;

// Runs the bash completion functions and compares what they offer with expected words and with
// archvane's own tables, kCommands and optionsOf; the zsh file is only parsed and then searched as
// text. complete() carries the bash half: it writes a small script around one command line, runs
// it in a child bash with a cleared environment and returns the offers sorted and joined by single
// spaces. Tests that need an exact answer compare that string, while those that ask whether a word
// is offered at all split it with wordsOf() first. The fixture's folders give path completion
// something to find.
class ShellCompletionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Two folders share the prefix "mac-", so completing it must offer both, while "mac-b"
        // narrows the answer to one.
        fs::create_directories(m_temp / "machines" / "mac-a");
        fs::create_directories(m_temp / "machines" / "mac-b");
    }

    /// What bash offers for `words`, the last being the word completed.
    std::string complete(const std::vector<std::string>& words) {
        std::string array;
        // The quotes keep an empty last word as an array element: {"archvane", ""} becomes
        // ('archvane' ''), so COMP_CWORD is 2 - 1 = 1 and points at the empty word. Unquoted it
        // would vanish and the cursor would sit on the program's name. A word must not hold a
        // single quote itself.
        for (const std::string& word : words) array += " '" + word + "'";
        // macsim is given by its full path, so only the file name can choose the function.
        const std::string program = fs::path(words.front()).filename();
        const std::string function = program == "macsim"         ? "_macsim"
                                     : program == "archvane-gui" ? "_archvane_gui"
                                                                 : "_archvane";
        // A failed source must leave with 9 at once: the script's status is otherwise that of the
        // last command in the pipeline, which would hide it. The function takes no arguments here;
        // it reads the COMP_ variables and leaves its answer in COMPREPLY.
        std::string script = "source '" + std::string(ARCHVANE_COMPLETION_DIR) +
                             "/archvane.bash' || exit 9\n"
                             "COMP_WORDS=(" +
                             array + ")\nCOMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n" + function +
                             "\nprintf '%s\\n' \"${COMPREPLY[@]}\" | sort | tr '\\n' ' '\n";
        // With no locale in the cleared environment, sort orders by bytes, as the expected strings
        // do: "--version" comes before "-V", and "-V" before "-h".
        testing::ChildResult run = testing::runChild(
            {.program = "/bin/bash",
             .arguments = {"--norc", "--noprofile", "-c", script},
             .clearEnvironment = true,
             .environment = {{"PATH", "/usr/bin:/bin"}, {"HOME", m_temp.string()}},
             .streams = testing::Streams::Files});
        // This cannot be an ASSERT, since gtest's fatal assertions need a function that returns
        // void.
        EXPECT_EQ(run.exitCode, 0) << run.err;
        std::string offered = run.out;
        // tr leaves a space after the last word. An empty COMPREPLY still makes printf write one
        // newline, which arrives as " " and becomes "" here.
        if (!offered.empty() && offered.back() == ' ') offered.pop_back();
        return offered;
    }

    archvane::testing::TemporaryFolder m_folder{"archvane-completion"};
    // Initialized from m_folder, so it has to stay declared after it.
    const fs::path m_temp = m_folder.path();
};

/// The words of a completion's answer.
std::set<std::string> wordsOf(const std::string& offered) {
    std::set<std::string> words;
    std::istringstream in(offered);
    for (std::string word; in >> word;) words.insert(word);
    return words;
}

/// The command names of archvane's table, sorted as bash's answer is.
std::string tableCommandNames() {
    // The set puts the names in byte order, whatever order the table has, to match sort's.
    std::set<std::string> names;
    for (const CommandEntry& entry : kCommands) names.emplace(entry.name);
    std::string joined;
    for (const std::string& name : names) joined += (joined.empty() ? "" : " ") + name;
    return joined;
}

TEST_F(ShellCompletionTest, BashOffersTheWordsThatFitWhereTheCursorIs) {
    const std::string folders = (m_temp / "machines").string();
    struct Case {
        std::vector<std::string> words;
        std::string offered;  // sorted
    };
    // An empty last word stands for a cursor after a space. After "switch" it brings the
    // architectures, after "switch x86_64" nothing, since the argument is already there. The value
    // of --machine is passed over, so "st" behind it still completes to a command.
    const Case cases[] = {
        {{"archvane", ""}, tableCommandNames()},
        {{"archvane", "s"}, "status switch"},
        {{"archvane", "--json", "ch"}, "check"},
        {{"archvane", "--machine", folders + "/mac-", "st"}, "status"},
        {{"archvane", "switch", ""}, "i386 x86_64"},
        {{"archvane", "switch", "x"}, "x86_64"},
        {{"archvane", "switch", "x86_64", "--d"}, "--dry-run"},
        {{"archvane", "switch", "x86_64", ""}, ""},
        {{"archvane", "check", "--u"}, "--user"},
        {{"archvane", "check", "--user", ""}, ""},
        {{"archvane", "restart", "--"},
         "--dry-run --help --json --json=pretty --machine --no --once --pane --password-stdin "
         "--timeout --user --verbose --version --yes"},
        {{"archvane", "restart", "--once", ""}, "i386 x86_64"},
        {{"archvane", "restart", "--once", "x86_64", "--u"}, "--user"},
        {{"archvane", "status", "--j"}, "--json --json=pretty"},
        // bash hands "--json=p" over in three words, "--json=" in two.
        {{"archvane", "--json", "=", "p"}, "pretty"},
        {{"archvane", "--json", "="}, "pretty"},
        {{"archvane", "--json", "=", "pretty", "st"}, "status"},
        {{"archvane", "--json", "=", "pretty", "switch", "x"}, "x86_64"},
        {{"archvane", "help", "re"}, "restart"},
        {{"archvane", "--machine", folders + "/mac-"}, folders + "/mac-a " + folders + "/mac-b"},
        {{"archvane-gui", "--"},
         "--help --machine --pane --screenshot --unlock --verbose --version"},
        {{"archvane-gui", "--un"}, "--unlock"},
        {{"archvane-gui", "-"},
         "--help --machine --pane --screenshot --unlock --verbose --version -V -h -platform"},
        {{"archvane-gui", "-platform", "off"}, "offscreen"},
        {{"archvane-gui", "--machine", folders + "/mac-"},
         folders + "/mac-a " + folders + "/mac-b"},
        {{ARCHVANE_MACSIM_BINARY, ""}, "create help profiles restart show"},
        {{ARCHVANE_MACSIM_BINARY, "restart", "m", "--"}, "--help --keys"},
        {{ARCHVANE_MACSIM_BINARY, "restart", "m", "--keys", ""}, "3,2 6,4"},
        {{ARCHVANE_MACSIM_BINARY, "create", "--"}, "--admin --help --password-stdin --profile"},
        {{ARCHVANE_MACSIM_BINARY, "create", "m", "--profile", "macb"}, "macbook macbook-core-duo"},
        {{ARCHVANE_MACSIM_BINARY, "create", "m", "--profile", "x"}, "xserve"},
        {{ARCHVANE_MACSIM_BINARY, "show", folders + "/mac-b"}, folders + "/mac-b"},
    };
    for (const Case& c : cases) {
        std::string shown;
        // Brackets make an empty word visible in a failure: "[archvane][]".
        for (const std::string& word : c.words) shown += "[" + word + "]";
        EXPECT_EQ(complete(c.words), c.offered) << shown;
    }
}

TEST_F(ShellCompletionTest, BashOffersEveryCommandOfTheTableAndEachOfItsOptions) {
    // The completion is a script of its own: a command or an option added
    // to archvane and not to it would be one that the shell hides.
    const std::set<std::string> commands = wordsOf(complete({"archvane", ""}));
    const std::set<std::string> helpTopics = wordsOf(complete({"archvane", "help", ""}));
    for (const CommandEntry& entry : kCommands) {
        const std::string name(entry.name);
        SCOPED_TRACE(name);
        EXPECT_TRUE(commands.count(name));
        EXPECT_TRUE(helpTopics.count(name));
        // The word "--" asks for options instead of arguments.
        const std::set<std::string> options = wordsOf(complete({"archvane", name, "--"}));
        // Checked in one direction: an option offered beyond the table's does not fail here.
        for (const std::string& option : optionsOf(entry.command))
            EXPECT_TRUE(options.count(option)) << option;
    }
}

TEST_F(ShellCompletionTest, ZshReadsItsCompletionAndItNamesEveryCommandAndOption) {
    const fs::path file = fs::path(ARCHVANE_COMPLETION_DIR) / "_archvane";
    // With -n zsh reads the file for syntax and runs none of it, so what it offers has to be
    // checked in its text below.
    testing::ChildResult parsed = testing::runChild({.program = "/usr/bin/zsh",
                                                     .arguments = {"-n", file.string()},
                                                     .clearEnvironment = true,
                                                     .environment = {{"PATH", "/usr/bin:/bin"}},
                                                     .streams = testing::Streams::Files});
    EXPECT_EQ(parsed.exitCode, 0) << parsed.err;
    // What the programs take, the zsh file offers: one list that drifts
    // from the other is a completion that hides a command.
    testing::ChildResult source = testing::runChild({.program = "/bin/cat",
                                                     .arguments = {file.string()},
                                                     .clearEnvironment = true,
                                                     .streams = testing::Streams::Files});
    // Fixed strings cover what the loop over kCommands cannot reach, such as the entries for
    // archvane-gui and macsim.
    for (const char* word :
         {"--machine=", "--pane=", "--json=", "(i386 x86_64)", "'profiles:", "'create:", "'show:",
          "'restart:", "--keys=", "--profile=", "--admin=", "#compdef archvane archvane-gui macsim",
          "archvane-gui) _archvane_gui", "--unlock=", "--screenshot="})
        EXPECT_NE(source.out.find(word), std::string::npos) << word;
    // archvane's commands as its table has them, each command's options in
    // its own branch ("check) ... ;;"), a value's option as "--user=".
    for (const CommandEntry& entry : kCommands) {
        const std::string name(entry.name);
        SCOPED_TRACE(name);
        EXPECT_NE(source.out.find("'" + name + ":"), std::string::npos);
        const std::vector<std::string> options = optionsOf(entry.command);
        // A command without options needs no branch in the file.
        if (options.empty()) continue;
        // The leading space keeps a longer name with the same ending from matching. The first
        // match counts, so the options' branch must be the first place with this text.
        const std::size_t branch = source.out.find(" " + name + ")");
        // Fatal, because substr below throws when it starts at npos.
        ASSERT_NE(branch, std::string::npos) << "no branch for its options";
        // Ending at the first ";;" keeps a later command's options from counting for this one.
        const std::string body = source.out.substr(branch, source.out.find(";;", branch) - branch);
        // The character after the name must be "=" or "[", so a longer option that merely begins
        // with the same letters does not pass for it.
        for (const std::string& option : options)
            EXPECT_TRUE(body.find(option + "=") != std::string::npos ||
                        body.find(option + "[") != std::string::npos)
                << option << " not in\n"
                << body;
    }
}

}  // namespace
}  // namespace archvane::cli

#endif
