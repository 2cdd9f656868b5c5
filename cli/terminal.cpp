// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/terminal.h"

#include <unistd.h>
#include <algorithm>

#include <cstdio>

#include "base/files.h"

namespace archvane::cli {

std::vector<std::string> yesAnswers(const host::HostWords& words) {
    std::vector<std::string> yes{"y", "yes"};
    const std::string list = words.text("y|yes");
    for (std::size_t start = 0; start <= list.size();) {
        std::size_t bar = list.find('|', start);
        if (bar == std::string::npos) bar = list.size();
        std::string word = list.substr(start, bar - start);
        if (!word.empty() && std::find(yes.begin(), yes.end(), word) == yes.end())
            yes.push_back(word);
        start = bar + 1;
    }
    return yes;
}

bool isYes(std::string_view answer, const std::vector<std::string>& yes) {
    auto lower = [](std::string_view text) {
        std::string result(text);
        for (char& c : result)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return result;
    };
    const std::size_t first = answer.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return false;
    const std::size_t last = answer.find_last_not_of(" \t\r");
    const std::string given = lower(answer.substr(first, last - first + 1));
    return std::any_of(yes.begin(), yes.end(),
                       [&](const std::string& word) { return lower(word) == given; });
}

bool askYesNo(const std::string& question, const std::vector<std::string>& yes) {
    std::fputs(question.c_str(), stderr);
    std::fflush(stderr);
    std::string answer;
    const base::LineEnd end = base::readLine(STDIN_FILENO, answer, 64);
    return end != base::LineEnd::TooLong && end != base::LineEnd::Error && isYes(answer, yes);
}

}  // namespace archvane::cli
