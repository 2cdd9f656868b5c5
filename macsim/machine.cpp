#include "macsim/machine.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <system_error>
#include <vector>

#include "plist/property_list_io.h"

namespace archvane::macsim {

namespace fs = std::filesystem;

namespace {

std::string errnoText(int error) {
    return std::system_category().message(error);
}

}  // namespace

/// What the copies of one Machine share.
struct Machine::Shared {
    FileDescriptor folder;
    std::mutex mutex;  // guards the two below
    std::vector<std::uint8_t> parsedBytes;
    std::optional<platform::PlistDictionary> parsed;
};

int Machine::folderFd() const {
    return m_shared->folder.get();
}

std::optional<Machine> Machine::open(const fs::path& root, std::string* error, Check check) {
    auto fail = [&](std::string message) -> std::optional<Machine> {
        if (error) *error = std::move(message);
        return std::nullopt;
    };
    // The folder is opened first and its canonical path read back from the
    // descriptor: one walk of the path instead of one per component, and
    // the path kept is the folder that was opened.
    auto shared = std::make_shared<Shared>();
    shared->folder = FileDescriptor(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!shared->folder) {
        const int reason = errno;
        if (reason == ENOENT)
            return fail("The machine folder " + root.string() + " does not exist");
        if (reason == ENOTDIR) {
            struct stat entry {};
            // A file in its place, or a folder missing on the way to it.
            if (::stat(root.c_str(), &entry) == 0)
                return fail("The machine folder " + root.string() + " is not a folder");
            return fail("The machine folder " + root.string() + " does not exist");
        }
        return fail("The machine folder " + root.string() +
                    " cannot be opened: " + errnoText(reason));
    }
    char real[PATH_MAX];
    const std::string self = "/proc/self/fd/" + std::to_string(shared->folder.get());
    const ssize_t length = ::readlink(self.c_str(), real, sizeof real);
    if (length <= 0 || static_cast<std::size_t>(length) == sizeof real)
        return fail("The machine folder " + root.string() + " cannot be read: " + errnoText(errno));
    const fs::path canonical(std::string(real, static_cast<std::size_t>(length)));

    Machine machine(canonical, std::move(shared));
    if (check == Check::Presence) {
        Opened file = machine.openFile(kMachinePlistPath, O_PATH);
        struct stat fileStatus {};
        if (!file.fd || ::fstat(file.fd.get(), &fileStatus) != 0 || !S_ISREG(fileStatus.st_mode))
            return fail(machine.machinePlistPath().string() + " cannot be read: " +
                        (file.fd ? "not a regular file" : errnoText(file.error)));
        return machine;
    }
    std::string reason;
    std::optional<platform::PlistDictionary> configuration = machine.readConfiguration(&reason);
    if (!configuration) return fail(reason);
    const platform::PlistValue* sysctl = platform::find(*configuration, "Sysctl");
    if (!sysctl || !sysctl->isDictionary()) {
        return fail(machine.machinePlistPath().string() + " has no Sysctl dictionary");
    }
    return machine;
}

fs::path Machine::resolve(std::string_view macPath) const {
    std::optional<std::string> relative = relativePath(macPath);
    if (!relative) return {};
    return relative->empty() ? m_root : m_root / *relative;
}

std::optional<std::string> Machine::relativePath(std::string_view macPath) const {
    if (macPath.empty() || macPath.front() != '/') return std::nullopt;
    if (macPath.find('\0') != std::string_view::npos) return std::nullopt;

    // Resolved by the text alone, before the file system sees it, so that no
    // ".." can reach above the machine folder whatever the folder holds.
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= macPath.size()) {
        std::size_t end = macPath.find('/', start);
        if (end == std::string_view::npos) end = macPath.size();
        std::string_view part = macPath.substr(start, end - start);
        if (part == "..") {
            if (parts.empty()) return std::nullopt;
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string relative;
    for (std::string_view part : parts) {
        if (!relative.empty()) relative += '/';
        relative += part;
    }
    return relative;
}

Opened Machine::openFile(std::string_view macPath, int flags, mode_t mode) const {
    std::optional<std::string> relative = relativePath(macPath);
    if (!relative) {
        Opened refused;
        refused.error = EINVAL;
        return refused;
    }
    return openInRoot(folderFd(), *relative, flags, mode);
}

namespace {

/// "usr/sbin/nvram" as its folder ("usr/sbin") and its name ("nvram").
std::pair<std::string, std::string> splitLast(const std::string& relative) {
    std::size_t slash = relative.rfind('/');
    if (slash == std::string::npos) return {"", relative};
    return {relative.substr(0, slash), relative.substr(slash + 1)};
}

}  // namespace

FileContents Machine::readRegularFile(std::string_view macPath, std::size_t maxBytes) const {
    FileContents contents;
    const std::string name = resolve(macPath).string();
    auto fail = [&](int error, const std::string& why) {
        contents.error = error;
        contents.message = (name.empty() ? std::string(macPath) : name) + ": " + why;
        return std::move(contents);
    };
    // Without blocking: opening a FIFO for reading would wait for a writer.
    Opened file = openFile(macPath, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!file.fd) return fail(file.error, errnoText(file.error));
    struct stat status {};
    if (::fstat(file.fd.get(), &status) != 0) return fail(errno, errnoText(errno));
    if (!S_ISREG(status.st_mode)) return fail(EINVAL, "not a regular file");
    if (static_cast<std::uint64_t>(status.st_size) > maxBytes)
        return fail(EFBIG, "larger than " + std::to_string(maxBytes) + " bytes");
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(status.st_size));
    std::size_t filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            // The file may have grown since fstat: read on, within the limit.
            if (bytes.size() >= maxBytes) break;
            bytes.resize(std::min(maxBytes, bytes.size() + 4096));
        }
        ssize_t n = ::read(file.fd.get(), bytes.data() + filled, bytes.size() - filled);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(errno, errnoText(errno));
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    bytes.resize(filled);
    contents.bytes = std::move(bytes);
    return contents;
}

