// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Checks run on property-list bytes before libplist sees them. libplist 2.2.0
// recurses once per nesting level (deep input overflows the stack), copies a
// binary object once per reference to it (a few hundred bytes can expand to
// millions of nodes) and reads integers and dates into fixed-width fields
// without a range check. These scans are iterative or bounded by the depth
// limit, look at every byte at most a few times, and say what they refuse.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "plist/property_list_io.h"

namespace archvane::plist {

/// Success: the bytes may be handed to libplist. Otherwise kInvalidData,
/// with what is refused.
using GuardResult = base::Result<void>;

/// Scans XML property-list text: nesting of <dict> and <array> (comments,
/// CDATA, processing instructions and the DOCTYPE are skipped), the number of
/// values, and the text of every <integer> (decimal or 0x hex, within int64)
/// and <date> (YYYY-MM-DDTHH:MM:SSZ, within the range libplist can hold).
[[nodiscard]] GuardResult checkXml(std::string_view text, const ParseLimits& limits);

/// Walks a bplist00 file: the trailer, the offset table and every object
/// reachable from the top object, bounds-checking every offset and reference;
/// refuses cycles, nesting deeper than the limit, more values than the limit
/// once shared references are expanded, object kinds that have no
/// platform::PlistValue (null, UID, set, fill), integers outside int64 and
/// dates outside the range libplist can hold. When `dates` is given and the
/// bytes pass, it receives every date as the file holds it, in the order a
/// depth-first walk of the expanded tree meets them (dictionary entries in
/// file order), the order in which libplist builds its tree.
[[nodiscard]] GuardResult checkBinary(std::span<const std::uint8_t> bytes,
                                      const ParseLimits& limits,
                                      std::vector<double>* dates = nullptr);

}  // namespace archvane::plist
