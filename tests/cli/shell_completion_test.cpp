// The shell completions: bash's functions called as bash calls them, with
// COMP_WORDS and COMP_CWORD set, and zsh's file read by zsh.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <sstream>

#include "child_process.h"

#ifdef ARCHVANE_MACSIM_BINARY

namespace archvane::cli {
namespace {

namespace fs = std::filesystem;

class ShellCompletionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "archvane-completion-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_temp = pattern;
        fs::create_directories(m_temp / "machines" / "mac-a");
        fs::create_directories(m_temp / "machines" / "mac-b");
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(m_temp, ec);
    }

    /// What bash offers for `words`, the last being the word completed.
    std::string complete(const std::vector<std::string>& words) {
        std::string array;
        for (const std::string& word : words) array += " '" + word + "'";
        const std::string function =
            fs::path(words.front()).filename() == "macsim" ? "_macsim" : "_archvane";
        std::string script = "source '" + std::string(ARCHVANE_COMPLETION_DIR) +
                             "/archvane.bash' || exit 9\n"
                             "COMP_WORDS=(" +
                             array + ")\nCOMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n" + function +
                             "\nprintf '%s\\n' \"${COMPREPLY[@]}\" | sort | tr '\\n' ' '\n";
        testing::ChildResult run =
            testing::runChild("/bin/bash", {"--norc", "--noprofile", "-c", script},
                              {"PATH=/usr/bin:/bin", "HOME=" + m_temp.string()}, "", m_temp);
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        std::string offered = run.out;
        if (!offered.empty() && offered.back() == ' ') offered.pop_back();
        return offered;
    }

    fs::path m_temp;
};

TEST_F(ShellCompletionTest, BashOffersTheWordsThatFitWhereTheCursorIs) {
    const std::string folders = (m_temp / "machines").string();
    struct Case {
        std::vector<std::string> words;
        std::string offered;  // sorted
    };
    const Case cases[] = {
        {{"archvane", ""}, "check help restart status switch version"},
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
         "--help --json --json=pretty --machine --no --pane --version --yes"},
        {{"archvane", "status", "--j"}, "--json --json=pretty"},
        {{"archvane", "help", "re"}, "restart"},
        {{"archvane", "--machine", folders + "/mac-"}, folders + "/mac-a " + folders + "/mac-b"},
        {{ARCHVANE_MACSIM_BINARY, ""}, "create help profiles show"},
        {{ARCHVANE_MACSIM_BINARY, "create", "--"}, "--admin --help --password-stdin --profile"},
        {{ARCHVANE_MACSIM_BINARY, "create", "m", "--profile", "macb"}, "macbook macbook-core-duo"},
        {{ARCHVANE_MACSIM_BINARY, "create", "m", "--profile", "x"}, "xserve"},
        {{ARCHVANE_MACSIM_BINARY, "show", folders + "/mac-b"}, folders + "/mac-b"},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& word : c.words) shown += "[" + word + "]";
        EXPECT_EQ(complete(c.words), c.offered) << shown;
    }
}

TEST_F(ShellCompletionTest, ZshReadsItsCompletionAndItNamesEveryCommandAndOption) {
    const fs::path file = fs::path(ARCHVANE_COMPLETION_DIR) / "_archvane";
    testing::ChildResult parsed = testing::runChild("/usr/bin/zsh", {"-n", file.string()},
                                                    {"PATH=/usr/bin:/bin"}, "", m_temp);
    EXPECT_EQ(parsed.exitStatus, 0) << parsed.err;
    // What the programs take, the zsh file offers: one list that drifts
    // from the other is a completion that hides a command.
    testing::ChildResult source = testing::runChild("/bin/cat", {file.string()}, {}, "", m_temp);
    for (const char* word :
         {"'status:",         "'check:",    "'switch:", "'restart:",  "'help:",
          "'version:",        "--machine=", "--pane=",  "--json=",    "--user=",
          "--password-stdin", "--dry-run",  "--yes",    "--no",       "(i386 x86_64)",
          "'profiles:",       "'create:",   "'show:",   "--profile=", "--admin="})
        EXPECT_NE(source.out.find(word), std::string::npos) << word;
}

}  // namespace
}  // namespace archvane::cli

#endif
