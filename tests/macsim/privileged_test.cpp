// SPDX-License-Identifier: GPL-3.0-or-later
// Privileged launches beyond the checks of the authority: where a tool's
// output goes, why a launch did not go well, the deadline, and the dry run,
// which checks every launch and starts none.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "child_main.h"
#include "macsim/authority.h"
#include "macsim/services.h"
#include "temp_machine.h"

namespace archvane::macsim::testing {
namespace {

// Runs small tools through MacsimServices on a temporary machine and checks what the host shows,
// logs and records about them. The fixture first saves an administrator account. services() then
// builds the services under test and obtains the grant, so a test calls it before it uses m_grant.
// A privileged launch is followed by wait(), which hands back the ended child, and only then are
// the captured standard error, the log lines, privilegedRuns() and the files the tool wrote
// compared. Two helpers read /proc to see whether anything of a stopped tool is left, and the last
// test checks the authority's log file without the fixture.
constexpr const char* kPassword = "open sesame";

/// Standard error of this process, sent to a file while it lives.
class CapturedStandardError {
  public:
    CapturedStandardError() {
        // Text still buffered belongs to the real standard error, so it is pushed out before
        // descriptor 2 is pointed elsewhere.
        std::fflush(stderr);
        m_saved = ::dup(STDERR_FILENO);
        // mkstemp writes the final name into this array, so it has to be writable. The name is
        // unlinked at once and the file lives on through its descriptors, so nothing stays behind
        // in /tmp.
        char name[] = "/tmp/macsim-stderr-XXXXXX";
        m_file = ::mkstemp(name);
        ::unlink(name);
        ::dup2(m_file, STDERR_FILENO);
    }
    ~CapturedStandardError() { restore(); }
    CapturedStandardError(const CapturedStandardError&) = delete;
    CapturedStandardError& operator=(const CapturedStandardError&) = delete;

    /// Gives standard error back and returns what was written to it.
    std::string finish() {
        // Standard error goes back first, which also flushes the last text into the file.
        // Descriptor 2 and m_file share one file offset, left at the end by the writing, hence the
        // rewind before the read.
        restore();
        std::string text;
        char buffer[4096];
        ::lseek(m_file, 0, SEEK_SET);
        // read gives 0 at the end of the file and -1 on an error; either ends the loop with the
        // text gathered so far.
        for (ssize_t n; (n = ::read(m_file, buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<std::size_t>(n));
        return text;
    }

  private:
    void restore() {
        // finish() and the destructor both come here. Once m_saved is -1 the second call does
        // nothing; without this it would work on a descriptor number already closed and perhaps in
        // use again.
        if (m_saved < 0) return;
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
        m_saved = -1;
    }
    int m_saved = -1;
    int m_file = -1;
};

/// Whether a process of the group `group` still runs (a zombie, ended and
/// waiting for its new parent to reap it, does not count), looking again for
/// a generous while: SIGKILL takes effect soon, not at once.
bool groupStillRuns(pid_t group) {
    // Up to 1000 looks with 10 ms between them, so about ten seconds at least before the answer is
    // yes. The answer no comes with the first look that finds nothing.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        bool running = false;
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            std::ifstream stat(entry.path() / "stat");
            std::string line;
            // Entries of /proc that are no process have no such line, and a process may end
            // between the listing and the opening. Both are passed over.
            if (!std::getline(stat, line)) continue;
            // pid (name) state ppid pgrp ...; the name may hold spaces.
            std::size_t close = line.rfind(')');
            if (close == std::string::npos) continue;
            // Parsing starts after the last closing parenthesis. From "4242 (my tool) S 1 4240
            // ..." the rest is " S 1 4240 ...", which gives state S, parent 1 and group 4240.
            std::istringstream rest(line.substr(close + 1));
            char state = 0;
            pid_t parent = 0, processGroup = 0;
            rest >> state >> parent >> processGroup;
            // One live member is enough, and later entries cannot clear the flag again.
            running |= processGroup == group && state != 'Z';
        }
        if (!running) return false;
        ::usleep(10'000);
    }
    return true;
}

/// Whether the process `process` still runs (not a zombie), looking again
/// for a generous while.
bool stillRuns(pid_t process) {
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::ifstream stat("/proc/" + std::to_string(process) + "/stat");
        std::string line;
        // No stat file means that the process has ended and has been reaped.
        if (!std::getline(stat, line)) return false;
        std::size_t close = line.rfind(')');
        // The state letter stands two places after the parenthesis: in "77 (tool) Z 1" the
        // parenthesis is at index 8 and the Z at index 10. The size check keeps a cut-off line
        // from being read past its end.
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z')
            return false;
        ::usleep(10'000);
    }
    return true;
}

// Members are initialised in the order they are declared, and the later ones use the earlier: the
// machine comes from m_temp, and the authority takes the machine and a clock that reads m_now.
// Keep that order when adding members.
class PrivilegedTest : public ::testing::Test {
  protected:
    void SetUp() override {
        base::Result<std::string> hash = hashPassword(kPassword);
        ASSERT_TRUE(hash);
        // The account name and password here have to match what services() gives to authorize(),
        // or no test gets a grant.
        m_temp.configuration["Administrators"] = platform::PlistDictionary{{"admin", *hash}};
        m_temp.save();
    }

