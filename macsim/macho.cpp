// SPDX-License-Identifier: GPL-3.0-or-later
#include "macsim/macho.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "base/file_descriptor.h"
#include "base/interrupts.h"

namespace archvane::macsim::macho {
namespace {

// Reads which processor architectures a Mach-O file holds, and writes small Mach-O files made of
// headers alone. Reading narrows step by step: a path is opened, a bounded prefix is read from the
// descriptor, and the magic number sends that prefix to the fat or the thin parser, which gives a
// MachOFile of slices. Writing runs the other way, from architecture names through the table of
// known architectures to CPU types, then to bytes in memory that the caller stores. Both
// directions share that table and the header sizes. No load command or slice content is examined.
constexpr std::uint32_t kFatMagic = 0xcafebabe;
constexpr std::uint32_t kFatMagic64 = 0xcafebabf;
constexpr std::uint32_t kMachMagic = 0xfeedface;
constexpr std::uint32_t kMachMagic64 = 0xfeedfacf;
// The Mach magics with their bytes reversed. The magic is loaded as little-endian, so a big-endian
// header, whose bytes are fe ed fa ce, comes out as 0xcefaedfe and matches here.
constexpr std::uint32_t kMachCigam = 0xcefaedfe;
constexpr std::uint32_t kMachCigam64 = 0xcffaedfe;

constexpr std::size_t kFatHeaderSize = 8;
constexpr std::size_t kFatArchSize = 20;
constexpr std::size_t kFatArch64Size = 32;
constexpr std::size_t kMachHeaderSize = 28;
constexpr std::size_t kMachHeader64Size = 32;

// The top byte of a cpusubtype carries capability flags, not the subtype itself. It is masked off
// before subtypes are compared or printed, so 0x80000003 counts as 3.
constexpr std::uint32_t kCpuSubtypeMask = 0xff000000;

constexpr std::uint32_t kMhExecute = 2;
constexpr std::uint32_t kMhNoUndefs = 1;

// Slices start on page boundaries, as in the files Apple's tools make.
constexpr std::uint32_t kSliceAlignment = 12;
// The largest alignment other Mach-O readers accept in a fat header.
constexpr std::uint32_t kMaxAlignment = 15;

struct KnownArchitecture {
    const char* name;
    CpuType cpu;
};

// Names as lipo prints them. The first entry for a cpu type is the name it
// is written under; the writer knows exactly these.
constexpr std::array kKnownArchitectures = {
    KnownArchitecture{"i386", {kCpuTypeX86, 3}},
    KnownArchitecture{"x86_64", {kCpuTypeX86 | kCpuArchAbi64, 3}},
    KnownArchitecture{"x86_64h", {kCpuTypeX86 | kCpuArchAbi64, 8}},
    KnownArchitecture{"ppc", {kCpuTypePowerPC, 0}},
    KnownArchitecture{"ppc64", {kCpuTypePowerPC | kCpuArchAbi64, 0}},
    KnownArchitecture{"ppc7400", {kCpuTypePowerPC, 10}},
    KnownArchitecture{"ppc970", {kCpuTypePowerPC, 100}},
    KnownArchitecture{"armv6", {kCpuTypeArm, 6}},
    KnownArchitecture{"armv7", {kCpuTypeArm, 9}},
    KnownArchitecture{"arm64", {kCpuTypeArm | kCpuArchAbi64, 0}},
};

// Fat headers are read and written as Big whatever the slices hold; a Mach header has the order of
// its own architecture.
enum class ByteOrder { Big, Little };

// Does no bounds check: the caller must have made sure that at + 3 lies inside `bytes`. The bytes
// are widened to 32 unsigned bits first, because a plain byte would be promoted to int and a shift
// by 24 could reach its sign bit.
std::uint32_t load32(std::span<const std::uint8_t> bytes, std::size_t at, ByteOrder order) {
    std::uint32_t b0 = bytes[at], b1 = bytes[at + 1], b2 = bytes[at + 2], b3 = bytes[at + 3];
    return order == ByteOrder::Big ? (b0 << 24 | b1 << 16 | b2 << 8 | b3)
                                   : (b3 << 24 | b2 << 16 | b1 << 8 | b0);
}

// Big-endian only, since the 64-bit fields read here occur just in the wide fat table: the high
// word comes first.
std::uint64_t load64(std::span<const std::uint8_t> bytes, std::size_t at) {
    return std::uint64_t{load32(bytes, at, ByteOrder::Big)} << 32 |
           load32(bytes, at + 4, ByteOrder::Big);
}

// Overwrites four bytes that must already exist; it never grows `out`, so callers resize first.
// For Big the shifts run 24, 16, 8, 0, for Little 0, 8, 16, 24.
void store32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value, ByteOrder order) {
    for (int i = 0; i < 4; ++i) {
        int shift = order == ByteOrder::Big ? 24 - 8 * i : 8 * i;
        out[at + i] = static_cast<std::uint8_t>(value >> shift);
    }
}

std::string describe(CpuType cpu) {
    return "cputype (" + std::to_string(cpu.cputype) + ") cpusubtype (" +
           std::to_string(cpu.cpusubtype & ~kCpuSubtypeMask) + ")";
}

base::Error malformedFat(const std::string& detail) {
    return base::Error{base::kMalformed, "truncated or malformed fat file (" + detail + ")"};
}

base::Error malformedObject(const std::string& detail) {
    return base::Error{base::kMalformed, "truncated or malformed object (" + detail + ")"};
}

// Parses the fat header and its table, refusing the whole file at the first bad entry rather than
// returning the good ones. `wide` selects the entry layout with 64-bit offsets and sizes. Slices
// are checked against `fileSize`, not the prefix, so their contents need not have been read.
ReadResult readFat(std::span<const std::uint8_t> prefix, std::uint64_t fileSize, bool wide,
                   const ReadLimits& limits) {
    // Only bytes that are both in the prefix and within the file's stated size may be loaded;
    // every load below relies on this bound.
    const std::uint64_t available = std::min<std::uint64_t>(prefix.size(), fileSize);
    if (available < kFatHeaderSize)
        return malformedFat("fat header extends past the end of the file");
    const std::uint32_t count = load32(prefix, 4, ByteOrder::Big);
    if (count == 0) return malformedFat("fat header names no architectures");
    // Checked before the table size is worked out, so a huge count is reported as such and cannot
    // drive the loop, whose duplicate check compares each entry with all earlier ones.
    if (count > limits.maxArchitectures) {
        return malformedFat("fat header names " + std::to_string(count) +
                            " architectures, more than the " +
                            std::to_string(limits.maxArchitectures) + " accepted");
    }
    const std::size_t entrySize = wide ? kFatArch64Size : kFatArchSize;
    // Formed in 64 bits so that no 32-bit count can wrap it. Two narrow entries end at 8 + 2 * 20
    // = 48, which is also the lowest offset a slice may have.
    const std::uint64_t tableEnd = kFatHeaderSize + std::uint64_t{count} * entrySize;
    if (tableEnd > available)
        return malformedFat("fat_arch structs extend past the end of the file");

    MachOFile file;
    file.kind = FileKind::Fat;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t at = kFatHeaderSize + std::size_t{i} * entrySize;
        Slice slice;
        slice.cpu.cputype = static_cast<std::int32_t>(load32(prefix, at, ByteOrder::Big));
        slice.cpu.cpusubtype = static_cast<std::int32_t>(load32(prefix, at + 4, ByteOrder::Big));
        std::uint32_t align = 0;
        if (wide) {
            slice.offset = load64(prefix, at + 8);
            slice.size = load64(prefix, at + 16);
            align = load32(prefix, at + 24, ByteOrder::Big);
        } else {
            slice.offset = load32(prefix, at + 8, ByteOrder::Big);
            slice.size = load32(prefix, at + 12, ByteOrder::Big);
            align = load32(prefix, at + 16, ByteOrder::Big);
        }
        const std::string what = describe(slice.cpu);
        // Must come before the shift below: `align` is an exponent taken from the file, and
        // shifting a 64-bit one by 64 or more is undefined.
        if (align > kMaxAlignment) {
            return malformedFat("align (2^" + std::to_string(align) + ") too large for " + what);
        }
        if (slice.offset % (std::uint64_t{1} << align) != 0) {
            return malformedFat("offset " + std::to_string(slice.offset) + " of " + what +
                                " not aligned on its alignment (2^" + std::to_string(align) + ")");
        }
        if (slice.offset < tableEnd) {
            return malformedFat(what + " offset " + std::to_string(slice.offset) +
                                " overlaps the fat headers");
        }
        // offset + size may not fit 64 bits; compare without forming it.
        if (slice.offset > fileSize || slice.size > fileSize - slice.offset) {
            return malformedFat("offset plus size of " + what +
                                " extends past the end of the file");
        }
        // Compares with every slice accepted so far, which covers each pair once. Subtypes are
        // compared without their flag byte, so two entries that differ only in flags are
        // duplicates.
        for (const Slice& earlier : file.slices) {
            if (earlier.cpu.cputype == slice.cpu.cputype &&
                (earlier.cpu.cpusubtype & ~kCpuSubtypeMask) ==
                    (slice.cpu.cpusubtype & ~kCpuSubtypeMask)) {
                return malformedFat("contains two of the same architecture (" + what + ")");
            }
            // These sums cannot overflow, because both slices have already been found to end
            // within `fileSize`. An empty slice occupies nothing and is therefore exempt from the
            // overlap test.
            const bool disjoint = slice.offset >= earlier.offset + earlier.size ||
                                  earlier.offset >= slice.offset + slice.size;
            if (!disjoint && slice.size != 0 && earlier.size != 0) {
                return malformedFat(what + " at offset " + std::to_string(slice.offset) +
                                    " overlaps " + describe(earlier.cpu));
            }
        }
        slice.name = nameForCpuType(slice.cpu);
        file.slices.push_back(std::move(slice));
    }
    return file;
}

