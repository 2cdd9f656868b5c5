// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The choice of language: which languages the user prefers, from the
// locale's variables, and which of a bundle's or a program's tables to read
// for them.

#include <string>
#include <vector>

namespace archvane::localization {

/// The languages the user prefers, most preferred first, from LANGUAGE
/// (a colon-separated list), LC_ALL, LC_MESSAGES and LANG, in the order the C
/// library uses: "de_DE.UTF-8" gives "de_DE" then "de"; "C" and "POSIX" give
/// nothing. `getenv` is injectable for tests.
std::vector<std::string> preferredLanguages(const char* (*getenv)(const char*) = nullptr);

/// The first of `preferred` that `available` holds (exact, then the
/// language part), else "en" when available, else the first available one.
std::string pickLanguage(const std::vector<std::string>& available,
                         const std::vector<std::string>& preferred);

}  // namespace archvane::localization
