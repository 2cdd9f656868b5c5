#pragma once

// The property-list module: the one place that knows libplist. Parses XML
// and binary property lists into platform::PlistValue and writes them back.
// It refuses input that would make the library misbehave (nesting deeper
// than the limit, binary lists whose shared objects expand past the node
// cap) and checks every value's type and every string's UTF-8 before it
// hands a value out; a refused input is an ordinary parse failure.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "platform/property_list.h"

namespace archvane::plist {

enum class Format { Xml, Binary };

struct ParseLimits {
    std::size_t maxDepth = 512;          // containers inside containers
    std::size_t maxNodes = 1'000'000;    // values after expanding shared references
};

struct ParseResult {
    std::optional<platform::PlistValue> value;  // set on success
    std::string error;                          // a description when `value` is empty
    std::optional<Format> format;               // the format that was read
};

/// Parses XML or binary property-list bytes.
ParseResult parse(std::span<const std::uint8_t> bytes, const ParseLimits& limits = {});

/// Reads and parses the file; the error names the file.
ParseResult parseFile(const std::filesystem::path& path, const ParseLimits& limits = {});

/// The property list in the given format. Reals are written independent of
/// the process locale.
std::string serialize(const platform::PlistValue& value, Format format);

}  // namespace archvane::plist
