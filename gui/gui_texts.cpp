// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/gui_texts.h"

#include <map>

#include "base/program.h"
#include "platform/authorization.h"

namespace archvane::gui {

// Turns the host's string tables into the window's texts. Lookup keys are English sentences, so a
// text missing from a table still reads as English; access keys need an extra step, as their keys
// also say what they are for. One overload fills the struct from words already loaded; the one
// taking a language loads them through hostWords, converts them with the first and keeps the
// result.
GuiTexts guiTexts(const host::HostWords& words) {
    auto text = [&words](const char* key) { return QString::fromStdString(words.text(key)); };
    // The English access key ends the key ("the lock's access key: lock"),
    // which English, and a table without it, gives back whole.
    auto accessKey = [&words](const char* key) {
        const std::string value = words.text(key);
        // A table entry equal to its key counts as no translation.
        if (value != key) return QString::fromStdString(value);
        const std::string_view english(key);
        // In "the lock's access key: lock" the last ": " is found and its two characters are
        // skipped, leaving "lock". A key passed here must contain that separator.
        return QString::fromStdString(std::string(english.substr(english.rfind(": ") + 2)));
    };
    // The initializers must keep the order of the fields in GuiTexts. Remaining %1 and %2 marks
    // are for the texts' users to fill; the password limit, a constant, is filled in here.
    return GuiTexts{
        .lockedPrompt = text("Click the lock to make changes."),
        .unlockedPrompt = text("Click the lock to prevent further changes."),
        .lockedName = text("Locked"),
        .unlockedName = text("Unlocked"),
        .authTitle = text("Authenticate"),
        .authMessage = text("Type an administrator's name and password to allow changes."),
        .nameLabel = text("Name:"),
        .passwordLabel = text("Password:"),
        .cancelButton = text("Cancel"),
        .okButton = text("OK"),
        .wrongPassword = text("Sorry, incorrect name or password for \"%1\"."),
        .unlockFailed = text("The lock could not be opened."),
        .passwordTooLong =
            QString::fromStdString(words.format("The password is longer than %1 bytes.",
                                                {std::to_string(platform::kMaxPasswordBytes)})),
        .optionsName = text("Options"),
        .lockedAction = text("Unlock to make changes"),
        .unlockedAction = text("Lock to prevent further changes"),
        .runningNow = text("Now running: %1"),
        .nextStart = text("At the next start: %1"),
        .nextStartPending = text("At the next start: %1 (a restart is pending)"),
        .notKnown = text("not known"),
        .defaultAdministrator =
            text("On this built-in simulated Mac the administrator is “%1”; its password is in the "
                 "README and in %2."),
        .lockKey = accessKey("the lock's access key: lock"),
        .restartKey = accessKey("the restart button's access key: R"),
        .optionKeys = {accessKey("the 32-bit option's access key: 3"),
                       accessKey("the 64-bit option's access key: 6")},
        .nameKey = accessKey("the name field's access key: N"),
        .passwordKey = accessKey("the password field's access key: P"),
        .okKey = accessKey("OK's access key: O"),
        .cancelKey = accessKey("Cancel's access key: C"),
        .restartAnswerKey = accessKey("the restart question's Restart access key: R"),
    };
}

// Without the program's folder the tables cannot be located, so default words are returned instead
// of an error.
host::HostWords hostWords(const std::vector<std::string>& languages) {
    base::Result<std::filesystem::path> programs = base::programFolder();
    return programs ? host::HostWords::load(host::shareFolder(*programs), languages)
                    : host::HostWords();
}

const GuiTexts& guiTexts(const std::string& language) {
    // The window runs on one thread; the tables do not change while it runs.
    static std::map<std::string, GuiTexts> loaded;
    auto found = loaded.find(language);
    if (found != loaded.end()) return found->second;
    // A map does not move its entries when others are added, so references that widgets hold stay
    // valid as more languages are loaded.
    return loaded.emplace(language, guiTexts(hostWords({language.empty() ? "en" : language})))
        .first->second;
}

}  // namespace archvane::gui
