// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/files.h"

#include <fcntl.h>

#include <cerrno>
#include <stdexcept>

#include "base/error.h"
#include "base/file_descriptor.h"
#include "base/files.h"
#include "base/interrupts.h"

namespace archvane::testing {

namespace fs = std::filesystem;

namespace {

/// More than any file a test reads: the largest are the logs of a fleet.
constexpr std::size_t kReadLimit = std::size_t{1} << 30;

}  // namespace

// Writes and reads whole files for tests, turning the failures that base reports into
// std::runtime_error with a message. Writing makes the parent folders first, since opening with
// O_CREAT makes only the file itself. Both readers go through base::readFile under the same limit
// and copy its bytes into a string; they differ only in what a missing file means.
void writeFile(const fs::path& path, std::string_view contents) {
    fs::create_directories(path.parent_path());
    // O_TRUNC drops the old contents, so a shorter rewrite leaves no old tail.
    const base::FileDescriptor file(base::retryOnInterrupt(
        [&] { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666); }));
    if (!file) throw std::runtime_error(base::errnoError(errno, path.string()).message);
    if (base::Result<void> written = base::writeAll(file.get(), contents); !written)
        throw std::runtime_error(path.string() + ": " + written.error().message);
}

std::string readFile(const fs::path& path) {
    base::Result<base::Bytes> bytes = base::readFile(path, kReadLimit);
    if (!bytes) throw std::runtime_error(bytes.error().message);
    return std::string(bytes->begin(), bytes->end());
}

std::string readFileIfAny(const fs::path& path) {
    base::Result<base::Bytes> bytes = base::readFile(path, kReadLimit);
    // Tested before the general failure, which would throw for a missing file too.
    if (!bytes && bytes.error().code == ENOENT) return {};
    if (!bytes) throw std::runtime_error(bytes.error().message);
    return std::string(bytes->begin(), bytes->end());
}

}  // namespace archvane::testing
