// SPDX-License-Identifier: GPL-3.0-or-later
// The children of the simulated Mac, run for real: the test program starts
// itself as the tool (child_main.h).

#include "macsim/process_posix.h"

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "child_main.h"
#include "macsim/authority.h"
#include "macsim/services.h"
#include "temp_machine.h"

namespace archvane::macsim::testing {
namespace {

// Starts children through the platform's pipe and task objects and compares their output, exit
// status and side effects with what the chosen child mode should give. ChildTest::run() is the
// common path: make a pipe, set up a task, launch, read to the end, then wait. Tests that need
// other options build their own machine, authority and services in that order. Sorted snapshots of
// the open descriptors, taken before and after, reveal leaks, and the polling helpers tell a
// process that has ended from one that has also been reaped. The last tests cover holding signals
// back.
std::vector<int> openDescriptors() {
    std::vector<int> fds;
    DIR* folder = ::opendir("/proc/self/fd");
    while (dirent* entry = ::readdir(folder)) {
        int fd = std::atoi(entry->d_name);
        // The entries "." and ".." would read as 0 through atoi, so they are told by their first
        // character. The descriptor of the listing itself is left out, as it is closed before the
        // function returns.
        if (entry->d_name[0] != '.' && fd != ::dirfd(folder)) fds.push_back(fd);
    }
    ::closedir(folder);
    std::sort(fds.begin(), fds.end());
    return fds;
}

std::string text(const platform::Bytes& bytes) {
    return {bytes.begin(), bytes.end()};
}

/// Waits, with a generous bound, until `pid` is no process at all (a zombie
/// still answers kill 0).
bool becomesReaped(pid_t pid) {
    for (int i = 0; i < 2000; ++i) {
        // Only ESRCH means that there is no such process; another error, such as EPERM, is given
        // for a process that exists.
        if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Reached after 2000 tries with 5 ms between them, at least 10 s.
    return false;
}

/// Waits, with a generous bound, until `pid` has ended: it is gone, or it
/// waits (as a zombie) to be reaped by its new parent.
bool ends(pid_t pid) {
    for (int i = 0; i < 2000; ++i) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        // A missing line means that the process is gone altogether, which counts as ended.
        if (!std::getline(stat, line)) return true;
        std::size_t close = line.rfind(')');
        // The last parenthesis closes the name, which may hold some itself. In "77 (a) b) Z 1" the
        // state is found two places after it.
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z')
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

class ChildTest : public ::testing::Test {
  protected:
    struct Run {
        platform::Bytes output;
        // Stays -1 when no pipe could be made, so such a run is not mistaken for a clean exit.
        int status = -1;
    };
    /// Runs the tool as the pane does: pipe, task, launch, read to the end,
    /// then wait.
    Run run(const std::string& mode, std::vector<std::string> arguments = {}) {
        Run result;
        std::unique_ptr<platform::Pipe> pipe = m_services.makePipe();
        EXPECT_TRUE(pipe);
        // Goes back by hand, since an ASSERT cannot leave a function that returns a value.
        if (!pipe) return result;
        std::unique_ptr<platform::Task> task = m_services.makeTask();
        task->setLaunchPath(kToolPath);
        task->setArguments(childArguments(mode, std::move(arguments)));
        task->setStandardOutput(*pipe);
        task->launch();
        // Reading comes before waiting: a child whose output is larger than the pipe holds would
        // block on its write and never exit.
        result.output = pipe->readDataToEndOfFile();
        task->waitUntilExit();
        result.status = task->terminationStatus();
        return result;
    }

    // Each member is built from the ones above it, so this order has to stay.
    TempMachine m_temp;
    Machine m_machine = m_temp.machine();
    MacsimAuthority m_authority{m_machine};
    MacsimServices m_services{m_machine, m_authority};
};

// A host that ignores SIGCHLD has its children reaped by the kernel: each
// wait then finds no child, and the record of every child started must be
// given up all the same, or the table it lives in fills and no tool starts.
TEST(ChildRecordTest, ChildrenTheKernelReapedAreNotKeptOnRecord) {
    struct sigaction ignored {};
    ignored.sa_handler = SIG_IGN;
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGCHLD, &ignored, &previous), 0);
    int started = 0;
    for (int i = 0; i < 600; ++i) {
        base::Result<pid_t> child = spawnChild("/bin/true", {"true"});
        if (!child) break;
        ++started;
        (void)waitForChildUntil(*child,
                                std::chrono::steady_clock::now() + std::chrono::seconds(30));
    }
    ::sigaction(SIGCHLD, &previous, nullptr);
    EXPECT_EQ(started, 600);
}

TEST_F(ChildTest, ReturnsTheWholeOutputUpToTheLimit) {
    // Nothing, one byte, the usual capacity of a Linux pipe, one byte more, and the limit itself,
    // which is still allowed.
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65536}, std::size_t{65537},
                             kMaxChildOutputBytes}) {
        Run result = run("print", {std::to_string(size)});
        ASSERT_EQ(result.output.size(), size);
        for (std::size_t i = 0; i < size; ++i) {
            // Stops at the first wrong byte; an EXPECT for each byte could report millions of
            // failures.
            if (result.output[i] != patternByte(i)) FAIL() << "byte " << i << " of " << size;
        }
        EXPECT_EQ(result.status, 0);
    }
}

