// SPDX-License-Identifier: GPL-3.0-or-later
// The window on real simulated Macs with the real pane bundle: what a person
// sees after loading, unlocking, picking, restarting and locking.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <unistd.h>

#include "base/program.h"
#include "gui/access_keys.h"
#include "gui/alert_dialog.h"
#include "gui/authentication_dialog.h"
#include "gui/control_widgets.h"
#include "gui/gui_texts.h"
#include "gui/pane_window.h"
#include "gui/readable_style.h"
#include "gui/snapshot.h"
#include "gui/window_style.h"
#include "gui_support.h"
#include "session/default_machine.h"
#include "window_fixture.h"

namespace archvane::gui {
namespace {

using test::kLocked;
using test::kUnlocked;
using test::ModalAnswerer;
using test::PaneWindowTest;
using test::TestMachine;
using test::typePasswordAndConfirm;
using test::waitUntil;

// Opens four machines in a row and checks the whole window right after loading, before anything is
// unlocked. Row 0 stands for the 32-bit kernel and row 1 for the 64-bit one, as the boot arguments
// arch=i386 and arch=x86_64 show in the test of a pick further down.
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
        // With two rows, 1 - row names the other one: 0 gives 1 and 1 gives 0. Checking both
        // catches a group that shows two options on, or none.
        EXPECT_FALSE(option(1 - c.selectedRow)->isChecked());
        EXPECT_FALSE(option(0)->text().isEmpty());
        EXPECT_FALSE(option(1)->text().isEmpty());
        // Compared with the host's name for the pane, not with a literal. Two empty strings would
        // be equal too, hence the next check.
        EXPECT_EQ(window->windowTitle().toStdString(), window->host()->paneName());
        EXPECT_FALSE(window->windowTitle().isEmpty());
        EXPECT_EQ(lock()->text(), kLocked);
        EXPECT_TRUE(lock()->isEnabled());
        EXPECT_TRUE(restartButton()->isEnabled());
        // isHidden() reports the label's own state. A test of !isVisible() would also pass for a
        // label that is shown in a window that is not.
        EXPECT_TRUE(warning()->isHidden());
        auto* version = qobject_cast<QLabel*>(window->widgetForOutlet("_versionTxt"));
        // A missing outlet or a failed cast gives null here. The assertion leaves the test before
        // the pointer is used, so the remaining profiles are not tried.
        ASSERT_NE(version, nullptr);
        EXPECT_FALSE(version->text().isEmpty());
        EXPECT_TRUE(window->findChildren<AlertDialog*>("alertSheet").isEmpty());
        EXPECT_FALSE(window->windowIcon().isNull());
    }
}

TEST_F(PaneWindowTest, MissingToolShowsTheSheetAndDisablesTheControls) {
    ASSERT_NO_FATAL_FAILURE(open("no-lipo"));
    // load() came back with the sheet up: it does not block.
    auto* sheet = window->findChild<AlertDialog*>("alertSheet");
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(waitUntil([&] { return sheet->isVisible(); }));
    // Window modality blocks the pane's window alone. The restart question, in contrast, is
    // expected to be application modal.
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->kind(), AlertKind::Sheet);
    EXPECT_EQ(sheet->title(), "Sorry, but a required tool was not found.");
    EXPECT_TRUE(sheet->message().startsWith(
        "This preference pane requires the following command line tools: /usr/bin/lipo and "
        "/usr/sbin/nvram."));
    // A QLabel left on automatic format would render text that looks like markup. Plain text keeps
    // the title and the message as they are written.
    EXPECT_EQ(sheet->titleLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(sheet->messageLabel()->textFormat(), Qt::PlainText);

    // The lock is disabled along with the options and the restart button, so a pane without its
    // tools cannot be unlocked or restarted either.
    EXPECT_FALSE(option(0)->isEnabled());
    EXPECT_FALSE(option(1)->isEnabled());
    EXPECT_FALSE(restartButton()->isEnabled());
    EXPECT_FALSE(lock()->isEnabled());

    // The sheet closes with its one button and leaves the pane as it was.
    ASSERT_EQ(sheet->buttons().size(), 1u);
    QPushButton* ok = sheet->buttons().front();
    EXPECT_EQ(ok->text(), "OK");
    QTest::mouseClick(ok, Qt::LeftButton);
    // Looks the sheet up by name again instead of asking `sheet`, which may point to a deleted
    // dialog once the button has closed it.
    EXPECT_TRUE(
        waitUntil([&] { return window->findChildren<AlertDialog*>("alertSheet").isEmpty(); }));
    EXPECT_FALSE(restartButton()->isEnabled());
}

TEST_F(PaneWindowTest, TheSheetsButtonHasThePlatformsTitleInTheReadersLanguage) {
    // The sheet is shown while the window loads the pane: its button has
    // the language's title from the first load on.
    ASSERT_NO_FATAL_FAILURE(
        open("no-lipo", [](PaneWindowOptions& options) { options.languages = {"es"}; }));
    auto* sheet = window->findChild<AlertDialog*>("alertSheet");
    ASSERT_NE(sheet, nullptr);
    ASSERT_EQ(sheet->buttons().size(), 1u);
    EXPECT_EQ(sheet->buttons().front()->text(), "Aceptar");
}

