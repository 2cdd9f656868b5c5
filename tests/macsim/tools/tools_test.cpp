// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated nvram, lipo and systemsetup, run as real processes through
// the links of a simulated Mac, as the pane runs them.

#include <gtest/gtest.h>

#include "macsim/machine.h"
#include "plist/property_list_io.h"
#include "test_machine.h"

namespace archvane::tools_test {
namespace {

namespace fs = std::filesystem;
using As = TestMachine::As;
using platform::PlistDictionary;

// Checks the simulated tools from outside: each test makes a machine, runs commands on it and
// compares exit status, output and the files left behind. Most runs go through TestMachine::run,
// which supplies root and user; tests that need an unusual environment call runChild themselves.
// Within a test the machine usually keeps its state from one command to the next, so the order of
// the steps matters. Refusals are checked twice, by their message and by the unchanged bytes of
// the file. The later tests cover size limits and the escaping of control characters.
const std::string kBootPlist = "/Library/Preferences/SystemConfiguration/com.apple.Boot.plist";

TEST(Tools, NeedASimulatedMac) {
    TestMachine machine;
    ChildOptions options;
    options.program = machine.file(macsim::kNvramPath);
    options.arguments = {"-xp"};
    // TestMachine::run would set MACSIM_ROOT, so this test fills the options by hand and starts
    // the tool's link directly.
    options.environment["MACSIM_ROOT"] = std::nullopt;
    ChildResult unset = runChild(options);
    EXPECT_EQ(unset.exitCode, 1);
    EXPECT_NE(unset.err.find("MACSIM_ROOT"), std::string::npos) << unset.err;
    EXPECT_TRUE(unset.out.empty());

    // The root is now given but names a folder that does not exist. The message must contain that
    // path, which tells this failure from the unset one.
    options.environment["MACSIM_ROOT"] = (machine.root() / "nowhere").string();
    ChildResult missing = runChild(options);
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find(machine.root() / "nowhere"), std::string::npos) << missing.err;
}

TEST(Nvram, PrintsSetsGetsAndDeletesVariables) {
    TestMachine machine;
    ChildResult listed = machine.nvram({"-xp"});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    plist::ParseResult parsed = plist::parse(
        std::span(reinterpret_cast<const std::uint8_t*>(listed.out.data()), listed.out.size()));
    ASSERT_TRUE(parsed) << parsed.error().message;
    EXPECT_EQ(parsed->format, plist::Format::Xml);
    // The listing is compared with the file as parsed separately by variables(), so the tool's
    // output and the store must agree on types as well as text.
    EXPECT_EQ(parsed->value, platform::PlistValue(machine.variables()));

    // The value has an equals sign of its own. The name ends at the first one, which gives
    // boot-args and "arch=x86_64 -v".
    ChildResult set = machine.nvram({"boot-args=arch=x86_64 -v"}, As::Administrator);
    ASSERT_EQ(set.exitCode, 0) << set.err;
    EXPECT_EQ(*platform::findString(machine.variables(), "boot-args"), "arch=x86_64 -v");
    // Setting one variable must keep the others; the default profile brings this one.
    EXPECT_EQ(machine.variables().count("SystemAudioVolume"), 1u);

    ChildResult got = machine.nvram({"boot-args"});
    EXPECT_EQ(got.exitCode, 0);
    EXPECT_EQ(got.out, "boot-args\tarch=x86_64 -v\n");
    ChildResult all = machine.nvram({"-p"});
    // The complete text is compared, so the order counts too: here it agrees with byte order, in
    // which "S" comes before "b".
    EXPECT_EQ(all.out, "SystemAudioVolume\t2\nboot-args\tarch=x86_64 -v\n");
    ChildResult xml = machine.nvram({"-xp"});
    EXPECT_NE(xml.out.find("<string>arch=x86_64 -v</string>"), std::string::npos) << xml.out;

    ChildResult deleted = machine.nvram({"-d", "boot-args"}, As::Administrator);
    EXPECT_EQ(deleted.exitCode, 0) << deleted.err;
    EXPECT_EQ(machine.variables().count("boot-args"), 0u);
    // Reading the deleted name must fail with a message on standard error, not print an empty
    // value with status 0.
    ChildResult gone = machine.nvram({"boot-args"});
    EXPECT_EQ(gone.exitCode, 1);
    EXPECT_NE(gone.err.find("'boot-args'"), std::string::npos) << gone.err;
    EXPECT_TRUE(gone.out.empty());
}

TEST(Nvram, RefusesToWriteWithoutAdministratorRights) {
    TestMachine machine("boot-args-64bit");
    const std::string before = readFile(machine.file("/nvram.plist"));
    // The last row mixes an assignment with a read. It must be refused like the others, and new=1
    // must leave no trace in the file.
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {"boot-args=arch=i386"}, {"-d", "boot-args"}, {"-c"}, {"new=1", "boot-args"}}) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        ChildResult refused = machine.nvram(arguments);
        EXPECT_EQ(refused.exitCode, 1);
        EXPECT_NE(refused.err.find("not permitted"), std::string::npos) << refused.err;
        // Comparing bytes, not parsed values, also catches a refused run that writes the same
        // variables back in another layout.
        EXPECT_EQ(readFile(machine.file("/nvram.plist")), before);
    }
    // Only "0" is the administrator.
    ChildOptions options;
    options.environment["MACSIM_EUID"] = "501";
    // TestMachine::run would replace the 501 with its own choice of "0" or nothing, so the child
    // is started without it.
    ChildOptions user = options;
    user.program = machine.file(macsim::kNvramPath);
    user.arguments = {"boot-args=arch=i386"};
    user.environment["MACSIM_ROOT"] = machine.root().string();
    EXPECT_EQ(runChild(user).exitCode, 1);
    EXPECT_EQ(readFile(machine.file("/nvram.plist")), before);
}

