// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The dialog that asks an administrator for a name and a password when a
// person clicks the closed lock. It stays open after a wrong password so the
// person can try again; Cancel changes nothing.

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <functional>
#include <string>

#include "gui/announcer.h"
#include "gui/gui_texts.h"
#include "gui/wrapping_label.h"
#include "platform/authorization.h"

namespace archvane::gui {

class AuthenticationDialog : public QDialog {
    Q_OBJECT
  public:
    /// Tries to unlock with the name and the password; the callee wipes the
    /// password whatever the outcome.
    using TryUnlock = std::function<platform::AuthorizationResult(const std::string& name,
                                                                  std::string& password)>;

    AuthenticationDialog(const GuiTexts& texts, const QString& defaultName, TryUnlock tryUnlock,
                         QWidget* parent = nullptr);

    QLineEdit* nameEdit() const { return m_name; }
    QLineEdit* passwordEdit() const { return m_password; }
    /// Says why the last attempt failed; hidden before the first failure.
    QLabel* problemLabel() const { return m_problem; }
    QPushButton* okButton() const;
    QPushButton* cancelButton() const;

    /// A line under the request, e.g. whose account the built-in machine
    /// expects; said to a screen reader with the request.
    void setNote(const QString& note);
    /// The note's label; null until a note is set.
    QLabel* noteLabel() const { return m_note; }
    /// What tells a screen reader of a refusal as it shows.
    Announcer* announcer() const { return m_announcer; }

    /// OK: tries the name and the password. Closes the dialog only when the
    /// lock opened or the person gave up.
    void accept() override;

  protected:
    void changeEvent(QEvent* event) override;

  private:
    /// Writes the refusal in the error colour of the dialog's palette.
    void showErrorColour();
    /// Shows why the lock did not open, where the person types next.
    void showProblem(const QString& text);

    const GuiTexts& m_texts;
    TryUnlock m_tryUnlock;
    QLineEdit* m_name;
    QLineEdit* m_password;
    WrappingLabel* m_problem;
    QDialogButtonBox* m_buttons;
    WrappingLabel* m_message = nullptr;
    QVBoxLayout* m_textColumn = nullptr;
    WrappingLabel* m_note = nullptr;
    Announcer* m_announcer;
};

}  // namespace archvane::gui