// Three machines, unlocked through the real dialog: one that may pick both kernels and two that
// are held to row 0, with a different reason shown for each. The flags taken inside the dialog
// start as false, so a dialog that does not come up fails the test.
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
        // Has to exist before the click on the lock. The click does not return until the dialog is
        // closed, and the answerer polls from a timer while the dialog's own event loop runs.
        ModalAnswerer answerer([&](QWidget& modal) {
            auto* dialog = qobject_cast<AuthenticationDialog*>(&modal);
            // False tells the answerer that this modal was not dealt with, so it is not counted. A
            // modal of another kind would stay up until the watchdog rejects it.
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
            // The check above looks for a part of the reason; this one compares the full label
            // with the string in the pane's text field, so the view may neither shorten nor change
            // what the model holds.
            EXPECT_EQ(
                warning()->text().toStdString(),
                window->host()->controlForOutlet("_rebootWarningTxt")->textField()->stringValue());
        } else {
            EXPECT_TRUE(warning()->isHidden());
        }
    }
}

// One dialog takes three passwords: two that are refused and then the right one. What the dialog
// and the window show after a refusal is examined at the start of the next call of the answer,
// before anything new is typed.
TEST_F(PaneWindowTest, WrongPasswordSaysSoAndLetsThePersonTryAgain) {
    ASSERT_NO_FATAL_FAILURE(open("macbook"));
    const bool row0Before = option(0)->isEnabled();
    // Each refused password in turn, with what the dialog then says.
    const std::pair<QString, QString> refused[] = {
        {"not-the-password", "Sorry, incorrect name or password for \"admin\"."},
        {QString(512, 'x'), "The password is longer than 511 bytes."},
    };
    // Index of the next password to refuse. Call 1 finds 0 and types the first wrong one; call 2
    // finds 1, checks the first message and types 512 characters, one byte over the limit of 511;
    // call 3 finds 2, checks the second message and types the right password.
    std::size_t attempt = 0;
    int refusedAndSaidSo = 0;
    bool stayedLocked = true;
    std::string cut;
    ModalAnswerer answerer([&](QWidget& modal) {
        auto* dialog = qobject_cast<AuthenticationDialog*>(&modal);
        if (!dialog) return false;
        if (attempt > 0) {
            // Still open after the refusal, saying why, and all of it
            // readable with the reason added.
            settleLayouts();
            // Problems from both refusals are gathered in one string, which stays empty as long as
            // the dialog makes room for the longer texts.
            cut += test::whatIsCut(*dialog);
            // Adds 1 when the three conditions hold together: the label is visible, it gives the
            // reason for the previous attempt, and the refused password has been cleared. Two
            // refusals must therefore give 2.
            refusedAndSaidSo += dialog->problemLabel()->isVisible() &&
                                dialog->problemLabel()->text() == refused[attempt - 1].second &&
                                dialog->passwordEdit()->text().isEmpty();
            // Once false, the flag stays false, so a lapse after the first refusal is not covered
            // up by the second. A hidden warning counts as a sign of the locked state because on
            // this machine the warning appears as soon as the lock is open.
            stayedLocked &= !lockModel().isAuthorized() && lock()->text() == kLocked &&
                            warning()->isHidden() && option(0)->isEnabled() == row0Before;
        }
        if (attempt < std::size(refused))
            return typePasswordAndConfirm(modal, refused[attempt++].first);
        return typePasswordAndConfirm(modal, "admin");
    });
    QTest::mouseClick(lock(), Qt::LeftButton);
    // The count is of answers, not of different dialogs: the same dialog is handed over again
    // after a refusal.
    EXPECT_EQ(answerer.answered(), 3);
    EXPECT_EQ(refusedAndSaidSo, 2);
    EXPECT_TRUE(stayedLocked);
    EXPECT_EQ(cut, "");
    EXPECT_TRUE(lockModel().isAuthorized());
    EXPECT_FALSE(warning()->isHidden());  // the last try went through
}

