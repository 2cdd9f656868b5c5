// SPDX-License-Identifier: GPL-3.0-or-later
// The widgets on their own, bound to control models: the model decides what
// shows, a click becomes exactly one user* call, and the pane's texts are
// never read as markup.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFontInfo>
#include <QLabel>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "gui/alert_dialog.h"
#include "gui/authentication_dialog.h"
#include "gui/control_widgets.h"
#include "gui/gui_texts.h"
#include "gui/qt_alerts.h"
#include "gui/snapshot.h"
#include "gui/window_style.h"
#include "gui/wrapping_label.h"
#include "gui_support.h"

namespace archvane::gui {
namespace {

using test::ModalAnswerer;

// Used as a control's target: the selector of each action sent to it is kept in order and the
// argument is dropped, so comparing `actions` with a one-element vector checks both which action
// arrived and that it arrived once.
struct RecordingResponder : platform::Responder {
    std::vector<std::string> actions;
    bool performAction(const std::string& selector, const platform::Argument&) override {
        actions.push_back(selector);
        return true;
    }
};

// Runs events directly and counts them, as the host's dispatch would run them.
struct CountingDispatch {
    // Counted before the event runs, so an event that raises would still be in the count. Zero
    // means that nothing went through the dispatch at all.
    int events = 0;
    // The function returned holds `this`, so the counter has to outlive the widget it is given to;
    // the tests declare it before the widget for that reason. The event runs inside the call, so
    // its effects can be checked as soon as the click returns, with no event loop in between.
    Dispatch dispatch() {
        return [this](const std::function<void()>& event) {
            ++events;
            event();
        };
    }
};

// Changes go in through the matrix and are read from the buttons straight after, without a turn of
// the event loop: the widget has to follow its model at once.
TEST(OptionGroupWidgetTest, TheModelDecidesWhatIsCheckedAndEnabled) {
    platform::Matrix matrix;
    // Row n, column 0 of the matrix is option n of the widget: the title set at row 1 here is the
    // one read back from optionButton(1) below.
    matrix.cellAtRow(0, 0)->setTitle("32-bit");
    matrix.cellAtRow(1, 0)->setTitle("64-bit");
    CountingDispatch counter;
    OptionGroupWidget widget(matrix, counter.dispatch());

    // Nothing selected yet: no row checked, even in an exclusive group.
    EXPECT_FALSE(widget.optionButton(0)->isChecked());
    EXPECT_FALSE(widget.optionButton(1)->isChecked());
    EXPECT_EQ(widget.optionButton(1)->text(), "64-bit");

    matrix.selectCellAtRow(1, 0);
    EXPECT_TRUE(widget.optionButton(1)->isChecked());
    // One cell is disabled first, while the matrix is still enabled, to show that its neighbour is
    // left alone. Then the matrix as a whole is disabled, and option 1 has to go grey although its
    // own cell was never disabled.
    matrix.cellAtRow(0, 0)->setEnabled(false);
    EXPECT_FALSE(widget.optionButton(0)->isEnabled());
    EXPECT_TRUE(widget.optionButton(1)->isEnabled());
    matrix.setEnabled(false);
    EXPECT_FALSE(widget.optionButton(1)->isEnabled());
    matrix.setHidden(true);
    EXPECT_TRUE(widget.isHidden());
    EXPECT_EQ(counter.events, 0);  // none of this was a person's doing
}

// Follows a selection in both directions. A click travels from the button through the dispatch to
// the matrix and on to its target; a selection made by code travels from the matrix to the buttons
// and stops there.
TEST(OptionGroupWidgetTest, AClickIsOnePickAndCodeSelectionsAreNone) {
    platform::Matrix matrix;
    RecordingResponder controller;
    matrix.setTarget(&controller);
    matrix.setAction("switchCPUArchitecture:");
    // Row 0 is selected before the widget exists, so the widget has to take over a selection
    // already made, and the click on option 1 below is a real change of row.
    matrix.selectCellAtRow(0, 0);
    CountingDispatch counter;
    OptionGroupWidget widget(matrix, counter.dispatch());
    widget.show();

    // click() returns after the whole chain has run: the button toggles, the dispatch counts one
    // event, the matrix moves to row 1 and the target receives the action.
    widget.optionButton(1)->click();
    EXPECT_EQ(counter.events, 1);
    EXPECT_EQ(controller.actions, std::vector<std::string>{"switchCPUArchitecture:"});
    EXPECT_EQ(matrix.selectedRow(), 1);

    // The controller puts the selection back by code: shown, not sent.
    matrix.selectCellAtRow(0, 0);
    EXPECT_TRUE(widget.optionButton(0)->isChecked());
    EXPECT_FALSE(widget.optionButton(1)->isChecked());
    // Still the one entry from the click. Setting the buttons from code toggles them too, and a
    // widget that took such a toggle for a pick would have sent a second action here.
    EXPECT_EQ(controller.actions.size(), 1u);
}

TEST(OptionGroupWidgetTest, APickThePaneUndoesInsideTheEventDoesNotStayChecked) {
    platform::Matrix matrix;
    matrix.selectCellAtRow(0, 0);
    // Puts row 0 back from within the action, while the click on option 1 is still being handled.
    // A local struct cannot use the test's local variables, so it reaches the matrix through a
    // pointer.
    struct Undoing : platform::Responder {
        platform::Matrix* matrix = nullptr;
        bool performAction(const std::string&, const platform::Argument&) override {
            matrix->selectCellAtRow(0, 0);
            return true;
        }
    } controller;
    // Set before any click can happen: performAction uses the pointer without a check, and it is
    // null until here.
    controller.matrix = &matrix;
    matrix.setTarget(&controller);
    matrix.setAction("switchCPUArchitecture:");
    CountingDispatch counter;
    OptionGroupWidget widget(matrix, counter.dispatch());
    widget.show();

    widget.optionButton(1)->click();
    // The model goes from row 0 to row 1 and back to 0 within one click, while Qt has already
    // checked button 1 by itself. A widget that compared the selection only before and after the
    // event would see no change and leave the wrong button checked.
    EXPECT_TRUE(widget.optionButton(0)->isChecked());
    EXPECT_FALSE(widget.optionButton(1)->isChecked());
}

TEST(TextFieldLabelTest, ShowsThePanesTextAsPlainText) {
    platform::TextField field;
    // Tags, an entity and two format specifiers in one string, so that reading it as markup or
    // passing it through a formatter would each have something to change.
    field.setStringValue(std::string("<b>not bold</b> &amp; 100% %@"));
    TextFieldLabel label(field, TextStyle::Body);
    // QLabel's default format is AutoText, which would take this string for rich text because of
    // its tags. QLabel::text() gives back the string as it was set in either case, so the format
    // is what shows that the tags are drawn as characters.
    EXPECT_EQ(label.textFormat(), Qt::PlainText);
    EXPECT_EQ(label.text(), "<b>not bold</b> &amp; 100% %@");

    field.setHidden(true);
    EXPECT_TRUE(label.isHidden());
    // A field can have no value at all, which is not the same as an empty string; the label must
    // then drop the old text and not keep showing it.
    field.setStringValue(std::nullopt);
    EXPECT_TRUE(label.text().isEmpty());
}

// Covers the step from a hint to a style and the step from a style to a font and colour. An
// unknown hint gives Body, as an empty one does, so a new hint in a pane still shows as ordinary
// text.
TEST(TextFieldLabelTest, StyleHintsPickTheFont) {
    EXPECT_EQ(textStyleFromHint("heading"), TextStyle::Heading);
    EXPECT_EQ(textStyleFromHint("small"), TextStyle::Small);
    EXPECT_EQ(textStyleFromHint("note"), TextStyle::Note);
    EXPECT_EQ(textStyleFromHint(""), TextStyle::Body);
    EXPECT_EQ(textStyleFromHint("unknown"), TextStyle::Body);
    platform::TextField field;
    // Three labels on one field, so they differ in nothing but their style, and the one
    // setStringValue below reaches all of them. Their sizes are compared with each other and not
    // with fixed numbers, so the desktop's default font does not matter.
    TextFieldLabel body(field, TextStyle::Body), heading(field, TextStyle::Heading),
        small(field, TextStyle::Small);
    EXPECT_TRUE(heading.font().bold());
    EXPECT_GT(heading.font().pointSizeF(), body.font().pointSizeF());
    EXPECT_LT(small.font().pointSizeF(), body.font().pointSizeF());
    // Small print is drawn in the secondary colour, wrapped or on one line
    // (the footer's); other text in the palette's text colour.
    field.setStringValue(std::string("Copyright"));
    // The two ways of laying out text are tried in turn because a colour that is right in one need
    // not be right in the other.
    for (bool wraps : {true, false}) {
        SCOPED_TRACE(wraps ? "wrapped" : "one line");
        for (TextFieldLabel* label : {&body, &small}) {
            label->setWordWrap(wraps);
            // The labels are never shown and sit in no layout, so nothing else would give them a
            // size that fits their text before they are drawn.
            label->resize(label->sizeHint());
            const std::vector<test::DrawnText> drawn = test::drawnTexts(*label);
            // The text is a single word, so there must be exactly one piece of drawn text; the
            // assertion also guards front() against an empty list.
            ASSERT_EQ(drawn.size(), 1u);
            EXPECT_EQ(drawn.front().colour, label == &small
                                                ? secondaryTextColour(label->palette())
                                                : label->palette().color(QPalette::WindowText));
        }
    }
}

// The first click is the proof that the button works, without which the silence after the second
// click would mean nothing.
TEST(ButtonWidgetTest, AClickPressesTheEnabledButtonOnce) {
    platform::Button button;
    button.setTitle("Restart…");
    RecordingResponder controller;
    button.setTarget(&controller);
    button.setAction("reboot:");
    CountingDispatch counter;
    ButtonWidget widget(button, counter.dispatch());
    widget.show();
    EXPECT_EQ(widget.text(), "Restart…");

    QTest::mouseClick(&widget, Qt::LeftButton);
    EXPECT_EQ(controller.actions, std::vector<std::string>{"reboot:"});
    button.setEnabled(false);
    EXPECT_FALSE(widget.isEnabled());
    QTest::mouseClick(&widget, Qt::LeftButton);  // a disabled button takes no click
    EXPECT_EQ(controller.actions.size(), 1u);
    // The click on the disabled button did not even get as far as the dispatch; otherwise this
    // would be 2, whatever the controller had received.
    EXPECT_EQ(counter.events, 1);
}

// An authority with one administrator, "admin", whose password is "secret".
struct OneAdministrator : platform::Authority {
    // Both the counter that makes ids and the id of the grant now in force. The first success
    // raises it to 1 and returns 1, which isAuthorized then accepts; free() sets it back to 0, so
    // the next grant is 1 again.
    std::uint64_t granted = 0;
    platform::AuthorizationResult authorize(const platform::AuthorizationRights&,
                                            const std::string& user,
                                            std::string& password) override {
        // Decided before the password is wiped below; after that the comparison could no longer
        // succeed.
        const bool ok = user == "admin" && password == "secret";
        // Writes zeros over the characters where they stand, since assigning the same length needs
        // no new buffer. clear() alone would set the length to 0 and leave the old characters in
        // memory.
        password.assign(password.size(), '\0');
        password.clear();
        // The description is part of what is tested: "Sorry." has to come out unchanged in the
        // result of unlockAsAdministrator.
        if (!ok) return {platform::AuthorizationOutcome::Denied, {}, "Sorry."};
        return {
            platform::AuthorizationOutcome::Succeeded, platform::AuthorizationRef{++granted}, {}};
    }
    bool isAuthorized(platform::AuthorizationRef ref, const std::string&) override {
        return ref.id == granted;
    }
    void free(platform::AuthorizationRef) override { granted = 0; }
    std::vector<std::string> administrators() override { return {"admin"}; }
};

// A pane that raises when it is told the lock opened.
struct RaisingDelegate : platform::AuthorizationViewDelegate {
    // A std::runtime_error, because that is the type the dispatch in the test below catches;
    // another type would pass through it and out of the test.
    void authorizationViewDidAuthorize(platform::AuthorizationView&) override {
        throw std::runtime_error("the pane raised");
    }
    void authorizationViewDidDeauthorize(platform::AuthorizationView&) override {}
};

// Each case makes its own authority, view and password, so no grant is carried over to the next.
// What is checked is that the outcome follows the state of the lock and not whether the event ran
// to its end.
TEST(UnlockAsAdministratorTest, EveryOutcomeWipesThePasswordAndAnOpenLockIsASuccess) {
    // Where the raise comes from: RaisesOnceOpen throws from the delegate, after the authority has
    // granted; RaisesFirst throws in the dispatch in place of the event, so the authority is not
    // asked; HasNoLock hands over a null view. Listens has no delegate and raises nothing.
    enum class Pane { Listens, RaisesOnceOpen, RaisesFirst, HasNoLock };
    using platform::AuthorizationOutcome;
    struct Case {
        const char* what;
        Pane pane;
        const char* password;
        AuthorizationOutcome outcome;
        const char* description;
        bool open;
    };
    // Shared by two cases with different outcomes: with the lock open the result is Succeeded,
    // with the lock still closed it is Failed, and in both the description tells that the pane
    // raised.
    const char* const raised = "The pane raised while it was being unlocked.";
    const Case cases[] = {
        {"the right password", Pane::Listens, "secret", AuthorizationOutcome::Succeeded, "", true},
        {"a wrong password", Pane::Listens, "wrong", AuthorizationOutcome::Denied, "Sorry.", false},
        {"the pane raises once the lock is open", Pane::RaisesOnceOpen, "secret",
         AuthorizationOutcome::Succeeded, raised, true},
        {"the pane raises before the lock is asked", Pane::RaisesFirst, "secret",
         AuthorizationOutcome::Failed, raised, false},
        {"a pane without a lock", Pane::HasNoLock, "secret", AuthorizationOutcome::Failed,
         "The pane has no lock.", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The view is given the authority and the delegate by reference or pointer, so both are
        // declared before it and are destroyed after it.
        OneAdministrator authority;
        RaisingDelegate raising;
        platform::AuthorizationView view(authority);
        view.setAuthorizationRights({{platform::kAuthorizationRightAdmin, {}, 0}});
        if (c.pane == Pane::RaisesOnceOpen) view.setDelegate(&raising);
        // As the host dispatches: what the pane raises ends the event, not
        // the window.
        const Dispatch dispatch = [&c](const std::function<void()>& event) {
            try {
                // Thrown instead of running the event. The catch below swallows it, so
                // unlockAsAdministrator sees its dispatch return normally although nothing was
                // done, and has to notice that by itself.
                if (c.pane == Pane::RaisesFirst) throw std::runtime_error("the pane raised");
                event();
            } catch (const std::runtime_error&) {
            }
        };
        // A copy that can be changed, made afresh for each case: the call receives it by reference
        // and empties it.
        std::string password = c.password;
        const platform::AuthorizationResult result = unlockAsAdministrator(
            c.pane == Pane::HasNoLock ? nullptr : &view, dispatch, "admin", password);
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(result.description, c.description);
        // Asked of the view itself and not taken from the result. In the case without a lock the
        // view exists but was not handed over, so it must still be locked.
        EXPECT_EQ(view.isAuthorized(), c.open);
        // In two of the cases, RaisesFirst and HasNoLock, the authority that wipes the password is
        // never reached, so the wipe has to come from unlockAsAdministrator.
        EXPECT_TRUE(password.empty());
    }
}

// An empty title means no such button: "Restart", "Cancel" and "" make two buttons, "Restart", ""
// and "" make one. The value returned must match the button that was clicked, found here by its
// text.
TEST(QtAlertsTest, ThePanelReturnsWhichButtonWasPressed) {
    struct Case {
        const char* alternate;
        const char* press;
        int expected;
        int buttons;
    };
    for (const Case& c : {Case{"Cancel", "Restart", platform::kAlertDefaultReturn, 2},
                          Case{"Cancel", "Cancel", platform::kAlertAlternateReturn, 2},
                          Case{"", "Restart", platform::kAlertDefaultReturn, 1}}) {
        SCOPED_TRACE(std::string(c.alternate) + " / " + c.press);
        QtAlerts alerts;
        int buttons = 0;
        bool defaultIsDefault = false;
        // In place before runAlertPanel is called, because that call does not return until the
        // panel has been answered. The callback returns false for a modal widget that is not an
        // alert, and true once it has pressed a button.
        ModalAnswerer answerer([&](QWidget& modal) {
            auto* panel = qobject_cast<AlertDialog*>(&modal);
            if (!panel) return false;
            buttons = static_cast<int>(panel->buttons().size());
            QPushButton* byDefault = panel->button(AlertAnswer::Default);
            // Checks the button that Enter would press, and that the Default answer belongs to it.
            // The null check comes first, so a missing button gives a failed expectation and not a
            // crash.
            defaultIsDefault =
                byDefault && byDefault->isDefault() && byDefault->text() == "Restart";
            for (QPushButton* button : panel->buttons())
                if (button->text() == c.press) QTest::mouseClick(button, Qt::LeftButton);
            return true;
        });
        EXPECT_EQ(alerts.runAlertPanel("Sure?", "It restarts.", "Restart", c.alternate, ""),
                  c.expected);
        // One modal widget and no more: a second panel, opened by mistake after the first, would
        // be answered as well and show up here as 2.
        EXPECT_EQ(answerer.answered(), 1);
        EXPECT_EQ(buttons, c.buttons);
        EXPECT_TRUE(defaultIsDefault);
    }
}

/// A style that lays dialogs' buttons out as one platform does.
class ButtonLayoutStyle : public QProxyStyle {
  public:
    // QProxyStyle takes ownership of the style it is given, so the Fusion style is deleted along
    // with it. A fixed base keeps the desktop's own style out of the result.
    explicit ButtonLayoutStyle(QDialogButtonBox::ButtonLayout layout)
        : QProxyStyle(QStyleFactory::create("Fusion")), m_layout(layout) {}
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returned) const override {
        // The one hint that is answered here; the others go on to Fusion, so the platforms in the
        // test differ in the order of their buttons alone.
        if (hint == SH_DialogButtonLayout) return m_layout;
        return QProxyStyle::styleHint(hint, option, widget, returned);
    }

  private:
    QDialogButtonBox::ButtonLayout m_layout;
};

// Runs the same two dialogs under four layouts. The texts, the buttons and the order in which they
// are added stay the same, so a difference in position can only come from the layout.
TEST(QtAlertsTest, BothDialogsOrderTheirButtonsAsThePlatformDoes) {
    // Whether the button that goes ahead comes before Cancel, left to
    // right, in the authentication dialog and in the restart question.
    struct Case {
        const char* platform;
        QDialogButtonBox::ButtonLayout layout;
        bool goAheadFirst;
    };
    const GuiTexts& texts = guiTexts(std::string("en"));
    for (const Case& c : {Case{"Windows", QDialogButtonBox::WinLayout, true},
                          Case{"KDE", QDialogButtonBox::KdeLayout, true},
                          Case{"GNOME", QDialogButtonBox::GnomeLayout, false},
                          Case{"macOS", QDialogButtonBox::MacLayout, false}}) {
        SCOPED_TRACE(c.platform);
        // setStyle does not take ownership, so the style has to live longer than the button boxes
        // that use it. Declared before both dialogs, it is destroyed after them at the end of each
        // round.
        ButtonLayoutStyle style(c.layout);
        auto leftToRight = [&style](QDialog& dialog, QPushButton* goAhead, QPushButton* cancel) {
            // Given to the button boxes directly and before the dialog is shown, so that their
            // first visible layout is already the platform's.
            for (QDialogButtonBox* box : dialog.findChildren<QDialogButtonBox*>())
                box->setStyle(&style);
            dialog.show();
            // Positions mean nothing until the layouts have been applied; without this the two
            // buttons could still be where they were created.
            settleLayouts();
            // The left edges are compared in the dialog's coordinates, since a button's own x() is
            // relative to its parent widget.
            const bool first =
                goAhead->mapTo(&dialog, QPoint()).x() < cancel->mapTo(&dialog, QPoint()).x();
            dialog.hide();
            return first;
        };
        AuthenticationDialog authentication(texts, "admin", [](const std::string&, std::string&) {
            return platform::AuthorizationResult{};
        });
        EXPECT_EQ(
            leftToRight(authentication, authentication.okButton(), authentication.cancelButton()),
            c.goAheadFirst)
            << "the authentication dialog";
        AlertDialog question(AlertKind::Panel, "Are you sure?", "It restarts.", nullptr);
        // The answer that goes ahead is added first for all four platforms, although GNOME and
        // macOS expect it after Cancel: the order must come from the roles of the buttons and not
        // from the order of these calls.
        question.addButton("Restart", AlertAnswer::Default);
        question.addButton("Cancel", AlertAnswer::Alternate);
        EXPECT_EQ(leftToRight(question, question.button(AlertAnswer::Default),
                              question.button(AlertAnswer::Alternate)),
                  c.goAheadFirst)
            << "the restart question";
    }
}

TEST(WindowStyleTest, DialogsAreNeitherMinimisedNorMaximised) {
    const GuiTexts& texts = guiTexts(std::string("en"));
    AuthenticationDialog authentication(texts, "admin", [](const std::string&, std::string&) {
        return platform::AuthorizationResult{};
    });
    AlertDialog sheet(AlertKind::Sheet, "Sorry.", "A tool is missing.", nullptr);
    // The casts give both pointers one type, without which the braced list could not be looped
    // over.
    for (QWidget* dialog :
         {static_cast<QWidget*>(&authentication), static_cast<QWidget*>(&sheet)}) {
        const Qt::WindowFlags flags = dialog->windowFlags();
        EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
        EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
        EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
        // Compared for equality after masking out the hints. Qt::Dialog includes the bit of
        // Qt::Window, so testing `flags & Qt::Dialog` would be true for a plain window too.
        EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Dialog);
    }
}

TEST(QtAlertsTest, AlertTextsAreShownExactlyAndNeverAsMarkup) {
    const std::string title = "<i>Title</i> %@ %d";
    const std::string message = "<a href=\"x\">link</a> & <b>bold</b>\nsecond line";
    QtAlerts alerts;
    QStringList titleTexts;
    ModalAnswerer answerer([&](QWidget& modal) {
        auto* panel = qobject_cast<AlertDialog*>(&modal);
        if (!panel) return false;
        for (QLabel* label : panel->findChildren<QLabel*>()) {
            // A label without text, such as one that holds a picture, has nothing that could be
            // read as markup.
            if (label->text().isEmpty()) continue;
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
            titleTexts << label->text();
        }
        // Without this click the panel would stay open and runAlertPanel below would not return.
        panel->button(AlertAnswer::Default)->click();
        return true;
    });
    alerts.runAlertPanel(title, message, "OK", "", "");
    EXPECT_TRUE(titleTexts.contains(QString::fromStdString(title)));
    EXPECT_TRUE(titleTexts.contains(QString::fromStdString(message)));

    // The sheet: the same texts, window-modal, and the call returns at once.
    QWidget window;
    window.show();
    alerts.setWindow(&window);
    // Unlike the panel this needs no answerer: the sheet is still open when the call returns and
    // is then found by its object name among the window's children.
    alerts.beginAlertSheet(title, nullptr, message);
    auto* sheet = window.findChild<AlertDialog*>("alertSheet");
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->title().toStdString(), title);
    EXPECT_EQ(sheet->message().toStdString(), message);
    EXPECT_EQ(sheet->messageLabel()->textFormat(), Qt::PlainText);
    sheet->close();
}