TEST(Nvram, BadUsageAndABrokenVariablesFile) {
    TestMachine machine;
    for (const auto& arguments :
         std::vector<std::vector<std::string>>{{}, {"-z"}, {"-d"}, {"=value"}}) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        ChildResult result = machine.nvram(arguments, As::Administrator);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_NE(result.err.find("usage: nvram"), std::string::npos) << result.err;
    }
    // The text ends in the middle of a key, so it cannot parse. The tool has to name the file and
    // print no partial listing.
    writeFile(machine.file("/nvram.plist"), "<plist><dict><key>boot-args");
    ChildResult broken = machine.nvram({"-xp"});
    EXPECT_EQ(broken.exitCode, 1);
    EXPECT_NE(broken.err.find(machine.file("/nvram.plist").string()), std::string::npos)
        << broken.err;
    EXPECT_TRUE(broken.out.empty());
    // A machine without the file has no variables yet.
    fs::remove(machine.file("/nvram.plist"));
    EXPECT_EQ(machine.nvram({"-p"}).exitCode, 0);
    // A write must make the missing file again, and the next line reads the value back from it.
    EXPECT_EQ(machine.nvram({"boot-args=arch=i386"}, As::Administrator).exitCode, 0);
    EXPECT_EQ(*platform::findString(machine.variables(), "boot-args"), "arch=i386");
}

TEST(Tools, EveryRunAppendsOneLogLine) {
    TestMachine machine;
    ASSERT_TRUE(machine.logLines().empty());
    machine.nvram({"-xp"});
    machine.nvram({"boot-args=arch=x86_64"}, As::Administrator);
    machine.run(macsim::kLipoPath, {"-info", "/mach_kernel"});
    // systemsetup refuses this change for want of rights, yet the run must be logged: the count of
    // four below includes it.
    machine.run(macsim::kSystemSetupPath, {"-setkernelbootarchitecture", "i386"});
    std::vector<std::string> lines = machine.logLines();
    // Fatal on a mismatch, because the loop uses the index of each line to look up its ending.
    ASSERT_EQ(lines.size(), 4u);
    const std::vector<std::string> endings = {
        " nvram user -xp",
        " nvram privileged boot-args=arch=x86_64",
        " lipo user -info /mach_kernel",
        " systemsetup user -setkernelbootarchitecture i386",
    };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        // UTC time first: 2011-06-23T10:00:00Z
        ASSERT_GE(lines[i].size(), 20u);
        // In the sample time the date takes positions 0 to 9, the T is at 10, the clock time fills
        // 11 to 18 and the Z is at 19, which makes the 20 characters required above.
        EXPECT_EQ(lines[i][10], 'T');
        EXPECT_EQ(lines[i][19], 'Z');
        EXPECT_EQ(lines[i].substr(lines[i].size() - endings[i].size()), endings[i]);
    }
    // An argument with a line end stays on its one line.
    machine.nvram({"x=a\nb"}, As::Administrator);
    // Written raw, the line end would split the entry in two and the count would be six.
    EXPECT_EQ(machine.logLines().size(), 5u);
}

