// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/text.h"

#include <algorithm>

namespace archvane::base {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Works on bytes, not characters: U+202E, stored as e2 80 ae, becomes %e2%80%ae.
void appendPercent(std::string& out, std::string_view bytes) {
    for (char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        out += '%';
        out += kHexDigits[byte >> 4];
        out += kHexDigits[byte & 0xf];
    }
}

/// Control characters; the characters that reorder text (the direction
/// marks, embeddings, overrides and isolates); those that break a line where
/// the text has none (U+2028, U+2029); and those that show nothing, so that
/// a text can hide within another or look like another: Unicode's default
/// ignorable characters (the soft hyphen, the zero-width ones, the fillers,
/// the variation selectors, the tag characters, ...) and the interlinear
/// annotation marks.
bool actsOnTheTerminal(char32_t c) {
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) return true;
    if (c < 0xad) return false;  // the common case, quickly
    return c == 0x00ad || c == 0x034f || c == 0x061c || c == 0x115f || c == 0x1160 ||
           (c >= 0x17b4 && c <= 0x17b5) || (c >= 0x180b && c <= 0x180f) ||
           (c >= 0x200b && c <= 0x200f) || (c >= 0x2028 && c <= 0x202e) ||
           (c >= 0x2060 && c <= 0x206f) || c == 0x3164 || (c >= 0xfe00 && c <= 0xfe0f) ||
           c == 0xfeff || c == 0xffa0 || (c >= 0xfff0 && c <= 0xfffb) ||
           (c >= 0x1bca0 && c <= 0x1bca3) || (c >= 0x1d173 && c <= 0x1d17a) ||
           (c >= 0xe0000 && c <= 0xe0fff);
}

/// Walks `text` a character at a time, handing each valid one to `keep`
/// (which writes it or not) and writing the rest as %xx.
template <typename Keep>
std::string rewrite(std::string_view text, Keep keep) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = utf8Length(text, at);
        const std::string_view sequence = text.substr(at, std::max<std::size_t>(length, 1));
        if (length == 0 || actsOnTheTerminal(codePointOf(sequence)) || !keep(codePointOf(sequence)))
            appendPercent(out, sequence);
        else
            out.append(sequence);
        at += sequence.size();
    }
    return out;
}

bool plainLogCharacter(char c, LogWord kind) {
    return c > 0x20 && c < 0x7f && c != '"' && c != '%' && c != '\\' &&
           (c != '=' || kind == LogWord::Argument);
}

}  // namespace

std::u32string codePoints(std::string_view text) {
    std::u32string points;
    points.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t code = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length && i + k < text.size(); ++k)
            code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        points.push_back(code);
        i += length;
    }
    return points;
}

std::string utf8Of(std::u32string_view points) {
    std::string text;
    text.reserve(points.size());
    for (const char32_t c : points) appendUtf8(text, c);
    return text;
}

std::string escapeForTerminal(std::string_view text, Percent percent) {
    return rewrite(text, [&](char32_t c) { return percent == Percent::Kept || c != '%'; });
}

std::string escapeLinesForTerminal(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t start = 0; start < text.size();) {
        // Without a further newline find returns npos, which min turns into the end of the text.
        // Only a newline really found is written back, so "a" and "a\n" stay distinct.
        const std::size_t end = std::min(text.find('\n', start), text.size());
        out += escapeForTerminal(text.substr(start, end - start), Percent::Kept);
        if (end < text.size()) out += '\n';
        start = end + 1;
    }
    return out;
}

std::string escapeJsonForTerminal(std::string_view json) {
    std::string out;
    out.reserve(json.size());
    auto appendUnit = [&](char32_t unit) {
        out += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4) out += kHexDigits[(unit >> shift) & 0xf];
    };
    for (std::size_t at = 0; at < json.size();) {
        const std::size_t length = std::max<std::size_t>(utf8Length(json, at), 1);
        const std::string_view sequence = json.substr(at, length);
        at += length;
        // JSON outside its strings is ASCII, and writes C0 controls as \u
        // escapes already: only DEL and what lies beyond ASCII are left.
        const char32_t c = codePointOf(sequence);
        if (c < 0x7f || !actsOnTheTerminal(c)) {
            out.append(sequence);
        } else if (c < 0x10000) {
            appendUnit(c);
        } else {
            appendUnit(0xd800 + ((c - 0x10000) >> 10));
            appendUnit(0xdc00 + ((c - 0x10000) & 0x3ff));
        }
    }
    return out;
}

std::string quoteForLog(std::string_view word, LogWord kind) {
    if (!word.empty() && std::all_of(word.begin(), word.end(),
                                     [kind](char c) { return plainLogCharacter(c, kind); }))
        return std::string(word);
    // '=' is not escaped here, because the quotes already mark it as part of the word. An empty
    // word comes out as a bare pair of quotes.
    return '"' + rewrite(word, [](char32_t c) { return c != '"' && c != '%' && c != '\\'; }) + '"';
}

}  // namespace archvane::base
