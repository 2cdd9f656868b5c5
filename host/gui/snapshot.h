#pragma once

// A picture of the window as a person sees it, for --screenshot: the window
// itself and, laid over its top, any sheet it shows.

#include <QImage>
#include <QWidget>

namespace archvane::gui {

/// Renders `window` (shown first if it is not) with its open sheets drawn
/// where a sheet hangs: centred, from the top edge.
QImage snapshot(QWidget& window);

}  // namespace archvane::gui