bool Machine::exists(std::string_view macPath) const {
    std::optional<std::string> relative = relativePath(macPath);
    if (!relative) return false;
    if (relative->empty()) return true;
    auto [folderPath, name] = splitLast(*relative);
    Opened folder = openInRoot(folderFd(), folderPath, O_PATH | O_DIRECTORY);
    if (!folder.fd) return false;
    struct stat status {};
    return ::fstatat(folder.fd.get(), name.c_str(), &status, 0) == 0;
}

std::optional<std::string> Machine::launchPath(std::string_view macPath, int* error) const {
    auto fail = [error](int code) -> std::optional<std::string> {
        if (error) *error = code;
        return std::nullopt;
    };
    std::optional<std::string> relative = relativePath(macPath);
    if (!relative) return fail(EINVAL);
    if (relative->empty()) return fail(EACCES);  // "/" is a folder, not a tool
    auto [folderPath, name] = splitLast(*relative);
    Opened folder = openInRoot(folderFd(), folderPath, O_PATH | O_DIRECTORY);
    if (!folder.fd) return fail(folder.error);
    // Where the folder really is, found by the walk inside the machine.
    char real[PATH_MAX];
    const std::string self = "/proc/self/fd/" + std::to_string(folder.fd.get());
    ssize_t length = ::readlink(self.c_str(), real, sizeof real);
    if (length < 0 || static_cast<std::size_t>(length) == sizeof real) return fail(errno);
    std::string path(real, static_cast<std::size_t>(length));
    if (path != "/") path += '/';
    return path + name;
}

