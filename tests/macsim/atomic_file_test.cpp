// SPDX-License-Identifier: GPL-3.0-or-later
#include "macsim/atomic_file.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>

#include "temp_machine.h"
#include "tests/support/files.h"

namespace archvane::macsim::testing {
namespace {

namespace fs = std::filesystem;
using archvane::testing::readFile;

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
        for (int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
            reduced[0].effective &= ~(1u << capability);
        }
        m_dropped = ::syscall(SYS_capset, &m_header, reduced) == 0;
    }
    ~WithoutPermissionOverride() {
        if (m_dropped) ::syscall(SYS_capset, &m_header, m_saved);
    }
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

TEST_F(AtomicFileTest, KeepsTheOldFileWhenTheFileSizeLimitIsHitAndTheProcessLivesOn) {
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit lowered = saved;
    lowered.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lowered), 0);
    base::Result<void> written = writeFileAtomically(m_path, std::string(1 << 20, 'n'));
    ::setrlimit(RLIMIT_FSIZE, &saved);

    ASSERT_FALSE(written);
    const std::string& failure = written.error().message;
    EXPECT_EQ(written.error().code, EFBIG);
    EXPECT_NE(failure.find(m_path.string()), std::string::npos) << failure;
    EXPECT_NE(failure.find("File too large"), std::string::npos) << failure;
    EXPECT_EQ(readFile(m_path), "old value");
    EXPECT_EQ(entriesIn(m_folder), 1u) << "the temporary file was left behind";
    sigset_t pending;
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGXFSZ)) << "a SIGXFSZ was left pending";
}

TEST_F(AtomicFileTest, KeepsTheOldFileWhenTheFolderIsReadOnly) {
    fs::permissions(m_folder, fs::perms(0555));
    base::Result<void> written;
    {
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
