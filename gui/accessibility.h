// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the window tells screen readers beyond Qt's own defaults: the roles
// of the widgets that Qt sees only as areas (the pane's window, its option
// group).

namespace archvane::gui {

/// Installs the window's accessibility factories; safe to call again.
void installAccessibleFactories();

}  // namespace archvane::gui
