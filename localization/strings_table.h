// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Strings tables: the classic `"key" = "value";` files of a bundle's
// <lang>.lproj folders. Which language's table to read is
// localization/languages.h's.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"

namespace archvane::localization {

using StringsTable = std::map<std::string, std::string>;

/// The longest text a table may give, in bytes of UTF-8. The pane's texts
/// are sentences of a few hundred bytes; a table that holds a longer one is
/// refused whole, so that no lookup puts more than this on the screen.
inline constexpr std::size_t kMaxTextBytes = 16 * 1024;

/// A table, or why the text is none: base::kInvalidData with
/// "FILE:LINE: what is wrong" (for a file, the errno of a read that failed).
using StringsParseResult = base::Result<StringsTable>;

/// Parses a strings table: comments (/* */ and //), quoted or unquoted keys,
/// escapes \" \\ \n \t \r, octal \NNN and \Uxxxx (UTF-16 units, surrogate
/// pairs joined), text in UTF-8 or in UTF-16 with a byte-order mark. Keys and
/// values come out as UTF-8; a value longer than kMaxTextBytes is an error.
/// `fileName` names the file in errors.
StringsParseResult parseStringsTable(std::span<const std::uint8_t> bytes,
                                     const std::string& fileName);

/// Reads the file (a regular file, base::readFile) and parses it.
StringsParseResult parseStringsFile(const std::filesystem::path& path);

}  // namespace archvane::localization
