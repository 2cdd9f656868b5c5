// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What an action or a deferred call passes along: its sender or its one
// argument. Actions and deferred calls reach the controller by selector name
// ("switchCPUArchitecture:") through the table the controller publishes.

#include <cstdint>
#include <string>
#include <variant>

namespace archvane::platform {

class Control;

/// A boxed number, as a deferred call's argument.
struct Number {
    std::int64_t value = 0;
    int intValue() const { return static_cast<int>(value); }
    friend bool operator==(const Number&, const Number&) = default;
};

/// The argument of an action (its sender) or of a deferred call.
using Argument = std::variant<std::monostate, Control*, Number>;

/// Something that answers actions by selector name.
class Responder {
  public:
    virtual ~Responder() = default;
    /// Performs the action named `selector` with `argument`; false when this
    /// responder has no such action.
    virtual bool performAction(const std::string& selector, const Argument& argument) = 0;
};

}  // namespace archvane::platform
