// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/window_style.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>
#include <QWidget>
#include <algorithm>
#include <cmath>

namespace archvane::gui {
namespace {

double linear(double channel) {
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

// Fonts that draw Japanese with proportional Latin letters, best first:
// Noto Sans CJK (fonts-noto-cjk) where it is installed, IPA P Gothic
// (fonts-ipafont-gothic) otherwise. IPA Gothic, which fontconfig picks for
// Japanese by itself, draws Latin letters in fixed widths.
const QStringList kJapaneseFamilies = {"Noto Sans CJK JP", "IPAPGothic", "VL PGothic",
                                       "TakaoPGothic"};

}  // namespace

double relativeLuminance(const QColor& colour) {
    const QColor rgb = colour.toRgb();
    return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) +
           0.0722 * linear(rgb.blueF());
}

double contrastRatio(const QColor& a, const QColor& b) {
    const double la = relativeLuminance(a), lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor errorColour(const QPalette& palette) {
    const QColor background = palette.color(QPalette::Active, QPalette::Window);
    const QColor text = palette.color(QPalette::Active, QPalette::WindowText);
    // A strong red at every lightness from the background's towards the
    // text's; the first that reads well is the most vivid one that does.
    const double from = background.toHsl().lightnessF();
    const double to = text.toHsl().lightnessF();
    constexpr int kSteps = 200;
    for (int step = 0; step <= kSteps; ++step) {
        const double lightness = std::clamp(from + (to - from) * step / kSteps, 0.0, 1.0);
        const QColor red = QColor::fromHslF(0.0, 0.85, lightness);
        if (contrastRatio(red, background) >= kMinimumTextContrast) return red;
    }
    return text;
}

QColor secondaryTextColour(const QPalette& palette) {
    const QColor background = palette.color(QPalette::Active, QPalette::Window);
    const QColor text = palette.color(QPalette::Active, QPalette::WindowText);
    // The placeholder colour is often translucent: what shows is its blend
    // with the background.
    const QColor placeholder = palette.color(QPalette::Active, QPalette::PlaceholderText);
    auto mix = [](const QColor& a, const QColor& b, double share) {
        return QColor::fromRgbF(static_cast<float>(a.redF() + (b.redF() - a.redF()) * share),
                                static_cast<float>(a.greenF() + (b.greenF() - a.greenF()) * share),
                                static_cast<float>(a.blueF() + (b.blueF() - a.blueF()) * share));
    };
    const QColor shown = mix(background, placeholder, placeholder.alphaF());
    constexpr int kSteps = 100;
    for (int step = 0; step <= kSteps; ++step) {
        const QColor candidate = mix(shown, text, static_cast<double>(step) / kSteps);
        if (contrastRatio(candidate, background) >= kChosenTextContrast) return candidate;
    }
    return text;
}

int columnWidth(const QFontMetrics& metrics) {
    const QString letters = QStringLiteral("abcdefghijklmnopqrstuvwxyz");
    const int letter = (metrics.horizontalAdvance(letters) + 13) / 26;
    return std::max(1, std::min(metrics.averageCharWidth(), letter));
}

QStringList fontFamiliesFor(const std::string& language) {
    const std::string code = language.substr(0, language.find_first_of("_-.@"));
    if (code != "ja") return {};
    // Under a Japanese locale Qt lists a font by its Japanese name ("IPA P
    // ゴシック"), and learns that the English one is an alias of it only
    // once a font asks for that name: each family is asked for before it is
    // looked for.
    QStringList found;
    for (const QString& family : kJapaneseFamilies) {
        QFont asked;
        asked.setFamilies({family});
        (void)QFontInfo(asked).family();
        if (QFontDatabase::hasFamily(family)) found << family;
    }
    return found;
}

QFont fontFor(const std::string& language, const QFont& base) {
    const QStringList families = fontFamiliesFor(language);
    if (families.isEmpty()) return base;
    QFont font = base;
    font.setFamilies(families);
    return font;
}

void keepToTheDialogsButtons(QWidget& dialog) {
    dialog.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint);
}

QIcon paneIcon() {
    QSvgRenderer renderer(QStringLiteral(":/archvane/archvane.svg"));
    QIcon icon;
    if (!renderer.isValid()) return icon;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(0, 0, size, size));
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace archvane::gui