// Describes a thin file as one slice covering the whole file. The fields read here sit at the same
// offsets in both header widths; `wide` only changes how long the header must be.
ReadResult readThin(std::span<const std::uint8_t> prefix, std::uint64_t fileSize, ByteOrder order,
                    bool wide) {
    const std::uint64_t available = std::min<std::uint64_t>(prefix.size(), fileSize);
    const std::size_t headerSize = wide ? kMachHeader64Size : kMachHeaderSize;
    if (available < headerSize)
        return malformedObject("mach header extends past the end of the file");
    Slice slice;
    slice.cpu.cputype = static_cast<std::int32_t>(load32(prefix, 4, order));
    slice.cpu.cpusubtype = static_cast<std::int32_t>(load32(prefix, 8, order));
    const std::uint32_t sizeOfCommands = load32(prefix, 20, order);
    // The subtraction cannot wrap, since the file was just found to hold at least the header. A
    // 32-byte file with a 64-bit header passes only when this field is 0, as in the files written
    // below.
    if (sizeOfCommands > fileSize - headerSize) {
        return malformedObject("load commands extend past the end of the file");
    }
    slice.offset = 0;
    slice.size = fileSize;
    slice.name = nameForCpuType(slice.cpu);
    MachOFile file;
    file.kind = FileKind::Thin;
    file.slices.push_back(std::move(slice));
    return file;
}

}  // namespace

