// SPDX-License-Identifier: GPL-3.0-or-later
// What a pane bundle may put on screen is bounded, and an allocation that
// fails anyway ends each program with a refusal, not an abort.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/temporary_folder.h"

namespace archvane::cli {
namespace {

namespace fs = std::filesystem;
using archvane::testing::ChildResult;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

/// `count` text fields that each show the key `key`, as objects of the
/// interface resource.
std::string textFields(int count, const std::string& key) {
    std::string objects;
    for (int i = 0; i < count; ++i)
        objects +=
            "<dict><key>Class</key><string>NSTextField</string><key>Identifier</key>"
            "<string>flood-" +
            std::to_string(i) + "</string><key>Text</key><string>" + key + "</string></dict>\n";
    return objects;
}

class BundleBoundsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ChildResult made = run(ARCHVANE_MACSIM_BINARY, {"create", m_machine.string()});
        ASSERT_EQ(made.exitCode, 0) << made.err;
    }

    testing::Environment environment() const {
        return {{"PATH", "/usr/bin:/bin"}, {"HOME", m_temp.string()}, {"LC_ALL", "C"}};
    }

    ChildResult run(const fs::path& program, const std::vector<std::string>& arguments,
                    testing::Environment extra = {}) const {
        testing::Environment variables = environment();
        variables.merge(extra);
        return testing::runWithOnly(program, arguments, std::move(variables));
    }

    /// A copy of the pane bundle whose interface holds `objects` besides its
    /// own, and whose English table ends with `entries`.
    fs::path bundle(const std::string& objects, const std::string& entries) const {
        const fs::path copy = m_temp / "Archvane.prefPane";
        fs::remove_all(copy);
        fs::copy(ARCHVANE_BUNDLE_DIR, copy, fs::copy_options::recursive);
        // The module finds the platform library three folders up, as in the build.
        if (!fs::exists(m_temp / "lib", m_ignored))
            fs::create_directory_symlink(fs::path(ARCHVANE_BUNDLE_DIR).parent_path() / "lib",
                                         m_temp / "lib");
        const fs::path resource = copy / "Contents/Resources/ArchvanePref.interface";
        std::string interface = archvane::testing::readFile(resource);
        const std::size_t end = interface.rfind("</array>");
        interface.insert(end, objects);
        archvane::testing::writeFile(resource, interface);
        const fs::path table = copy / "Contents/Resources/en.lproj/ArchvanePref.strings";
        archvane::testing::writeFile(table, archvane::testing::readFile(table) + entries);
        return copy;
    }

    archvane::testing::TemporaryFolder m_folder{"archvane-bounds"};
    const fs::path m_temp = m_folder.path();
    const fs::path m_machine = m_temp / "mac";
    mutable std::error_code m_ignored;
};

