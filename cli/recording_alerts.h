// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The headless host's alerts: each one is recorded for the report and
// answered without a window: a sheet by its one button, the panel as the
// command line says.

#include <functional>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "platform/host_services.h"

namespace archvane::cli {

/// How the pane showed an alert.
enum class AlertKind {
    Sheet,  // beginAlertSheet: hung from the window, closed by its one button
    Panel,  // runAlertPanel: a question that waits for its answer
};

struct AlertRecord {
    AlertKind kind;
    std::string title;
    std::string message;
    std::vector<std::string> buttons;  // the default first; absent buttons left out
    std::string answer;                // the button that closed it
};

/// The title of a sheet's one button (the platform's own), in English.
inline constexpr const char* kSheetButtonTitle = "OK";

class RecordingAlerts final : public platform::Alerts {
  public:
    /// Asks a person whether to press the panel's default button; used for
    /// PanelAnswer::Ask.
    using Asker = std::function<bool(const AlertRecord& panel)>;

    /// `defaultTitle` is the platform's title for a button the pane leaves
    /// untitled (a sheet's one button), in the person's language.
    RecordingAlerts(PanelAnswer answer, Asker ask, std::string defaultTitle = kSheetButtonTitle)
        : m_answer(answer), m_ask(std::move(ask)), m_defaultTitle(std::move(defaultTitle)) {}

    void beginAlertSheet(const std::string& title, platform::Window* window,
                         const std::string& message) override;
    int runAlertPanel(const std::string& title, const std::string& message,
                      const std::string& defaultButton, const std::string& alternateButton,
                      const std::string& otherButton) override;

    const std::vector<AlertRecord>& alerts() const { return m_alerts; }

    /// The message a person is asked with in place of the panel's own; the
    /// record keeps the panel's. Empty: the panel's own.
    void askWithMessage(std::string message) { m_askMessage = std::move(message); }

  private:
    PanelAnswer m_answer;
    Asker m_ask;
    std::string m_defaultTitle;
    std::string m_askMessage;
    std::vector<AlertRecord> m_alerts;
};

}  // namespace archvane::cli