TEST_F(PaneWindowTest, CancelInTheDialogChangesNothing) {
    ASSERT_NO_FATAL_FAILURE(open("macbook"));
    // The states are recorded instead of assumed, so the test demands that nothing changes,
    // whatever a locked pane shows on this machine.
    const bool row0Before = option(0)->isEnabled(), row1Before = option(1)->isEnabled();
    ModalAnswerer answerer([&](QWidget& modal) {
        auto* dialog = qobject_cast<AuthenticationDialog*>(&modal);
        if (!dialog) return false;
        // This is the right password on purpose. If Cancel still submitted it, the lock would open
        // and the checks below would fail.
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
    // The starting point matters: with no boot-args set, the value found after the pick can come
    // from nowhere but the pick.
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
    // Row 0 is shown while the firmware still asks for the 64-bit kernel. This mismatch is the
    // proof that a selection made by code did not run the switch.
    EXPECT_EQ(machine->bootArgs(), "arch=x86_64");

    // Row 0 is already checked here, so this pick changes no check state. It must reach the pane
    // all the same and write arch=i386.
    pick(option(0));
    EXPECT_EQ(machine->bootArgs(), "arch=i386");
}

/// What this process writes to standard error while `run` runs.
std::string standardErrorOf(const std::function<void()>& run) {
    std::fflush(stderr);
    FILE* capture = std::tmpfile();
    const int saved = dup(STDERR_FILENO);
    dup2(fileno(capture), STDERR_FILENO);
    run();
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    std::string written;
    std::rewind(capture);
    for (int c; (c = std::fgetc(capture)) != EOF;) written += static_cast<char>(c);
    std::fclose(capture);
    return written;
}

TEST_F(PaneWindowTest, WhatAToolPrintsAsAdministratorShowsOnlyWhenAskedFor) {
    // The terminal that started the window hears from the tools only with
    // --verbose, as the command line does.
    for (const bool verbose : {false, true}) {
        SCOPED_TRACE(verbose ? "--verbose" : "without --verbose");
        ASSERT_NO_FATAL_FAILURE(open("default", [verbose](PaneWindowOptions& options) {
            options.showToolOutput = verbose;
        }));
        ASSERT_NO_FATAL_FAILURE(unlockDirectly());
        const std::string written = standardErrorOf([&] { pick(option(1)); });
        ASSERT_EQ(machine->bootArgs(), "arch=x86_64");
        EXPECT_EQ(written.find("systemsetup: setting kernel architecture to: default") !=
                      std::string::npos,
                  verbose)
            << written;
    }
}

TEST_F(PaneWindowTest, FailedSwitchPutsTheSelectionBack) {
    ASSERT_NO_FATAL_FAILURE(open("default"));
    ASSERT_NO_FATAL_FAILURE(unlockDirectly());
    // The grant lapses, and the lock has not noticed yet: the privileged
    // launch is refused and the pane puts the selection back after the event.
    now += std::chrono::hours(1);
    pick(option(1));
    // The picked option may still be checked when pick() returns, since the pane corrects the
    // selection later. Both options are in the condition, so a moment with neither or both checked
    // does not end the wait.
    EXPECT_TRUE(waitUntil([&] { return option(0)->isChecked() && !option(1)->isChecked(); }));
    // The model is checked besides the buttons: a view put back on its own would leave the two
    // disagreeing. The unset boot-args then show that the refused launch wrote nothing.
    EXPECT_EQ(matrixModel().selectedRow(), 0);
    EXPECT_FALSE(machine->bootArgs().has_value());
    EXPECT_TRUE(warning()->isHidden());
}

TEST_F(PaneWindowTest, APickThePaneUndoesIsExplainedInTheReadersLanguage) {
    // No systemsetup to reset the boot configuration file, which names
    // i386: boot-args is written, the machine still starts i386, and the
    // pane goes back to the 32-bit option. The window says why, as the
    // command line does.
    struct Case {
        const char* language;
        QString title;
        QString messageStart;
    };
    const Case cases[] = {
        {"en", "The switch did not take.",
         "The switch to x86_64 did not take: the pane went back to the other option. boot-args "
         "was written and now holds \"arch=x86_64\", but the machine still starts i386 next ("},
        {"de", "Der Wechsel hat nicht gegriffen.", "Der Wechsel zu x86_64 hat nicht gegriffen: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        ASSERT_NO_FATAL_FAILURE(open("no-systemsetup", [&](PaneWindowOptions& options) {
            options.languages = {c.language};
            const std::filesystem::path file =
                machine->folder() / "Library/Preferences/SystemConfiguration/com.apple.Boot.plist";
            std::filesystem::create_directories(file.parent_path());
            std::ofstream(file)
                << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Kernel "
                   "Architecture</key><string>i386</string></dict></plist>\n";
        }));
        ASSERT_NO_FATAL_FAILURE(unlockDirectly());
        ASSERT_TRUE(option(0)->isChecked());
        pick(option(1));
        EXPECT_EQ(machine->bootArgs(), "arch=x86_64");
        EXPECT_TRUE(option(0)->isChecked());
        EXPECT_FALSE(option(1)->isChecked());
        EXPECT_TRUE(warning()->isHidden());
        auto* sheet = window->findChild<AlertDialog*>("alertSheet");
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(sheet->title(), c.title);
        EXPECT_TRUE(sheet->message().startsWith(c.messageStart)) << sheet->message().toStdString();
        sheet->close();
    }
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
            auto* panel = qobject_cast<AlertDialog*>(&modal);
            if (!panel || panel->objectName() != "alertPanel") return false;
            seen.title = panel->title();
            seen.message = panel->message();
            seen.buttons.clear();
            for (QPushButton* b : panel->buttons()) seen.buttons << b->text().remove(u'&');
            seen.applicationModal = panel->windowModality() == Qt::ApplicationModal;
            for (QPushButton* b : panel->buttons())
                if (b->text().remove(u'&') == button) QTest::mouseClick(b, Qt::LeftButton);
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

    // Watched, not compared by address: a new widget may be made where the
    // old one was.
    const QPointer<QWidget> oldOptions = window->widgetForOutlet("_switcherMatrix");
    ASSERT_FALSE(oldOptions.isNull());
    {
        ModalAnswerer answerer(answerWith("Restart"));
        QTest::mouseClick(restartButton(), Qt::LeftButton);
        EXPECT_EQ(answerer.answered(), 1);
    }
    ASSERT_TRUE(waitUntil([&] { return window->reloadCount() == 1; }));
    EXPECT_EQ(machine->runningKernel(), "x86_64");
    // The pane of the new start: loaded afresh, locked, the 64-bit row on.
    ASSERT_NE(window->host(), nullptr);
    EXPECT_TRUE(oldOptions.isNull()) << "the options of the old start are still there";
    EXPECT_NE(window->widgetForOutlet("_switcherMatrix"), nullptr);
    ASSERT_NE(option(1), nullptr);
    EXPECT_TRUE(option(1)->isChecked());
    EXPECT_EQ(lock()->text(), kLocked);
    EXPECT_FALSE(lockModel().isAuthorized());
    EXPECT_TRUE(restartButton()->isEnabled());
}