TEST(Lipo, ReportsFatAndThinKernelsLikeLipo) {
    TestMachine fat;
    ChildResult info = fat.run(macsim::kLipoPath, {"-info", "/mach_kernel"});
    EXPECT_EQ(info.exitCode, 0) << info.err;
    // The -info form has a space after the last architecture, before the line end; -archs below
    // has none. Both texts are compared whole, so the space is part of what is promised.
    EXPECT_EQ(info.out, "Architectures in the fat file: /mach_kernel are: x86_64 i386 ppc \n");
    ChildResult archs = fat.run(macsim::kLipoPath, {"-archs", "/mach_kernel"});
    EXPECT_EQ(archs.out, "x86_64 i386 ppc\n");
    // The path is the Mac's, as given: "." and ".." are resolved inside the machine.
    ChildResult dotted = fat.run(macsim::kLipoPath, {"-info", "/usr/../mach_kernel"});
    EXPECT_EQ(dotted.out,
              "Architectures in the fat file: /usr/../mach_kernel are: x86_64 i386 ppc \n");

    // This profile's kernel holds one architecture and is not a fat file, so the tool must choose
    // its other sentence.
    TestMachine thin("macbook-core-duo");
    ChildResult single = thin.run(macsim::kLipoPath, {"-info", "/mach_kernel"});
    EXPECT_EQ(single.exitCode, 0) << single.err;
    EXPECT_EQ(single.out, "Non-fat file: /mach_kernel is architecture: i386\n");
}

TEST(Lipo, ErrorsNameTheFileAsLipoDoes) {
    TestMachine machine;
    writeFile(machine.file("/notes.txt"), "not a Mach-O file at all");
    std::string kernel = readFile(machine.file("/mach_kernel"));
    // A fat header takes 8 bytes and each architecture entry 20, so three entries end at 68. The
    // first 200 bytes keep that table whole but cut off what it points to, which must be reported
    // as truncation and not as an unknown type.
    writeFile(machine.file("/short_kernel"), kernel.substr(0, 200));
    struct Row {
        std::vector<std::string> arguments;
        std::string message;
    };
    // Messages are matched as parts. Those ending in an open bracket leave out the reason that
    // follows, so only the wording before it is fixed.
    const std::vector<Row> rows = {
        {{"-info", "/no_kernel"},
         "lipo: can't open input file: /no_kernel (No such file or directory)\n"},
        {{"-info", "/../../etc/passwd"}, "lipo: can't open input file: /../../etc/passwd ("},
        {{"-info", "/notes.txt"}, "lipo: can't figure out the architecture type of: /notes.txt\n"},
        {{"-info", "/short_kernel"}, "lipo: truncated or malformed fat file ("},
        {{"-info", "mach_kernel"}, "not an absolute path"},
        {{"-info"}, "no input files"},
        {{"/mach_kernel"}, "must be specified"},
        {{"-frob", "/mach_kernel"}, "unknown flag: -frob"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.arguments));
        ChildResult result = machine.run(macsim::kLipoPath, row.arguments);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_TRUE(result.out.empty()) << result.out;
        EXPECT_NE(result.err.find(row.message), std::string::npos) << result.err;
    }
}

TEST(Systemsetup, SetsAndResetsTheKernelArchitectureKeepingOtherKeys) {
    TestMachine machine("macpro-boot-plist");
    // Both lambdas go back to the machine at each call, one through the tool and one through the
    // file, so they show the state after the latest command.
    auto get = [&] {
        return machine.run(macsim::kSystemSetupPath, {"-getkernelbootarchitecture"}).out;
    };
    auto boot = [&] {
        plist::ParseResult parsed = plist::parseFile(machine.file(kBootPlist));
        return parsed && parsed->value.dictionary() ? *parsed->value.dictionary()
                                                    : PlistDictionary{};
    };
    EXPECT_EQ(get(), "x86_64\n");
    ChildResult set = machine.run(macsim::kSystemSetupPath, {"-setkernelbootarchitecture", "i386"},
                                  As::Administrator);
    EXPECT_EQ(set.exitCode, 0) << set.err;
    EXPECT_EQ(set.out, "setting kernel architecture to: i386\n");
    EXPECT_EQ(get(), "i386\n");
    // Changing the architecture must keep the keys the profile put beside it.
    EXPECT_EQ(*platform::findString(boot(), "Kernel"), "mach_kernel");
    EXPECT_EQ(boot().count("Kernel Flags"), 1u);

    ChildResult reset = machine.run(macsim::kSystemSetupPath,
                                    {"-setkernelbootarchitecture", "default"}, As::Administrator);
    EXPECT_EQ(reset.exitCode, 0) << reset.err;
    EXPECT_EQ(reset.out, "setting kernel architecture to: default\n");
    EXPECT_EQ(get(), "default\n");
    // Resetting removes the Kernel Architecture key instead of storing the word "default". The
    // whole dictionary is compared, so a leftover key would show.
    EXPECT_EQ(boot(), (PlistDictionary{{"Kernel", "mach_kernel"}, {"Kernel Flags", ""}}));
}

