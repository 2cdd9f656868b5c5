// SPDX-License-Identifier: GPL-3.0-or-later
#include "macsim/tools/tool_support.h"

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
    // The precision bounds the read to the view's length, so no terminated copy is needed.
    std::fprintf(stderr, "%.*s: the simulated Mac is open read-only; nothing was changed\n",
                 static_cast<int>(tool.size()), tool.data());
    return 1;
}

std::string printableValue(const platform::PlistValue& value) {
    if (const std::string* text = value.string()) return escapeForTerminal(*text, Percent::Escaped);
    if (const platform::PlistData* data = value.data()) {
        static constexpr char kHex[] = "0123456789abcdef";
        std::string result;
        for (std::uint8_t byte : *data) {
            // The bytes 41 25 00 come out as "A%25%00"; escaping '%' itself keeps the result
            // unambiguous.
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
        // Seventeen significant digits identify a double exactly, so 0.1 prints as
        // 0.10000000000000001.
        std::snprintf(buffer, sizeof buffer, "%.17g", *real);
        return buffer;
    }
    if (value.isDictionary()) return "(dictionary)";
    if (value.isArray()) return "(array)";
    return "(date)";
}

}  // namespace archvane::macsim::tools
