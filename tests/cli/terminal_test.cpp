// SPDX-License-Identifier: GPL-3.0-or-later
// The password prompt on a real terminal: archvane runs on a pseudo-terminal,
// and the test plays the person at the keyboard.

#include <gtest/gtest.h>

#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temporary_folder.h"
#include "tests/support/terminal_child.h"

namespace archvane::cli {
namespace {

namespace fs = std::filesystem;

class TerminalTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_environment = {{"PATH", "/usr/bin:/bin"},
                         {"HOME", m_temp.string()},
                         {"XDG_STATE_HOME", (m_temp / "state").string()},
                         {"LANGUAGE", "en"},
                         {"LC_ALL", "C"},
                         {"TERM", "dumb"}};
        testing::ChildResult made =
            testing::runChild({.program = ARCHVANE_MACSIM_BINARY,
                               .arguments = {"create", (m_temp / "machine").string()},
                               .clearEnvironment = true,
                               .environment = m_environment,
                               .streams = testing::Streams::Files});
        ASSERT_EQ(made.exitCode, 0) << made.err;
    }
    void TearDown() override { m_terminal.reset(); }

    /// Starts `archvane ARGUMENTS` on a new pseudo-terminal, as `user` when
    /// one is given.
    void start(const std::vector<std::string>& arguments, std::optional<uid_t> user = {}) {
        launch({.program = ARCHVANE_BINARY,
                .arguments = arguments,
                .clearEnvironment = true,
                .environment = m_environment,
                .user = user});
    }

    /// Starts `archvane ARGUMENTS` on a new pseudo-terminal as a shell starts
    /// a job (testing::TerminalOptions::asJob). m_pid is then the shell's
    /// part, which ends as archvane ends; m_job is archvane.
    void startAsJob(const std::vector<std::string>& arguments) {
        launch({.program = ARCHVANE_BINARY,
                .arguments = arguments,
                .clearEnvironment = true,
                .environment = m_environment,
                .asJob = true});
    }

    void launch(const testing::TerminalOptions& options) {
        m_terminal.emplace(options);
        ASSERT_TRUE(m_terminal->started());
        m_master = m_terminal->terminal();
        m_pid = m_terminal->pid();
        m_job = m_terminal->job();
    }

    /// The state letter of process `pid` (/proc/PID/stat): 'S' sleeping, 'T'
    /// stopped, ...; '?' when it cannot be read.
    static char stateOf(pid_t pid) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        const std::size_t close = line.rfind(')');
        return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
    }

    /// Waits until `done()` holds; false after 30 s (a watchdog against a
    /// hang, not a timing check).
    static bool waitUntil(const std::function<bool()>& done) {
        for (int hundredths = 0; hundredths < 3000; ++hundredths) {
            if (done()) return true;
            usleep(10000);
        }
        return done();
    }

    void setEcho(bool on) { ASSERT_TRUE(m_terminal->setEcho(on)); }

    /// Reads what the terminal shows until `text` appears or the child ends
    /// (a watchdog of 30 s guards against a hang; it is not a timing check).
    bool readUntil(const std::string& text) { return m_terminal->readUntil(text, kWatchdog); }

    bool echoIsOn() { return m_terminal->echoIsOn(); }

    /// What the terminal has shown since archvane started.
    const std::string& screen() const { return m_terminal->screen(); }

    /// The child's wait status. A child still running after 30 s is killed
    /// (a watchdog against a hang, not a timing check), so a fault fails the
    /// test instead of stalling the suite.
    int waitForExit() {
        const testing::TerminalExit exit = m_terminal->waitForExit(kWatchdog);
        if (exit.watchdogFired)
            ADD_FAILURE() << "archvane did not end; the terminal showed: " << screen();
        return exit.status;
    }

    static constexpr std::chrono::seconds kWatchdog{30};
    archvane::testing::TemporaryFolder m_folder{"archvane-tty-test"};
    const fs::path m_temp = m_folder.path();
    testing::Environment m_environment;
    std::optional<testing::TerminalChild> m_terminal;
    int m_master = -1;
    pid_t m_pid = -1;
    pid_t m_job = -1;
};

