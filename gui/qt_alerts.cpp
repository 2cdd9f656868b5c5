// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/qt_alerts.h"

#include <QPushButton>

#include "gui/access_keys.h"
#include "gui/alert_dialog.h"

namespace archvane::gui {

// The window argument is ignored: the sheet's parent is m_window, a QPointer that reads as null
// once that widget is gone. The sheet lives on the heap because it has to outlast this call.
void QtAlerts::beginAlertSheet(const std::string& title, platform::Window*,
                               const std::string& message) {
    // Deleted when closed: nobody waits for the sheet's answer.
    auto* sheet = new AlertDialog(AlertKind::Sheet, QString::fromStdString(title),
                                  QString::fromStdString(message), m_window);
    sheet->setObjectName("alertSheet");
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->addButton(m_defaultTitle, AlertAnswer::Default);
    sheet->openWithWindow();  // returns at once
}

// Blocks in a nested event loop, so timers and other events can run, and change the caller's
// state, before the answer comes back.
int QtAlerts::runAlertPanel(const std::string& title, const std::string& message,
                            const std::string& defaultButton, const std::string& alternateButton,
                            const std::string& otherButton) {
    AlertDialog panel(AlertKind::Panel, QString::fromStdString(title),
                      QString::fromStdString(message), m_window);
    panel.setObjectName("alertPanel");
    panel.setWindowModality(Qt::ApplicationModal);
    // An empty default title is the platform's own "OK".
    const QString byDefault =
        defaultButton.empty() ? m_defaultTitle : QString::fromStdString(defaultButton);
    // The key follows the shown title, not whether one was passed: with m_defaultTitle "OK", both
    // an empty title and an explicit "OK" get m_okKey, while "Restart" gets m_defaultKey.
    panel.addButton(withAccessKey(byDefault, byDefault == m_defaultTitle ? m_okKey : m_defaultKey),
                    AlertAnswer::Default);
    // An empty title means no such button. This one gets an empty key, since setAccessKeys keeps
    // none for it.
    if (!otherButton.empty())
        panel.addButton(withAccessKey(QString::fromStdString(otherButton), QString()),
                        AlertAnswer::Other);
    if (!alternateButton.empty())
        panel.addButton(withAccessKey(QString::fromStdString(alternateButton), m_cancelKey),
                        AlertAnswer::Alternate);

    panel.exec();
    // Alternate breaks out to share the final return with a dismissed panel, so only an explicit
    // answer yields the default or other code.
    switch (panel.answer()) {
        case AlertAnswer::Default:
            return platform::kAlertDefaultReturn;
        case AlertAnswer::Other:
            return platform::kAlertOtherReturn;
        case AlertAnswer::Alternate:
            break;
    }
    // The alternate, or the panel closed some other way: not a yes.
    return platform::kAlertAlternateReturn;
}

}  // namespace archvane::gui
