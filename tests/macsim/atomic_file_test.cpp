// SPDX-License-Identifier: GPL-3.0-or-later
#include "macsim/atomic_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "temp_machine.h"
#include "tests/support/files.h"

namespace archvane::macsim::testing {
namespace {

namespace fs = std::filesystem;
using archvane::testing::readFile;

// Counts hidden entries too, but not "." and "..", so a temporary with a leading dot is noticed.
std::size_t entriesIn(const fs::path& folder) {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

/// Root writes into read-only folders all the same; this takes the power to
/// override permissions from the calling thread (capabilities are per
/// thread) for its lifetime.
class WithoutPermissionOverride {
  public:
    WithoutPermissionOverride() {
        if (::syscall(SYS_capget, &m_header, m_saved) != 0) return;
        __user_cap_data_struct reduced[2] = {m_saved[0], m_saved[1]};
        // These capabilities are numbered below 32, so their bits are all in the first of the two
        // words; CAP_FOWNER is 3 and clears 0x8. Only the effective set is reduced: the permitted
        // set keeps them, which lets the destructor raise them again.
        for (int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
            reduced[0].effective &= ~(1u << capability);
        }
        m_dropped = ::syscall(SYS_capset, &m_header, reduced) == 0;
    }
    ~WithoutPermissionOverride() {
        if (m_dropped) ::syscall(SYS_capset, &m_header, m_saved);
    }
    // A user other than root counts as dropped even when the system calls failed, having no
    // override to lose.
    bool dropped() const { return m_dropped || ::geteuid() != 0; }

  private:
    __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct m_saved[2]{};
    bool m_dropped = false;
};

class AtomicFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_folder = m_machine.root() / "store";
        fs::create_directory(m_folder);
        m_path = m_folder / "nvram.plist";
        std::ofstream(m_path) << "old value";
        fs::permissions(m_path, fs::perms(0640));
    }
    TempMachine m_machine;
    fs::path m_folder;
    fs::path m_path;
};

TEST_F(AtomicFileTest, ReplacesTheFileKeepingItsPermissionsAndLeavingNoTemporary) {
    std::string contents(3 << 20, 'x');
    ASSERT_TRUE(writeFileAtomically(m_path, contents));
    EXPECT_EQ(readFile(m_path), contents);
    EXPECT_EQ(fs::status(m_path).permissions(), fs::perms(0640));
    EXPECT_EQ(entriesIn(m_folder), 1u);

    fs::path fresh = m_folder / "new.plist";
    ASSERT_TRUE(writeFileAtomically(fresh, ""));
    EXPECT_TRUE(fs::is_regular_file(fresh));
    EXPECT_EQ(fs::file_size(fresh), 0u);
}

TEST_F(AtomicFileTest, ReplacesALinkInOneStepOrLeavesItAsItWas) {
    const fs::path link = m_folder / "nvram";
    fs::create_symlink(m_folder / "gone", link);
    base::FileDescriptor folder(::open(m_folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder);
    ASSERT_TRUE(replaceLinkAtomically(folder.get(), "nvram", m_path, link.string()));
    EXPECT_EQ(fs::read_symlink(link), m_path);
    EXPECT_EQ(entriesIn(m_folder), 2u);  // the file and the link: no temporary left

    // A folder in the link's place cannot be renamed over: it stays, and
    // so does nothing else.
    fs::create_directory(m_folder / "folder");
    base::Result<void> refused =
        replaceLinkAtomically(folder.get(), "folder", m_path, (m_folder / "folder").string());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, EISDIR);
    EXPECT_EQ(refused.error().message.rfind(
                  "Cannot replace the link " + (m_folder / "folder").string(), 0),
              0u);
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(m_folder / "folder")));
    EXPECT_EQ(entriesIn(m_folder), 3u);
}

TEST_F(AtomicFileTest, KeepsTheOldFileWhenTheFileSizeLimitIsHitAndTheProcessLivesOn) {
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit lowered = saved;
    // Only the soft limit is lowered; with the hard limit untouched, the process may raise it
    // back.
    lowered.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lowered), 0);
    // 1 MiB against a limit of 4096 bytes makes the write fail partway. The limit is restored
    // before the first assertion, since a failed ASSERT returns at once and would leave it in
    // force for later tests.
    base::Result<void> written = writeFileAtomically(m_path, std::string(1 << 20, 'n'));
    ::setrlimit(RLIMIT_FSIZE, &saved);

    ASSERT_FALSE(written);
    const std::string& failure = written.error().message;
    EXPECT_EQ(written.error().code, EFBIG);
    EXPECT_NE(failure.find(m_path.string()), std::string::npos) << failure;
    EXPECT_NE(failure.find("File too large"), std::string::npos) << failure;
    EXPECT_EQ(readFile(m_path), "old value");
    EXPECT_EQ(entriesIn(m_folder), 1u) << "the temporary file was left behind";
    // Exceeding the limit raises SIGXFSZ, which ends the process by default. If it was merely
    // blocked during the write it would still be pending here.
    sigset_t pending;
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGXFSZ)) << "a SIGXFSZ was left pending";
}