TEST_F(PaneWindowTest, TheStateAtAGlanceFollowsPicksSwitchBacksAndRestarts) {
    // Captures `this`, not the labels, so that it reads whatever window is current, also after
    // open() has made another one.
    auto shown = [this] {
        return window->machineState()->runningLabel()->text() + " / " +
               window->machineState()->nextLabel()->text();
    };
    ASSERT_NO_FATAL_FAILURE(open("default"));
    EXPECT_EQ(shown(), "Now running: i386 / At the next start: i386");
    ASSERT_NO_FATAL_FAILURE(unlockDirectly());
    pick(option(1));
    EXPECT_EQ(shown(), "Now running: i386 / At the next start: x86_64 (a restart is pending)");
    pick(option(0));
    // After this pick boot-args holds arch=i386 instead of being unset as at the start. The line
    // still reads as at the start: a restart is pending when the next kernel differs from the
    // running one, not when a boot argument exists.
    EXPECT_EQ(shown(), "Now running: i386 / At the next start: i386");

    // A switch the pane takes back (the grant lapsed unnoticed): the state
    // follows the selection back.
    now += std::chrono::hours(1);
    pick(option(1));
    EXPECT_TRUE(waitUntil([&] { return option(0)->isChecked(); }));
    EXPECT_EQ(shown(), "Now running: i386 / At the next start: i386");

    // A restart into the 64-bit kernel: the new start is running it.
    ASSERT_NO_FATAL_FAILURE(open("default"));
    // `now` is still an hour ahead from the lapse above. The lock is opened again after that jump,
    // so this pick is not refused as the last one was.
    ASSERT_NO_FATAL_FAILURE(unlockDirectly());
    pick(option(1));
    ASSERT_EQ(machine->bootArgs(), "arch=x86_64");
    {
        ModalAnswerer answerer([](QWidget& modal) {
            auto* panel = qobject_cast<AlertDialog*>(&modal);
            if (!panel) return false;
            panel->button(AlertAnswer::Default)->click();
            return true;
        });
        QTest::mouseClick(restartButton(), Qt::LeftButton);
        // The wait is inside the block, so the answerer lives until the reload has happened and a
        // late question would still be answered.
        ASSERT_TRUE(waitUntil([&] { return window->reloadCount() == 1; }));
    }
    EXPECT_EQ(machine->runningKernel(), "x86_64");
    EXPECT_EQ(shown(), "Now running: x86_64 / At the next start: x86_64");

    // A pane that never read the machine (a required tool is missing) says
    // it does not know the next start; the running kernel it knows.
    ASSERT_NO_FATAL_FAILURE(open("no-lipo"));
    EXPECT_EQ(shown(), "Now running: i386 / At the next start: not known");
    // In every language, in the host's words.
    for (const char* language : {"de", "fr", "es", "ja"}) {
        SCOPED_TRACE(language);
        ASSERT_NO_FATAL_FAILURE(open(
            "default", [language](PaneWindowOptions& options) { options.languages = {language}; }));
        // The kernel's name is put into the translated sentence with arg(), so the names stay the
        // same while the words around them change with the language.
        EXPECT_EQ(window->machineState()->nextLabel()->text(),
                  guiTexts(language).nextStart.arg("i386"));
    }
}

