// The widgets on their own, bound to control models: the model decides what
// shows, a click becomes exactly one user* call, and the pane's texts are
// never read as markup.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <string>
#include <vector>

#include "gui_support.h"
#include "host/gui/control_widgets.h"
#include "host/gui/gui_texts.h"
#include "host/gui/qt_alerts.h"

namespace archvane::gui {
namespace {

using test::ModalAnswerer;

struct RecordingResponder : platform::Responder {
    std::vector<std::string> actions;
    bool performAction(const std::string& selector, const platform::Argument&) override {
        actions.push_back(selector);
        return true;
    }
};

// Runs events directly and counts them, as the host's dispatch would run them.
struct CountingDispatch {
    int events = 0;
    Dispatch dispatch() {
        return [this](const std::function<void()>& event) {
            ++events;
            event();
        };
    }
};

TEST(OptionGroupWidgetTest, TheModelDecidesWhatIsCheckedAndEnabled) {
    platform::Matrix matrix;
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
    matrix.cellAtRow(0, 0)->setEnabled(false);
    EXPECT_FALSE(widget.optionButton(0)->isEnabled());
    EXPECT_TRUE(widget.optionButton(1)->isEnabled());
    matrix.setEnabled(false);
    EXPECT_FALSE(widget.optionButton(1)->isEnabled());
    matrix.setHidden(true);
    EXPECT_TRUE(widget.isHidden());
    EXPECT_EQ(counter.events, 0);  // none of this was a person's doing
}

TEST(OptionGroupWidgetTest, AClickIsOnePickAndCodeSelectionsAreNone) {
    platform::Matrix matrix;
    RecordingResponder controller;
    matrix.setTarget(&controller);
    matrix.setAction("switchCPUArchitecture:");
    matrix.selectCellAtRow(0, 0);
    CountingDispatch counter;
    OptionGroupWidget widget(matrix, counter.dispatch());
    widget.show();

    widget.optionButton(1)->click();
    EXPECT_EQ(counter.events, 1);
    EXPECT_EQ(controller.actions, std::vector<std::string>{"switchCPUArchitecture:"});
    EXPECT_EQ(matrix.selectedRow(), 1);

    // The controller puts the selection back by code: shown, not sent.
    matrix.selectCellAtRow(0, 0);
    EXPECT_TRUE(widget.optionButton(0)->isChecked());
    EXPECT_FALSE(widget.optionButton(1)->isChecked());
    EXPECT_EQ(controller.actions.size(), 1u);
}

TEST(OptionGroupWidgetTest, APickThePaneUndoesInsideTheEventDoesNotStayChecked) {
    platform::Matrix matrix;
    matrix.selectCellAtRow(0, 0);
    struct Undoing : platform::Responder {
        platform::Matrix* matrix = nullptr;
        bool performAction(const std::string&, const platform::Argument&) override {
            matrix->selectCellAtRow(0, 0);
            return true;
        }
    } controller;
    controller.matrix = &matrix;
    matrix.setTarget(&controller);
    matrix.setAction("switchCPUArchitecture:");
    CountingDispatch counter;
    OptionGroupWidget widget(matrix, counter.dispatch());
    widget.show();

    widget.optionButton(1)->click();
    EXPECT_TRUE(widget.optionButton(0)->isChecked());
    EXPECT_FALSE(widget.optionButton(1)->isChecked());
}

TEST(TextFieldLabelTest, ShowsThePanesTextAsPlainText) {
    platform::TextField field;
    field.setStringValue(std::string("<b>not bold</b> &amp; 100% %@"));
    TextFieldLabel label(field, TextStyle::Body);
    EXPECT_EQ(label.textFormat(), Qt::PlainText);
    EXPECT_EQ(label.text(), "<b>not bold</b> &amp; 100% %@");

    field.setHidden(true);
    EXPECT_TRUE(label.isHidden());
    field.setStringValue(std::nullopt);
    EXPECT_TRUE(label.text().isEmpty());
}

TEST(TextFieldLabelTest, StyleHintsPickTheFont) {
    EXPECT_EQ(textStyleFromHint("heading"), TextStyle::Heading);
    EXPECT_EQ(textStyleFromHint("small"), TextStyle::Small);
    EXPECT_EQ(textStyleFromHint("note"), TextStyle::Note);
    EXPECT_EQ(textStyleFromHint(""), TextStyle::Body);
    EXPECT_EQ(textStyleFromHint("unknown"), TextStyle::Body);
    platform::TextField field;
    TextFieldLabel body(field, TextStyle::Body), heading(field, TextStyle::Heading),
        small(field, TextStyle::Small);
    EXPECT_TRUE(heading.font().bold());
    EXPECT_GT(heading.font().pointSizeF(), body.font().pointSizeF());
    EXPECT_LT(small.font().pointSizeF(), body.font().pointSizeF());
}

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
    EXPECT_EQ(counter.events, 1);
}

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
        ModalAnswerer answerer([&](QWidget& modal) {
            auto* panel = qobject_cast<QMessageBox*>(&modal);
            if (!panel) return false;
            buttons = static_cast<int>(panel->buttons().size());
            defaultIsDefault =
                panel->defaultButton() && panel->defaultButton()->text() == "Restart";
            for (QAbstractButton* button : panel->buttons())
                if (button->text() == c.press) QTest::mouseClick(button, Qt::LeftButton);
            return true;
        });
        EXPECT_EQ(alerts.runAlertPanel("Sure?", "It restarts.", "Restart", c.alternate, ""),
                  c.expected);
        EXPECT_EQ(answerer.answered(), 1);
        EXPECT_EQ(buttons, c.buttons);
        EXPECT_TRUE(defaultIsDefault);
    }
}

