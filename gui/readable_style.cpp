// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/readable_style.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPainter>
#include <QPushButton>
#include <QStyleFactory>
#include <QStyleOption>
#include <QToolButton>
#include <algorithm>

#include "gui/window_style.h"

namespace archvane::gui {
namespace {

constexpr double kRingWidth = 2.0;

QColor mix(const QColor& from, const QColor& to, double share) {
    const QColor a = from.toRgb(), b = to.toRgb();
    return QColor::fromRgbF(static_cast<float>(a.redF() + (b.redF() - a.redF()) * share),
                            static_cast<float>(a.greenF() + (b.greenF() - a.greenF()) * share),
                            static_cast<float>(a.blueF() + (b.blueF() - a.blueF()) * share));
}

// `start`, moved towards `towards` in small steps until it stands out from
// every colour of `against` by `contrast`; `towards` itself when no step
// before it does.
QColor standingOut(const QColor& start, const QColor& towards,
                   std::initializer_list<QColor> against, double contrast) {
    constexpr int kSteps = 100;
    for (int step = 0; step <= kSteps; ++step) {
        const QColor candidate = mix(start, towards, static_cast<double>(step) / kSteps);
        if (std::all_of(against.begin(), against.end(), [&](const QColor& other) {
                return contrastRatio(candidate, other) >= contrast;
            }))
            return candidate;
    }
    return towards;
}

// The ring shows wherever the keyboard's focus is, whether it got there by
// a key or by the mouse: a person looks for it at any time.
bool hasFocus(const QStyleOption& option) {
    return option.state & QStyle::State_HasFocus;
}

void drawRing(QPainter& painter, const QRectF& area, const QColor& colour, double radius,
              double width = kRingWidth) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(colour, width));
    painter.setBrush(Qt::NoBrush);
    const double inset = width / 2;
    painter.drawRoundedRect(area.adjusted(inset, inset, -inset, -inset), radius, radius);
    painter.restore();
}

}  // namespace

QColor focusRingColour(const QPalette& palette) {
    const QColor window = palette.color(QPalette::Active, QPalette::Window);
    const QColor button = palette.color(QPalette::Active, QPalette::Button);
    return standingOut(palette.color(QPalette::Active, QPalette::Highlight),
                       palette.color(QPalette::Active, QPalette::WindowText), {window, button},
                       kChosenRingContrast);
}

QColor optionRingColour(const QPalette& palette, bool enabled) {
    const QColor window = palette.color(QPalette::Active, QPalette::Window);
    const QColor text = palette.color(QPalette::Active, QPalette::WindowText);
    // Greyed out, it starts nearer the window: dimmer, yet as plain.
    const QColor start = mix(text, window, enabled ? 0.45 : 0.65);
    return standingOut(start, text, {window}, kChosenRingContrast);
}

QColor disabledTextColour(const QPalette& palette, QPalette::ColorRole role) {
    const QColor window = palette.color(QPalette::Active, QPalette::Window);
    const QColor button = palette.color(QPalette::Active, QPalette::Button);
    const QColor own = palette.color(QPalette::Disabled, role);
    // A translucent colour shows as its blend with what is behind it.
    const QColor shown = mix(window, own, own.alphaF());
    const QColor text =
        palette.color(QPalette::Active, role == QPalette::NoRole ? QPalette::WindowText : role);
    return standingOut(shown, text, {window, button}, kChosenTextContrast);
}

ReadableStyle::ReadableStyle(QStyle* base) : QProxyStyle(base) {}

void ReadableStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                                  QPainter* painter, const QWidget* widget) const {
    switch (element) {
        case PE_FrameFocusRect:
            // A push button draws its ring around itself (drawControl); the
            // others around what the style frames (a radio button's text).
            if (qobject_cast<const QPushButton*>(widget)) return;
            if (hasFocus(*option)) {
                const QRect area = qobject_cast<const QToolButton*>(widget) && widget
                                       ? widget->rect()
                                       : option->rect.adjusted(-2, -1, 2, 1);
                drawRing(*painter, area, focusRingColour(option->palette), 3);
            }
            return;
        case PE_IndicatorRadioButton: {
            // The ring of an option, plain in every state; the dot of the
            // chosen one in the text colour.
            const bool enabled = option->state & State_Enabled;
            const QRectF area = QRectF(option->rect).adjusted(1, 1, -1, -1);
            const double side = std::min(area.width(), area.height());
            const QRectF circle(area.center().x() - side / 2, area.center().y() - side / 2, side,
                                side);
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing, true);
            painter->setPen(QPen(optionRingColour(option->palette, enabled), 1.5));
            painter->setBrush(option->palette.color(QPalette::Active,
                                                    enabled ? QPalette::Base : QPalette::Window));
            painter->drawEllipse(circle.adjusted(0.75, 0.75, -0.75, -0.75));
            if (option->state & State_On) {
                painter->setPen(Qt::NoPen);
                painter->setBrush(enabled ? option->palette.color(QPalette::Active, QPalette::Text)
                                          : disabledTextColour(option->palette, QPalette::Text));
                const double dot = side * 0.45;
                painter->drawEllipse(
                    QRectF(circle.center().x() - dot / 2, circle.center().y() - dot / 2, dot, dot));
            }
            painter->restore();
            return;
        }
        default:
            QProxyStyle::drawPrimitive(element, option, painter, widget);
            return;
    }
}

void ReadableStyle::drawControl(ControlElement element, const QStyleOption* option,
                                QPainter* painter, const QWidget* widget) const {
    if (element == CE_PushButton && hasFocus(*option)) {
        // Drawn as the style draws it without the focus (whose own mark is
        // a faint line), and the ring around it.
        QStyleOptionButton plain;
        if (const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option))
            plain = *button;
        plain.state &= ~State_HasFocus;
        QProxyStyle::drawControl(element, &plain, painter, widget);
        // Over the button's own outline and into its face: a pixel wider,
        // for the one the outline already darkens.
        drawRing(*painter, option->rect, focusRingColour(option->palette), 4, kRingWidth + 1);
        return;
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}

void ReadableStyle::drawItemText(QPainter* painter, const QRect& rect, int flags,
                                 const QPalette& palette, bool enabled, const QString& text,
                                 QPalette::ColorRole textRole) const {
    if (enabled || textRole == QPalette::NoRole) {
        QProxyStyle::drawItemText(painter, rect, flags, palette, enabled, text, textRole);
        return;
    }
    // A control that cannot be used is dimmer than one that can, and still
    // read.
    QPalette readable = palette;
    readable.setColor(QPalette::Disabled, textRole, disabledTextColour(palette, textRole));
    readable.setCurrentColorGroup(QPalette::Disabled);
    QProxyStyle::drawItemText(painter, rect, flags, readable, enabled, text, textRole);
}

int ReadableStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                             QStyleHintReturn* returned) const {
    // Access keys are underlined from the start, not only once Alt is held.
    if (hint == SH_UnderlineShortcut) return 1;
    return QProxyStyle::styleHint(hint, option, widget, returned);
}

void installReadableStyle() {
    if (qobject_cast<ReadableStyle*>(QApplication::style())) return;
    QApplication::setStyle(new ReadableStyle(QStyleFactory::create(QApplication::style()->name())));
}

}  // namespace archvane::gui
