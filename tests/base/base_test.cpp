// SPDX-License-Identifier: GPL-3.0-or-later
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "base/ending_signals.h"
#include "base/error.h"
#include "base/file_descriptor.h"
#include "base/files.h"
#include "base/interrupts.h"
#include "base/keeping_secrets.h"
#include "base/line_breaks.h"
#include "base/program.h"
#include "base/secrets.h"
#include "base/text.h"
#include "tests/support/temporary_folder.h"

namespace archvane::base {
namespace {

namespace fs = std::filesystem;

// Checks the base helpers through what a caller can observe: returned values, error codes and
// messages, bytes in pipes, and the state of the process itself. Most tests stand alone and many
// run a table of cases, whose name or input is printed when a row fails. File tests get a fresh
// temporary folder each. Several tests change state that the whole process shares, such as the
// SIGPIPE action, the dumpable flag and standard input, and put it back before they end. The
// signal test forks instead, because its subject has to die by the signal.
struct Shape {
    // The virtual destructor makes Shape polymorphic, which the dynamic_cast below requires, and
    // lets a unique_ptr<Shape> delete a Circle correctly.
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
    // A pointer that is not null shows that the very Circle went through two conversions, to
    // unique_ptr<Shape> and then into the Result.
    EXPECT_NE(dynamic_cast<Circle*>(shape->get()), nullptr);
    Result<std::string> text = "words";
    EXPECT_EQ(*text, "words");
    // Dereferencing the Result as an rvalue lets the string be moved out, so text is not read
    // again after this line.
    std::string moved = *std::move(text);
    EXPECT_EQ(moved, "words");

    // With no value to hold, a default-constructed Result<void> stands for success, and only an
    // Error makes it false.
    Result<void> done;
    EXPECT_TRUE(done);
    Result<void> refused = Error{EACCES, "no"};
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, EACCES);
}

TEST(ErrorTest, AnErrnoErrorNamesItsContextAndTheSystemsWords) {
    const Error error = errnoError(ENOENT, "/tmp/x");
    EXPECT_EQ(error.code, ENOENT);
    // The message is the context, a colon and the system's text. The expected words are the
    // untranslated English ones, so the comparison depends on the locale.
    EXPECT_EQ(error.message, "/tmp/x: No such file or directory");
    EXPECT_EQ(errnoText(EFBIG), "File too large");
    EXPECT_GT(kFirstKind, 200);  // above every errno value Linux has
}

// Gives each file test a folder of its own, so that fixed names such as "file" or "fifo" cannot
// clash between tests.
class FilesTest : public ::testing::Test {
  protected:
    // The stream is a temporary that closes at the end of its statement, so the contents are on
    // file before the path is returned.
    fs::path file(const std::string& name, const std::string& contents) {
        std::ofstream(m_folder / name, std::ios::binary) << contents;
        return m_folder / name;
    }
    const archvane::testing::TemporaryFolder m_temp{"archvane-base"};
    // Initialised from m_temp, so it must stay declared after it: members are initialised in the
    // order of their declaration.
    const fs::path m_folder = m_temp.path();
};

TEST_F(FilesTest, ReadsARegularFileWholeWithinItsLimit) {
    const fs::path path = file("a", "four");
    // The limit is inclusive: four bytes pass a limit of 4, and below an empty file passes a limit
    // of 0.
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
    // No process opens the other end of this FIFO, so a reader that opened it in blocking mode
    // would hang the test here.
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
        // The limit of 4 serves every row. Only "five!", with 5 bytes, is refused for its size. It
        // also bears on the pagemap row, because the kernel answers EINVAL to a pagemap read whose
        // length or offset is not a multiple of 8.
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
    // The reported size of 0 is within 16, so a check of the size alone would let this file
    // through. The refusal has to come from counting the bytes that were really read.
    Result<Bytes> limited = readFile("/proc/self/status", 16);
    ASSERT_FALSE(limited);
    EXPECT_EQ(limited.error().code, EFBIG);
}

TEST_F(FilesTest, WriteAllWritesEveryByteAndReportsTheErrno) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // Owning both ends from here on closes them even when an ASSERT leaves the test early.
    FileDescriptor reader(fds[0]);
    FileDescriptor writer(fds[1]);
    ASSERT_TRUE(writeAll(writer.get(), "hello"));
    char got[5];
    // writeAll has returned by now, so all five bytes are waiting in the pipe and a single read
    // gets them.
    ASSERT_EQ(::read(reader.get(), got, sizeof got), 5);
    EXPECT_EQ(std::string(got, 5), "hello");

