// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/files.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/file_descriptor.h"
#include "base/interrupts.h"

namespace archvane::base {

Result<Bytes> readOpenFile(int fd, std::size_t limit, const std::string& shownAs) {
    auto failure = [&](int error) { return errnoError(error, shownAs); };
    struct stat status {};
    if (::fstat(fd, &status) != 0) return failure(errno);
    if (S_ISDIR(status.st_mode)) return failure(EISDIR);
    if (!S_ISREG(status.st_mode)) return Error{EINVAL, shownAs + ": not a regular file"};
    auto tooLarge = [&] {
        return Error{EFBIG, shownAs + ": larger than " + std::to_string(limit) + " bytes"};
    };
    if (static_cast<std::uint64_t>(status.st_size) > limit) return tooLarge();

    // One read of the size the file has, then on until end of file: a file
    // that grew meanwhile is read to its end, as long as it stays within
    // the limit. One byte of room beyond the limit tells a file that went
    // past it from one that ends exactly there.
    Bytes bytes(static_cast<std::size_t>(status.st_size));
    std::size_t filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            if (bytes.size() > limit) return tooLarge();
            bytes.resize(std::min(limit + 1, bytes.size() + 4096));
        }
        const ssize_t n = retryOnInterrupt(
            [&] { return ::read(fd, bytes.data() + filled, bytes.size() - filled); });
        if (n < 0) return failure(errno);
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    if (filled > limit) return tooLarge();
    bytes.resize(filled);
    return bytes;
}

Result<Bytes> readFile(const std::filesystem::path& path, std::size_t limit) {
    // Without blocking: opening a FIFO for reading would wait for a writer.
    FileDescriptor file(retryOnInterrupt(
        [&] { return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); }));
    if (!file) return errnoError(errno, path.string());
    return readOpenFile(file.get(), limit, path.string());
}

Result<FilePlace> placeOf(int fd) {
    struct statx status {};
    if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, STATX_MNT_ID, &status) != 0)
        return errnoError(errno, "statx");
    FilePlace place{::makedev(status.stx_dev_major, status.stx_dev_minor), std::nullopt};
    // The mount's id comes with Linux 5.8 and later.
    if (status.stx_mask & STATX_MNT_ID) place.mount = status.stx_mnt_id;
    return place;
}

LineEnd readLine(int fd, std::string& line, std::size_t capacity) {
    line.reserve(capacity);
    // A "\r" is held back until the next byte says whether it ends the line.
    bool carriageReturn = false;
    for (;;) {
        char byte;
        const ssize_t got = retryOnInterrupt([&] { return ::read(fd, &byte, 1); });
        if (got < 0) return LineEnd::Error;
        if (got == 0) return LineEnd::EndOfInput;
        if (byte == '\n') return LineEnd::Newline;
        if (carriageReturn) {
            // It ended no line: it is part of it.
            if (line.size() >= capacity) return LineEnd::TooLong;
            line.push_back('\r');
            carriageReturn = false;
        }
        if (byte == '\r') {
            carriageReturn = true;
            continue;
        }
        if (line.size() >= capacity) return LineEnd::TooLong;
        line.push_back(byte);
    }
}

Result<void> writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = retryOnInterrupt([&] { return ::write(fd, bytes.data(), bytes.size()); });
        if (n < 0) return Error{errno, errnoText(errno)};
        if (n == 0) return Error{EIO, errnoText(EIO)};
        bytes.remove_prefix(static_cast<std::size_t>(n));  // a short write goes on from here
    }
    return {};
}

HeldFileSizeSignal::HeldFileSizeSignal() {
    sigemptyset(&m_set);
    sigaddset(&m_set, SIGXFSZ);
    m_active = pthread_sigmask(SIG_BLOCK, &m_set, &m_previous) == 0;
}

HeldFileSizeSignal::~HeldFileSizeSignal() {
    if (!m_active) return;
    if (!sigismember(&m_previous, SIGXFSZ)) {
        timespec zero{};
        while (sigtimedwait(&m_set, nullptr, &zero) == SIGXFSZ) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
}

std::vector<std::string> pathComponents(std::string_view path) {
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) names.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

}  // namespace archvane::base
