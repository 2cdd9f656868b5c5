// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The lock's two pictures and the alerts' marks, drawn rather than loaded,
// so that the window needs no image files beside it, and drawn alike.

#include <QIcon>

namespace archvane::gui {

enum class LockState { Locked, Unlocked };

/// A padlock: shackle closed for Locked, swung open for Unlocked. Drawn at
/// the common icon sizes so it stays sharp at any scale.
QIcon lockIcon(LockState state);

enum class AlertMark { Warning, Question };

/// The mark of an alert, drawn as the lock is: a "!" on the missing-tools
/// sheet, a "?" on a question, in the lock's dark brown on its gold.
QIcon alertIcon(AlertMark mark);

}  // namespace archvane::gui
