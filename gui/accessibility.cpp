// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QLatin1String>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QWidget>

#include "gui/announcer.h"
#include "gui/control_widgets.h"
#include "gui/pane_window.h"

namespace archvane::gui {
namespace {

// The pane's window is a window a person switches to, the option group a
// group of options, and the announcer a notification: not bare areas of
// the screen.
QAccessibleInterface* paneAccessible(const QString& className, QObject* object) {
    if (!object || !object->isWidgetType()) return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    if (className == QLatin1String(PaneWindow::staticMetaObject.className()))
        return new QAccessibleWidget(widget, QAccessible::Window);
    if (className == QLatin1String(OptionGroupWidget::staticMetaObject.className()))
        return new QAccessibleWidget(widget, QAccessible::Grouping);
    if (className == QLatin1String(Announcement::staticMetaObject.className()))
        return new QAccessibleWidget(widget, QAccessible::Notification);
    return nullptr;
}

// The line edit whose text a text event is about, when it does not show
// that text; else null.
const QLineEdit* secretField(const QAccessibleEvent& event) {
    const auto* field = qobject_cast<const QLineEdit*>(event.object());
    return field && field->echoMode() != QLineEdit::Normal ? field : nullptr;
}

// What the field shows in place of `text`: one mask character for each,
// as it draws them; nothing for a field that echoes nothing.
QString masked(const QLineEdit& field, const QString& text) {
    if (field.echoMode() == QLineEdit::NoEcho) return QString();
    QStyleOptionFrame option;
    option.initFrom(&field);
    const auto mask = static_cast<char32_t>(
        field.style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, &option, &field));
    const QString one = QString::fromUcs4(&mask, 1);
    return one.repeated(static_cast<qsizetype>(text.toUcs4().size()));
}

QAccessible::UpdateHandler g_next = nullptr;  // the handler the guard hands on to

void guard(QAccessibleEvent* event);

// Hands `event` on: to the handler installed before the guard, or, with
// none, to the platform's bridge, which is where Qt's own dispatch sends an
// event when no handler is installed.
void handOn(QAccessibleEvent* event) {
    if (g_next) {
        g_next(event);
        return;
    }
    QAccessible::installUpdateHandler(nullptr);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(&guard);
}

void guard(QAccessibleEvent* event) {
    const QLineEdit* field = secretField(*event);
    if (!field) {
        handOn(event);
        return;
    }
    switch (event->type()) {
        case QAccessible::TextInserted: {
            const auto& inserted = static_cast<const QAccessibleTextInsertEvent&>(*event);
            const QString shown = masked(*field, inserted.textInserted());
            if (shown.isEmpty()) return;
            QAccessibleTextInsertEvent safe(event->object(), inserted.changePosition(), shown);
            handOn(&safe);
            return;
        }
        case QAccessible::TextRemoved: {
            const auto& removed = static_cast<const QAccessibleTextRemoveEvent&>(*event);
            const QString shown = masked(*field, removed.textRemoved());
            if (shown.isEmpty()) return;
            QAccessibleTextRemoveEvent safe(event->object(), removed.changePosition(), shown);
            handOn(&safe);
            return;
        }
        case QAccessible::TextUpdated: {
            const auto& updated = static_cast<const QAccessibleTextUpdateEvent&>(*event);
            const QString before = masked(*field, updated.textRemoved());
            const QString after = masked(*field, updated.textInserted());
            if (before.isEmpty() && after.isEmpty()) return;
            QAccessibleTextUpdateEvent safe(event->object(), updated.changePosition(), before,
                                            after);
            handOn(&safe);
            return;
        }
        default:
            // The caret's moves and the selection carry no text.
            handOn(event);
            return;
    }
}

}  // namespace

void installAccessibleFactories() {
    static const bool installed = [] {
        QAccessible::installFactory(paneAccessible);
        return true;
    }();
    (void)installed;
    const QAccessible::UpdateHandler before = QAccessible::installUpdateHandler(&guard);
    if (before != &guard) g_next = before;
}

}  // namespace archvane::gui