// From "de_DE.UTF-8" the part "de" decides, so the region and the encoding make no difference. A
// language without texts and an empty locale both end at English.
TEST(GuiTextsTest, PicksTheLanguagePartOfTheLocaleAndFallsBackToEnglish) {
    EXPECT_EQ(guiTexts("de").lockedPrompt,
              QString::fromUtf8("Klicken Sie auf das Schloss, um Änderungen vorzunehmen."));
    EXPECT_EQ(guiTexts("de_DE.UTF-8").lockedPrompt, guiTexts("de").lockedPrompt);
    EXPECT_EQ(guiTexts("ja").unlockedPrompt,
              QString::fromUtf8("変更できないようにするにはカギをクリックします。"));
    EXPECT_EQ(guiTexts("fr").nextStartPending,
              QString::fromUtf8("Au prochain démarrage\u00a0: %1 (un redémarrage est en attente)"));
    EXPECT_EQ(guiTexts("ja").runningNow, QString::fromUtf8("実行中：%1"));
    EXPECT_EQ(guiTexts("xx").lockedPrompt, "Click the lock to make changes.");
    EXPECT_EQ(guiTexts("").lockedPrompt, "Click the lock to make changes.");
    // Goes through the texts language by language, so a translation left out of one of the five
    // tables fails here under that language's name.
    for (const char* language : {"en", "de", "fr", "es", "ja"}) {
        SCOPED_TRACE(language);
        const GuiTexts& texts = guiTexts(language);
        for (const QString* text :
             {&texts.lockedPrompt, &texts.unlockedPrompt,      &texts.lockedName,
              &texts.unlockedName, &texts.authTitle,           &texts.authMessage,
              &texts.nameLabel,    &texts.passwordLabel,       &texts.cancelButton,
              &texts.okButton,     &texts.wrongPassword,       &texts.unlockFailed,
              &texts.optionsName,  &texts.lockedAction,        &texts.unlockedAction,
              &texts.runningNow,   &texts.nextStart,           &texts.nextStartPending,
              &texts.notKnown,     &texts.defaultAdministrator})
            EXPECT_FALSE(text->isEmpty());
    }
}

