// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/lock_icon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace archvane::gui {
namespace {

// Paints the padlock and the alert marks as vector shapes on a grid of 32 by 32 units, scaled to
// the pixmap's size. The two public functions build an icon by running a painter once for each
// listed size, so strokes are drawn afresh for that size instead of being resampled from one
// picture. Nothing is cached: each call draws its whole set again.
QPixmap drawLock(LockState state, int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // Everything below is in grid units: at size 16 the factor is 0.5, so the 3.2 pen comes out
    // 1.6 pixels wide.
    painter.scale(size / 32.0, size / 32.0);

    // The shackle: an arch above the body. Open, it is lifted so that its
    // left leg leaves the body while the right one stays in it.
    QPen shackle(QColor(0x6b, 0x6b, 0x6b), 3.2, Qt::SolidLine, Qt::FlatCap);
    painter.setPen(shackle);
    painter.setBrush(Qt::NoBrush);
    const bool locked = state == LockState::Locked;
    const double lift = locked ? 0 : 3.5;
    QPainterPath arch;
    // Locked, the left leg starts at 16, just below the body's top edge at 15.5. Open, it starts
    // at 12 - 3.5 = 8.5, clear of the body. The right leg ends at 16 either way.
    arch.moveTo(11, locked ? 16 : 12 - lift);
    arch.lineTo(11, 10 - lift);
    // Qt counts angles counterclockwise, so -180 from the left end goes over the top to the right.
    arch.arcTo(QRectF(11, 5 - lift, 10, 10), 180, -180);
    arch.lineTo(21, 16);
    painter.drawPath(arch);

    // The body, with a keyhole.
    QLinearGradient body(0, 15, 0, 30);
    body.setColorAt(0, QColor(0xe8, 0xb8, 0x3a));
    body.setColorAt(1, QColor(0xb8, 0x86, 0x16));
    painter.setPen(QPen(QColor(0x7a, 0x58, 0x0c), 1.2));
    painter.setBrush(body);
    // Painted after the shackle, so that the body covers the ends of its legs.
    painter.drawRoundedRect(QRectF(6, 15.5, 20, 15), 2.5, 2.5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x3a, 0x2a, 0x06));
    painter.drawEllipse(QPointF(16, 21.5), 2.2, 2.2);
    painter.drawRect(QRectF(15.1, 22, 1.8, 5));
    return pixmap;
}

QPixmap drawAlertMark(AlertMark mark, int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / 32.0, size / 32.0);
    // The lock's body: its gold, its edge; the mark in its keyhole's brown.
    QLinearGradient body(0, 2, 0, 30);
    body.setColorAt(0, QColor(0xe8, 0xb8, 0x3a));
    body.setColorAt(1, QColor(0xb8, 0x86, 0x16));
    painter.setPen(QPen(QColor(0x7a, 0x58, 0x0c), 1.2));
    painter.setBrush(body);
    if (mark == AlertMark::Warning) {
        QPainterPath triangle;
        triangle.moveTo(16, 2.5);
        triangle.lineTo(30, 28.5);
        triangle.lineTo(2, 28.5);
        triangle.closeSubpath();
        painter.drawPath(triangle);
    } else {
        painter.drawEllipse(QRectF(2.5, 2.5, 27, 27));
    }
    const QColor ink(0x3a, 0x2a, 0x06);
    painter.setPen(QPen(ink, 3.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    if (mark == AlertMark::Warning) {
        painter.drawLine(QPointF(16, 11), QPointF(16, 19.5));
        // Without a pen the dot keeps its radius of 1.9; the stroke's pen would add 1.6 all round.
        painter.setPen(Qt::NoPen);
        painter.setBrush(ink);
        painter.drawEllipse(QPointF(16, 24.2), 1.9, 1.9);
    } else {
        QPainterPath hook;
        hook.moveTo(11.5, 12.5);
        // The arc starts at (11.5, 12), so arcTo first joins it to the current point with a short
        // line. Sweeping 240 degrees clockwise ends at the lower right, where the curve leads back
        // to the centre line.
        hook.arcTo(QRectF(11.5, 7.5, 9, 9), 180, -240);
        hook.cubicTo(QPointF(17.5, 17.8), QPointF(16, 18.5), QPointF(16, 20.5));
        painter.drawPath(hook);
        painter.setPen(Qt::NoPen);
        painter.setBrush(ink);
        painter.drawEllipse(QPointF(16, 24.7), 1.9, 1.9);
    }
    return pixmap;
}

}  // namespace

QIcon alertIcon(AlertMark mark) {
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 96, 128}) icon.addPixmap(drawAlertMark(mark, size));
    return icon;
}

QIcon lockIcon(LockState state) {
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64}) icon.addPixmap(drawLock(state, size));
    return icon;
}

}  // namespace archvane::gui
