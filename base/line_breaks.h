// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Text in lines. Where it may be broken, by the rules a reader of each of our
// languages expects: at spaces; in Japanese between phrases (bunsetsu), not
// between any two characters: after a word's trailing kana (the particles
// and endings written in hiragana, "カーネルを|選択して"), after a clause's
// mark ("、", "。") and around brackets, never inside a run of kana or of
// kanji ("パスワード", "起動時"), never before a particle, even across a
// space ("Mac で"), and never between a number and its counter ("64
// ビット"); no line begins with a closing mark or a small kana and none
// ends with an opening one (kinsoku); and never at a space that French puts
// inside « » or before ? and ! (they hold the words together). The window's
// labels and the terminal's help both break text here. And how a help is
// laid out on a terminal.

#include <string>
#include <string_view>
#include <vector>

namespace archvane::base {

/// Where a line may end, besides a line end in the text. A narrower choice
/// gives fewer and longer pieces; every choice keeps the rules above.
enum class Breaks {
    AfterPunctuation,  // only after a Japanese comma or full stop ("、", "。")
    AtSpaces,          // there and at spaces
    Everywhere,        // there, at spaces and between Japanese phrases
};

/// A piece of text that is never broken inside, and what follows it.
struct LinePiece {
    std::u32string text;
    std::u32string spaceAfter;  // the spaces that follow it, if any
    bool newlineAfter = false;  // a line ends after it whatever the width
};

/// `text` cut into the pieces between which a line may end.
std::vector<LinePiece> linePieces(std::u32string_view text, Breaks breaks = Breaks::Everywhere);

/// The columns `text` (UTF-8) takes on a terminal: an East Asian wide or
/// full-width character two, any other character one.
std::size_t terminalColumns(std::string_view text);

/// How wide a help's lines may be: a terminal's default width.
inline constexpr std::size_t kHelpColumns = 80;

/// `text` broken into lines of at most `columns` columns (as
/// terminalColumns counts them), the first of them starting at column
/// `start` (what comes before it on that line is the caller's), each later
/// one indented by `indent` spaces. It breaks where linePieces
/// allows and keeps the line ends of `text`; a piece wider than a line
/// stays whole, on a line of its own.
std::string wrapForTerminal(std::string_view text, std::size_t start, std::size_t indent,
                            std::size_t columns = kHelpColumns);

/// One row of a help's list of options or commands: "  " and `name` padded
/// to `width` columns (as terminalColumns counts them, so that Japanese
/// lines up), then `description` wrapped to kHelpColumns, each of its later
/// lines indented to the same column; a name too wide for the column puts
/// the description on the next line.
std::string helpRow(std::string_view name, std::string_view description, std::size_t width);

}  // namespace archvane::base
