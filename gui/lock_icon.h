// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The lock's two pictures, drawn rather than loaded, so that the window needs
// no image files beside it.

#include <QIcon>

namespace archvane::gui {

enum class LockState { Locked, Unlocked };

/// A padlock: shackle closed for Locked, swung open for Unlocked. Drawn at
/// the common icon sizes so it stays sharp at any scale.
QIcon lockIcon(LockState state);

}  // namespace archvane::gui