TEST(Systemsetup, MakesTheFileWhenMissingAndKeepsABinaryFileBinary) {
    TestMachine machine;
    const fs::path path = machine.file(kBootPlist);
    // The rest of the test relies on the default profile having no boot file; if it had one, the
    // creation below would prove nothing.
    ASSERT_FALSE(fs::exists(path));
    EXPECT_EQ(machine.run(macsim::kSystemSetupPath, {"-getkernelbootarchitecture"}).out,
              "default\n");
    machine.run(macsim::kSystemSetupPath, {"-setkernelbootarchitecture", "default"},
                As::Administrator);
    EXPECT_FALSE(fs::exists(path));  // nothing to reset
    ChildResult set = machine.run(macsim::kSystemSetupPath,
                                  {"-setkernelbootarchitecture", "x86_64"}, As::Administrator);
    EXPECT_EQ(set.exitCode, 0) << set.err;
    EXPECT_EQ(
        *platform::findString(*plist::parseFile(path)->value.dictionary(), "Kernel Architecture"),
        "x86_64");

    // The file made above is replaced by a binary one with a different key, so the next change has
    // both a format and a foreign key to preserve.
    writeFile(path,
              plist::serialize(PlistDictionary{{"Kernel Flags", "-v"}}, plist::Format::Binary));
    machine.run(macsim::kSystemSetupPath, {"-setkernelbootarchitecture", "i386"},
                As::Administrator);
    plist::ParseResult after = plist::parseFile(path);
    ASSERT_TRUE(after) << after.error().message;
    EXPECT_EQ(after->format, plist::Format::Binary);
    // Equality of the whole value shows that the old key is kept and that x86_64 from the replaced
    // file has not come back.
    EXPECT_EQ(after->value, platform::PlistValue(PlistDictionary{{"Kernel Flags", "-v"},
                                                                 {"Kernel Architecture", "i386"}}));
}

TEST(Systemsetup, RefusesWithoutRightsAndOnBadInput) {
    TestMachine machine("macpro-boot-plist");
    const std::string before = readFile(machine.file(kBootPlist));
    struct Row {
        std::vector<std::string> arguments;
        As as;
        std::string message;
    };
    // Only the first row runs as a user. The others have the rights, so what stops them is the
    // input: "X86_64" fails on its capital letter alone, and an extra argument is refused, not
    // ignored.
    const std::vector<Row> rows = {
        {{"-setkernelbootarchitecture", "i386"}, As::User, "administrator access"},
        {{"-setkernelbootarchitecture", "X86_64"}, As::Administrator, "'X86_64'"},
        {{"-setkernelbootarchitecture"}, As::Administrator, "usage: systemsetup"},
        {{"-setkernelbootarchitecture", "i386", "extra"}, As::Administrator, "usage: systemsetup"},
        {{"-settimezone", "GMT"}, As::Administrator, "usage: systemsetup"},
        {{}, As::Administrator, "usage: systemsetup"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.arguments));
        ChildResult result = machine.run(macsim::kSystemSetupPath, row.arguments, row.as);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_NE(result.err.find(row.message), std::string::npos) << result.err;
        // One machine serves all the rows, which works because each of them must leave the boot
        // file as it was.
        EXPECT_EQ(readFile(machine.file(kBootPlist)), before);
    }
    // A file that does not parse is not overwritten.
    writeFile(machine.file(kBootPlist), "<plist><dict>");
    ChildResult broken = machine.run(macsim::kSystemSetupPath,
                                     {"-setkernelbootarchitecture", "i386"}, As::Administrator);
    EXPECT_EQ(broken.exitCode, 1);
    EXPECT_NE(broken.err.find("com.apple.Boot.plist"), std::string::npos) << broken.err;
    // The tool must stop at the parse failure; going on as if the file were empty would lose what
    // is in it.
    EXPECT_EQ(readFile(machine.file(kBootPlist)), "<plist><dict>");
}

}  // namespace
}  // namespace archvane::tools_test

