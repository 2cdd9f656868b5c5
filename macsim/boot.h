#pragma once

// The simulated boot: which kernel the firmware starts, and recording it as
// the running kernel.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "macsim/machine.h"

namespace archvane::macsim {

/// Mach-O CPU types as the kernel file's header names them.
inline constexpr std::uint32_t kCpuTypeI386 = 7;
inline constexpr std::uint32_t kCpuTypeX86_64 = 0x01000007;
inline constexpr std::uint32_t kCpuTypePowerPC = 18;

/// The CPU types that a Mach-O file's header names: every entry of a fat
/// header (magic 0xcafebabe, or 0xcafebabf with 64-bit entries; fat headers
/// are big-endian), or the one type of a thin file (0xfeedface, 0xfeedfacf,
/// in either byte order). Nothing, with a reason, when `bytes` does not
/// start with such a header, or the header is cut short or names more than
/// `kMaxFatArchitectures` entries. Only the header is read.
std::optional<std::vector<std::uint32_t>> machOCpuTypes(std::span<const std::uint8_t> bytes,
                                                        std::string* error);
inline constexpr std::uint32_t kMaxFatArchitectures = 64;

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
/// architecture; otherwise i386. An x86_64 pick becomes i386 when the CPU is not 64-bit
/// capable, the model cannot start it, or the kernel file holds no x86_64
/// kernel.
BootChoice pickBootArchitecture(const BootInputs& inputs);

/// The machine's boot inputs, read afresh from its files. A missing or
/// unreadable boot configuration file, firmware variable file or kernel
/// file counts as naming nothing; only an unreadable machine.plist fails.
std::optional<BootInputs> readBootInputs(const Machine& machine, std::string* error);

/// "Restarts" the machine: picks the kernel as above, records it as Sysctl
/// hw.machine in machine.plist (written atomically, in the format the file
/// had) and appends a line to the machine's log. Returns a message when the
/// machine cannot be read or machine.plist cannot be written.
[[nodiscard]] std::optional<std::string> restartMachine(const Machine& machine);

}  // namespace archvane::macsim
