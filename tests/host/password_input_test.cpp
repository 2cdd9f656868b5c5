// SPDX-License-Identifier: GPL-3.0-or-later
// The password reader both front ends share, on a pipe in place of standard
// input. This program replaces operator new and delete, so that it can tell
// whether memory given back during a read ever held the password: the reader
// must leave no copy of it behind, in freed memory or read ahead of the line.

#include <gtest/gtest.h>

#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "host/password_input.h"

#include "base/secrets.h"

namespace {

// What the replaced operator delete looks for in each block it frees, while a
// test watches. A plain array: the watch itself must not allocate.
char g_secret[64];
std::size_t g_secretLength = 0;
std::atomic<bool> g_watching{false};
std::atomic<int> g_freedWithSecret{0};

void inspect(void* block) noexcept {
    if (!block || !g_watching.load()) return;
    const std::size_t size = malloc_usable_size(block);
    if (memmem(block, size, g_secret, g_secretLength) != nullptr) ++g_freedWithSecret;
}

}  // namespace

void* operator new(std::size_t size) {
    if (void* block = std::malloc(size ? size : 1)) return block;
    throw std::bad_alloc();
}
void operator delete(void* block) noexcept {
    inspect(block);
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    inspect(block);
    std::free(block);
}

namespace archvane::host {
namespace {

/// Standard input replaced by a pipe that holds `input` and then ends. The
/// test keeps a reading end of its own, as a caller that shares the input
/// with the reader does.
class PipedStandardInput {
  public:
    explicit PipedStandardInput(const std::string& input) {
        int ends[2];
        if (pipe(ends) != 0) return;
        // Small inputs only: the pipe holds them whole before anyone reads.
        m_ok = write(ends[1], input.data(), input.size()) == static_cast<ssize_t>(input.size());
        close(ends[1]);
        m_saved = dup(STDIN_FILENO);
        dup2(ends[0], STDIN_FILENO);
        m_shared = ends[0];
    }
    ~PipedStandardInput() {
        dup2(m_saved, STDIN_FILENO);
        close(m_saved);
        close(m_shared);
    }
    PipedStandardInput(const PipedStandardInput&) = delete;
    PipedStandardInput& operator=(const PipedStandardInput&) = delete;

    bool ok() const { return m_ok; }

    /// What is left unread in the input, for whoever shares it.
    std::string rest() const {
        std::string left;
        char buffer[256];
        ssize_t got;
        while ((got = read(m_shared, buffer, sizeof buffer)) > 0)
            left.append(buffer, static_cast<std::size_t>(got));
        return left;
    }

    /// What standard input itself now is (/proc/self/fd/0).
    static std::string standardInput() {
        char link[256] = {};
        return readlink("/proc/self/fd/0", link, sizeof link - 1) > 0 ? link : "";
    }

  private:
    int m_saved = -1;
    int m_shared = -1;
    bool m_ok = false;
};

/// Watches every block freed while it lives for the first bytes of `secret`.
class FreedMemoryWatch {
  public:
    explicit FreedMemoryWatch(const std::string& secret) {
        g_secretLength = std::min(secret.size(), sizeof g_secret);
        std::memcpy(g_secret, secret.data(), g_secretLength);
        g_freedWithSecret = 0;
        g_watching = true;
    }
    ~FreedMemoryWatch() { g_watching = false; }
    FreedMemoryWatch(const FreedMemoryWatch&) = delete;
    FreedMemoryWatch& operator=(const FreedMemoryWatch&) = delete;

    int freedBlocksWithTheSecret() const { return g_freedWithSecret.load(); }
};

TEST(PasswordInputTest, ALongPasswordLeavesNoCopyInFreedMemoryOrReadAhead) {
    // Long enough that a string growing as it reads would move several times.
    std::string secret;
    for (int i = 0; secret.size() < 500; ++i) secret += "pw" + std::to_string(i) + "-";
    PipedStandardInput input(secret + "\nthe next reader's line\n");
    ASSERT_TRUE(input.ok());

    std::string password = "what was there before";
    const std::string marker = secret.substr(0, 24);  // made before the watch starts
    int freedWithSecret = 0;
    {
        FreedMemoryWatch watch(marker);
        const base::Result<void> read = readPassword("", password, HostWords());
        freedWithSecret = watch.freedBlocksWithTheSecret();
        EXPECT_TRUE(read) << read.error().message;
    }
    EXPECT_EQ(password, secret);
    EXPECT_EQ(freedWithSecret, 0);
    // Read up to its newline and not a byte further: nothing of the input
    // went into a buffer that outlives the read.
    EXPECT_EQ(input.rest(), "the next reader's line\n");
    base::wipe(password);
    EXPECT_TRUE(password.empty());
}

TEST(PasswordInputTest, LinesAndTheirEnds) {
    const std::string tooLong(kMaxPasswordLength + 1, 'x');
    struct Case {
        const char* what;
        std::string input;
        std::optional<std::string> password;  // nothing: refused
        const char* says;                     // a part of the refusal
        std::string rest;                     // what stays unread
    };
    const Case cases[] = {
        {"newline", "admin\nmore", "admin", "", "more"},
        {"carriage return and newline", "admin\r\n", "admin", "", ""},
        {"end of input without a newline", "admin", "admin", "", ""},
        {"an empty line is a password the authority refuses", "\nmore", "", "", "more"},
        {"no input at all", "", std::nullopt, "No password was given.", ""},
        {"the longest accepted", std::string(kMaxPasswordLength, 'y') + "\n",
         std::string(kMaxPasswordLength, 'y'), "", ""},
        // The line end is no part of the password, whichever it is.
        {"the longest accepted, ended by a carriage return and a newline",
         std::string(kMaxPasswordLength, 'y') + "\r\nmore", std::string(kMaxPasswordLength, 'y'),
         "", "more"},
        // Given up at the first byte past the limit: the rest of the line is
        // never read, so that a line without end cannot hold the reader.
        {"one byte too long", tooLong + "\nmore", std::nullopt, "longer than 511 bytes", "\nmore"},
        {"a carriage return past the limit that ends no line", tooLong.substr(1) + "\rz\n",
         std::nullopt, "longer than 511 bytes", "\n"},
        {"a line without end", std::string(60000, 'z'), std::nullopt, "longer than 511 bytes",
         std::string(60000 - kMaxPasswordLength - 1, 'z')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PipedStandardInput input(c.input);
        ASSERT_TRUE(input.ok());
        std::string password = "stale";
        const base::Result<void> read = readPassword("", password, HostWords());
        if (c.password) {
            EXPECT_TRUE(read) << read.error().message;
            EXPECT_EQ(password, *c.password);
        } else {
            ASSERT_FALSE(read);
            EXPECT_NE(read.error().message.find(c.says), std::string::npos) << read.error().message;
            EXPECT_TRUE(password.empty());  // refused: nothing of it is kept
        }
        // Standard input is let go once the line is read, whatever it held.
        EXPECT_EQ(PipedStandardInput::standardInput(), "/dev/null");
        const std::string rest = input.rest();
        EXPECT_TRUE(rest == c.rest)
            << rest.size() << " bytes left unread, beginning with \"" << rest.substr(0, 16) << "\"";
    }
}

}  // namespace
}  // namespace archvane::host
