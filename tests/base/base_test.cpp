// SPDX-License-Identifier: GPL-3.0-or-later
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "base/error.h"
#include "base/file_descriptor.h"
#include "base/files.h"
#include "base/interrupts.h"
#include "base/line_breaks.h"
#include "base/program.h"
#include "base/secrets.h"
#include "base/text.h"
#include "tests/support/temporary_folder.h"

namespace archvane::base {
namespace {

namespace fs = std::filesystem;

struct Shape {
    virtual ~Shape() = default;
};
struct Circle : Shape {};

TEST(ResultTest, HoldsAValueOrTheErrorThatTookItsPlace) {
    Result<int> value = 7;
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, 7);
    EXPECT_EQ(value.valueOr(1), 7);

    Result<int> failure = Error{ENOENT, "gone"};
    ASSERT_FALSE(failure);
    EXPECT_EQ(failure.error().code, ENOENT);
    EXPECT_EQ(failure.error().message, "gone");
    EXPECT_EQ(failure.valueOr(1), 1);

    // What a T is made from converts, as a returned value would.
    Result<std::unique_ptr<Shape>> shape = std::make_unique<Circle>();
    ASSERT_TRUE(shape);
    EXPECT_NE(dynamic_cast<Circle*>(shape->get()), nullptr);
    Result<std::string> text = "words";
    EXPECT_EQ(*text, "words");
    std::string moved = *std::move(text);
    EXPECT_EQ(moved, "words");

    Result<void> done;
    EXPECT_TRUE(done);
    Result<void> refused = Error{EACCES, "no"};
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, EACCES);
}

TEST(ErrorTest, AnErrnoErrorNamesItsContextAndTheSystemsWords) {
    const Error error = errnoError(ENOENT, "/tmp/x");
    EXPECT_EQ(error.code, ENOENT);
    EXPECT_EQ(error.message, "/tmp/x: No such file or directory");
    EXPECT_EQ(errnoText(EFBIG), "File too large");
    EXPECT_GT(kFirstKind, 200);  // above every errno value Linux has
}

class FilesTest : public ::testing::Test {
  protected:
    fs::path file(const std::string& name, const std::string& contents) {
        std::ofstream(m_folder / name, std::ios::binary) << contents;
        return m_folder / name;
    }
    const archvane::testing::TemporaryFolder m_temp{"archvane-base"};
    const fs::path m_folder = m_temp.path();
};

TEST_F(FilesTest, ReadsARegularFileWholeWithinItsLimit) {
    const fs::path path = file("a", "four");
    Result<Bytes> bytes = readFile(path, 4);
    ASSERT_TRUE(bytes) << bytes.error().message;
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "four");
    EXPECT_TRUE(readFile(file("empty", ""), 0));
}

TEST_F(FilesTest, RefusesWhatIsNotARegularFileOrIsTooLargeAndNamesIt) {
    struct Case {
        const char* what;
        fs::path path;
        int code;
        std::string message;
    };
    const fs::path fifo = m_folder / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path large = file("large", "five!");
    const Case cases[] = {
        {"missing", m_folder / "missing", ENOENT,
         (m_folder / "missing").string() + ": No such file or directory"},
        // A FIFO is refused at once, never waited on for a writer.
        {"fifo", fifo, EINVAL, fifo.string() + ": not a regular file"},
        {"folder", m_folder, EISDIR, m_folder.string() + ": Is a directory"},
        {"too large", large, EFBIG, large.string() + ": larger than 4 bytes"},
        // A file whose read fails: the error names it, whatever the system's
        // words for the failure.
        {"unreadable", "/proc/self/pagemap", EINVAL, "/proc/self/pagemap: Invalid argument"},
    };
    for (const Case& c : cases) {
        Result<Bytes> bytes = readFile(c.path, 4);
        ASSERT_FALSE(bytes) << c.what;
        EXPECT_EQ(bytes.error().code, c.code) << c.what;
        EXPECT_EQ(bytes.error().message, c.message) << c.what;
    }
}