// A Mac that starts the 64-bit kernel and runs it, whose nvram cannot be
// started as the pane loads: the window does not know what it starts next,
// and shows no restart pending, whichever option the pane was left showing.
TEST_F(PaneWindowTest, ANextStartThatCannotBeReadIsNotKnownNotInvented) {
    ASSERT_NO_FATAL_FAILURE(open("boot-args-64bit", [](PaneWindowOptions& options) {
        const std::filesystem::path nvram = options.machineFolder / "usr/sbin/nvram";
        std::filesystem::remove(nvram);
        std::ofstream(nvram) << "#!/bin/sh\n";
        std::filesystem::permissions(
            nvram, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }));
    EXPECT_EQ(window->machineState()->runningLabel()->text() + " / " +
                  window->machineState()->nextLabel()->text(),
              "Now running: x86_64 / At the next start: not known");
}

// Works in two steps: it first takes the note about the default administrator from the session
// code, with the configuration folder pointed at an empty temporary one, and then opens the same
// profile with and without that note to compare what the dialog says.
TEST_F(PaneWindowTest, OnTheDefaultMachineTheDialogSaysWhoseAccountItExpects) {
    // The settings of the build's own programs, not the person's.
    QTemporaryDir config;
    // An unset variable is read as an empty array and put back as an empty value, which the XDG
    // base directory rules treat like an unset one.
    const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    base::Result<std::filesystem::path> programs = base::programFolder();
    ASSERT_TRUE(programs);
    base::Result<session::DefaultAdministratorNote> note =
        session::defaultAdministratorNote(*programs);
    // Put back before the note is checked, so a note that could not be made does not leave the
    // variable pointing to the temporary folder for later tests.
    qputenv("XDG_CONFIG_HOME", savedConfig);
    ASSERT_TRUE(note) << note.error().message;
    EXPECT_EQ(note->name, "admin");
    EXPECT_EQ(note->settingsFile.filename(), "default-administrator.plist");

    struct Case {
        const char* what;
        bool defaultMachine;
    };
    for (const Case& c :
         {Case{"the default machine", true}, Case{"a machine of one's own", false}}) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(open("default", [&](PaneWindowOptions& options) {
            if (c.defaultMachine) options.defaultAdministrator = *note;
        }));
        // The starting text tells two failures apart: "no dialog" remains if the answer did not
        // run, while an empty string means that a dialog came without a visible note.
        QString said = "no dialog", description;
        ModalAnswerer answerer([&](QWidget& modal) {
            auto* dialog = qobject_cast<AuthenticationDialog*>(&modal);
            if (!dialog) return false;
            // A dialog without a note may have no label at all, so the pointer is tested before
            // its visibility. Both cases end as an empty string.
            said = dialog->noteLabel() && dialog->noteLabel()->isVisible()
                       ? dialog->noteLabel()->text()
                       : QString();
            description = dialog->accessibleDescription();
            QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
            return true;
        });
        QTest::mouseClick(lock(), Qt::LeftButton);
        ASSERT_EQ(answerer.answered(), 1);
        if (c.defaultMachine) {
            EXPECT_EQ(said,
                      "On this built-in simulated Mac the administrator is “admin”; its "
                      "password is in the README and in " +
                          QString::fromStdString(note->settingsFile.string()) + ".");
            // A screen reader reads the accessible description, so the note has to be in there as
            // well as on the screen.
            EXPECT_TRUE(description.contains(said));
        } else {
            EXPECT_EQ(said, "");
        }
    }
}

TEST_F(PaneWindowTest, TheLockClosesAgain) {
    ASSERT_NO_FATAL_FAILURE(open("default"));
    ASSERT_NO_FATAL_FAILURE(unlockDirectly());
    ASSERT_TRUE(option(1)->isEnabled());
    ASSERT_EQ(lock()->text(), kUnlocked);

    // No answerer is set up, because closing the lock asks nothing. A password dialog at this
    // point would keep the click waiting with nobody to answer it.
    QTest::mouseClick(lock(), Qt::LeftButton);
    EXPECT_FALSE(lockModel().isAuthorized());
    EXPECT_EQ(lock()->text(), kLocked);
    EXPECT_FALSE(option(0)->isEnabled());
    EXPECT_FALSE(option(1)->isEnabled());
    EXPECT_TRUE(restartButton()->isEnabled());  // locking leaves the restart button alone
}

TEST_F(PaneWindowTest, LapsedAuthorizationLocksTheViewThroughTheAutoupdate) {
    ASSERT_NO_FATAL_FAILURE(open("default", [](PaneWindowOptions& options) {
        // Short enough for several checks of the grant to fall within the 30 ms wait below, so
        // that the test sees checks that change nothing before it sees the one that locks.
        options.autoupdateInterval = std::chrono::milliseconds(10);
    }));
    ASSERT_NO_FATAL_FAILURE(unlockDirectly());
    QTest::qWait(30);  // a few checks while the grant holds change nothing
    EXPECT_TRUE(lockModel().isAuthorized());
    EXPECT_TRUE(option(1)->isEnabled());

    // Nothing is clicked after the clock moves. The window has to find the lapse through its own
    // timer, unlike the test of the failed switch, where a pick runs into the lapsed grant first.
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
        EXPECT_EQ(window->font(), fontFor(language, QApplication::font()));
        const GuiTexts& texts = guiTexts(language);
        EXPECT_EQ(lock()->text(), withAccessKey(texts.lockedPrompt, texts.lockKey));
        EXPECT_NE(lock()->text(), kLocked);
        ASSERT_NO_FATAL_FAILURE(unlockDirectly());
        EXPECT_EQ(lock()->text(), withAccessKey(texts.unlockedPrompt, texts.lockKey));
    }
}

