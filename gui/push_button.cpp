// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/push_button.h"

#include <QStyle>
#include <algorithm>

namespace archvane::gui {

namespace {

// The width `button`'s text needs with the style's margin and frame on each
// side.
int widthForText(const QPushButton& button) {
    const QStyle& style = *button.style();
    const int margin = style.pixelMetric(QStyle::PM_ButtonMargin, nullptr, &button);
    const int frame = style.pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, &button);
    return button.fontMetrics().horizontalAdvance(button.text()) + 2 * (margin + frame);
}

}  // namespace

QSize PushButton::sizeHint() const {
    QSize hint = QPushButton::sizeHint();
    if (!text().isEmpty()) hint.setWidth(std::max(hint.width(), widthForText(*this)));
    return hint;
}

QSize PushButton::minimumSizeHint() const {
    QSize hint = QPushButton::minimumSizeHint();
    if (!text().isEmpty()) hint.setWidth(std::max(hint.width(), widthForText(*this)));
    return hint;
}

}  // namespace archvane::gui
