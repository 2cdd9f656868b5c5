// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/recording_alerts.h"

namespace archvane::cli {

void RecordingAlerts::beginAlertSheet(const std::string& title, platform::Window*,
                                      const std::string& message) {
    m_alerts.push_back(
        AlertRecord{AlertKind::Sheet, title, message, {m_defaultTitle}, m_defaultTitle});
}

int RecordingAlerts::runAlertPanel(const std::string& title, const std::string& message,
                                   const std::string& defaultButton,
                                   const std::string& alternateButton,
                                   const std::string& otherButton) {
    AlertRecord record{AlertKind::Panel, title, message, {}, {}};
    // An empty default title still is a button: the platform gives it its own.
    std::string defaultTitle = defaultButton.empty() ? m_defaultTitle : defaultButton;
    record.buttons.push_back(defaultTitle);
    if (!alternateButton.empty()) record.buttons.push_back(alternateButton);
    if (!otherButton.empty()) record.buttons.push_back(otherButton);

    bool pressDefault = false;
    switch (m_answer) {
        case PanelAnswer::Confirm:
            pressDefault = true;
            break;
        case PanelAnswer::Cancel:
            pressDefault = false;
            break;
        case PanelAnswer::Ask: {
            AlertRecord asked = record;
            if (!m_askMessage.empty()) asked.message = m_askMessage;
            pressDefault = m_ask && m_ask(asked);
            break;
        }
    }
    // "No" is the alternate button, else the third, else (a panel with one
    // button) that one button.
    int result = platform::kAlertDefaultReturn;
    record.answer = defaultTitle;
    if (!pressDefault) {
        if (!alternateButton.empty()) {
            result = platform::kAlertAlternateReturn;
            record.answer = alternateButton;
        } else if (!otherButton.empty()) {
            result = platform::kAlertOtherReturn;
            record.answer = otherButton;
        }
    }
    m_alerts.push_back(std::move(record));
    return result;
}

}  // namespace archvane::cli