    /// Services on the test machine with these options, and a live grant.
    std::unique_ptr<MacsimServices> services(ServicesOptions options = {}) {
        // The options are moved in, so a log callback that refers to a test's local variables
        // needs those variables to outlive the services. The tests declare them first for that
        // reason.
        auto made = std::make_unique<MacsimServices>(m_machine, m_authority, std::move(options));
        std::string password = kPassword;
        m_grant =
            m_authority.authorize({{platform::kAuthorizationRightAdmin, {}, 0}}, "admin", password)
                .ref;
        // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in
        // a function that returns one.
        EXPECT_TRUE(m_grant);
        return made;
    }
    // The file lies in the machine's folder, so a child writes it by its full host path while the
    // tests read it back as "/record".
    std::string recordFile() const { return (m_temp.root() / "record").string(); }
    /// Runs the test tool as a captured (unprivileged) child that writes its
    /// environment to recordFile().
    void captureEnvironment(MacsimServices& system) const {
        std::unique_ptr<platform::Pipe> pipe = system.makePipe();
        std::unique_ptr<platform::Task> task = system.makeTask();
        task->setLaunchPath(kToolPath);
        task->setArguments(childArguments("env", {recordFile()}));
        task->setStandardOutput(*pipe);
        // The pipe is read to its end before the wait: a child that filled a pipe nobody reads
        // would block and never exit.
        task->launch();
        (void)pipe->readDataToEndOfFile();
        task->waitUntilExit();
    }

