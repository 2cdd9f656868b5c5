// SPDX-License-Identifier: GPL-3.0-or-later
// archvane-gui as a program: the screenshot road that the README and the
// checks use, its refusals and its exit status.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gui_support.h"
#include "tests/support/terminal_child.h"

namespace archvane::gui {
namespace {

// Starts the built GUI program as a child process and judges it from outside: by its exit status,
// its two output streams and the pictures it leaves on disk. Every test goes through runProgram,
// which prepares the child's environment, feeds its standard input, waits for its end and returns
// what it said as a ProgramRun. Tests that need a machine make their own, with a temporary folder
// for the pictures, so no test depends on another having run. Most tests loop over a table of
// cases, and a trace names the row that failed.
struct ProgramRun {
    int exitCode = -1;
    QString standardError;
    QString standardOutput;
    // Kept apart from exitCode because Qt gives the exit code a meaning only after a normal exit.
    bool crashed = false;
};

// None strips the display variables from the child's environment alone; Inherited leaves the child
// whatever the test runner has.
enum class Display { Inherited, None };

ProgramRun runProgram(const QStringList& arguments, const QByteArray& input,
                      Display display = Display::Inherited, const QString& language = "en",
                      const QProcessEnvironment& extra = {}) {
    QProcess program;
    program.setProgram(ARCHVANE_TEST_GUI_PROGRAM);
    program.setArguments(arguments);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (display == Display::None) {
        // As on a server or in a container: nothing to draw on, and no
        // platform chosen by hand.
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            environment.remove(name);
    }
    environment.insert("LANGUAGE", language);
    environment.insert("LC_ALL", "C.UTF-8");
    environment.insert(extra);
    program.setProcessEnvironment(environment);
    program.start();
    EXPECT_TRUE(program.waitForStarted());
    program.write(input);
    program.closeWriteChannel();
    EXPECT_TRUE(program.waitForFinished(static_cast<int>(test::kWatchdog.count())));
    return ProgramRun{program.exitCode(), QString::fromUtf8(program.readAllStandardError()),
                      QString::fromUtf8(program.readAllStandardOutput()),
                      program.exitStatus() == QProcess::CrashExit};
}

TEST(ProgramTest, ScreenshotAfterUnlockingIsAPicture) {
    test::TestMachine machine("default");
    ASSERT_TRUE(machine.ok()) << machine.error();
    QTemporaryDir output;
    const QString file = output.filePath("window.png");
    const ProgramRun run =
        runProgram({"--machine", QString::fromStdString(machine.folder().string()), "--pane",
                    ARCHVANE_TEST_BUNDLE, "--unlock", "admin", "--screenshot", file},
                   "admin\n");
    EXPECT_EQ(run.exitCode, 0) << run.standardError.toStdString();
    // QImage loads the file here and is null when the file is missing or cannot be decoded, so
    // this covers both. The size checks then rule out a valid but tiny picture.
    QImage picture(file);
    ASSERT_FALSE(picture.isNull());
    EXPECT_GT(picture.width(), 100);
    EXPECT_GT(picture.height(), 100);
}

TEST(ProgramTest, RefusalsSayWhyAndExitNonZero) {
    test::TestMachine machine("default");
    ASSERT_TRUE(machine.ok()) << machine.error();
    QTemporaryDir output;
    const QString file = output.filePath("window.png");
    const QString folder = QString::fromStdString(machine.folder().string());
    struct Case {
        const char* why;
        QStringList arguments;
        QByteArray input;
        int exitCode;
        std::string says;
        const char* language = "en";
    };
    const std::string nowhere = output.filePath("nowhere").toStdString();
    const Case cases[] = {
        {"wrong password",
         {"--machine", folder, "--pane", ARCHVANE_TEST_BUNDLE, "--unlock", "admin", "--screenshot",
          file},
         "not-the-password\n",
         1,
         "archvane-gui: Sorry, incorrect name or password for \"admin\".\n"},
        {"not a machine",
         {"--machine", output.path(), "--pane", ARCHVANE_TEST_BUNDLE, "--screenshot", file},
         "",
         1,
         "archvane-gui:"},
        {"a folder that does not exist, in English",
         {"--machine", QString::fromStdString(nowhere), "--screenshot", file},
         "",
         1,
         "archvane-gui: " + nowhere +
             " does not exist. Make a simulated Mac there with: macsim create " + nowhere + "\n"},
        {"a folder that does not exist, in German",
         {"--machine", QString::fromStdString(nowhere), "--screenshot", file},
         "",
         1,
         "So legen Sie dort einen simulierten Mac an: macsim create " + nowhere + "\n",
         "de"},
        {"no bundle",
         {"--machine", folder, "--pane", output.filePath("Missing.prefPane"), "--screenshot", file},
         "",
         1,
         "archvane-gui:"},
        {"unknown argument",
         {"--frobnicate"},
         "",
         2,
         "archvane-gui: unknown option --frobnicate. Try 'archvane-gui --help'.\n"},
        {"a mistyped option",
         {"--unlok", "admin"},
         "",
         2,
         "archvane-gui: unknown option --unlok; did you mean --unlock? Try 'archvane-gui "
         "--help'.\n"},
        {"missing value",
         {"--machine"},
         "",
         2,
         "archvane-gui: --machine needs a value. Try 'archvane-gui --help'.\n"},
        {"an empty value",
         {"--machine", ""},
         "",
         2,
         "archvane-gui: --machine needs a value. Try 'archvane-gui --help'.\n"},
        {"an option given twice",
         {"--unlock", "a", "--unlock", "b"},
         "",
         2,
         "archvane-gui: --unlock is given more than once. Try 'archvane-gui --help'.\n"},
        {"a picture it cannot write",
         {"--machine", folder, "--pane", ARCHVANE_TEST_BUNDLE, "--screenshot",
          QString::fromStdString(nowhere + "/window.png")},
         "",
         1,
         "archvane-gui: Cannot write the screenshot " + nowhere +
             "/window.png: No such file or directory\n"},
        {"a picture format it does not write",
         {"--machine", folder, "--pane", ARCHVANE_TEST_BUNDLE, "--screenshot",
          output.filePath("window.gif")},
         "",
         2,
         "--screenshot writes PNG (.png) or JPEG (.jpg, .jpeg), not \""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const ProgramRun run = runProgram(c.arguments, c.input, Display::Inherited, c.language);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.standardError.toStdString();
        EXPECT_TRUE(run.standardError.contains(QString::fromStdString(c.says)))
            << run.standardError.toStdString();
        EXPECT_FALSE(std::filesystem::exists(file.toStdString()));
        EXPECT_FALSE(std::filesystem::exists(output.filePath("window.gif").toStdString()));
    }
}

/// A copy of the pane bundle in `folder`, with `objects` added to its
/// interface, `entries` to its English table and `information` to its
/// Info.plist.
std::filesystem::path floodedBundle(const std::filesystem::path& folder, const std::string& objects,
                                    const std::string& entries, const std::string& information) {
    namespace fs = std::filesystem;
    const fs::path bundle = folder / "Archvane.prefPane";
    fs::copy(ARCHVANE_TEST_BUNDLE, bundle, fs::copy_options::recursive);
    // The module finds the platform library three folders up, as in the build.
    fs::create_directory_symlink(fs::path(ARCHVANE_TEST_BUNDLE).parent_path() / "lib",
                                 folder / "lib");
    auto edit = [&](const fs::path& file, const std::string& before, const std::string& added) {
        QFile in(QString::fromStdString(file.string()));
        EXPECT_TRUE(in.open(QIODevice::ReadOnly));
        std::string text = in.readAll().toStdString();
        in.close();
        text.insert(before.empty() ? text.size() : text.rfind(before), added);
        QFile out(QString::fromStdString(file.string()));
        EXPECT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(text.data(), static_cast<qint64>(text.size()));
    };
    edit(bundle / "Contents/Resources/ArchvanePref.interface", "</array>", objects);
    edit(bundle / "Contents/Resources/en.lproj/ArchvanePref.strings", "", entries);
    edit(bundle / "Contents/Info.plist", "</dict>", information);
    return bundle;
}

// What a bundle may put on the window is bounded as for archvane: 240 text
// fields that each show a translation of 12 KiB are refused before the
// window draws them. And an allocation that fails anyway (here every one
// past 32 MiB, while the pane's Info.plist of 48 MiB is read whole) ends the
// program with its message and exit status 1, not with an abort.
TEST(ProgramTest, ABundleThatWouldFloodTheWindowAndAFailedAllocationAreRefusals) {
    test::TestMachine machine("default");
    ASSERT_TRUE(machine.ok()) << machine.error();
    const QString folder = QString::fromStdString(machine.folder().string());
    std::string fields;
    for (int i = 0; i < 240; ++i)
        fields +=
            "<dict><key>Class</key><string>NSTextField</string><key>Identifier</key>"
            "<string>flood-" +
            std::to_string(i) + "</string><key>Text</key><string>Flood</string></dict>\n";
    QTemporaryDir flooded;
    const std::filesystem::path many =
        floodedBundle(flooded.path().toStdString(), fields,
                      "\n\"Flood\" = \"" + std::string(12 << 10, 'x') + "\";\n", "");
    QTemporaryDir large;
    const std::filesystem::path big =
        floodedBundle(large.path().toStdString(), "", "",
                      "<key>Padding</key><string>" + std::string(48 << 20, 'x') + "</string>\n");
    QTemporaryDir output;
    const QString file = output.filePath("window.png");

    struct Case {
        const char* why;
        std::filesystem::path bundle;
        bool limitAllocations;
        std::string says;
    };
    const Case cases[] = {
        {"a flood of text", many, false,
         "its texts, as shown, come to more than the 262144 bytes a pane may show"},
        {"a failed allocation", big, true, "archvane-gui: out of memory: nothing more was done.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
#if defined(__SANITIZE_ADDRESS__)
        if (c.limitAllocations) continue;  // the sanitizers' allocator cannot be preloaded over
#endif
        QProcessEnvironment extra;
        if (c.limitAllocations) {
            extra.insert("LD_PRELOAD", ARCHVANE_ALLOCATION_LIMIT_LIBRARY);
            extra.insert("ARCHVANE_TEST_ALLOCATION_LIMIT", QString::number(32 << 20));
        }
        const ProgramRun run =
            runProgram({"--machine", folder, "--pane", QString::fromStdString(c.bundle.string()),
                        "--screenshot", file},
                       "", Display::Inherited, "en", extra);
        EXPECT_FALSE(run.crashed);
        EXPECT_EQ(run.exitCode, 1) << run.standardError.left(2000).toStdString();
        EXPECT_TRUE(run.standardError.contains(QString::fromStdString(c.says)))
            << run.standardError.left(2000).toStdString();
        EXPECT_LT(run.standardError.size(), 64 << 10);
        EXPECT_FALSE(std::filesystem::exists(file.toStdString()));
    }
}

TEST(ProgramTest, TheScreenshotIsInTheFormatItsNameSays) {
    test::TestMachine machine("default");
    ASSERT_TRUE(machine.ok()) << machine.error();
    QTemporaryDir output;
    struct Case {
        const char* name;
        QByteArray begins;  // the format's own first bytes
    };
    // The upper-case name shows that the choice of format must not depend on the case of the
    // extension.
    const Case cases[] = {
        {"window.png", QByteArray("\x89PNG\r\n", 6)},
        {"window.jpg", QByteArray("\xff\xd8\xff", 3)},
        {"WINDOW.JPEG", QByteArray("\xff\xd8\xff", 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = output.filePath(c.name);
        const ProgramRun run =
            runProgram({"--machine", QString::fromStdString(machine.folder().string()), "--pane",
                        ARCHVANE_TEST_BUNDLE, "--screenshot", file},
                       "");
        EXPECT_EQ(run.exitCode, 0) << run.standardError.toStdString();
        QFile picture(file);
        ASSERT_TRUE(picture.open(QIODevice::ReadOnly));
        // Reads only as many bytes as the signature has; a shorter file yields a shorter array and
        // so compares unequal.
        EXPECT_TRUE(picture.read(c.begins.size()) == c.begins);
    }
}

/// The columns a line takes on a terminal: East Asian wide characters two.
int terminalColumns(const QString& line) {
    int columns = 0;
    // Walks UTF-16 units, not whole characters. For "日本 a" the sum is 2 + 2 + 1 + 1 = 6. A
    // character outside the basic plane arrives as two surrogates, which lie in none of the ranges
    // and count one each, so it also comes to two columns.
    for (const QChar c : line) {
        const char16_t u = c.unicode();
        const bool wide = (u >= 0x1100 && u <= 0x115F) || (u >= 0x2E80 && u <= 0xA4CF) ||
                          (u >= 0xAC00 && u <= 0xD7A3) || (u >= 0xF900 && u <= 0xFAFF) ||
                          (u >= 0xFE30 && u <= 0xFE4F) || (u >= 0xFF00 && u <= 0xFF60) ||
                          (u >= 0xFFE0 && u <= 0xFFE6);
        columns += wide ? 2 : 1;
    }
    return columns;
}

TEST(ProgramTest, TheHelpIsInThePersonsLanguageAndFitsATerminal) {
    const ProgramRun english = runProgram({"--help"}, "", Display::None);
    ASSERT_EQ(english.exitCode, 0);
    // Each English description, which another language must say in its own words.
    QStringList descriptions;
    // Option lines start with two spaces and a dash, and their description is taken from column 22
    // on. A change to the help's column layout must change this number too, or the pieces compared
    // below will be cut in the wrong place.
    for (const QString& line : english.standardOutput.split('\n'))
        if (line.startsWith("  -")) descriptions << line.mid(22).trimmed();
    // With no descriptions gathered, the comparison for the other languages would pass without
    // testing anything.
    ASSERT_GE(descriptions.size(), 6) << english.standardOutput.toStdString();
    for (const char* language : {"en", "de", "fr", "es", "ja"}) {
        SCOPED_TRACE(language);
        const ProgramRun run = runProgram({"--help"}, "", Display::None, language);
        EXPECT_EQ(run.exitCode, 0) << run.standardError.toStdString();
        for (const char* option :
             {"--machine", "--pane", "--unlock", "--screenshot", "-h,--help", "-V,--version"})
            EXPECT_TRUE(run.standardOutput.contains(option)) << option;
        for (const QString& line : run.standardOutput.split('\n'))
            EXPECT_LE(terminalColumns(line), 80) << line.toStdString();
        // English output naturally contains its own descriptions, so only the option names and the
        // width are checked for it.
        if (std::string(language) == "en") continue;
        for (const QString& description : descriptions)
            EXPECT_FALSE(run.standardOutput.contains(description))
                << description.toStdString() << " in\n"
                << run.standardOutput.toStdString();
    }
    const ProgramRun version = runProgram({"-V"}, "", Display::None);
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.standardOutput, "archvane-gui 1.0\n");
}

TEST(ProgramTest, UnlockOnAMacWithoutATool) {
    // Named in the reader's language before a password is read, as the
    // command line names it.
    test::TestMachine machine("no-lipo");
    ASSERT_TRUE(machine.ok()) << machine.error();
    QTemporaryDir output;
    const QString folder = QString::fromStdString(machine.folder().string());
    struct Case {
        const char* language;
        std::string says;
    };
    const Case cases[] = {
        {"en",
         "archvane-gui: Cannot unlock as admin: A required tool is missing: /usr/bin/lipo. The "
         "pane can do nothing on this Mac; see what the machine's tools are with: macsim show "},
        {"de",
         "archvane-gui: Entsperren als admin nicht möglich: Ein nötiges Werkzeug fehlt: "
         "/usr/bin/lipo."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        const ProgramRun run =
            runProgram({"--machine", folder, "--pane", ARCHVANE_TEST_BUNDLE, "--unlock", "admin",
                        "--screenshot", output.filePath("window.png")},
                       "admin\n", Display::Inherited, c.language);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(run.standardError.contains(QString::fromStdString(c.says)))
            << run.standardError.toStdString();
        EXPECT_FALSE(run.standardError.contains("The lock is disabled"))
            << run.standardError.toStdString();
    }
}

TEST(ProgramTest, WithoutARuntimeFolderEveryLineOnStandardErrorIsTheProgramsOwn) {
    // As under su or sudo: no XDG_RUNTIME_DIR, which Qt would otherwise
    // complain of on the terminal in words of its own.
    test::TestMachine machine("default");
    ASSERT_TRUE(machine.ok()) << machine.error();
    QTemporaryDir output;
    QProcess program;
    program.setProgram(ARCHVANE_TEST_GUI_PROGRAM);
    program.setArguments({"--machine", QString::fromStdString(machine.folder().string()), "--pane",
                          ARCHVANE_TEST_BUNDLE, "--screenshot", output.filePath("window.png")});
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name :
         {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_RUNTIME_DIR", "QT_MESSAGE_PATTERN"})
        environment.remove(name);
    environment.insert("TMPDIR", output.path());
    environment.insert("LANGUAGE", "en");
    program.setProcessEnvironment(environment);
    program.start();
    ASSERT_TRUE(program.waitForFinished(static_cast<int>(test::kWatchdog.count())));
    EXPECT_EQ(program.exitCode(), 0);
    const QString said = QString::fromUtf8(program.readAllStandardError());
    EXPECT_FALSE(said.contains("XDG_RUNTIME_DIR")) << said.toStdString();
    for (const QString& line : said.split('\n', Qt::SkipEmptyParts))
        EXPECT_TRUE(line.startsWith("archvane-gui: ")) << line.toStdString();
    // The runtime folder it made for itself went with it.
    EXPECT_EQ(QDir(output.path()).entryList({"archvane-gui-runtime-*"}, QDir::AllEntries).size(),
              0);
}

TEST(ProgramTest, WithoutADisplayHelpVersionAndScreenshotsWorkAndTheWindowSaysWhyNot) {
    test::TestMachine machine("macbook");
    ASSERT_TRUE(machine.ok()) << machine.error();
    QTemporaryDir output;
    const QString file = output.filePath("window.png");
    const QString folder = QString::fromStdString(machine.folder().string());
    struct Case {
        const char* what;
        QStringList arguments;
        int exitCode;
        const char* prints;  // on standard output
        const char* says;    // on standard error
    };
    // The rows with Qt's options mix both spellings, a separate value and one joined by an equals
    // sign, in between the program's own options. That picture has its own file name, so neither
    // screenshot row can stand in for the other.
    const Case cases[] = {
        {"help", {"--help"}, 0, "--screenshot FILE", ""},
        {"version", {"--version"}, 0, "archvane-gui 1.0", ""},
        {"bad usage", {"--frobnicate"}, 2, "", "--frobnicate"},
        {"the window", {"--machine", folder, "--pane", ARCHVANE_TEST_BUNDLE}, 1, "", "no display"},
        {"a screenshot",
         {"--machine", folder, "--pane", ARCHVANE_TEST_BUNDLE, "--screenshot", file},
         0,
         "",
         "offscreen platform"},
        // Qt's own options go to Qt, the platform one included.
        {"Qt's options",
         {"-platform", "offscreen", "--machine", folder, "-style=fusion", "--pane",
          ARCHVANE_TEST_BUNDLE, "--screenshot", output.filePath("qt.png")},
         0,
         "",
         ""},
        {"a Qt option without its value", {"--machine", folder, "-platform"}, 2, "", "-platform"},
        {"a stray word", {"--machine", folder, "stray"}, 2, "", "stray"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ProgramRun run = runProgram(c.arguments, "", Display::None);
        // Qt aborts the process when it cannot load a platform to draw on, so a missing display
        // must end in an ordinary exit with a message, not in a crash.
        EXPECT_FALSE(run.crashed);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.standardError.toStdString();
        EXPECT_TRUE(run.standardOutput.contains(c.prints)) << run.standardOutput.toStdString();
        EXPECT_TRUE(run.standardError.contains(c.says, Qt::CaseInsensitive))
            << run.standardError.toStdString();
    }
    // Both pictures are loaded only after the loop, since just two of the rows write one.
    EXPECT_FALSE(QImage(file).isNull());
    EXPECT_FALSE(QImage(output.filePath("qt.png")).isNull());
}

TEST(ProgramTest, UnlockReadsOnePasswordLineAsTheCommandLineDoes) {
    test::TestMachine machine("default");
    ASSERT_TRUE(machine.ok()) << machine.error();
    QTemporaryDir output;
    const QString file = output.filePath("window.png");
    // The same for every row: only standard input differs, so a different outcome can come only
    // from how the password line is read.
    const QStringList arguments = {
        "--machine",    QString::fromStdString(machine.folder().string()),
        "--pane",       ARCHVANE_TEST_BUNDLE,
        "--unlock",     "admin",
        "--screenshot", file};
    struct Case {
        const char* what;
        QByteArray input;
        int exitCode;
        const char* says;
    };
    // The first two rows must unlock as plain "admin", so later lines are ignored and a carriage
    // return does not count as part of the password. The last row sends 2000 characters, well over
    // the limit of 511 bytes, and must be refused for its length instead of being cut short and
    // tried.
    const Case cases[] = {
        {"the right password, and more lines after it", "admin\nsomething else\n", 0, ""},
        {"a carriage return before the newline", "admin\r\n", 0, ""},
        {"no input", "", 1, "No password was given."},
        {"a line past the longest password", QByteArray(2000, 'x') + "\n", 1,
         "longer than 511 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ProgramRun run = runProgram(arguments, c.input);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.standardError.toStdString();
        EXPECT_TRUE(run.standardError.contains(c.says)) << run.standardError.toStdString();
    }
}

// --unlock reads the password from standard input before the window starts
// any tool: a tool that opens the window's standard input afresh
// (/proc/PPID/fd/0, a file read again from its start) finds /dev/null there,
// the load's nvram -xp as well as the unlock's lipo.
TEST(ProgramTest, NoToolCanReadThePasswordThroughTheWindowsStandardInput) {
    test::TestMachine machine("default");
    ASSERT_TRUE(machine.ok()) << machine.error();
    QTemporaryDir output;
    const std::filesystem::path folder = machine.folder();
    const std::filesystem::path record = output.filePath("read").toStdString();
    // The load's nvram -xp and the unlock's lipo, each of which looks first.
    for (const char* tool : {"usr/sbin/nvram", "usr/bin/lipo"}) {
        const std::string name = std::filesystem::path(tool).filename();
        const std::filesystem::path real =
            output.filePath(QString::fromStdString(name)).toStdString();
        std::filesystem::create_symlink(ARCHVANE_TEST_TOOL, real);
        std::filesystem::remove(folder / tool);
        {
            std::ofstream script(folder / tool);
            script << "#!/bin/sh\necho \"$(readlink /proc/$PPID/fd/0)\" >>\"" << record.string()
                   << "\"\ncat /proc/$PPID/fd/0 >>\"" << record.string() << "\" 2>&1\nexec \""
                   << real.string() << "\" \"$@\"\n";
        }
        std::filesystem::permissions(folder / tool, std::filesystem::perms::owner_all);
    }
    const QString password = output.filePath("password");
    {
        QFile file(password);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("admin\n");
    }
    QProcess program;
    program.setProgram(ARCHVANE_TEST_GUI_PROGRAM);
    program.setArguments({"--machine", QString::fromStdString(folder.string()), "--pane",
                          ARCHVANE_TEST_BUNDLE, "--unlock", "admin", "--screenshot",
                          output.filePath("window.png")});
    program.setStandardInputFile(password);
    program.start();
    ASSERT_TRUE(program.waitForFinished(static_cast<int>(test::kWatchdog.count())));
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
    std::ifstream in(record);
    const std::string read((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(read.rfind("/dev/null\n/dev/null\n/dev/null\n", 0), 0u) << read;
    EXPECT_EQ(read.find("admin"), std::string::npos) << read;
}

// On a terminal, --unlock asks for the password naming the account: the
// name is the caller's, and reaches the terminal written out.
TEST(ProgramTest, ThePromptOnATerminalNeverDrivesIt) {
    test::TestMachine machine("default");
    ASSERT_TRUE(machine.ok()) << machine.error();
    QTemporaryDir output;
    std::vector<std::string> words{ARCHVANE_TEST_GUI_PROGRAM,
                                   "--machine",
                                   machine.folder().string(),
                                   "--pane",
                                   ARCHVANE_TEST_BUNDLE,
                                   "--unlock",
                                   "\x1b]0;owned\x07\x1b[2Jops",
                                   "--screenshot",
                                   output.filePath("window.png").toStdString()};
    // On a terminal of its own, as a person starts it.
    archvane::testing::TerminalChild terminal(
        {.program = words.front(),
         .arguments = std::vector<std::string>(words.begin() + 1, words.end()),
         .environment = {{"QT_QPA_PLATFORM", "offscreen"}, {"LANGUAGE", "en"}}});
    ASSERT_TRUE(terminal.started());
    const std::string& screen = terminal.screen();
    auto readUntil = [&](const std::string& text) {
        return terminal.readUntil(text, test::kWatchdog);
    };
    EXPECT_TRUE(readUntil("ops: ")) << screen;
    EXPECT_NE(screen.find("Password for %1b]0;owned%07%1b[2Jops: "), std::string::npos) << screen;
    EXPECT_TRUE(terminal.type("x\n"));
    readUntil("\x04");  // everything up to the end
    const int status = terminal.waitForExit(test::kWatchdog).status;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << screen;
    EXPECT_EQ(screen.find_first_of("\x1b\x07"), std::string::npos) << screen;
}

// A standard descriptor the caller closed is /dev/null from the start, so
// that no file the window opens takes its place: a closed standard input
// gives no password, and says so.
TEST(ProgramTest, AClosedStandardInputGivesNoPasswordAndSaysSo) {
    test::TestMachine machine("default");
    ASSERT_TRUE(machine.ok()) << machine.error();
    QTemporaryDir output;
    QProcess program;
    program.setProgram("/bin/sh");
    program.setArguments({"-c", "exec \"$0\" \"$@\" <&-", ARCHVANE_TEST_GUI_PROGRAM, "--machine",
                          QString::fromStdString(machine.folder().string()), "--pane",
                          ARCHVANE_TEST_BUNDLE, "--unlock", "admin", "--screenshot",
                          output.filePath("window.png")});
    program.start();
    ASSERT_TRUE(program.waitForFinished(static_cast<int>(test::kWatchdog.count())));
    EXPECT_EQ(program.exitCode(), 1);
    const QString error = QString::fromUtf8(program.readAllStandardError());
    EXPECT_TRUE(error.contains("Cannot unlock as admin: No password was given."))
        << error.toStdString();
}

}  // namespace
}  // namespace archvane::gui
