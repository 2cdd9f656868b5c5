// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Outside text made safe for where it is shown: a terminal, which acts on
// control characters and is misled by direction overrides, and the machine's
// log, whose lines are read back word by word.

#include <string>
#include <string_view>

namespace archvane::base {

/// The length of the valid UTF-8 sequence that starts at `text[at]`, or 0
/// when none does (an overlong form, a surrogate, a cut sequence).
std::size_t utf8Length(std::string_view text, std::size_t at);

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
/// character that changes the direction or hides in the text (U+061C,
/// U+200B to U+200F, U+202A to U+202E, U+2060 to U+2069, U+FEFF) and every
/// byte that is not part of valid UTF-8 written as %xx (each byte of it),
/// and '%' as `percent` says. Tabs and line ends are escaped too: one value
/// is one line.
std::string escapeForTerminal(std::string_view text, Percent percent);

/// Text of several lines as escapeForTerminal writes each (with '%' kept):
/// the line ends stay, everything else that could drive the terminal does
/// not.
std::string escapeLinesForTerminal(std::string_view text);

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
