// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Did-you-mean: the known word a mistyped one was meant to be, for the
// programs' one line about bad usage (archvane, archvane-gui, macsim).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace archvane::base {

/// The candidate closest to `word` when it is close enough to be the word
/// meant: the same ignoring case, a unique candidate that `word` begins, or
/// at most one edit (two for words of five or more characters) away, where
/// an edit inserts, drops, changes or swaps neighbouring characters. Nothing
/// when none is, or when two are equally close.
std::optional<std::string> closestMatch(std::string_view word,
                                        const std::vector<std::string>& candidates);

}  // namespace archvane::base