std::optional<std::string> Machine::makeFolders(std::string_view macFolder) const {
    std::optional<std::string> relative = relativePath(macFolder);
    if (!relative) return std::string(macFolder) + " is not a path on the simulated Mac";
    std::string reached;
    std::size_t start = 0;
    while (start < relative->size()) {
        std::size_t end = relative->find('/', start);
        if (end == std::string::npos) end = relative->size();
        const std::string name = relative->substr(start, end - start);
        const std::string next = reached.empty() ? name : reached + "/" + name;
        if (!openInRoot(folderFd(), next, O_PATH | O_DIRECTORY).fd) {
            Opened parent = openInRoot(folderFd(), reached, O_PATH | O_DIRECTORY);
            if (!parent.fd ||
                (::mkdirat(parent.fd.get(), name.c_str(), 0755) != 0 && errno != EEXIST)) {
                return "Cannot make the folder " + (m_root / next).string() + ": " +
                       errnoText(parent.fd ? errno : parent.error);
            }
            if (!openInRoot(folderFd(), next, O_PATH | O_DIRECTORY).fd)
                return "Cannot make the folder " + (m_root / next).string() +
                       ": something that is not a folder is in the way";
        }
        reached = next;
        start = end + 1;
    }
    return std::nullopt;
}

std::optional<platform::PlistDictionary> Machine::readConfiguration(std::string* error) const {
    FileContents file = readRegularFile(kMachinePlistPath, plist::ParseLimits{}.maxBytes);
    if (!file.bytes) {
        if (error) *error = machinePlistPath().string() + " cannot be read: " + file.message;
        return std::nullopt;
    }
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        if (m_shared->parsed && m_shared->parsedBytes == *file.bytes) return m_shared->parsed;
    }
    plist::ParseResult result = plist::parse(*file.bytes);
    if (!result.value) {
        if (error) *error = machinePlistPath().string() + " cannot be read: " + result.error;
        return std::nullopt;
    }
    const platform::PlistDictionary* dictionary = result.value->dictionary();
    if (!dictionary) {
        if (error) *error = machinePlistPath().string() + " does not hold a dictionary";
        return std::nullopt;
    }
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    m_shared->parsedBytes = std::move(*file.bytes);
    m_shared->parsed = *dictionary;
    return m_shared->parsed;
}

namespace {

std::string escapeControlCharacters(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f || c == '\\') {
            escaped += "\\x";
            escaped += kHex[byte >> 4];
            escaped += kHex[byte & 0xf];
        } else {
            escaped += c;
        }
    }
    return escaped;
}

}  // namespace

std::optional<std::string> appendToMachineLog(const Machine& machine, std::string_view source,
                                              std::string_view text) {
    fs::path path = machine.resolve(kLogPath);

    std::time_t now = std::time(nullptr);
    std::tm utc{};
    char stamp[64] = "";
    // By hand: strftime would read the time zone files first, and a UTC
    // stamp needs none.
    if (gmtime_r(&now, &utc))
        std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02dZ", utc.tm_year + 1900,
                      utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    std::string line = std::string(stamp) + " " + escapeControlCharacters(source) + " " +
                       escapeControlCharacters(text) + "\n";

    // One write to a descriptor opened for appending: lines from several
    // processes do not interleave. Without blocking: opening a FIFO for
    // writing would wait for a reader.
    constexpr int kFlags = O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY;
    Opened log = machine.openFile(kLogPath, kFlags, 0644);
    if (!log.fd && log.error == ENOENT) {
        // The log's folders are made when they are missing.
        if (auto failure = machine.makeFolders("/var/log")) return failure;
        log = machine.openFile(kLogPath, kFlags, 0644);
    }
    if (!log.fd) return "Cannot open " + path.string() + ": " + errnoText(log.error);
    struct stat status {};
    if (::fstat(log.fd.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return "Cannot write to " + path.string() + ": not a regular file";
    const int fd = log.fd.get();
    std::size_t written = 0;
    std::optional<std::string> failure;
    while (written < line.size()) {
        ssize_t n = ::write(fd, line.data() + written, line.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            failure = "Cannot write to " + path.string() + ": " +
                      std::system_category().message(n < 0 ? errno : EIO);
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    return failure;
}

}  // namespace archvane::macsim
