// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzzes the strings-table parser: any bytes either give a table whose keys
// and values are UTF-8, or an error that names the file and a line.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "localization/strings_table.h"

namespace {

// Decodes each sequence in full instead of only matching byte patterns, so overlong forms,
// surrogates and values past U+10FFFF fail too. Empty text passes.
bool isUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t length = c < 0x80             ? 1
                             : (c & 0xE0) == 0xC0 ? 2
                             : (c & 0xF0) == 0xE0 ? 3
                             : (c & 0xF8) == 0xF0 ? 4
                                                  : 0;
        // Zero marks a byte that cannot start a sequence, such as a lone continuation byte. Since
        // i is below the size, the subtraction cannot wrap, and the check keeps the reads of
        // text[i + k] inside the text.
        if (length == 0 || text.size() - i < length) return false;
        // The shift leaves the lead byte's payload bits: for E2 82 AC the mask is 0x0F, giving 2,
        // then 0x82, then 0x20AC.
        std::uint32_t codePoint = length == 1 ? c : c & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            codePoint = codePoint << 6 | (next & 0x3F);
        }
        // Indexed by sequence length, the smallest code point that needs that many bytes: C0 80
        // decodes to 0, below 0x80, and is refused as overlong.
        static constexpr std::uint32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
        if (codePoint < kMinimum[length] || codePoint > 0x10FFFF ||
            (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string fileName = "Fuzz.strings";
    const auto result = archvane::localization::parseStringsTable(std::span(data, size), fileName);
    if (!result) {
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test.
        if (result.error().message.rfind(fileName + ":", 0) != 0) {
            std::fprintf(stderr, "the error does not name the file: %s\n",
                         result.error().message.c_str());
            std::abort();
        }
        return 0;
    }
    for (const auto& [key, value] : *result) {
        if (!isUtf8(key) || !isUtf8(value)) {
            std::fprintf(stderr, "the table holds text that is not UTF-8\n");
            std::abort();
        }
    }
    return 0;
}
