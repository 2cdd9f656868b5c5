// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/error.h"

#include <system_error>

namespace archvane::base {

// Words errno values through the standard library's system category; errnoError puts the caller's
// context before those words.
std::string errnoText(int error) {
    return std::system_category().message(error);
}

Error errnoError(int error, const std::string& context) {
    return Error{error, context + ": " + errnoText(error)};
}

}  // namespace archvane::base
