// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/window_style.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <memory>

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

namespace {

/// The pane's icon as a scalable one, as Qt's own SVG icons are, without
/// the plugin that brings them: each size is drawn from the SVG when it is
/// first asked for, and kept. Nothing is drawn that nobody shows (a
/// screenshot offscreen shows no window icon); an X11 window is given the
/// sizes Qt gives for a scalable icon.
class SvgIconEngine final : public QIconEngine {
  public:
    explicit SvgIconEngine(std::shared_ptr<QSvgRenderer> renderer)
        : m_renderer(std::move(renderer)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        m_renderer->render(painter, QRectF(rect));
        painter->restore();
    }

    // A window's icon: drawn alike in every mode and state.
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        const QString key = QString::number(size.width()) + u'x' + QString::number(size.height());
        auto known = m_drawn->constFind(key);
        if (known != m_drawn->cend()) return *known;
        if (size.isEmpty()) return QPixmap();
        QPixmap picture(size);
        picture.fill(Qt::transparent);
        QPainter painter(&picture);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        painter.end();
        return *m_drawn->insert(key, picture);
    }

    // QIcon asks in the screen's own pixels and sets the picture's ratio
    // itself.
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal) override {
        return pixmap(size, mode, state);
    }

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }
    // Scalable: no size of its own.
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override { return {}; }
    bool isNull() override { return !m_renderer->isValid(); }
    QString key() const override { return QStringLiteral("archvane-svg"); }
    QIconEngine* clone() const override { return new SvgIconEngine(*this); }

  private:
    SvgIconEngine(const SvgIconEngine&) = default;

    std::shared_ptr<QSvgRenderer> m_renderer;
    // Shared by the copies: each size is drawn once.
    std::shared_ptr<QHash<QString, QPixmap>> m_drawn = std::make_shared<QHash<QString, QPixmap>>();
};

}  // namespace

QIcon paneIcon() {
    auto renderer = std::make_shared<QSvgRenderer>(QStringLiteral(":/archvane/archvane.svg"));
    if (!renderer->isValid()) return QIcon();
    return QIcon(new SvgIconEngine(std::move(renderer)));
}

}  // namespace archvane::gui