TEST(ChildOutputTest, CarriesAHundredMegabytesWhereThatIsAllowed) {
    TempMachine temp;
    Machine machine = temp.machine();
    MacsimAuthority authority(machine);
    ServicesOptions options;
    // 128 MiB allowed against 100 MiB printed, so the limit is not what ends the read.
    options.maxChildOutput = std::size_t{128} << 20;
    MacsimServices services(machine, authority, options);
    const std::size_t size = std::size_t{100} << 20;
    std::unique_ptr<platform::Pipe> pipe = services.makePipe();
    std::unique_ptr<platform::Task> task = services.makeTask();
    task->setLaunchPath(kToolPath);
    task->setArguments(childArguments("print", {std::to_string(size)}));
    task->setStandardOutput(*pipe);
    task->launch();
    const platform::Bytes output = pipe->readDataToEndOfFile();
    task->waitUntilExit();
    ASSERT_EQ(output.size(), size);
    // Only the length and the last byte are compared here. The pattern depends on the offset, so
    // the last byte also says something about the position.
    EXPECT_EQ(output[size - 1], patternByte(size - 1));
    EXPECT_EQ(task->terminationStatus(), 0);
}

// A tool that gives more than the host takes is no answer: the rest is not
// read, the tool is killed with its group, and one line says so.
TEST(ChildOutputTest, OutputPastTheLimitStopsTheToolAndCountsAsUnreadable) {
    TempMachine temp;
    Machine machine = temp.machine();
    MacsimAuthority authority(machine);
    std::vector<std::string> lines;
    ServicesOptions options;
    options.maxChildOutput = std::size_t{1} << 20;
    options.log = [&](const std::string& line) { lines.push_back(line); };
    MacsimServices services(machine, authority, options);
    // 1 GiB, or 1073741824 bytes, against a limit of 1 MiB. The text is kept because the log line
    // has to repeat the argument.
    const std::string flood = std::to_string(std::size_t{1} << 30);
    std::unique_ptr<platform::Pipe> pipe = services.makePipe();
    std::unique_ptr<platform::Task> task = services.makeTask();
    task->setLaunchPath(kToolPath);
    task->setArguments(childArguments("print", {flood}));
    task->setStandardOutput(*pipe);
    task->launch();
    const platform::Bytes output = pipe->readDataToEndOfFile();
    task->waitUntilExit();
    // What was read before the limit is dropped too, so the caller cannot take a truncated output
    // for an answer.
    EXPECT_TRUE(output.empty()) << output.size() << " bytes";
    // 128 + 9 = 137: the tool was killed and did not exit by itself.
    EXPECT_EQ(task->terminationStatus(), 128 + SIGKILL);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "/usr/bin/tool --macsim-child print " + flood +
                            " gave more than 1 MiB of output: its process group was killed and "
                            "its output counts as unreadable.");
}

// Exit codes and signals share one number: exit 3 gives 3, while signals 9, 15 and 13 give 137,
// 143 and 141. The largest exit code, 255, comes through unchanged.
TEST_F(ChildTest, ReportsExitCodesAndSignalsAs128PlusTheSignal) {
    struct Case {
        const char* mode;
        const char* argument;
        int status;
    } cases[] = {
        {"exit", "0", 0},
        {"exit", "3", 3},
        {"exit", "255", 255},
        {"signal", "9", 128 + SIGKILL},
        {"signal", "15", 128 + SIGTERM},
        {"signal", "13", 128 + SIGPIPE},
    };
    for (const Case& c : cases) {
        Run result = run(c.mode, {c.argument});
        EXPECT_EQ(result.status, c.status) << c.mode << " " << c.argument;
        EXPECT_TRUE(result.output.empty());
    }
}

