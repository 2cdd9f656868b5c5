// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// UTF-8 validity for the pane, which sees only the boundary: the one reading
// of well-formed UTF-8 (base/utf8.h) handed on by the platform library.

#include <string_view>

#include "platform/export.h"

namespace archvane::platform {

/// True when `text` is well-formed UTF-8: no overlong forms, no surrogate
/// code points, nothing above U+10FFFF (base::isValidUtf8).
ARCHVANE_PLATFORM_API bool isValidUtf8(std::string_view text);

}  // namespace archvane::platform
