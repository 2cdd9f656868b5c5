// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The simulated boot: which kernel the firmware starts, and recording it as
// the running kernel.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "macsim/machine.h"

namespace archvane::macsim {

/// Keys held down while the Mac starts, as its firmware reads them: "3" and
/// "2" start the 32-bit kernel for this start only, "6" and "4" the 64-bit
/// one; the start after follows what is stored again. Nothing that is
/// stored changes.
enum class HeldKeys {
    None,
    ThreeTwo,  // "3 2": i386, this start only
    SixFour,   // "6 4": x86_64, this start only
};

/// The keys that start `architecture` ("i386" or "x86_64") once; None for
/// any other text.
HeldKeys keysStarting(std::string_view architecture);
/// The kernel the keys start: "i386", "x86_64", or "" for None.
std::string_view architectureOf(HeldKeys keys);
/// The keys as a person names them: "3 2", "6 4", or "" for None.
std::string_view keyNames(HeldKeys keys);
/// The keys that `text` names: the two keys of one pair, in either order,
/// with a comma or a space between them ("6,4", "4,6", "3 2"). Nothing for
/// any other text (a key alone, a key the firmware does not read).
std::optional<HeldKeys> parseHeldKeys(std::string_view text);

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
    /// The keys held while the Mac starts. Nothing stored says them:
    /// readBootInputs leaves None, and the restart sets them.
    HeldKeys heldKeys = HeldKeys::None;
};

struct BootChoice {
    std::string architecture;  // "i386" or "x86_64"
    std::string reason;        // which source decided, for the machine's log
    /// Held keys chose the kernel for this start only: the start after
    /// follows what is stored again.
    bool once = false;
};

/// The kernel the firmware starts: the held keys' kernel when keys are held
/// (once); otherwise the boot configuration file's
/// architecture when it is exactly "i386" or "x86_64"; otherwise boot-args
/// read by the pane's own rule: "arch=i386" anywhere in it gives i386, else
/// "arch=x86_64" anywhere gives x86_64 (plain substring tests, so the two
/// can never disagree on what the next start is); otherwise the default
/// architecture; otherwise i386. An x86_64 pick becomes i386 when the CPU is
/// not 64-bit capable, the model cannot start it, or the kernel file holds no
/// x86_64 kernel, held keys "6 4" included; the reason then says why. A
/// kernel file that the reader refuses starts nothing: its error
/// (kernelRefused) is the answer.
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

/// How the machine last started, as restartMachine records it in
/// machine.plist under LastStart (a dictionary of Kernel, Reason and Once).
struct LastStart {
    std::string architecture;  // "i386" or "x86_64"
    std::string reason;        // which source chose it, for a person
    bool once = false;         // held keys chose it for that start only
};

/// The record of the last start in machine.plist's dictionary, when it
/// still tells how the running kernel was chosen: nothing for a machine
/// that has not restarted since it was made, a record that is not whole,
/// or one whose kernel is no longer hw.machine (changed by hand since).
std::optional<LastStart> readLastStart(const platform::PlistDictionary& configuration);

/// "Restarts" the machine with `keys` held: picks the kernel as above,
/// records it as Sysctl hw.machine and how it was chosen as LastStart in
/// machine.plist (written atomically, in the format the file had), and
/// appends a line to the machine's log. Nothing else is written: boot-args,
/// the boot configuration file and the default stay as they were. Fails,
/// changing nothing, when the machine cannot be read, the kernel file
/// cannot be started, or machine.plist cannot be written.
base::Result<void> restartMachine(const Machine& machine, HeldKeys keys = HeldKeys::None);

}  // namespace archvane::macsim