TEST_F(TerminalTest, ThePasswordIsReadWithoutEchoAndEchoComesBack) {
    start({"--machine", (m_temp / "machine").string(), "--json", "check", "--user", "admin"});
    ASSERT_TRUE(readUntil("Password for admin: ")) << screen();
    EXPECT_FALSE(echoIsOn());
    std::string typed = "admin\n";
    ASSERT_EQ(write(m_master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    readUntil("\"dryRun\":false}");
    EXPECT_TRUE(echoIsOn());
    int status = waitForExit();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << screen();
    EXPECT_NE(screen().find("\"authorized\":true"), std::string::npos) << screen();
    // The one "admin" on the screen is the prompt's: the password was not echoed.
    EXPECT_EQ(screen().find("admin", screen().find("Password for admin") + 18), std::string::npos)
        << screen();
}

TEST_F(TerminalTest, PasswordStdinOnATerminalAsksForThePasswordToo) {
    start({"--machine", (m_temp / "machine").string(), "check", "--user", "admin",
           "--password-stdin"});
    ASSERT_TRUE(readUntil("Password for admin: ")) << screen();
    EXPECT_FALSE(echoIsOn());
    std::string typed = "admin\n";
    ASSERT_EQ(write(m_master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    readUntil("Running now:");
    int status = waitForExit();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << screen();
    EXPECT_EQ(screen().find("admin", screen().find("Password for admin") + 18), std::string::npos)
        << screen();
}

TEST_F(TerminalTest, AnInterruptAtThePromptRestoresEcho) {
    start({"--machine", (m_temp / "machine").string(), "check", "--user", "admin"});
    ASSERT_TRUE(readUntil("Password for admin: ")) << screen();
    EXPECT_FALSE(echoIsOn());
    termios settings{};
    ASSERT_EQ(tcgetattr(m_master, &settings), 0);
    char interrupt = static_cast<char>(settings.c_cc[VINTR]);
    ASSERT_EQ(write(m_master, &interrupt, 1), 1);
    int status = waitForExit();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    EXPECT_TRUE(echoIsOn());
}

TEST_F(TerminalTest, EverySignalThatEndsArchvaneAtThePromptRestoresEchoFirst) {
    std::vector<int> signals{SIGTERM, SIGHUP, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU};
    // The real-time signals too: each ends a program that does not handle it.
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) signals.push_back(signal);
    for (int signal : signals) {
        SCOPED_TRACE(strsignal(signal));
        start({"--machine", (m_temp / "machine").string(), "check", "--user", "admin"});
        ASSERT_TRUE(readUntil("Password for admin: ")) << screen();
        EXPECT_FALSE(echoIsOn());
        ASSERT_EQ(kill(m_pid, signal), 0);
        const int status = waitForExit();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
        EXPECT_TRUE(echoIsOn());
        m_terminal.reset();
    }
}

// While archvane waits for the password it is not dumpable: another process
// of the same user can look neither into its memory nor at its descriptors
// (the kernel then gives its /proc entries to root). Run as a user of its
// own, since root may look into any process.
TEST_F(TerminalTest, AtThePromptNoProcessOfTheSameUserCanLookInside) {
    if (getuid() != 0) GTEST_SKIP() << "needs root, to run archvane as another user";
    const uid_t nobody = 65534;
    // A build in a folder only root can enter (a clone under mktemp -d)
    // cannot be run by another user at all.
    const pid_t probe = fork();
    ASSERT_GE(probe, 0);
    if (probe == 0)
        _exit(setgroups(0, nullptr) == 0 && setgid(nobody) == 0 && setuid(nobody) == 0 &&
                      access(ARCHVANE_BINARY, X_OK) == 0
                  ? 0
                  : 1);
    int probed = 0;
    ASSERT_EQ(waitpid(probe, &probed, 0), probe);
    if (!WIFEXITED(probed) || WEXITSTATUS(probed) != 0)
        GTEST_SKIP() << "another user cannot run " << ARCHVANE_BINARY << " here";
    // The machine that user's own, in a folder it can reach.
    fs::permissions(m_temp, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    ASSERT_EQ(lchown((m_temp / "machine").c_str(), nobody, nobody), 0);
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(m_temp / "machine"))
        ASSERT_EQ(lchown(entry.path().c_str(), nobody, nobody), 0) << entry.path();
    start({"--machine", (m_temp / "machine").string(), "check", "--user", "admin"}, nobody);
    ASSERT_TRUE(readUntil("Password for admin: ")) << screen();
    struct stat entry {};
    ASSERT_EQ(stat(("/proc/" + std::to_string(m_pid) + "/fd").c_str(), &entry), 0);
    EXPECT_EQ(entry.st_uid, 0u) << "archvane's descriptors are open to its own user";
    ASSERT_EQ(write(m_master, "admin\n", 6), 6);
    const int status = waitForExit();
    EXPECT_TRUE(WIFEXITED(status)) << status << screen();
}

// What comes from outside reaches the terminal written out, never acted on:
// the name at the password prompt, and the pane's title, message and
// buttons in the restart question.
TEST_F(TerminalTest, ThePromptAndTheRestartQuestionNeverDriveTheTerminal) {
    const std::string user = "\x1b]0;owned\x07\x1b[2Jops";
    start({"--machine", (m_temp / "machine").string(), "check", "--user", user});
    ASSERT_TRUE(readUntil("ops: ")) << screen();
    EXPECT_NE(screen().find("Password for %1b]0;owned%07%1b[2Jops: "), std::string::npos)
        << screen();
    ASSERT_EQ(write(m_master, "x\n", 2), 2);
    waitForExit();
    EXPECT_EQ(screen().find_first_of("\x1b\x07"), std::string::npos) << screen();
    m_terminal.reset();

    // A pane whose strings table puts escape sequences and a line separator
    // into the restart question.
    const fs::path bundle = m_temp / "Archvane.prefPane";
    fs::copy(ARCHVANE_BUNDLE_DIR, bundle,
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    const fs::path strings = bundle / "Contents/Resources/en.lproj/ArchvanePref.strings";
    fs::remove(strings);
    std::ofstream(strings)
        << "\"Are you sure you want to restart your computer?\" = "
           "\"\\U001b]0;owned\\U0007Restart now?\";\n"
           "\"Your computer will use the 32-bit version of the kernel after restarting.\" = "
           "\"It starts i386\\U2028\\U001b[2Jnext.\";\n"
           "\"Restart\" = \"\\U001b[31mRestart\";\n";
    start({"--machine", (m_temp / "machine").string(), "--pane", bundle.string(), "restart"});
    ASSERT_TRUE(readUntil("] ")) << screen();
    EXPECT_NE(screen().find("%1b]0;owned%07Restart now?"), std::string::npos) << screen();
    EXPECT_NE(screen().find("It starts i386%e2%80%a8%1b[2Jnext."), std::string::npos) << screen();
    EXPECT_NE(screen().find("%1b[31mRestart? [y/N] "), std::string::npos) << screen();
    ASSERT_EQ(write(m_master, "n\n", 2), 2);
    const int status = waitForExit();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << screen();
    EXPECT_EQ(screen().find_first_of("\x1b\x07"), std::string::npos) << screen();
    EXPECT_EQ(screen().find("\xe2\x80\xa8"), std::string::npos) << screen();
}

// A stop at the prompt gives the terminal back as it was, and the
// continuation turns echo off again: a shell that set echo on for itself
// while archvane was stopped (as bash does) and does not restore the job's
// settings on fg never gets the password shown. SIGSTOP cannot be caught,
// so only its continuation can be seen to.
TEST_F(TerminalTest, AStopAtThePromptGivesEchoBackAndTheContinuationTakesItAway) {
    for (int signal : {SIGTSTP, SIGTTIN, SIGTTOU, SIGSTOP}) {
        SCOPED_TRACE(strsignal(signal));
        startAsJob(
            {"--machine", (m_temp / "machine").string(), "--json", "check", "--user", "admin"});
        ASSERT_TRUE(readUntil("Password for admin: ")) << screen();
        EXPECT_FALSE(echoIsOn());
        ASSERT_EQ(kill(m_job, signal), 0);
        ASSERT_TRUE(waitUntil([&] { return stateOf(m_job) == 'T'; })) << stateOf(m_job);
        if (signal != SIGSTOP) {
            EXPECT_TRUE(echoIsOn()) << "echo stayed off while stopped";
        }
        setEcho(true);  // the shell's own settings, while it has the terminal
        ASSERT_EQ(kill(m_job, SIGCONT), 0);
        EXPECT_TRUE(waitUntil([&] { return !echoIsOn(); })) << "echo stayed on after SIGCONT";
        const std::string typed = "s3cret-typed\n";
        ASSERT_EQ(write(m_master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
        readUntil("\"dryRun\":false}");
        const int status = waitForExit();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << screen();
        EXPECT_EQ(screen().find("s3cret-typed"), std::string::npos) << screen();
        EXPECT_TRUE(echoIsOn());
        m_terminal.reset();
    }
}

// The signals a failed write raises end nothing: archvane ignores them, so
// that a write decides on its error. At the prompt it goes on waiting.
TEST_F(TerminalTest, TheSignalsOfAFailedWriteDoNotEndArchvaneAtThePrompt) {
    start({"--machine", (m_temp / "machine").string(), "--json", "check", "--user", "admin"});
    ASSERT_TRUE(readUntil("Password for admin: ")) << screen();
    // An ignored signal is dropped when it is sent: once kill returns, it is gone.
    ASSERT_EQ(kill(m_pid, SIGPIPE), 0);
    ASSERT_EQ(kill(m_pid, SIGXFSZ), 0);
    EXPECT_FALSE(echoIsOn());
    std::string typed = "admin\n";
    ASSERT_EQ(write(m_master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    readUntil("\"dryRun\":false}");
    const int status = waitForExit();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << screen();
    EXPECT_NE(screen().find("\"authorized\":true"), std::string::npos) << screen();
}

TEST_F(TerminalTest, TheRestartIsConfirmedWithTheYesOfTheLanguage) {
    struct Case {
        std::string language;
        std::string answer;
        bool restarts;
    };
    const Case cases[] = {
        {"de", "j", true},    {"de", "ja", true},  {"de", "n", false}, {"de", "y", true},
        {"fr", "oui", true},  {"fr", "o", true},   {"es", "sí", true}, {"es", "s", true},
        {"ja", "はい", true}, {"en", "yes", true}, {"en", "j", false}, {"en", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language + " " + c.answer);
        m_environment["LANGUAGE"] = c.language;
        m_environment["LC_ALL"] = "C.UTF-8";  // under plain C the locale ignores LANGUAGE
        start({"--machine", (m_temp / "machine").string(), "--json", "restart"});
        // The question ends with the language's [y/N], punctuated as the
        // language punctuates a question.
        ASSERT_TRUE(readUntil("] ")) << screen();
        const std::map<std::string, std::string> questions = {{"de", "Neustart? [j/N] "},
                                                              {"fr", "Redémarrer\u00A0? [o/N] "},
                                                              {"es", "¿Reiniciar? [s/N] "},
                                                              {"ja", "再起動しますか？[はい/N] "},
                                                              {"en", "Restart? [y/N] "}};
        EXPECT_NE(screen().find(questions.at(c.language)), std::string::npos) << screen();
        std::string typed = c.answer + "\n";
        ASSERT_EQ(write(m_master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
        readUntil("\"dryRun\":false}");
        int status = waitForExit();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << screen();
        const bool restarted = screen().find("\"restarted\":true") != std::string::npos;
        EXPECT_EQ(restarted, c.restarts) << screen();
        m_terminal.reset();
    }
}

TEST_F(TerminalTest, TheOneTimeRestartAsksAboutThisStartAndTheOneAfter) {
    start({"--machine", (m_temp / "machine").string(), "--json", "restart", "--once", "x86_64",
           "--user", "admin"});
    ASSERT_TRUE(readUntil("Password for admin: ")) << screen();
    ASSERT_EQ(write(m_master, "admin\n", 6), 6);
    ASSERT_TRUE(readUntil("] ")) << screen();
    // The pane's title, then the kernel of this start and of the one after
    // it; the pane's own message names its setting, which is the latter.
    const std::string asked = screen();
    EXPECT_NE(asked.find("Are you sure you want to restart your computer?\r\nYour computer will "
                         "start the x86_64 kernel for this start only; the start after it follows "
                         "the setting again (i386).\r\nRestart? [y/N] "),
              std::string::npos)
        << asked;
    EXPECT_EQ(asked.find("after restarting"), std::string::npos) << asked;
    ASSERT_EQ(write(m_master, "y\n", 2), 2);
    readUntil("\"dryRun\":false}");
    int status = waitForExit();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << screen();
    EXPECT_NE(screen().find("\"running\":\"x86_64\",\"runningOnce\":true"), std::string::npos)
        << screen();
}

}  // namespace
}  // namespace archvane::cli
