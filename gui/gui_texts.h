// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The window's own texts: what the host says around the pane (the lock and
// the authentication dialog). They are host words, from the host's strings
// tables (host/host_words.h), in the language the pane is shown in.

#include <QString>
#include <string>
#include <vector>

#include "host/host_words.h"

namespace archvane::gui {

struct GuiTexts {
    QString lockedPrompt;    // beside the closed lock
    QString unlockedPrompt;  // beside the open lock
    QString lockedName;      // the closed lock's state, as a screen reader says it
    QString unlockedName;    // the open lock's state, as a screen reader says it
    QString authTitle;       // the authentication dialog's window title
    QString authMessage;     // what the dialog asks for
    QString nameLabel;
    QString passwordLabel;
    QString cancelButton;
    QString okButton;
    QString wrongPassword;         // the name (%1) or the password did not check out
    QString unlockFailed;          // the lock refused for another reason
    QString passwordTooLong;       // longer than any administrator's can be
    QString optionsName;           // the option group, when no label titles it
    QString lockedAction;          // the closed lock, as a screen reader names it: what it does
    QString unlockedAction;        // the open lock, as a screen reader names it: what it does
    QString runningNow;            // "Now running: %1", %1 the kernel
    QString nextStart;             // "At the next start: %1"
    QString nextStartPending;      // the same when the kernel running now is another
    QString notKnown;              // a kernel that cannot be read
    QString defaultAdministrator;  // %1 the default machine's administrator, %2 its settings file
    // Access keys (gui/access_keys.h): a word of the control's text, or a letter.
    QString lockKey;           // the lock, in the pane's window
    QString restartKey;        // the pane's restart button
    QString optionKeys[2];     // the two options, row 0 and row 1
    QString nameKey;           // the authentication dialog's name field
    QString passwordKey;       // and its password field
    QString okKey;             // OK, in the dialog and the sheet
    QString cancelKey;         // Cancel, in the dialog and the restart question
    QString restartAnswerKey;  // Restart, in the restart question
};

/// The host's words in `languages` (empty: the locale's), from the tables
/// beside the running program (share/archvane); none found: English.
host::HostWords hostWords(const std::vector<std::string>& languages);

/// The texts from `words`.
GuiTexts guiTexts(const host::HostWords& words);

/// The texts for `language` ("de", "de_DE", ...), from the host's tables
/// beside the running program (share/archvane); English for a language the
/// host has no table for. Read once per language and kept.
const GuiTexts& guiTexts(const std::string& language);

}  // namespace archvane::gui
