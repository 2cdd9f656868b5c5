// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The pane's alerts as the host's own alert dialogs (gui/alert_dialog.h):
// the sheet hangs from the pane's window, window-modal, and returns at once;
// the panel is centred over it, application-modal, and waits for the answer.
// The pane's texts are shown as plain text, exactly.

#include <QPointer>
#include <QString>
#include <QWidget>
#include <string>

#include "gui/gui_texts.h"
#include "platform/host_services.h"

namespace archvane::gui {

class QtAlerts final : public platform::Alerts {
  public:
    /// `window` is where the alerts appear; it may be set later, and may
    /// go away before the alerts do.
    explicit QtAlerts(QWidget* window = nullptr) : m_window(window) {}

    void setWindow(QWidget* window) { m_window = window; }
    /// The title of a default button the pane leaves untitled: the host's
    /// "OK" in the pane's language.
    void setDefaultButtonTitle(const QString& title) { m_defaultTitle = title; }
    /// The access keys of the panels' buttons, in the host's words: OK's
    /// for an OK, Cancel's for the alternate button, and the restart
    /// question's Restart for any other default button (the pane asks no
    /// other question).
    void setAccessKeys(const GuiTexts& texts) {
        m_okKey = texts.okKey;
        m_cancelKey = texts.cancelKey;
        m_defaultKey = texts.restartAnswerKey;
    }

    void beginAlertSheet(const std::string& title, platform::Window* window,
                         const std::string& message) override;
    int runAlertPanel(const std::string& title, const std::string& message,
                      const std::string& defaultButton, const std::string& alternateButton,
                      const std::string& otherButton) override;

  private:
    QPointer<QWidget> m_window;
    QString m_defaultTitle = QStringLiteral("OK");
    QString m_okKey, m_cancelKey, m_defaultKey;
};

}  // namespace archvane::gui
