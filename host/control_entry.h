// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// One control of a loaded interface as the host keeps it: what the
// interface resource said of it (its kind, identifier, outlet, row, alignment
// and style) beside the control the host built. The interface loader makes
// the entries; the pane host and the front ends read them.

#include <string>

#include "platform/authorization.h"
#include "platform/controls.h"

namespace archvane::host {

/// The kinds of control an interface resource holds.
enum class ControlKind { Matrix, TextField, Button, AuthorizationView };

/// How a control sits on its line.
enum class Align { Leading, Trailing, Center };

/// One control of the loaded interface, in layout order (top to bottom).
struct ControlEntry {
    ControlKind kind;
    std::string identifier;  // unique, e.g. "switcher"
    std::string outlet;      // the controller field it is connected to, or empty
    /// Entries with the same non-empty row that follow each other share a
    /// line, left to right; empty: a line of its own.
    std::string row;
    Align align = Align::Leading;
    /// A font hint for text fields: "heading", "body", "note", "small" or empty.
    std::string style;
    platform::Control* control = nullptr;  // owned by the host; never null

    platform::Matrix* matrix() const;
    platform::TextField* textField() const;
    platform::Button* button() const;
    platform::AuthorizationView* authorizationView() const;
};

}  // namespace archvane::host