/// What a person sees of `widget`: its part of the window's picture, in
/// device pixels.
QImage seen(QWidget& window, QWidget& widget) {
    const QImage whole = window.grab().toImage();
    const qreal ratio = whole.devicePixelRatio();
    const QRect area(widget.mapTo(&window, QPoint(0, 0)) * ratio, widget.size() * ratio);
    return whole.copy(area);
}

/// The colour most pixels of `image` have: what its text or ring is drawn
/// on.
QColor mostCommon(const QImage& image) {
    std::map<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) ++counts[image.pixel(x, y)];
    return QColor(std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
                      return a.second < b.second;
                  })->first);
}

/// The strongest contrast a pixel of `area` of `image` has against
/// `background`: a text's stems, a ring's line, as drawn.
double strongestContrast(const QImage& image, const QRect& area, const QColor& background) {
    double strongest = 1;
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            strongest = std::max(strongest, contrastRatio(QColor(image.pixel(x, y)), background));
    return strongest;
}

// Contrast measured on the window as drawn, in the light and the dark
// palette: every text, the greyed-out option and the small print among
// them, at least 4.5:1 against what it is drawn on; the rings of the
// options, the greyed-out one too, and the focus ring at least 3:1, the
// focus ring two pixels wide.
TEST_F(PaneWindowTest, TextsRingsAndTheFocusStandOutInTheLightAndTheDarkPalette) {
    const QPalette lightPalette = QApplication::palette();
    const auto restorePalette = qScopeGuard([&] { QApplication::setPalette(lightPalette); });
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        QApplication::setPalette(dark ? test::darkPalette() : lightPalette);
        ASSERT_NO_FATAL_FAILURE(open("macbook"));
        ASSERT_NO_FATAL_FAILURE(unlockDirectly());
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        ASSERT_FALSE(option(1)->isEnabled());
        settleLayouts();

        std::string measured;
        double weakestText = 21;
        for (QWidget* widget : window->findChildren<QWidget*>()) {
            if (!widget->isVisible() || widget->size().isEmpty()) continue;
            const std::vector<test::DrawnText> texts = test::drawnTexts(*widget);
            if (texts.empty()) continue;
            const QImage image = seen(*window, *widget);
            const QColor background = mostCommon(image);
            const qreal ratio = image.devicePixelRatio() > 0 ? window->devicePixelRatio() : 1;
            double weakest = 21;
            for (const test::DrawnText& text : texts) {
                const QRect box =
                    QRectF(text.box.topLeft() * ratio, text.box.size() * ratio).toAlignedRect();
                weakest = std::min(weakest, strongestContrast(image, box, background));
            }
            measured += widget->objectName().toStdString() + " " + std::to_string(weakest) + "; ";
            EXPECT_GE(weakest, kMinimumTextContrast)
                << widget->objectName().toStdString() << " (" << widget->metaObject()->className()
                << ") reads at " << weakest << ":1";
            weakestText = std::min(weakestText, weakest);
        }
        std::cout << (dark ? "dark" : "light") << ": texts " << measured << "\n";

        // The options' rings, each against the window around it.
        for (int row = 0; row < 2; ++row) {
            QStyleOptionButton indicator;
            indicator.initFrom(option(row));
            const QRect ring = option(row)->style()->subElementRect(QStyle::SE_RadioButtonIndicator,
                                                                    &indicator, option(row));
            const QImage image = seen(*window, *option(row));
            const qreal ratio = window->devicePixelRatio();
            const QRect area(ring.topLeft() * ratio, ring.size() * ratio);
            const double contrast = strongestContrast(image, area, mostCommon(image));
            std::cout << (dark ? "dark" : "light") << ": ring of option " << row << " " << contrast
                      << "\n";
            EXPECT_GE(contrast, kMinimumRingContrast) << "the ring of option " << row;
        }

        // The focus ring: the restart button with the focus and without.
        restartButton()->setFocus(Qt::TabFocusReason);
        const QImage focused = seen(*window, *restartButton());
        option(0)->setFocus(Qt::TabFocusReason);
        const QImage unfocused = seen(*window, *restartButton());
        ASSERT_EQ(focused.size(), unfocused.size());
        double ringContrast = 1;
        int ringWidth = 0;
        const int middle = focused.height() / 2;
        for (int x = 0; x < focused.width() / 2; ++x) {
            const double change =
                contrastRatio(QColor(focused.pixel(x, middle)), QColor(unfocused.pixel(x, middle)));
            if (change >= kMinimumRingContrast) ++ringWidth;
            ringContrast = std::max(ringContrast, change);
        }
        std::cout << (dark ? "dark" : "light") << ": focus ring " << ringContrast << ", "
                  << ringWidth << " px\n";
        EXPECT_GE(ringContrast, kMinimumRingContrast);
        EXPECT_GE(ringWidth, static_cast<int>(2 * window->devicePixelRatio()));
    }
}

