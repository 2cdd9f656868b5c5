// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/trusted_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "tests/support/temporary_folder.h"

namespace archvane::base {
namespace {

namespace fs = std::filesystem;

// Builds small trees of files, folders and links, walks them with walkTrusted and checks which
// entry, if any, it reports as untrusted. An untrusted entry is a successful result that carries
// the entry's path, owner and mode; an error means that the walk could not be finished. Expected
// values are read back from the filesystem with stat and lstat. Giving entries to another user
// takes root, so those rows are skipped for anyone else.
constexpr uid_t kNobody = 65534;

class TrustedPathTest : public ::testing::Test {
  protected:
    // The chmod sets the exact mode, because the umask cuts the one a file is created with. Parent
    // folders created here keep the mode that the umask leaves them.
    fs::path file(const fs::path& path, mode_t mode = 0644) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "x";
        ::chmod(path.c_str(), mode);
        return path;
    }
    // Also sets the mode of a folder that already exists. Rows call it before file, which then
    // finds the folder there and leaves its mode alone.
    fs::path folder(const fs::path& path, mode_t mode = 0755) {
        fs::create_directories(path);
        ::chmod(path.c_str(), mode);
        return path;
    }
    const archvane::testing::TemporaryFolder m_temp{"archvane-trust"};
    const fs::path m_root = m_temp.path();
};

TEST_F(TrustedPathTest, EveryEntryOnTheWayMustBeTheUsersOrRootsAndWritableByItsOwnerAlone) {
    struct Case {
        const char* name;
        // A function and not a ready path, so that nothing is created or chowned for a row that is
        // skipped.
        std::function<fs::path()> make;          // the path walked
        std::optional<std::string> untrustedAt;  // below m_root; nothing: all trusted
        bool needsRoot = false;
    };
    // Each row works under a letter of its own, so the loose modes of one cannot affect the walk
    // of another.
    const Case cases[] = {
        {"a file of the user's", [&] { return file(m_root / "a/file"); }, std::nullopt},
        {"a file its group can write", [&] { return file(m_root / "b/file", 0664); }, "b/file"},
        {"a file others can write", [&] { return file(m_root / "c/file", 0646); }, "c/file"},
        {"a folder on the way its group can write",
         [&] {
             folder(m_root / "d", 0775);
             return file(m_root / "d/file");
         },
         "d"},
        {"a sticky folder on the way, as /tmp",
         [&] {
             // In a sticky folder, users cannot rename or remove entries that belong to others, so
             // the file in it stays trusted although anyone may add to the folder.
             folder(m_root / "e", 01777);
             return file(m_root / "e/file");
         },
         std::nullopt},
        {"a sticky folder others can write as the last entry",
         [&] { return folder(m_root / "f", 01777); }, "f"},
        {"a link to a folder others can write",
         [&] {
             folder(m_root / "g/open", 0777);
             file(m_root / "g/open/file");
             // The link itself lies in a trusted folder. The walk has to follow it and judge the
             // folders on the way to its target as well.
             fs::create_symlink(m_root / "g/open/file", m_root / "g/link");
             return m_root / "g/link";
         },
         "g/open"},
        {"a relative link that climbs to a folder its group can write",
         [&] {
             folder(m_root / "h/shared", 0775);
             file(m_root / "h/shared/file");
             folder(m_root / "h/tools");
             // The target counts from the link's own folder: from h/tools, "../shared/file" leads
             // to h/shared/file.
             fs::create_symlink("../shared/file", m_root / "h/tools/link");
             return m_root / "h/tools/link";
         },
         "h/shared"},
        {"a link through a link, both the user's",
         [&] {
             file(m_root / "i/file");
             fs::create_symlink("file", m_root / "i/one");
             fs::create_symlink(m_root / "i/one", m_root / "i/two");
             return m_root / "i/two";
         },
         std::nullopt},
        {"a folder of another user on the way",
         [&] {
             file(m_root / "j/theirs/file");
             // EXPECT and not ASSERT, since a failing ASSERT returns without a value and this
             // lambda has to return a path.
             EXPECT_EQ(::chown((m_root / "j/theirs").c_str(), kNobody, kNobody), 0);
             return m_root / "j/theirs/file";
         },
         "j/theirs", true},
        {"a file of another user",
         [&] {
             const fs::path made = file(m_root / "k/file");
             EXPECT_EQ(::chown(made.c_str(), kNobody, kNobody), 0);
             return made;
         },
         "k/file", true},
        {"a link of another user",
         [&] {
             file(m_root / "l/file");
             fs::create_symlink("file", m_root / "l/link");
             // lchown changes the link itself, where chown would follow it and give away the file.
             EXPECT_EQ(::lchown((m_root / "l/link").c_str(), kNobody, kNobody), 0);
             return m_root / "l/link";
         },
         "l/link", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && ::geteuid() != 0) continue;
        const fs::path walked = c.make();
        Result<TrustWalk> walk = walkTrusted(walked, ::geteuid());
        ASSERT_TRUE(walk) << walk.error().message;
        if (!c.untrustedAt) {
            EXPECT_FALSE(walk->untrusted) << walk->untrusted->path;
            struct stat target {};
            // stat follows links, so the device and inode compared are those of the file at the
            // end of the walk, not of a link to it.
            ASSERT_EQ(::stat(walked.c_str(), &target), 0);
            EXPECT_EQ(walk->device, target.st_dev);
            EXPECT_EQ(walk->inode, target.st_ino);
            continue;
        }
        ASSERT_TRUE(walk->untrusted);
        EXPECT_EQ(walk->untrusted->path, m_root / *c.untrustedAt);
        struct stat entry {};
        // lstat does not follow links: in the row with another user's link, the reported owner
        // must be the link's and not its target's.
        ASSERT_EQ(::lstat((m_root / *c.untrustedAt).c_str(), &entry), 0);
        EXPECT_EQ(walk->untrusted->owner, entry.st_uid);
        EXPECT_EQ(walk->untrusted->mode, entry.st_mode);
    }
}

TEST_F(TrustedPathTest, AWalkThatCannotGoOnSaysWhere) {
    // The link names itself, so following it never ends, and the walk must give up with ELOOP.
    fs::create_symlink("loop", m_root / "loop");
    struct Case {
        fs::path path;
        int code;
        std::string named;
    };
    const Case cases[] = {
        {m_root / "missing/file", ENOENT, (m_root / "missing").string()},
        {m_root / "loop", ELOOP, (m_root / "loop").string()},
        {"relative/path", EINVAL, "relative/path"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Result<TrustWalk> walk = walkTrusted(c.path, ::geteuid());
        ASSERT_FALSE(walk);
        EXPECT_EQ(walk.error().code, c.code);
        // The message has to name the entry where the walk stopped: for missing/file that is the
        // folder "missing", the first one not found.
        EXPECT_NE(walk.error().message.find(c.named), std::string::npos) << walk.error().message;
    }
}

TEST(TrustedPathWords, ModesReadAsChmodTakesThemAndUsersByName) {
    // The file type bits are dropped and four octal digits remain, with a leading zero when no
    // special bit is set.
    EXPECT_EQ(permissionDigits(S_IFDIR | 01777), "1777");
    EXPECT_EQ(permissionDigits(S_IFREG | 0644), "0644");
    EXPECT_EQ(userName(0), "root");
    EXPECT_EQ(userName(4000000000u), "uid 4000000000");
}

}  // namespace
}  // namespace archvane::base
