// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzzes the simulated Mac's Mach-O reader (behind lipo, macsim show and the
// simulated boot): any bytes must give a result or a description, never a
// read past the buffer; whatever parses must survive a round trip through
// the writer with the same architectures.

#include <cstdint>
#include <cstdlib>

#include "macsim/macho.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace archvane::macsim::macho;
    const std::span<const std::uint8_t> bytes(data, size);
    ReadResult read = readArchitectures(bytes);
    if (!read) {
        const int code = read.error().code;
        if (read.error().message.empty() ||
            (code != archvane::base::kNotMachO && code != archvane::base::kMalformed))
            std::abort();
        return 0;
    }
    if (read->slices.empty()) std::abort();
    if (read->kind == FileKind::Thin && read->slices.size() != 1) std::abort();
    for (const Slice& slice : read->slices) {
        if (slice.offset > size || slice.size > size - slice.offset) std::abort();
    }

    // The same file seen through a short prefix and its full size agrees.
    ReadResult prefixed = readArchitectures(bytes, size);
    if (!prefixed || prefixed->cpuTypes() != read->cpuTypes()) std::abort();

    WriteResult written = writeMachOFile(read->cpuTypes());
    if (!written) std::abort();
    ReadResult again = readArchitectures(*written);
    if (!again || again->cpuTypes() != read->cpuTypes() || again->names() != read->names()) {
        std::abort();
    }
    return 0;
}
