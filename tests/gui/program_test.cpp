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
};

ProgramRun runProgram(const QStringList& arguments, const QByteArray& input) {
    QProcess program;
    program.setProgram(ARCHVANE_TEST_GUI_PROGRAM);
    program.setArguments(arguments);
    program.start();
    EXPECT_TRUE(program.waitForStarted());
    program.write(input);
    program.closeWriteChannel();
    EXPECT_TRUE(program.waitForFinished(static_cast<int>(test::kWatchdog.count())));
    return ProgramRun{program.exitCode(), QString::fromUtf8(program.readAllStandardError())};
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
        {"unknown argument", {"--frobnicate"}, "", 2, "unknown argument"},
        {"missing value", {"--machine"}, "", 2, "needs a value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const ProgramRun run = runProgram(c.arguments, c.input);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.standardError.toStdString();
        EXPECT_TRUE(run.standardError.contains(c.says)) << run.standardError.toStdString();
        EXPECT_FALSE(std::filesystem::exists(file.toStdString()));
    }
}

}  // namespace
}  // namespace archvane::gui
