// Fuzzes the Mach-O reader behind the simulated lipo: any bytes must give a
// result or a description, never a read past the buffer; whatever parses
// must survive a round trip through the writer with the same architectures.

#include <cstdint>
#include <cstdlib>

#include "macsim/tools/macho.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace archvane::macsim::macho;
    const std::span<const std::uint8_t> bytes(data, size);
    ReadResult read = readArchitectures(bytes);
    if (!read.file) {
        if (read.error.empty() || read.failure == ReadFailure::None) std::abort();
        return 0;
    }
    if (read.file->slices.empty()) std::abort();
    if (read.file->kind == FileKind::Thin && read.file->slices.size() != 1) std::abort();
    for (const Slice& slice : read.file->slices) {
        if (slice.offset > size || slice.size > size - slice.offset) std::abort();
    }

    // The same file seen through a short prefix and its full size agrees.
    ReadResult prefixed = readArchitectures(bytes, size);
    if (!prefixed.file || prefixed.file->cpuTypes() != read.file->cpuTypes()) std::abort();

    WriteResult written = writeMachOFile(read.file->cpuTypes());
    if (!written.bytes) std::abort();
    ReadResult again = readArchitectures(*written.bytes);
    if (!again.file || again.file->cpuTypes() != read.file->cpuTypes() ||
        again.file->names() != read.file->names()) {
        std::abort();
    }
    return 0;
}
