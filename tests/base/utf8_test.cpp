// SPDX-License-Identifier: GPL-3.0-or-later
// The one reading of UTF-8: what is well-formed, and the writer of a code
// point, at the edges where readers most often differ.

#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace archvane::base {
namespace {

TEST(Utf8Test, TakesWellFormedSequencesAndNothingElse) {
    struct Case {
        const char* what;
        std::string_view bytes;
        std::size_t firstLength;  // utf8Length at 0; 0 when none
    } cases[] = {
        {"ASCII", "a", 1},
        {"two bytes, the lowest", "\xC2\x80", 2},
        {"three bytes, the lowest", "\xE0\xA0\x80", 3},
        {"the last before the surrogates", "\xED\x9F\xBF", 3},
        {"four bytes, the highest code point", "\xF4\x8F\xBF\xBF", 4},
        {"an overlong two-byte form", "\xC0\x80", 0},
        {"an overlong three-byte form", "\xE0\x80\xAF", 0},
        {"an overlong four-byte form", "\xF0\x8F\xBF\xBF", 0},
        {"a surrogate", "\xED\xA0\x80", 0},
        {"above U+10FFFF", "\xF4\x90\x80\x80", 0},
        {"a lead byte no sequence has", "\xF8\x88\x80\x80\x80", 0},
        {"a continuation byte alone", "\x80", 0},
        {"a sequence cut short", "\xE2\x82", 0},
        {"a sequence broken by ASCII", "\xE2\x28\xA1", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(utf8Length(c.bytes, 0), c.firstLength);
        EXPECT_EQ(isValidUtf8(c.bytes), c.firstLength == c.bytes.size());
    }
    EXPECT_TRUE(isValidUtf8(""));
    EXPECT_FALSE(isValidUtf8("caf\xC3"));  // the end cuts the last one short
}

TEST(Utf8Test, WritesEachCodePointAsTheReaderReadsItBack) {
    for (const char32_t c : {U'\0', U'a', U'\x7F', U'\x80', U'é', U'\x7FF', U'\x800', U'\xFFFF',
                             U'\x10000', U'\x10FFFF'}) {
        std::string text;
        appendUtf8(text, c);
        const std::size_t length = utf8Length(text, 0);
        ASSERT_EQ(length, text.size()) << static_cast<unsigned>(c);
        EXPECT_EQ(codePointOf(text), c);
    }
}

}  // namespace
}  // namespace archvane::base
