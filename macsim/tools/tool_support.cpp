// SPDX-License-Identifier: GPL-3.0-or-later
#include "macsim/tools/tool_support.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace archvane::macsim::tools {

std::optional<ToolRun> beginToolRun(std::string_view tool, std::span<char* const> arguments) {
    const std::string name(tool);
    const char* root = std::getenv(kRootVariable);
    if (!root || !*root) {
        std::fprintf(stderr, "%s: %s is not set: the simulated tools run only on a simulated Mac\n",
                     name.c_str(), kRootVariable);
        return std::nullopt;
    }
    // The tools never read machine.plist: its presence marks a machine.
    base::Result<Machine> machine = Machine::open(root, Machine::Check::Presence);
    if (!machine) {
        std::fprintf(stderr, "%s: %s\n", name.c_str(), shown(machine.error().message).c_str());
        return std::nullopt;
    }
    // The host that started this tool holds the machine folder's lock and
    // handed it down with the folder: this tool's root locks go through it.
    const char* locked = std::getenv(kRootLockedVariable);
    constexpr std::string_view kHanded = "/proc/self/fd/";
    if (locked && std::string_view(locked) == "1" && std::string_view(root).starts_with(kHanded)) {
        int fd = -1;
        const std::string_view number = std::string_view(root).substr(kHanded.size());
        auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), fd);
        if (error != std::errc() || end != number.data() + number.size() || fd < 0) fd = -1;
        if (base::Result<void> adopted = fd >= 0 ? machine->adoptRootLock(fd)
                                                 : base::Result<void>(base::Error{EINVAL, root});
            !adopted) {
            std::fprintf(stderr, "%s: the machine's lock was not handed down: %s\n", name.c_str(),
                         shown(adopted.error().message).c_str());
            return std::nullopt;
        }
    }
    const char* euid = std::getenv(kEuidVariable);
    const char* readOnly = std::getenv(kReadOnlyVariable);
    ToolRun run{std::move(*machine),
                euid && std::string_view(euid) == "0" ? Privilege::Administrator : Privilege::User,
                readOnly && *readOnly && std::string_view(readOnly) != "0"};
    if (run.readOnly) return run;

    std::string text = run.privilege == Privilege::Administrator ? "privileged" : "user";
    for (char* argument : arguments)
        text += " " + base::quoteForLog(argument, base::LogWord::Argument);
    // A host that found the log leading out of the machine has said so
    // once for all the tools it starts.
    const char* refused = std::getenv(kLogRefusedVariable);
    const bool alreadySaid = refused && std::string_view(refused) == "1";
    if (base::Result<void> logged = appendToMachineLog(run.machine, tool, text);
        !logged && !(alreadySaid && logged.error().code == base::kLogLeadsOut))
        std::fprintf(stderr, "%s: warning: %s\n", name.c_str(),
                     shown(logged.error().message).c_str());
    return run;
}

int refuseReadOnly(std::string_view tool) {
    std::fprintf(stderr, "%.*s: the simulated Mac is open read-only; nothing was changed\n",
                 static_cast<int>(tool.size()), tool.data());
    return 1;
}

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

bool isControl(std::string_view text, std::size_t at, std::size_t length) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (length == 1) return lead < 0x20 || lead == 0x7f;
    // U+0080 to U+009F: 0xc2 0x80 to 0xc2 0x9f.
    return length == 2 && lead == 0xc2 && static_cast<unsigned char>(text[at + 1]) < 0xa0;
}

/// Whether `xml` holds a control character that escapeControlCharactersInXml
/// writes as a reference. A control character is a byte below 0x20 or 0x7f,
/// which no UTF-8 sequence holds inside it, or the pair 0xc2 0x80-0x9f,
/// which is always one whole sequence: a scan of the bytes finds exactly
/// what the walk of the sequences would.
bool holdsControlCharacters(std::string_view xml) {
    for (std::size_t at = 0; at < xml.size(); ++at) {
        const auto byte = static_cast<unsigned char>(xml[at]);
        if ((byte < 0x20 && byte != '\t' && byte != '\n') || byte == 0x7f) return true;
        if (byte == 0xc2 && at + 1 < xml.size() &&
            (static_cast<unsigned char>(xml[at + 1]) & 0xe0) == 0x80)
            return true;
    }
    return false;
}

}  // namespace

std::string escapeControlCharactersInXml(std::string xml) {
    // Most stores hold none: the text goes out as it is, without a copy.
    if (!holdsControlCharacters(xml)) return xml;
    std::string out;
    out.reserve(xml.size());
    for (std::size_t at = 0; at < xml.size();) {
        std::size_t length = base::utf8Length(xml, at);
        const auto lead = static_cast<unsigned char>(xml[at]);
        const bool layout = lead == '\t' || lead == '\n';
        if (length != 0 && isControl(xml, at, length) && !layout) {
            unsigned code = length == 1 ? lead : static_cast<unsigned char>(xml[at + 1]);
            out += "&#x";
            if (code >= 0x10) out += kHexDigits[code >> 4];
            out += kHexDigits[code & 0xf];
            out += ';';
            at += length;
            continue;
        }
        std::size_t step = std::max<std::size_t>(length, 1);
        out.append(xml, at, step);
        at += step;
    }
    return out;
}

std::string printableValue(const platform::PlistValue& value) {
    if (const std::string* text = value.string()) return escapeForTerminal(*text, Percent::Escaped);
    if (const platform::PlistData* data = value.data()) {
        static constexpr char kHex[] = "0123456789abcdef";
        std::string result;
        for (std::uint8_t byte : *data) {
            if (byte >= 0x20 && byte < 0x7f && byte != '%') {
                result += static_cast<char>(byte);
            } else {
                result += '%';
                result += kHex[byte >> 4];
                result += kHex[byte & 0xf];
            }
        }
        return result;
    }
    if (const std::int64_t* number = value.integer()) return std::to_string(*number);
    if (const bool* flag = value.boolean()) return *flag ? "true" : "false";
    if (const double* real = value.real()) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.17g", *real);
        return buffer;
    }
    if (value.isDictionary()) return "(dictionary)";
    if (value.isArray()) return "(array)";
    return "(date)";
}

}  // namespace archvane::macsim::tools