TEST_F(PaneWindowTest, TheFocusShowsFromTheStart) {
    // Before any key is pressed: the lock, where the focus starts, has its
    // ring; taken away by the mouse, the ring goes with it.
    ASSERT_NO_FATAL_FAILURE(open("default"));
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    ASSERT_EQ(window->focusWidget(), lock());
    const QImage withFocus = seen(*window, *lock());
    restartButton()->setFocus(Qt::MouseFocusReason);
    const QImage withoutFocus = seen(*window, *lock());
    ASSERT_EQ(withFocus.size(), withoutFocus.size());
    int ringPixels = 0;
    for (int y = 0; y < withFocus.height(); ++y)
        for (int x = 0; x < withFocus.width(); ++x)
            ringPixels += contrastRatio(QColor(withFocus.pixel(x, y)),
                                        QColor(withoutFocus.pixel(x, y))) >= kMinimumRingContrast;
    // All around the lock's button: at least its two long sides, twice.
    EXPECT_GE(ringPixels, 4 * lock()->width());
}

/// Where `dialog` sits over `window`: "" when a sheet hangs from the
/// window's top edge, or a panel is centred over it, both centred across.
std::string placementProblem(const AlertDialog& dialog, const QWidget& window) {
    // The window's own area in screen coordinates, without its frame, while the dialog is measured
    // with its frame. A sheet therefore has to touch the top of the content, below any title bar.
    const QRect area(window.mapToGlobal(QPoint(0, 0)), window.size());
    const QRect frame = dialog.frameGeometry();
    std::string problem;
    // Whole pixels cannot always split evenly, so one pixel of difference is allowed. A dialog 301
    // wide over a window 400 wide leaves 99 pixels to share: starting at 49 its centre is 199, at
    // 50 it is 200, and the window's centre is 199.
    if (std::abs(frame.center().x() - area.center().x()) > 1)
        problem += "not centred across the window; ";
    // The top edge involves no halving, so here the match must be exact.
    if (dialog.kind() == AlertKind::Sheet && frame.top() != area.top())
        problem += "not hanging from the window's top edge; ";
    if (dialog.kind() == AlertKind::Panel && std::abs(frame.center().y() - area.center().y()) > 1)
        problem += "not centred over the window; ";
    return problem;
}

