// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/line_breaks.h"

#include "base/text.h"

namespace archvane::base {

namespace {

bool isSpace(char32_t c) {
    return c == U' ' || c == U'\t' || c == U'\u3000';
}

// Characters of the scripts that wrap between any two of them.
bool isWide(char32_t c) {
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) ||
           (c >= 0x3041 && c <= 0x33FF) || (c >= 0x3400 && c <= 0x4DBF) ||
           (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
           (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) ||
           (c >= 0x20000 && c <= 0x3FFFD);
}

// Japanese line-breaking rules (kinsoku), and French spacing (a space
// before "?" or after "«"): no line begins with these...
bool mayNotStartLine(char32_t c) {
    static constexpr std::u32string_view kClosing =
        U"、。，．・：；？！ー―‐〜～…‥）」』】〕〉》〙〗｝］｠ヽヾゝゞ々〻"
        U"ぁぃぅぇぉっゃゅょゎゕゖァィゥェォッャュョヮヵヶ)]}.,:;!?%»›";
    return kClosing.find(c) != std::u32string_view::npos;
}
// ...and none ends with these.
bool mayNotEndLine(char32_t c) {
    static constexpr std::u32string_view kOpening = U"（「『【〔〈《〘〖｛［｟([{«‹¿¡";
    return kOpening.find(c) != std::u32string_view::npos;
}

// Japanese punctuation that ends a clause: the best place for a line to end.
bool endsClause(char32_t c) {
    return c == U'、' || c == U'。' || c == U'，' || c == U'．';
}

bool isHiragana(char32_t c) {
    return c >= 0x3041 && c <= 0x309F;
}

// Marks after which a Japanese phrase ends: a clause's, a colon's, a
// question's, and a closing bracket's.
bool endsPhraseMark(char32_t c) {
    return endsClause(c) || std::u32string_view(U"：；？！）」』】〕〉》〙〗｝］｠").find(c) !=
                                std::u32string_view::npos;
}

bool opensPhraseMark(char32_t c) {
    return std::u32string_view(U"（「『【〔〈《〘〖｛［｟").find(c) != std::u32string_view::npos;
}

// Whether a Japanese phrase ends between `previous` and `next`, which touch
// and of which one is wide. `kanaRun` is the run of hiragana that ends
// with `previous` (empty when `previous` is none).
bool phraseEndsBetween(char32_t previous, char32_t next, std::u32string_view kanaRun) {
    if (endsPhraseMark(previous)) return !isHiragana(next) || endsClause(previous);
    if (opensPhraseMark(next)) return true;
    // A word's trailing kana end its phrase where something else begins,
    // except the honorific お or ご that begins a word ("お使い").
    if (isHiragana(previous) && !isHiragana(next)) return !(kanaRun == U"お" || kanaRun == U"ご");
    return false;
}

// Whether a space between `previous` and `next` (with Japanese on one side)
// holds them together: a particle belongs to the word before it ("Mac で"),
// a counter to its number ("64 ビット"), a Latin word to the kana-less
// word before it ("ビット CPU").
bool spaceHoldsJapanese(char32_t previous, char32_t next) {
    if (isHiragana(next)) return true;
    if (isWide(next) && !isWide(previous)) return true;
    if (isWide(previous) && !isWide(next))
        return !isHiragana(previous) && !endsPhraseMark(previous);
    return false;
}

}  // namespace

std::vector<LinePiece> linePieces(std::u32string_view text, Breaks breaks) {
    std::vector<LinePiece> result;
    LinePiece current;
    char32_t previous = 0;   // the last character of `current`, 0: none
    std::u32string kanaRun;  // the hiragana that end `current`
    auto flush = [&] {
        if (!current.text.empty() || !current.spaceAfter.empty() || current.newlineAfter)
            result.push_back(std::move(current));
        current = LinePiece{};
        previous = 0;
        kanaRun.clear();
    };
    for (const char32_t c : text) {
        if (c == U'\n') {
            current.newlineAfter = true;
            flush();
            continue;
        }
        if (isSpace(c)) {
            current.spaceAfter += c;
            continue;
        }
        if (!current.spaceAfter.empty()) {
            if (mayNotStartLine(c) || mayNotEndLine(previous) ||
                breaks == Breaks::AfterPunctuation ||
                ((isWide(previous) || isWide(c)) && spaceHoldsJapanese(previous, c))) {
                // "ordinateur ?", "« mot »": the space holds them together.
                current.text += current.spaceAfter;
                current.spaceAfter.clear();
            } else {
                flush();
            }
        } else if (previous != 0 && (isWide(previous) || isWide(c)) && !mayNotStartLine(c) &&
                   !mayNotEndLine(previous) &&
                   (breaks == Breaks::Everywhere ? phraseEndsBetween(previous, c, kanaRun)
                                                 : endsClause(previous))) {
            flush();
        }
        if (isHiragana(c))
            kanaRun += c;
        else
            kanaRun.clear();
        current.text += c;
        previous = c;
    }
    flush();
    return result;
}

namespace {

// The columns `points` take on a terminal.
std::size_t columnsOf(std::u32string_view points) {
    std::size_t columns = 0;
    for (const char32_t code : points) {
        const bool wide =
            (code >= 0x1100 && code <= 0x115F) || (code >= 0x2E80 && code <= 0xA4CF) ||
            (code >= 0xAC00 && code <= 0xD7A3) || (code >= 0xF900 && code <= 0xFAFF) ||
            (code >= 0xFE30 && code <= 0xFE4F) || (code >= 0xFF00 && code <= 0xFF60) ||
            (code >= 0xFFE0 && code <= 0xFFE6);
        columns += wide ? 2 : 1;
    }
    return columns;
}

}  // namespace

std::size_t terminalColumns(std::string_view text) {
    return columnsOf(codePoints(text));
}

std::string wrapForTerminal(std::string_view text, std::size_t start, std::size_t indent,
                            std::size_t columns) {
    const std::string newLine = "\n" + std::string(indent, ' ');
    std::string result;
    result.reserve(text.size());
    std::size_t column = start;
    bool lineHasText = false;     // a piece is on the line: the next may go below it
    std::u32string pendingSpace;  // the spaces after the last piece, kept if one follows
    for (const LinePiece& piece : linePieces(codePoints(text))) {
        if (!piece.text.empty()) {
            const std::size_t width = columnsOf(piece.text);
            const std::size_t spaceWidth = columnsOf(pendingSpace);
            if (lineHasText && column + spaceWidth + width > columns) {
                result += newLine;
                column = indent;
            } else {
                result += utf8Of(pendingSpace);
                column += spaceWidth;
            }
            result += utf8Of(piece.text);
            column += width;
            lineHasText = true;
        }
        // Spaces that begin a line are the text's own indent: the line gets ours.
        pendingSpace = lineHasText ? piece.spaceAfter : std::u32string();
        if (piece.newlineAfter) {
            result += newLine;
            column = indent;
            lineHasText = false;
            pendingSpace.clear();
        }
    }
    return result;
}

std::string helpRow(std::string_view name, std::string_view description, std::size_t width) {
    std::string row = "  " + std::string(name);
    const std::size_t used = terminalColumns(row);
    if (description.empty()) return row + "\n";
    row += used >= width ? "\n" + std::string(width, ' ') : std::string(width - used, ' ');
    return row + wrapForTerminal(description, width, width) + "\n";
}

}  // namespace archvane::base