    TempMachine m_temp;
    Machine m_machine = m_temp.machine();
    // The time the authority sees. It moves only when a test changes it, so a grant can be made to
    // lapse without sleeping.
    std::chrono::steady_clock::time_point m_now{std::chrono::hours(1)};
    // The inner lambda keeps a pointer to the fixture and reads m_now at each call, so a later
    // change to m_now counts at once.
    MacsimAuthority m_authority{m_machine, [this] {
                                    AuthorityOptions options;
                                    options.clock = [this] { return m_now; };
                                    return options;
                                }()};
    platform::AuthorizationRef m_grant;
};

TEST_F(PrivilegedTest, TheToolsOutputGoesToStandardErrorLineByLineUnderItsName) {
    auto system = services();
    // The capture has to be in place before the launch, and it is read only after wait(), when the
    // copying of the tool's output is expected to be complete.
    CapturedStandardError captured;
    ASSERT_EQ(system->authorizationExecuteWithPrivileges(
                  m_grant, kToolPath, 0, childArguments("say", {"first\nsecond\n", "third"})),
              platform::kAuthorizationSuccess);
    std::optional<platform::ReapedChild> child = system->wait();
    // "third" was given without a line end and is still shown as a whole line of its own.
    EXPECT_EQ(captured.finish(), "tool: first\ntool: second\ntool: third\n");
    ASSERT_TRUE(child);
    EXPECT_TRUE(child->succeeded());
}

TEST_F(PrivilegedTest, OnlyPrivilegedChildrenCarryTheAdministratorMark) {
    ::setenv(kEuidVariable, "0", 1);  // as if the host itself had been started with it
    auto system = services();
    captureEnvironment(*system);
    // Read now, because the privileged launch below writes to the same file.
    const std::string captured = m_temp.readFile("/record");

    ASSERT_EQ(system->authorizationExecuteWithPrivileges(m_grant, kToolPath, 0,
                                                         childArguments("env", {recordFile()})),
              platform::kAuthorizationSuccess);
    ASSERT_TRUE(system->wait());
    ::unsetenv(kEuidVariable);
    // The host's own "0" must not pass down to an ordinary child; the privileged one gets its mark
    // from the services.
    EXPECT_EQ(captured, "MACSIM_EUID=(unset)\nargv0=/usr/bin/tool\n");
    EXPECT_EQ(m_temp.readFile("/record"), "MACSIM_EUID=0\nargv0=/usr/bin/tool\n");
}

// The tools find the machine through the folder the host opened, handed to
// them as descriptor 3, never again by its path: a folder renamed and
// replaced while the host runs takes none of their work elsewhere. The
// child gets no other descriptor beyond its standard streams.
TEST_F(PrivilegedTest, EveryChildActsOnTheFolderTheHostOpenedThoughItsPathNowLeadsElsewhere) {
    auto system = services();
    const std::filesystem::path root = m_temp.root();
    const std::filesystem::path moved = root.string() + ".moved";
    archvane::testing::TemporaryFolder other{"macsim-other"};
    std::filesystem::rename(root, moved);
    // The old path now leads to an empty folder, so a child that looked the machine up by path
    // would land there.
    std::filesystem::create_symlink(other.path(), root);

    std::unique_ptr<platform::Pipe> pipe = system->makePipe();
    std::unique_ptr<platform::Task> task = system->makeTask();
    task->setLaunchPath(kToolPath);
    // The record's path uses the folder's new name, since the old one no longer leads to the
    // machine.
    task->setArguments(childArguments("machine", {(moved / "captured").string()}));
    task->setStandardOutput(*pipe);
    task->launch();
    (void)pipe->readDataToEndOfFile();
    task->waitUntilExit();
    const std::int32_t launched = system->authorizationExecuteWithPrivileges(
        m_grant, kToolPath, 0, childArguments("machine", {(moved / "privileged").string()}));
    // No assertion yet: one that failed here would leave the test before the folder is back in its
    // place.
    if (launched == platform::kAuthorizationSuccess) (void)system->wait();

    // remove() takes away the link itself and not the folder it points to. Only then is the name
    // free for the real folder, which m_temp needs for the reads below.
    std::filesystem::remove(root);
    std::filesystem::rename(moved, root);
    EXPECT_EQ(task->terminationStatus(), 0);
    ASSERT_EQ(launched, platform::kAuthorizationSuccess);
    // The link of an open descriptor in /proc follows a rename, so descriptor 3 shows the folder's
    // name at the time of the launch, with ".moved".
    const std::string expected =
        "MACSIM_ROOT=/proc/self/fd/3\nfd3=" + moved.string() + "\nfds=0 1 2 3\n";
    EXPECT_EQ(m_temp.readFile("/captured"), expected);
    EXPECT_EQ(m_temp.readFile("/privileged"), expected);
}

/// How the last privileged launch of `system` went: empty when it went well.
std::optional<base::Error> lastFailure(const MacsimServices& system) {
    const std::vector<PrivilegedRun>& runs = system.privilegedRuns();
    // A missing record is turned into an error, so that a launch that left no trace cannot pass
    // for one that went well.
    if (runs.empty()) return base::Error{base::kNoCode, "no launch was recorded"};
    return runs.back().failure;
}

TEST_F(PrivilegedTest, RecordsHowEachLaunchWentWithItsKindOfFailure) {
    auto system = services();
    m_temp.writeFile("/usr/bin/text", "not a program");
    // 204800 bytes; Linux takes at most 131072 for a single argument with 4 KiB pages, so exec
    // itself refuses with E2BIG.
    const std::string tooLong(200 * 1024, 'a');  // past the kernel's limit for one argument
    struct Case {
        const char* name;
        platform::AuthorizationRef ref;
        std::string path;
        std::vector<std::string> arguments;
        int code;            // kNoCode: the launch went well
        std::string reason;  // how the message begins
    };
    // The order matters: "clean again" comes after several failures to show that an earlier
    // failure does not stick to a later run.
    const std::vector<Case> cases = {
        {"clean exit", m_grant, kToolPath, childArguments("exit", {"0"}), base::kNoCode, ""},
        {"exit status", m_grant, kToolPath, childArguments("exit", {"3"}), base::kToolExited,
         "/usr/bin/tool exited with status 3"},
        {"signal", m_grant, kToolPath, childArguments("signal", {"9"}), base::kToolSignalled,
         "/usr/bin/tool was ended by signal 9 (Killed)"},
        {"argument too long",
         m_grant,
         kToolPath,
         {tooLong},
         E2BIG,
         "/usr/bin/tool could not be started: Argument list too long"},
        {"not a program",
         m_grant,
         "/usr/bin/text",
         {},
         EACCES,
         "/usr/bin/text could not be started"},
        {"missing tool",
         m_grant,
         "/usr/sbin/absent",
         {},
         ENOENT,
         "/usr/sbin/absent could not be started"},
        {"no reference", {}, kToolPath, {}, base::kNotAuthorized, "no authorization was given"},
        {"clean again", m_grant, kToolPath, childArguments("exit", {"0"}), base::kNoCode, ""},
        {"foreign grant",
         {0x1234},
         kToolPath,
         {},
         base::kNotAuthorized,
         "the authorization has lapsed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::int32_t status =
            system->authorizationExecuteWithPrivileges(c.ref, c.path, 0, c.arguments);
        // wait() is called after refused launches too, but a child is demanded only where the
        // launch reported success.
        std::optional<platform::ReapedChild> child = system->wait();
        if (status == platform::kAuthorizationSuccess) {
            EXPECT_TRUE(child);
        }
        std::optional<base::Error> failure = lastFailure(*system);
        if (c.code == base::kNoCode) {
            EXPECT_FALSE(failure) << failure->message;
        } else {
            ASSERT_TRUE(failure);
            EXPECT_EQ(failure->code, c.code);
            // rfind with position 0 can match only at the start, so this tests for a prefix and
            // leaves the rest of the message free.
            EXPECT_EQ(failure->message.rfind(c.reason, 0), 0u) << failure->message;
        }
    }
    // Refused launches are recorded as well: nine cases, nine runs.
    EXPECT_EQ(system->privilegedRuns().size(), cases.size());
    // The grant was made at one hour on the test clock, which now shows one hour and ten minutes.
    // The same grant that worked above is now refused.
    m_now += std::chrono::minutes(10);
    EXPECT_EQ(system->authorizationExecuteWithPrivileges(m_grant, kToolPath, 0, {}),
              platform::kAuthorizationDenied);
    ASSERT_TRUE(lastFailure(*system));
    EXPECT_EQ(lastFailure(*system)->message,
              "the authorization has lapsed or was given up: unlock the pane again");
}

TEST_F(PrivilegedTest, AToolStillRunningAtItsDeadlineIsKilledWithItsGroupAndCountsAsFailed) {
    for (const char* how : {"plain", "close"}) {
        SCOPED_TRACE(how);
        std::vector<std::string> lines;
        ServicesOptions options;
        options.childDeadline = std::chrono::milliseconds(200);
        options.log = [&](const std::string& line) { lines.push_back(line); };
        auto system = services(std::move(options));
        CapturedStandardError captured;
        // Each round has its own file, "record-plain" or "record-close", so an id left by the
        // first cannot be taken for one of the second.
        const std::string record = recordFile() + "-" + how;
        ASSERT_EQ(system->authorizationExecuteWithPrivileges(m_grant, kToolPath, 0,
                                                             childArguments("hang", {how, record})),
                  platform::kAuthorizationSuccess);
        std::optional<platform::ReapedChild> child = system->wait();
        (void)captured.finish();
        ASSERT_TRUE(child);
        EXPECT_FALSE(child->succeeded());
        // The child's process id is used as a group id, which works because the tool is started as
        // the leader of its own group.
        EXPECT_FALSE(groupStillRuns(child->processId));
        // The last process to write its id is the one that held the output.
        const pid_t last = std::atoi(m_temp.readFile("/record-" + std::string(how)).c_str());
        // atoi gives 0 for an empty or unreadable record, and 0 names no process, so the check
        // below would pass without proving anything.
        ASSERT_GT(last, 0);
        // Looked up by its own id as well, since the check of the group would miss a process that
        // had moved to another one.
        EXPECT_FALSE(stillRuns(last)) << "process " << last;
        ASSERT_TRUE(lastFailure(*system));
        EXPECT_EQ(lastFailure(*system)->code, base::kToolTimedOut);
        EXPECT_EQ(lastFailure(*system)->message,
                  "/usr/bin/tool did not finish within 0.2 s and was stopped");
        // One line for the whole event, though the deadline and the kill are separate steps.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].rfind("/usr/bin/tool --macsim-child hang ", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find("did not finish within 0.2 s: its process group was killed"),
                  std::string::npos)
            << lines[0];
    }
}

// A tool that exited with status 0 has done its work, even while a process
// it left holds its output: the copy of the output ends at its exit, what it
// left in its group is ended, and the run counts as clean.
TEST_F(PrivilegedTest, AToolThatExitedIsDoneWhileWhatItLeftHoldsItsOutput) {
    std::vector<std::string> lines;
    ServicesOptions options;
    options.log = [&](const std::string& line) { lines.push_back(line); };
    auto system = services(std::move(options));
    CapturedStandardError captured;
    const std::string record = recordFile() + "-grandchild";
    ASSERT_EQ(system->authorizationExecuteWithPrivileges(
                  m_grant, kToolPath, 0, childArguments("hang", {"grandchild", record})),
              platform::kAuthorizationSuccess);
    std::optional<platform::ReapedChild> child = system->wait();
    EXPECT_EQ(captured.finish(), "tool: child done\n");
    ASSERT_TRUE(child);
    EXPECT_TRUE(child->succeeded());
    EXPECT_FALSE(groupStillRuns(child->processId));
    const pid_t holder = std::atoi(m_temp.readFile("/record-grandchild").c_str());
    ASSERT_GT(holder, 0);
    EXPECT_FALSE(stillRuns(holder)) << "process " << holder;
    EXPECT_FALSE(lastFailure(*system)) << lastFailure(*system)->message;
    // The streamed text is evaluated only when the expectation fails, and then there is a first
    // line to show. The same holds for the failure's message above.
    EXPECT_TRUE(lines.empty()) << lines.front();
}

TEST_F(PrivilegedTest, AToolThatFloodsItsOutputIsStoppedAndCountsAsFailed) {
    std::vector<std::string> lines;
    ServicesOptions options;
    // 1048576 bytes, while the tool is told to write 1 GiB, 1024 times as much. It can end early
    // only by being stopped.
    options.maxChildOutput = std::size_t{1} << 20;
    options.log = [&](const std::string& line) { lines.push_back(line); };
    auto system = services(std::move(options));
    CapturedStandardError captured;
    // Output without a line end, as /dev/zero gives it: what is held of a
    // line stays small however long the line.
    ASSERT_EQ(system->authorizationExecuteWithPrivileges(
                  m_grant, kToolPath, 0, childArguments("unbroken", {std::to_string(1u << 30)})),
              platform::kAuthorizationSuccess);
    std::optional<platform::ReapedChild> child = system->wait();
    // The size expected below: 1048576 bytes in pieces of 4096 make 256 lines, each with 7 bytes
    // added for "tool: " and the line end, so 1048576 + 1792 = 1050368.
    const std::string shown = captured.finish();
    ASSERT_TRUE(child);
    EXPECT_FALSE(child->succeeded());
    EXPECT_FALSE(groupStillRuns(child->processId));
    ASSERT_TRUE(lastFailure(*system));
    EXPECT_EQ(lastFailure(*system)->code, base::kToolFlooded);
    EXPECT_EQ(lastFailure(*system)->message,
              "/usr/bin/tool gave more than 1 MiB of output and was stopped");
    // Every byte up to the limit reached standard error, in lines of at most
    // 4096 bytes, and nothing past it.
    EXPECT_EQ(shown.size(), (std::size_t{1} << 20) + 256 * std::string("tool: \n").size())
        << shown.substr(0, 200);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("gave more than 1 MiB of output: its process group was killed and it "
                            "counts as not having ended cleanly."),
              std::string::npos)
        << lines[0];
}

TEST_F(PrivilegedTest, ADryRunChecksEveryLaunchRecordsItAndStartsNothing) {
    ServicesOptions options;
    options.dryRun = true;
    auto system = services(std::move(options));
    m_temp.writeFile("/usr/bin/text", "not a program");
    // Without execute permission the file exists but cannot be launched, which a dry run has to
    // find out without trying.
    std::filesystem::permissions(m_temp.root() / "usr/bin/text", std::filesystem::perms(0644));

    const std::vector<std::string> first = childArguments("env", {recordFile(), "first"});
    const std::vector<std::string> second = childArguments("exit", {"0"});
    EXPECT_EQ(system->authorizationExecuteWithPrivileges(m_grant, kToolPath, 0, first),
              platform::kAuthorizationSuccess);
    // Refused as ever, and not recorded.
    EXPECT_EQ(system->authorizationExecuteWithPrivileges({}, kToolPath, 0, {}),
              platform::kAuthorizationInvalidRef);
    EXPECT_EQ(system->authorizationExecuteWithPrivileges(m_grant, kToolPath, 1, {}),
              kAuthorizationInvalidFlags);
    EXPECT_EQ(system->authorizationExecuteWithPrivileges({0x1234}, kToolPath, 0, {}),
              platform::kAuthorizationDenied);
    EXPECT_EQ(system->authorizationExecuteWithPrivileges(m_grant, "/usr/sbin/absent", 0, {}),
              platform::kAuthorizationToolExecuteFailure);
    EXPECT_EQ(system->authorizationExecuteWithPrivileges(m_grant, "/usr/bin/text", 0, {}),
              platform::kAuthorizationToolExecuteFailure);
    // Accepted after five refusals, to show that these neither end the dry run nor leave a gap in
    // the plan.
    EXPECT_EQ(system->authorizationExecuteWithPrivileges(m_grant, kToolPath, 0, second),
              platform::kAuthorizationSuccess);

    std::vector<std::string> firstCommand{kToolPath};
    firstCommand.insert(firstCommand.end(), first.begin(), first.end());
    std::vector<std::string> secondCommand{kToolPath};
    secondCommand.insert(secondCommand.end(), second.begin(), second.end());
    // A planned command is the tool's path followed by its arguments. The two accepted launches
    // appear in the order they were made.
    EXPECT_EQ(system->plannedCommands(),
              (std::vector<std::vector<std::string>>{firstCommand, secondCommand}));
    // Each accepted launch still gives wait() one child that exited with status 0, so a caller
    // that launches and then waits works as usual. The third wait finds nothing.
    for (int i = 0; i < 2; ++i) {
        std::optional<platform::ReapedChild> child = system->wait();
        ASSERT_TRUE(child);
        EXPECT_TRUE(child->exited);
        EXPECT_EQ(child->status, 0);
    }
    EXPECT_EQ(system->wait(), std::nullopt);
    // The first command would have written this file had it really run.
    EXPECT_FALSE(std::filesystem::exists(recordFile())) << "a tool was started";
}

TEST_F(PrivilegedTest, ADryRunRestartsNothingAndItsToolsOpenTheMachineReadOnly) {
    ServicesOptions options;
    options.dryRun = true;
    auto system = services(std::move(options));
    const std::string before = m_temp.readFile("/machine.plist");
    // execute() returns a failure or nothing, so a value here means that the script did not do its
    // work.
    std::optional<platform::Failure> error = system->scriptWithSource(kRestartScript)->execute();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->description, "A dry run restarts nothing.");
    ASSERT_EQ(system->scriptRuns().size(), 1u);
    EXPECT_EQ(system->scriptRuns().back().error(),
              (base::Error{base::kNothingRestarted, "A dry run restarts nothing."}));
    EXPECT_EQ(system->restartCount(), 0);
    EXPECT_EQ(m_temp.readFile("/machine.plist"), before);

