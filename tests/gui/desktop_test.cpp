// SPDX-License-Identifier: GPL-3.0-or-later
// The real window on a desktop (run_on_desktop.sh: Xvfb and openbox), driven
// the way a person drives it: xdotool moves the X pointer, clicks and types,
// and the X server and the window manager deliver it all to the window.
// Skipped where the program does not run on an X display.

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QProcess>
#include <QTest>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "gui/alert_dialog.h"
#include "gui/authentication_dialog.h"
#include "gui_support.h"
#include "window_fixture.h"

namespace archvane::gui {
namespace {

using test::ModalAnswerer;
using test::waitUntil;

class DesktopTest : public test::PaneWindowTest {
  protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != "xcb")
            GTEST_SKIP() << "needs an X display with a window manager (run_on_desktop.sh)";
    }

    /// Runs xdotool and waits for it, the window going on with its events
    /// meanwhile (a watchdog guards the wait).
    static bool xdotool(const QStringList& arguments) {
        QProcess tool;
        tool.start("xdotool", arguments);
        if (!tool.waitForStarted()) return false;
        const bool ended = waitUntil([&] { return tool.state() == QProcess::NotRunning; });
        EXPECT_TRUE(ended) << "xdotool " << arguments.join(' ').toStdString();
        return ended && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
    }

    /// Moves the pointer onto `widget` at `where` (its middle by default)
    /// and clicks the left button.
    static bool clickOn(QWidget* widget, std::optional<QPoint> where = std::nullopt) {
        const QPoint at = widget->mapToGlobal(where.value_or(widget->rect().center()));
        return xdotool({"mousemove", "--sync", QString::number(at.x()), QString::number(at.y())}) &&
               xdotool({"click", "1"});
    }
    static bool type(const QString& text) { return xdotool({"type", "--delay", "20", text}); }
    static bool key(const QString& name) { return xdotool({"key", name}); }

    /// Whether the window manager's frame around `widget` is known to Qt
    /// (it learns of it after the window is mapped).
    static bool isFramed(const QWidget& widget) {
        return widget.frameGeometry().height() > widget.height();
    }

    /// The window as the window manager placed and framed it, active.
    void openOnTheDesktop(const std::string& profile) {
        ASSERT_NO_FATAL_FAILURE(open(profile));
        ASSERT_TRUE(waitUntil([&] { return window->isActiveWindow(); }))
            << "the window manager did not give the window the focus";
        // Framed by the window manager: its frame is larger than the window.
        EXPECT_TRUE(waitUntil([&] { return isFramed(*window); }));
    }

    /// Where the X server has `widget`'s window on the screen (without the
    /// window manager's frame), as xdotool reads it: what a person sees,
    /// whatever Qt last heard of it.
    static std::optional<QRect> onScreen(const QWidget& widget) {
        QProcess tool;
        tool.start("xdotool", {"getwindowgeometry", "--shell", QString::number(widget.winId())});
        if (!tool.waitForFinished(static_cast<int>(test::kWatchdog.count()))) return std::nullopt;
        std::map<QString, int> values;
        for (const QString& line : QString::fromUtf8(tool.readAllStandardOutput()).split('\n'))
            if (const qsizetype equals = line.indexOf('='); equals > 0)
                values[line.left(equals)] = line.mid(equals + 1).toInt();
        if (!values.contains("X") || !values.contains("WIDTH")) return std::nullopt;
        return QRect(values["X"], values["Y"], values["WIDTH"], values["HEIGHT"]);
    }

    /// How far the middle of `dialog`'s frame is from the middle of the
    /// window across, and from where it belongs down (the window's middle
    /// for a panel, the window's top edge for the top of a sheet), on the
    /// screen. The dialog's frame is taken to be the window's (one window
    /// manager, one decoration), whose size Qt has known since it showed.
    std::pair<int, int> offsetOverTheWindow(const AlertDialog& dialog) const {
        const std::optional<QRect> area = onScreen(*window);
        const std::optional<QRect> client = onScreen(dialog);
        if (!area || !client) return {9999, 9999};
        const QRect windowFrame = window->frameGeometry(), windowClient = window->geometry();
        const QMargins decoration(windowClient.left() - windowFrame.left(),
                                  windowClient.top() - windowFrame.top(),
                                  windowFrame.right() - windowClient.right(),
                                  windowFrame.bottom() - windowClient.bottom());
        const QRect frame = client->marginsAdded(decoration);
        const int across = frame.center().x() - area->center().x();
        const int down = dialog.kind() == AlertKind::Sheet
                             ? frame.top() - area->top()
                             : frame.center().y() - area->center().y();
        return {across, down};
    }
};

