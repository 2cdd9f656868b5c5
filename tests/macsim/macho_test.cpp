// SPDX-License-Identifier: GPL-3.0-or-later
// The Mach-O reader and writer: what the writer makes reads back the same,
// in the byte order and layout other Mach-O tools expect, and the reader
// turns every malformed header into a description instead of reading past
// the buffer.

#include <gtest/gtest.h>

#include "macsim/macho.h"
#include "tests/support/files.h"
#include "tests/support/temporary_folder.h"

namespace archvane::macsim::macho {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads four bytes as a big-endian number, so ca fe ba be gives 0xcafebabe. Each byte is widened
// to 32 unsigned bits before the shift, because a plain byte would be promoted to int and a value
// of 0x80 or more shifted by 24 would not fit. The caller must make sure that four bytes exist at
// `at`.
std::uint32_t be32(const Bytes& b, std::size_t at) {
    return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 |
           std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

// Overwrites four bytes in place and never grows the buffer, so edited headers keep their file
// size.
void setBe32(Bytes& b, std::size_t at, std::uint32_t value) {
    const std::uint8_t bytes[4] = {
        static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
        static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
    // A fatal assertion returns from this function only, before the copy could write past the end.
    // It is allowed here because the function returns void.
    ASSERT_LE(at + 4, b.size());
    std::copy(bytes, bytes + 4, b.begin() + static_cast<std::ptrdiff_t>(at));
}

// Builds a valid file for the other tests to inspect or damage. The function returns a value, so
// it can use only a non-fatal check: if writing fails, the test is marked as failed and goes on
// with an empty buffer.
Bytes kernel(const std::vector<std::string>& names) {
    WriteResult written = writeKernelFile(names);
    EXPECT_TRUE(written) << written.error().message;
    return written.valueOr(Bytes{});
}

TEST(MachONames, KnownAndUnknownCpuTypes) {
    struct Row {
        const char* name;
        CpuType cpu;
    };
    // The 64-bit types are the 32-bit ones with 0x01000000 added: 7 becomes 0x01000007, and 18,
    // which is 0x12, becomes 0x01000012. Each pair is checked in both directions.
    for (const Row& row : {Row{"i386", {7, 3}}, Row{"x86_64", {0x01000007, 3}}, Row{"ppc", {18, 0}},
                           Row{"ppc64", {0x01000012, 0}}}) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(cpuTypeForName(row.name), row.cpu);
        EXPECT_EQ(nameForCpuType(row.cpu), row.name);
    }
    // Names match exactly, including case.
    EXPECT_FALSE(cpuTypeForName("X86_64"));
    EXPECT_FALSE(cpuTypeForName(""));
    // An unknown pair still gets a printable text with both numbers, so callers can show it
    // without a separate failure path.
    EXPECT_EQ(nameForCpuType({12345, 0}), "(cputype (12345) cpusubtype (0))");
    // Capability bits in the subtype's top byte do not change the name.
    EXPECT_EQ(nameForCpuType({0x01000007, static_cast<std::int32_t>(0x80000003)}), "x86_64");
}

TEST(MachOWriter, RoundTripsEverySetOfArchitectures) {
    const std::vector<std::vector<std::string>> sets = {
        {"x86_64", "i386", "ppc"},
        {"ppc", "i386"},
        {"i386", "ppc"},
        {"i386"},
        {"x86_64"},
        {"ppc"},
        {"ppc64"},
        {"ppc64", "x86_64", "i386", "ppc"},
    };
    for (const auto& names : sets) {
        SCOPED_TRACE(::testing::PrintToString(names));
        Bytes bytes = kernel(names);
        ReadResult read = readArchitectures(bytes);
        ASSERT_TRUE(read) << read.error().message;
        // The order counts as well as the set: ppc before i386 and i386 before ppc are both listed
        // above and must come back as given.
        EXPECT_EQ(read->names(), names);
        // A single architecture is written as a bare Mach-O file without a fat header, which is
        // why the header checks below apply only to longer lists.
        EXPECT_EQ(read->kind, names.size() > 1 ? FileKind::Fat : FileKind::Thin);
        if (names.size() > 1) {
            // The fat header is big-endian whatever the byte order of the slices, so be32 fits
            // even when the first slice is x86_64.
            EXPECT_EQ(be32(bytes, 0), 0xcafebabeu);
            EXPECT_EQ(be32(bytes, 4), names.size());
            for (const Slice& slice : read->slices) {
                EXPECT_EQ(slice.offset % 4096, 0u);
                // A 32-bit mach header is seven four-byte fields, 28 bytes. The 64-bit one has 32,
                // so 28 is the lower bound for both.
                EXPECT_GE(slice.size, 28u);
            }
        }
    }
}

TEST(MachOWriter, SlicesAreHeadersInTheirOwnByteOrder) {
    struct Row {
        const char* name;
        Bytes magic;  // the first four bytes of the slice
    };
    for (const Row& row :
         {Row{"i386", {0xce, 0xfa, 0xed, 0xfe}}, Row{"x86_64", {0xcf, 0xfa, 0xed, 0xfe}},
          Row{"ppc", {0xfe, 0xed, 0xfa, 0xce}}, Row{"ppc64", {0xfe, 0xed, 0xfa, 0xcf}}}) {
        SCOPED_TRACE(row.name);
        // Thin: the slice is the file; fat: the slice lies at its offset.
        Bytes thin = kernel({row.name});
        EXPECT_EQ(Bytes(thin.begin(), thin.begin() + 4), row.magic);
        // The four-byte filetype starts at byte 12. Its value 2 sits in byte 12 when little-endian
        // and in byte 15 when big-endian, with zero in the other, so the sum is 2 either way.
        EXPECT_EQ(thin[12] + thin[15], 2);  // filetype MH_EXECUTE in either byte order
        // A fat file needs a second architecture, and the writer refuses duplicates, so i386 is
        // paired with ppc and the rest with i386. The row under test stays first.
        Bytes fat = kernel({row.name, row.name == std::string("i386") ? "ppc" : "i386"});
        // The first table entry follows the 8-byte fat header, and its offset field comes 8 bytes
        // into the entry, after the CPU type and subtype.
        const std::uint32_t offset = be32(fat, 8 + 8);
        EXPECT_EQ(Bytes(fat.begin() + offset, fat.begin() + offset + 4), row.magic);
    }
}

TEST(MachOWriter, RefusesWhatItCannotWrite) {
    EXPECT_FALSE(writeKernelFile({}));
    // One valid name does not rescue the list, and the error has to name the entry that was at
    // fault.
    WriteResult unknown = writeKernelFile({"i386", "sparc"});
    ASSERT_FALSE(unknown);
    EXPECT_NE(unknown.error().message.find("sparc"), std::string::npos);
    EXPECT_FALSE(writeKernelFile({"i386", "i386"}));
    // One more than the 64 architectures the reader accepts.
    EXPECT_FALSE(writeMachOFile(std::vector<CpuType>(65, CpuType{7, 3})));
}

// Nearly all rows damage a valid file in one respect, so the message shows which check caught it.
// The code separates data without a known magic number, kNotMachO, from data that has one but
// breaks the format afterwards, kMalformed.
TEST(MachOReader, MalformedHeadersAreRefusedWithADescription) {
    const Bytes fat = kernel({"x86_64", "i386", "ppc"});
    // Works on a copy, so one row's damage cannot reach the next.
    auto edited = [&](auto&& edit) {
        Bytes copy = fat;
        edit(copy);
        return copy;
    };
    auto cut = [](Bytes b, std::size_t size) {
        b.resize(size);
        return b;
    };
    Bytes thinI386 = kernel({"i386"});
    Bytes thinPpc64 = kernel({"ppc64"});
    // The 8-byte header is followed by one 32-byte entry with 64-bit offset and size fields at
    // bytes 16 and 24. Only the low half of the offset is set below; its high half stays zero from
    // the initial fill.
    Bytes fat64(8 + 32, 0);  // a 64-bit fat header whose slice would wrap around
    setBe32(fat64, 0, 0xcafebabf);
    setBe32(fat64, 4, 1);
    setBe32(fat64, 8, 7);
    setBe32(fat64, 12, 3);
    setBe32(fat64, 20, 40);          // offset: just past the table
    setBe32(fat64, 24, 0xffffffff);  // size: offset + size wraps to 39
    // This completes a size of 2^64 - 1. The wrapped end, 39, lies inside the 40-byte file, so a
    // check that simply added offset and size would let the slice through.
    setBe32(fat64, 28, 0xffffffff);

    struct Row {
        const char* what;
        Bytes bytes;
        int failure;  // base::kNotMachO or base::kMalformed
        const char* message;
    };
    // Table entry i starts at 8 + 20 * i, with CPU type at +0, subtype +4, offset +8, size +12 and
    // the alignment as a power of two at +16. So 8 + 20 + 8 is the second slice's offset. The row
    // with the same architecture twice changes only the CPU type, since i386 and x86_64 already
    // share subtype 3.
    const std::vector<Row> rows = {
        {"empty", {}, base::kNotMachO, "too short"},
        {"three bytes", {0xca, 0xfe, 0xba}, base::kNotMachO, "too short"},
        {"text", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}, base::kNotMachO,
         "not a Mach-O"},
        {"fat magic alone", cut(fat, 4), base::kMalformed, "fat header"},
        // The kernel file cut to its fat header: three slices announced, none held.
        {"a fat header without its slices", cut(fat, 8 + 20 * 3), base::kMalformed,
         "extends past the end of the file"},
        {"no architectures", edited([](Bytes& b) { setBe32(b, 4, 0); }), base::kMalformed,
         "no architectures"},
        {"huge nfat_arch", edited([](Bytes& b) { setBe32(b, 4, 0xffffffff); }), base::kMalformed,
         "more than the 64"},
        {"65 architectures", edited([](Bytes& b) { setBe32(b, 4, 65); }), base::kMalformed,
         "more than the 64"},
        {"table cut short", cut(fat, 8 + 20 * 2 + 5), base::kMalformed,
         "fat_arch structs extend past"},
        {"offset past the end", edited([](Bytes& b) { setBe32(b, 8 + 20 + 8, 1u << 20); }),
         base::kMalformed, "extends past the end"},
        {"size past the end", edited([](Bytes& b) { setBe32(b, 8 + 12, 0x7fffffff); }),
         base::kMalformed, "extends past the end"},
        {"offset plus size wraps", fat64, base::kMalformed, "extends past the end"},
        {"file cut inside the last slice", cut(fat, fat.size() - 1), base::kMalformed,
         "extends past the end"},
        {"alignment too large", edited([](Bytes& b) { setBe32(b, 8 + 16, 40); }), base::kMalformed,
         "too large"},
        {"offset not aligned", edited([](Bytes& b) { setBe32(b, 8 + 8, 4097); }), base::kMalformed,
         "not aligned"},
        {"slice over the headers", edited([](Bytes& b) {
             setBe32(b, 8 + 8, 0);
             // Exponent 0 means an alignment of 1, which every offset meets, so alignment cannot
             // be the complaint and the overlap with the headers is what gets reported.
             setBe32(b, 8 + 16, 0);
         }),
         base::kMalformed, "overlaps the fat headers"},
        {"same architecture twice", edited([](Bytes& b) { setBe32(b, 8 + 20, 0x01000007); }),
         base::kMalformed, "two of the same architecture"},
        {"slices overlap", edited([](Bytes& b) { setBe32(b, 8 + 20 + 8, 4096); }), base::kMalformed,
         "overlaps"},
        {"thin header cut short", cut(thinI386, 20), base::kMalformed, "mach header"},
        {"64-bit thin header cut short", cut(thinPpc64, 30), base::kMalformed, "mach header"},
        {"load commands past the end",
         [&] {
             Bytes b = thinI386;
             // The low byte of the field at offset 20 now announces at least 64 bytes of commands
             // after the 28-byte header, more than the file holds.
             b[20] = 0x40;  // sizeofcmds, little-endian
             return b;
         }(),
         base::kMalformed, "load commands extend past"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ReadResult read = readArchitectures(row.bytes);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().code, row.failure);
        EXPECT_NE(read.error().message.find(row.message), std::string::npos)
            << read.error().message;
    }
}

TEST(MachOReader, AHeaderPrefixIsJudgedAgainstTheWholeFileSize) {
    const Bytes fat = kernel({"x86_64", "i386", "ppc"});
    // 100 bytes cover the header and the three table entries, 8 + 3 * 20 = 68, but no slice, as
    // those start at multiples of 4096.
    const std::span<const std::uint8_t> prefix(fat.data(), 100);
    ReadResult whole = readArchitectures(prefix, fat.size());
    ASSERT_TRUE(whole) << whole.error().message;
    EXPECT_EQ(whole->names(), (std::vector<std::string>{"x86_64", "i386", "ppc"}));
    // With the same prefix and a total one byte smaller, the last slice no longer fits, so the
    // bounds come from the size passed in and not from the length of the span.
    EXPECT_EQ(readArchitectures(prefix, fat.size() - 1).error().code, base::kMalformed);
    // The table lies past the prefix: malformed, and nothing past the prefix is read.
    EXPECT_EQ(readArchitectures(std::span(fat.data(), 20), fat.size()).error().code,
              base::kMalformed);
}

TEST(MachOReader, FilesThatCannotBeOpenedSaySo) {
    archvane::testing::TemporaryFolder folder;
    ReadResult missing = readArchitecturesOfFile(folder.path() / "missing");
    ASSERT_FALSE(missing);
    // Failures of the system keep their errno value as the code, and the message is the system's
    // bare text without the path.
    EXPECT_EQ(missing.error().code, ENOENT);
    EXPECT_EQ(missing.error().message, "No such file or directory");
    ReadResult directory = readArchitecturesOfFile(folder.path());
    ASSERT_FALSE(directory);
    EXPECT_EQ(directory.error().code, EISDIR);
    EXPECT_EQ(directory.error().message, "Is a directory");

    // A large file is judged by its headers and its size.
    Bytes bytes = kernel({"x86_64", "i386"});
    // Pads the file to 1 MiB after the last slice. Bytes that belong to no slice are not an error.
    bytes.resize(1 << 20, 0xee);
    archvane::testing::writeFile(folder.path() / "big", std::string(bytes.begin(), bytes.end()));
    ReadResult big = readArchitecturesOfFile(folder.path() / "big");
    ASSERT_TRUE(big) << big.error().message;
    EXPECT_EQ(big->names(), (std::vector<std::string>{"x86_64", "i386"}));
}

}  // namespace
}  // namespace archvane::macsim::macho