std::optional<CpuType> cpuTypeForName(std::string_view name) {
    for (const auto& known : kKnownArchitectures) {
        if (name == known.name) return known.cpu;
    }
    return std::nullopt;
}

// The inverse of cpuTypeForName for known types, ignoring the flag byte. Anything else gets a name
// built from its numbers, such as "(cputype (7) cpusubtype (4))", so a slice never has an empty
// name and unknown architectures are no error.
std::string nameForCpuType(CpuType cpu) {
    const std::int32_t subtype =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(cpu.cpusubtype) & ~kCpuSubtypeMask);
    for (const auto& known : kKnownArchitectures) {
        if (known.cpu.cputype == cpu.cputype && known.cpu.cpusubtype == subtype) return known.name;
    }
    return "(" + describe(cpu) + ")";
}

std::vector<std::string> MachOFile::names() const {
    std::vector<std::string> result;
    for (const Slice& slice : slices) result.push_back(slice.name);
    return result;
}

std::vector<CpuType> MachOFile::cpuTypes() const {
    std::vector<CpuType> result;
    for (const Slice& slice : slices) result.push_back(slice.cpu);
    return result;
}

// Looks at the cputype alone, so any subtype of it will do.
bool MachOFile::holds(std::int32_t cputype) const {
    return std::any_of(slices.begin(), slices.end(),
                       [cputype](const Slice& slice) { return slice.cpu.cputype == cputype; });
}

