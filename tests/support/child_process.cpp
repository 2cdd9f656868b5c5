// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "base/file_descriptor.h"
#include "base/files.h"
#include "base/interrupts.h"

extern char** environ;

namespace archvane::testing {

namespace {

using Clock = std::chrono::steady_clock;

/// More than any output a test reads back from a file.
constexpr std::size_t kOutputLimit = std::size_t{1} << 30;

[[noreturn]] void fail(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

/// The child's environment as "NAME=value" entries: this process's own
/// (unless cleared), then the options' changes.
std::vector<std::string> environmentOf(const ChildOptions& options) {
    std::vector<std::string> entries;
    if (!options.clearEnvironment)
        for (char** entry = environ; *entry; ++entry) entries.emplace_back(*entry);
    for (const auto& [name, value] : options.environment) {
        const std::string prefix = name + "=";
        std::erase_if(entries, [&](const std::string& entry) { return entry.starts_with(prefix); });
        if (value) entries.push_back(prefix + *value);
    }
    return entries;
}

std::vector<char*> pointersTo(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

/// A pipe's two ends, closed on exec: the child gets its end through dup2.
struct Pipe {
    base::FileDescriptor read;
    base::FileDescriptor write;
};

Pipe makePipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) fail("pipe2");
    return {base::FileDescriptor(ends[0]), base::FileDescriptor(ends[1])};
}

base::FileDescriptor memoryFile(const char* name) {
    base::FileDescriptor file(::memfd_create(name, MFD_CLOEXEC));
    if (!file) fail(std::string("memfd_create ") + name);
    return file;
}

/// Writes `bytes` whole to `fd`, which nobody reads yet.
void put(int fd, const std::string& bytes, const char* what) {
    if (base::Result<void> written = base::writeAll(fd, bytes); !written)
        throw std::runtime_error(std::string(what) + ": " + written.error().message);
}

/// What a memory file holds, from its start.
std::string readBack(int fd, const char* what) {
    if (::lseek(fd, 0, SEEK_SET) < 0) fail(std::string("lseek ") + what);
    base::Result<base::Bytes> bytes = base::readOpenFile(fd, kOutputLimit, what);
    if (!bytes) throw std::runtime_error(bytes.error().message);
    return std::string(bytes->begin(), bytes->end());
}

/// The child's side, between fork and exec: only async-signal-safe calls
/// (another thread of the parent may have held a lock of malloc's when it
/// forked), and _exit, so that none of the parent's exit work runs twice.
[[noreturn]] void becomeChild(const ChildOptions& options, int in, int out, int err,
                              const char* program, char* const* argv, char* const* envp) {
    if (::dup2(in, STDIN_FILENO) < 0 || ::dup2(out, STDOUT_FILENO) < 0 ||
        ::dup2(err, STDERR_FILENO) < 0)
        ::_exit(125);
    if (options.fileSizeLimit) {
        const rlimit limit{*options.fileSizeLimit, *options.fileSizeLimit};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(125);
    }
    // The groups first: once the user is not root, they can no longer change.
    if (options.user && (::setgroups(0, nullptr) != 0 || ::setgid(*options.user) != 0 ||
                         ::setuid(*options.user) != 0))
        ::_exit(125);
    if (!options.workingDirectory.empty() && ::chdir(options.workingDirectory.c_str()) != 0)
        ::_exit(125);
    ::execve(program, argv, envp);
    ::_exit(127);
}

/// The time left until `deadline`, in `left`, for ppoll; none (wait as long
/// as it takes) when there is no kill pending.
const timespec* timeLeft(bool killPending, Clock::time_point deadline, timespec& left) {
    if (!killPending) return nullptr;
    const auto nanoseconds = std::max<std::int64_t>(
        0, std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now()).count());
    left.tv_sec = static_cast<time_t>(nanoseconds / 1'000'000'000);
    left.tv_nsec = static_cast<long>(nanoseconds % 1'000'000'000);
    return &left;
}

}  // namespace

ChildResult runChild(const ChildOptions& options) {
    // Everything the child needs is made before the fork: it may not
    // allocate.
    const std::string program = options.program.string();
    std::vector<std::string> argvStrings{options.argv0.empty() ? program : options.argv0};
    argvStrings.insert(argvStrings.end(), options.arguments.begin(), options.arguments.end());
    std::vector<std::string> envStrings = environmentOf(options);
    const std::vector<char*> argv = pointersTo(argvStrings);
    const std::vector<char*> envp = pointersTo(envStrings);

    // The child's three descriptors, and the parent's ways to its output.
    base::FileDescriptor in, out, err;
    base::FileDescriptor outRead, errRead;
    if (options.streams == Streams::Pipes) {
        Pipe input = makePipe();
        // The whole input goes in before the child starts: nothing then waits
        // for the child to read while the parent waits for its output.
        if (options.input.size() >
                static_cast<std::size_t>(::fcntl(input.write.get(), F_GETPIPE_SZ)) &&
            ::fcntl(input.write.get(), F_SETPIPE_SZ, static_cast<int>(options.input.size())) < 0)
            fail("a pipe for " + std::to_string(options.input.size()) + " bytes of input");
        put(input.write.get(), options.input, "the child's input");
        in = std::move(input.read);
        Pipe output = makePipe();
        Pipe error = makePipe();
        out = std::move(output.write);
        err = std::move(error.write);
        outRead = std::move(output.read);
        errRead = std::move(error.read);
    } else {
        in = memoryFile("child-input");
        put(in.get(), options.input, "the child's input");
        if (::lseek(in.get(), 0, SEEK_SET) < 0) fail("lseek the child's input");
        out = memoryFile("child-output");
        err = memoryFile("child-error");
    }

    const pid_t pid = ::fork();
    if (pid < 0) fail("fork");
    if (pid == 0)
        becomeChild(options, in.get(), out.get(), err.get(), program.c_str(), argv.data(),
                    envp.data());
    bool killPending = options.killAfter.has_value();
    const Clock::time_point deadline =
        killPending ? Clock::now() + *options.killAfter : Clock::time_point::max();

    // After the fork nothing may leave the child behind unreaped.
    auto abandon = [pid](const std::string& what) {
        const int error = errno;
        ::kill(pid, SIGKILL);
        base::retryOnInterrupt([&] { return ::waitpid(pid, nullptr, 0); });
        errno = error;
        fail(what);
    };

    // The parent keeps no write end of the pipes: its output ends when the
    // child's (and its children's) copies are closed.
    in.reset();
    if (options.streams == Streams::Pipes) {
        out.reset();
        err.reset();
    }

    // What to wait on: the output pipes until both end, or (files, with a
    // deadline) a process descriptor, which turns readable when the child
    // exits. Files without a deadline simply wait for the child.
    ChildResult result;
    std::vector<pollfd> watched;
    std::string* sinks[2] = {&result.out, &result.err};
    base::FileDescriptor exited;
    if (options.streams == Streams::Pipes) {
        watched = {{outRead.get(), POLLIN, 0}, {errRead.get(), POLLIN, 0}};
    } else if (options.killAfter) {
        exited = base::FileDescriptor(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
        if (!exited) abandon("pidfd_open, which a kill after a delay needs with Streams::Files");
        watched = {{exited.get(), POLLIN, 0}};
    }

    auto waiting = [&] {
        return std::any_of(watched.begin(), watched.end(),
                           [](const pollfd& p) { return p.fd >= 0; });
    };
    while (waiting()) {
        if (killPending && Clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            killPending = false;
        }
        // ppoll, not poll: the kill delays are shorter than a millisecond. A
        // call a signal interrupted is made again with the time then left.
        const int ready = base::retryOnInterrupt([&] {
            timespec left{};
            return ::ppoll(watched.data(), watched.size(), timeLeft(killPending, deadline, left),
                           nullptr);
        });
        if (ready < 0) abandon("ppoll");
        for (std::size_t i = 0; i < watched.size(); ++i) {
            if (watched[i].fd < 0 || !(watched[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            if (options.streams == Streams::Pipes) {
                char buffer[64 * 1024];
                const ssize_t n = base::retryOnInterrupt(
                    [&] { return ::read(watched[i].fd, buffer, sizeof buffer); });
                if (n > 0) {
                    sinks[i]->append(buffer, static_cast<std::size_t>(n));
                    continue;
                }
            }
            watched[i].fd = -1;  // the stream ended (or failed), or the child exited
        }
    }

    int status = 0;
    if (base::retryOnInterrupt([&] { return ::waitpid(pid, &status, 0); }) < 0) fail("waitpid");
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    if (options.streams == Streams::Files) {
        result.out = readBack(out.get(), "the child's output");
        result.err = readBack(err.get(), "the child's error output");
    }
    return result;
}

ChildResult runWithOnly(const std::filesystem::path& program,
                        const std::vector<std::string>& arguments, Environment variables,
                        const std::string& input) {
    return runChild({.program = program,
                     .arguments = arguments,
                     .clearEnvironment = true,
                     .environment = std::move(variables),
                     .input = input,
                     .streams = Streams::Files});
}

}  // namespace archvane::testing