    // A dry run holds back privileged launches, not ordinary tasks: this child really runs, with
    // the read-only mark in its environment.
    captureEnvironment(*system);
    EXPECT_NE(m_temp.readFile("/record").find("MACSIM_READ_ONLY=1\n"), std::string::npos);
}

TEST_F(PrivilegedTest, SaysWhyTheRestartScriptDidNotRestart) {
    auto system = services();
    // A reference to the live list, so it shows each new run without being fetched again.
    const std::vector<base::Result<void>>& runs = system->scriptRuns();
    // Mind the two senses of true: execute() gives a value on failure, while a run in the list is
    // true when it succeeded.
    EXPECT_TRUE(system->scriptWithSource("tell application \"Finder\" to quit")->execute());
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs.back().error(), (base::Error{base::kNothingRestarted,
                                                "The simulated Mac cannot run this script: tell "
                                                "application \"Finder\" to quit"}));
    EXPECT_EQ(system->scriptWithSource(kRestartScript)->execute(), std::nullopt);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_TRUE(runs.back());
    // The same script worked a moment ago, so the failure that follows comes from the damaged file
    // alone.
    m_temp.writeFile("/machine.plist", "broken");
    EXPECT_TRUE(system->scriptWithSource(kRestartScript)->execute());
    ASSERT_EQ(runs.size(), 3u);
    ASSERT_FALSE(runs.back());
    EXPECT_NE(runs.back().error().message.find("machine.plist cannot be read"), std::string::npos)
        << runs.back().error().message;
}

