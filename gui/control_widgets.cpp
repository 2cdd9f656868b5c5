// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/control_widgets.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>
#include <algorithm>

#include "base/secrets.h"
#include "gui/access_keys.h"
#include "gui/accessibility.h"
#include "gui/authentication_dialog.h"
#include "gui/lock_icon.h"

namespace archvane::gui {

platform::AuthorizationResult unlockAsAdministrator(platform::AuthorizationView* view,
                                                    const Dispatch& dispatch,
                                                    const std::string& name,
                                                    std::string& password) {
    platform::AuthorizationResult result;
    result.description = "The pane has no lock.";
    if (view) {
        result.description = "The pane raised while it was being unlocked.";
        dispatch([&] { result = view->userUnlock(name, password); });
        if (view->isAuthorized()) result.outcome = platform::AuthorizationOutcome::Succeeded;
    }
    // Wiped by the view; when there is none, or the pane raised before it
    // was asked, wiped here.
    base::wipe(password);
    return result;
}

ModelObservation::ModelObservation(platform::Observable& model,
                                   platform::Observable::Observer observer)
    : m_model(model), m_token(model.addObserver(std::move(observer))) {}

ModelObservation::~ModelObservation() {
    m_model.removeObserver(m_token);
}

// --- Option group ---------------------------------------------------------------

OptionGroupWidget::OptionGroupWidget(platform::Matrix& matrix, Dispatch dispatch,
                                     platform::TextField* reason, QWidget* parent)
    : QWidget(parent),
      m_matrix(matrix),
      m_dispatch(std::move(dispatch)),
      m_reason(reason),
      m_group(new QButtonGroup(this)),
      m_observation(matrix, [this] { refresh(); }) {
    installAccessibleFactories();
    if (m_reason)
        m_reasonObservation = std::make_unique<ModelObservation>(*m_reason, [this] { refresh(); });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    for (int row = 0; row < platform::Matrix::kRows; ++row) {
        auto* button = new QRadioButton(this);
        button->setObjectName(QString("option%1").arg(row));
        m_buttons[static_cast<std::size_t>(row)] = button;
        m_group->addButton(button, row);
        layout->addWidget(button);
    }
    // idClicked comes only from a person (or a test acting as one), never
    // from setChecked: selections the pane makes by code do not come back
    // as picks.
    connect(m_group, &QButtonGroup::idClicked, this, &OptionGroupWidget::picked);
    refresh();
}

QRadioButton* OptionGroupWidget::optionButton(int row) const {
    if (row < 0 || row >= platform::Matrix::kRows) return nullptr;
    return m_buttons[static_cast<std::size_t>(row)];
}

QRadioButton* OptionGroupWidget::focusTarget() const {
    if (isHidden() || !isEnabled()) return nullptr;
    for (QRadioButton* button : m_buttons)
        if (button->isChecked() && button->isEnabled()) return button;
    for (QRadioButton* button : m_buttons)
        if (button->isEnabled()) return button;
    return nullptr;
}

void OptionGroupWidget::setAccessKeys(const QString& row0, const QString& row1) {
    m_accessKeys = {row0, row1};
    refresh();
}

void OptionGroupWidget::picked(int row) {
    m_dispatch([this, row] { m_matrix.userPick(row, 0); });
    // The model decides what is checked: a refused pick, or one the pane
    // undid, must not stay checked on screen.
    refresh();
}

void OptionGroupWidget::refresh() {
    setVisible(!m_matrix.isHidden());
    // The group as a whole, for a screen reader; each option below keeps
    // its own state once the group is enabled.
    setEnabled(m_matrix.isEnabled());
    // Why an option cannot be picked, while the others can: the reason the
    // pane shows beside the group, on every option (a person who cannot see
    // hears it on the option their focus is on).
    bool someRuledOut = false;
    for (int row = 0; row < platform::Matrix::kRows; ++row)
        someRuledOut |= !m_matrix.cellAtRow(row, 0)->isEnabled();
    const bool reasonShown =
        m_reason && !m_reason->isHidden() && m_matrix.isEnabled() && someRuledOut;
    const QString reason =
        reasonShown ? QString::fromStdString(m_reason->stringValue()) : QString();
    // Exclusive groups refuse to show no row checked; the model may have
    // none selected, so the model's states are copied with exclusivity off.
    m_group->setExclusive(false);
    for (int row = 0; row < platform::Matrix::kRows; ++row) {
        const platform::ButtonCell* cell = m_matrix.cellAtRow(row, 0);
        QRadioButton* button = m_buttons[static_cast<std::size_t>(row)];
        const QSignalBlocker blocker(button);
        button->setText(withAccessKey(QString::fromStdString(cell->title()),
                                      m_accessKeys[static_cast<std::size_t>(row)]));
        button->setChecked(cell->state() == platform::kOnState);
        button->setEnabled(cell->isEnabled());
        button->setAccessibleDescription(reason);
    }
    m_group->setExclusive(true);
}

// --- Labels -----------------------------------------------------------------------

TextStyle textStyleFromHint(const std::string& hint) {
    if (hint == "heading") return TextStyle::Heading;
    if (hint == "note") return TextStyle::Note;
    if (hint == "small") return TextStyle::Small;
    return TextStyle::Body;
}

TextFieldLabel::TextFieldLabel(platform::TextField& field, TextStyle style, QWidget* parent)
    : WrappingLabel(parent), m_field(field), m_observation(field, [this] { refresh(); }) {
    // The pane's texts and their translations are shown as they are: a "<"
    // in a translation is a character, not markup (WrappingLabel shows
    // plain text only).
    QFont font = this->font();
    switch (style) {
        case TextStyle::Heading:
            font.setBold(true);
            font.setPointSizeF(font.pointSizeF() * 1.15);
            break;
        case TextStyle::Note:
            break;
        case TextStyle::Small:
            font.setPointSizeF(font.pointSizeF() * 0.85);
            break;
        case TextStyle::Body:
            break;
    }
    setFont(font);
    if (style == TextStyle::Small) setTone(TextTone::Secondary);
    refresh();
}

void TextFieldLabel::refresh() {
    setText(QString::fromStdString(m_field.stringValue()));
    setEnabled(m_field.isEnabled());
    setVisible(!m_field.isHidden());
}

// --- Button -----------------------------------------------------------------------

ButtonWidget::ButtonWidget(platform::Button& button, Dispatch dispatch, QWidget* parent)
    : PushButton(parent),
      m_button(button),
      m_dispatch(std::move(dispatch)),
      m_observation(button, [this] { refresh(); }) {
    connect(this, &QPushButton::clicked, this,
            [this] { m_dispatch([this] { m_button.userPress(); }); });
    refresh();
}

void ButtonWidget::setAccessKey(const QString& key) {
    m_accessKey = key;
    refresh();
}

void ButtonWidget::refresh() {
    setText(withAccessKey(QString::fromStdString(m_button.title()), m_accessKey));
    setEnabled(m_button.isEnabled());
    setVisible(!m_button.isHidden());
}

// --- Lock -------------------------------------------------------------------------

LockWidget::LockWidget(platform::AuthorizationView& view, Dispatch dispatch, const GuiTexts& texts,
                       QWidget* parent)
    : QWidget(parent),
      m_view(view),
      m_dispatch(std::move(dispatch)),
      m_texts(texts),
      m_button(new QToolButton(this)),
      m_observation(view, [this] { refresh(); }) {
    m_button->setObjectName("lock");
    m_button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_button->setAutoRaise(true);
    m_button->setIconSize(QSize(32, 32));
    // A tool button takes no focus by itself; the lock is a control a
    // person reaches with Tab like any other.
    m_button->setFocusPolicy(Qt::StrongFocus);
    setFocusProxy(m_button);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_button);
    layout->addStretch(1);
    connect(m_button, &QToolButton::clicked, this, &LockWidget::clicked);
    refresh();
}

