#include "macsim/tools/tool_support.h"

#include <algorithm>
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
    // The tools never read machine.plist: its presence marks a machine.
    base::Result<Machine> machine = Machine::open(root, Machine::Check::Presence);
    if (!machine) {
        std::fprintf(stderr, "%s: %s\n", name.c_str(), machine.error().message.c_str());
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
    if (base::Result<void> logged = appendToMachineLog(run.machine, tool, text); !logged)
        std::fprintf(stderr, "%s: warning: %s\n", name.c_str(), logged.error().message.c_str());
    return run;
}

int refuseReadOnly(std::string_view tool) {
    std::fprintf(stderr, "%.*s: the simulated Mac is open read-only; nothing was changed\n",
                 static_cast<int>(tool.size()), tool.data());
    return 1;
}

base::Result<DictionaryFile> readDictionaryFile(const Machine& machine, std::string_view macPath) {
    DictionaryFile file;
    const std::string path = machine.resolve(macPath).string();
    base::Result<base::Bytes> contents =
        machine.readRegularFile(macPath, plist::ParseLimits{}.maxBytes);
    if (!contents && contents.error().code == ENOENT) return file;
    if (!contents) return std::move(contents).error();
    file.existed = true;
    plist::ParseResult result = plist::parse(*contents);
    if (!result) return base::Error{base::kInvalidData, path + ": " + result.error().message};
    std::optional<platform::PlistDictionary> dictionary = result->value.takeDictionary();
    if (!dictionary) return base::Error{base::kInvalidData, path + " does not hold a dictionary"};
    file.dictionary = std::move(*dictionary);
    file.format = result->format;
    return file;
}

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void appendPercent(std::string& out, unsigned char byte) {
    out += '%';
    out += kHexDigits[byte >> 4];
    out += kHexDigits[byte & 0xf];
}

/// The length of the valid UTF-8 sequence at `text[at]`, or 0.
std::size_t utf8Length(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char lead = byte(0);
    std::size_t length = lead < 0x80           ? 1
                         : (lead >> 5) == 0x6  ? 2
                         : (lead >> 4) == 0xe  ? 3
                         : (lead >> 3) == 0x1e ? 4
                                               : 0;
    if (length == 0 || at + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i)
        if ((byte(i) & 0xc0) != 0x80) return 0;
    // Overlong forms and surrogates are not valid UTF-8.
    if (length == 2 && lead < 0xc2) return 0;
    if (length == 3 && lead == 0xe0 && byte(1) < 0xa0) return 0;
    if (length == 3 && lead == 0xed && byte(1) >= 0xa0) return 0;
    if (length == 4 &&
        (lead > 0xf4 || (lead == 0xf0 && byte(1) < 0x90) || (lead == 0xf4 && byte(1) >= 0x90)))
        return 0;
    return length;
}

bool isControl(std::string_view text, std::size_t at, std::size_t length) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (length == 1) return lead < 0x20 || lead == 0x7f;
    // U+0080 to U+009F: 0xc2 0x80 to 0xc2 0x9f.
    return length == 2 && lead == 0xc2 && static_cast<unsigned char>(text[at + 1]) < 0xa0;
}

}  // namespace

std::string escapeForTerminal(std::string_view text, Percent percent) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        std::size_t length = utf8Length(text, at);
        if (length == 0 || isControl(text, at, length)) {
            // An invalid byte alone; a control character whole.
            for (std::size_t i = 0; i < std::max<std::size_t>(length, 1); ++i)
                appendPercent(out, static_cast<unsigned char>(text[at + i]));
            at += std::max<std::size_t>(length, 1);
            continue;
        }
        if (percent == Percent::Escaped && text[at] == '%') {
            appendPercent(out, '%');
        } else {
            out.append(text.substr(at, length));
        }
        at += length;
    }
    return out;
}

namespace {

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
        std::size_t length = utf8Length(xml, at);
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
