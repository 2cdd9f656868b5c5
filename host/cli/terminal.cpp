#include "host/cli/terminal.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <optional>

namespace archvane::cli {

namespace {

// The terminal settings to put back if a signal ends the process while echo
// is off. Only touched by the main thread and the handler.
struct termios g_savedTerminal;
volatile sig_atomic_t g_echoOff = 0;

constexpr int kRestoredSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

extern "C" void restoreTerminalAndDie(int signalNumber) {
    // Only async-signal-safe calls: tcsetattr, sigaction, raise.
    if (g_echoOff) tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_savedTerminal);
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signalNumber, &fallback, nullptr);
    raise(signalNumber);
}

/// Echo off for its lifetime, with handlers that put it back on a signal.
class EchoOff {
  public:
    EchoOff() {
        if (tcgetattr(STDIN_FILENO, &g_savedTerminal) != 0) return;
        struct sigaction handler {};
        handler.sa_handler = restoreTerminalAndDie;
        sigemptyset(&handler.sa_mask);
        for (std::size_t i = 0; i < std::size(kRestoredSignals); ++i)
            sigaction(kRestoredSignals[i], &handler, &m_previous[i]);
        struct termios quiet = g_savedTerminal;
        quiet.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHOE | ECHOK | ECHONL));
        quiet.c_lflag |= ICANON;
        g_echoOff = 1;
        if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) != 0) {
            g_echoOff = 0;
            restoreHandlers();
            return;
        }
        m_active = true;
    }
    ~EchoOff() {
        if (!m_active) return;
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_savedTerminal);
        g_echoOff = 0;
        restoreHandlers();
        // The person's Enter was not echoed: end the prompt's line.
        std::fputc('\n', stderr);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

  private:
    void restoreHandlers() {
        for (std::size_t i = 0; i < std::size(kRestoredSignals); ++i)
            sigaction(kRestoredSignals[i], &m_previous[i], nullptr);
    }
    struct sigaction m_previous[std::size(kRestoredSignals)]{};
    bool m_active = false;
};

enum class LineEnd { Newline, EndOfInput, Error };

/// Reads bytes up to a newline into `line` without letting it reallocate
/// past `capacity` (so no copy of a secret is left in freed memory). One
/// byte at a time: the rest of standard input stays for whoever reads next.
LineEnd readLine(std::string& line, std::size_t capacity, bool* tooLong) {
    *tooLong = false;
    while (true) {
        char byte;
        ssize_t got = read(STDIN_FILENO, &byte, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return LineEnd::Error;
        if (got == 0) return LineEnd::EndOfInput;
        if (byte == '\n') return LineEnd::Newline;
        if (line.size() >= capacity) {
            *tooLong = true;
            continue;  // read on to the line's end, keep nothing more
        }
        line.push_back(byte);
    }
}

}  // namespace

bool standardInputIsTerminal() {
    return isatty(STDIN_FILENO) == 1;
}

void wipe(std::string& secret) {
    // Through a volatile pointer, so the stores are not dropped as dead.
    volatile char* bytes = secret.data();
    for (std::size_t i = 0; i < secret.size(); ++i) bytes[i] = '\0';
    secret.clear();
}

std::optional<std::string> readPassword(const std::string& prompt, std::string& password,
                                        const host::HostWords& words) {
    wipe(password);
    password.reserve(kMaxPasswordLength + 1);
    bool tooLong = false;
    LineEnd end;
    int readError = 0;
    {
        // Echo goes off before the prompt shows, so nothing typed in answer
        // to the prompt can ever be echoed.
        std::optional<EchoOff> quiet;
        if (standardInputIsTerminal()) quiet.emplace();
        if (!prompt.empty()) {
            std::fputs(prompt.c_str(), stderr);
            std::fflush(stderr);
        }
        end = readLine(password, kMaxPasswordLength, &tooLong);
        readError = errno;
    }
    if (!password.empty() && password.back() == '\r') password.pop_back();
    if (end == LineEnd::Error) {
        wipe(password);
        return words.format("Cannot read the password: %1", {std::strerror(readError)});
    }
    if (end == LineEnd::EndOfInput && password.empty()) {
        return words.text("No password was given.");
    }
    if (tooLong) {
        wipe(password);
        return words.format("The password is longer than %1 bytes.",
                            {std::to_string(kMaxPasswordLength)});
    }
    return std::nullopt;
}

std::vector<std::string> yesAnswers(const host::HostWords& words) {
    std::vector<std::string> yes{"y", "yes"};
    const std::string list = words.text("y|yes");
    // For "j|ja" the pieces start at 0 and 2; the last sets start to 5, past the size of 4, which
    // ends the loop.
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
    // A blank answer is no, and leaving here keeps npos out of the substr below.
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
    bool tooLong = false;
    readLine(answer, 64, &tooLong);
    return !tooLong && isYes(answer, yes);
}

}  // namespace archvane::cli