TEST(QtAlertsTest, AlertTextsAreShownExactlyAndNeverAsMarkup) {
    const std::string title = "<i>Title</i> %@ %d";
    const std::string message = "<a href=\"x\">link</a> & <b>bold</b>\nsecond line";
    QtAlerts alerts;
    QStringList titleTexts;
    ModalAnswerer answerer([&](QWidget& modal) {
        auto* panel = qobject_cast<QMessageBox*>(&modal);
        if (!panel) return false;
        for (QLabel* label : panel->findChildren<QLabel*>()) {
            if (label->text().isEmpty()) continue;
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
            titleTexts << label->text();
        }
        panel->defaultButton()->click();
        return true;
    });
    alerts.runAlertPanel(title, message, "OK", "", "");
    EXPECT_TRUE(titleTexts.contains(QString::fromStdString(title)));
    EXPECT_TRUE(titleTexts.contains(QString::fromStdString(message)));

    // The sheet: the same texts, window-modal, and the call returns at once.
    QWidget window;
    window.show();
    alerts.setWindow(&window);
    alerts.beginAlertSheet(title, nullptr, message);
    auto* sheet = window.findChild<QMessageBox*>("alertSheet");
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->text().toStdString(), title);
    EXPECT_EQ(sheet->informativeText().toStdString(), message);
    auto* informative = sheet->findChild<QLabel*>("qt_msgbox_informativelabel");
    ASSERT_NE(informative, nullptr);
    EXPECT_EQ(informative->textFormat(), Qt::PlainText);
    sheet->close();
}

TEST(GuiTextsTest, PicksTheLanguagePartOfTheLocaleAndFallsBackToEnglish) {
    EXPECT_EQ(guiTexts("de").lockedPrompt,
              QString::fromUtf8("Klicken Sie auf das Schloss, um Änderungen vorzunehmen."));
    EXPECT_EQ(guiTexts("de_DE.UTF-8").lockedPrompt, guiTexts("de").lockedPrompt);
    EXPECT_EQ(guiTexts("ja").unlockedPrompt,
              QString::fromUtf8("変更できないようにするにはカギをクリックします。"));
    EXPECT_EQ(guiTexts("xx").lockedPrompt, "Click the lock to make changes.");
    EXPECT_EQ(guiTexts("").lockedPrompt, "Click the lock to make changes.");
    for (const char* language : {"en", "de", "fr", "es", "ja"}) {
        SCOPED_TRACE(language);
        const GuiTexts& texts = guiTexts(language);
        for (const QString* text :
             {&texts.lockedPrompt, &texts.unlockedPrompt, &texts.authTitle, &texts.authMessage,
              &texts.nameLabel, &texts.passwordLabel, &texts.cancelButton, &texts.okButton,
              &texts.wrongPassword, &texts.unlockFailed})
            EXPECT_FALSE(text->isEmpty());
    }
}

}  // namespace
}  // namespace archvane::gui
