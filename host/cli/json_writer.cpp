/*
 * Builds JSON by appending to one string, so nothing already written is revisited. Keys and
 * values, containers included, first pass through beforeValue(), which decides from the stack of
 * open containers and the after-key flag whether a comma is due. Beginning a container pushes an
 * entry and ending it pops one. Nesting is not checked: the caller must match each begin with its
 * end.
 */
#include "host/cli/json_writer.h"

#include <cstdio>

namespace archvane::cli {

namespace {

/// The length of the valid UTF-8 sequence at the start of `text`, or 0.
std::size_t validSequenceLength(std::string_view text) {
    // Plain char may be signed: without the cast, 0xC3 could turn negative and pass the ASCII test
    // below. The text must not be empty, since byte 0 is read at once.
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(0);
    std::size_t length;
    std::uint32_t codePoint;
    if (lead < 0x80) return 1;
    // 0xC0 and 0xC1 could only start overlong forms, so they are refused here. The mask keeps the
    // lead byte's payload bits.
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2, codePoint = lead & 0x1F;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3, codePoint = lead & 0x0F;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4, codePoint = lead & 0x07;
    else
        return 0;
    // Must precede the loop, which would otherwise read past the end of a sequence cut short.
    if (text.size() < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: C3 A9 starts as 0x03 and becomes 0xE9.
        codePoint = (codePoint << 6) | (byte(i) & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((length == 3 && codePoint < 0x800) || (length == 4 && codePoint < 0x10000) ||
        (codePoint >= 0xD800 && codePoint <= 0xDFFF) || codePoint > 0x10FFFF)
        return 0;
    return length;
}

}  // namespace

std::string jsonQuote(std::string_view text) {
    std::string out = "\"";
    std::size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            std::size_t length = validSequenceLength(text.substr(i));
            if (length == 0) {
                out += "\\ufffd";
                // Skips one byte only, so what follows a broken lead survives: in E2 28 41 just E2
                // is replaced, and "(A" is kept.
                ++i;
            } else {
                out.append(text.substr(i, length));
                i += length;
            }
            continue;
        }
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                    out += escaped;
                } else {
                    out += static_cast<char>(c);
                }
        }
        ++i;
    }
    out += '"';
    return out;
}

void JsonWriter::beforeValue() {
    // The value completes a pair whose comma, if due, was written before the key.
    if (m_afterKey) {
        m_afterKey = false;
        return;
    }
    if (!m_hasElement.empty()) {
        if (m_hasElement.back()) m_text += ", ";
        m_hasElement.back() = true;
    }
}

JsonWriter& JsonWriter::beginObject() {
    beforeValue();
    m_text += '{';
    m_hasElement.push_back(false);
    return *this;
}

// Popping uncovers the parent's entry, already marked true by the matching begin, so the next
// sibling gets its comma. With no container open, pop_back() is undefined.
JsonWriter& JsonWriter::endObject() {
    m_hasElement.pop_back();
    m_text += '}';
    return *this;
}

JsonWriter& JsonWriter::beginArray() {
    beforeValue();
    m_text += '[';
    m_hasElement.push_back(false);
    return *this;
}

JsonWriter& JsonWriter::endArray() {
    m_hasElement.pop_back();
    m_text += ']';
    return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
    beforeValue();
    m_text += jsonQuote(name);
    m_text += ": ";
    // Set only after beforeValue(), which would otherwise take the key itself for a value and
    // leave out its comma.
    m_afterKey = true;
    return *this;
}

JsonWriter& JsonWriter::value(std::string_view text) {
    beforeValue();
    m_text += jsonQuote(text);
    return *this;
}

JsonWriter& JsonWriter::value(bool flag) {
    beforeValue();
    m_text += flag ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::value(std::int64_t number) {
    beforeValue();
    m_text += std::to_string(number);
    return *this;
}

JsonWriter& JsonWriter::null() {
    beforeValue();
    m_text += "null";
    return *this;
}

}  // namespace archvane::cli
