// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The pane host's own alert: the sheet that hangs from the top of the pane's
// window (window-modal, the call returns at once) and the panel centred over
// it (application-modal, the call waits for the answer). Both stay attached
// to the window: they are placed over it when they show and follow it when
// it moves. The alert's title is its first, bold line; the window title
// carries only the pane's name, so that a window manager never has a long
// question to cut. Texts are plain text and wrap only at spaces.

#include <QDialog>
#include <QDialogButtonBox>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <vector>

#include "gui/wrapping_label.h"

namespace archvane::gui {

enum class AlertKind {
    Sheet,  // hangs from the window's top edge, centred across it
    Panel,  // centred over the window
};

/// What a button of an alert answers.
enum class AlertAnswer { Default, Alternate, Other };

class AlertDialog : public QDialog {
    Q_OBJECT
  public:
    /// `window` is the pane's window; the dialog is its child and sits over it.
    AlertDialog(AlertKind kind, const QString& title, const QString& message, QWidget* window);

    /// The buttons' row, in the platform's order.
    QDialogButtonBox* buttonBox() const { return m_buttonRow; }
    ~AlertDialog() override;

    /// Adds a button. The Default one is pressed by Enter wherever the focus
    /// is in the alert; Escape presses the Alternate one, or the Default one
    /// when the alert has no other.
    QPushButton* addButton(const QString& text, AlertAnswer answer);

    AlertKind kind() const { return m_kind; }
    QString title() const { return m_title->text(); }
    QString message() const { return m_message->text(); }
    WrappingLabel* titleLabel() const { return m_title; }
    WrappingLabel* messageLabel() const { return m_message; }
    /// The buttons, in the order they were added.
    std::vector<QPushButton*> buttons() const;
    QPushButton* button(AlertAnswer answer) const;
    /// The answer of the button that closed the alert; Alternate for an
    /// alert closed some other way.
    AlertAnswer answer() const { return m_answer; }

    /// Puts the alert where it belongs over its window; under Wayland,
    /// where no program places its own windows, leaves that to the
    /// compositor.
    void placeOverWindow();

    /// Opens the alert window-modally (returning at once) as soon as its
    /// window is on screen: at once when it is, otherwise once it shows, so
    /// that an alert asked for while the window is being built is not placed
    /// before the window has a place of its own.
    void openWithWindow();

  protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void reject() override;

  private:
    void answerWith(AlertAnswer answer);
    /// Sets the width the title and the message wrap in.
    void setTextColumn(int width);

    AlertKind m_kind;
    QPointer<QWidget> m_window;
    WrappingLabel* m_title;
    WrappingLabel* m_message;
    QDialogButtonBox* m_buttonRow;
    std::vector<std::pair<QPushButton*, AlertAnswer>> m_buttons;
    AlertAnswer m_answer = AlertAnswer::Alternate;
    bool m_openWhenShown = false;
};

}  // namespace archvane::gui
