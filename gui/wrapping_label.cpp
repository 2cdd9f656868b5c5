// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/wrapping_label.h"

#include <QHash>
#include <QPainter>
#include <QStyle>
#include <algorithm>
#include <vector>

#include "base/line_breaks.h"
#include "gui/window_style.h"

namespace archvane::gui {
namespace {

// Sizes in columns of text (columnWidth): a wrapped label asks for about
// this much room unless its text is shorter.
constexpr int kPreferredColumns = 50;

using base::Breaks;

// A piece of text that is never wrapped inside, and what follows it.
struct Piece {
    QString text;
    QString spaceAfter;         // the spaces that follow it, if any
    bool newlineAfter = false;  // a line ends after it whatever the width
};

std::vector<Piece> pieces(const QString& text, Breaks breaks = Breaks::Everywhere) {
    std::vector<Piece> result;
    for (const base::LinePiece& piece : base::linePieces(text.toStdU32String(), breaks))
        result.push_back({QString::fromStdU32String(piece.text),
                          QString::fromStdU32String(piece.spaceAfter), piece.newlineAfter});
    return result;
}

// How wide a text is drawn in one font: its metrics measure it, once only
// where `remembered` keeps each width measured (a label's, for its font).
class Measure {
  public:
    explicit Measure(const QFontMetrics& metrics, QHash<QString, int>* remembered = nullptr)
        : m_metrics(metrics), m_remembered(remembered) {}

    int operator()(const QString& text) const {
        if (!m_remembered) return m_metrics.horizontalAdvance(text);
        if (auto known = m_remembered->constFind(text); known != m_remembered->cend())
            return *known;
        const int width = m_metrics.horizontalAdvance(text);
        m_remembered->insert(text, width);
        return width;
    }

  private:
    const QFontMetrics& m_metrics;
    QHash<QString, int>* m_remembered;
};

// A piece wider than `width` that is a path ("/a/b/c.plist") goes into as
// many pieces as it has parts, each after its "/": a line that cannot hold
// it whole ends after one of them. Any other piece stays whole.
std::vector<Piece> pathsBrokenToFit(const std::vector<Piece>& all, const Measure& measure,
                                    int width) {
    std::vector<Piece> result;
    for (const Piece& piece : all) {
        if (!piece.text.contains(u'/') || measure(piece.text) <= width) {
            result.push_back(piece);
            continue;
        }
        qsizetype start = 0;
        for (qsizetype slash = piece.text.indexOf(u'/', 1);
             slash >= 0 && slash + 1 < piece.text.size();
             slash = piece.text.indexOf(u'/', slash + 1)) {
            result.push_back({piece.text.mid(start, slash + 1 - start), QString(), false});
            start = slash + 1;
        }
        result.push_back({piece.text.mid(start), piece.spaceAfter, piece.newlineAfter});
    }
    return result;
}

// One line: the pieces on it, and whether the text ends it there.
struct Line {
    std::vector<Piece> pieces;
    bool hardEnd = false;
};

// A line's text: its pieces with the spaces between them, none after.
QString textOf(const std::vector<Piece>& pieces) {
    QString text;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        text += pieces[i].text;
        if (i + 1 < pieces.size()) text += pieces[i].spaceAfter;
    }
    return text;
}

// Fills each line with as many pieces as fit in `width`; a piece wider
// than that keeps a line of its own.
std::vector<Line> fillLines(const std::vector<Piece>& all, const Measure& measure, int width) {
    std::vector<Line> lines;
    Line line;
    for (const Piece& piece : all) {
        if (!piece.text.isEmpty()) {
            if (!line.pieces.empty()) {
                std::vector<Piece> longer = line.pieces;
                longer.push_back(piece);
                if (measure(textOf(longer)) > width) {
                    lines.push_back(std::move(line));
                    line = Line{};
                }
            }
            line.pieces.push_back(piece);
        } else if (!line.pieces.empty()) {
            line.pieces.back().spaceAfter += piece.spaceAfter;
        }
        if (piece.newlineAfter) {
            line.hardEnd = true;
            lines.push_back(std::move(line));
            line = Line{};
        }
    }
    if (!line.pieces.empty() || lines.empty()) lines.push_back(std::move(line));
    return lines;
}

QStringList textsOf(const std::vector<Line>& lines) {
    QStringList texts;
    for (const Line& line : lines) texts << textOf(line.pieces);
    return texts;
}

QStringList wrapPieces(const std::vector<Piece>& given, const Measure& measure, int width) {
    return textsOf(fillLines(pathsBrokenToFit(given, measure, width), measure, width));
}

int widestPiece(const std::vector<Piece>& all, const Measure& measure) {
    int widest = 0;
    for (const Piece& piece : all) widest = std::max(widest, measure(piece.text));
    return widest;
}

// The widest part that no width breaks: a path's parts count one by one.
int widestPart(const std::vector<Piece>& all, const Measure& measure) {
    return widestPiece(pathsBrokenToFit(all, measure, 0), measure);
}

// A last line that fills less than a quarter of the width stands alone.
bool isRemnant(const QString& line, const Measure& measure, int width) {
    return 4 * measure(line) < width;
}

QStringList wrapPiecesEvenly(const std::vector<Piece>& given, const Measure& measure, int width) {
    std::vector<Line> lines = fillLines(pathsBrokenToFit(given, measure, width), measure, width);
    // The lines fill the width; only a last line that would stand alone
    // takes the pieces it needs from the line before, as long as that line
    // stays the longer of the two and the text does not end it there.
    while (lines.size() >= 2) {
        Line& before = lines[lines.size() - 2];
        Line& last = lines.back();
        if (before.hardEnd || before.pieces.size() < 2 ||
            !isRemnant(textOf(last.pieces), measure, width))
            break;
        std::vector<Piece> longer = last.pieces;
        longer.insert(longer.begin(), before.pieces.back());
        std::vector<Piece> shorter(before.pieces.begin(), before.pieces.end() - 1);
        const int longerWidth = measure(textOf(longer));
        if (longerWidth > width || measure(textOf(shorter)) < longerWidth) break;
        before.pieces = std::move(shorter);
        last.pieces = std::move(longer);
    }
    return textsOf(lines);
}

}  // namespace

