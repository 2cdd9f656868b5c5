#include "macsim/boot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "macsim/atomic_file.h"
#include "plist/property_list_io.h"

namespace archvane::macsim {

namespace {

std::uint32_t bigEndian32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 |
           std::uint32_t{bytes[at + 2]} << 8 | std::uint32_t{bytes[at + 3]};
}

std::uint32_t littleEndian32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return std::uint32_t{bytes[at + 3]} << 24 | std::uint32_t{bytes[at + 2]} << 16 |
           std::uint32_t{bytes[at + 1]} << 8 | std::uint32_t{bytes[at]};
}

constexpr std::uint32_t kFatMagic = 0xcafebabe;
constexpr std::uint32_t kFatMagic64 = 0xcafebabf;
constexpr std::uint32_t kMachMagic = 0xfeedface;
constexpr std::uint32_t kMachMagic64 = 0xfeedfacf;

std::optional<std::string> stringEntry(const platform::PlistDictionary& dictionary,
                                       const std::string& key) {
    const std::string* value = platform::findString(dictionary, key);
    return value ? std::optional<std::string>(*value) : std::nullopt;
}

std::optional<platform::PlistDictionary> readDictionary(const Machine& machine,
                                                        std::string_view macPath) {
    FileContents file = machine.readRegularFile(macPath, plist::ParseLimits{}.maxBytes);
    if (!file.bytes) return std::nullopt;
    plist::ParseResult result = plist::parse(*file.bytes);
    if (!result.value || !result.value->isDictionary()) return std::nullopt;
    return *result.value->dictionary();
}

/// The first bytes of the kernel file: enough for any header machOCpuTypes
/// reads. Only a regular file is read, opened without blocking.
std::vector<std::uint8_t> readHeader(const Machine& machine) {
    constexpr std::size_t kHeaderBytes = 8 + 32 * kMaxFatArchitectures;
    std::vector<std::uint8_t> bytes(kHeaderBytes);
    Opened file = machine.openFile(kKernelPath, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    struct stat status {};
    if (!file.fd || ::fstat(file.fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) return {};
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        ssize_t n = ::read(file.fd.get(), bytes.data() + filled, bytes.size() - filled);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        filled += static_cast<std::size_t>(n);
    }
    bytes.resize(filled);
    return bytes;
}

bool contains(const std::string& text, std::string_view name) {
    return text.find(name) != std::string::npos;
}

}  // namespace

std::optional<std::vector<std::uint32_t>> machOCpuTypes(std::span<const std::uint8_t> bytes,
                                                        std::string* error) {
    auto fail = [&](const char* reason) -> std::optional<std::vector<std::uint32_t>> {
        if (error) *error = reason;
        return std::nullopt;
    };
    if (bytes.size() < 8) return fail("too short for a Mach-O header");
    std::uint32_t magic = bigEndian32(bytes, 0);
    if (magic == kFatMagic || magic == kFatMagic64) {
        std::uint32_t count = bigEndian32(bytes, 4);
        if (count > kMaxFatArchitectures)
            return fail("the fat header names too many architectures");
        std::size_t entrySize = magic == kFatMagic ? 20 : 32;
        if (bytes.size() < 8 + entrySize * count) return fail("the fat header is cut short");
        std::vector<std::uint32_t> types;
        for (std::uint32_t i = 0; i < count; ++i)
            types.push_back(bigEndian32(bytes, 8 + entrySize * i));
        return types;
    }
    if (magic == kMachMagic || magic == kMachMagic64) return std::vector{bigEndian32(bytes, 4)};
    std::uint32_t swapped = littleEndian32(bytes, 0);
    if (swapped == kMachMagic || swapped == kMachMagic64) {
        return std::vector{littleEndian32(bytes, 4)};
    }
    return fail("not a Mach-O file");
}

