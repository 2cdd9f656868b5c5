#pragma once

// Runs a program as a child with a given environment and standard input,
// capturing its standard output and error, for the end-to-end tests.

#include <filesystem>
#include <string>
#include <vector>

namespace archvane::cli::testing {

struct ChildResult {
    int exitStatus = -1;  // -1: did not exit normally
    std::string out;
    std::string err;
};

/// Runs `program` with `arguments` and exactly the environment `environment`
/// ("NAME=value" entries), feeding `input` on standard input. The captured
/// streams go through files in `scratch`, which must exist.
ChildResult runChild(const std::filesystem::path& program,
                     const std::vector<std::string>& arguments,
                     const std::vector<std::string>& environment, const std::string& input,
                     const std::filesystem::path& scratch);

}  // namespace archvane::cli::testing
