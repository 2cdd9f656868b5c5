// SPDX-License-Identifier: GPL-3.0-or-later
#include "macsim/nvram_store.h"

#include <algorithm>
#include <span>

#include "base/text.h"
#include "macsim/nvram_store_mark.h"
#include "plist/property_list_io.h"

namespace archvane::macsim {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

bool isControl(std::string_view text, std::size_t at, std::size_t length) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (length == 1) return lead < 0x20 || lead == 0x7f;
    // U+0080 to U+009F: 0xc2 0x80 to 0xc2 0x9f.
    return length == 2 && lead == 0xc2 && static_cast<unsigned char>(text[at + 1]) < 0xa0;
}

/// Whether `xml` holds a control character that escapeControlCharactersInXml
/// writes as a reference. A control character is a byte below 0x20 or 0x7f,
/// which no UTF-8 sequence holds inside it, or the pair 0xc2 0x80-0x9f,
/// which is always one whole sequence: a scan of the bytes finds exactly
/// what the walk of the sequences would.
bool holdsControlCharacters(std::string_view xml) {
    for (std::size_t at = 0; at < xml.size(); ++at) {
        const auto byte = static_cast<unsigned char>(xml[at]);
        if ((byte < 0x20 && byte != '\t' && byte != '\n') || byte == 0x7f) return true;
        if (byte == 0xc2 && at + 1 < xml.size() &&
            (static_cast<unsigned char>(xml[at + 1]) & 0xe0) == 0x80)
            return true;
    }
    return false;
}

}  // namespace

std::string storeBytes(const platform::PlistDictionary& variables) {
    return plist::serialize(platform::PlistValue(variables), plist::Format::Xml);
}

std::string printedVariables(const platform::PlistDictionary& variables) {
    return escapeControlCharactersInXml(storeBytes(variables));
}

std::string escapeControlCharactersInXml(std::string xml) {
    // Most stores hold none: the text goes out as it is, without a copy.
    if (!holdsControlCharacters(xml)) return xml;
    std::string out;
    out.reserve(xml.size());
    for (std::size_t at = 0; at < xml.size();) {
        std::size_t length = base::utf8Length(xml, at);
        const auto lead = static_cast<unsigned char>(xml[at]);
        const bool layout = lead == '\t' || lead == '\n';
        if (length != 0 && isControl(xml, at, length) && !layout) {
            unsigned code = length == 1 ? lead : static_cast<unsigned char>(xml[at + 1]);
            out += "&#x";
            if (code >= 0x10) out += kHexDigits[code >> 4];
            out += kHexDigits[code & 0xf];
            out += ';';
            at += length;
            continue;
        }
        std::size_t step = std::max<std::size_t>(length, 1);
        out.append(xml, at, step);
        at += step;
    }
    return out;
}

std::optional<ExtendedAttribute> storeMark(std::string_view contents) {
    if (contents.size() > MACSIM_STORE_MARK_MAX_BYTES) return std::nullopt;
    // Read back as nvram reads a store and printed as `nvram -xp` prints
    // it: the mark says that the bytes are that print, so it is made from
    // the print itself rather than from what the writer meant to write.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(contents.data());
    plist::ParseResult parsed = plist::parse(std::span(bytes, contents.size()));
    if (!parsed) return std::nullopt;
    const platform::PlistDictionary* variables = parsed->value.dictionary();
    if (!variables || printedVariables(*variables) != contents) return std::nullopt;
    std::string digits(MACSIM_STORE_MARK_DIGITS, '0');
    macsimStoreMark(reinterpret_cast<const unsigned char*>(contents.data()), contents.size(),
                    digits.data());
    return ExtendedAttribute{MACSIM_STORE_MARK_ATTRIBUTE, std::move(digits)};
}

}  // namespace archvane::macsim
