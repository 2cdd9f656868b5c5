// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A fresh folder under the system's temporary folder for one test (or one
// run of the benchmarks), removed with everything in it when its owner goes.

#include <filesystem>
#include <string>

namespace archvane::testing {

class TemporaryFolder {
  public:
    /// Makes `<temporary folder>/<prefix>-XXXXXX`: the prefix says which
    /// suite a folder left behind by a crash belongs to. Throws when the
    /// folder cannot be made.
    explicit TemporaryFolder(const std::string& prefix = "archvane-test");
    /// Removes the folder and everything in it, after giving the owner back
    /// the rights a test took from any folder in it (itself included), so
    /// that removal works for a user other than root too.
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    /// path() / name.
    std::filesystem::path operator/(const std::filesystem::path& name) const {
        return m_path / name;
    }

  private:
    std::filesystem::path m_path;
};

}  // namespace archvane::testing
