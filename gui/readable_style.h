// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The desktop's style, with what a person must be able to see made plain:
// the keyboard's focus as a ring two pixels wide that stands out from the
// window (3:1), whether the focus came there by a key or by the mouse, the rings of the options in
// every state (3:1, greyed out too), and the text of a control that cannot be used still readable
// (4.5:1). The rest is drawn as the desktop's style draws it.

#include <QColor>
#include <QPalette>
#include <QProxyStyle>

namespace archvane::gui {

/// The contrast a control's outline, the focus ring among them, needs
/// against what is around it (WCAG 2, non-text contrast).
inline constexpr double kMinimumRingContrast = 3.0;
/// The contrast a ring's colour is chosen for: more than it needs, since
/// its antialiased edges come out lighter than its pen.
inline constexpr double kChosenRingContrast = 3.6;

/// The colour of the focus ring on `palette`: its highlight where that
/// stands out from both the window and a button's face by
/// kChosenRingContrast, else the nearest colour towards the palette's
/// text colour that does.
QColor focusRingColour(const QPalette& palette);

/// The colour of an option's ring on `palette`, enabled or not: the
/// palette's text colour halfway to the window's, moved towards the text
/// colour until it stands out from the window by kChosenRingContrast.
QColor optionRingColour(const QPalette& palette, bool enabled);

/// The colour of the text of a control that cannot be used, on `palette`:
/// its own disabled colour where that reaches the text contrast
/// (kMinimumTextContrast) against the window, else the nearest colour
/// towards the active text colour that does.
QColor disabledTextColour(const QPalette& palette, QPalette::ColorRole role);

class ReadableStyle : public QProxyStyle {
    Q_OBJECT
  public:
    /// Draws over `base` (owned), the desktop's style when null.
    explicit ReadableStyle(QStyle* base = nullptr);

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    void drawItemText(QPainter* painter, const QRect& rect, int flags, const QPalette& palette,
                      bool enabled, const QString& text,
                      QPalette::ColorRole textRole = QPalette::NoRole) const override;
    int styleHint(StyleHint hint, const QStyleOption* option = nullptr,
                  const QWidget* widget = nullptr,
                  QStyleHintReturn* returned = nullptr) const override;
};

/// Makes the application's style a ReadableStyle over the one it has; does
/// nothing when it is one already.
void installReadableStyle();

}  // namespace archvane::gui