void LockWidget::refresh() {
    const bool open = m_view.isAuthorized();
    const LockState state = open ? LockState::Unlocked : LockState::Locked;
    const bool changed = m_iconState && *m_iconState != state;
    if (m_iconState != state) {
        m_button->setIcon(lockIcon(state));
        m_iconState = state;
    }
    // As wide as the longer sentence, whichever shows: measured with the
    // button's own metrics, each sentence in turn.
    int widest = 0;
    for (const QString* sentence : {&m_texts.lockedPrompt, &m_texts.unlockedPrompt}) {
        m_button->setText(withAccessKey(*sentence, m_texts.lockKey));
        widest = std::max(widest, m_button->sizeHint().width());
    }
    m_button->setMinimumWidth(widest);
    m_button->setText(
        withAccessKey(open ? m_texts.unlockedPrompt : m_texts.lockedPrompt, m_texts.lockKey));
    // Named by what pressing it does, as a button is; its state is said
    // after the name.
    m_button->setAccessibleName(open ? m_texts.unlockedAction : m_texts.lockedAction);
    m_button->setAccessibleDescription(open ? m_texts.unlockedName : m_texts.lockedName);
    m_button->setEnabled(m_view.isEnabled());
    setVisible(!m_view.isHidden());
    if (changed) emit lockChanged(open);
}

void LockWidget::clicked() {
    if (m_view.isAuthorized()) {
        m_dispatch([this] { m_view.userLock(); });
        return;
    }
    unlock();
}

void LockWidget::unlock() {
    const std::vector<std::string> admins = m_view.authority().administrators();
    const QString offered = admins.empty() ? QString() : QString::fromStdString(admins.front());
    auto tryUnlock = [this](const std::string& name, std::string& password) {
        return unlockAsAdministrator(&m_view, m_dispatch, name, password);
    };
    // On the heap, owned by this widget: should the window rebuild itself
    // while the dialog is up, the dialog goes with it and exec() returns.
    QPointer<AuthenticationDialog> dialog =
        new AuthenticationDialog(m_texts, offered, tryUnlock, this);
    if (!m_dialogNote.isEmpty()) dialog->setNote(m_dialogNote);
    const int answer = dialog->exec();
    if (dialog) delete dialog.data();
    if (answer == QDialog::Accepted && m_view.isAuthorized()) emit unlockedByPerson();
}

}  // namespace archvane::gui
