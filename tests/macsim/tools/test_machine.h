// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A simulated Mac made from a profile in a temporary folder, and its tools
// run as real processes through the links the machine holds.

#include <map>
#include <string>
#include <vector>

#include "macsim/tools/profiles.h"
#include "platform/property_list.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/temporary_folder.h"

namespace archvane::tools_test {

using archvane::testing::ChildOptions;
using archvane::testing::ChildResult;
using archvane::testing::readFile;
using archvane::testing::runChild;
using archvane::testing::TemporaryFolder;
using archvane::testing::writeFile;

/// The built macsim program (the multi-call tool binary).
inline const char* macsimProgram() {
    return MACSIM_PROGRAM;
}

class TestMachine {
  public:
    explicit TestMachine(const std::string& profile = macsim::kDefaultProfile);

    const std::filesystem::path& root() const { return m_root; }
    std::filesystem::path file(const std::string& macPath) const;

    enum class As { User, Administrator };
    /// Runs the machine's tool at `macPath` with `arguments`.
    ChildResult run(const std::string& macPath, const std::vector<std::string>& arguments,
                    As as = As::User, ChildOptions options = {}) const;
    ChildResult nvram(const std::vector<std::string>& arguments, As as = As::User) const {
        return run(macsim::kNvramPath, arguments, as);
    }

    /// The firmware variables as nvram.plist holds them now.
    platform::PlistDictionary variables() const;
    std::vector<std::string> logLines() const;
    /// Everything the machine folder holds: each entry's path inside it,
    /// with a file's bytes, a link's target or "(folder)".
    std::map<std::string, std::string> snapshot() const;

  private:
    TemporaryFolder m_folder{"archvane-tools"};
    std::filesystem::path m_root;
};

/// Runs the macsim command itself.
/// Runs the macsim command, in `language` (its words as the locale picks
/// them: LANGUAGE and a UTF-8 LC_ALL).
ChildResult runMacsim(const std::vector<std::string>& arguments, const std::string& input = {},
                      const std::string& language = "en");

}  // namespace archvane::tools_test
