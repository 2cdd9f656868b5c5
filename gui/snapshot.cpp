// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/snapshot.h"

#include <QApplication>
#include <QPainter>
#include <QPixmap>
#include <algorithm>

#include "gui/alert_dialog.h"

namespace archvane::gui {

void settleLayouts() {
    // Bounded: far deeper than the window's nesting of layouts.
    for (int pass = 0; pass < 16; ++pass) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QApplication::processEvents();
    }
}

QImage snapshot(QWidget& window) {
    if (!window.isVisible()) window.show();
    settleLayouts();  // and let the widgets paint before they are grabbed

    const QPixmap picture = window.grab();
    QList<AlertDialog*> sheets;
    for (AlertDialog* sheet : window.findChildren<AlertDialog*>("alertSheet"))
        if (sheet->isVisible()) sheets.push_back(sheet);

    // Drawn in the window's own coordinates; a sheet wider or taller than
    // the window widens the picture rather than being cut.
    QSize size = window.size();
    for (AlertDialog* sheet : sheets) size = size.expandedTo(sheet->size());
    const qreal ratio = picture.devicePixelRatio();
    QImage image(size * ratio, QImage::Format_RGB32);
    image.setDevicePixelRatio(ratio);
    image.fill(window.palette().color(QPalette::Window));
    QPainter painter(&image);
    painter.drawPixmap(QPoint((size.width() - window.width()) / 2, 0), picture);
    for (AlertDialog* sheet : sheets) {
        const QPoint at((size.width() - sheet->width()) / 2, 0);
        painter.drawPixmap(at, sheet->grab());
        painter.setPen(QColor(0, 0, 0, 110));
        painter.drawRect(QRect(at, sheet->size()).adjusted(0, 0, -1, -1));
    }
    return image;
}

}  // namespace archvane::gui