TEST_F(AtomicFileTest, KeepsTheOldFileWhenTheFolderIsReadOnly) {
    // Without write permission on the folder no entry can be created or renamed in it, although
    // the old file itself stays writable for its owner.
    fs::permissions(m_folder, fs::perms(0555));
    base::Result<void> written;
    {
        // The guard's scope ends right after the write, so the checks below run with the saved
        // capabilities.
        WithoutPermissionOverride guard;
        if (!guard.dropped()) GTEST_SKIP() << "cannot give up root's permission override";
        written = writeFileAtomically(m_path, "new value");
    }
    ASSERT_FALSE(written);
    const std::string& failure = written.error().message;
    EXPECT_EQ(written.error().code, EACCES);
    EXPECT_NE(failure.find(m_path.string()), std::string::npos) << failure;
    EXPECT_NE(failure.find("Permission denied"), std::string::npos) << failure;
    EXPECT_EQ(readFile(m_path), "old value");
    EXPECT_EQ(entriesIn(m_folder), 1u);
}

TEST_F(AtomicFileTest, NamesTheFileWhenItsFolderIsMissing) {
    fs::path path = m_folder / "absent" / "file";
    base::Result<void> written = writeFileAtomically(path, "x");
    ASSERT_FALSE(written);
    EXPECT_NE(written.error().message.find(path.string()), std::string::npos)
        << written.error().message;
}

}  // namespace
}  // namespace archvane::macsim::testing

namespace archvane::macsim::testing {
namespace {

/// Whether a lock of the folder through a descriptor of its own, as another
/// process takes it, is had without waiting (and given back at once).
bool othersCanLock(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return locked;
}

// The hold a change takes: other writers wait, this process and what it
// hands the lock to (a tool's LockedFolder of "/") have it at once, and
// giving it back lets the others in.
TEST(RootLockTest, AHoldKeepsOtherWritersOutAndLetsItsOwnProcessIn) {
    TempMachine temp;
    Machine machine = temp.machine();
    ASSERT_EQ(machine.rootLockDescriptor(), -1);
    {
        base::Result<Machine::RootLockHold> hold =
            machine.holdRootLock(std::chrono::steady_clock::now());
        ASSERT_TRUE(hold) << hold.error().message;
        ASSERT_TRUE(*hold);
        EXPECT_GE(machine.rootLockDescriptor(), 0);
        EXPECT_FALSE(othersCanLock(temp.root()));
        // Held already: a second hold holds nothing of its own.
        base::Result<Machine::RootLockHold> again =
            machine.holdRootLock(std::chrono::steady_clock::now());
        ASSERT_TRUE(again);
        EXPECT_FALSE(*again);
        // A restart's write of machine.plist takes the lock through the hold.
        base::Result<LockedFolder> locked =
            LockedFolder::lock(machine, "/", LockedFolder::Make::No);
        ASSERT_TRUE(locked) << locked.error().message;
        EXPECT_TRUE(locked->replace("written", "by the holder"));
    }
    EXPECT_EQ(machine.rootLockDescriptor(), -1);
    EXPECT_TRUE(othersCanLock(temp.root()));
    EXPECT_EQ(temp.readFile("/written"), "by the holder");
}

TEST(RootLockTest, AHoldThatIsNotHadByItsDeadlineSaysSoAndHoldsNothing) {
    TempMachine temp;
    Machine machine = temp.machine();
    const int other = ::open(temp.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX), 0);
    base::Result<Machine::RootLockHold> hold =
        machine.holdRootLock(std::chrono::steady_clock::now());
    ::close(other);
    ASSERT_FALSE(hold);
    EXPECT_EQ(hold.error().code, ETIMEDOUT);
    EXPECT_NE(hold.error().message.find(temp.root().string()), std::string::npos);
    EXPECT_EQ(machine.rootLockDescriptor(), -1);
}

// A descriptor handed down as holding the lock must be the machine's own
// folder: another folder is refused and this process holds nothing.
TEST(RootLockTest, OnlyTheMachinesOwnFolderIsAdoptedAsHoldingTheLock) {
    TempMachine temp;
    TempMachine other;
    Machine machine = temp.machine();
    const int foreign = ::open(other.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int own = ::open(temp.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(foreign, 0);
    ASSERT_GE(own, 0);
    base::Result<void> refused = machine.adoptRootLock(foreign);
    EXPECT_FALSE(refused);
    EXPECT_EQ(machine.rootLockDescriptor(), -1);
    EXPECT_TRUE(machine.adoptRootLock(own));
    EXPECT_GE(machine.rootLockDescriptor(), 0);
    ::close(foreign);
    ::close(own);
}

}  // namespace
}  // namespace archvane::macsim::testing
