// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/program.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "base/interrupts.h"

namespace archvane::base {

Result<std::filesystem::path> programFile() {
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return Error{ec.value(), "Cannot find this program's own file: " + ec.message()};
    return self;
}

Result<std::filesystem::path> programFolder() {
    Result<std::filesystem::path> self = programFile();
    if (!self) return std::move(self).error();
    return self->parent_path();
}

std::string programName() {
    // The C library keeps the last part of argv[0] from the program's start.
    const char* name = program_invocation_short_name;
    return name && *name ? name : "archvane";
}

void openClosedStandardDescriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // open takes the lowest free descriptor: this one, since those below
        // it are open by now.
        const int opened = retryOnInterrupt(
            [&] { return ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY); });
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

void keepWritesFromEndingTheProgram() {
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
}

bool endsAtOnce() {
#ifdef ARCHVANE_FULL_TEARDOWN
    return false;
#else
    return true;
#endif
}

void endAtOnce(int status) {
    // What stdio still buffers (and through it what went to std::cout) is
    // written; a write that fails has nobody left to tell.
    (void)std::fflush(nullptr);
    ::_exit(status);
}

}  // namespace archvane::base
