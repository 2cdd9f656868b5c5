// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the window tells screen readers beyond Qt's own defaults: the roles
// of the widgets that Qt sees only as areas (the pane's window, its option
// group, its announcer), and no character of a secret.

namespace archvane::gui {

/// Installs the window's accessibility factories, and the guard that keeps
/// what is typed into a password field out of the events screen readers
/// are sent. Qt 6.4's line edit puts the typed and the deleted characters
/// themselves into its text events, in password mode too; the bridge hands
/// them on and the screen reader speaks them, letter by letter. The guard
/// sends such an event on with the field's mask character in place of each
/// character (a field that echoes nothing sends none). Safe to call again:
/// the guard is put back in front of an update handler installed after it,
/// and hands every event on to it.
void installAccessibleFactories();

}  // namespace archvane::gui