TEST_F(DesktopTest, UnlockPickAndRestartWithTheMouseAndTheKeyboard) {
    ASSERT_NO_FATAL_FAILURE(openOnTheDesktop("default"));
    ASSERT_EQ(machine->runningKernel(), "i386");

    // The lock, clicked: a wrong password, said so, then the right one.
    int dialogs = 0;
    bool refusedAndSaidSo = false;
    ModalAnswerer unlocking([&](QWidget& modal) {
        auto* dialog = qobject_cast<AuthenticationDialog*>(&modal);
        if (!dialog) return false;
        ++dialogs;
        EXPECT_TRUE(waitUntil([&] { return dialog->isActiveWindow(); }));
        EXPECT_TRUE(type("not-the-password") && key("Return"));
        refusedAndSaidSo = waitUntil([&] { return dialog->problemLabel()->isVisible(); }) &&
                           dialog->isVisible() && !lockModel().isAuthorized();
        EXPECT_TRUE(type("admin") && key("Return"));
        return true;
    });
    ASSERT_TRUE(clickOn(lock()));
    ASSERT_TRUE(waitUntil([&] { return lockModel().isAuthorized(); }));
    EXPECT_EQ(dialogs, 1);
    EXPECT_TRUE(refusedAndSaidSo);

    // The other option, clicked on its round indicator.
    ASSERT_TRUE(waitUntil([&] { return option(1)->isEnabled(); }));
    ASSERT_TRUE(clickOn(option(1), QPoint(8, option(1)->height() / 2)));
    ASSERT_TRUE(waitUntil([&] { return machine->bootArgs() == "arch=x86_64"; }))
        << "boot-args: " << machine->bootArgs().value_or("(none)");
    EXPECT_TRUE(option(1)->isChecked());

    // The restart button, clicked; the question, centred over the window,
    // answered with Enter.
    std::pair<int, int> panelOffset{-1, -1};
    QString question;
    ModalAnswerer restarting([&](QWidget& modal) {
        auto* panel = qobject_cast<AlertDialog*>(&modal);
        if (!panel) return false;
        EXPECT_TRUE(waitUntil([&] { return panel->isActiveWindow(); }));
        EXPECT_TRUE(waitUntil([&] { return isFramed(*panel); }));
        question = panel->message();
        panelOffset = offsetOverTheWindow(*panel);
        EXPECT_TRUE(key("Return"));
        return true;
    });
    ASSERT_TRUE(clickOn(restartButton()));
    ASSERT_TRUE(waitUntil([&] { return window->reloadCount() == 1; }));
    EXPECT_EQ(question,
              "Your computer will use the 64-bit version of the kernel after restarting.");
    EXPECT_LE(std::abs(panelOffset.first), 2) << "across";
    EXPECT_LE(std::abs(panelOffset.second), 2) << "down";

    // The machine folder: the new start ran the 64-bit kernel, as the
    // firmware variable asked, and each privileged tool run is logged.
    EXPECT_EQ(machine->runningKernel(), "x86_64");
    EXPECT_EQ(machine->bootArgs(), "arch=x86_64");
    std::ifstream log(machine->folder() / "var/log/macsim.log");
    std::stringstream lines;
    lines << log.rdbuf();
    EXPECT_NE(lines.str().find("boot-args=arch=x86_64"), std::string::npos) << lines.str();
    EXPECT_NE(lines.str().find("-setkernelbootarchitecture default"), std::string::npos)
        << lines.str();
    // The pane of the new start, locked, its 64-bit option on.
    EXPECT_TRUE(option(1)->isChecked());
    EXPECT_FALSE(lockModel().isAuthorized());
}

TEST_F(DesktopTest, TheMissingToolsSheetHangsFromTheWindowAndEscapeClosesIt) {
    ASSERT_NO_FATAL_FAILURE(open("no-lipo"));
    auto* sheet = window->findChild<AlertDialog*>("alertSheet");
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(waitUntil([&] { return sheet->isVisible() && sheet->isActiveWindow(); }));
    ASSERT_TRUE(waitUntil([&] { return isFramed(*sheet); }));
    const auto [across, down] = offsetOverTheWindow(*sheet);
    EXPECT_LE(std::abs(across), 2);
    EXPECT_LE(std::abs(down), 2);

    // It goes where its window goes: as far as the window went on the
    // screen, however the window manager carried out the move, in one step
    // or in several.
    ASSERT_TRUE(waitUntil([&] { return isFramed(*window); }));
    const std::optional<QRect> windowBefore = onScreen(*window), sheetBefore = onScreen(*sheet);
    ASSERT_TRUE(windowBefore && sheetBefore);
    window->move(window->pos() + QPoint(40, 30));
    ASSERT_TRUE(waitUntil([&] {
        const std::optional<QRect> moved = onScreen(*window);
        return moved && moved->topLeft() != windowBefore->topLeft();
    })) << "the window did not move";
    QPoint windowWent, sheetWent;
    EXPECT_TRUE(waitUntil([&] {
        const std::optional<QRect> windowNow = onScreen(*window), sheetNow = onScreen(*sheet);
        if (!windowNow || !sheetNow) return false;
        windowWent = windowNow->topLeft() - windowBefore->topLeft();
        sheetWent = sheetNow->topLeft() - sheetBefore->topLeft();
        return sheetWent == windowWent;
    })) << "the sheet stayed behind: the window went ("
        << windowWent.x() << ", " << windowWent.y() << "), the sheet (" << sheetWent.x() << ", "
        << sheetWent.y() << ")";

    ASSERT_TRUE(key("Escape"));
    EXPECT_TRUE(
        waitUntil([&] { return window->findChildren<AlertDialog*>("alertSheet").isEmpty(); }));
}

}  // namespace
}  // namespace archvane::gui
