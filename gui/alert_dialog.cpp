// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/alert_dialog.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "gui/lock_icon.h"
#include "gui/push_button.h"
#include "gui/window_style.h"

namespace archvane::gui {
namespace {

// The alert's text column, in columns of text (columnWidth): wide enough
// that a long message takes a few lines rather than a tall narrow column. A
// sheet narrows it, down to the least, to stay within its window's width.
constexpr int kTextColumns = 56;
constexpr int kLeastTextColumns = 36;

}  // namespace

AlertDialog::AlertDialog(AlertKind kind, const QString& title, const QString& message,
                         QWidget* window)
    : QDialog(window),
      m_kind(kind),
      m_window(window),
      m_title(new WrappingLabel(title, this)),
      m_message(new WrappingLabel(message, this)),
      m_buttonRow(new QDialogButtonBox(this)) {
    // The window's font and palette (a language's font) carry over.
    setAttribute(Qt::WA_WindowPropagation);
    setAccessibleName(title);
    setAccessibleDescription(message);

    auto* icon = new QLabel(this);
    icon->setObjectName("alertIcon");
    // Drawn as the lock is, not the desktop theme's picture of another age.
    const AlertMark mark = kind == AlertKind::Sheet ? AlertMark::Warning : AlertMark::Question;
    const int iconSize = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    icon->setPixmap(alertIcon(mark).pixmap(iconSize, iconSize));
    icon->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    icon->setAccessibleName(QString());

    m_title->setObjectName("alertTitle");
    QFont bold = m_title->font();
    bold.setBold(true);
    m_title->setFont(bold);
    m_message->setObjectName("alertMessage");
    m_message->setHidden(message.isEmpty());

    // The platform's order of the buttons (the style says it: OK before
    // Cancel, or after), as in every dialog of the desktop.
    m_buttonRow->setCenterButtons(false);

    auto* text = new QVBoxLayout;
    text->setSpacing(8);
    text->addWidget(m_title);
    text->addWidget(m_message);

    auto* top = new QHBoxLayout;
    top->setSpacing(16);
    top->addWidget(icon, 0, Qt::AlignTop);
    top->addLayout(text, 1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 16);
    layout->setSpacing(16);
    layout->addLayout(top);
    layout->addWidget(m_buttonRow);
    keepToTheDialogsButtons(*this);
    // As large as its texts need, and no larger: an alert is not resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    setTextColumn(columnWidth(fontMetrics()) * kTextColumns);

    if (window) window->window()->installEventFilter(this);
}

AlertDialog::~AlertDialog() {
    if (m_window) m_window->window()->removeEventFilter(this);
}

QPushButton* AlertDialog::addButton(const QString& text, AlertAnswer answer) {
    auto* pushButton = new PushButton(text, m_buttonRow);
    // Where the platform puts a dialog's buttons by what they answer.
    static constexpr QDialogButtonBox::ButtonRole kRoles[] = {
        QDialogButtonBox::AcceptRole, QDialogButtonBox::RejectRole, QDialogButtonBox::ActionRole};
    m_buttonRow->addButton(pushButton, kRoles[static_cast<int>(answer)]);
    if (answer == AlertAnswer::Default) {
        pushButton->setDefault(true);
        pushButton->setFocus(Qt::TabFocusReason);
    } else {
        // Enter stays with the default button even when this one has focus.
        pushButton->setAutoDefault(false);
    }
    static constexpr const char* kNames[] = {"defaultButton", "alternateButton", "otherButton"};
    pushButton->setObjectName(kNames[static_cast<int>(answer)]);
    connect(pushButton, &QPushButton::clicked, this, [this, answer] { answerWith(answer); });
    m_buttons.emplace_back(pushButton, answer);
    return pushButton;
}

std::vector<QPushButton*> AlertDialog::buttons() const {
    std::vector<QPushButton*> all;
    for (const auto& [button, answer] : m_buttons) all.push_back(button);
    return all;
}

QPushButton* AlertDialog::button(AlertAnswer wanted) const {
    for (const auto& [button, answer] : m_buttons)
        if (answer == wanted) return button;
    return nullptr;
}

void AlertDialog::answerWith(AlertAnswer answer) {
    m_answer = answer;
    if (answer == AlertAnswer::Default)
        accept();
    else
        done(QDialog::Rejected);
}

void AlertDialog::reject() {
    // Escape, or the window manager's close: the alternate answer, or the
    // only one the alert has.
    if (!button(AlertAnswer::Alternate) && button(AlertAnswer::Default)) {
        answerWith(AlertAnswer::Default);
        return;
    }
    m_answer = AlertAnswer::Alternate;
    QDialog::reject();
}

void AlertDialog::keyPressEvent(QKeyEvent* event) {
    // Enter answers with the default button whichever button has focus;
    // Space presses the focused one (the buttons' own handling).
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        event->modifiers() == Qt::NoModifier) {
        if (QPushButton* byDefault = button(AlertAnswer::Default);
            byDefault && byDefault->isEnabled()) {
            byDefault->click();
            return;
        }
    }
    QDialog::keyPressEvent(event);
}

