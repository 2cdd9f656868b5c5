#pragma once

// A fresh folder under the system's temporary folder for one test, removed
// with everything in it when the test is done.

#include <filesystem>
#include <string>

namespace archvane::testing {

class TemporaryFolder {
  public:
    TemporaryFolder();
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

/// Writes `contents` to `path`, making the folders above it; throws when it
/// cannot.
void writeFile(const std::filesystem::path& path, const std::string& contents);

/// The bytes of the file at `path`; throws when it cannot be read.
std::string readFile(const std::filesystem::path& path);

}  // namespace archvane::testing
