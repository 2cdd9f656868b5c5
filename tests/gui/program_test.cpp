// archvane-gui as a program: the screenshot road that the README and the
// checks use, its refusals and its exit status.

#include <gtest/gtest.h>

#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <filesystem>

#include "gui_support.h"

namespace archvane::gui {
namespace {

struct ProgramRun {
    int exitCode = -1;
    QString standardError;
    QString standardOutput;
    bool crashed = false;
};

enum class Display { Inherited, None };

ProgramRun runProgram(const QStringList& arguments, const QByteArray& input,
                      Display display = Display::Inherited) {
    QProcess program;
    program.setProgram(ARCHVANE_TEST_GUI_PROGRAM);
    program.setArguments(arguments);
    if (display == Display::None) {
        // As on a server or in a container: nothing to draw on, and no
        // platform chosen by hand.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            environment.remove(name);
        program.setProcessEnvironment(environment);
    }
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
        const char* says;
    };
    const Case cases[] = {
        {"wrong password",
         {"--machine", folder, "--pane", ARCHVANE_TEST_BUNDLE, "--unlock", "admin", "--screenshot",
          file},
         "not-the-password\n",
         1,
         "cannot unlock as admin"},
        {"not a machine",
         {"--machine", output.path(), "--pane", ARCHVANE_TEST_BUNDLE, "--screenshot", file},
         "",
         1,
         "archvane-gui:"},
        {"no bundle",
         {"--machine", folder, "--pane", output.filePath("Missing.prefPane"), "--screenshot", file},
         "",
         1,
         "archvane-gui:"},
        {"unknown argument", {"--frobnicate"}, "", 2, "--frobnicate"},
        {"missing value", {"--machine"}, "", 2, "--machine"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const ProgramRun run = runProgram(c.arguments, c.input);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.standardError.toStdString();
        EXPECT_TRUE(run.standardError.contains(c.says)) << run.standardError.toStdString();
        EXPECT_FALSE(std::filesystem::exists(file.toStdString()));
    }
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
        EXPECT_FALSE(run.crashed);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.standardError.toStdString();
        EXPECT_TRUE(run.standardOutput.contains(c.prints)) << run.standardOutput.toStdString();
        EXPECT_TRUE(run.standardError.contains(c.says, Qt::CaseInsensitive))
            << run.standardError.toStdString();
    }
    EXPECT_FALSE(QImage(file).isNull());
    EXPECT_FALSE(QImage(output.filePath("qt.png")).isNull());
}

TEST(ProgramTest, UnlockReadsOnePasswordLineAsTheCommandLineDoes) {
    test::TestMachine machine("default");
    ASSERT_TRUE(machine.ok()) << machine.error();
    QTemporaryDir output;
    const QString file = output.filePath("window.png");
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

}  // namespace
}  // namespace archvane::gui