// The longest prefix either parser can need: a full table of wide entries, or a 64-bit Mach header
// should that be longer. With a limit of 1 it is 8 + 32 = 40 bytes.
std::size_t headerBytesNeeded(const ReadLimits& limits) {
    return std::max(kFatHeaderSize + std::size_t{limits.maxArchitectures} * kFatArch64Size,
                    kMachHeader64Size);
}

ReadResult readArchitectures(std::span<const std::uint8_t> bytes, const ReadLimits& limits) {
    return readArchitectures(bytes, bytes.size(), limits);
}

// `prefix` must start at the file's first byte and, unless it is the whole file, be at least
// headerBytesNeeded(limits) long; a shorter one can make a sound file look truncated. An
// unrecognised start gives kNotMachO, while a known magic with bad contents gives kMalformed.
ReadResult readArchitectures(std::span<const std::uint8_t> prefix, std::uint64_t fileSize,
                             const ReadLimits& limits) {
    if (std::min<std::uint64_t>(prefix.size(), fileSize) < 4) {
        return base::Error{base::kNotMachO, "the file is too short to be a Mach-O file"};
    }
    switch (load32(prefix, 0, ByteOrder::Big)) {
        case kFatMagic:
            return readFat(prefix, fileSize, false, limits);
        case kFatMagic64:
            return readFat(prefix, fileSize, true, limits);
        default:
            break;
    }
    switch (load32(prefix, 0, ByteOrder::Little)) {
        case kMachMagic:
            return readThin(prefix, fileSize, ByteOrder::Little, false);
        case kMachMagic64:
            return readThin(prefix, fileSize, ByteOrder::Little, true);
        case kMachCigam:
            return readThin(prefix, fileSize, ByteOrder::Big, false);
        case kMachCigam64:
            return readThin(prefix, fileSize, ByteOrder::Big, true);
        default:
            break;
    }
    return base::Error{base::kNotMachO, "not a Mach-O file: no fat or Mach-O magic number"};
}

// Reads from the descriptor's current position, so it must stand at the start of the file, and
// leaves it moved on.
ReadResult readArchitecturesOfDescriptor(int fd, const ReadLimits& limits) {
    auto systemError = [](int error) { return base::Error{error, base::errnoText(error)}; };
    struct stat status {};
    if (::fstat(fd, &status) != 0) return systemError(errno);
    if (S_ISDIR(status.st_mode)) return systemError(EISDIR);
    if (!S_ISREG(status.st_mode)) return base::Error{EINVAL, "not a regular file"};
    std::vector<std::uint8_t> prefix(headerBytesNeeded(limits));
    std::size_t filled = 0;
    // A read may return fewer bytes than asked for, so it is repeated until the prefix is full or
    // the file ends.
    while (filled < prefix.size()) {
        const ssize_t n = base::retryOnInterrupt(
            [&] { return ::read(fd, prefix.data() + filled, prefix.size() - filled); });
        if (n < 0) return systemError(errno);
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    // Drops the unread tail, whose zeros would otherwise pass for bytes of the file.
    prefix.resize(filled);
    const auto size = static_cast<std::uint64_t>(status.st_size);
    // A file that grew after fstat can yield more bytes than the size noted then; the larger
    // figure keeps the size from falling below what was read.
    return readArchitectures(prefix, std::max<std::uint64_t>(size, filled), limits);
}

ReadResult readArchitecturesOfFile(const std::filesystem::path& path, const ReadLimits& limits) {
    // Without blocking: opening a FIFO for reading would wait for a writer.
    base::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file) return base::Error{errno, base::errnoText(errno)};
    return readArchitecturesOfDescriptor(file.get(), limits);
}

