#include "macsim/machine.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <system_error>
#include <vector>

#include "plist/property_list_io.h"

namespace archvane::macsim {

namespace fs = std::filesystem;

std::optional<Machine> Machine::open(const fs::path& root, std::string* error) {
    auto fail = [&](std::string message) -> std::optional<Machine> {
        if (error) *error = std::move(message);
        return std::nullopt;
    };
    std::error_code ec;
    fs::file_status status = fs::status(root, ec);
    if (ec || !fs::exists(status)) {
        return fail("The machine folder " + root.string() + " does not exist");
    }
    if (!fs::is_directory(status)) {
        return fail("The machine folder " + root.string() + " is not a folder");
    }
    fs::path canonical = fs::canonical(root, ec);
    if (ec) return fail("The machine folder " + root.string() + " cannot be read: " + ec.message());

    Machine machine(canonical);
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
    if (macPath.empty() || macPath.front() != '/') return {};
    if (macPath.find('\0') != std::string_view::npos) return {};

    // Resolved by the text alone, before the file system sees it, so that no
    // ".." can reach above the machine folder whatever the folder holds.
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= macPath.size()) {
        std::size_t end = macPath.find('/', start);
        if (end == std::string_view::npos) end = macPath.size();
        std::string_view part = macPath.substr(start, end - start);
        if (part == "..") {
            if (parts.empty()) return {};
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    fs::path resolved = m_root;
    for (std::string_view part : parts) resolved /= fs::path(std::string(part));
    return resolved;
}

std::optional<platform::PlistDictionary> Machine::readConfiguration(std::string* error) const {
    plist::ParseResult result = plist::parseFile(machinePlistPath());
    if (!result.value) {
        if (error) *error = machinePlistPath().string() + " cannot be read: " + result.error;
        return std::nullopt;
    }
    const platform::PlistDictionary* dictionary = result.value->dictionary();
    if (!dictionary) {
        if (error) *error = machinePlistPath().string() + " does not hold a dictionary";
        return std::nullopt;
    }
    return *dictionary;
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
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return "Cannot make the folder of " + path.string() + ": " + ec.message();

    std::time_t now = std::time(nullptr);
    std::tm utc{};
    char stamp[32] = "";
    if (gmtime_r(&now, &utc)) std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    std::string line = std::string(stamp) + " " + escapeControlCharacters(source) + " " +
                       escapeControlCharacters(text) + "\n";

    // One write to a descriptor opened for appending: lines from several
    // processes do not interleave.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return "Cannot open " + path.string() + ": " + std::system_category().message(errno);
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
    ::close(fd);
    return failure;
}

}  // namespace archvane::macsim
