// SPDX-License-Identifier: GPL-3.0-or-later
#include "macsim/machine.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <thread>
#include <vector>

#include "base/files.h"
#include "plist/property_list_io.h"

namespace archvane::macsim {

namespace fs = std::filesystem;
using base::errnoText;

/// What the copies of one Machine share.
struct Machine::Shared {
    base::FileDescriptor folder;
    /// The descriptor through which this process holds the folder's lock:
    /// a hold's (not owned here) or the one a host handed down (owned).
    std::atomic<int> rootLock{-1};
    base::FileDescriptor handedRootLock;
    std::mutex mutex;  // guards the two below
    std::vector<std::uint8_t> parsedBytes;
    std::optional<platform::PlistDictionary> parsed;
};

namespace {

/// "<file> cannot be read: <why>", the file named once: the reader's own
/// message begins with the path it read ("<file>: No such file or
/// directory"), which is not said twice.
std::string unreadable(const fs::path& file, const base::Error& why) {
    const std::string lead = file.string() + ": ";
    const std::string_view reason = std::string_view(why.message).starts_with(lead)
                                        ? std::string_view(why.message).substr(lead.size())
                                        : std::string_view(why.message);
    return file.string() + " cannot be read: " + std::string(reason);
}

/// `bytes`, read from `file`, as a property list that holds a dictionary.
base::Result<plist::PropertyList> parseDictionary(const base::Bytes& bytes, const fs::path& file) {
    plist::ParseResult result = plist::parse(bytes);
    if (!result)
        return base::Error{base::kInvalidData,
                           file.string() + " cannot be read: " + result.error().message};
    if (!result->value.isDictionary())
        return base::Error{base::kInvalidData, file.string() + " does not hold a dictionary"};
    return result;
}

}  // namespace

int Machine::folderFd() const {
    return m_shared->folder.get();
}

base::Result<Machine> Machine::open(const fs::path& root, Check check) {
    auto fail = [&](int code, std::string message) {
        return base::Error{code, std::move(message)};
    };
    // The folder is opened first and its canonical path read back from the
    // descriptor: one walk of the path instead of one per component, and
    // the path kept is the folder that was opened.
    auto shared = std::make_shared<Shared>();
    shared->folder = base::FileDescriptor(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!shared->folder) {
        const int reason = errno;
        if (reason == ENOENT) return fail(ENOENT, root.string() + " does not exist");
        if (reason == ENOTDIR) {
            struct stat entry {};
            // A file in its place, or a folder missing on the way to it.
            if (::stat(root.c_str(), &entry) == 0)
                return fail(ENOTDIR, root.string() + " is not a folder");
            return fail(ENOENT, root.string() + " does not exist");
        }
        return fail(reason, root.string() + " cannot be opened: " + errnoText(reason));
    }
    char real[PATH_MAX];
    const std::string self = "/proc/self/fd/" + std::to_string(shared->folder.get());
    const ssize_t length = ::readlink(self.c_str(), real, sizeof real);
    if (length <= 0 || static_cast<std::size_t>(length) == sizeof real) {
        const int reason = length < 0 ? errno : ENAMETOOLONG;
        return fail(reason, root.string() + " cannot be read: " + errnoText(reason));
    }
    const fs::path canonical(std::string(real, static_cast<std::size_t>(length)));

    Machine machine(canonical, std::move(shared));
    if (check == Check::Presence) {
        base::Result<base::FileDescriptor> file = machine.openFile(kMachinePlistPath, O_PATH);
        struct stat fileStatus {};
        if (!file)
            return fail(file.error().code, unreadable(machine.machinePlistPath(), file.error()));
        if (::fstat(file->get(), &fileStatus) != 0 || !S_ISREG(fileStatus.st_mode))
            return fail(EINVAL, machine.machinePlistPath().string() +
                                    " cannot be read: not a regular file");
        return machine;
    }
    base::Result<platform::PlistDictionary> configuration = machine.readConfiguration();
    if (!configuration) return std::move(configuration).error();
    const platform::PlistValue* sysctl = platform::find(*configuration, "Sysctl");
    if (!sysctl || !sysctl->isDictionary()) {
        return fail(base::kInvalidData,
                    machine.machinePlistPath().string() + " has no Sysctl dictionary");
    }
    return machine;
}

OpenFailure openFailureOf(const base::Error& why, const fs::path& root) {
    switch (why.code) {
        case ENOENT: {
            // Which of the two is missing: the folder, or the machine file in
            // it (a path through a file has no folder).
            std::error_code unused;
            return fs::is_directory(root, unused) ? OpenFailure::NoMachine : OpenFailure::NoFolder;
        }
        case ENOTDIR:             // a file in the folder's place
        case EINVAL:              // a machine.plist that is not a regular file
        case base::kInvalidData:  // one that holds no machine's dictionary
            return OpenFailure::NotAMachine;
        default:
            return OpenFailure::Unreachable;
    }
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

base::Result<base::FileDescriptor> Machine::openFile(std::string_view macPath, int flags,
                                                     mode_t mode) const {
    std::optional<std::string> relative = relativePath(macPath);
    if (!relative) return base::Error{EINVAL, errnoText(EINVAL)};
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

base::Result<base::Bytes> Machine::readRegularFile(std::string_view macPath,
                                                   std::size_t maxBytes) const {
    const std::string resolved = resolve(macPath).string();
    const std::string name = resolved.empty() ? std::string(macPath) : resolved;
    // Without blocking: opening a FIFO for reading would wait for a writer.
    base::Result<base::FileDescriptor> file = openFile(macPath, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!file) return base::errnoError(file.error().code, name);
    return base::readOpenFile(file->get(), maxBytes, name);
}

base::Result<Machine::DictionaryFile> Machine::readDictionary(std::string_view macPath,
                                                              IfMissing missing) const {
    const fs::path resolved = resolve(macPath);
    const fs::path file = resolved.empty() ? fs::path(macPath) : resolved;
    base::Result<base::Bytes> bytes = readRegularFile(macPath, plist::ParseLimits{}.maxBytes);
    if (!bytes && bytes.error().code == ENOENT && missing == IfMissing::Empty)
        return DictionaryFile{};
    if (!bytes) return base::Error{bytes.error().code, unreadable(file, bytes.error())};
    base::Result<plist::PropertyList> parsed = parseDictionary(*bytes, file);
    if (!parsed) return std::move(parsed).error();
    return DictionaryFile{
        .dictionary = *parsed->value.takeDictionary(), .format = parsed->format, .existed = true};
}

bool Machine::exists(std::string_view macPath) const {
    std::optional<std::string> relative = relativePath(macPath);
    if (!relative) return false;
    if (relative->empty()) return true;
    auto [folderPath, name] = splitLast(*relative);
    base::Result<base::FileDescriptor> folder =
        openInRoot(folderFd(), folderPath, O_PATH | O_DIRECTORY);
    if (!folder) return false;
    struct stat status {};
    return ::fstatat(folder->get(), name.c_str(), &status, 0) == 0;
}

namespace {

/// The real path of the folder open at `fd`.
base::Result<std::string> realPathOf(int fd) {
    char real[PATH_MAX];
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = ::readlink(self.c_str(), real, sizeof real);
    if (length < 0) return base::Error{errno, errnoText(errno)};
    if (static_cast<std::size_t>(length) == sizeof real)
        return base::Error{ENAMETOOLONG, errnoText(ENAMETOOLONG)};
    return std::string(real, static_cast<std::size_t>(length));
}

}  // namespace

base::Result<std::string> Machine::toolPath(std::string_view macPath) const {
    auto fail = [](int code) { return base::Error{code, errnoText(code)}; };
    std::optional<std::string> relative = relativePath(macPath);
    if (!relative) return fail(EINVAL);
    if (relative->empty()) return fail(EACCES);  // "/" is a folder, not a tool
    auto [folderPath, name] = splitLast(*relative);
    base::Result<base::FileDescriptor> folder =
        openInRoot(folderFd(), folderPath, O_PATH | O_DIRECTORY);
    if (!folder) return std::move(folder).error();
    // Where the folder really is below the machine folder, found by the walk
    // inside the machine: both read now, so that a rename of the machine
    // folder since it was opened changes both alike.
    base::Result<std::string> machine = realPathOf(folderFd());
    base::Result<std::string> found = realPathOf(folder->get());
    if (!machine) return std::move(machine).error();
    if (!found) return std::move(found).error();
    if (*found == *machine) return name;
    const std::string prefix = *machine == "/" ? "/" : *machine + "/";
    // A folder renamed between the two reads: the walk is not repeated.
    if (!found->starts_with(prefix)) return fail(EAGAIN);
    return found->substr(prefix.size()) + "/" + name;
}

base::Result<std::optional<UntrustedPlace>> findUntrustedFolder(const Machine& machine,
                                                                uid_t user) {
    base::Result<std::string> real = realPathOf(machine.folderDescriptor());
    if (!real)
        return base::Error{real.error().code,
                           machine.root().string() + ": " + real.error().message};
    base::Result<base::TrustWalk> walk = base::walkTrusted(*real, user);
    if (!walk) return std::move(walk).error();
    if (walk->untrusted) return UntrustedPlace{"", std::move(*walk->untrusted)};
    // What was looked at must be the folder the tools are handed.
    struct stat opened {};
    if (::fstat(machine.folderDescriptor(), &opened) != 0 || opened.st_dev != walk->device ||
        opened.st_ino != walk->inode)
        return base::errnoError(EAGAIN, *real);
    return std::optional<UntrustedPlace>();
}

base::Result<std::optional<UntrustedPlace>> findUntrustedTool(const Machine& machine,
                                                              std::string_view macPath,
                                                              uid_t user) {
    base::Result<std::string> below = machine.toolPath(macPath);
    // A tool whose folder is missing is missing: nothing of it can run.
    if (!below && (below.error().code == ENOENT || below.error().code == ENOTDIR))
        return std::optional<UntrustedPlace>();
    if (!below)
        return base::Error{below.error().code,
                           machine.resolve(macPath).string() + ": " + below.error().message};
    base::Result<std::string> real = realPathOf(machine.folderDescriptor());
    if (!real)
        return base::Error{real.error().code,
                           machine.root().string() + ": " + real.error().message};
    const std::string tool = (*real == "/" ? "" : *real) + "/" + *below;
    base::Result<base::TrustWalk> walk = base::walkTrusted(tool, user);
    // Nothing there, or a link that leads nowhere: the launch finds it
    // missing. Every folder on the way to the missing entry was trusted,
    // so nobody else can put something there.
    if (!walk && walk.error().code == ENOENT) return std::optional<UntrustedPlace>();
    if (!walk) return std::move(walk).error();
    if (walk->untrusted) return UntrustedPlace{std::string(macPath), std::move(*walk->untrusted)};
    return std::optional<UntrustedPlace>();
}

base::Result<std::optional<UntrustedPlace>> findUntrustedPlace(const Machine& machine, uid_t user) {
    base::Result<std::optional<UntrustedPlace>> folder = findUntrustedFolder(machine, user);
    if (!folder || *folder) return folder;
    for (const char* tool : platform::kTools) {
        base::Result<std::optional<UntrustedPlace>> found = findUntrustedTool(machine, tool, user);
        if (!found || *found) return found;
    }
    return std::optional<UntrustedPlace>();
}

std::string describeUntrusted(const base::UntrustedEntry& entry) {
    return entry.path.string() + " belongs to " + base::userName(entry.owner) + " and has mode " +
           base::permissionDigits(entry.mode);
}

base::Result<void> Machine::makeFolders(std::string_view macFolder) const {
    std::optional<std::string> relative = relativePath(macFolder);
    if (!relative)
        return base::Error{EINVAL, std::string(macFolder) + " is not a path on the simulated Mac"};
    std::string reached;
    std::size_t start = 0;
    while (start < relative->size()) {
        std::size_t end = relative->find('/', start);
        if (end == std::string::npos) end = relative->size();
        const std::string name = relative->substr(start, end - start);
        const std::string next = reached.empty() ? name : reached + "/" + name;
        if (!openInRoot(folderFd(), next, O_PATH | O_DIRECTORY)) {
            const std::string shown = "Cannot make the folder " + (m_root / next).string();
            base::Result<base::FileDescriptor> parent =
                openInRoot(folderFd(), reached, O_PATH | O_DIRECTORY);
            if (!parent) return base::errnoError(parent.error().code, shown);
            if (::mkdirat(parent->get(), name.c_str(), 0755) != 0 && errno != EEXIST)
                return base::errnoError(errno, shown);
            if (!openInRoot(folderFd(), next, O_PATH | O_DIRECTORY))
                return base::Error{ENOTDIR,
                                   shown + ": something that is not a folder is in the way"};
        }
        reached = next;
        start = end + 1;
    }
    return {};
}

Machine::RootLockHold::RootLockHold(RootLockHold&& other) noexcept
    : m_shared(std::move(other.m_shared)), m_folder(std::move(other.m_folder)) {}

Machine::RootLockHold& Machine::RootLockHold::operator=(RootLockHold&& other) noexcept {
    if (this != &other) {
        release();
        m_shared = std::move(other.m_shared);
        m_folder = std::move(other.m_folder);
    }
    return *this;
}

void Machine::RootLockHold::release() {
    if (!m_folder) return;
    m_shared->rootLock = -1;
    // Given back by name: a child that still holds a copy of the descriptor
    // (one that outlived its tool) would otherwise keep the lock.
    ::flock(m_folder.get(), LOCK_UN);
    m_folder.reset();
    m_shared.reset();
}

base::Result<Machine::RootLockHold> Machine::holdRootLock(
    std::chrono::steady_clock::time_point deadline) const {
    if (m_shared->rootLock >= 0) return RootLockHold();
    // A descriptor of its own, opened for reading (a path-only one takes no
    // lock), so that the lock is this hold's alone.
    base::Result<base::FileDescriptor> folder = openInRoot(folderFd(), "", O_RDONLY | O_DIRECTORY);
    if (!folder)
        return base::errnoError(folder.error().code, "Cannot open the folder " + m_root.string());
    // flock waits without a deadline: asked without waiting, again after a
    // nap that grows to 20 ms.
    std::chrono::milliseconds nap(1);
    while (::flock(folder->get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK)
            return base::errnoError(errno, "Cannot lock the folder " + m_root.string());
        if (std::chrono::steady_clock::now() >= deadline)
            return base::Error{
                ETIMEDOUT, "The folder " + m_root.string() + " stayed locked by another process"};
        std::this_thread::sleep_for(nap);
        nap = std::min(nap * 2, std::chrono::milliseconds(20));
    }
    m_shared->rootLock = folder->get();
    return RootLockHold(m_shared, std::move(*folder));
}

base::Result<void> Machine::adoptRootLock(int fd) {
    struct stat handed {};
    struct stat own {};
    if (::fstat(fd, &handed) != 0 || ::fstat(folderFd(), &own) != 0 || !S_ISDIR(handed.st_mode) ||
        handed.st_dev != own.st_dev || handed.st_ino != own.st_ino)
        return base::Error{
            EINVAL, "Descriptor " + std::to_string(fd) + " is not the folder " + m_root.string()};
    base::FileDescriptor copy(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!copy) return base::errnoError(errno, "Cannot keep descriptor " + std::to_string(fd));
    m_shared->handedRootLock = std::move(copy);
    m_shared->rootLock = m_shared->handedRootLock.get();
    return {};
}

int Machine::rootLockDescriptor() const {
    return m_shared->rootLock;
}

base::Result<platform::PlistDictionary> Machine::readConfiguration() const {
    base::Result<base::Bytes> file =
        readRegularFile(kMachinePlistPath, plist::ParseLimits{}.maxBytes);
    if (!file) return base::Error{file.error().code, unreadable(machinePlistPath(), file.error())};
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        if (m_shared->parsed && m_shared->parsedBytes == *file) return *m_shared->parsed;
    }
    base::Result<plist::PropertyList> parsed = parseDictionary(*file, machinePlistPath());
    if (!parsed) return std::move(parsed).error();
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    m_shared->parsedBytes = std::move(*file);
    m_shared->parsed = parsed->value.takeDictionary();
    return *m_shared->parsed;
}

namespace {

// One line of the log whatever the text holds: control characters and the
// backslash written as \\xNN.
std::string escapeForLog(std::string_view text) {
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

constexpr const char* kLogFolderPath = "/var/log";

/// Why a line written to the log folder or log open at `fd` would reach a
/// place outside the machine: another mount than the machine folder's, which
/// lies at `machinePlace` (a bind mount), or, for the log, a second name (a
/// hard link). Success when it is the machine's own.
base::Result<void> refuseIfLeadingOut(const Machine& machine, const base::FilePlace& machinePlace,
                                      int fd, bool isLog) {
    const std::string log = machine.resolve(kLogPath).string();
    struct stat status {};
    if (::fstat(fd, &status) != 0) return base::errnoError(errno, "Cannot look at " + log);
    if (isLog && status.st_nlink > 1)
        return base::Error{base::kLogLeadsOut, log + " is not written: it has " +
                                                   std::to_string(status.st_nlink) +
                                                   " names, and a line would also reach a file "
                                                   "outside the simulated Mac (a hard link)"};
    base::Result<base::FilePlace> place = base::placeOf(fd);
    if (!place) return base::Error{place.error().code, "Cannot look at " + log};
    if (!place->sameMountAs(machinePlace))
        return base::Error{base::kLogLeadsOut,
                           log + " is not written: " + (isLog ? "it" : "its folder") +
                               " lies on another mount than the machine folder " +
                               machine.root().string() + ", outside the simulated Mac"};
    return {};
}

/// Where the machine folder lies; the error names the log.
base::Result<base::FilePlace> machinePlace(const Machine& machine) {
    base::Result<base::FilePlace> place = base::placeOf(machine.folderDescriptor());
    if (!place)
        return base::Error{place.error().code,
                           "Cannot look at " + machine.resolve(kLogPath).string()};
    return place;
}

}  // namespace

base::Result<void> checkMachineLog(const Machine& machine) {
    base::Result<base::FileDescriptor> folder =
        machine.openFile(kLogFolderPath, O_PATH | O_DIRECTORY);
    if (!folder) return {};
    base::Result<base::FilePlace> place = machinePlace(machine);
    if (!place) return std::move(place).error();
    if (base::Result<void> checked = refuseIfLeadingOut(machine, *place, folder->get(), false);
        !checked)
        return checked;
    base::Result<base::FileDescriptor> log = machine.openFile(kLogPath, O_PATH);
    if (!log) return {};
    return refuseIfLeadingOut(machine, *place, log->get(), true);
}

base::Result<void> appendToMachineLog(const Machine& machine, std::string_view source,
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
    std::string line =
        std::string(stamp) + " " + escapeForLog(source) + " " + escapeForLog(text) + "\n";

    // The folder first, so that no log is made on another mount.
    base::Result<base::FileDescriptor> folder =
        machine.openFile(kLogFolderPath, O_PATH | O_DIRECTORY);
    if (!folder && folder.error().code == ENOENT) {
        // The log's folders are made when they are missing.
        if (base::Result<void> made = machine.makeFolders(kLogFolderPath); !made) return made;
        folder = machine.openFile(kLogFolderPath, O_PATH | O_DIRECTORY);
    }
    if (!folder) return base::errnoError(folder.error().code, "Cannot open " + path.string());
    base::Result<base::FilePlace> place = machinePlace(machine);
    if (!place) return std::move(place).error();
    if (base::Result<void> checked = refuseIfLeadingOut(machine, *place, folder->get(), false);
        !checked)
        return checked;

    // One write to a descriptor opened for appending: lines from several
    // processes do not interleave. Without blocking: opening a FIFO for
    // writing would wait for a reader.
    constexpr int kFlags = O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY;
    base::Result<base::FileDescriptor> log = machine.openFile(kLogPath, kFlags, 0644);
    if (!log) return base::errnoError(log.error().code, "Cannot open " + path.string());
    struct stat status {};
    if (::fstat(log->get(), &status) != 0 || !S_ISREG(status.st_mode))
        return base::Error{EINVAL, "Cannot write to " + path.string() + ": not a regular file"};
    if (base::Result<void> checked = refuseIfLeadingOut(machine, *place, log->get(), true);
        !checked)
        return checked;
    // A line past the file-size limit must not end the tool that writes it:
    // the line is lost and the tool goes on.
    base::HeldFileSizeSignal held;
    if (base::Result<void> written = base::writeAll(log->get(), line); !written)
        return base::Error{written.error().code,
                           "Cannot write to " + path.string() + ": " + written.error().message};
    return {};
}

}  // namespace archvane::macsim
