// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The firmware variables as the simulated Mac keeps them (nvram.plist): the
// one layout they are written in, what `nvram -xp` prints of them, and the
// mark (nvram_store_mark.h) that lets the small nvram program copy a store
// out when its bytes are exactly that.

#include <optional>
#include <string>
#include <string_view>

#include "macsim/atomic_file.h"
#include "platform/property_list.h"

namespace archvane::macsim {

/// The bytes of a store that holds `variables`: the XML property list the
/// simulated Mac writes them in.
std::string storeBytes(const platform::PlistDictionary& variables);

/// What `nvram -xp` prints of `variables`: the store's XML with the control
/// characters of its strings written as character references ("&#x1b;"),
/// which a property-list reader turns back into the same characters, so
/// that nothing in the firmware variables can drive the terminal it is shown
/// on; the tabs and line ends of the layout (and of the values) stay.
std::string printedVariables(const platform::PlistDictionary& variables);

/// Serialized XML with its control characters escaped as printedVariables
/// does (the same text where there are none, without a copy).
std::string escapeControlCharactersInXml(std::string xml);

/// The mark for a store whose bytes are `contents` (the attribute
/// MACSIM_STORE_MARK_ATTRIBUTE), when `contents`, read as nvram reads the
/// store, print as exactly these bytes with `nvram -xp` and are small enough
/// for the small program to copy out; nothing otherwise (a value with a
/// control character, which the print escapes, or a store too large).
std::optional<ExtendedAttribute> storeMark(std::string_view contents);

}  // namespace archvane::macsim
