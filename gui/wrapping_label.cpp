// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/wrapping_label.h"

#include <QPainter>
#include <QStyle>
#include <algorithm>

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

QStringList wrapPieces(const std::vector<Piece>& all, const QFontMetrics& metrics, int width) {
    QStringList lines;
    QString line;          // what the line holds so far, without its trailing spaces
    QString pendingSpace;  // the spaces after it, kept only if another piece follows
    bool lineStarted = false;
    for (const Piece& piece : all) {
        if (lineStarted && !piece.text.isEmpty()) {
            const QString longer = line + pendingSpace + piece.text;
            if (metrics.horizontalAdvance(longer) <= width) {
                line = longer;
            } else {
                lines << line;
                line = piece.text;
            }
        } else if (!piece.text.isEmpty()) {
            line = piece.text;
            lineStarted = true;
        }
        pendingSpace = piece.spaceAfter;
        if (piece.newlineAfter) {
            lines << line;
            line.clear();
            pendingSpace.clear();
            lineStarted = false;
        }
    }
    if (lineStarted || lines.isEmpty()) lines << line;
    return lines;
}

int widestPiece(const std::vector<Piece>& all, const QFontMetrics& metrics) {
    int widest = 0;
    for (const Piece& piece : all) widest = std::max(widest, metrics.horizontalAdvance(piece.text));
    return widest;
}

// A last line that fills less than a third of the width stands alone.
bool endsInRemnant(const QStringList& lines, const QFontMetrics& metrics, int width) {
    return lines.size() > 1 && 3 * metrics.horizontalAdvance(lines.back()) < width;
}

}  // namespace

QStringList wrapAtSpaces(const QString& text, const QFontMetrics& metrics, int width) {
    return wrapPieces(pieces(text), metrics, width);
}

QStringList wrapEvenly(const QString& text, const QFontMetrics& metrics, int width) {
    const QStringList greedy = wrapAtSpaces(text, metrics, width);
    if (!endsInRemnant(greedy, metrics, width)) return greedy;
    // The lines end where a reader expects them to most: after a clause of
    // Japanese, else at a space, else anywhere the script allows.
    for (Breaks breaks : {Breaks::AfterPunctuation, Breaks::AtSpaces, Breaks::Everywhere}) {
        const std::vector<Piece> all = pieces(text, breaks);
        if (widestPiece(all, metrics) > width ||
            wrapPieces(all, metrics, width).size() != greedy.size())
            continue;
        // Fewer pixels never give fewer lines: the least width that still
        // gives as many is found by halving.
        int fits = width, tooNarrow = std::max(widestPiece(all, metrics), 1) - 1;
        while (fits - tooNarrow > 1) {
            const int middle = tooNarrow + (fits - tooNarrow) / 2;
            if (wrapPieces(all, metrics, middle).size() == greedy.size())
                fits = middle;
            else
                tooNarrow = middle;
        }
        const QStringList even = wrapPieces(all, metrics, fits);
        if (!endsInRemnant(even, metrics, width)) return even;
    }
    return greedy;
}

int widestUnbreakable(const QString& text, const QFontMetrics& metrics) {
    return widestPiece(pieces(text), metrics);
}

int linesHeight(int lines, const QFontMetrics& metrics) {
    return lines <= 0 ? 0 : lines * metrics.lineSpacing() - metrics.leading();
}

WrappingLabel::WrappingLabel(QWidget* parent) : WrappingLabel(QString(), parent) {}

WrappingLabel::WrappingLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
}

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
    return linesHeight(static_cast<int>(wrapAtSpaces(text, metrics, width).size()), metrics);
}

bool WrappingLabel::hasHeightForWidth() const {
    return wordWrap() || QLabel::hasHeightForWidth();
}

int WrappingLabel::heightForWidth(int width) const {
    if (!wordWrap()) return QLabel::heightForWidth(width);
    return tallestTextHeight(std::max(width - horizontalMargins(), 1)) + verticalMargins();
}

void WrappingLabel::forgetIfChanged() const {
    if (text() == m_rememberedText && font() == m_rememberedFont) return;
    m_heights.clear();
    m_shownWidth = -1;
    m_rememberedText = text();
    m_rememberedFont = font();
}

const QStringList& WrappingLabel::shownLines(int width) const {
    forgetIfChanged();
    if (width != m_shownWidth) {
        m_shownLines = wrapEvenly(text(), QFontMetrics(font()), width);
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
    const QFontMetrics metrics(font());
    int natural = metrics.horizontalAdvance(text());
    for (const QString& reserved : m_reserved)
        natural = std::max(natural, metrics.horizontalAdvance(reserved));
    const int width = std::max(std::min(natural, columnWidth(metrics) * kPreferredColumns),
                               minimumSizeHint().width() - horizontalMargins()) +
                      horizontalMargins();
    return QSize(width, heightForWidth(width));
}

QSize WrappingLabel::minimumSizeHint() const {
    if (!wordWrap()) return QLabel::minimumSizeHint();
    const QFontMetrics metrics(font());
    int widest = widestUnbreakable(text(), metrics);
    for (const QString& reserved : m_reserved)
        widest = std::max(widest, widestUnbreakable(reserved, metrics));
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