    // Closing the only read end makes the next write fail with EPIPE. The kernel also raises
    // SIGPIPE, whose default action would end the whole test program, so the signal is ignored for
    // that write and set back to its default afterwards.
    reader.reset();
    ::signal(SIGPIPE, SIG_IGN);
    Result<void> broken = writeAll(writer.get(), "more");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().code, EPIPE);
    ::signal(SIGPIPE, SIG_DFL);
}

TEST_F(FilesTest, ThePlaceOfAFileTellsAnotherMountFromTheSameOne) {
    const fs::path written = file("file", "x");
    // O_PATH descriptors allow no reading or writing, so this also shows that placeOf needs no
    // more than a handle on the entry.
    FileDescriptor folder(::open(m_folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    FileDescriptor entry(::open(written.c_str(), O_PATH | O_CLOEXEC));
    FileDescriptor proc(::open("/proc/self", O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder && entry && proc);
    Result<FilePlace> folderPlace = placeOf(folder.get());
    Result<FilePlace> filePlace = placeOf(entry.get());
    Result<FilePlace> procPlace = placeOf(proc.get());
    ASSERT_TRUE(folderPlace && filePlace && procPlace);
    // The mount is optional in a FilePlace. Checking it first shows that the comparisons below
    // have a mount to work with.
    EXPECT_TRUE(folderPlace->mount.has_value()) << "statx gives the mount";
    EXPECT_TRUE(filePlace->sameMountAs(*folderPlace));
    // /proc is a filesystem mounted on its own, so it cannot share a mount with the temporary
    // folder.
    EXPECT_FALSE(procPlace->sameMountAs(*folderPlace));
}

TEST_F(FilesTest, APathIsTheNamesBetweenItsSlashes) {
    using Names = std::vector<std::string>;
    // Leading, doubled and trailing slashes produce no empty names, while "." and ".." are kept as
    // they stand and not resolved. Both "/" and the empty path give an empty list.
    const std::pair<const char*, Names> rows[] = {
        {"/usr//sbin/nvram", {"usr", "sbin", "nvram"}},
        {"usr/bin/", {"usr", "bin"}},
        {"../a/./b", {"..", "a", ".", "b"}},
        {"/", {}},
        {"", {}},
    };
    for (const auto& [path, names] : rows)
        EXPECT_EQ(archvane::base::pathComponents(path), names) << path;
}

TEST(FileDescriptorTest, ClosesWhatItOwnsAndGivesItUpOnRelease) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    { FileDescriptor owned(fds[0]); }
    // F_GETFD fails on a closed descriptor. Nothing may open a descriptor between the block above
    // and this line, or the number could be in use again.
    EXPECT_EQ(::fcntl(fds[0], F_GETFD), -1);
    FileDescriptor kept(fds[1]);
    FileDescriptor moved = std::move(kept);
    EXPECT_FALSE(kept);
    // release gives the number back without closing it. The close below returning 0 proves that it
    // was still open and that the caller now has to close it.
    const int released = moved.release();
    EXPECT_FALSE(moved);
    EXPECT_EQ(::close(released), 0);
}

// The steps a signal that ends the program runs first, in a child of the
// test: each writes its mark to a pipe, and the child still ends by the
// signal itself. A signal the program ignores stays ignored.
int g_marks = -1;
// Runs while the program is ending by a signal, so it does nothing but call write, which is
// async-signal-safe. It finds the pipe through a global because a step takes no arguments.
void markA() {
    (void)!::write(g_marks, "a", 1);
}
void markB() {
    (void)!::write(g_marks, "b", 1);
}

TEST(EndingSignalsTest, EachStepRunsOnceInOrderThenTheSignalEndsTheProgram) {
    // Each signal gets a new pipe and a new child, so the steps registered for one round are not
    // there in the next.
    for (int signal : {SIGTERM, SIGHUP, SIGINT, SIGUSR1, SIGRTMIN, SIGRTMAX, SIGQUIT}) {
        SCOPED_TRACE(strsignal(signal));
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        // The steps and signal actions are set in the child only, so the test program keeps its
        // own and outlives the signal.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ends[0]);
            g_marks = ends[1];
            ::signal(SIGUSR2, SIG_IGN);
            // SIGQUIT dumps core by default. A core limit of 0 keeps the child from leaving a core
            // file behind.
            struct rlimit noCore {
                0, 0
            };
            ::setrlimit(RLIMIT_CORE, &noCore);
            // markA is registered twice on purpose: the second time must still report success but
            // must not make it run again. The child leaves by _exit on failure, so it never
            // returns into the test runner it was copied from.
            const bool registered = runBeforeEndingBySignal(markA) &&
                                    runBeforeEndingBySignal(markB) &&
                                    runBeforeEndingBySignal(markA);
            if (!registered) ::_exit(3);
            ::raise(SIGUSR2);  // ignored before the steps came: still ignored
            {
                // Held, the signal waits for the hold's end.
                const HeldEndingSignals held;
                ::raise(signal);
                (void)!::write(ends[1], "h", 1);
            }
            ::_exit(4);  // not reached: the signal ended the program
        }
        ::close(ends[1]);
        int status = 0;
        // Waiting before reading cannot deadlock, since the few marks fit in the pipe's buffer.
        // The parent has closed its own write end, so the loop below meets the end of the data
        // once the child is gone.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        std::string marks;
        char mark;
        while (::read(ends[0], &mark, 1) == 1) marks += mark;
        ::close(ends[0]);
        // Had a step swallowed the signal, the child would have gone on to _exit(4) and ended
        // normally, which fails here.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
        // "h" comes first because the raised signal is held while it is written; then each step
        // leaves its mark once, in the order of registration. A step run by the ignored SIGUSR2
        // would have put its mark before the "h".
        EXPECT_EQ(marks, "hab");
    }
}

TEST(KeepingSecretsTest, WhileASecretIsHeldTheProcessIsNotDumpable) {
    // Sets a known starting value, so that the 1 expected at the end is the restored setting and
    // not whatever the process began with.
    ASSERT_EQ(::prctl(PR_SET_DUMPABLE, 1), 0);
    {
        const NotDumpable held;
        EXPECT_EQ(::prctl(PR_GET_DUMPABLE), 0);
        {
            // Holds may nest: the end of the inner one must not bring back the 1 that was found by
            // the outer one.
            const NotDumpable nested;
            EXPECT_EQ(::prctl(PR_GET_DUMPABLE), 0);
        }
        EXPECT_EQ(::prctl(PR_GET_DUMPABLE), 0) << "the outer hold still holds";
    }
    EXPECT_EQ(::prctl(PR_GET_DUMPABLE), 1) << "the setting it found came back";
}

TEST(KeepingSecretsTest, StandardInputLetGoIsDevNull) {
    // Keeps the real standard input under another number, so that the end of the test can put it
    // back.
    const int saved = ::dup(STDIN_FILENO);
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ASSERT_EQ(::write(ends[1], "secret\n", 7), 7);
    // Descriptor 0 now reads from a pipe with an unread secret in it, as if a password had been
    // piped to the program.
    ASSERT_GE(::dup2(ends[0], STDIN_FILENO), 0);
    ::close(ends[0]);
    EXPECT_TRUE(letGoOfStandardInput());
    char link[64] = {};
    // readlink does not terminate what it writes. The zeroed buffer and the one byte held back
    // make the result a valid C string.
    EXPECT_GT(::readlink("/proc/self/fd/0", link, sizeof link - 1), 0);
    EXPECT_STREQ(link, "/dev/null");
    EXPECT_EQ(::fcntl(STDIN_FILENO, F_GETFD) & FD_CLOEXEC, 0) << "children get it as their own";
    ::close(ends[1]);
    ::dup2(saved, STDIN_FILENO);
    ::close(saved);
}

TEST(InterruptsTest, RetriesOnlyWhileTheCallIsInterrupted) {
    int calls = 0;
    const int result = retryOnInterrupt([&] {
        ++calls;
        // Calls 1 and 2 fail with EINTR and are repeated. Call 3 fails with EAGAIN, which must
        // come back to the caller at once with errno untouched.
        errno = calls < 3 ? EINTR : EAGAIN;
        return -1;
    });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(errno, EAGAIN);
}

TEST(SecretsTest, WipeOverwritesTheBytesItHeld) {
    // At 31 characters the text is too long for the string's internal buffer, so it lies on the
    // heap, where the pointer taken below can watch it.
    std::string secret = "s3cret-password-longer-than-sso";
    const char* bytes = secret.data();
    const std::size_t size = secret.size();
    wipe(secret);
    EXPECT_TRUE(secret.empty());
    // Reads through the old pointer after the string was emptied. This is valid only while wipe
    // leaves the buffer allocated, so a wipe that also released the memory would break this check.
    for (std::size_t i = 0; i < size; ++i) EXPECT_EQ(bytes[i], '\0') << i;
}

TEST(ProgramTest, FindsTheRunningProgramAndItsFolder) {
    Result<fs::path> self = programFile();
    ASSERT_TRUE(self);
    // The expected name is that of the test executable, so renaming the build target means
    // changing it here too.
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
    // Every byte of a refused character is written as % and two lowercase hex digits, so U+202E,
    // the bytes e2 80 ae, becomes %e2%80%ae. Some inputs are split into two literals because a hex
    // escape runs on over any hex digit that follows: "\xae" directly before "exe" would take in
    // the "e".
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
        // What breaks a line where none is, hides in the text or hides a
        // text within it: each written out, never kept.
        {"a line separator", "a\xe2\x80\xa8z", "a%e2%80%a8z", "a%e2%80%a8z"},
        {"a paragraph separator", "a\xe2\x80\xa9z", "a%e2%80%a9z", "a%e2%80%a9z"},
        {"the Mongolian vowel separator", "a\xe1\xa0\x8ez", "a%e1%a0%8ez", "a%e1%a0%8ez"},
        {"a tag character", "a\xf3\xa0\x81\x81z", "a%f3%a0%81%81z", "a%f3%a0%81%81z"},
        {"a soft hyphen", "a\xc2\xadz", "a%c2%adz", "a%c2%adz"},
        {"the Hangul filler", "a\xe3\x85\xa4z", "a%e3%85%a4z", "a%e3%85%a4z"},
        {"the Hangul choseong filler", "a\xe1\x85\x9fz", "a%e1%85%9fz", "a%e1%85%9fz"},
        {"a variation selector", "a\xef\xb8\x8fz", "a%ef%b8%8fz", "a%ef%b8%8fz"},
        {"a supplementary variation selector", "a\xf3\xa0\x84\x80z", "a%f3%a0%84%80z",
         "a%f3%a0%84%80z"},
        {"a zero-width joiner", "a\xe2\x80\x8dz", "a%e2%80%8dz", "a%e2%80%8dz"},
        {"a left-to-right isolate", "a\xe2\x81\xa6z", "a%e2%81%a6z", "a%e2%81%a6z"},
        {"letters of any script", "Grüße 内核 1\xe2\x80\xaf%", "Grüße 内核 1\xe2\x80\xaf%",
         "Grüße 内核 1\xe2\x80\xaf%25"},
    };
    for (const Case& c : cases) {
        // The two modes differ only in the percent sign: "100%" stays as it is when kept and
        // becomes "100%25" when escaped, which tells a real % from the start of an escape.
        EXPECT_EQ(escapeForTerminal(c.text, Percent::Kept), c.kept) << c.what;
        EXPECT_EQ(escapeForTerminal(c.text, Percent::Escaped), c.escaped) << c.what;
    }
    // Unlike escapeForTerminal, which writes a line end as %0a, this one keeps line ends and
    // escapes what lies between them.
    EXPECT_EQ(escapeLinesForTerminal("one\x1b\ntwo\n"), "one%1b\ntwo\n");
}

