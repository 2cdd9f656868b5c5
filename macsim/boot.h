// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The simulated boot: which kernel the firmware starts, and recording it as
// the running kernel.

#include <optional>
#include <string>

#include "base/error.h"
#include "macsim/machine.h"

namespace archvane::macsim {

/// What the firmware looks at when it picks the kernel.
struct BootInputs {
    /// The boot configuration file's "Kernel Architecture" string, if any.
    std::optional<std::string> kernelArchitecture;
    /// The firmware variable boot-args, if set.
    std::optional<std::string> bootArgs;
    /// machine.plist's DefaultArchitecture, if any.
    std::optional<std::string> defaultArchitecture;
    /// Sysctl hw.cpu64bit_capable is a non-zero integer.
    bool cpu64BitCapable = false;
    /// The kernel file holds an x86_64 kernel.
    bool kernelHasX86_64 = false;
    /// The model's firmware can start the 64-bit kernel: machine.plist's
    /// Boots64BitKernel, true when the key is missing.
    bool modelBoots64Bit = true;
    /// Why the kernel file cannot be started at all, when the Mach-O reader
    /// refuses it (it is missing, is no Mach-O file, or its header does not
    /// hold together): it names the file and says why.
    std::optional<base::Error> kernelRefused = std::nullopt;
};

struct BootChoice {
    std::string architecture;  // "i386" or "x86_64"
    std::string reason;        // which source decided, for the machine's log
};

/// The kernel the firmware starts: the boot configuration file's
/// architecture when it is exactly "i386" or "x86_64"; otherwise boot-args
/// read by the pane's own rule: "arch=i386" anywhere in it gives i386, else
/// "arch=x86_64" anywhere gives x86_64 (plain substring tests, so the two
/// can never disagree on what the next start is); otherwise the default
/// architecture; otherwise i386. An x86_64 pick becomes i386 when the CPU is
/// not 64-bit capable, the model cannot start it, or the kernel file holds no
/// x86_64 kernel. A kernel file that the reader refuses starts nothing: its
/// error (kernelRefused) is the answer.
base::Result<BootChoice> pickBootArchitecture(const BootInputs& inputs);

/// Whether readBootInputs reads the firmware variables' file too.
enum class FirmwareVariables {
    Read,
    Skipped,  // the caller has boot-args from elsewhere (nvram -xp)
};

/// The machine's boot inputs, read afresh from its files. A missing or
/// unreadable boot configuration file or firmware variable file counts as
/// naming nothing; a kernel file the reader refuses is kernelRefused; only
/// an unreadable machine.plist fails.
base::Result<BootInputs> readBootInputs(const Machine& machine,
                                        FirmwareVariables variables = FirmwareVariables::Read);

/// "Restarts" the machine: picks the kernel as above, records it as Sysctl
/// hw.machine in machine.plist (written atomically, in the format the file
/// had) and appends a line to the machine's log. Fails, changing nothing,
/// when the machine cannot be read, the kernel file cannot be started, or
/// machine.plist cannot be written.
base::Result<void> restartMachine(const Machine& machine);

}  // namespace archvane::macsim