// One long text in a strings table, shown by many text fields of an
// interface within its object limit: the table is refused (its keys are
// shown), and a text within the table's limit shown by as many fields takes
// the pane past what it may show at all, so it does not load. Either way
// the report stays small. The program runs with its address space bounded,
// so that a pane that would grow without end fails fast instead of taking
// the machine's memory.
TEST_F(BundleBoundsTest, ABundleWithinEveryOtherLimitCannotFloodTheScreen) {
    struct Case {
        const char* what;
        std::size_t textBytes;
        int exitStatus;
        std::string says;  // in the error, or the log for a pane that loaded
    } cases[] = {
        {"a translation of 1 MiB", std::size_t{1} << 20, 0,
         "a text longer than 16384 bytes (its keys are shown untranslated)"},
        {"a translation of 12 KiB", 12 << 10, 1,
         "its texts, as shown, come to more than the 262144 bytes a pane may show"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path pane = bundle(textFields(240, "Flood"),
                                     "\n\"Flood\" = \"" + std::string(c.textBytes, 'x') + "\";\n");
        // The text view, which shows every control of the pane.
        std::vector<std::string> arguments = {"-c",
                                              "ulimit -v 1048576; exec \"$0\" \"$@\"",
                                              ARCHVANE_BINARY,
                                              "--machine",
                                              m_machine.string(),
                                              "--pane",
                                              pane.string(),
                                              "status"};
        if (kSanitized) arguments.erase(arguments.begin(), arguments.begin() + 3);
        const ChildResult status = run(kSanitized ? ARCHVANE_BINARY : "/bin/sh", arguments);
        EXPECT_EQ(status.exitCode, c.exitStatus) << status.err.substr(0, 2000);
        EXPECT_LT(status.out.size(), std::size_t{64} << 10);
        EXPECT_LT(status.err.size(), std::size_t{64} << 10);
        EXPECT_NE(status.err.find(c.says), std::string::npos) << status.err.substr(0, 2000);
        // A pane that loaded shows each field with its key.
        if (c.exitStatus == 0) {
            EXPECT_NE(status.out.find("\nFlood\n"), std::string::npos);
        }
    }
}

// The bundle's information shows on the pane too: a version label of more
// than the pane may show is refused once the pane has filled it.
TEST_F(BundleBoundsTest, TheLabelsThePaneFillsAtLoadCountToo) {
    const fs::path pane = bundle("", "");
    const fs::path info = pane / "Contents/Info.plist";
    std::string text = archvane::testing::readFile(info);
    const std::string version = "<key>CFBundleVersion</key>\n\t<string>1.0</string>";
    const std::size_t at = text.find(version);
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, version.size(),
                 "<key>CFBundleVersion</key><string>" + std::string(300 << 10, '1') + "</string>");
    archvane::testing::writeFile(info, text);
    const ChildResult status =
        run(ARCHVANE_BINARY, {"--machine", m_machine.string(), "--pane", pane.string(), "status"});
    EXPECT_EQ(status.exitCode, 1);
    EXPECT_LT(status.out.size() + status.err.size(), std::size_t{64} << 10);
    EXPECT_NE(status.err.find("more than the 262144 bytes a pane may show"), std::string::npos)
        << status.err.substr(0, 2000);
}

// An allocation that fails (here every one larger than 32 MiB, and the
// program reads a file larger than that whole) ends the program with its
// message and exit status 1, as any refusal does, not with an abort.
TEST_F(BundleBoundsTest, AnAllocationThatFailsIsARefusalNotAnAbort) {
    if (kSanitized) GTEST_SKIP() << "the sanitizers' allocator cannot be preloaded over";
    const std::string padding = std::string(48 << 20, 'x');
    // The bundle's information, read whole when the pane loads.
    const fs::path pane = bundle("", "");
    const fs::path info = pane / "Contents/Info.plist";
    std::string text = archvane::testing::readFile(info);
    text.insert(text.rfind("</dict>"), "<key>Padding</key><string>" + padding + "</string>\n");
    archvane::testing::writeFile(info, text);
    // The machine's own file, read whole when macsim shows it.
    const fs::path large = m_temp / "large-mac";
    ASSERT_EQ(run(ARCHVANE_MACSIM_BINARY, {"create", large.string()}).exitCode, 0);
    std::string machine = archvane::testing::readFile(large / "machine.plist");
    machine.insert(machine.rfind("</dict>"),
                   "<key>Padding</key><string>" + padding + "</string>\n");
    archvane::testing::writeFile(large / "machine.plist", machine);

    struct Case {
        const char* program;
        std::vector<std::string> arguments;
        const char* name;
    } cases[] = {
        {ARCHVANE_BINARY,
         {"--machine", m_machine.string(), "--pane", pane.string(), "status"},
         "archvane"},
        {ARCHVANE_MACSIM_BINARY, {"show", large.string()}, "macsim"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ChildResult ran = run(c.program, c.arguments,
                                    {{"LD_PRELOAD", ARCHVANE_ALLOCATION_LIMIT_LIBRARY},
                                     {"ARCHVANE_TEST_ALLOCATION_LIMIT", std::to_string(32 << 20)}});
        EXPECT_EQ(ran.signal, 0);
        EXPECT_EQ(ran.exitCode, 1);
        EXPECT_EQ(ran.err, std::string(c.name) + ": out of memory: nothing more was done.\n");
    }
}

}  // namespace
}  // namespace archvane::cli