// Widths are given as sample texts and measured in the case's own font, so the expected lines do
// not rest on pixel numbers.
TEST(WrapAtSpacesTest, LinesEndAtSpacesAndBetweenJapanesePhrasesOnly) {
    QFont latin(QStringLiteral("DejaVu Sans"));
    latin.setPixelSize(13);
    QFont japanese = fontFor("ja", latin);
    // Without such a font the Japanese cases would be measured in some substitute, and their
    // failures would say nothing about wrapping.
    ASSERT_FALSE(fontFamiliesFor("ja").isEmpty()) << "no proportional Japanese font installed";
    struct Case {
        const char* what;
        const QFont* font;
        QString text;
        QString width;  // the lines are this text's width, plus a pixel
        QStringList lines;
    };
    // In the first case "/usr/bin/lipo" fits and stays whole despite its slashes.
    // "/usr/sbin/nvram." is too wide for a line, so it is split after a slash: "/usr/" still goes
    // beside "and", and "sbin/nvram." takes the next line.
    const Case cases[] = {
        {"a path is one word; one too long for the line ends lines after its /",
         &latin,
         "tools: /usr/bin/lipo and /usr/sbin/nvram.",
         "/usr/bin/lipo",
         {"tools:", "/usr/bin/lipo", "and /usr/", "sbin/nvram."}},
        {"another word too long for the line keeps a line of its own",
         &latin,
         "a $XDG_STATE_HOME b",
         "$XDG",
         {"a", "$XDG_STATE_HOME", "b"}},
        {"words with a hyphen or an underscore stay whole",
         &latin,
         "64-bit kernel (x86_64)",
         "64-bit",
         {"64-bit", "kernel", "(x86_64)"}},
        {"spaces at a line's end go with it", &latin, "aaa    bbb", "aaa", {"aaa", "bbb"}},
        {"a newline ends a line", &latin, "one\ntwo three", "one two three", {"one", "two three"}},
        {"a text that fits is one line", &latin, "fits", "fits", {"fits"}},
        {"French: no line begins with the \"?\" of \" ?\", nor ends with \"« \"",
         &latin,
         QString::fromUtf8("vraiment ? « Oui » dit-il"),
         QString::fromUtf8("vraiment"),
         {QString::fromUtf8("vraiment ?"), QString::fromUtf8("« Oui »"), "dit-il"}},
        {"Japanese wraps between phrases: before an opening mark, never inside kana",
         &japanese,
         QString::fromUtf8("ああ（いい）う。"),
         QString::fromUtf8("ああ（い"),
         {QString::fromUtf8("ああ"), QString::fromUtf8("（いい）う。")}},
        {"and never inside パスワード, nor before a particle",
         &japanese,
         QString::fromUtf8("名前とパスワードを入力"),
         QString::fromUtf8("名前とパスワ"),
         {QString::fromUtf8("名前と"), QString::fromUtf8("パスワードを"),
          QString::fromUtf8("入力")}},
        {"a Latin word in Japanese stays whole",
         &japanese,
         QString::fromUtf8("これはMacです"),
         QString::fromUtf8("これはMa"),
         {QString::fromUtf8("これは"), QString::fromUtf8("Macです")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QFontMetrics metrics(*c.font);
        // The extra pixel makes a line that is exactly as wide as the sample fit with room to
        // spare, so the result does not hang on how a width equal to the limit is treated.
        EXPECT_EQ(wrapAtSpaces(c.text, metrics, metrics.horizontalAdvance(c.width) + 1), c.lines);
    }
    // What a label may never be narrower than: its widest unbreakable part.
    const QFontMetrics metrics(latin);
    // A path's widest part between its "/"s.
    EXPECT_EQ(widestUnbreakable("tools: /usr/sbin/nvram. and", metrics),
              std::max({metrics.horizontalAdvance("tools:"), metrics.horizontalAdvance("/usr/"),
                        metrics.horizontalAdvance("sbin/"), metrics.horizontalAdvance("nvram.")}));
}

// The even wrapping may move words down to the last line but may not cost a line. Four of the
// cases give their lines exactly; the first gives none and is held to the general rules alone,
// which the others must meet too.
TEST(WrapEvenlyTest, TheLinesFillTheWidthAndNoShortLastLineStandsAlone) {
    QFont latin(QStringLiteral("DejaVu Sans"));
    latin.setPixelSize(13);
    QFont japanese = fontFor("ja", latin);
    ASSERT_FALSE(fontFamiliesFor("ja").isEmpty()) << "no proportional Japanese font installed";
    struct Case {
        const char* what;
        const QFont* font;
        QString text;
        QString width;      // the lines are this text's width, plus a pixel
        QStringList lines;  // empty: as the properties below say
    };
    const Case cases[] = {
        {"a last word alone takes the words it needs from the line before, and no more",
         &latin,
         "Choose the kernel that your Mac uses the next time it starts up.",
         "Choose the kernel that your Mac uses the next time it",
         {}},
        {"lines that end well are left as they are",
         &latin,
         "Choose the kernel that your Mac uses next.",
         "Choose the kernel that",
         {"Choose the kernel that", "your Mac uses next."}},
        {"Japanese takes whole phrases",
         &japanese,
         QString::fromUtf8("再起動後、コンピュータは 64 ビット版のカーネルを使用します。"),
         QString::fromUtf8("再起動後、コンピュータは 64 ビット版のカーネルを使用しま"),
         {QString::fromUtf8("再起動後、コンピュータは 64 ビット版の"),
          QString::fromUtf8("カーネルを使用します。")}},
        {"and never a particle alone",
         &japanese,
         QString::fromUtf8("次回の起動時に Mac で使用するカーネルを選択してください。"),
         QString::fromUtf8("次回の起動時に Mac で使用するカーネルを選択してくださ"),
         {QString::fromUtf8("次回の起動時に Mac で使用するカーネルを"),
          QString::fromUtf8("選択してください。")}},
        {"a text of one line is one line", &latin, "fits", "fits", {"fits"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QFontMetrics metrics(*c.font);
        const int width = metrics.horizontalAdvance(c.width) + 1;
        const QStringList lines = wrapEvenly(c.text, metrics, width);
        // The yardstick: the same text with its lines simply filled. As both have the same number
        // of lines, a height worked out from one holds for the other.
        const QStringList filled = wrapAtSpaces(c.text, metrics, width);
        if (!c.lines.isEmpty()) {
            EXPECT_EQ(lines, c.lines);
        }
        // The height of the filled lines, each line within the width.
        EXPECT_EQ(lines.size(), filled.size());
        for (const QString& line : lines) EXPECT_LE(metrics.horizontalAdvance(line), width);
        // A single line has no line before it, and the index size() - 2 below would be out of
        // range.
        if (lines.size() < 2) continue;
        // The last line is no remnant, and shorter than the one before,
        // which still fills two thirds of the width (the old balancing
        // left both at half of it).
        const int last = metrics.horizontalAdvance(lines.back());
        const int before = metrics.horizontalAdvance(lines[lines.size() - 2]);
        // The last line fills at least a quarter of the width. Multiplying avoids the rounding of
        // an integer division: at a width of 300 the last line must reach 75.
        EXPECT_GE(4 * last, width) << lines.join(" / ").toStdString();
        EXPECT_GE(before, last);
        // The line before the last gives words away but keeps two thirds of the width: at 300 it
        // must still reach 200, so the text is not evened out by narrowing both lines.
        EXPECT_GE(3 * before, 2 * width) << lines.join(" / ").toStdString();
    }
}

TEST(WrappingLabelTest, KeepsRoomForItsReservedTextsAndDrawsWhatItMeasures) {
    WrappingLabel label("Short.");
    // About 20 average characters to a line, against the 67 of the longer text below, so that text
    // is sure to need several lines.
    label.setFixedWidth(label.fontMetrics().averageCharWidth() * 20);
    const int oneLine = label.heightForWidth(label.width());
    const QString longer = "A reason that takes several lines at this width, wrapped at spaces.";
    // A reserved text is not shown, but the label's height allows for it. This lets a reason
    // appear later without pushing the widgets below it down.
    label.setReservedTexts({longer});
    const int reserved = label.heightForWidth(label.width());
    EXPECT_GT(reserved, oneLine);
    label.setText(longer);
    EXPECT_EQ(label.heightForWidth(label.width()), reserved);  // the room was there already
    EXPECT_EQ(label.lines(), wrapEvenly(longer, label.fontMetrics(), label.width()));
    EXPECT_GT(label.lines().size(), 2);
    EXPECT_EQ(label.textFormat(), Qt::PlainText);
}

// The label remembers its heights per width and the lines it last drew:
// each change of what it wraps (its text, its font, its reserved texts) is
// seen at the next question.
TEST(WrappingLabelTest, ItsHeightFollowsEveryChangeOfTextFontAndReservedTexts) {
    WrappingLabel label("Short.");
    const int width = label.fontMetrics().averageCharWidth() * 20;
    const int oneLine = label.heightForWidth(width);
    // The second question may be answered from what the label remembers, and must give the same
    // height as the first.
    ASSERT_EQ(label.heightForWidth(width), oneLine);  // asked again: the same answer
    const QString longer = "A reason that takes several lines at this width, wrapped at spaces.";

    label.setText(longer);
    const int wrapped = label.heightForWidth(width);
    EXPECT_GT(wrapped, oneLine) << "the new text";
    label.setText("Short.");
    EXPECT_EQ(label.heightForWidth(width), oneLine) << "the old text again";

    QFont larger = label.font();
    larger.setPointSizeF(larger.pointSizeF() * 2);
    label.setFont(larger);
    EXPECT_GT(label.heightForWidth(width), oneLine) << "a larger font";
    // A QFont with nothing set makes the label go back to the font it inherits, so `oneLine` and
    // `wrapped`, both measured in that font, can be compared with again below.
    label.setFont(QFont());

    label.setReservedTexts({longer});
    // The label still shows "Short.", yet it is as high as when it showed the longer text itself:
    // the tallest of its text and the reserved ones counts.
    EXPECT_EQ(label.heightForWidth(width), wrapped) << "a reserved text";
    label.setReservedTexts({});
    EXPECT_EQ(label.heightForWidth(width), oneLine) << "no reserved text";

    // The lines it draws in follow the text too.
    label.setFixedWidth(width);
    // Asked before the text changes, so that lines are already remembered when the longer text is
    // set and stale ones would be noticed.
    ASSERT_EQ(label.lines(), QStringList{"Short."});
    label.setText(longer);
    EXPECT_EQ(label.lines(), wrapEvenly(longer, label.fontMetrics(), label.contentsRect().width()))
        << "the lines of the new text";
    EXPECT_GT(label.lines().size(), 1);
}

// The label measures each line once in its font and remembers the width:
// what it remembers is of that font alone, so after a change of font its
// lines and its height are those the new font wraps to.
TEST(WrappingLabelTest, TheWidthsItRemembersAreThoseOfItsFont) {
    const QString text = "A reason that takes several lines at this width, wrapped at spaces.";
    WrappingLabel label(text);
    const QFont plain = label.font();
    QFont larger = plain;
    larger.setPointSizeF(plain.pointSizeF() * 1.5);
    const int width = label.fontMetrics().averageCharWidth() * 30;
    label.setFixedWidth(width);
    const int inside = label.contentsRect().width();
    // Worked out from the text and the font directly, apart from the label, so nothing that the
    // label remembers can get into the expected lines.
    const QStringList plainLines = wrapEvenly(text, QFontMetrics(plain), inside);
    const QStringList largerLines = wrapEvenly(text, QFontMetrics(larger), inside);
    // A condition of the test: if both fonts wrapped the text alike, widths kept from the wrong
    // font would go unnoticed.
    ASSERT_NE(plainLines, largerLines);
    // The second round matters most: it returns to the plain font after the larger one was
    // measured, and then to the larger one again, so widths left over from either font would show.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        label.setFont(plain);
        EXPECT_EQ(label.lines(), plainLines);
        // Here the lines are counted with wrapAtSpaces, while the lines drawn come from
        // wrapEvenly; the two agree on the number of lines, which is all that the height depends
        // on.
        EXPECT_EQ(
            label.heightForWidth(width),
            linesHeight(static_cast<int>(wrapAtSpaces(text, QFontMetrics(plain), inside).size()),
                        QFontMetrics(plain)));
        label.setFont(larger);
        EXPECT_EQ(label.lines(), largerLines);
        EXPECT_EQ(
            label.heightForWidth(width),
            linesHeight(static_cast<int>(wrapAtSpaces(text, QFontMetrics(larger), inside).size()),
                        QFontMetrics(larger)));
    }
}

TEST(WindowStyleTest, ContrastRatiosAreWcagOnes) {
    // White has luminance 1 and black 0, and 0.05 is added to each: 1.05 / 0.05 = 21. The next
    // line swaps the colours, as the ratio must not depend on which of them is the text.
    EXPECT_DOUBLE_EQ(contrastRatio(Qt::black, Qt::white), 21.0);
    EXPECT_DOUBLE_EQ(contrastRatio(Qt::white, Qt::black), 21.0);
    EXPECT_DOUBLE_EQ(contrastRatio(QColor("#336699"), QColor("#336699")), 1.0);
    // The grey has a luminance of about 0.181, so the ratio is 1.05 / 0.231, or about 4.54.
    EXPECT_NEAR(contrastRatio(QColor("#767676"), Qt::white), 4.54, 0.01);  // the lightest AA grey
}

/// Fusion's own light palette, the one Qt's desktops start from.
QPalette fusionPalette() {
    // QStyleFactory::create leaves the style to its caller, hence the unique_ptr. The palette is
    // returned by value and stays valid after the style is gone.
    const std::unique_ptr<QStyle> fusion(QStyleFactory::create("Fusion"));
    return fusion->standardPalette();
}

// Sets the two colours for the active, inactive and disabled states alike. The other roles keep
// the default palette's colours, so a test that relies on another one, such as the placeholder,
// has to set it.
QPalette paletteOf(const QColor& window, const QColor& text) {
    QPalette palette;
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    return palette;
}

TEST(WindowStyleTest, TheErrorRedReadsOnLightAndDarkPalettes) {
    struct Case {
        const char* what;
        QPalette palette;
    };
    // The mid-grey window is the hard case: on it white reaches a ratio of only about 3.5 and
    // black about 6.1, so a red gains more there by going darker, while on the dark palettes it
    // has to go lighter.
    const Case cases[] = {
        {"Fusion's light palette", fusionPalette()},
        {"a dark palette", paletteOf(QColor("#353535"), Qt::white)},
        {"white on black", paletteOf(Qt::black, Qt::white)},
        {"black on white", paletteOf(Qt::white, Qt::black)},
        {"a mid-grey window", paletteOf(QColor("#8a8a8a"), Qt::black)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QColor background = c.palette.color(QPalette::Window);
        // Judged by what it achieves and not against a fixed value: enough contrast with the
        // window, and still a red. The hue runs in a circle, so both 0 and 350 upwards count as
        // red, while a grey has the hue -1 and fails.
        const QColor error = errorColour(c.palette);
        EXPECT_GE(contrastRatio(error, background), kMinimumTextContrast)
            << error.name().toStdString();
        // Still a red, and a strong one.
        EXPECT_TRUE(error.hslHue() == 0 || error.hslHue() >= 350) << error.name().toStdString();
        EXPECT_GT(error.hslSaturationF(), 0.5) << error.name().toStdString();
    }
    // The fixed red the dialog had reads on neither a dark nor a mid-grey window.
    EXPECT_LT(contrastRatio(QColor("#b00020"), QColor("#353535")), kMinimumTextContrast);
}

TEST(WindowStyleTest, SecondaryTextReadsOnLightAndDarkPalettesAndStaysDimmerThanText) {
    QPalette translucent = fusionPalette();
    // Black at about half opacity. What a reader sees is its blend with the window behind it, a
    // mid grey, so the contrast of the colour without its transparency would be far too good.
    translucent.setColor(QPalette::PlaceholderText, QColor(0, 0, 0, 128));  // as Fusion has it
    QPalette readable = paletteOf(Qt::white, Qt::black);
    // Opaque, with a contrast of about 7 to 1 on white, well below the 21 to 1 of the black text:
    // it reads well and is dimmer, so there is no reason to replace it.
    readable.setColor(QPalette::PlaceholderText, QColor("#595959"));
    QPalette dark = paletteOf(QColor("#353535"), Qt::white);
    dark.setColor(QPalette::PlaceholderText, QColor(255, 255, 255, 80));
    struct Case {
        const char* what;
        QPalette palette;
        bool placeholderKept;  // the placeholder colour reads well as it is
    };
    const Case cases[] = {
        {"Fusion's translucent placeholder", translucent, false},
        {"a placeholder that reads well", readable, true},
        {"a dark palette's faint placeholder", dark, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QColor background = c.palette.color(QPalette::Window);
        const QColor shown = secondaryTextColour(c.palette);
        EXPECT_GE(contrastRatio(shown, background), kMinimumTextContrast)
            << shown.name().toStdString();
        // The upper limit to go with the lower one above: falling back to the text colour itself
        // would read well, but would no longer look secondary.
        EXPECT_LT(contrastRatio(shown, background),
                  contrastRatio(c.palette.color(QPalette::WindowText), background));
        // Checks both directions: a placeholder colour that reads badly must be replaced, and one
        // that reads well must come back exactly as it was.
        EXPECT_EQ(shown == c.palette.color(QPalette::PlaceholderText), c.placeholderKept);
    }
}

TEST(WindowStyleTest, TheColumnOfTextIsAsWideInEveryJapaneseFont) {
    // A Japanese font's average character width counts its full-width
    // characters; the column is measured in Latin letters whatever the font.
    QFont latin(QStringLiteral("DejaVu Sans"));
    latin.setPixelSize(12);
    const QFontMetrics latinMetrics(latin);
    // In a Latin font the column's unit is simply the average character width, which makes this
    // the reference for the Japanese fonts below.
    EXPECT_EQ(columnWidth(latinMetrics), latinMetrics.averageCharWidth());
    for (const QString& family : fontFamiliesFor("ja")) {
        SCOPED_TRACE(family.toStdString());
        QFont font = latin;
        // One family at a time, so that the metrics are those of this font and not of whichever
        // comes first in the list.
        font.setFamilies({family});
        const QFontMetrics metrics(font);
        // Where あ is 12 pixels wide the unit may be 8 at most, so a unit taken from full-width
        // characters would fail. The line below allows one pixel of difference from the Latin
        // font.
        EXPECT_LE(columnWidth(metrics), metrics.horizontalAdvance(QChar(u'あ')) * 2 / 3);
        EXPECT_NEAR(columnWidth(metrics), latinMetrics.averageCharWidth(), 1);
    }
}

TEST(WindowStyleTest, TheDialogWritesARefusalInThePalettesErrorRed) {
    const GuiTexts& texts = guiTexts("en");
    // Refuses whatever is typed. Its description "no" is not what the dialog shows: the label is
    // expected to hold the dialog's own text for a wrong password.
    AuthenticationDialog dialog(texts, "admin", [](const std::string&, std::string& password) {
        password.assign(password.size(), '\0');
        return platform::AuthorizationResult{platform::AuthorizationOutcome::Denied, {}, "no"};
    });
    // The same dialog goes through both palettes, so in the second round the label already has a
    // colour from the first and has to take a new one.
    for (const QPalette& palette : {fusionPalette(), paletteOf(QColor("#353535"), Qt::white)}) {
        dialog.setPalette(palette);
        QTest::keyClicks(dialog.passwordEdit(), "wrong");
        // Submits the password as the OK button does; the callback denies it, and the problem
        // label is filled in before the call returns.
        dialog.accept();
        const QColor shown = dialog.problemLabel()->palette().color(QPalette::WindowText);
        const QColor background = dialog.palette().color(QPalette::Window);
        SCOPED_TRACE(background.name().toStdString());
        EXPECT_EQ(dialog.problemLabel()->text(), texts.wrongPassword.arg("admin"));
        EXPECT_EQ(shown, errorColour(dialog.palette()));
        EXPECT_GE(contrastRatio(shown, background), kMinimumTextContrast);
    }
}

TEST(WindowStyleTest, JapaneseGetsAProportionalFontAndLatinLanguagesTheDefault) {
    const QFont base = QApplication::font();
    for (const char* language : {"en", "de", "fr", "es", ""}) {
        SCOPED_TRACE(language);
        // The whole font is compared, so for these languages, and for an empty one, nothing about
        // the desktop's font may be changed.
        EXPECT_EQ(fontFor(language, base), base);
    }
    const QFont japanese = fontFor("ja_JP.UTF-8", base);
    ASSERT_FALSE(fontFamiliesFor("ja").isEmpty()) << "no proportional Japanese font installed";
    EXPECT_EQ(japanese.families(), fontFamiliesFor("ja"));
    // families() merely repeats what was asked for. QFontInfo tells which font Qt really found,
    // and would name a substitute if none of the families could be used.
    const QFontInfo drawn(japanese);
    EXPECT_TRUE(fontFamiliesFor("ja").contains(drawn.family())) << drawn.family().toStdString();
    // The comparison below needs no pixel numbers: in a monospaced font eight i's are as wide as
    // eight M's, in a proportional one they are narrower.
    const QFontMetrics metrics(japanese);
    // Latin letters of their own widths, and the Japanese script itself.
    EXPECT_LT(metrics.horizontalAdvance("iiiiiiii"), metrics.horizontalAdvance("MMMMMMMM"));
    EXPECT_TRUE(metrics.inFont(QChar(0x30AB)));  // カ
    EXPECT_TRUE(metrics.inFont(QChar(0x8D77)));  // 起
}

// The pane's icon is a scalable one, as Qt's SVG icons are: drawn from its
// SVG at each size when that size is first asked for (an X11 window is
// given the sizes Qt gives for a scalable icon), and once only.
TEST(WindowStyleTest, ThePaneIconIsDrawnFromItsSvgAtEachSizeAskedForOnce) {
    const QIcon icon = paneIcon();
    ASSERT_FALSE(icon.isNull());
    // An icon made from ready pictures would list their sizes here. An empty list shows that the
    // icon has no fixed sizes and is drawn for the one asked for.
    EXPECT_TRUE(icon.availableSizes().isEmpty());
    for (int size : {16, 48, 64, 256}) {
        SCOPED_TRACE(size);
        const QPixmap drawn = icon.pixmap(QSize(size, size));
        EXPECT_EQ(drawn.size(), QSize(size, size));
        // Drawn, not empty: the tile's middle is opaque, its corner clear.
        const QImage picture = drawn.toImage();
        EXPECT_EQ(qAlpha(picture.pixel(size / 2, size / 2)), 255);
        EXPECT_EQ(qAlpha(picture.pixel(0, 0)), 0);
        // A pixmap's cache key stays the same for copies of the same picture and is new for one
        // drawn afresh, so equal keys show that the second request was served from the first
        // drawing.
        EXPECT_EQ(icon.pixmap(QSize(size, size)).cacheKey(), drawn.cacheKey()) << "drawn again";
    }
    // On a screen of twice the density: twice the pixels, for the same size.
    const QPixmap dense = icon.pixmap(QSize(32, 32), 2.0);
    // 32 units at a ratio of 2.0 make 64 pixels each way. The ratio is stored in the pixmap, so it
    // still takes up 32 by 32 on the screen.
    EXPECT_EQ(dense.size(), QSize(64, 64));
    EXPECT_EQ(dense.devicePixelRatio(), 2.0);
}

}  // namespace
}  // namespace archvane::gui
