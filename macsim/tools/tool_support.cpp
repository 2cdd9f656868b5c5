#include "macsim/tools/tool_support.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace archvane::macsim::tools {

namespace {

/// An argument as the log shows it: quoted when it is empty or holds a
/// space or a quote, so that the line can be read back word by word.
std::string quoted(std::string_view argument) {
    if (!argument.empty() && argument.find_first_of(" \"") == std::string_view::npos) {
        return std::string(argument);
    }
    std::string result = "\"";
    for (char c : argument) {
        if (c == '"') result += '\\';
        result += c;
    }
    return result + "\"";
}

}  // namespace

std::optional<ToolRun> beginToolRun(std::string_view tool, std::span<char* const> arguments) {
    const std::string name(tool);
    const char* root = std::getenv(kRootVariable);
    if (!root || !*root) {
        std::fprintf(stderr, "%s: %s is not set: the simulated tools run only on a simulated Mac\n",
                     name.c_str(), kRootVariable);
        return std::nullopt;
    }
    std::string error;
    std::optional<Machine> machine = Machine::open(root, &error);
    if (!machine) {
        std::fprintf(stderr, "%s: %s\n", name.c_str(), error.c_str());
        return std::nullopt;
    }
    const char* euid = std::getenv(kEuidVariable);
    const char* readOnly = std::getenv(kReadOnlyVariable);
    ToolRun run{std::move(*machine),
                euid && std::string_view(euid) == "0" ? Privilege::Administrator : Privilege::User,
                readOnly && *readOnly && std::string_view(readOnly) != "0"};
    if (run.readOnly) return run;

    std::string text = run.privilege == Privilege::Administrator ? "privileged" : "user";
    for (char* argument : arguments) text += " " + quoted(argument);
    if (auto failure = appendToMachineLog(run.machine, tool, text)) {
        std::fprintf(stderr, "%s: warning: %s\n", name.c_str(), failure->c_str());
    }
    return run;
}

int refuseReadOnly(std::string_view tool) {
    std::fprintf(stderr, "%.*s: the simulated Mac is open read-only; nothing was changed\n",
                 static_cast<int>(tool.size()), tool.data());
    return 1;
}

DictionaryFile readDictionaryFile(const Machine& machine, std::string_view macPath) {
    DictionaryFile file;
    const std::string path = machine.resolve(macPath).string();
    FileContents contents = machine.readRegularFile(macPath, plist::ParseLimits{}.maxBytes);
    if (!contents.bytes && contents.error == ENOENT) {
        file.dictionary = platform::PlistDictionary{};
        return file;
    }
    file.existed = true;
    if (!contents.bytes) {
        file.error = contents.message;
        return file;
    }
    plist::ParseResult result = plist::parse(*contents.bytes);
    if (!result.value) {
        file.error = path + ": " + result.error;
        return file;
    }
    if (!result.value->isDictionary()) {
        file.error = path + " does not hold a dictionary";
        return file;
    }
    file.dictionary = *result.value->dictionary();
    file.format = result.format.value_or(plist::Format::Xml);
    return file;
}

std::string printableValue(const platform::PlistValue& value) {
    if (const std::string* text = value.string()) return *text;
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
