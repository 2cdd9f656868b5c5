// SPDX-License-Identifier: GPL-3.0-or-later
#include "macsim/machine.h"

#include <gtest/gtest.h>

#include <fstream>

#include "temp_machine.h"

namespace archvane::macsim::testing {
namespace {

namespace fs = std::filesystem;

// Each row spoils one thing in a fresh valid machine folder, and the error from Machine::open must
// then contain both the full path of the culprit and the reason. Checking the two separately
// leaves the rest of the wording free to change.
TEST(MachineOpenTest, RefusesFoldersThatAreNoMachineNamingTheCulprit) {
    struct Case {
        const char* name;
        void (*prepare)(TempMachine&);
        const char* culprit;  // relative to the root; "" names the root
        const char* reason;
    } cases[] = {
        {"missing folder", [](TempMachine& m) { fs::remove_all(m.root()); }, "", "does not exist"},
        {"a file, not a folder",
         [](TempMachine& m) {
             // The folder has to go first, because an output stream cannot create a file at a path
             // that a folder still holds.
             fs::remove_all(m.root());
             std::ofstream(m.root()) << "x";
         },
         "", "is not a folder"},
        {"no machine.plist", [](TempMachine& m) { fs::remove(m.root() / "machine.plist"); },
         "machine.plist", "cannot be read"},
        {"machine.plist not a property list",
         [](TempMachine& m) { std::ofstream(m.root() / "machine.plist") << "not a plist"; },
         "machine.plist", "cannot be read"},
        {"machine.plist holds an array",
         [](TempMachine& m) {
             m.writePlist("/machine.plist", platform::PlistArray{1, 2});
         },
         "machine.plist", "does not hold a dictionary"},
        {"no Sysctl",
         [](TempMachine& m) {
             m.configuration.erase("Sysctl");
             m.save();
         },
         "machine.plist", "has no Sysctl dictionary"},
        {"Sysctl not a dictionary",
         [](TempMachine& m) {
             // The key is present here but holds a string. The expected reason is the same as for
             // a missing key, so open() has to check the value's type and not just that the key
             // exists.
             m.configuration["Sysctl"] = "hw.model";
             m.save();
         },
         "machine.plist", "has no Sysctl dictionary"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempMachine temp;
        // Kept as a copy, since the checks and the clean-up below still need the path after
        // prepare has removed what lay there.
        fs::path root = temp.root();
        c.prepare(temp);
        base::Result<Machine> machine = Machine::open(root);
        ASSERT_FALSE(machine);
        const std::string& error = machine.error().message;
        // An empty culprit has to be handled apart: root / "" would add a trailing separator, and
        // the search would then look for "<root>/" instead of the root as the message prints it.
        fs::path culprit = *c.culprit ? root / c.culprit : root;
        EXPECT_NE(error.find(culprit.string()), std::string::npos) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        // Some rows leave a plain file or nothing at the root. remove_all copes with folder, file
        // and missing path alike, and clears the way for create_directory, which cannot replace a
        // file.
        fs::remove_all(root);
        fs::create_directory(root);  // for the fixture's clean-up
    }
}

TEST(MachineOpenTest, OpensAValidFolderInEitherFormatWithACanonicalRoot) {
    for (plist::Format format : {plist::Format::Xml, plist::Format::Binary}) {
        TempMachine temp;
        temp.save(format);
        // The detour through "usr/.." names the same folder in a different spelling, so the two
        // path checks below pass only if open() stores the canonical form and not the path it was
        // given.
        base::Result<Machine> machine = Machine::open(temp.root() / "usr" / "..");
        ASSERT_TRUE(machine) << machine.error().message;
        EXPECT_EQ(machine->root(), fs::canonical(temp.root()));
        EXPECT_EQ(machine->machinePlistPath(), fs::canonical(temp.root()) / "machine.plist");
        base::Result<platform::PlistDictionary> configuration = machine->readConfiguration();
        ASSERT_TRUE(configuration) << configuration.error().message;
        EXPECT_EQ(*configuration, temp.configuration);
    }
}

// IfMissing::Empty excuses just one condition, a file that is not there. Text that is no property
// list, an array at the top level and a folder in the file's place still fail under it, so damaged
// data is not mistaken for an empty dictionary.
TEST(MachineReadDictionaryTest, ReadsAFileOfTheMachineAsADictionaryOrSaysWhyNot) {
    struct Case {
        const char* name;
        void (*prepare)(TempMachine&);
        Machine::IfMissing missing;
        const char* reason;  // after the file's path; "" for a dictionary
        // Compared only in rows that expect success; a failed result has no DictionaryFile to look
        // at.
        bool existed;
    } cases[] = {
        {"a dictionary",
         [](TempMachine& m) {
             // Written as binary so that the format check at the end proves that the reported
             // format comes from the file.
             m.writePlist("/d.plist", platform::PlistDictionary{{"k", "v"}}, plist::Format::Binary);
         },
         Machine::IfMissing::Empty, "", true},
        {"no file", [](TempMachine&) {}, Machine::IfMissing::Empty, "", false},
        {"no file where one must be", [](TempMachine&) {}, Machine::IfMissing::Fails,
         " cannot be read: No such file or directory", false},
        {"not a property list", [](TempMachine& m) { m.writeFile("/d.plist", "not a plist"); },
         Machine::IfMissing::Empty, " cannot be read: ", false},
        {"an array", [](TempMachine& m) { m.writePlist("/d.plist", platform::PlistArray{1}); },
         Machine::IfMissing::Empty, " does not hold a dictionary", false},
        {"a folder", [](TempMachine& m) { fs::create_directory(m.root() / "d.plist"); },
         Machine::IfMissing::Empty, " cannot be read: ", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempMachine temp;
        c.prepare(temp);
        const Machine machine = temp.machine();
        base::Result<Machine::DictionaryFile> file = machine.readDictionary("/d.plist", c.missing);
        const std::string path = (machine.root() / "d.plist").string();
        // An empty reason marks a row that must succeed. For the others, rfind with position 0 can
        // match only at the very start, so the message has to open with the path and run straight
        // on into the reason, as in "<root>/d.plist does not hold a dictionary".
        if (*c.reason) {
            ASSERT_FALSE(file);
            // The file named once, then why.
            EXPECT_EQ(file.error().message.rfind(path + c.reason, 0), 0u) << file.error().message;
            continue;
        }
        ASSERT_TRUE(file) << file.error().message;
        EXPECT_EQ(file->existed, c.existed);
        if (c.existed) {
            EXPECT_EQ(file->dictionary, (platform::PlistDictionary{{"k", "v"}}));
            EXPECT_EQ(file->format, plist::Format::Binary);
        } else {
            EXPECT_TRUE(file->dictionary.empty());
        }
    }
}

// A path that climbs above the root resolves to an empty path; it is not clamped to the root as a
// POSIX system does with "/..". In "/a/b/../../.." the first two steps up return to the root and
// the third leaves it, so the whole path is refused. Relative paths are refused too, even harmless
// ones.
TEST(MachineResolveTest, MapsMacPathsIntoTheFolderAndNeverOutOfIt) {
    TempMachine temp;
    Machine machine = temp.machine();
    const fs::path& root = machine.root();
    struct Case {
        // A std::string and not a C string, so that one row can carry a NUL byte. Its explicit
        // length of 22 counts 13 characters before the NUL, the NUL itself and 8 after it; without
        // the length the text would end at "/usr/bin/lipo", which resolves normally.
        std::string macPath;
        fs::path expected;  // empty: resolves to nothing
    } cases[] = {
        {"/usr/sbin/nvram", root / "usr/sbin/nvram"},
        {"/", root},
        {"//usr///bin//lipo/", root / "usr/bin/lipo"},
        {"/usr/./bin/../sbin/nvram", root / "usr/sbin/nvram"},
        {"/usr/../mach_kernel", root / "mach_kernel"},
        {"/a/b/../../..", {}},
        {"/..", {}},
        {"/../etc/passwd", {}},
        {"/usr/../../etc/passwd", {}},
        {"usr/sbin/nvram", {}},
        {"./mach_kernel", {}},
        {"", {}},
        {std::string("/usr/bin/lipo\0/../../x", 22), {}},
        {"/...", root / "..."},  // a name, not a step up
    };
    for (const Case& c : cases) {
        EXPECT_EQ(machine.resolve(c.macPath), c.expected) << c.macPath;
    }
}

TEST(MachineLogTest, AppendsOneLinePerCallWithControlCharactersEscaped) {
    TempMachine temp;
    Machine machine = temp.machine();
    ASSERT_TRUE(appendToMachineLog(machine, "nvram", "boot-args=arch=x86_64"));
    // Written raw, the line feed would start a second line that looks like an entry of its own.
    ASSERT_TRUE(appendToMachineLog(machine, "authorize", "user=evil\nforged line"));
    std::string log = temp.readFile(kLogPath);
    // Two calls must give exactly two line ends, which also shows that the second call appended
    // and did not overwrite the first entry.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
    EXPECT_NE(log.find(" nvram boot-args=arch=x86_64\n"), std::string::npos) << log;
    // The expected text holds a backslash followed by x0a, four visible characters in place of the
    // line feed. The closing line end in the pattern shows that both halves stayed on one line.
    EXPECT_NE(log.find(" authorize user=evil\\x0aforged line\n"), std::string::npos) << log;
}

}  // namespace
}  // namespace archvane::macsim::testing