namespace archvane::tools_test {
namespace {

TEST(Nvram, RefusesAValueLongerThanTheFirmwareHolds) {
    TestMachine machine;
    // The limit applies to the value alone. With "boot-args=" in front the argument is 4106 bytes
    // long and is still accepted.
    const std::string longest(4096, 'a');
    ChildResult fits = machine.nvram({"boot-args=" + longest}, As::Administrator);
    EXPECT_EQ(fits.exitCode, 0) << fits.err;
    EXPECT_EQ(*platform::findString(machine.variables(), "boot-args"), longest);

    const std::string before = readFile(machine.file("/nvram.plist"));
    // One byte more makes 4097, the smallest length that must be refused.
    ChildResult refused = machine.nvram({"boot-args=" + longest + "b"}, As::Administrator);
    // A status of its own, by which the host tells this refusal from the others.
    EXPECT_EQ(refused.exitCode, macsim::kNvramExitValueTooLong);
    EXPECT_EQ(refused.err,
              "nvram: Error setting variable - 'boot-args': (iokit/common) the value is longer "
              "than the firmware holds (4096 bytes at most)\n");
    EXPECT_EQ(readFile(machine.file("/nvram.plist")), before);

    // The others of the same run are set, as the firmware takes each alone.
    ChildResult mixed =
        machine.nvram({"short=1", "boot-args=" + std::string(5000, 'c')}, As::Administrator);
    EXPECT_EQ(mixed.exitCode, macsim::kNvramExitValueTooLong);
    EXPECT_EQ(*platform::findString(machine.variables(), "short"), "1");
    // The refused 5000 bytes leave the earlier value of 4096 in place: boot-args is neither cut
    // short nor removed.
    EXPECT_EQ(*platform::findString(machine.variables(), "boot-args"), longest);
}

// What the store would not read back, or the firmware would not hold, is
// refused before anything is written, and every later run still works.
TEST(Nvram, RefusesWhatTheStoreCouldNotHoldOrReadBack) {
    struct Case {
        const char* what;
        std::string assignment;
        int status;
        const char* message;
    };
    // The byte ff does not occur in UTF-8 at all. The byte c3 opens a two-byte character, but the
    // bracket after it cannot be its second byte. The third name is one byte over the limit.
    const Case cases[] = {
        {"a value that is not UTF-8", "boot-args=-v \xff", 1, "must be valid UTF-8"},
        {"a name that is not UTF-8", "b\xc3(=1", 1, "must be valid UTF-8"},
        {"a name longer than 128 bytes", std::string(129, 'n') + "=1", 1,
         "the name is longer than the firmware holds (128 bytes at most)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestMachine machine;
        const std::string before = readFile(machine.file("/nvram.plist"));
        ChildResult refused = machine.nvram({c.assignment}, As::Administrator);
        EXPECT_EQ(refused.exitCode, c.status);
        EXPECT_NE(refused.err.find(c.message), std::string::npos) << refused.err;
        EXPECT_EQ(readFile(machine.file("/nvram.plist")), before);
        // A listing after the refusal shows that the store can still be read.
        EXPECT_EQ(machine.nvram({"-xp"}).exitCode, 0);
    }
    TestMachine machine;
    // 128 bytes is the longest name allowed, so this one must be accepted.
    EXPECT_EQ(machine.nvram({std::string(128, 'n') + "=1"}, As::Administrator).exitCode, 0);
}

TEST(Nvram, TheWholeStoreIsBoundedAsTheFirmwareIs) {
    TestMachine machine;
    // 15 variables of 4,096 bytes each with their names, then what is left
    // of 64 KiB: full to the byte.
    std::vector<std::string> fill;
    // Counts what the profile already stores, names plus values, because the limit covers the
    // whole store and not just what this test adds.
    std::size_t used = 0;
    for (const auto& [name, value] : machine.variables())
        used += name.size() + (value.string() ? value.string()->size() : value.data()->size());
    // Each entry takes 3 + 4096 = 4099 bytes. Fifteen take 61485, and a sixteenth would reach
    // 65584, over 65536. The two separate digits keep the name at three bytes when i goes past 9.
    for (int i = 0; used + 4096 + 3 <= 65536; ++i, used += 4096 + 3)
        fill.push_back("v" + std::to_string(i / 10) + std::to_string(i % 10) + "=" +
                       std::string(4096, 'x'));
    // The 4 is the length of "last". The value takes the remainder, at most 65536 - 61485 - 4 =
    // 4047 bytes, so it also stays within the limit for a single value.
    fill.push_back("last=" + std::string(65536 - used - 4, 'y'));
    ChildResult filled = machine.nvram(fill, As::Administrator);
    ASSERT_EQ(filled.exitCode, 0) << filled.err;

    const std::string before = readFile(machine.file("/nvram.plist"));
    // This needs 9 bytes for the name and 11 for the value, 20 in all, and none are left.
    ChildResult full = machine.nvram({"boot-args=arch=x86_64"}, As::Administrator);
    EXPECT_EQ(full.exitCode, macsim::kNvramExitStoreFull);
    EXPECT_NE(full.err.find("the firmware variables would take more than the firmware holds "
                            "(65536 bytes of names and values at most)"),
              std::string::npos)
        << full.err;
    EXPECT_EQ(readFile(machine.file("/nvram.plist")), before);

    // A value no longer than the one it replaces still fits, and so does a
    // new one once another is deleted.
    EXPECT_EQ(machine.nvram({"last=" + std::string(10, 'z')}, As::Administrator).exitCode, 0);
    EXPECT_EQ(machine.nvram({"boot-args=arch=x86_64"}, As::Administrator).exitCode, 0);
    // "other" needs 5 + 4096 = 4101 bytes, more than shortening "last" can have freed, so it fits
    // only after a deletion.
    EXPECT_EQ(machine.nvram({"-d", "v00", "-d", "v01"}, As::Administrator).exitCode, 0);
    EXPECT_EQ(machine.nvram({"other=" + std::string(4096, 'o')}, As::Administrator).exitCode, 0);
}

TEST(Nvram, PrintsControlCharactersEscapedSoThatTheTerminalShowsThem) {
    TestMachine machine;
    // An escape sequence, a carriage return, a C1 control (CSI), a percent
    // sign and a character that is printed as it is.
    const std::string value =
        "-v \x1b[31mred\r\xc2\x9b"
        "2J 100% \xc3\xa9";
    const std::string name = "odd\x1bname";
    ASSERT_EQ(machine.nvram({"boot-args=" + value, name + "=x"}, As::Administrator).exitCode, 0);

    ChildResult all = machine.nvram({"-p"});
    // Escapes are written byte by byte in lower-case hex, so the two bytes of the C1 control give
    // %c2%9b. The percent sign itself becomes %25, which keeps a real one apart from an escape,
    // and the accented letter passes through.
    EXPECT_NE(all.out.find("boot-args\t-v %1b[31mred%0d%c2%9b2J 100%25 \xc3\xa9\n"),
              std::string::npos)
        << all.out;
    EXPECT_NE(all.out.find("odd%1bname\tx\n"), std::string::npos) << all.out;
    ChildResult one = machine.nvram({"boot-args"});
    EXPECT_EQ(one.out, "boot-args\t-v %1b[31mred%0d%c2%9b2J 100%25 \xc3\xa9\n");

    ChildResult xml = machine.nvram({"-xp"});
    // XML has to hide these characters in a form that a parser turns back, unlike the percent
    // form, which is meant for reading; the parse below checks that the value returns intact.
    for (const char* raw : {"\x1b", "\r", "\xc2\x9b"})
        EXPECT_EQ(xml.out.find(raw), std::string::npos) << "raw control characters in " << xml.out;
    // What the pane reads is the value itself.
    plist::ParseResult parsed = plist::parse(
        std::span(reinterpret_cast<const std::uint8_t*>(xml.out.data()), xml.out.size()));
    ASSERT_TRUE(parsed) << parsed.error().message;
    EXPECT_EQ(*platform::findString(*parsed->value.dictionary(), "boot-args"), value);
    EXPECT_TRUE(platform::find(*parsed->value.dictionary(), name));

    // macsim show also prints what machine.plist holds, such as the names
    // of the administrators.
    plist::ParseResult configuration = plist::parseFile(machine.file("/machine.plist"));
    ASSERT_TRUE(configuration);
    PlistDictionary changed = *configuration->value.dictionary();
    // The change is made in a copy of the parsed configuration, so the other keys that macsim show
    // may need stay in the file.
    changed["Administrators"] = PlistDictionary{{"admin\x1b]0;owned\x07", "*"}};
    writeFile(machine.file("/machine.plist"),
              plist::serialize(platform::PlistValue(changed), plist::Format::Xml));
    ChildResult shown = runMacsim({"show", machine.root().string()});
    EXPECT_EQ(shown.exitCode, 0) << shown.err;
    EXPECT_EQ(shown.out.find('\x1b'), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("admin%1b]0;owned%07"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("-v %1b[31mred%0d%c2%9b2J 100%25"), std::string::npos) << shown.out;
}

// Each kind of control character alone in a store that holds no other: the
// XML is escaped for every one of them, not only when another kind is there.
TEST(Nvram, EscapesEachControlCharacterInTheXmlEvenWhenItIsTheOnlyOne) {
    // The last two are the ends of the C1 range, U+0080 and U+009F, each two bytes in UTF-8; 7f is
    // the delete character just below that range.
    for (const std::string raw : {"\x1b", "\r", "\x01", "\x7f", "\xc2\x80", "\xc2\x9f"}) {
        TestMachine machine;
        const std::string value = "a" + raw + "b";
        // The -c comes first and empties the store, so boot-args is the only variable and its
        // control character the only one there.
        ASSERT_EQ(machine.nvram({"-c", "boot-args=" + value}, As::Administrator).exitCode, 0);
        ChildResult xml = machine.nvram({"-xp"});
        ASSERT_EQ(xml.exitCode, 0) << xml.err;
        EXPECT_EQ(xml.out.find(raw), std::string::npos) << "raw control character in " << xml.out;
        plist::ParseResult parsed = plist::parse(
            std::span(reinterpret_cast<const std::uint8_t*>(xml.out.data()), xml.out.size()));
        ASSERT_TRUE(parsed) << parsed.error().message;
        EXPECT_EQ(*platform::findString(*parsed->value.dictionary(), "boot-args"), value);
    }
}

// What a tool prints from outside (a file's value, a name it was given, a
// parse error that quotes a file's bytes) drives no terminal.
TEST(Tools, WhatTheyPrintFromOutsideDrivesNoTerminal) {
    struct Case {
        const char* what;
        std::string tool;
        std::vector<std::string> arguments;
        std::string file;  // a Mac path written with `contents` first, or ""
        std::string contents;
        std::string shown;  // in the output or the error
    };
    const std::string escape = "\x1b]0;owned\x07";
    // The cases take different ways out: a successful read on standard output, and errors that
    // quote an argument, a path or the contents of a file.
    const Case cases[] = {
        {"the boot file's value",
         macsim::kSystemSetupPath,
         {"-getkernelbootarchitecture"},
         kBootPlist,
         "<plist version=\"1.0\"><dict><key>Kernel Architecture</key><string>" + escape +
             "</string></dict></plist>",
         "%1b]0;owned%07\n"},
        {"a name that is not set", macsim::kNvramPath, {"-\x1b[2J"}, "", "", "-%1b"},
        {"a variable that is not set",
         macsim::kNvramPath,
         {escape},
         "",
         "",
         "'%1b]0;owned%07': (iokit/common) data was not found"},
        {"a file name", macsim::kLipoPath, {"-info", "/" + escape}, "", "", "/%1b]0;owned%07"},
        {"a parse error quoting the file",
         macsim::kNvramPath,
         {"-p"},
         "/nvram.plist",
         "<plist><dict><key>a</key><integer>" + escape + "</integer></dict></plist>",
         "<integer>%1b]0;owned%07</integer> is not an integer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestMachine machine;
        if (!c.file.empty()) writeFile(machine.file(c.file), c.contents);
        // No exit status is checked, because the first case succeeds while the others report
        // errors.
        ChildResult result = machine.run(c.tool, c.arguments);
        const std::string printed = result.out + result.err;
        // The escaped text must be present as well as the raw bytes absent; a tool that printed
        // nothing would pass the two checks below.
        EXPECT_NE(printed.find(c.shown), std::string::npos) << printed;
        EXPECT_EQ(printed.find('\x1b'), std::string::npos) << printed;
        EXPECT_EQ(printed.find('\x07'), std::string::npos) << printed;
    }
}

}  // namespace
}  // namespace archvane::tools_test
