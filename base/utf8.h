// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// UTF-8, for every place that takes outside bytes as text (tool output,
// property-list strings, strings tables, what reaches a terminal) and every
// place that writes a code point: one reading of what well-formed UTF-8 is,
// and one writer. Header-only and needing nothing, so that the platform
// boundary can hand it to the pane too (platform/utf8_check.h).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace archvane::base {

/// The length of the well-formed UTF-8 sequence that starts at `text[at]`
/// (`at` within `text`), or 0 when none does: an overlong form, a surrogate
/// code point, one above U+10FFFF, a sequence cut short or a byte that
/// begins none.
inline std::size_t utf8Length(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char lead = byte(0);
    const std::size_t length = lead < 0x80           ? 1
                               : (lead >> 5) == 0x6  ? 2
                               : (lead >> 4) == 0xe  ? 3
                               : (lead >> 3) == 0x1e ? 4
                                                     : 0;
    if (length == 0 || at + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i)
        if ((byte(i) & 0xc0) != 0x80) return 0;
    // Overlong forms and surrogates are not well-formed, nor is anything
    // above U+10FFFF.
    if (length == 2 && lead < 0xc2) return 0;
    if (length == 3 && lead == 0xe0 && byte(1) < 0xa0) return 0;
    if (length == 3 && lead == 0xed && byte(1) >= 0xa0) return 0;
    if (length == 4 &&
        (lead > 0xf4 || (lead == 0xf0 && byte(1) < 0x90) || (lead == 0xf4 && byte(1) >= 0x90)))
        return 0;
    return length;
}

/// The code point of `sequence`, one well-formed sequence (utf8Length says
/// how long).
inline char32_t codePointOf(std::string_view sequence) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(sequence[i]); };
    switch (sequence.size()) {
        case 1:
            return byte(0);
        case 2:
            return (char32_t{byte(0)} & 0x1f) << 6 | (byte(1) & 0x3f);
        case 3:
            return (char32_t{byte(0)} & 0x0f) << 12 | (char32_t{byte(1)} & 0x3f) << 6 |
                   (byte(2) & 0x3f);
        default:
            return (char32_t{byte(0)} & 0x07) << 18 | (char32_t{byte(1)} & 0x3f) << 12 |
                   (char32_t{byte(2)} & 0x3f) << 6 | (byte(3) & 0x3f);
    }
}

/// Whether `text` is well-formed UTF-8 throughout.
inline bool isValidUtf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = utf8Length(text, at);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

/// Appends `c`, a code point up to U+10FFFF, written as UTF-8.
inline void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace archvane::base
