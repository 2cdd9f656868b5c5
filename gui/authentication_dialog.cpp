// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/authentication_dialog.h"

#include <QEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>
#include <tuple>

#include "base/secrets.h"
#include "gui/access_keys.h"
#include "gui/lock_icon.h"
#include "gui/push_button.h"
#include "gui/window_style.h"
#include "gui/wrapping_label.h"

namespace archvane::gui {

AuthenticationDialog::AuthenticationDialog(const GuiTexts& texts, const QString& defaultName,
                                           TryUnlock tryUnlock, QWidget* parent)
    : QDialog(parent),
      m_texts(texts),
      m_tryUnlock(std::move(tryUnlock)),
      m_name(new QLineEdit(defaultName, this)),
      m_password(new QLineEdit(this)),
      m_problem(new WrappingLabel(this)),
      m_buttons(new QDialogButtonBox(this)),
      m_announcer(new Announcer(this)) {
    setWindowTitle(texts.authTitle);
    setObjectName("authenticationDialog");
    keepToTheDialogsButtons(*this);
    // The window's font (a language's font) carries over.
    setAttribute(Qt::WA_WindowPropagation);
    setAccessibleName(texts.authTitle);
    setAccessibleDescription(texts.authMessage);

    auto* icon = new QLabel(this);
    icon->setPixmap(lockIcon(LockState::Locked).pixmap(48, 48));
    icon->setAlignment(Qt::AlignTop);

    // Wide enough that the message wraps onto a few lines in every
    // language rather than into a tall, narrow column, and no wider than
    // the window it asks for, less the lock beside it and the margins; the
    // note below (a path among its words) wraps in the same column.
    const int textWidth = columnWidth(fontMetrics()) * 48;
    auto* message = new WrappingLabel(texts.authMessage, this);
    message->setObjectName("message");
    message->setFixedWidth(std::max(textWidth, message->minimumSizeHint().width()));
    m_message = message;

    m_name->setObjectName("name");
    m_password->setObjectName("password");
    m_password->setEchoMode(QLineEdit::Password);
    m_problem->setObjectName("problem");
    // Room for either refusal from the start: a refusal shown later does
    // not make the dialog jump (a refusal names the user: room for a long
    // name too).
    m_problem->setReservedTexts({texts.wrongPassword.arg(QStringLiteral("administrator")),
                                 texts.unlockFailed, texts.passwordTooLong});
    QSizePolicy keepRoom = m_problem->sizePolicy();
    keepRoom.setRetainSizeWhenHidden(true);
    m_problem->setSizePolicy(keepRoom);
    m_problem->hide();
    showErrorColour();

    auto* form = new QFormLayout;
    // Each label is its field's buddy: its access key moves the focus there.
    // The underlined letter is drawn apart from the rest, without the
    // kerning between them that the label was measured with: a little room
    // for that.
    for (const auto& [labelText, key, field] :
         {std::tuple{texts.nameLabel, texts.nameKey, m_name},
          std::tuple{texts.passwordLabel, texts.passwordKey, m_password}}) {
        auto* label = new QLabel(withAccessKey(labelText, key), this);
        label->setBuddy(field);
        label->setMinimumWidth(label->sizeHint().width() +
                               std::max(1, label->fontMetrics().averageCharWidth() / 3));
        form->addRow(label, field);
    }

    m_buttons->addButton(
        new PushButton(withAccessKey(texts.cancelButton, texts.cancelKey), m_buttons),
        QDialogButtonBox::RejectRole);
    auto* ok = new PushButton(withAccessKey(texts.okButton, texts.okKey), m_buttons);
    m_buttons->addButton(ok, QDialogButtonBox::AcceptRole);
    ok->setDefault(true);
    connect(m_buttons, &QDialogButtonBox::accepted, this, &AuthenticationDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &AuthenticationDialog::reject);

    auto* text = new QVBoxLayout;
    m_textColumn = text;
    text->addWidget(message);
    text->addLayout(form);
    text->addWidget(m_problem);

    auto* top = new QHBoxLayout;
    top->addWidget(icon);
    top->addLayout(text, 1);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(m_buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // The refusal wraps in the same column. Narrowed by as much as the
    // dialog would be wider than the window.
    m_problem->setFixedWidth(message->minimumWidth());
    if (parent) {
        layout->activate();
        const int over = sizeHint().width() - parent->window()->width();
        if (over > 0) {
            const int narrower =
                std::max({message->minimumWidth() - over, message->minimumSizeHint().width(),
                          m_problem->minimumSizeHint().width()});
            message->setFixedWidth(narrower);
            m_problem->setFixedWidth(narrower);
        }
    }

    // The name is usually the offered administrator's: start at the password.
    (defaultName.isEmpty() ? m_name : m_password)->setFocus();
}

void AuthenticationDialog::setNote(const QString& note) {
    if (!m_note) {
        m_note = new WrappingLabel(this);
        m_note->setObjectName("note");
        m_note->setFixedWidth(m_message->minimumWidth());
        m_textColumn->insertWidget(m_textColumn->indexOf(m_message) + 1, m_note);
    }
    m_note->setText(note);
    setAccessibleDescription(m_texts.authMessage + QLatin1Char(' ') + note);
}

QPushButton* AuthenticationDialog::okButton() const {
    for (QAbstractButton* button : m_buttons->buttons())
        if (m_buttons->buttonRole(button) == QDialogButtonBox::AcceptRole)
            return qobject_cast<QPushButton*>(button);
    return nullptr;
}

QPushButton* AuthenticationDialog::cancelButton() const {
    for (QAbstractButton* button : m_buttons->buttons())
        if (m_buttons->buttonRole(button) == QDialogButtonBox::RejectRole)
            return qobject_cast<QPushButton*>(button);
    return nullptr;
}

void AuthenticationDialog::accept() {
    // Our copies of the password are wiped before they are let go. Qt's own
    // copies inside the line edit are beyond reach.
    QString typed = m_password->text();
    m_password->clear();
    QByteArray bytes = typed.toUtf8();
    base::wipeMemory(typed.data(), static_cast<std::size_t>(typed.size()) * sizeof(QChar));
    typed.clear();
    std::string password(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    base::wipeMemory(bytes.data(), static_cast<std::size_t>(bytes.size()));
    bytes.clear();

    if (password.size() > platform::kMaxPasswordBytes) {
        // No administrator's password is that long: said as what it is, not
        // as a wrong one.
        base::wipe(password);
        showProblem(m_texts.passwordTooLong);
        return;
    }
    const platform::AuthorizationResult result =
        m_tryUnlock(m_name->text().toStdString(), password);
    base::wipe(password);  // the callee should have; be sure

    switch (result.outcome) {
        case platform::AuthorizationOutcome::Succeeded:
            QDialog::accept();
            return;
        case platform::AuthorizationOutcome::Cancelled:
            reject();
            return;
        case platform::AuthorizationOutcome::Denied:
            showProblem(m_texts.wrongPassword.arg(m_name->text()));
            break;
        case platform::AuthorizationOutcome::Failed:
            showProblem(m_texts.unlockFailed);
            break;
    }
}

void AuthenticationDialog::showProblem(const QString& text) {
    m_problem->setText(text);
    m_problem->show();
    // Said to a screen reader as it shows (the focus stays where it was),
    // and again where the person types next.
    m_announcer->announce(text);
    m_password->setAccessibleDescription(m_problem->text());
    m_password->setFocus();
}

void AuthenticationDialog::showErrorColour() {
    QPalette palette = m_problem->palette();
    palette.setColor(QPalette::WindowText, errorColour(this->palette()));
    m_problem->setPalette(palette);
}

void AuthenticationDialog::changeEvent(QEvent* event) {
    // A palette changed while the dialog is up (light to dark) needs its own
    // error colour.
    if (event->type() == QEvent::PaletteChange) showErrorColour();
    QDialog::changeEvent(event);
}

}  // namespace archvane::gui