// The table the window's layout answers to: every language, on machines
// whose texts differ (no reason, each reason, the missing-tools sheet), in
// every state a person brings it to, with every text checked as it is drawn.
// Run once at scale 1 with the machine's fonts, and once more each with
// QT_SCALE_FACTOR=2 (ctest's gui_layout_at_scale_2), with a desktop's dark
// palette (gui_layout_dark), and with each set of Japanese fonts
// (gui_layout_with_fonts_*: ARCHVANE_TEST_FONTS names the families the
// Japanese window must pick).
TEST_F(PaneWindowTest, EveryLanguageAndProfileFitsAndTheWindowKeepsItsSize) {
    const double scale = qEnvironmentVariableIsSet("QT_SCALE_FACTOR")
                             ? qEnvironmentVariable("QT_SCALE_FACTOR").toDouble()
                             : 1.0;
    // A desktop's dark palette, for the whole table (gui_layout_dark).
    const QPalette lightPalette = QApplication::palette();
    const bool dark = qEnvironmentVariable("ARCHVANE_TEST_PALETTE") == "dark";
    if (dark) QApplication::setPalette(test::darkPalette());
    const auto restorePalette = qScopeGuard([&] { QApplication::setPalette(lightPalette); });
    if (qEnvironmentVariableIsSet("ARCHVANE_TEST_FONTS")) {
        // The window draws Japanese with exactly the set's families, unless
        // one is not installed at all.
        const QStringList families = qEnvironmentVariable("ARCHVANE_TEST_FONTS").split(u',');
        for (const QString& family : families)
            if (!test::isInstalled(family))
                GTEST_SKIP() << family.toStdString() << " is not installed";
        EXPECT_EQ(fontFamiliesFor("ja"), families);
    }
    QString englishCopyright;
    for (const char* language : {"en", "de", "fr", "es", "ja"}) {
        std::optional<QSize> sizeOfLanguage;
        // Latin words in a Japanese text are drawn in a proportional face,
        // whatever the desktop's default font.
        const test::LatinFaces faces =
            std::string(language) == "ja" ? test::LatinFaces::Proportional : test::LatinFaces::Any;
        for (const char* profile :
             {"default", "macbook", "leopard", "macbook-core-duo", "no-lipo"}) {
            SCOPED_TRACE(std::string(language) + " on " + profile + " at scale " +
                         std::to_string(scale));
            // The default machine's dialog names its settings file, a long
            // path (as a build tree's is).
            const bool noted = std::string(profile) == "default";
            ASSERT_NO_FATAL_FAILURE(open(profile, [language, noted](PaneWindowOptions& options) {
                options.languages = {language};
                if (noted)
                    options.defaultAdministrator = session::DefaultAdministratorNote{
                        "admin",
                        "/home/someone/src/archvane/build-ci/share/archvane/"
                        "default-administrator.plist"};
            }));
            EXPECT_DOUBLE_EQ(window->devicePixelRatio(), scale);
            EXPECT_EQ(window->palette().color(QPalette::Window),
                      (dark ? test::darkPalette() : lightPalette).color(QPalette::Window));
            settleLayouts();
            const QSize size = window->size();
            EXPECT_EQ(test::fitProblems(*window), "") << "locked";
            EXPECT_EQ(test::drawnTextProblems(*window, faces), "") << "locked";
            EXPECT_EQ(test::lineBreakProblems(*window), "") << "locked";
            // Every machine of a language gets the same window: it is sized
            // for every text the pane can show in it.
            if (sizeOfLanguage)
                EXPECT_EQ(size, *sizeOfLanguage);
            else
                sizeOfLanguage = size;

            auto* copyright = qobject_cast<QLabel*>(window->widgetForOutlet("_copyrightTxt"));
            ASSERT_NE(copyright, nullptr);
            if (std::string(language) == "en")
                englishCopyright = copyright->text();
            else
                EXPECT_NE(copyright->text(), englishCopyright) << "the copyright is not translated";

            if (AlertDialog* sheet = window->findChild<AlertDialog*>("alertSheet")) {
                ASSERT_TRUE(waitUntil([&] { return sheet->isVisible(); }));
                settleLayouts();
                EXPECT_EQ(test::fitProblems(*sheet), "") << "the sheet";
                EXPECT_EQ(test::drawnTextProblems(*sheet, faces), "") << "the sheet";
                EXPECT_EQ(test::lineBreakProblems(*sheet), "") << "the sheet";
                EXPECT_EQ(placementProblem(*sheet, *window), "") << "the sheet";
                EXPECT_LE(sheet->width(), std::max(window->width(), 400)) << "the sheet";
                // The tools' paths wrap as whole words, never at a "/".
                const QStringList lines = sheet->messageLabel()->lines();
                for (const char* path : {"/usr/bin/lipo", "/usr/sbin/nvram"})
                    EXPECT_EQ(lines.filter(path).size(), 1) << path << " in\n"
                                                            << lines.join("\n").toStdString();
                sheet->close();
                settleLayouts();
            }

            if (lock()->isEnabled()) {
                // Through the authentication dialog, which is checked too.
                std::string dialogProblems = "no dialog";
                ModalAnswerer answerer([&](QWidget& modal) {
                    auto* dialog = qobject_cast<AuthenticationDialog*>(&modal);
                    if (!dialog) return false;
                    settleLayouts();
                    dialogProblems = test::fitProblems(*dialog) +
                                     test::drawnTextProblems(*dialog, faces) +
                                     test::lineBreakProblems(*dialog);
                    // Within the window's width, its paragraphs in one column.
                    if (dialog->width() > window->width())
                        dialogProblems += "the dialog is wider than the window (" +
                                          std::to_string(dialog->width()) + " against " +
                                          std::to_string(window->width()) + "); ";
                    if (dialog->noteLabel() && dialog->noteLabel()->width() !=
                                                   dialog->findChild<QLabel*>("message")->width())
                        dialogProblems += "its paragraphs wrap at different widths; ";
                    if (noted && !dialog->noteLabel()) dialogProblems += "no note; ";
                    return typePasswordAndConfirm(modal, "admin");
                });
                QTest::mouseClick(lock(), Qt::LeftButton);
                EXPECT_EQ(dialogProblems, "") << "the authentication dialog";
                ASSERT_TRUE(lockModel().isAuthorized());
                settleLayouts();
                EXPECT_EQ(test::fitProblems(*window), "") << "unlocked";
                EXPECT_EQ(test::drawnTextProblems(*window, faces), "") << "unlocked";
                EXPECT_EQ(test::lineBreakProblems(*window), "") << "unlocked";
                EXPECT_EQ(window->size(), size) << "unlocked";
                QRadioButton* other = option(option(0)->isChecked() ? 1 : 0);
                if (other->isEnabled()) {
                    pick(other);
                    ASSERT_TRUE(other->isChecked());
                    settleLayouts();
                    EXPECT_EQ(test::fitProblems(*window), "") << "after a pick";
                    EXPECT_EQ(window->size(), size) << "after a pick";
                }
            }

            if (restartButton()->isEnabled()) {
                std::string panelProblems = "no panel";
                ModalAnswerer answerer([&](QWidget& modal) {
                    auto* panel = qobject_cast<AlertDialog*>(&modal);
                    if (!panel) return false;
                    settleLayouts();
                    panelProblems =
                        test::fitProblems(*panel) + test::drawnTextProblems(*panel, faces) +
                        test::lineBreakProblems(*panel) + placementProblem(*panel, *window);
                    QTest::mouseClick(panel->button(AlertAnswer::Default), Qt::LeftButton);
                    return true;
                });
                QTest::mouseClick(restartButton(), Qt::LeftButton);
                EXPECT_EQ(panelProblems, "") << "the restart panel";
                ASSERT_TRUE(waitUntil([&] { return window->reloadCount() == 1; }));
                settleLayouts();
                EXPECT_EQ(test::fitProblems(*window), "") << "after a restart";
                EXPECT_EQ(window->size(), size) << "after a restart";
            }
        }
    }
}

}  // namespace
}  // namespace archvane::gui
