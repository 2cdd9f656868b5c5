// SPDX-License-Identifier: GPL-3.0-or-later
// The window as a Wayland client (run_on_wayland.sh: weston's headless
// compositor, Qt's wayland platform): it opens, its alerts and its
// authentication dialog open as its dialogs, and the unlock, a pick and the
// restart question work from the keyboard. Keys are given to the focused
// widget directly (QTest): nothing sends a Wayland client keys from outside,
// and the headless compositor has no keyboard, so no window becomes active.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include "gui/alert_dialog.h"
#include "gui/authentication_dialog.h"
#include "gui_support.h"
#include "window_fixture.h"

namespace archvane::gui {
namespace {

using test::ModalAnswerer;
using test::waitUntil;

class WaylandTest : public test::PaneWindowTest {
  protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != "wayland")
            GTEST_SKIP() << "needs a Wayland compositor (run_on_wayland.sh)";
    }

    /// Presses `key` where `top`'s focus is, as the keyboard would.
    static void press(QWidget& top, Qt::Key key) {
        QWidget* focused = top.focusWidget() ? top.focusWidget() : &top;
        QTest::keyClick(focused, key);
    }

    /// Whether `dialog` is a dialog of the window to the compositor: its
    /// transient child, which is what a compositor places over it.
    bool isDialogOfTheWindow(const QWidget& dialog) const {
        return dialog.windowHandle() &&
               dialog.windowHandle()->transientParent() == window->windowHandle();
    }
};

TEST_F(WaylandTest, UnlockPickAndRestartFromTheKeyboard) {
    ASSERT_NO_FATAL_FAILURE(open("default"));
    ASSERT_EQ(window->focusWidget(), lock());

    // Enter on the lock: the authentication dialog, answered with the
    // password and Enter.
    bool dialogOfTheWindow = false;
    ModalAnswerer unlocking([&](QWidget& modal) {
        auto* dialog = qobject_cast<AuthenticationDialog*>(&modal);
        if (!dialog) return false;
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog));
        dialogOfTheWindow = isDialogOfTheWindow(*dialog);
        QTest::keyClicks(dialog->passwordEdit(), "admin");
        press(*dialog, Qt::Key_Return);
        return true;
    });
    press(*window, Qt::Key_Return);
    ASSERT_TRUE(lockModel().isAuthorized());
    EXPECT_TRUE(dialogOfTheWindow);

    // The focus is on the options now. Space on the other one picks it (an
    // arrow key moves the application's focus, which a window that never
    // became active has not got).
    ASSERT_EQ(window->focusWidget(), option(0));
    option(1)->setFocus();
    press(*window, Qt::Key_Space);
    EXPECT_EQ(machine->bootArgs(), "arch=x86_64");

    // Enter on the restart button, and Enter in its question.
    bool panelOfTheWindow = false;
    QString question;
    ModalAnswerer restarting([&](QWidget& modal) {
        auto* panel = qobject_cast<AlertDialog*>(&modal);
        if (!panel) return false;
        EXPECT_TRUE(QTest::qWaitForWindowExposed(panel));
        panelOfTheWindow = isDialogOfTheWindow(*panel);
        question = panel->message();
        press(*panel, Qt::Key_Return);
        return true;
    });
    restartButton()->setFocus();
    press(*window, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return window->reloadCount() == 1; }));
    EXPECT_TRUE(panelOfTheWindow);
    EXPECT_EQ(question,
              "Your computer will use the 64-bit version of the kernel after restarting.");
    EXPECT_EQ(machine->runningKernel(), "x86_64");
    EXPECT_TRUE(option(1)->isChecked());
}

TEST_F(WaylandTest, TheMissingToolsSheetOpensAsTheWindowsDialogAndEscapeClosesIt) {
    ASSERT_NO_FATAL_FAILURE(open("no-lipo"));
    auto* sheet = window->findChild<AlertDialog*>("alertSheet");
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(waitUntil([&] { return sheet->isVisible(); }));
    EXPECT_TRUE(QTest::qWaitForWindowExposed(sheet));
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(isDialogOfTheWindow(*sheet));
    EXPECT_EQ(test::fitProblems(*sheet), "");
    press(*sheet, Qt::Key_Escape);
    EXPECT_TRUE(
        waitUntil([&] { return window->findChildren<AlertDialog*>("alertSheet").isEmpty(); }));
}

TEST_F(WaylandTest, TheProgramTakesItsScreenshotOnTheCompositor) {
    ASSERT_NO_FATAL_FAILURE(open("default"));
    QTemporaryDir output;
    const QString file = output.filePath("wayland.png");
    // As a person's Wayland session starts it: no X display, no platform
    // named, the compositor's socket in WAYLAND_DISPLAY.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("DISPLAY");
    environment.remove("QT_QPA_PLATFORM");
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(ARCHVANE_TEST_GUI_PROGRAM,
                  {"--machine", QString::fromStdString(machine->folder().string()), "--pane",
                   ARCHVANE_TEST_BUNDLE, "--unlock", "admin", "--screenshot", file});
    ASSERT_TRUE(program.waitForStarted());
    program.write("admin\n");
    program.closeWriteChannel();
    ASSERT_TRUE(waitUntil([&] { return program.state() == QProcess::NotRunning; }));
    const QString said = QString::fromUtf8(program.readAllStandardError());
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << said.toStdString();
    EXPECT_EQ(program.exitCode(), 0) << said.toStdString();
    EXPECT_FALSE(said.contains("offscreen")) << said.toStdString();
    // The window this process shows on the same machine, at the same size.
    const QImage picture(file);
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.size(), window->size() * window->devicePixelRatio());
}

}  // namespace
}  // namespace archvane::gui
