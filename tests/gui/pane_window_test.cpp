// The window on real simulated Macs with the real pane bundle: what a person
// sees after loading, unlocking, picking, restarting and locking.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>
#include <chrono>
#include <memory>

#include "gui_support.h"
#include "host/gui/authentication_dialog.h"
#include "host/gui/control_widgets.h"
#include "host/gui/gui_texts.h"
#include "host/gui/pane_window.h"
#include "host/gui/snapshot.h"

namespace archvane::gui {
namespace {

using test::ModalAnswerer;
using test::TestMachine;
using test::waitUntil;

constexpr const char* kLocked = "Click the lock to make changes.";
constexpr const char* kUnlocked = "Click the lock to prevent further changes.";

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
        options.authority.clock = [this] { return now; };
        if (adjust) adjust(options);
        window = std::make_unique<PaneWindow>(options);
        std::string error;
        ASSERT_TRUE(window->load(&error)) << error;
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
bool typePasswordAndConfirm(QWidget& modal, const QString& password) {
    auto* dialog = qobject_cast<AuthenticationDialog*>(&modal);
    if (!dialog) return false;
    dialog->passwordEdit()->clear();
    QTest::keyClicks(dialog->passwordEdit(), password);
    QTest::mouseClick(dialog->okButton(), Qt::LeftButton);
    return true;
}

TEST_F(PaneWindowTest, LoadShowsTheRowOfTheNextStart) {
    struct Case {
        const char* profile;
        int selectedRow;
    };
    for (const Case& c : {Case{"default", 0}, Case{"boot-args-64bit", 1},
                          Case{"macpro-boot-plist", 1}, Case{"xserve", 1}}) {
        SCOPED_TRACE(c.profile);
        ASSERT_NO_FATAL_FAILURE(open(c.profile));
        EXPECT_TRUE(option(c.selectedRow)->isChecked());
        EXPECT_FALSE(option(1 - c.selectedRow)->isChecked());
        EXPECT_FALSE(option(0)->text().isEmpty());
        EXPECT_FALSE(option(1)->text().isEmpty());
        EXPECT_EQ(window->windowTitle().toStdString(), window->host()->paneName());
        EXPECT_FALSE(window->windowTitle().isEmpty());
        EXPECT_EQ(lock()->text(), kLocked);
        EXPECT_TRUE(lock()->isEnabled());
        EXPECT_TRUE(restartButton()->isEnabled());
        EXPECT_TRUE(warning()->isHidden());
        auto* version = qobject_cast<QLabel*>(window->widgetForOutlet("_versionTxt"));
        ASSERT_NE(version, nullptr);
        EXPECT_FALSE(version->text().isEmpty());
        EXPECT_TRUE(window->findChildren<QMessageBox*>("alertSheet").isEmpty());
    }
}

TEST_F(PaneWindowTest, MissingToolShowsTheSheetAndDisablesTheControls) {
    ASSERT_NO_FATAL_FAILURE(open("no-lipo"));
    // load() came back with the sheet up: it does not block.
    auto* sheet = window->findChild<QMessageBox*>("alertSheet");
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(waitUntil([&] { return sheet->isVisible(); }));
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->text(), "Sorry, but a required tool was not found.");
    EXPECT_TRUE(sheet->informativeText().startsWith(
        "This preference pane requires the following command line tools: /usr/bin/lipo and "
        "/usr/sbin/nvram."));
    EXPECT_EQ(sheet->textFormat(), Qt::PlainText);

    EXPECT_FALSE(option(0)->isEnabled());
    EXPECT_FALSE(option(1)->isEnabled());
    EXPECT_FALSE(restartButton()->isEnabled());
    EXPECT_FALSE(lock()->isEnabled());