BootChoice pickBootArchitecture(const BootInputs& inputs) {
    BootChoice choice;
    auto named = [](const std::optional<std::string>& value) {
        return value && (*value == "i386" || *value == "x86_64");
    };
    if (named(inputs.kernelArchitecture)) {
        choice = {*inputs.kernelArchitecture, "boot configuration file"};
    } else if (inputs.bootArgs && contains(*inputs.bootArgs, "arch=i386")) {
        choice = {"i386", "boot-args"};
    } else if (inputs.bootArgs && contains(*inputs.bootArgs, "arch=x86_64")) {
        choice = {"x86_64", "boot-args"};
    } else if (named(inputs.defaultArchitecture)) {
        choice = {*inputs.defaultArchitecture, "default architecture"};
    } else {
        choice = {"i386", "no architecture named"};
    }
    if (choice.architecture == "x86_64" && !inputs.cpu64BitCapable) {
        choice = {"i386", choice.reason + "; the CPU cannot start the 64-bit kernel"};
    } else if (choice.architecture == "x86_64" && !inputs.modelBoots64Bit) {
        choice = {"i386", choice.reason + "; this model cannot start the 64-bit kernel"};
    } else if (choice.architecture == "x86_64" && !inputs.kernelHasX86_64) {
        choice = {"i386", choice.reason + "; the kernel file holds no 64-bit kernel"};
    }
    return choice;
}

std::optional<BootInputs> readBootInputs(const Machine& machine, std::string* error) {
    std::optional<platform::PlistDictionary> configuration = machine.readConfiguration(error);
    if (!configuration) return std::nullopt;

    BootInputs inputs;
    inputs.defaultArchitecture = stringEntry(*configuration, "DefaultArchitecture");
    if (const platform::PlistValue* boots = platform::find(*configuration, "Boots64BitKernel");
        boots && boots->isBoolean()) {
        inputs.modelBoots64Bit = *boots->boolean();
    }
    if (const platform::PlistValue* sysctl = platform::find(*configuration, "Sysctl");
        sysctl && sysctl->isDictionary()) {
        const platform::PlistValue* capable =
            platform::find(*sysctl->dictionary(), "hw.cpu64bit_capable");
        inputs.cpu64BitCapable = capable && capable->isInteger() && *capable->integer() != 0;
    }
    if (auto boot = readDictionary(machine, kBootConfigurationPath)) {
        inputs.kernelArchitecture = stringEntry(*boot, "Kernel Architecture");
    }
    if (auto nvram = readDictionary(machine, kNvramStorePath)) {
        inputs.bootArgs = stringEntry(*nvram, "boot-args");
    }
    std::vector<std::uint8_t> header = readHeader(machine);
    if (auto types = machOCpuTypes(header, nullptr)) {
        for (std::uint32_t type : *types) inputs.kernelHasX86_64 |= type == kCpuTypeX86_64;
    }
    return inputs;
}

std::optional<std::string> restartMachine(const Machine& machine) {
    std::string error;
    std::optional<BootInputs> inputs = readBootInputs(machine, &error);
    if (!inputs) return error;
    BootChoice choice = pickBootArchitecture(*inputs);

    // machine.plist is read again with its format, so that the file keeps
    // the format it had, and rewritten under the lock of its folder.
    std::optional<LockedFolder> locked =
        LockedFolder::lock(machine, "/", LockedFolder::Make::No, &error);
    if (!locked) return error;
    FileContents file = machine.readRegularFile(kMachinePlistPath, plist::ParseLimits{}.maxBytes);
    if (!file.bytes)
        return machine.machinePlistPath().string() + " cannot be read: " + file.message;
    plist::ParseResult current = plist::parse(*file.bytes);
    if (!current.value || !current.value->isDictionary()) {
        return machine.machinePlistPath().string() + " cannot be read: " + current.error;
    }
    platform::PlistDictionary configuration = *current.value->dictionary();
    platform::PlistValue& sysctl = configuration["Sysctl"];
    platform::PlistDictionary parameters =
        sysctl.isDictionary() ? *sysctl.dictionary() : platform::PlistDictionary{};
    parameters["hw.machine"] = choice.architecture;
    sysctl = platform::PlistValue(std::move(parameters));

    std::string contents = plist::serialize(platform::PlistValue(std::move(configuration)),
                                            current.format.value_or(plist::Format::Xml));
    if (auto failure = locked->replace(kMachinePlistName, contents)) return failure;
    // The restart happened; a log line that cannot be written does not undo it.
    (void)appendToMachineLog(machine, "restart",
                             "kernel " + choice.architecture + " (" + choice.reason + ")");
    return std::nullopt;
}

}  // namespace archvane::macsim
