// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/control_entry.h"

namespace archvane::host {

// These accessors trust kind: static_cast checks nothing at run time, so whoever fills an entry
// must set kind to the real class of control. For any other kind they return null, which callers
// can test.
platform::Matrix* ControlEntry::matrix() const {
    return kind == ControlKind::Matrix ? static_cast<platform::Matrix*>(control) : nullptr;
}
platform::TextField* ControlEntry::textField() const {
    return kind == ControlKind::TextField ? static_cast<platform::TextField*>(control) : nullptr;
}
platform::Button* ControlEntry::button() const {
    return kind == ControlKind::Button ? static_cast<platform::Button*>(control) : nullptr;
}
platform::AuthorizationView* ControlEntry::authorizationView() const {
    return kind == ControlKind::AuthorizationView
               ? static_cast<platform::AuthorizationView*>(control)
               : nullptr;
}

}  // namespace archvane::host
