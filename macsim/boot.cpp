#include "macsim/boot.h"

#include <algorithm>
#include <fstream>
#include <sstream>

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

std::optional<platform::PlistDictionary> readDictionary(const std::filesystem::path& path) {
    plist::ParseResult result = plist::parseFile(path);
    if (!result.value || !result.value->isDictionary()) return std::nullopt;
    return *result.value->dictionary();
}

/// The first bytes of the file: enough for any header machOCpuTypes reads.
std::vector<std::uint8_t> readHeader(const std::filesystem::path& path) {
    constexpr std::size_t kHeaderBytes = 8 + 32 * kMaxFatArchitectures;
    std::vector<std::uint8_t> bytes(kHeaderBytes);
    std::ifstream file(path, std::ios::binary);
    file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(file ? bytes.size()
                      : static_cast<std::size_t>(std::max<std::streamsize>(0, file.gcount())));
    return bytes;
}

bool hasWord(const std::string& text, std::string_view word) {
    std::istringstream words(text);
    std::string each;
    while (words >> each) {
        if (each == word) return true;
    }
    return false;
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
    } else if (inputs.bootArgs && hasWord(*inputs.bootArgs, "arch=i386")) {
        choice = {"i386", "boot-args"};
    } else if (inputs.bootArgs && hasWord(*inputs.bootArgs, "arch=x86_64")) {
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
    if (auto boot = readDictionary(machine.resolve(kBootConfigurationPath))) {
        inputs.kernelArchitecture = stringEntry(*boot, "Kernel Architecture");
    }
    if (auto nvram = readDictionary(machine.resolve(kNvramPath))) {
        inputs.bootArgs = stringEntry(*nvram, "boot-args");
    }
    std::vector<std::uint8_t> header = readHeader(machine.resolve(kKernelPath));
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

    // Read again with its format, so that the file keeps the format it had.
    plist::ParseResult current = plist::parseFile(machine.machinePlistPath());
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
    if (auto failure = writeFileAtomically(machine.machinePlistPath(), contents)) return failure;
    // The restart happened; a log line that cannot be written does not undo it.
    (void)appendToMachineLog(machine, "restart",
                             "kernel " + choice.architecture + " (" + choice.reason + ")");
    return std::nullopt;
}

}  // namespace archvane::macsim
