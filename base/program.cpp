// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/program.h"

#include <errno.h>

#include <system_error>

namespace archvane::base {

Result<std::filesystem::path> programFile() {
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return Error{ec.value(), "Cannot find this program's own file: " + ec.message()};
    return self;
}

Result<std::filesystem::path> programFolder() {
    Result<std::filesystem::path> self = programFile();
    if (!self) return std::move(self).error();
    return self->parent_path();
}

std::string programName() {
    // The C library keeps the last part of argv[0] from the program's start.
    const char* name = program_invocation_short_name;
    return name && *name ? name : "archvane";
}

}  // namespace archvane::base
