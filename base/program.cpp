// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/program.h"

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

}  // namespace archvane::base