TEST_F(ChildTest, GetsItsArgumentsUnchangedWithTheMacPathAsArgv0) {
    // The child takes this first argument as the file to write, so only the ones after it appear
    // as "arg=" lines.
    std::string file = (m_temp.root() / "arguments").string();
    Run result = run("env", {file, "a b", "", "$HOME", "'quoted' \"twice\"", "*"});
    EXPECT_EQ(result.status, 0);
    // Spaces, quotes, "$HOME" and "*" arrive as they were given, so no shell has touched them, and
    // the empty argument keeps its place. argv0 is the path inside the machine, not the one on the
    // host.
    EXPECT_EQ(m_temp.readFile("/arguments"),
              "MACSIM_EUID=(unset)\nargv0=/usr/bin/tool\narg=[a b]\narg=[]\narg=[$HOME]\n"
              "arg=['quoted' \"twice\"]\narg=[*]\n");
}

TEST_F(ChildTest, SeesOnlyItsStandardStreamsAndTheMachineFolder) {
    // A descriptor of the host that lacks close-on-exec, as a careless
    // library would leave one, and a second pipe of our own.
    int leaky = ::dup(STDERR_FILENO);
    ASSERT_GE(leaky, 3);
    std::unique_ptr<platform::Pipe> other = m_services.makePipe();
    Run result = run("fds");
    ::close(leaky);
    // 3 is the machine folder, which the privileged test looks at.
    EXPECT_EQ(text(result.output), "0 1 2 3");
}

// A host started with a standard stream closed may hold the machine folder
// as descriptor 0, 1 or 2: the child still gets the folder as its 3, and its
// own standard streams as they should be.
TEST(SpawnTest, AHandedDescriptorNumberedBelowThreeIsHandedAsThree) {
    TempMachine temp;
    Machine machine = temp.machine();
    for (int low : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        SCOPED_TRACE(low);
        const std::string record = (temp.root() / ("record-" + std::to_string(low))).string();
        const int saved = ::dup(low);
        ASSERT_GE(saved, 0);
        ASSERT_EQ(::dup2(machine.folderDescriptor(), low), low);
        SpawnOptions options;
        options.handedDescriptor = low;
        // The child's output and error go to the saved stream's file, never
        // to the folder now at their number.
        if (low != STDIN_FILENO)
            (low == STDOUT_FILENO ? options.standardOutput : options.standardError) = saved;
        std::vector<std::string> argv{"tool"};
        for (const std::string& argument : childArguments("machine", {record}))
            argv.push_back(argument);
        base::Result<pid_t> child = spawnChild("/proc/self/exe", argv, options);
        ::dup2(saved, low);
        ::close(saved);
        ASSERT_TRUE(child) << child.error().message;
        std::optional<platform::ReapedChild> reaped = waitForChild(*child);
        ASSERT_TRUE(reaped);
        EXPECT_TRUE(reaped->succeeded());
        const std::string recorded = temp.readFile("/record-" + std::to_string(low));
        EXPECT_NE(recorded.find("fd3=" + temp.root().string() + "\n"), std::string::npos)
            << recorded;
        EXPECT_NE(recorded.find("fds=0 1 2 3\n"), std::string::npos) << recorded;
    }
}

// A tool that leaves a process holding its output has still answered once
// it has exited: the read ends there, what the tool printed is its answer,
// and what it left in its group is ended, long before any deadline.
TEST_F(ChildTest, TheAnswerOfAToolThatExitedStandsWhileWhatItLeftHoldsThePipe) {
    const std::string record = (m_temp.root() / "holder").string();
    Run result = run("hang", {"grandchild", record});
    EXPECT_EQ(text(result.output), "child done\n");
    EXPECT_EQ(result.status, 0);
    const pid_t holder = std::atoi(m_temp.readFile("/holder").c_str());
    ASSERT_GT(holder, 0);
    EXPECT_TRUE(ends(holder)) << "process " << holder;
}