QStringList wrapAtSpaces(const QString& text, const QFontMetrics& metrics, int width) {
    return wrapPieces(pieces(text), Measure(metrics), width);
}

QStringList wrapEvenly(const QString& text, const QFontMetrics& metrics, int width) {
    return wrapPiecesEvenly(pieces(text), Measure(metrics), width);
}

int widestUnbreakable(const QString& text, const QFontMetrics& metrics) {
    return widestPart(pieces(text), Measure(metrics));
}

int linesHeight(int lines, const QFontMetrics& metrics) {
    return lines <= 0 ? 0 : lines * metrics.lineSpacing() - metrics.leading();
}

// What a label measured in its font: each line's width and each text's
// pieces. The layout asks for the same texts at many widths, and at each
// the lines share their beginnings: a width measured once is not measured
// again while the font stays the same (each measure shapes the whole line).
struct MeasuredTexts {
    QFont font;
    QHash<QString, int> widths;
    QHash<QString, std::vector<Piece>> pieces;

    const std::vector<Piece>& piecesOf(const QString& text) {
        auto known = pieces.find(text);
        if (known == pieces.end()) known = pieces.insert(text, gui::pieces(text));
        return *known;
    }
};

WrappingLabel::WrappingLabel(QWidget* parent) : WrappingLabel(QString(), parent) {}

WrappingLabel::WrappingLabel(const QString& text, QWidget* parent)
    : QLabel(text, parent), m_measured(std::make_unique<MeasuredTexts>()) {
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
}

WrappingLabel::~WrappingLabel() = default;

void WrappingLabel::setReservedTexts(const QStringList& texts) {
    m_reserved = texts;
    m_heights.clear();
    updateGeometry();
}

void WrappingLabel::setTone(TextTone tone) {
    m_tone = tone;
    update();
}

int WrappingLabel::horizontalMargins() const {
    const QMargins margins = contentsMargins();
    return margins.left() + margins.right() + 2 * std::max(margin(), 0);
}

int WrappingLabel::verticalMargins() const {
    const QMargins margins = contentsMargins();
    return margins.top() + margins.bottom() + 2 * std::max(margin(), 0);
}

int WrappingLabel::textHeight(const QString& text, int width) const {
    const QFontMetrics metrics(font());
    const Measure measure(metrics, &m_measured->widths);
    return linesHeight(
        static_cast<int>(wrapPieces(m_measured->piecesOf(text), measure, width).size()), metrics);
}

bool WrappingLabel::hasHeightForWidth() const {
    return wordWrap() || QLabel::hasHeightForWidth();
}