void AlertDialog::setTextColumn(int width) {
    // Never narrower than the longest word of either text.
    width =
        std::max({width, m_title->minimumSizeHint().width(), m_message->minimumSizeHint().width()});
    m_title->setFixedWidth(width);
    m_message->setFixedWidth(width);
    layout()->activate();
}

void AlertDialog::showEvent(QShowEvent* event) {
    // The window's own name, never the question: the question is the first
    // line inside, where nothing cuts it. Taken now: an alert asked for
    // while the pane loads comes before the window has its name.
    if (m_window) setWindowTitle(m_window->window()->windowTitle());
    // A sheet is no wider than its window where its words allow: the
    // window's width less what surrounds the text column.
    if (m_kind == AlertKind::Sheet && m_window) {
        const int average = columnWidth(fontMetrics());
        const int around = sizeHint().width() - m_message->minimumWidth();
        const int room = m_window->window()->width() - around;
        setTextColumn(std::clamp(room, average * kLeastTextColumns, average * kTextColumns));
    }
    QDialog::showEvent(event);
    placeOverWindow();
}

void AlertDialog::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // Its texts settled after it showed: placed again for its real size.
    if (isVisible()) placeOverWindow();
}

bool AlertDialog::eventFilter(QObject* watched, QEvent* event) {
    if (m_window && watched == m_window->window()) {
        if ((event->type() == QEvent::Move || event->type() == QEvent::Resize) && isVisible())
            placeOverWindow();
        if (event->type() == QEvent::Show && m_openWhenShown) {
            m_openWhenShown = false;
            // After the window's own showing has run its course.
            QTimer::singleShot(0, this, [this] { open(); });
        }
    }
    return QDialog::eventFilter(watched, event);
}

void AlertDialog::openWithWindow() {
    setWindowModality(Qt::WindowModal);
    if (!m_window || m_window->window()->isVisible())
        open();
    else
        m_openWhenShown = true;
}

void AlertDialog::placeOverWindow() {
    // A Wayland client has no place on the screen to give its windows: the
    // compositor places the alert, which is a dialog of the window (its
    // transient child), as it places any such dialog.
    if (!m_window || QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) return;
    QWidget* window = m_window->window();
    // The window's area on the screen without its frame, and the frame the
    // window manager gave it, which it gives the alert too (one window
    // manager, one decoration). Qt learns of the alert's own frame only
    // after it is on screen, too late to place it by.
    const QRect area(window->mapToGlobal(QPoint(0, 0)), window->size());
    const QRect windowFrame = window->frameGeometry();
    const QMargins decoration(area.left() - windowFrame.left(), area.top() - windowFrame.top(),
                              windowFrame.right() - area.right(),
                              windowFrame.bottom() - area.bottom());
    const QSize frame = size().grownBy(decoration);
    QPoint at(area.center().x() - frame.width() / 2, 0);
    at.setY(m_kind == AlertKind::Sheet ? area.top() : area.center().y() - frame.height() / 2);
    // Never off the screen, whatever the window's place.
    if (const QScreen* screen = window->screen()) {
        const QRect free = screen->availableGeometry();
        at.setX(
            std::clamp(at.x(), free.left(), std::max(free.left(), free.right() - frame.width())));
        at.setY(
            std::clamp(at.y(), free.top(), std::max(free.top(), free.bottom() - frame.height())));
    }
    // Placed by its inside, not by its frame: a window manager then puts
    // the inside exactly there (static gravity) and frames it around,
    // whether or not it has framed the alert yet.
    const QRect inside(at + QPoint(decoration.left(), decoration.top()), size());
    if (geometry() != inside) setGeometry(inside);
}

}  // namespace archvane::gui
