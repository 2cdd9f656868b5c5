#pragma once

// The pane's alerts as Qt message boxes: the sheet is window-modal on the
// pane's window and returns at once; the panel is application-modal and
// waits for the answer. The pane's texts are shown as plain text, exactly.

#include <QMessageBox>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <string>

#include "platform/host_services.h"

namespace archvane::gui {

class QtAlerts final : public platform::Alerts {
  public:
    /// `window` is where the alerts appear; it may be set later, and may
    /// go away before the alerts do.
    explicit QtAlerts(QWidget* window = nullptr) : m_window(window) {}

    void setWindow(QWidget* window) { m_window = window; }

    void beginAlertSheet(const std::string& title, platform::Window* window,
                         const std::string& message) override;
    int runAlertPanel(const std::string& title, const std::string& message,
                      const std::string& defaultButton, const std::string& alternateButton,
                      const std::string& otherButton) override;

  private:
    QPointer<QWidget> m_window;
};

/// Sets the texts of `box` as plain text: the title in its text and the
/// message in its informative text, neither read as markup.
void setPlainTexts(QMessageBox& box, const QString& title, const QString& message);

}  // namespace archvane::gui
