#include "host/cli/terminal.h"

#include <cstdio>

namespace archvane::cli {

bool askYesNo(const std::string& question) {
    std::fputs(question.c_str(), stderr);
    std::fflush(stderr);
    std::string answer;
    bool tooLong = false;
    host::readLine(answer, 64, &tooLong);
    return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

}  // namespace archvane::cli