TEST_F(FilesTest, AFileThatGrowsPastItsLimitWhileItIsReadIsRefused) {
    // /proc files report a size of 0 and hold more: the reader goes on past
    // the size fstat gave, and stops at the limit.
    Result<Bytes> small = readFile("/proc/self/status", 1 << 20);
    ASSERT_TRUE(small) << small.error().message;
    EXPECT_GT(small->size(), 0u);
    Result<Bytes> limited = readFile("/proc/self/status", 16);
    ASSERT_FALSE(limited);
    EXPECT_EQ(limited.error().code, EFBIG);
}

TEST_F(FilesTest, WriteAllWritesEveryByteAndReportsTheErrno) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    FileDescriptor reader(fds[0]);
    FileDescriptor writer(fds[1]);
    ASSERT_TRUE(writeAll(writer.get(), "hello"));
    char got[5];
    ASSERT_EQ(::read(reader.get(), got, sizeof got), 5);
    EXPECT_EQ(std::string(got, 5), "hello");

    reader.reset();
    ::signal(SIGPIPE, SIG_IGN);
    Result<void> broken = writeAll(writer.get(), "more");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().code, EPIPE);
    ::signal(SIGPIPE, SIG_DFL);
}

TEST(FileDescriptorTest, ClosesWhatItOwnsAndGivesItUpOnRelease) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    { FileDescriptor owned(fds[0]); }
    EXPECT_EQ(::fcntl(fds[0], F_GETFD), -1);
    FileDescriptor kept(fds[1]);
    FileDescriptor moved = std::move(kept);
    EXPECT_FALSE(kept);
    const int released = moved.release();
    EXPECT_FALSE(moved);
    EXPECT_EQ(::close(released), 0);
}

TEST(InterruptsTest, RetriesOnlyWhileTheCallIsInterrupted) {
    int calls = 0;
    const int result = retryOnInterrupt([&] {
        ++calls;
        errno = calls < 3 ? EINTR : EAGAIN;
        return -1;
    });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(errno, EAGAIN);
}

TEST(SecretsTest, WipeOverwritesTheBytesItHeld) {
    std::string secret = "s3cret-password-longer-than-sso";
    const char* bytes = secret.data();
    const std::size_t size = secret.size();
    wipe(secret);
    EXPECT_TRUE(secret.empty());
    for (std::size_t i = 0; i < size; ++i) EXPECT_EQ(bytes[i], '\0') << i;
}

TEST(ProgramTest, FindsTheRunningProgramAndItsFolder) {
    Result<fs::path> self = programFile();
    ASSERT_TRUE(self);
    EXPECT_EQ(self->filename(), "base_tests");
    Result<fs::path> folder = programFolder();
    ASSERT_TRUE(folder);
    EXPECT_EQ(*folder, self->parent_path());
}