// What the host's own environment holds of the simulated Mac's variables
// reaches no tool: the services alone say what a child gets.
TEST_F(PrivilegedTest, AChildGetsNoneOfTheHostsOwnMachineVariables) {
    ::setenv(kReadOnlyVariable, "1", 1);
    ::setenv(kLogRefusedVariable, "1", 1);
    ::setenv(kRootVariable, "/elsewhere", 1);
    // The variables are set before the services exist and stay set during the launch, so neither
    // moment may pick them up.
    auto system = services();
    captureEnvironment(*system);
    ::unsetenv(kReadOnlyVariable);
    ::unsetenv(kLogRefusedVariable);
    ::unsetenv(kRootVariable);
    // An exact match: a read-only mark would add a line of its own, as the dry run's record shows.
    EXPECT_EQ(m_temp.readFile("/record"), "MACSIM_EUID=(unset)\nargv0=/usr/bin/tool\n");
}

TEST(AuthorityLogTest, WritesNoLineWhenToldNotTo) {
    for (bool logToMachine : {true, false}) {
        // A new machine for each round, or the log written in the first would still be there in
        // the second.
        TempMachine temp;
        Machine machine = temp.machine();
        AuthorityOptions options;
        options.logToMachine = logToMachine;
        MacsimAuthority authority(machine, options);
        std::string password = "whatever";
        (void)authority.authorize({{platform::kAuthorizationRightAdmin, {}, 0}}, "nobody",
                                  password);
        // Compared with the option itself, so one line checks both that the file appears when
        // asked for and that it stays away otherwise.
        EXPECT_EQ(std::filesystem::exists(temp.root() / "var/log/macsim.log"), logToMachine);
    }
}

}  // namespace
}  // namespace archvane::macsim::testing
