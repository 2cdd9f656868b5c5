#pragma once

// Runs a program as a real child process for the tool tests, with the
// knobs the fault tests need: an environment, standard input, a file-size
// limit, another user, and a kill after a delay.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace archvane::tools_test {

struct RunOptions {
    std::filesystem::path program;  // the file to execute
    std::vector<std::string> argv;  // argv[0] first; the program's path when empty
    std::map<std::string, std::optional<std::string>> environment;  // set, or unset when empty;
                                                                    // the rest is inherited
    std::string input;                           // standard input (a few KB at most)
    std::optional<std::uint64_t> fileSizeLimit;  // RLIMIT_FSIZE in bytes; SIGXFSZ at its default
    std::optional<uid_t> user;                   // run as this user and group (root only)
    std::optional<std::chrono::microseconds> killAfter;  // SIGKILL once this has passed
};

struct RunResult {
    int exitCode = -1;  // when it exited
    int signal = 0;     // when a signal ended it
    std::string out;
    std::string err;
};

RunResult runProgram(const RunOptions& options);

/// A fresh folder under the temporary folder, removed with everything in it.
class TemporaryFolder {
  public:
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const std::filesystem::path& path() const { return m_path; }

  private:
    std::filesystem::path m_path;
};

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& contents);

}  // namespace archvane::tools_test