    // The sheet closes with its one button and leaves the pane as it was.
    QAbstractButton* ok = sheet->buttons().value(0);
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(sheet->buttons().size(), 1);
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_TRUE(
        waitUntil([&] { return window->findChildren<QMessageBox*>("alertSheet").isEmpty(); }));
    EXPECT_FALSE(restartButton()->isEnabled());
}

TEST_F(PaneWindowTest, UnlockWithTheRightPasswordEnablesTheOptions) {
    struct Case {
        const char* profile;
        bool row0Enabled, row1Enabled;
        const char* warning;  // a part of the reason shown; null: the label stays hidden
    };
    for (const Case& c :
         {Case{"default", true, true, nullptr},
          Case{"macbook", true, false,
               "Your Mac model has a 64-bit CPU, but it does not support booting the 64-bit "
               "kernel."},
          Case{"macbook-core-duo", true, false, "CPU does not support 64-bit addressing."}}) {
        SCOPED_TRACE(c.profile);
        ASSERT_NO_FATAL_FAILURE(open(c.profile));
        bool prefilled = false, hidden = false;
        ModalAnswerer answerer([&](QWidget& modal) {
            auto* dialog = qobject_cast<AuthenticationDialog*>(&modal);
            if (!dialog) return false;
            prefilled = dialog->nameEdit()->text() == "admin";
            hidden = dialog->passwordEdit()->echoMode() == QLineEdit::Password;
            return typePasswordAndConfirm(modal, "admin");
        });
        QTest::mouseClick(lock(), Qt::LeftButton);
        EXPECT_EQ(answerer.answered(), 1);
        EXPECT_TRUE(prefilled);
        EXPECT_TRUE(hidden);
        EXPECT_TRUE(lockModel().isAuthorized());
        EXPECT_EQ(lock()->text(), kUnlocked);
        EXPECT_EQ(option(0)->isEnabled(), c.row0Enabled);
        EXPECT_EQ(option(1)->isEnabled(), c.row1Enabled);
        if (c.warning) {
            EXPECT_FALSE(warning()->isHidden());
            EXPECT_TRUE(warning()->text().contains(c.warning)) << warning()->text().toStdString();
            EXPECT_EQ(
                warning()->text().toStdString(),
                window->host()->controlForOutlet("_rebootWarningTxt")->textField()->stringValue());
        } else {
            EXPECT_TRUE(warning()->isHidden());
        }
    }
}

TEST_F(PaneWindowTest, WrongPasswordSaysSoAndLetsThePersonTryAgain) {
    ASSERT_NO_FATAL_FAILURE(open("macbook"));
    const bool row0Before = option(0)->isEnabled();
    int attempt = 0;
    bool refusedAndSaidSo = false, stayedLocked = false;
    std::string cut = "not looked at";
    ModalAnswerer answerer([&](QWidget& modal) {
        auto* dialog = qobject_cast<AuthenticationDialog*>(&modal);
        if (!dialog) return false;
        if (attempt++ == 0) return typePasswordAndConfirm(modal, "not-the-password");
        // Still open after the wrong password, saying why, and all of it
        // readable with the reason added.
        settleLayouts();
        cut = test::whatIsCut(*dialog);
        refusedAndSaidSo = dialog->problemLabel()->isVisible() &&
                           dialog->problemLabel()->text() == "Sorry, incorrect name or password." &&
                           dialog->passwordEdit()->text().isEmpty();
        stayedLocked = !lockModel().isAuthorized() && lock()->text() == kLocked &&
                       warning()->isHidden() && option(0)->isEnabled() == row0Before;
        return typePasswordAndConfirm(modal, "admin");
    });
    QTest::mouseClick(lock(), Qt::LeftButton);
    EXPECT_EQ(answerer.answered(), 2);
    EXPECT_TRUE(refusedAndSaidSo);
    EXPECT_TRUE(stayedLocked);
    EXPECT_EQ(cut, "");
    EXPECT_TRUE(lockModel().isAuthorized());
    EXPECT_FALSE(warning()->isHidden());  // the second try went through
}

TEST_F(PaneWindowTest, CancelInTheDialogChangesNothing) {
    ASSERT_NO_FATAL_FAILURE(open("macbook"));
    const bool row0Before = option(0)->isEnabled(), row1Before = option(1)->isEnabled();
    ModalAnswerer answerer([&](QWidget& modal) {
        auto* dialog = qobject_cast<AuthenticationDialog*>(&modal);
        if (!dialog) return false;
        QTest::keyClicks(dialog->passwordEdit(), "admin");  // typed, then given up
        QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
        return true;
    });
    QTest::mouseClick(lock(), Qt::LeftButton);
    EXPECT_EQ(answerer.answered(), 1);
    EXPECT_FALSE(lockModel().isAuthorized());
    EXPECT_EQ(lock()->text(), kLocked);
    EXPECT_EQ(option(0)->isEnabled(), row0Before);
    EXPECT_EQ(option(1)->isEnabled(), row1Before);
    EXPECT_TRUE(warning()->isHidden());
}

TEST_F(PaneWindowTest, PickRunsTheSwitchAndShowsTheRestartNotice) {
    ASSERT_NO_FATAL_FAILURE(open("default"));
    ASSERT_NO_FATAL_FAILURE(unlockDirectly());
    ASSERT_FALSE(machine->bootArgs().has_value());

    pick(option(1));
    EXPECT_EQ(machine->bootArgs(), "arch=x86_64");
    EXPECT_TRUE(option(1)->isChecked());
    EXPECT_FALSE(option(0)->isChecked());
    EXPECT_FALSE(warning()->isHidden());
    EXPECT_FALSE(warning()->text().isEmpty());

    // A selection the pane makes by code shows, and is not taken for a pick.
    window->dispatch([&] { matrixModel().selectCellAtRow(0, 0); });
    EXPECT_TRUE(option(0)->isChecked());
    EXPECT_FALSE(option(1)->isChecked());
    EXPECT_EQ(machine->bootArgs(), "arch=x86_64");

    pick(option(0));
    EXPECT_EQ(machine->bootArgs(), "arch=i386");
}

TEST_F(PaneWindowTest, FailedSwitchPutsTheSelectionBack) {
    ASSERT_NO_FATAL_FAILURE(open("default"));
    ASSERT_NO_FATAL_FAILURE(unlockDirectly());
    // The grant lapses, and the lock has not noticed yet: the privileged
    // launch is refused and the pane puts the selection back after the event.
    now += std::chrono::hours(1);
    pick(option(1));
    EXPECT_TRUE(waitUntil([&] { return option(0)->isChecked() && !option(1)->isChecked(); }));
    EXPECT_EQ(matrixModel().selectedRow(), 0);
    EXPECT_FALSE(machine->bootArgs().has_value());
    EXPECT_TRUE(warning()->isHidden());
}

TEST_F(PaneWindowTest, RestartAsksAndReloadsThePane) {
    ASSERT_NO_FATAL_FAILURE(open("default"));
    ASSERT_NO_FATAL_FAILURE(unlockDirectly());
    pick(option(1));
    ASSERT_EQ(machine->bootArgs(), "arch=x86_64");

    struct Seen {
        QString title, message;
        QStringList buttons;
        bool applicationModal = false;
    } seen;
    auto answerWith = [&seen](const char* button) {
        return [&seen, button](QWidget& modal) {
            auto* panel = qobject_cast<QMessageBox*>(&modal);
            if (!panel || panel->objectName() != "alertPanel") return false;
            seen.title = panel->text();
            seen.message = panel->informativeText();
            seen.buttons.clear();
            for (QAbstractButton* b : panel->buttons()) seen.buttons << b->text();
            seen.applicationModal = panel->windowModality() == Qt::ApplicationModal;
            for (QAbstractButton* b : panel->buttons())
                if (b->text() == button) QTest::mouseClick(b, Qt::LeftButton);
            return true;
        };
    };

    {
        ModalAnswerer answerer(answerWith("Cancel"));
        QTest::mouseClick(restartButton(), Qt::LeftButton);
        EXPECT_EQ(answerer.answered(), 1);
    }
    EXPECT_EQ(seen.title, "Are you sure you want to restart your computer?");
    EXPECT_EQ(seen.message,
              "Your computer will use the 64-bit version of the kernel after restarting.");
    EXPECT_TRUE(seen.buttons.contains("Restart"));
    EXPECT_TRUE(seen.buttons.contains("Cancel"));
    EXPECT_EQ(seen.buttons.size(), 2);
    EXPECT_TRUE(seen.applicationModal);
    QCoreApplication::processEvents();  // a reload would have been due on this pass
    QCoreApplication::processEvents();
    EXPECT_EQ(window->reloadCount(), 0);
    EXPECT_EQ(machine->runningKernel(), "i386");
    EXPECT_TRUE(lockModel().isAuthorized());

    QWidget* oldOptions = window->widgetForOutlet("_switcherMatrix");
    {
        ModalAnswerer answerer(answerWith("Restart"));
        QTest::mouseClick(restartButton(), Qt::LeftButton);
        EXPECT_EQ(answerer.answered(), 1);
    }
    ASSERT_TRUE(waitUntil([&] { return window->reloadCount() == 1; }));
    EXPECT_EQ(machine->runningKernel(), "x86_64");
    // The pane of the new start: loaded afresh, locked, the 64-bit row on.
    ASSERT_NE(window->host(), nullptr);
    EXPECT_NE(window->widgetForOutlet("_switcherMatrix"), oldOptions);
    ASSERT_NE(option(1), nullptr);
    EXPECT_TRUE(option(1)->isChecked());
    EXPECT_EQ(lock()->text(), kLocked);
    EXPECT_FALSE(lockModel().isAuthorized());
    EXPECT_TRUE(restartButton()->isEnabled());
}

TEST_F(PaneWindowTest, TheLockClosesAgain) {
    ASSERT_NO_FATAL_FAILURE(open("default"));
    ASSERT_NO_FATAL_FAILURE(unlockDirectly());
    ASSERT_TRUE(option(1)->isEnabled());
    ASSERT_EQ(lock()->text(), kUnlocked);

    QTest::mouseClick(lock(), Qt::LeftButton);
    EXPECT_FALSE(lockModel().isAuthorized());
    EXPECT_EQ(lock()->text(), kLocked);
    EXPECT_FALSE(option(0)->isEnabled());
    EXPECT_FALSE(option(1)->isEnabled());
    EXPECT_TRUE(restartButton()->isEnabled());  // locking leaves the restart button alone
}

TEST_F(PaneWindowTest, LapsedAuthorizationLocksTheViewThroughTheAutoupdate) {
    ASSERT_NO_FATAL_FAILURE(open("default", [](PaneWindowOptions& options) {
        options.autoupdateInterval = std::chrono::milliseconds(10);
    }));
    ASSERT_NO_FATAL_FAILURE(unlockDirectly());
    QTest::qWait(30);  // a few checks while the grant holds change nothing
    EXPECT_TRUE(lockModel().isAuthorized());
    EXPECT_TRUE(option(1)->isEnabled());

    now += std::chrono::hours(1);
    EXPECT_TRUE(waitUntil([&] { return !lockModel().isAuthorized(); }));
    EXPECT_EQ(lock()->text(), kLocked);
    EXPECT_FALSE(option(0)->isEnabled());
    EXPECT_FALSE(option(1)->isEnabled());
}

TEST_F(PaneWindowTest, TheHostsOwnWordsFollowThePanesLanguage) {
    for (const char* language : {"de", "fr", "es", "ja"}) {
        SCOPED_TRACE(language);
        ASSERT_NO_FATAL_FAILURE(open(
            "default", [language](PaneWindowOptions& options) { options.languages = {language}; }));
        EXPECT_EQ(window->language(), language);
        EXPECT_EQ(lock()->text(), guiTexts(language).lockedPrompt);
        EXPECT_NE(lock()->text(), kLocked);
        ASSERT_NO_FATAL_FAILURE(unlockDirectly());
        EXPECT_EQ(lock()->text(), guiTexts(language).unlockedPrompt);
    }
}

TEST_F(PaneWindowTest, EveryLanguageFitsWithoutClippingOrOverlap) {
    for (const char* language : {"en", "de", "fr", "es", "ja"}) {
        for (const char* profile : {"default", "macbook"}) {
            SCOPED_TRACE(std::string(language) + " on " + profile);
            ASSERT_NO_FATAL_FAILURE(open(profile, [language](PaneWindowOptions& options) {
                options.languages = {language};
            }));
            ASSERT_NO_FATAL_FAILURE(unlockDirectly());  // the longer lock text, the warning
            settleLayouts();
            std::vector<std::pair<std::string, QRect>> placed;
            for (const host::ControlEntry& entry : window->host()->controls()) {
                QWidget* widget = window->widgetFor(entry.identifier);
                ASSERT_NE(widget, nullptr) << entry.identifier;
                if (widget->isHidden()) continue;
                const QRect area(widget->mapTo(window.get(), QPoint(0, 0)), widget->size());
                EXPECT_TRUE(window->rect().contains(area)) << entry.identifier;
                if (auto* label = qobject_cast<QLabel*>(widget); label && label->wordWrap())
                    EXPECT_GE(label->height(), label->heightForWidth(label->width()))
                        << entry.identifier;
                else
                    EXPECT_GE(widget->width(), widget->sizeHint().width()) << entry.identifier;
                for (const auto& [other, otherArea] : placed)
                    EXPECT_FALSE(area.intersects(otherArea)) << entry.identifier << " / " << other;
                placed.emplace_back(entry.identifier, area);
            }
            EXPECT_EQ(test::whatIsCut(*window), "");
            // The lock's words are there whole, beside its picture.
            EXPECT_GE(lock()->width(), lock()->sizeHint().width());
        }
    }
}

}  // namespace
}  // namespace archvane::gui
