#pragma once

// The window's own texts: what the host says around the pane (the lock and
// the authentication dialog), in the languages the pane ships. The pane's
// texts come from its bundle; these belong to the host and live here.

#include <QString>
#include <string>

namespace archvane::gui {

struct GuiTexts {
    QString lockedPrompt;    // beside the closed lock
    QString unlockedPrompt;  // beside the open lock
    QString authTitle;       // the authentication dialog's window title
    QString authMessage;     // what the dialog asks for
    QString nameLabel;
    QString passwordLabel;
    QString cancelButton;
    QString okButton;
    QString wrongPassword;  // the name or the password did not check out
    QString unlockFailed;   // the lock refused for another reason
};

/// The texts for `language` ("de", "de_DE", ...; its language part decides);
/// English for a language the host does not know.
const GuiTexts& guiTexts(const std::string& language);

}  // namespace archvane::gui
