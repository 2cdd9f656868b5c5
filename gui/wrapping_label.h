// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A label whose text wraps only where a person expects a line to end: at
// spaces, and between the phrases of Japanese (which puts no spaces between
// words; base/line_breaks.h), never inside a word such as "/usr/bin/lipo",
// "64-bit" or "x86_64". Qt's own wrapping follows the Unicode line-breaking
// rules, which also break after "/" and "-", and between any two kana.
//
// It can also keep room for texts it does not show yet, so that a window
// sized for it keeps its size when the text changes.

#include <QFontMetrics>
#include <QLabel>
#include <QString>
#include <QStringList>
#include <memory>
#include <unordered_map>

namespace archvane::gui {

/// Splits `text` into the lines it wraps to in `width` pixels of `metrics`'
/// font. A line ends at a space (which goes with it), at a newline, or
/// between two characters of which one is a wide East Asian one, except
/// before closing punctuation and after opening punctuation. A word wider
/// than `width` keeps a line of its own and is not cut, unless it is a path
/// ("/a/b/c.plist"), which then ends lines after its "/"s. Lines carry no
/// trailing spaces.
QStringList wrapAtSpaces(const QString& text, const QFontMetrics& metrics, int width);

/// The lines of wrapAtSpaces, which fill the width, without a short last
/// line standing alone ("す。", "kernel."): when the last line would fill
/// less than a quarter of `width`, it takes as many pieces from the end of
/// the line before as it needs, while that line stays the longer one. The
/// text keeps its height, and its other lines their length.
QStringList wrapEvenly(const QString& text, const QFontMetrics& metrics, int width);

/// The width of the widest part of `text` that cannot be wrapped (of a path,
/// its widest part between "/"s).
int widestUnbreakable(const QString& text, const QFontMetrics& metrics);

/// The height `lines` lines of `metrics`' font take.
int linesHeight(int lines, const QFontMetrics& metrics);

/// How strongly a label's text stands out: Secondary for the footer's small
/// print, in a dimmer colour that still reads well (secondaryTextColour).
enum class TextTone { Primary, Secondary };

/// What a label measured in its font (wrapping_label.cpp).
struct MeasuredTexts;

class WrappingLabel : public QLabel {
    Q_OBJECT
  public:
    explicit WrappingLabel(QWidget* parent = nullptr);
    explicit WrappingLabel(const QString& text, QWidget* parent = nullptr);
    ~WrappingLabel() override;

    /// Texts the label keeps room for besides its own: its height for a
    /// width is that of the tallest of them and its text.
    void setReservedTexts(const QStringList& texts);
    const QStringList& reservedTexts() const { return m_reserved; }

    void setTone(TextTone tone);
    TextTone tone() const { return m_tone; }

    /// The lines the text is drawn in at the label's present width.
    QStringList lines() const;

    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    /// The palette the text is drawn with: the label's, in its tone.
    QPalette textPalette() const;
    int textHeight(const QString& text, int width) const;
    /// The height of the tallest of the text and the reserved texts wrapped
    /// in `width`, remembered per width for as long as the texts and the
    /// font stay the same: layouts ask for the same widths again and again,
    /// and each answer wraps every text anew.
    int tallestTextHeight(int width) const;
    /// The lines the text is drawn in at `width` (wrapEvenly), remembered for
    /// the last width drawn while the text and the font stay the same: each
    /// paint of an unchanged label would wrap it anew.
    const QStringList& shownLines(int width) const;
    /// Drops what is remembered when the text or the font changed (the
    /// widths measured, only when the font did).
    void forgetIfChanged() const;
    int horizontalMargins() const;
    int verticalMargins() const;

    QStringList m_reserved;
    TextTone m_tone = TextTone::Primary;
    mutable QString m_rememberedText;  // the text and font the remembered wraps are for
    mutable QFont m_rememberedFont;
    mutable std::unordered_map<int, int> m_heights;  // width to height
    mutable int m_shownWidth = -1;                   // -1: no lines remembered
    mutable QStringList m_shownLines;
    /// Each line's width in the label's font and each text's pieces, kept
    /// while the font stays the same.
    std::unique_ptr<MeasuredTexts> m_measured;
};

}  // namespace archvane::gui
