// SPDX-License-Identifier: GPL-3.0-or-later
#include "macsim/boot.h"

#include <fcntl.h>

#include <cerrno>

#include "macsim/atomic_file.h"
#include "macsim/macho.h"
#include "plist/property_list_io.h"

namespace archvane::macsim {

namespace {

std::optional<std::string> stringEntry(const platform::PlistDictionary& dictionary,
                                       const std::string& key) {
    const std::string* value = platform::findString(dictionary, key);
    return value ? std::optional<std::string>(*value) : std::nullopt;
}

std::optional<platform::PlistDictionary> readDictionary(const Machine& machine,
                                                        std::string_view macPath) {
    base::Result<base::Bytes> file =
        machine.readRegularFile(macPath, plist::ParseLimits{}.maxBytes);
    if (!file) return std::nullopt;
    plist::ParseResult result = plist::parse(*file);
    if (!result) return std::nullopt;
    return result->value.takeDictionary();
}

/// The kernel file as the Mach-O reader reads it: only a regular file, opened
/// without blocking, its headers alone. The error names the file.
macho::ReadResult readKernel(const Machine& machine) {
    const std::string shown = machine.resolve(kKernelPath).string();
    base::Result<base::FileDescriptor> file =
        machine.openFile(kKernelPath, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!file) return base::errnoError(file.error().code, shown);
    macho::ReadResult kernel = macho::readArchitecturesOfDescriptor(file->get());
    if (!kernel) return base::Error{kernel.error().code, shown + ": " + kernel.error().message};
    return kernel;
}

bool contains(const std::string& text, std::string_view name) {
    return text.find(name) != std::string::npos;
}

}  // namespace

base::Result<BootChoice> pickBootArchitecture(const BootInputs& inputs) {
    if (inputs.kernelRefused)
        return base::Error{inputs.kernelRefused->code,
                           "The kernel file cannot be started: " + inputs.kernelRefused->message};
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

base::Result<BootInputs> readBootInputs(const Machine& machine, FirmwareVariables variables) {
    base::Result<platform::PlistDictionary> configuration = machine.readConfiguration();
    if (!configuration) return std::move(configuration).error();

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
    if (variables == FirmwareVariables::Read) {
        if (auto nvram = readDictionary(machine, kNvramStorePath))
            inputs.bootArgs = stringEntry(*nvram, "boot-args");
    }
    macho::ReadResult kernel = readKernel(machine);
    if (kernel)
        inputs.kernelHasX86_64 = kernel->holds(macho::kCpuTypeX86_64);
    else
        inputs.kernelRefused = std::move(kernel).error();
    return inputs;
}

base::Result<void> restartMachine(const Machine& machine) {
    base::Result<BootInputs> inputs = readBootInputs(machine);
    if (!inputs) return std::move(inputs).error();
    base::Result<BootChoice> choice = pickBootArchitecture(*inputs);
    if (!choice) return std::move(choice).error();

    // machine.plist is read again with its format, so that the file keeps
    // the format it had, and rewritten under the lock of its folder.
    base::Result<LockedFolder> locked = LockedFolder::lock(machine, "/", LockedFolder::Make::No);
    if (!locked) return std::move(locked).error();
    const std::string shown = machine.machinePlistPath().string() + " cannot be read: ";
    base::Result<base::Bytes> file =
        machine.readRegularFile(kMachinePlistPath, plist::ParseLimits{}.maxBytes);
    if (!file) return base::Error{file.error().code, shown + file.error().message};
    plist::ParseResult current = plist::parse(*file);
    if (!current) return base::Error{base::kInvalidData, shown + current.error().message};
    if (!current->value.isDictionary())
        return base::Error{base::kInvalidData,
                           machine.machinePlistPath().string() + " does not hold a dictionary"};
    platform::PlistDictionary configuration = *current->value.dictionary();
    platform::PlistValue& sysctl = configuration["Sysctl"];
    platform::PlistDictionary parameters =
        sysctl.isDictionary() ? *sysctl.dictionary() : platform::PlistDictionary{};
    parameters["hw.machine"] = choice->architecture;
    sysctl = platform::PlistValue(std::move(parameters));

    std::string contents =
        plist::serialize(platform::PlistValue(std::move(configuration)), current->format);
    if (base::Result<void> replaced = locked->replace(kMachinePlistName, contents, kSecretFileMode);
        !replaced)
        return replaced;
    // The restart happened; a log line that cannot be written does not undo it.
    (void)appendToMachineLog(machine, "restart",
                             "kernel " + choice->architecture + " (" + choice->reason + ")");
    return {};
}

}  // namespace archvane::macsim