// JSON on a terminal: what would drive it or hide in it, inside a string,
// is written as the \u escape that stands for the same character, so the
// value a script reads is the same.
TEST(TextTest, JsonTextKeepsItsValuesAndNeverDrivesTheTerminal) {
    struct Case {
        const char* what;
        std::string json;
        std::string shown;
    };
    const Case cases[] = {
        {"plain", R"({"a":"Grüße 内核"})", R"({"a":"Grüße 内核"})"},
        {"a right-to-left override", "{\"a\":\"txt\xe2\x80\xae\"}", R"({"a":"txt\u202e"})"},
        {"a line separator", "[\"\xe2\x80\xa8\"]", R"(["\u2028"])"},
        {"a C1 control and DEL", "[\"\xc2\x9b\x7f\"]", R"(["\u009b\u007f"])"},
        {"a tag character, as a surrogate pair", "[\"\xf3\xa0\x81\x81\"]", R"(["\udb40\udc41"])"},
        {"an escape already written stays", R"(["\u001b"])", R"(["\u001b"])"},
    };
    for (const Case& c : cases) EXPECT_EQ(escapeJsonForTerminal(c.json), c.shown) << c.what;
}

TEST(TextTest, AWordFromOutsideReadsAsOneWordOfTheLogLine) {
    struct Case {
        std::string word;
        std::string value;     // LogWord::Value
        std::string argument;  // LogWord::Argument
    };
    // The two kinds differ only for a word with "=" and no space, which an Argument may show bare
    // and a Value must quote. Inside quotes, the quote, backslash and percent sign become %22, %5c
    // and %25, so a word cannot close its own quotes and pass the rest off as further fields.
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
        // start is the column already reached on the first line. With start 6, indent 2 and 14
        // columns, "alpha" ends at 11 and " beta" would reach 16, so it moves down, where "  beta
        // gamma" takes 12.
        std::size_t start, indent, columns;
        std::string lines;
    };
    // Widths count terminal columns: "für über" is 10 bytes but fits in 8 columns, while each kana
    // takes two. "ああああ。" is thus 10 columns wide and still stays whole in a width of 8, because no
    // break is allowed inside it.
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
    // The name and its two leading spaces take 11 columns, past the description's column of 8, so
    // the description starts on the next line.
    EXPECT_EQ(helpRow("--machine", "what", 8), "  --machine\n        what\n");
    // On one line the row would take 8 + 30 + 1 + 60 = 99 columns, too many for a terminal of 80,
    // so it breaks at its only space.
    const std::string row = helpRow("--x", std::string(30, 'a') + " " + std::string(60, 'b'), 8);
    EXPECT_EQ(row, "  --x   " + std::string(30, 'a') + "\n        " + std::string(60, 'b') + "\n");
}

}  // namespace
}  // namespace archvane::base
