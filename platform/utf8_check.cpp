// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/utf8_check.h"

#include "base/utf8.h"

namespace archvane::platform {

// Forwards to the base library, so both give the same verdict.
bool isValidUtf8(std::string_view text) {
    return base::isValidUtf8(text);
}

}  // namespace archvane::platform