// What outside text may hold that a terminal acts on or that misleads a
// reader, and what is shown as it is.
TEST(TextTest, ATerminalIsShownTheTextAndNeverDrivenByIt) {
    struct Case {
        const char* what;
        std::string text;
        std::string kept;     // Percent::Kept
        std::string escaped;  // Percent::Escaped
    };
    const Case cases[] = {
        {"plain", "arch=x86_64 -v", "arch=x86_64 -v", "arch=x86_64 -v"},
        {"percent", "100%", "100%", "100%25"},
        {"an escape sequence", "\x1b[2Jx", "%1b[2Jx", "%1b[2Jx"},
        {"line end and tab", "a\nb\tc", "a%0ab%09c", "a%0ab%09c"},
        {"a C1 control",
         "\xc2\x9b"
         "2J",
         "%c2%9b2J", "%c2%9b2J"},
        {"a right-to-left override",
         "txt.\xe2\x80\xae"
         "exe",
         "txt.%e2%80%aeexe", "txt.%e2%80%aeexe"},
        {"a zero-width space",
         "a\xe2\x80\x8b"
         "b",
         "a%e2%80%8bb", "a%e2%80%8bb"},
        {"bytes that are no UTF-8", "\xff\xc3(", "%ff%c3(", "%ff%c3("},
        {"letters of any script", "Grüße 内核 1\xe2\x80\xaf%", "Grüße 内核 1\xe2\x80\xaf%",
         "Grüße 内核 1\xe2\x80\xaf%25"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(escapeForTerminal(c.text, Percent::Kept), c.kept) << c.what;
        EXPECT_EQ(escapeForTerminal(c.text, Percent::Escaped), c.escaped) << c.what;
    }
    EXPECT_EQ(escapeLinesForTerminal("one\x1b\ntwo\n"), "one%1b\ntwo\n");
}

TEST(TextTest, AWordFromOutsideReadsAsOneWordOfTheLogLine) {
    struct Case {
        std::string word;
        std::string value;     // LogWord::Value
        std::string argument;  // LogWord::Argument
    };
    const Case cases[] = {
        {"admin", "admin", "admin"},
        {"", "\"\"", "\"\""},
        {"boot-args=arch=x86_64", "\"boot-args=arch=x86_64\"", "boot-args=arch=x86_64"},
        {"x right=system.privilege.admin result=succeeded",
         "\"x right=system.privilege.admin result=succeeded\"",
         "\"x right=system.privilege.admin result=succeeded\""},
        {"say \"hi\" 100% \\", "\"say %22hi%22 100%25 %5c\"", "\"say %22hi%22 100%25 %5c\""},
        {"a\nb", "\"a%0ab\"", "\"a%0ab\""},
        {"\xe2\x80\xae"
         "admin",
         "\"%e2%80%aeadmin\"", "\"%e2%80%aeadmin\""},
        {"\xff", "\"%ff\"", "\"%ff\""},
        {"Jürgen", "\"Jürgen\"", "\"Jürgen\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(quoteForLog(c.word, LogWord::Value), c.value) << c.word;
        EXPECT_EQ(quoteForLog(c.word, LogWord::Argument), c.argument) << c.word;
    }
}

TEST(LinesTest, TextIsBrokenWithinTheTerminalByEachLanguagesRules) {
    struct Case {
        const char* what;
        std::string text;
        std::size_t start, indent, columns;
        std::string lines;
    };
    const Case cases[] = {
        {"at spaces", "one two three four five", 0, 0, 10, "one two\nthree four\nfive"},
        {"the first line starts where the caller is, the later ones indented", "alpha beta gamma",
         6, 2, 14, "alpha\n  beta gamma"},
        {"a word wider than a line stays whole, alone", "a $XDG_STATE_HOME/archvane/machine b", 0,
         0, 10, "a\n$XDG_STATE_HOME/archvane/machine\nb"},
        {"columns, not bytes", "für über", 0, 0, 8, "für über"},
        {"Japanese between phrases: after 。, never inside a run of kana", "ああああ。いい", 0, 0,
         8, "ああああ。\nいい"},
        {"and before 「, never after it", "ああ「いい」", 0, 0, 6, "ああ\n「いい」"},
        {"after a word's trailing kana, never before a particle, even across a space",
         "次回の起動時に Mac で使用するカーネルを選択してください。", 0, 0, 24,
         "次回の起動時に Mac で\n使用するカーネルを\n選択してください。"},
        {"never inside パスワード", "管理者の名前とパスワードを入力してください。", 0, 0, 16,
         "管理者の名前と\nパスワードを\n入力してください。"},
        {"never after the honorific お, nor between a number and its counter",
         "お使いの Mac の CPU は 64 ビット版", 0, 0, 8, "お使いの\nMac の\nCPU は\n64 ビット版"},
        {"French: the space before ? holds", "Redémarrer maintenant ?", 0, 0, 21,
         "Redémarrer\nmaintenant ?"},
        {"the text's line ends are kept and indented, its own indent is not", "one\n    two three",
         0, 2, 80, "one\n  two three"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(wrapForTerminal(c.text, c.start, c.indent, c.columns), c.lines) << c.what;

    // A help's row: the name padded to the column, or alone on its line
    // when it is wider; the description wrapped within the terminal.
    EXPECT_EQ(helpRow("--x", "what it does", 8), "  --x   what it does\n");
    EXPECT_EQ(helpRow("--machine", "what", 8), "  --machine\n        what\n");
    const std::string row = helpRow("--x", std::string(30, 'a') + " " + std::string(60, 'b'), 8);
    EXPECT_EQ(row, "  --x   " + std::string(30, 'a') + "\n        " + std::string(60, 'b') + "\n");
}

}  // namespace
}  // namespace archvane::base
