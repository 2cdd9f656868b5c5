// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The fixture of the window's tests on real simulated Macs with the real pane
// bundle: a machine made for the test, the window open on it (in English
// unless the test says otherwise), and the controls a person sees.

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTest>
#include <QToolButton>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "gui/authentication_dialog.h"
#include "gui/control_widgets.h"
#include "gui/pane_window.h"
#include "gui_support.h"

namespace archvane::gui::test {

// The lock's sentences as its button holds them, "lock" its access key.
inline constexpr const char* kLocked = "Click the &lock to make changes.";
inline constexpr const char* kUnlocked = "Click the &lock to prevent further changes.";

/// A window on a machine made for the test, and the controls a person sees.
class PaneWindowTest : public ::testing::Test {
  protected:
    void TearDown() override {
        window.reset();
        machine.reset();
    }

    /// Makes a machine from `profile` and opens the window on it, in English.
    void open(const std::string& profile,
              const std::function<void(PaneWindowOptions&)>& adjust = {}) {
        window.reset();
        machine = std::make_unique<TestMachine>(profile);
        ASSERT_TRUE(machine->ok()) << machine->error();
        PaneWindowOptions options;
        options.machineFolder = machine->folder();
        options.bundlePath = ARCHVANE_TEST_BUNDLE;
        options.languages = {"en"};
        options.logEcho = host::LogEcho::None;
        options.autoupdateInterval = std::chrono::hours(1);  // a test that wants it sets it
        options.clock = [this] { return now; };
        if (adjust) adjust(options);
        window = std::make_unique<PaneWindow>(options);
        base::Result<void> loaded = window->load();
        ASSERT_TRUE(loaded) << loaded.error().message;
        // Away from the screen's edges, where an alert over it has room.
        window->move(window->screen()->availableGeometry().center() -
                     QPoint(window->width() / 2, window->height() / 2));
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        ASSERT_NE(option(0), nullptr);
        ASSERT_NE(option(1), nullptr);
        ASSERT_NE(warning(), nullptr);
        ASSERT_NE(restartButton(), nullptr);
        ASSERT_NE(lock(), nullptr);
    }

    QRadioButton* option(int row) const {
        auto* group = qobject_cast<OptionGroupWidget*>(window->widgetForOutlet("_switcherMatrix"));
        return group ? group->optionButton(row) : nullptr;
    }
    QLabel* warning() const {
        return qobject_cast<QLabel*>(window->widgetForOutlet("_rebootWarningTxt"));
    }
    QPushButton* restartButton() const {
        return qobject_cast<QPushButton*>(window->widgetForOutlet("_rebootButton"));
    }
    QToolButton* lock() const {
        auto* widget = qobject_cast<LockWidget*>(window->widgetForOutlet("_authorizationView"));
        return widget ? widget->lockButton() : nullptr;
    }
    platform::AuthorizationView& lockModel() const {
        return *window->host()->controlForOutlet("_authorizationView")->authorizationView();
    }
    platform::Matrix& matrixModel() const {
        return *window->host()->controlForOutlet("_switcherMatrix")->matrix();
    }

    /// Clicks an option where a person would: on its round indicator.
    static void pick(QRadioButton* button) {
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(8, button->height() / 2));
    }

    void unlockDirectly() {
        std::string password = "admin";
        ASSERT_EQ(window->unlock("admin", password).outcome,
                  platform::AuthorizationOutcome::Succeeded);
    }

    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    std::unique_ptr<TestMachine> machine;
    std::unique_ptr<PaneWindow> window;
};

/// Types `password` into the authentication dialog and presses OK.
inline bool typePasswordAndConfirm(QWidget& modal, const QString& password) {
    auto* dialog = qobject_cast<AuthenticationDialog*>(&modal);
    if (!dialog) return false;
    dialog->passwordEdit()->clear();
    QTest::keyClicks(dialog->passwordEdit(), password);
    QTest::mouseClick(dialog->okButton(), Qt::LeftButton);
    return true;
}

}  // namespace archvane::gui::test
