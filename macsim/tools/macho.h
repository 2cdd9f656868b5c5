#pragma once

// The Mach-O headers of the simulated Mac's kernel file: writing a fat (or
// thin) file that names a set of architectures, and reading the
// architectures back out of any bytes, the way `lipo -info` does.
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

namespace archvane::macsim::macho {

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
};

enum class ReadFailure {
    None,
    NotMachO,    // no Mach-O or fat magic: lipo "can't figure out the architecture type"
    Malformed,   // a Mach-O or fat magic, but the header does not hold together
    CannotOpen,  // the file cannot be opened or read; the error is the system's reason
};

struct ReadResult {
    std::optional<MachOFile> file;  // set on success
    ReadFailure failure = ReadFailure::None;
    std::string error;  // a description when `file` is empty
};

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

struct WriteResult {
    std::optional<std::vector<std::uint8_t>> bytes;  // set on success
    std::string error;                               // a description when `bytes` is empty
};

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
