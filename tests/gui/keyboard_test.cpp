// SPDX-License-Identifier: GPL-3.0-or-later
// The window driven from the keyboard alone: where the focus starts, the
// order Tab follows, Enter and Space on buttons, Escape in the dialogs,
// Ctrl+W and Ctrl+Q.

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QSet>
#include <QTest>

#include "gui/alert_dialog.h"
#include "gui/authentication_dialog.h"
#include "gui_support.h"
#include "window_fixture.h"

namespace archvane::gui {
namespace {

using test::ModalAnswerer;
using test::waitUntil;

class KeyboardTest : public test::PaneWindowTest {
  protected:
    void openActive(const std::string& profile) {
        ASSERT_NO_FATAL_FAILURE(open(profile));
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    /// The window's focused widget (the one that has the focus whenever the
    /// window is active).
    QWidget* focused() const { return window->focusWidget(); }
    /// A key as a person presses it in the window: to whatever has the
    /// focus there. A window manager gives the window back its activation
    /// when a dialog over it closes; the offscreen platform has none.
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        if (!window->isActiveWindow()) {
            window->activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        }
        QWidget* target = window->focusWidget() ? window->focusWidget() : window.get();
        QTest::keyClick(target, key, modifiers);
    }
    /// Presses `key` in a dialog, once it is active, where its focus is.
    static void pressIn(QWidget& dialog, Qt::Key key) {
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
        QTest::keyClick(dialog.focusWidget() ? dialog.focusWidget() : &dialog, key);
    }
    /// Presses `key` where the focus is and returns the names of the focused
    /// widgets after each press.
    std::vector<std::string> tabThrough(Qt::Key key, int presses) {
        std::vector<std::string> seen;
        for (int i = 0; i < presses; ++i) {
            press(key);
            seen.push_back(focused() ? focused()->objectName().toStdString() : "(none)");
        }
        return seen;
    }
};

TEST_F(KeyboardTest, FocusStartsOnTheLockAndSpaceThereNeverAsksToRestart) {
    ASSERT_NO_FATAL_FAILURE(openActive("default"));
    EXPECT_EQ(focused(), lock());

    // Space right after opening: the lock asks for a password, and Escape
    // takes it back. No restart question comes.
    std::vector<std::string> modals;
    ModalAnswerer answerer([&](QWidget& modal) {
        modals.push_back(modal.objectName().toStdString());
        pressIn(modal, Qt::Key_Escape);
        return true;
    });
    press(Qt::Key_Space);
    EXPECT_EQ(modals, std::vector<std::string>{"authenticationDialog"});
    EXPECT_FALSE(lockModel().isAuthorized());
    EXPECT_EQ(window->reloadCount(), 0);
    EXPECT_EQ(machine->runningKernel(), "i386");
}

TEST_F(KeyboardTest, EnterOpensTheLockTypesThePasswordAndTheFocusMovesToTheOptions) {
    ASSERT_NO_FATAL_FAILURE(openActive("default"));
    ASSERT_EQ(focused(), lock());
    int attempts = 0;
    bool startedAtThePassword = false;
    ModalAnswerer answerer([&](QWidget& modal) {
        auto* dialog = qobject_cast<AuthenticationDialog*>(&modal);
        if (!dialog) return false;
        // The administrator's name is offered: the password is next.
        EXPECT_TRUE(QTest::qWaitForWindowActive(dialog));
        startedAtThePassword = dialog->focusWidget() == dialog->passwordEdit();
        QTest::keyClicks(dialog->passwordEdit(), attempts++ == 0 ? "wrong" : "admin");
        QTest::keyClick(dialog->passwordEdit(), Qt::Key_Return);
        return true;
    });
    press(Qt::Key_Return);
    EXPECT_EQ(answerer.answered(), 2);  // a wrong password, then the right one
    EXPECT_TRUE(startedAtThePassword);
    EXPECT_TRUE(lockModel().isAuthorized());
    // The checked option, now that it can be picked.
    EXPECT_EQ(focused(), option(0));
}

TEST_F(KeyboardTest, TabFollowsTheLayoutLockedAndUnlocked) {
    ASSERT_NO_FATAL_FAILURE(openActive("default"));
    // Locked, the options cannot take the focus.
    EXPECT_EQ(tabThrough(Qt::Key_Tab, 3), (std::vector<std::string>{"restart", "lock", "restart"}));

    ASSERT_NO_FATAL_FAILURE(unlockDirectly());
    option(0)->setFocus();
    // Into the group once, on its checked option; the arrows move in it.
    EXPECT_EQ(tabThrough(Qt::Key_Tab, 3), (std::vector<std::string>{"restart", "lock", "option0"}));
    EXPECT_EQ(tabThrough(Qt::Key_Backtab, 3),
              (std::vector<std::string>{"lock", "restart", "option0"}));
}

TEST_F(KeyboardTest, ArrowKeysPickTheOtherOption) {
    ASSERT_NO_FATAL_FAILURE(openActive("default"));
    ASSERT_NO_FATAL_FAILURE(unlockDirectly());
    option(0)->setFocus();
    press(Qt::Key_Down);
    EXPECT_EQ(focused(), option(1));
    EXPECT_TRUE(option(1)->isChecked());
    EXPECT_EQ(machine->bootArgs(), "arch=x86_64");
    // Tab now enters the group on the new choice.
    EXPECT_EQ(tabThrough(Qt::Key_Backtab, 1), std::vector<std::string>{"lock"});
    EXPECT_EQ(tabThrough(Qt::Key_Tab, 1), std::vector<std::string>{"option1"});
}

TEST_F(KeyboardTest, EnterPressesTheFocusedButtonAndThePanelsDefaultEscapeCancels) {
    ASSERT_NO_FATAL_FAILURE(openActive("default"));
    ASSERT_NO_FATAL_FAILURE(unlockDirectly());
    restartButton()->setFocus();

    // Each row: how the restart question is answered, and whether the
    // machine restarts.
    struct Case {
        const char* how;
        std::function<void(AlertDialog&)> answer;
        bool restarts;
    };
    const Case cases[] = {
        {"Escape", [](AlertDialog& panel) { pressIn(panel, Qt::Key_Escape); }, false},
        {"Space on Cancel",
         [](AlertDialog& panel) {
             panel.button(AlertAnswer::Alternate)->setFocus();
             QTest::keyClick(panel.button(AlertAnswer::Alternate), Qt::Key_Space);
         },
         false},
        {"Enter with the focus on Cancel answers with the default button",
         [](AlertDialog& panel) {
             panel.button(AlertAnswer::Alternate)->setFocus();
             QTest::keyClick(panel.button(AlertAnswer::Alternate), Qt::Key_Return);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        bool focusOnDefault = false;
        ModalAnswerer answerer([&](QWidget& modal) {
            auto* panel = qobject_cast<AlertDialog*>(&modal);
            if (!panel) return false;
            EXPECT_TRUE(QTest::qWaitForWindowActive(panel));
            focusOnDefault = panel->focusWidget() == panel->button(AlertAnswer::Default);
            c.answer(*panel);
            return true;
        });
        press(Qt::Key_Return);  // on the focused restart button
        EXPECT_EQ(answerer.answered(), 1);
        EXPECT_TRUE(focusOnDefault);
        if (c.restarts) {
            EXPECT_TRUE(waitUntil([&] { return window->reloadCount() == 1; }));
        } else {
            QCoreApplication::processEvents();
            EXPECT_EQ(window->reloadCount(), 0);
            EXPECT_EQ(focused(), restartButton());
        }
    }
}

/// The access key Qt takes from a control's text ("&Restart…": Alt+R), as
/// text; empty when it has none.
QString accessKeyOf(const QString& text) {
    return QKeySequence::mnemonic(text).toString(QKeySequence::PortableText);
}

TEST_F(KeyboardTest, EveryButtonHasAnAccessKeyAndNoneClashesInAWindowInAnyLanguage) {
    for (const char* language : {"en", "de", "fr", "es", "ja"}) {
        SCOPED_TRACE(language);
        ASSERT_NO_FATAL_FAILURE(open(
            "default", [language](PaneWindowOptions& options) { options.languages = {language}; }));
        // The key of each control, by window; each must be there, and none
        // twice in one window.
        std::vector<std::pair<std::string, QStringList>> windows;
        windows.push_back({"the pane's window",
                           {accessKeyOf(option(0)->text()), accessKeyOf(option(1)->text()),
                            accessKeyOf(restartButton()->text()), accessKeyOf(lock()->text())}});
        ModalAnswerer answerer([&](QWidget& modal) {
            if (auto* dialog = qobject_cast<AuthenticationDialog*>(&modal)) {
                QStringList keys;
                for (QLineEdit* field : {dialog->nameEdit(), dialog->passwordEdit()})
                    for (QLabel* label : dialog->findChildren<QLabel*>())
                        if (label->buddy() == field) keys << accessKeyOf(label->text());
                keys << accessKeyOf(dialog->okButton()->text())
                     << accessKeyOf(dialog->cancelButton()->text());
                windows.push_back({"the authentication dialog", keys});
                return test::typePasswordAndConfirm(modal, "admin");
            }
            if (auto* panel = qobject_cast<AlertDialog*>(&modal)) {
                QStringList keys;
                for (QPushButton* button : panel->buttons()) keys << accessKeyOf(button->text());
                windows.push_back({"the restart question", keys});
                panel->button(AlertAnswer::Alternate)->click();
                return true;
            }
            return false;
        });
        QTest::mouseClick(lock(), Qt::LeftButton);
        QTest::mouseClick(restartButton(), Qt::LeftButton);
        ASSERT_EQ(windows.size(), 3u);
        for (const auto& [where, keys] : windows) {
            SCOPED_TRACE(where + ": " + keys.join(' ').toStdString());
            EXPECT_FALSE(keys.contains(QString())) << "a control without an access key";
            EXPECT_EQ(QSet<QString>(keys.begin(), keys.end()).size(), keys.size())
                << "two controls share an access key";
        }
        EXPECT_EQ(windows[0].second.size(), 4);
        EXPECT_EQ(windows[1].second.size(), 4);
        EXPECT_EQ(windows[2].second.size(), 2);
    }
}

TEST_F(KeyboardTest, AltAndTheAccessKeyPressTheButton) {
    ASSERT_NO_FATAL_FAILURE(openActive("default"));
    // Alt+R: the restart question; Alt+C there: Cancel.
    std::vector<std::string> modals;
    ModalAnswerer answerer([&](QWidget& modal) {
        // Asked again while the button shows itself pressed: pressed once.
        if (!modals.empty()) return false;
        modals.push_back(modal.objectName().toStdString());
        EXPECT_TRUE(QTest::qWaitForWindowActive(&modal));
        QTest::keyClick(modal.windowHandle(), Qt::Key_C, Qt::AltModifier);
        return true;
    });
    // Through the window system, as a key a person presses: access keys are
    // shortcuts, which Qt looks for before the focused widget sees the key.
    // The button shows itself pressed for a moment before it acts.
    QTest::keyClick(window->windowHandle(), Qt::Key_R, Qt::AltModifier);
    EXPECT_TRUE(waitUntil([&] { return !modals.empty() && !QApplication::activeModalWidget(); }));
    EXPECT_EQ(modals, std::vector<std::string>{"alertPanel"});
    EXPECT_EQ(window->reloadCount(), 0);  // cancelled
    EXPECT_EQ(machine->runningKernel(), "i386");
}

TEST_F(KeyboardTest, TheSheetClosesWithEnterOrEscape) {
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
        SCOPED_TRACE(key == Qt::Key_Return ? "Enter" : "Escape");
        ASSERT_NO_FATAL_FAILURE(openActive("no-lipo"));
        auto* sheet = window->findChild<AlertDialog*>("alertSheet");
        ASSERT_NE(sheet, nullptr);
        ASSERT_TRUE(waitUntil([&] { return sheet->isActiveWindow(); }));
        // The focus is on the sheet's one button.
        EXPECT_EQ(sheet->focusWidget(), sheet->button(AlertAnswer::Default));
        QTest::keyClick(sheet->focusWidget(), key);
        EXPECT_TRUE(
            waitUntil([&] { return window->findChildren<AlertDialog*>("alertSheet").isEmpty(); }));
    }
}

TEST_F(KeyboardTest, CtrlWAndCtrlQCloseTheWindow) {
    for (Qt::Key key : {Qt::Key_W, Qt::Key_Q}) {
        SCOPED_TRACE(key == Qt::Key_W ? "Ctrl+W" : "Ctrl+Q");
        ASSERT_NO_FATAL_FAILURE(openActive("default"));
        press(key, Qt::ControlModifier);
        EXPECT_TRUE(waitUntil([&] { return !window->isVisible(); }));
    }
}

}  // namespace
}  // namespace archvane::gui
