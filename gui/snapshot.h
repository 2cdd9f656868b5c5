// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A picture of the window as a person sees it, for --screenshot: the window
// itself and, laid over its top, any sheet it shows.

#include <QImage>
#include <QWidget>

namespace archvane::gui {

/// Lets every layout that a change asked to be redone settle: each level of
/// nested widgets passes the request on to its parent as another posted
/// event, so one pass of the event loop is not always enough.
void settleLayouts();

/// Renders `window` (shown first if it is not) with its open sheets drawn
/// where a sheet hangs: centred, from the top edge.
QImage snapshot(QWidget& window);

}  // namespace archvane::gui
