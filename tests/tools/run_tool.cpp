/*
 * Starts a program as a child process, feeds it its input, and collects its two output streams
 * together with its exit code or the signal that ended it. The arguments and environment are made
 * ready before the fork, the child only sets itself up and becomes the program, and the parent
 * then reads until both streams have ended before it reaps the child. A kill delay can cut the run
 * short on the way. The rest gives tests a folder that removes itself and helpers that read or
 * write a whole file.
 */
#include "run_tool.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace archvane::tools_test {

namespace fs = std::filesystem;

// Throws only when no child could be started. Later trouble arrives as an exit code: 125 when the
// size limit or the user could not be set, 127 when the program could not be executed.
RunResult runProgram(const RunOptions& options) {
    std::vector<std::string> argv = options.argv;
    if (argv.empty()) argv.push_back(options.program.string());
    std::map<std::string, std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        std::string text = *entry;
        auto equals = text.find('=');
        if (equals != std::string::npos)
            environment[text.substr(0, equals)] = text.substr(equals + 1);
    }
    // The child inherits the environment of the test; an entry with a value replaces a variable,
    // and one without a value removes it.
    for (const auto& [name, value] : options.environment) {
        if (value) {
            environment[name] = *value;
        } else {
            environment.erase(name);
        }
    }
    std::vector<std::string> envStrings;
    for (const auto& [name, value] : environment) envStrings.push_back(name + "=" + value);
    // These pointers borrow the strings in argv and envStrings, which must not change from here
    // on. They are built before the fork because the child may not allocate memory.
    std::vector<char*> argvPointers, envPointers;
    for (auto& a : argv) argvPointers.push_back(a.data());
    argvPointers.push_back(nullptr);
    for (auto& e : envStrings) envPointers.push_back(e.data());
    envPointers.push_back(nullptr);

    int in[2], out[2], err[2];
    // Close-on-exec keeps the original pipe ends out of the program; the copies made by dup2 do
    // not carry the flag and stay open. If the program kept the write end of its own input, it
    // would never see that input end.
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) {
        throw std::runtime_error("pipe failed");
    }
    const std::string program = options.program.string();
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        if (options.fileSizeLimit) {
            rlimit limit{*options.fileSizeLimit, *options.fileSizeLimit};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(125);
        }
        if (options.user) {
            // The order matters: once setuid has given up root, the process may no longer change
            // its groups. The one number serves as both group and user.
            if (setgroups(0, nullptr) != 0 || setgid(*options.user) != 0 ||
                setuid(*options.user) != 0) {
                _exit(125);
            }
        }
        execve(program.c_str(), argvPointers.data(), envPointers.data());
        _exit(127);
    }
    // The parent must drop its copies of the write ends, or the reads below would never reach the
    // end of the streams.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (!options.input.empty()) {
        ssize_t ignored = write(in[1], options.input.data(), options.input.size());
        (void)ignored;
    }
    // Closing tells the program that its input is over, also when there was none to send.
    close(in[1]);

    RunResult result;
    const auto deadline = options.killAfter
                              ? std::optional(std::chrono::steady_clock::now() + *options.killAfter)
                              : std::nullopt;
    bool killed = false;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    // Both streams are watched at once, so a program that fills one pipe while the other is silent
    // does not get stuck.
    while (open > 0) {
        timespec wait{};
        timespec* timeout = nullptr;
        // After the kill there is no timeout any more: the loop just drains what was written until
        // both streams close.
        if (deadline && !killed) {
            // What is left is split for ppoll: 1,500,000 ns gives 0 s and 1,500,000 ns. When the
            // wait runs out no stream is ready, and the next round finds nothing left and kills.
            auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(
                *deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                kill(pid, SIGKILL);
                killed = true;
            } else {
                // ppoll, not poll: the kill delays are shorter than a millisecond.
                wait.tv_sec = static_cast<time_t>(left.count() / 1'000'000'000);
                wait.tv_nsec = static_cast<long>(left.count() % 1'000'000'000);
                timeout = &wait;
            }
        }
        int ready = ppoll(fds, 2, timeout, nullptr);
        if (ready < 0 && errno == EINTR) continue;
        for (int i = 0; i < 2; ++i) {
            // A closed stream has descriptor -1, which ppoll skips. A hang-up counts as ready too,
            // since it can come without data and the read is what finds the end.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[65536];
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    // An interrupted wait is repeated, so the child is reaped and its status is real.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

TemporaryFolder::TemporaryFolder() {
    // mkdtemp replaces the six X characters in place, so the string holds the real path
    // afterwards.
    std::string pattern = (fs::temp_directory_path() / "archvane-tools-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TemporaryFolder::~TemporaryFolder() {
    std::error_code ec;
    // Restore write permission that a test took away, so that removal works
    // for a user other than root too.
    for (auto it = fs::recursive_directory_iterator(m_path, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        // Changing permissions follows links, so a link is left alone; otherwise its target
        // outside the folder would be changed. A subfolder gets its rights back before the
        // iterator steps into it.
        if (!it->is_symlink())
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(m_path, ec);
}

// A file that is missing or cannot be opened reads as an empty string, just like an empty file.
std::string readFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream contents;
    contents << file.rdbuf();
    return contents.str();
}

// Missing parent folders are made first, and earlier contents are replaced, not appended to.
void writeFile(const fs::path& path, const std::string& contents) {
    fs::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << contents;
}

}  // namespace archvane::tools_test
