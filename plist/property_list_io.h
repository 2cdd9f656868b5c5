// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The property-list module: the one place that knows libplist. Parses XML
// and binary property lists into platform::PlistValue and writes them back.
// It refuses input that would make the library misbehave (nesting deeper
// than the limit, binary lists whose shared objects expand past the node
// cap) and checks every value's type and every string's UTF-8 before it
// hands a value out; a refused input is an ordinary parse failure.
//
// What a value can hold, and so what parsing refuses:
// - integers are int64: an unsigned value above INT64_MAX is refused, not
//   clamped, so that no reader sees a different number than the writer meant;
//   XML integers with a leading zero ("010") are refused too, since libplist
//   would read them as octal;
// - dates are seconds since 2001-01-01 00:00:00 UTC, within the 32-bit
//   seconds libplist holds (about 1933 to 2069); XML dates carry whole
//   seconds, binary ones microseconds;
// - strings and keys are valid UTF-8 without NUL characters;
// - null, UID and set objects of binary lists have no value here.
// Number reading and writing do not depend on the process locale.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "base/error.h"
#include "platform/property_list.h"

namespace archvane::plist {

enum class Format { Xml, Binary };

struct ParseLimits {
    std::size_t maxDepth = 512;               // containers inside containers (at most 4096)
    std::size_t maxNodes = 1'000'000;         // values after expanding shared references
    std::size_t maxBytes = 64 * 1024 * 1024;  // size of the input
};

/// A parsed property list and the format it was written in.
struct PropertyList {
    platform::PlistValue value;
    Format format = Format::Xml;
};

/// A property list, or why the bytes are none: base::kInvalidData with a
/// description of what is refused (for a file, the errno of a read that
/// failed).
using ParseResult = base::Result<PropertyList>;

/// Parses XML or binary property-list bytes. Empty input is a failure.
ParseResult parse(std::span<const std::uint8_t> bytes, const ParseLimits& limits = {});

/// Reads the file (a regular file of at most limits.maxBytes, base::readFile)
/// and parses it; the error begins with the file's path.
ParseResult parseFile(const std::filesystem::path& path, const ParseLimits& limits = {});

/// The property list in the given format: XML as Apple's tools write it
/// (declaration, DOCTYPE, tab indentation) or bplist00. Reals are written
/// independent of the process locale. The value is written as given: a
/// string is written up to its first NUL, a date is clamped to the range
/// above, and strings that are not UTF-8 are not repaired (parse refuses
/// them).
[[nodiscard]] std::string serialize(const platform::PlistValue& value, Format format);

}  // namespace archvane::plist
