// SPDX-License-Identifier: GPL-3.0-or-later
#include "macsim/boot.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>

#include "macsim/atomic_file.h"
#include "macsim/macho.h"
#include "plist/property_list_io.h"

namespace archvane::macsim {

namespace {

// Chooses which kernel, i386 or x86_64, the simulated Mac starts, and records that start in
// machine.plist. readBootInputs gathers the configuration, the stored variables and the kernel
// file's headers into one BootInputs; pickBootArchitecture decides from that struct alone and
// touches no file. restartMachine runs the two in turn, puts the held keys in between them, and
// writes the result under the folder's lock. readLastStart reads the record back and believes it
// only while it agrees with Sysctl's hw.machine. An error before the replacement leaves
// machine.plist as it was.
std::optional<std::string> stringEntry(const platform::PlistDictionary& dictionary,
                                       const std::string& key) {
    const std::string* value = platform::findString(dictionary, key);
    return value ? std::optional<std::string>(*value) : std::nullopt;
}

/// The kernel file as the Mach-O reader reads it: only a regular file, opened
/// without blocking, its headers alone. The error names the file.
macho::ReadResult readKernel(const Machine& machine) {
    const std::string shown = machine.resolve(kKernelPath).string();
    // Without O_NONBLOCK, opening a FIFO at this path would wait for a writer; O_NOCTTY keeps a
    // terminal there from becoming the process's controlling one.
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

/// machine.plist's record of a start.
constexpr const char* kLastStartKey = "LastStart";

}  // namespace

// The match is exact; any other name gives None, which pickBootArchitecture takes as no keys held.
HeldKeys keysStarting(std::string_view architecture) {
    if (architecture == "i386") return HeldKeys::ThreeTwo;
    if (architecture == "x86_64") return HeldKeys::SixFour;
    return HeldKeys::None;
}

// The inverse of keysStarting for the two pairs. None gives an empty name, so pickBootArchitecture
// rules None out before it calls this.
std::string_view architectureOf(HeldKeys keys) {
    switch (keys) {
        case HeldKeys::ThreeTwo:
            return "i386";
        case HeldKeys::SixFour:
            return "x86_64";
        case HeldKeys::None:
            break;
    }
    return "";
}

std::string_view keyNames(HeldKeys keys) {
    switch (keys) {
        case HeldKeys::ThreeTwo:
            return "3 2";
        case HeldKeys::SixFour:
            return "6 4";
        case HeldKeys::None:
            break;
    }
    return "";
}

// Takes exactly two digits with one comma or space between them, in either order: "3,2" and "2 3"
// pass, "32" and "3-2" give nothing.
std::optional<HeldKeys> parseHeldKeys(std::string_view text) {
    if (text.size() != 3 || (text[1] != ',' && text[1] != ' ')) return std::nullopt;
    // Puts the smaller character first, so one comparison covers both orders: "6 4" and "4,6" both
    // become "46".
    const std::string pair{std::min(text[0], text[2]), std::max(text[0], text[2])};
    if (pair == "23") return HeldKeys::ThreeTwo;
    if (pair == "46") return HeldKeys::SixFour;
    return std::nullopt;
}

// The first source that names an architecture wins, then an x86_64 choice is checked against the
// CPU, the model and the kernel file. A refused kernel file is an error before any of that, even
// with keys held.
base::Result<BootChoice> pickBootArchitecture(const BootInputs& inputs) {
    if (inputs.kernelRefused)
        return base::Error{inputs.kernelRefused->code,
                           "The kernel file cannot be started: " + inputs.kernelRefused->message};
    BootChoice choice;
    // A stored value other than these two counts as absent, so the choice moves on to the next
    // source instead of failing.
    auto named = [](const std::optional<std::string>& value) {
        return value && (*value == "i386" || *value == "x86_64");
    };
    if (inputs.heldKeys != HeldKeys::None) {
        // The keys outrank everything stored, for this start alone.
        choice = {std::string(architectureOf(inputs.heldKeys)),
                  "keys " + std::string(keyNames(inputs.heldKeys)) + " held", true};
    } else if (named(inputs.kernelArchitecture)) {
        choice = {*inputs.kernelArchitecture, "boot configuration file"};
    } else if (inputs.bootArgs && contains(*inputs.bootArgs, "arch=i386")) {
        // i386 is looked for first, so boot-args that hold both "arch=" texts give i386, whatever
        // their order.
        choice = {"i386", "boot-args"};
    } else if (inputs.bootArgs && contains(*inputs.bootArgs, "arch=x86_64")) {
        choice = {"x86_64", "boot-args"};
    } else if (named(inputs.defaultArchitecture)) {
        choice = {*inputs.defaultArchitecture, "default architecture"};
    } else {
        choice = {"i386", "no architecture named"};
    }
    auto fallBack = [&choice](const char* why) {
        choice.architecture = "i386";
        choice.reason += why;
    };
    // Held keys pass through these checks too. With 6 4 held on a model that cannot start the
    // 64-bit kernel, the result is i386, the reason reads "keys 6 4 held; this model cannot start
    // the 64-bit kernel", and `once` stays true. Only the first check that fails adds its words.
    if (choice.architecture == "x86_64" && !inputs.cpu64BitCapable) {
        fallBack("; the CPU cannot start the 64-bit kernel");
    } else if (choice.architecture == "x86_64" && !inputs.modelBoots64Bit) {
        fallBack("; this model cannot start the 64-bit kernel");
    } else if (choice.architecture == "x86_64" && !inputs.kernelHasX86_64) {
        fallBack("; the kernel file holds no 64-bit kernel");
    }
    return choice;
}

// Only an unreadable configuration is an error here. A kernel file that cannot be read is kept in
// kernelRefused, for pickBootArchitecture to report.
base::Result<BootInputs> readBootInputs(const Machine& machine, FirmwareVariables variables) {
    base::Result<platform::PlistDictionary> configuration = machine.readConfiguration();
    if (!configuration) return std::move(configuration).error();

    BootInputs inputs;
    inputs.defaultArchitecture = stringEntry(*configuration, "DefaultArchitecture");
    if (const platform::PlistValue* boots = platform::find(*configuration, "Boots64BitKernel");
        boots && boots->isBoolean()) {
        // An absent or non-Boolean entry leaves the default of BootInputs standing.
        inputs.modelBoots64Bit = *boots->boolean();
    }
    if (const platform::PlistValue* sysctl = platform::find(*configuration, "Sysctl");
        sysctl && sysctl->isDictionary()) {
        const platform::PlistValue* capable =
            platform::find(*sysctl->dictionary(), "hw.cpu64bit_capable");
        // Once there is a Sysctl dictionary, a missing, non-integer or zero entry means not
        // capable; without the dictionary the default stands.
        inputs.cpu64BitCapable = capable && capable->isInteger() && *capable->integer() != 0;
    }
    // Neither file need be there, nor readable: the firmware then finds no
    // kernel named in it.
    if (base::Result<Machine::DictionaryFile> boot = machine.readDictionary(kBootConfigurationPath))
        inputs.kernelArchitecture = stringEntry(boot->dictionary, "Kernel Architecture");
    if (variables == FirmwareVariables::Read) {
        if (base::Result<Machine::DictionaryFile> nvram = machine.readDictionary(kNvramStorePath))
            inputs.bootArgs = stringEntry(nvram->dictionary, "boot-args");
    }
    macho::ReadResult kernel = readKernel(machine);
    if (kernel)
        inputs.kernelHasX86_64 = kernel->holds(macho::kCpuTypeX86_64);
    else
        inputs.kernelRefused = std::move(kernel).error();
    return inputs;
}

// Gives a record only when it is complete and its kernel equals hw.machine. If hw.machine was
// changed to "x86_64" after a recorded i386 start, the record no longer describes what runs, and
// nothing is returned.
std::optional<LastStart> readLastStart(const platform::PlistDictionary& configuration) {
    const platform::PlistValue* record = platform::find(configuration, kLastStartKey);
    const platform::PlistValue* sysctl = platform::find(configuration, "Sysctl");
    if (!record || !record->isDictionary() || !sysctl || !sysctl->isDictionary())
        return std::nullopt;
    const std::string* kernel = platform::findString(*record->dictionary(), "Kernel");
    const std::string* reason = platform::findString(*record->dictionary(), "Reason");
    const platform::PlistValue* once = platform::find(*record->dictionary(), "Once");
    const std::string* running = platform::findString(*sysctl->dictionary(), "hw.machine");
    if (!kernel || !reason || !once || !once->isBoolean() || !running || *running != *kernel)
        return std::nullopt;
    return LastStart{*kernel, *reason, *once->boolean()};
}

base::Result<void> restartMachine(const Machine& machine, HeldKeys keys) {
    base::Result<BootInputs> inputs = readBootInputs(machine);
    if (!inputs) return std::move(inputs).error();
    inputs->heldKeys = keys;
    base::Result<BootChoice> choice = pickBootArchitecture(*inputs);
    if (!choice) return std::move(choice).error();

    // machine.plist is read again with its format, so that the file keeps
    // the format it had, and rewritten under the lock of its folder.
    base::Result<LockedFolder> locked = LockedFolder::lock(machine, "/", LockedFolder::Make::No);
    if (!locked) return std::move(locked).error();
    base::Result<Machine::DictionaryFile> current =
        machine.readDictionary(kMachinePlistPath, Machine::IfMissing::Fails);
    if (!current) return std::move(current).error();
    platform::PlistDictionary configuration = std::move(current->dictionary);
    // Adds the entry when it is missing; a value that is no dictionary is replaced by a new one
    // below, while an existing dictionary keeps its other parameters.
    platform::PlistValue& sysctl = configuration["Sysctl"];
    platform::PlistDictionary parameters =
        sysctl.isDictionary() ? *sysctl.dictionary() : platform::PlistDictionary{};
    // The same string goes into LastStart's Kernel below; readLastStart drops the record if the
    // two differ.
    parameters["hw.machine"] = choice->architecture;
    // `sysctl` refers into `configuration`, so this assignment is what puts the changed copy back.
    sysctl = platform::PlistValue(std::move(parameters));
    // How it was chosen, so that a one-time start can be told from a set one
    // until the next restart records its own.
    configuration[kLastStartKey] = platform::PlistDictionary{
        {"Kernel", choice->architecture}, {"Reason", choice->reason}, {"Once", choice->once}};

    std::string contents =
        plist::serialize(platform::PlistValue(std::move(configuration)), current->format);
    // The mode is given because machine.plist holds the administrators' password hashes; without
    // one, the new file would take over the old one's permission bits.
    if (base::Result<void> replaced = locked->replace(kMachinePlistName, contents, kSecretFileMode);
        !replaced)
        return replaced;
    // The restart happened; a log line that cannot be written does not undo it.
    (void)appendToMachineLog(machine, "restart",
                             "kernel " + choice->architecture + " (" + choice->reason +
                                 (choice->once ? "; this start only" : "") + ")");
    return {};
}

}  // namespace archvane::macsim