TEST_F(ChildTest, AToolThatCannotBeStartedRaisesLaunchExceptionAndLeavesNoWriter) {
    m_temp.writeFile("/usr/bin/script", "#!/bin/sh\necho hi\n");
    // The file has a valid first line but no execute bit, so the refusal is about permission and
    // not content.
    std::filesystem::permissions(m_temp.root() / "usr/bin/script", std::filesystem::perms(0644));
    struct Case {
        const char* path;
        const char* reason;
    } cases[] = {
        {"/usr/bin/absent", "No such file or directory"},
        {"/usr/bin/script", "Permission denied"},
        {"/usr/bin", "Permission denied"},
        {"/../usr/bin/tool", "not an absolute path inside the machine"},
        {"usr/bin/tool", "not an absolute path inside the machine"},
    };
    // Taken before any pipe is made, so a descriptor left over from any of the cases shows at the
    // end.
    std::vector<int> before = openDescriptors();
    for (const Case& c : cases) {
        std::unique_ptr<platform::Pipe> pipe = m_services.makePipe();
        std::unique_ptr<platform::Task> task = m_services.makeTask();
        task->setLaunchPath(c.path);
        task->setStandardOutput(*pipe);
        try {
            task->launch();
            // A launch that does not throw is a failure in itself; without this the case would
            // pass unnoticed.
            ADD_FAILURE() << c.path << " launched";
        } catch (const platform::LaunchException& exception) {
            EXPECT_NE(std::string(exception.what()).find(c.reason), std::string::npos)
                << exception.what();
            EXPECT_NE(std::string(exception.what()).find(c.path), std::string::npos)
                << exception.what();
        }
        // The host holds no writing end: reading ends at once.
        EXPECT_TRUE(pipe->readDataToEndOfFile().empty());
        // Waiting on a task that was never started has to return, not hang.
        task->waitUntilExit();
    }
    EXPECT_EQ(openDescriptors(), before);
}

TEST_F(ChildTest, MakePipeGivesNothingWhenTheDescriptorTableIsFullAndLeaksNothing) {
    std::vector<int> before = openDescriptors();
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit lowered = saved;
    // Only the soft limit is lowered, so it can be raised again afterwards. The limit is one more
    // than the highest number allowed, which leaves a few dozen slots at most to fill.
    lowered.rlim_cur = static_cast<rlim_t>(before.back() + 32);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    std::vector<int> filler;
    // Uses up every free slot; the loop ends when dup fails.
    for (int fd; (fd = ::dup(STDIN_FILENO)) >= 0;) filler.push_back(fd);
    // Saved at once, because the calls that follow may change errno.
    int fullError = errno;

    std::unique_ptr<platform::Pipe> pipe = m_services.makePipe();
    // With one slot free a pipe still cannot be made: it needs two.
    ::close(filler.back());
    // Removed from the list as well, so that the loop below does not close the same number twice.
    filler.pop_back();
    std::unique_ptr<platform::Pipe> halfPipe = m_services.makePipe();

    // The slots and the limit are given back before the checks, since openDescriptors() needs a
    // free descriptor to list the folder.
    for (int fd : filler) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(fullError, EMFILE);
    EXPECT_EQ(pipe, nullptr);
    EXPECT_EQ(halfPipe, nullptr);
    EXPECT_EQ(openDescriptors(), before);
    EXPECT_EQ(text(run("print", {"5"}).output).size(), 5u) << "children still run afterwards";
}

TEST_F(ChildTest, ATaskDestroyedBeforeItsWaitIsReapedAllTheSame) {
    // One child that has ended by the time its task is destroyed, and one that sleeps 200 ms and
    // is still running then.
    for (const char* mode : {"exit", "sleep"}) {
        pid_t pid = -1;
        {
            std::unique_ptr<platform::Pipe> pipe = m_services.makePipe();
            // Made directly and not through the services, because the test needs processId().
            auto task = std::make_unique<PosixTask>(m_machine);
            task->setLaunchPath(kToolPath);
            task->setArguments(childArguments(mode, {mode == std::string("exit") ? "0" : "200"}));
            task->setStandardOutput(*pipe);
            task->launch();
            pid = task->processId();
            // Reading to the end lets the child finish first; the sleeping child is left alone so
            // that the destructor meets it alive. The mode is compared as a std::string because
            // two char pointers would compare addresses.
            if (mode == std::string("exit")) (void)pipe->readDataToEndOfFile();
        }
        ASSERT_GT(pid, 0);
        // A zombie still answers kill with signal 0, so this passes only once something has waited
        // for the child.
        EXPECT_TRUE(becomesReaped(pid)) << mode;
    }
}