// Gives a bare Mach header for one architecture, and for several a narrow fat table followed by
// one such header per page-aligned slice, in the order given.
WriteResult writeMachOFile(const std::vector<CpuType>& cpus) {
    if (cpus.empty()) return base::Error{EINVAL, "a Mach-O file needs at least one architecture"};
    const ReadLimits limits;
    if (cpus.size() > limits.maxArchitectures) {
        return base::Error{EINVAL, "a Mach-O file holds at most " +
                                       std::to_string(limits.maxArchitectures) + " architectures"};
    }
    for (std::size_t i = 0; i < cpus.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if (cpus[i] == cpus[j])
                return base::Error{
                    EINVAL, "the architecture " + nameForCpuType(cpus[i]) + " is named twice"};
        }
    }

    // Grows `out` to hold one header at `at` and fills it in. The cputype decides the form: its
    // 64-bit flag picks the longer header, and PowerPC, with or without that flag, is stored
    // big-endian, all others little-endian.
    auto appendHeader = [](std::vector<std::uint8_t>& out, std::size_t at, CpuType cpu) {
        const bool wide = (cpu.cputype & kCpuArchAbi64) != 0;
        const ByteOrder order =
            (cpu.cputype & ~kCpuArchAbi64) == kCpuTypePowerPC ? ByteOrder::Big : ByteOrder::Little;
        out.resize(at + (wide ? kMachHeader64Size : kMachHeaderSize), 0);
        store32(out, at, wide ? kMachMagic64 : kMachMagic, order);
        store32(out, at + 4, static_cast<std::uint32_t>(cpu.cputype), order);
        store32(out, at + 8, static_cast<std::uint32_t>(cpu.cpusubtype), order);
        store32(out, at + 12, kMhExecute, order);
        store32(out, at + 16, 0, order);  // ncmds
        store32(out, at + 20, 0, order);  // sizeofcmds
        store32(out, at + 24, kMhNoUndefs, order);
        // The 64-bit header's reserved word stays zero.
    };

    std::vector<std::uint8_t> out;
    if (cpus.size() == 1) {
        appendHeader(out, 0, cpus.front());
        return out;
    }
    const std::size_t pageSize = std::size_t{1} << kSliceAlignment;
    const std::size_t tableEnd = kFatHeaderSize + cpus.size() * kFatArchSize;
    // Rounds up to the next page. Two architectures have a table ending at 48, so the first slice
    // starts at 4096; if its header is 28 bytes long it ends at 4124, and the second starts at
    // 8192.
    std::size_t offset = (tableEnd + pageSize - 1) / pageSize * pageSize;
    out.resize(tableEnd, 0);
    store32(out, 0, kFatMagic, ByteOrder::Big);
    store32(out, 4, static_cast<std::uint32_t>(cpus.size()), ByteOrder::Big);
    for (std::size_t i = 0; i < cpus.size(); ++i) {
        // Pads with zeros up to the slice. Padding happens only ahead of a slice, so the file ends
        // right after the last header.
        out.resize(offset, 0);
        appendHeader(out, offset, cpus[i]);
        const std::size_t size = out.size() - offset;
        const std::size_t at = kFatHeaderSize + i * kFatArchSize;
        store32(out, at, static_cast<std::uint32_t>(cpus[i].cputype), ByteOrder::Big);
        store32(out, at + 4, static_cast<std::uint32_t>(cpus[i].cpusubtype), ByteOrder::Big);
        store32(out, at + 8, static_cast<std::uint32_t>(offset), ByteOrder::Big);
        store32(out, at + 12, static_cast<std::uint32_t>(size), ByteOrder::Big);
        // The table stores the exponent, 12, not 4096; readFat shifts 1 by it.
        store32(out, at + 16, kSliceAlignment, ByteOrder::Big);
        offset = (out.size() + pageSize - 1) / pageSize * pageSize;
    }
    return out;
}

// Stops at the first unknown name. An empty list or a repeated name is left for writeMachOFile to
// refuse.
WriteResult writeKernelFile(const std::vector<std::string>& architectures) {
    std::vector<CpuType> cpus;
    for (const std::string& name : architectures) {
        std::optional<CpuType> cpu = cpuTypeForName(name);
        if (!cpu) return base::Error{EINVAL, "unknown architecture '" + name + "'"};
        cpus.push_back(*cpu);
    }
    return writeMachOFile(cpus);
}

}  // namespace archvane::macsim::macho
