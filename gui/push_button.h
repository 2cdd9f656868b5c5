// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The window's push buttons: as wide as their text and the style's margin on
// both sides. Qt's styles count the margin once for both sides together, so
// that a text longer than a button's least width comes within a few pixels
// of its edges ("Redémarrer…").

#include <QPushButton>
#include <QString>

namespace archvane::gui {

class PushButton : public QPushButton {
    Q_OBJECT
  public:
    explicit PushButton(QWidget* parent = nullptr) : QPushButton(parent) {}
    PushButton(const QString& text, QWidget* parent = nullptr) : QPushButton(text, parent) {}

    /// Qt's own size, widened where the text would come closer to an edge
    /// than the style's button margin plus its frame.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
};

}  // namespace archvane::gui
