// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Outside text made safe for where it is shown: a terminal, which acts on
// control characters and is misled by direction overrides, and the machine's
// log, whose lines are read back word by word.

#include <string>
#include <string_view>

#include "base/utf8.h"

namespace archvane::base {

/// Each code point of `text`, read as UTF-8 leniently: a sequence cut short
/// or malformed yields what its bits spell, never an error, so that text of
/// unknown origin can still be measured.
std::u32string codePoints(std::string_view text);

/// `points` written as UTF-8.
std::string utf8Of(std::u32string_view points);

/// What escapeForTerminal does with '%' itself.
enum class Percent {
    Kept,     // left as it is: for text that is only read by a person
    Escaped,  // written as %25, so that the result reads back unambiguously
};

/// `text` as it can be printed on a terminal: every control character (C0,
/// DEL, and C1 U+0080 to U+009F, which some terminals act on as well), every
/// character that changes the direction (U+061C, U+200E, U+200F, U+202A to
/// U+202E, U+2066 to U+2069), breaks a line (U+2028, U+2029) or shows
/// nothing and so hides in the text (Unicode's default ignorable characters:
/// U+00AD, U+034F, U+115F, U+1160, U+17B4, U+17B5, U+180B to U+180F, U+200B
/// to U+200D, U+2060 to U+206F, U+3164, the variation selectors U+FE00 to
/// U+FE0F and U+E0100 to U+E01EF, U+FEFF, U+FFA0, U+FFF0 to U+FFF8, the tag
/// characters U+E0000 to U+E007F, ...; and U+FFF9 to U+FFFB), and every byte
/// that is not part of valid UTF-8 written as %xx (each byte of it), and '%'
/// as `percent` says. Tabs and line ends are escaped too: one value is one
/// line.
std::string escapeForTerminal(std::string_view text, Percent percent);

/// Text of several lines as escapeForTerminal writes each (with '%' kept):
/// the line ends stay, everything else that could drive the terminal does
/// not.
std::string escapeLinesForTerminal(std::string_view text);

/// JSON text as it can be printed on a terminal: every character inside its
/// strings that escapeForTerminal writes as %xx (and that JSON itself leaves
/// as it is: DEL, C1, the direction, invisible and separator characters) is
/// written as its \u escape (a surrogate pair beyond U+FFFF), which a JSON
/// reader reads back as the same character. `json` must be valid UTF-8, as
/// nlohmann::json's dump (with its replace handler) writes it.
std::string escapeJsonForTerminal(std::string_view json);

/// Where a word of a log line stands.
enum class LogWord {
    Argument,  // one of a list of words: '=' in it is plain
    Value,     // the value of a key=value field: '=' in it is quoted
};

/// One word of a log line. A word that is not empty and holds only
/// printable ASCII other than space, '"', '%', '\' (and '=' for a Value) is
/// written as it is; any other is put in double quotes, with '"', '%', '\',
/// control and direction characters and bytes that are not valid UTF-8
/// written as %xx. So a word from outside can never read as more words, as
/// another field, or as anything but itself.
std::string quoteForLog(std::string_view word, LogWord kind);

}  // namespace archvane::base
