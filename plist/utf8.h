#pragma once

// UTF-8 validity, shared by the parsers that hand strings to the rest of the
// system.

#include <string_view>

namespace archvane::plist {

/// True when `text` is well-formed UTF-8: no overlong forms, no surrogate
/// code points, nothing above U+10FFFF.
bool isValidUtf8(std::string_view text);

}  // namespace archvane::plist