TEST(ChildDeadlineTest, AChildStillRunningAtItsDeadlineIsKilledWithItsGroup) {
    // Ways for a tool never to end: it runs on, or it closes its output and
    // runs on. A tool that wrote its answer and closed its output before it
    // lingered has answered: its output is used, and the log line says so.
    struct Case {
        const char* how;
        int status;
        const char* output;
        const char* aftermath;
    } cases[] = {
        {"plain", 128 + SIGKILL, "", "its output counts as empty"},
        {"close", 128 + SIGKILL, "", "the output it gave before it closed it is used"},
        {"answer", 128 + SIGKILL, "answer\n", "the output it gave before it closed it is used"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        TempMachine temp;
        Machine machine = temp.machine();
        MacsimAuthority authority(machine);
        std::vector<std::string> lines;
        ServicesOptions options;
        options.childDeadline = std::chrono::milliseconds(200);
        options.log = [&](const std::string& line) { lines.push_back(line); };
        MacsimServices services(machine, authority, options);
        const std::string record = (temp.root() / "pid").string();

        std::unique_ptr<platform::Pipe> pipe = services.makePipe();
        std::unique_ptr<platform::Task> task = services.makeTask();
        task->setLaunchPath(kToolPath);
        task->setArguments(childArguments("hang", {c.how, record}));
        task->setStandardOutput(*pipe);
        task->launch();
        const platform::Bytes output = pipe->readDataToEndOfFile();
        task->waitUntilExit();

        EXPECT_EQ(text(output), c.output);
        EXPECT_EQ(task->terminationStatus(), c.status);
        const pid_t holder = std::atoi(temp.readFile("/pid").c_str());
        ASSERT_GT(holder, 0);
        EXPECT_TRUE(ends(holder)) << "process " << holder;
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], "/usr/bin/tool --macsim-child hang " + std::string(c.how) + " " +
                                record +
                                " did not finish within 0.2 s: its process group was killed and " +
                                c.aftermath + ".");
    }
}

TEST_F(ChildTest, AChildStartsWithNoSignalHeldEvenWhileTheHostHoldsThem) {
    m_services.disableSuddenTermination();
    // A started process inherits the mask of blocked signals. If SIGTERM stayed blocked, the raise
    // in the child would leave it pending, and the child would go on to return 95.
    Run result = run("signal", {"15"});
    m_services.enableSuddenTermination();
    EXPECT_EQ(result.status, 128 + SIGTERM);
}

TEST(SuddenTerminationTest, HoldsTheSignalUntilTheLastEnableThenActsOnIt) {
    // Both signals are tried in a child, because the right outcome is that the process dies.
    for (int signal : {SIGTERM, SIGINT}) {
        TempMachine temp;
        Machine machine = temp.machine();
        MacsimAuthority authority(machine);
        MacsimServices services(machine, authority);
        std::unique_ptr<platform::Pipe> pipe = services.makePipe();
        std::unique_ptr<platform::Task> task = services.makeTask();
        task->setLaunchPath(kToolPath);
        task->setArguments(
            childArguments("hold", {machine.root().string(), std::to_string(signal)}));
        task->setStandardOutput(*pipe);
        task->launch();
        // "pending" shows that the signal had arrived and was being held, and "still held" that
        // one enable out of two does not release it. "survived" must not appear, as the second
        // enable lets the signal act.
        EXPECT_EQ(text(pipe->readDataToEndOfFile()), "held\npending\nstill held\n") << signal;
        task->waitUntilExit();
        // 143 for SIGTERM and 130 for SIGINT: ended by the signal itself, not by an exit.
        EXPECT_EQ(task->terminationStatus(), 128 + signal);
    }
}

TEST(SuddenTerminationTest, DoesNothingWhereItIsNotOffered) {
    TempMachine temp;
    Machine machine = temp.machine();
    MacsimAuthority authority(machine);
    ServicesOptions options;
    options.offerSuddenTermination = false;
    MacsimServices services(machine, authority, options);
    EXPECT_FALSE(services.offersSuddenTermination());
    services.disableSuddenTermination();
    sigset_t mask;
    // With no new set given, the call changes nothing and only reads the current mask.
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    EXPECT_FALSE(sigismember(&mask, SIGTERM));
    // The matching enable has to be harmless too, so callers can keep their pairs without asking
    // first.
    services.enableSuddenTermination();
}

TEST(SuddenTerminationTest, GivesBackOnlyWhatItHeld) {
    TempMachine temp;
    Machine machine = temp.machine();
    MacsimAuthority authority(machine);
    MacsimServices services(machine, authority);
    sigset_t own;
    sigemptyset(&own);
    sigaddset(&own, SIGINT);
    pthread_sigmask(SIG_BLOCK, &own, nullptr);  // the host holds SIGINT itself
    services.enableSuddenTermination();         // without a disable: nothing
    // Holds SIGTERM in addition to the SIGINT that is already blocked.
    services.disableSuddenTermination();
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    EXPECT_TRUE(sigismember(&mask, SIGTERM));
    services.enableSuddenTermination();
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    EXPECT_FALSE(sigismember(&mask, SIGTERM));
    // SIGINT was blocked before the disable, so the enable must leave it so; unblocking a fixed
    // list of signals would fail here.
    EXPECT_TRUE(sigismember(&mask, SIGINT));
    // Clears the test's own block, which would otherwise stay in force for the tests that follow
    // in this process.
    pthread_sigmask(SIG_UNBLOCK, &own, nullptr);
}

}  // namespace
}  // namespace archvane::macsim::testing
