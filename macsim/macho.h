// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The Mach-O headers of the simulated Mac's kernel file: writing a fat (or
// thin) file that names a set of architectures, and reading the
// architectures back out of any bytes. The one reader of the simulated Mac:
// `lipo -info` lists what it reads, `macsim show` shows it, and the
// simulated firmware starts only a kernel file it accepts.
//
// The reader takes bytes from outside (whatever lies at the kernel file's
// place), so it checks every field against the buffer and the file size
// before it uses it, caps the number of architectures a fat header may
// claim, and answers a description instead of crashing.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/files.h"

namespace archvane::macsim::macho {

/// Why the reader refused a file that it could read is the code of its
/// error: base::kNotMachO or base::kMalformed (a file that cannot be opened
/// or read has the errno as its code).

/// The CPU types as Mach-O headers name them.
inline constexpr std::int32_t kCpuArchAbi64 = 0x01000000;  // the 64-bit flavour of a type
inline constexpr std::int32_t kCpuTypeX86 = 7;             // i386
inline constexpr std::int32_t kCpuTypeX86_64 = kCpuTypeX86 | kCpuArchAbi64;
inline constexpr std::int32_t kCpuTypeArm = 12;
inline constexpr std::int32_t kCpuTypePowerPC = 18;

/// The pair that names an architecture in a Mach-O header.
struct CpuType {
    std::int32_t cputype = 0;
    std::int32_t cpusubtype = 0;
    friend bool operator==(const CpuType&, const CpuType&) = default;
};

/// The cpu type of a known architecture name ("i386", "x86_64", "ppc",
/// "ppc64", ...), or nothing for a name this module does not know.
std::optional<CpuType> cpuTypeForName(std::string_view name);

/// The name lipo prints for a cpu type: the architecture's name when known,
/// otherwise "(cputype (N) cpusubtype (M))". Capability bits in the top byte
/// of the subtype are ignored, as lipo ignores them.
std::string nameForCpuType(CpuType cpu);

enum class FileKind { Fat, Thin };

/// One architecture found in a file, with where its code lies.
struct Slice {
    CpuType cpu;
    std::string name;  // nameForCpuType(cpu)
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

struct MachOFile {
    FileKind kind = FileKind::Thin;
    std::vector<Slice> slices;  // in file order; exactly one for a thin file

    /// The architecture names in file order.
    std::vector<std::string> names() const;
    std::vector<CpuType> cpuTypes() const;
    /// Whether a slice is of `cputype` (any subtype).
    bool holds(std::int32_t cputype) const;
};

/// The architectures of a file, or why the reader refused it: base::kNotMachO,
/// base::kMalformed, or the errno of a file that cannot be opened or read; the
/// message is a description without the file's name.
using ReadResult = base::Result<MachOFile>;

struct ReadLimits {
    std::uint32_t maxArchitectures = 64;  // a larger nfat_arch is refused as malformed
};

/// Reads the architectures of a fat or thin Mach-O file held whole in `bytes`.
ReadResult readArchitectures(std::span<const std::uint8_t> bytes, const ReadLimits& limits = {});

/// Same, for a file of `fileSize` bytes of which `prefix` holds the first
/// ones: enough for the headers, so a large file need not be read whole.
/// Slices are checked against `fileSize`; header fields that lie past the
/// prefix make the file malformed.
ReadResult readArchitectures(std::span<const std::uint8_t> prefix, std::uint64_t fileSize,
                             const ReadLimits& limits = {});

/// Reads the architectures of the file at `path`, reading only its headers.
/// Only a regular file is read: it is opened without blocking, and anything
/// else (a folder, a FIFO, a device) cannot be opened as an input file.
ReadResult readArchitecturesOfFile(const std::filesystem::path& path,
                                   const ReadLimits& limits = {});
/// The same for a file already open for reading (the caller keeps `fd`).
ReadResult readArchitecturesOfDescriptor(int fd, const ReadLimits& limits = {});

/// How many leading bytes readArchitectures needs at most to judge a file.
std::size_t headerBytesNeeded(const ReadLimits& limits = {});

/// A written file, or why it cannot be written.
using WriteResult = base::Result<base::Bytes>;

/// A Mach-O file with one slice per cpu type, in the given order: a thin
/// file for one, a fat file (big-endian header, slices aligned to 4096
/// bytes) for more. Each slice is a minimal executable header (no load
/// commands) in the architecture's own byte order: big-endian for the
/// PowerPC family, little-endian otherwise; 64-bit headers for 64-bit cpu
/// types. Refuses an empty list and a cpu type named twice.
WriteResult writeMachOFile(const std::vector<CpuType>& cpus);

/// writeMachOFile for architecture names; refuses a name it does not know.
WriteResult writeKernelFile(const std::vector<std::string>& architectures);

}  // namespace archvane::macsim::macho
