// SPDX-License-Identifier: GPL-3.0-or-later
// The entry point of macsim_tests: either a child for the process tests (see
// child_main.h) or GoogleTest.

#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "child_main.h"
#include "macsim/authority.h"
#include "macsim/machine.h"
#include "macsim/services.h"

extern char** environ;

namespace archvane::macsim::testing {

std::vector<std::string> childArguments(const std::string& mode,
                                        std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {kChildMarker, mode});
    return arguments;
}

namespace {

void writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) _exit(90);
        done += static_cast<std::size_t>(n);
    }
}

int printBytes(std::size_t count) {
    std::vector<char> chunk(1 << 20);
    std::size_t offset = 0;
    while (offset < count) {
        std::size_t length = std::min(chunk.size(), count - offset);
        for (std::size_t i = 0; i < length; ++i)
            chunk[i] = static_cast<char>(patternByte(offset + i));
        writeAll(STDOUT_FILENO, std::string(chunk.data(), length));
        offset += length;
    }
    return 0;
}

/// `count` letters and no line end.
int printUnbroken(std::size_t count) {
    const std::string chunk(1 << 16, 'x');
    for (std::size_t offset = 0; offset < count; offset += chunk.size())
        writeAll(STDOUT_FILENO, chunk.substr(0, std::min(chunk.size(), count - offset)));
    return 0;
}

int listDescriptors() {
    DIR* folder = ::opendir("/proc/self/fd");
    if (!folder) return 91;
    std::vector<int> fds;
    while (dirent* entry = ::readdir(folder)) {
        if (entry->d_name[0] == '.') continue;
        int fd = std::atoi(entry->d_name);
        if (fd != ::dirfd(folder)) fds.push_back(fd);
    }
    ::closedir(folder);
    std::sort(fds.begin(), fds.end());
    std::string text;
    for (int fd : fds) text += (text.empty() ? "" : " ") + std::to_string(fd);
    writeAll(STDOUT_FILENO, text);
    return 0;
}

int recordEnvironment(int argc, char** argv) {
    std::ofstream file(argv[3]);
    const char* euid = std::getenv(kEuidVariable);
    file << "MACSIM_EUID=" << (euid ? euid : "(unset)") << "\n";
    if (const char* readOnly = std::getenv(kReadOnlyVariable))
        file << "MACSIM_READ_ONLY=" << readOnly << "\n";
    if (const char* logRefused = std::getenv(kLogRefusedVariable))
        file << "MACSIM_LOG_REFUSED=" << logRefused << "\n";
    file << "argv0=" << argv[0] << "\n";
    for (int i = 4; i < argc; ++i) file << "arg=[" << argv[i] << "]\n";
    return file ? 0 : 93;
}

/// Writes to `record` which machine folder it was given: MACSIM_ROOT, the
/// folder that descriptor 3 holds, and every descriptor it has.
int recordMachine(const char* record) {
    // Looked at before the record is opened, which takes a descriptor too.
    std::string text;
    const char* root = std::getenv(kRootVariable);
    text += std::string("MACSIM_ROOT=") + (root ? root : "(unset)") + "\n";
    char folder[4096];
    const ssize_t length = ::readlink("/proc/self/fd/3", folder, sizeof folder - 1);
    text +=
        "fd3=" + (length > 0 ? std::string(folder, static_cast<std::size_t>(length)) : "") + "\n";
    DIR* listing = ::opendir("/proc/self/fd");
    if (!listing) return 91;
    std::vector<int> fds;
    while (dirent* entry = ::readdir(listing)) {
        if (entry->d_name[0] == '.') continue;
        const int fd = std::atoi(entry->d_name);
        if (fd != ::dirfd(listing)) fds.push_back(fd);
    }
    ::closedir(listing);
    std::sort(fds.begin(), fds.end());
    text += "fds=";
    for (int fd : fds) text += std::to_string(fd) + (fd == fds.back() ? "" : " ");
    text += "\n";
    std::ofstream file(record);
    file << text;
    return file ? 0 : 93;
}

/// Holds `signal` with sudden termination disabled twice, then enables it
/// step by step; the signal should end this process at the second enable.
int holdSignal(const char* root, int signal) {
    base::Result<Machine> machine = Machine::open(root);
    if (!machine) return 94;
    MacsimAuthority authority(*machine);
    MacsimServices services(*machine, authority);
    services.disableSuddenTermination();
    services.disableSuddenTermination();
    ::kill(::getpid(), signal);
    writeAll(STDOUT_FILENO, "held\n");
    sigset_t pending;
    sigpending(&pending);
    if (sigismember(&pending, signal)) writeAll(STDOUT_FILENO, "pending\n");
    services.enableSuddenTermination();
    writeAll(STDOUT_FILENO, "still held\n");
    services.enableSuddenTermination();
    writeAll(STDOUT_FILENO, "survived\n");
    return 0;
}

/// Never ends by itself. With "close" it first closes its standard output;
/// with "answer" it writes a line and then closes it;
/// with "grandchild" it leaves a grandchild holding its standard output that
/// never ends, writes "child done" and exits. The process that holds the
/// output writes its process id to `record` when one is given (for
/// "grandchild" the tool writes the grandchild's, before it exits).
int hang(const std::string& how, const char* record) {
    if (how == "grandchild") {
        std::vector<std::string> arguments = childArguments("hang", {"plain"});
        std::vector<char*> argv{const_cast<char*>("grandchild")};
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        pid_t pid;
        if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), environ) != 0)
            return 92;
        // Recorded before this process exits, so the holder is known to
        // whoever reads the record after the exit.
        if (record) std::ofstream(record) << pid;
        writeAll(STDOUT_FILENO, "child done\n");
        return 0;
    }
    if (record) std::ofstream(record) << ::getpid();
    if (how == "answer") writeAll(STDOUT_FILENO, "answer\n");
    if (how == "close" || how == "answer") ::close(STDOUT_FILENO);
    for (;;) ::pause();
}

int runChild(int argc, char** argv) {
    std::string mode = argc > 2 ? argv[2] : "";
    auto number = [&](int index) {
        return index < argc ? std::strtoull(argv[index], nullptr, 10) : 0;
    };
    if (mode == "print") return printBytes(number(3));
    if (mode == "unbroken") return printUnbroken(number(3));
    if (mode == "exit") return static_cast<int>(number(3));
    if (mode == "signal") {
        int signal = static_cast<int>(number(3));
        ::signal(signal, SIG_DFL);
        ::raise(signal);
        return 95;
    }
    if (mode == "sleep") {
        ::usleep(static_cast<useconds_t>(number(3) * 1000));
        return 0;
    }
    if (mode == "fds") return listDescriptors();
    if (mode == "hang") return hang(argc > 3 ? argv[3] : "plain", argc > 4 ? argv[4] : nullptr);
    if (mode == "say") {
        // Each argument as it is; the caller puts in the line ends it wants.
        for (int i = 3; i < argc; ++i) writeAll(STDOUT_FILENO, argv[i]);
        return 0;
    }
    if (mode == "env" && argc > 3) return recordEnvironment(argc, argv);
    if (mode == "machine" && argc > 3) return recordMachine(argv[3]);
    if (mode == "hold" && argc > 4) return holdSignal(argv[3], static_cast<int>(number(4)));
    std::fprintf(stderr, "unknown child mode %s\n", mode.c_str());
    return 96;
}

}  // namespace
}  // namespace archvane::macsim::testing

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], archvane::macsim::testing::kChildMarker) == 0) {
        return archvane::macsim::testing::runChild(argc, argv);
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