int WrappingLabel::heightForWidth(int width) const {
    if (!wordWrap()) return QLabel::heightForWidth(width);
    return tallestTextHeight(std::max(width - horizontalMargins(), 1)) + verticalMargins();
}

void WrappingLabel::forgetIfChanged() const {
    if (font() != m_measured->font) {
        m_measured->widths.clear();
        m_measured->font = font();
    }
    if (text() == m_rememberedText && font() == m_rememberedFont) return;
    m_heights.clear();
    m_shownWidth = -1;
    m_rememberedText = text();
    m_rememberedFont = font();
}

const QStringList& WrappingLabel::shownLines(int width) const {
    forgetIfChanged();
    if (width != m_shownWidth) {
        const QFontMetrics metrics(font());
        m_shownLines = wrapPiecesEvenly(m_measured->piecesOf(text()),
                                        Measure(metrics, &m_measured->widths), width);
        m_shownWidth = width;
    }
    return m_shownLines;
}

int WrappingLabel::tallestTextHeight(int width) const {
    forgetIfChanged();
    if (auto known = m_heights.find(width); known != m_heights.end()) return known->second;
    int height = textHeight(text(), width);
    for (const QString& reserved : m_reserved)
        height = std::max(height, textHeight(reserved, width));
    m_heights.emplace(width, height);
    return height;
}

QSize WrappingLabel::sizeHint() const {
    if (!wordWrap()) return QLabel::sizeHint();
    forgetIfChanged();
    const QFontMetrics metrics(font());
    const Measure measure(metrics, &m_measured->widths);
    int natural = measure(text());
    for (const QString& reserved : m_reserved) natural = std::max(natural, measure(reserved));
    const int width = std::max(std::min(natural, columnWidth(metrics) * kPreferredColumns),
                               minimumSizeHint().width() - horizontalMargins()) +
                      horizontalMargins();
    return QSize(width, heightForWidth(width));
}

QSize WrappingLabel::minimumSizeHint() const {
    if (!wordWrap()) return QLabel::minimumSizeHint();
    forgetIfChanged();
    const QFontMetrics metrics(font());
    const Measure measure(metrics, &m_measured->widths);
    int widest = widestPart(m_measured->piecesOf(text()), measure);
    for (const QString& reserved : m_reserved)
        widest = std::max(widest, widestPart(m_measured->piecesOf(reserved), measure));
    const int width = widest + horizontalMargins();
    return QSize(width, heightForWidth(width));
}

QStringList WrappingLabel::lines() const {
    return shownLines(std::max(contentsRect().width() - 2 * std::max(margin(), 0), 1));
}

QPalette WrappingLabel::textPalette() const {
    // Taken from the palette at each paint, so that it follows a change of
    // palette (light to dark).
    QPalette colours = palette();
    if (m_tone == TextTone::Secondary)
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
            colours.setColor(group, foregroundRole(), secondaryTextColour(palette()));
    return colours;
}

void WrappingLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    drawFrame(&painter);
    const QRect area = contentsRect().adjusted(std::max(margin(), 0), std::max(margin(), 0),
                                               -std::max(margin(), 0), -std::max(margin(), 0));
    const QPalette colours = textPalette();
    if (!wordWrap()) {
        // As QLabel draws plain text, in the label's tone.
        style()->drawItemText(
            &painter, area,
            static_cast<int>(QStyle::visualAlignment(layoutDirection(), alignment())), colours,
            isEnabled(), text(), foregroundRole());
        return;
    }
    const QFontMetrics metrics(font());
    const QStringList& shown = shownLines(std::max(area.width(), 1));
    const int blockHeight = linesHeight(static_cast<int>(shown.size()), metrics);
    int top = area.top();
    if (alignment() & Qt::AlignVCenter)
        top += std::max((area.height() - blockHeight) / 2, 0);
    else if (alignment() & Qt::AlignBottom)
        top += std::max(area.height() - blockHeight, 0);
    const Qt::Alignment horizontal =
        QStyle::visualAlignment(layoutDirection(), alignment() & Qt::AlignHorizontal_Mask);
    for (const QString& line : shown) {
        const QRect lineArea(area.left(), top, area.width(), metrics.height());
        style()->drawItemText(&painter, lineArea, static_cast<int>(horizontal | Qt::AlignTop),
                              colours, isEnabled(), line, foregroundRole());
        top += metrics.lineSpacing();
    }
}

}  // namespace archvane::gui
