// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QLatin1String>
#include <QWidget>

#include "gui/control_widgets.h"
#include "gui/pane_window.h"

namespace archvane::gui {
namespace {

// The pane's window is a window a person switches to, and the option group
// a group of options: not bare areas of the screen.
QAccessibleInterface* paneAccessible(const QString& className, QObject* object) {
    if (!object || !object->isWidgetType()) return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    if (className == QLatin1String(PaneWindow::staticMetaObject.className()))
        return new QAccessibleWidget(widget, QAccessible::Window);
    if (className == QLatin1String(OptionGroupWidget::staticMetaObject.className()))
        return new QAccessibleWidget(widget, QAccessible::Grouping);
    return nullptr;
}

}  // namespace

void installAccessibleFactories() {
    static const bool installed = [] {
        QAccessible::installFactory(paneAccessible);
        return true;
    }();
    (void)installed;
}

}  // namespace archvane::gui
