// SPDX-License-Identifier: GPL-3.0-or-later
// What a screen reader reads of the window, through Qt's accessibility
// interface: every control's role, name, description and state, as a table,
// locked and unlocked; the option group titled by its label; the dialogs.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleInterface>
#include <QApplication>
#include <QTest>
#include <chrono>

#include "gui/announcer.h"
#include "gui/gui_texts.h"

#include "gui/alert_dialog.h"
#include "gui/authentication_dialog.h"
#include "gui_support.h"
#include "window_fixture.h"

namespace archvane::gui {
namespace {

using test::ModalAnswerer;
using test::waitUntil;

/// What a screen reader has of one control.
struct Heard {
    QAccessible::Role role;
    QString name;
    QString description;
    bool disabled;
    bool checked;
    bool invisible;
};

// Reads through QAccessible's own lookup, as an assistive tool would, not from the widget's
// properties. A QLabel's text or a button's accessible name is seen here only if Qt exposes it.
Heard hear(QWidget* widget) {
    QAccessibleInterface* control = QAccessible::queryAccessibleInterface(widget);
    // A widget without an interface gives a value that matches no row, so the comparison fails
    // with a readable name instead of a null dereference.
    if (!control) return Heard{QAccessible::NoRole, "(no interface)", {}, false, false, false};
    const QAccessible::State state = control->state();
    // The state's members are one-bit integer fields. Brace initialisation rejects a narrowing to
    // bool, hence the explicit conversions.
    return Heard{control->role(),
                 control->text(QAccessible::Name),
                 control->text(QAccessible::Description),
                 bool(state.disabled),
                 bool(state.checked),
                 bool(state.invisible)};
}

struct Row {
    const char* control;
    // Called when the row's turn comes, not when the table is built, so a lookup that finds
    // nothing gives a null that is reported under that row's name.
    std::function<QWidget*()> widget;
    Heard heard;
};

// Compares row by row. A mismatch is reported and the rest still run, but a missing widget ends
// this function at once and leaves the later rows unread. The calling test goes on either way, as
// the calls are not wrapped in ASSERT_NO_FATAL_FAILURE.
void expectHeard(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        // Puts the row's name into each failure below; without it they would all point at the same
        // few lines.
        SCOPED_TRACE(row.control);
        QWidget* widget = row.widget();
        ASSERT_NE(widget, nullptr);
        const Heard heard = hear(widget);
        EXPECT_EQ(heard.role, row.heard.role);
        EXPECT_EQ(heard.name, row.heard.name);
        EXPECT_EQ(heard.description, row.heard.description);
        EXPECT_EQ(heard.disabled, row.heard.disabled);
        EXPECT_EQ(heard.checked, row.heard.checked);
        EXPECT_EQ(heard.invisible, row.heard.invisible);
    }
}

class AccessibilityTest : public test::PaneWindowTest {
  protected:
    QWidget* outlet(const char* name) const { return window->widgetForOutlet(name); }
    QWidget* control(const char* identifier) const { return window->widgetFor(identifier); }
};

constexpr const char* kReason =
    "Your Mac model has a 64-bit CPU, but it does not support booting the 64-bit kernel.";
constexpr const char* kIntro = "Choose the kernel that your Mac uses the next time it starts up.";
constexpr const char* kCopyright = "Copyright © 2026 The Archvane developers. GNU GPL 3 or later.";

TEST_F(AccessibilityTest, EveryControlHasANameAndStateLockedAndUnlocked) {
    ASSERT_NO_FATAL_FAILURE(open("macbook"));
    using R = QAccessible::Role;
    // Rows: control; role, name, description, disabled, checked, invisible.
    expectHeard({
        {"window", [&] { return window.get(); }, {R::Window, "Archvane", "", false, false, false}},
        {"intro",
         [&] { return control("intro"); },
         {R::StaticText, kIntro, "", false, false, false}},
        {"heading",
         [&] { return control("heading"); },
         {R::StaticText, "Start up with:", "", false, false, false}},
        {"option group",
         [&] { return outlet("_switcherMatrix"); },
         {R::Grouping, "Start up with", "", true, false, false}},
        {"32-bit option",
         [&] { return option(0); },
         {R::RadioButton, "32-bit kernel (i386)", "", true, true, false}},
        {"64-bit option",
         [&] { return option(1); },
         {R::RadioButton, "64-bit kernel (x86_64)", "", true, false, false}},
        {"warning, hidden",
         [&] { return warning(); },
         {R::StaticText, "The new setting takes effect when you restart your computer.", "", false,
          false, true}},
        {"restart button",
         [&] { return restartButton(); },
         {R::Button, "Restart…", "", false, false, false}},
        {"lock",
         [&] { return lock(); },
         {R::Button, "Unlock to make changes", "Locked", false, false, false}},
        {"version",
         [&] { return outlet("_versionTxt"); },
         {R::StaticText, "1.0", "", false, false, false}},
        {"copyright",
         [&] { return outlet("_copyrightTxt"); },
         {R::StaticText, kCopyright, "", false, false, false}},
        // Below the pane, the host's own words: the state at a glance.
        {"running now",
         [&] { return window->machineState()->runningLabel(); },
         {R::StaticText, "Now running: i386", "", false, false, false}},
        {"next start",
         [&] { return window->machineState()->nextLabel(); },
         {R::StaticText, "At the next start: i386", "", false, false, false}},
    });

    ASSERT_NO_FATAL_FAILURE(unlockDirectly());
    expectHeard({
        {"option group",
         [&] { return outlet("_switcherMatrix"); },
         {R::Grouping, "Start up with", "", false, false, false}},
        // Both options say why the greyed-out one cannot be picked: the
        // one that can be is where the focus goes.
        {"32-bit option",
         [&] { return option(0); },
         {R::RadioButton, "32-bit kernel (i386)", kReason, false, true, false}},
        {"64-bit option",
         [&] { return option(1); },
         {R::RadioButton, "64-bit kernel (x86_64)", kReason, true, false, false}},
        {"warning, shown",
         [&] { return warning(); },
         {R::StaticText, kReason, "", false, false, false}},
        {"lock",
         [&] { return lock(); },
         {R::Button, "Lock to prevent further changes", "Unlocked", false, false, false}},
    });

    // Locked again: the options are disabled because of the lock, not for
    // a reason of their own.
    QTest::mouseClick(lock(), Qt::LeftButton);
    expectHeard({
        {"64-bit option",
         [&] { return option(1); },
         {R::RadioButton, "64-bit kernel (x86_64)", "", true, false, false}},
        {"lock",
         [&] { return lock(); },
         {R::Button, "Unlock to make changes", "Locked", false, false, false}},
    });
}

TEST_F(AccessibilityTest, TheLabelAboveTheOptionsTitlesThem) {
    ASSERT_NO_FATAL_FAILURE(open("default"));
    auto* heading = qobject_cast<QLabel*>(control("heading"));
    ASSERT_NE(heading, nullptr);
    // The buddy is the widget-side link. The relation checked below is what a screen reader gets
    // from it.
    EXPECT_EQ(heading->buddy(), outlet("_switcherMatrix"));
    QAccessibleInterface* group = QAccessible::queryAccessibleInterface(outlet("_switcherMatrix"));
    ASSERT_NE(group, nullptr);
    bool titled = false;
    // The group may have several labels, so one match among the relations is enough. Each entry
    // pairs the other interface with the relation's kind.
    for (const auto& [other, relation] : group->relations(QAccessible::Label))
        if (other->object() == heading) titled = true;
    EXPECT_TRUE(titled) << "no Label relation from the heading to the option group";
    // The options are the group's children, in order.
    ASSERT_EQ(group->childCount(), 2);
    // Reached only with exactly two children, so both indexes are valid. Comparing the objects
    // themselves also fixes the order in which the options are read out.
    EXPECT_EQ(group->child(0)->object(), option(0));
    EXPECT_EQ(group->child(1)->object(), option(1));
}

// Opens two machines in turn: one without a required tool, for the sheet, then the default one,
// for the authentication dialog.
TEST_F(AccessibilityTest, TheDialogsSayWhatTheyAskAndWhyAnAttemptFailed) {
    // The missing-tools sheet: its title and message, as a dialog.
    ASSERT_NO_FATAL_FAILURE(open("no-lipo"));
    auto* sheet = window->findChild<AlertDialog*>("alertSheet");
    ASSERT_NE(sheet, nullptr);
    const Heard heardSheet = hear(sheet);
    EXPECT_EQ(heardSheet.role, QAccessible::Dialog);
    EXPECT_EQ(heardSheet.name, "Sorry, but a required tool was not found.");
    // Only the opening words are compared; what follows them in the message is left open.
    EXPECT_TRUE(heardSheet.description.startsWith(
        "This preference pane requires the following command line tools"));
    sheet->close();

    // The authentication dialog: its fields named by their labels; after a
    // wrong password, the password field says why.
    ASSERT_NO_FATAL_FAILURE(open("default"));
    // Tells the first call of the answerer from the second: 0 reads the untouched fields and types
    // a wrong password, 1 reads the password field again and types the right one.
    int attempt = 0;
    // Copies taken while the dialog is up, since its fields may be gone by the time the
    // expectations run.
    Heard name{}, passwordBefore{}, passwordAfter{};
    // Has to exist before the click: its timer answers the dialog while the click is still being
    // handled, and the answers are counted right after the click without a wait.
    ModalAnswerer answerer([&](QWidget& modal) {
        auto* dialog = qobject_cast<AuthenticationDialog*>(&modal);
        if (!dialog) return false;
        if (attempt++ == 0) {
            name = hear(dialog->nameEdit());
            passwordBefore = hear(dialog->passwordEdit());
            return test::typePasswordAndConfirm(modal, "wrong");
        }
        // Read before typing again, so that the description still belongs to the refused attempt.
        passwordAfter = hear(dialog->passwordEdit());
        return test::typePasswordAndConfirm(modal, "admin");
    });
    QTest::mouseClick(lock(), Qt::LeftButton);
    // With fewer than two answers passwordAfter would still be empty, and the expectations below
    // would fail for a misleading reason.
    ASSERT_EQ(answerer.answered(), 2);
    EXPECT_EQ(name.role, QAccessible::EditableText);
    EXPECT_EQ(name.name, "Name:");
    EXPECT_EQ(passwordBefore.name, "Password:");
    EXPECT_EQ(passwordBefore.description, "");
    EXPECT_EQ(passwordAfter.description, "Sorry, incorrect name or password for \"admin\".");
}

// What the announcer tells a screen reader where the focus does not go, in
// the window's language: the lock opening and closing (by a person, by a
// lapse), a pick's consequence, and the new start after a restart.
TEST_F(AccessibilityTest, TheAnnouncerSaysWhatChangesWhereTheFocusIsNot) {
    for (const char* language : {"en", "de", "fr", "es", "ja"}) {
        SCOPED_TRACE(language);
        ASSERT_NO_FATAL_FAILURE(open(
            "default", [language](PaneWindowOptions& options) { options.languages = {language}; }));
        const GuiTexts& texts = guiTexts(language);
        Announcer* announcer = window->announcer();
        ASSERT_NE(announcer, nullptr);
        EXPECT_EQ(announcer->announcements(), QStringList{}) << "nothing is said at load";

        ASSERT_NO_FATAL_FAILURE(unlockDirectly());
        pick(option(1));
        QTest::mouseClick(lock(), Qt::LeftButton);
        EXPECT_EQ(announcer->announcements(),
                  (QStringList{texts.unlockedName, texts.nextStartPending.arg("x86_64"),
                               texts.lockedName}));
        // As a screen reader finds the last: a notification, shown, named
        // by what it says.
        QAccessibleInterface* heard =
            QAccessible::queryAccessibleInterface(announcer->lastAnnouncement());
        ASSERT_NE(heard, nullptr);
        EXPECT_EQ(heard->role(), QAccessible::Notification);
        EXPECT_EQ(heard->text(QAccessible::Name), texts.lockedName);
        EXPECT_FALSE(heard->state().invisible);
    }

    // A lapsed authorization closes the lock by itself: said as well.
    ASSERT_NO_FATAL_FAILURE(open("default", [](PaneWindowOptions& options) {
        options.autoupdateInterval = std::chrono::milliseconds(10);
    }));
    ASSERT_NO_FATAL_FAILURE(unlockDirectly());
    now += std::chrono::hours(1);
    EXPECT_TRUE(waitUntil([&] { return !lockModel().isAuthorized(); }));
    EXPECT_EQ(window->announcer()->announcements(), (QStringList{"Unlocked", "Locked"}));

    // After a restart: the kernel running now, and the next start.
    ASSERT_NO_FATAL_FAILURE(open("default"));
    ASSERT_NO_FATAL_FAILURE(unlockDirectly());
    pick(option(1));
    ModalAnswerer answerer([](QWidget& modal) {
        auto* panel = qobject_cast<AlertDialog*>(&modal);
        if (!panel) return false;
        panel->button(AlertAnswer::Default)->click();
        return true;
    });
    QTest::mouseClick(restartButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return window->reloadCount() == 1; }));
    EXPECT_EQ(window->announcer()->announcements().mid(2),
              (QStringList{"Now running: x86_64", "At the next start: x86_64"}));
}

TEST_F(AccessibilityTest, TheAuthenticationDialogSaysARefusalAsItShows) {
    ASSERT_NO_FATAL_FAILURE(open("default"));
    QStringList said;
    int attempt = 0;
    ModalAnswerer answerer([&](QWidget& modal) {
        auto* dialog = qobject_cast<AuthenticationDialog*>(&modal);
        if (!dialog) return false;
        said = dialog->announcer()->announcements();
        return test::typePasswordAndConfirm(modal, attempt++ < 2 ? "wrong" : "admin");
    });
    QTest::mouseClick(lock(), Qt::LeftButton);
    ASSERT_EQ(answerer.answered(), 3);
    // The same refusal twice is said twice.
    EXPECT_EQ(said, (QStringList{"Sorry, incorrect name or password for \"admin\".",
                                 "Sorry, incorrect name or password for \"admin\"."}));
}

}  // namespace
}  // namespace archvane::gui
