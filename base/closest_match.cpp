// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/closest_match.h"

#include <algorithm>
#include <cctype>

namespace archvane::base {

namespace {

// Looks for a mistyped word in three passes, each looser than the last: equality ignoring case, a
// sole candidate that the word begins, then the smallest edit distance. The first pass to settle
// on one candidate ends the search. Comparisons use lowercased copies, while the result keeps the
// candidate's own spelling.
std::string lower(std::string_view text) {
    std::string result(text);
    for (char& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return result;
}

/// Edits between `a` and `b`: insertions, deletions, changes and swaps of
/// two neighbours (the optimal string alignment distance).
std::size_t editDistance(std::string_view a, std::string_view b) {
    // d[i][j] is the distance between the first i bytes of `a` and the first j of `b`.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // "hlep" against "help" costs 1 here; as two changes it would cost 2, past a
            // four-letter word's limit.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

}  // namespace

std::optional<std::string> closestMatch(std::string_view word,
                                        const std::vector<std::string>& candidates) {
    if (word.empty()) return std::nullopt;
    const std::string wanted = lower(word);
    for (const std::string& candidate : candidates)
        if (lower(candidate) == wanted) return candidate;
    std::vector<std::string> prefixed;
    for (const std::string& candidate : candidates)
        if (wanted.size() >= 2 && lower(candidate).rfind(wanted, 0) == 0)
            prefixed.push_back(candidate);
    // Several prefix matches decide nothing: the edit distance has the last say.
    if (prefixed.size() == 1) return prefixed.front();

    const std::size_t allowed = word.size() >= 5 ? 2 : 1;
    std::optional<std::string> best;
    // Starting one past the limit keeps candidates beyond it from becoming `best`.
    std::size_t bestDistance = allowed + 1;
    bool tie = false;
    for (const std::string& candidate : candidates) {
        std::size_t distance = editDistance(wanted, lower(candidate));
        if (distance < bestDistance) {
            best = candidate;
            bestDistance = distance;
            tie = false;
        } else if (distance == bestDistance) {
            tie = true;
        }
    }
    // One edit turns a one-letter word into any other letter, so a distance as long as the word is
    // no likeness.
    if (!best || tie || bestDistance >= word.size()) return std::nullopt;
    return best;
}

}  // namespace archvane::base
