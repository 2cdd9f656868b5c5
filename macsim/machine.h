#pragma once

// A simulated Mac: a folder that holds the Mac's files and tools. Every
// absolute path of the Mac maps to the folder plus that path.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/property_list.h"

namespace archvane::macsim {

/// The environment variable that names the machine folder; the host sets it
/// in its own environment so that every child (the simulated tools) finds
/// the machine.
inline constexpr const char* kRootVariable = "MACSIM_ROOT";
/// The environment variable that a child started as administrator gets, with
/// the value "0"; the simulated tools write only when it is set so.
inline constexpr const char* kEuidVariable = "MACSIM_EUID";
/// The environment variable that opens the machine read-only for every tool
/// that sees it set (to anything but "" or "0"; the host sets "1"): such a
/// tool writes nothing into the machine folder, not even its log line, and
/// a request to change something fails.
inline constexpr const char* kReadOnlyVariable = "MACSIM_READ_ONLY";

/// How the host opens a machine for the tools it starts.
enum class MachineAccess {
    ReadWrite,  // the tools log their runs and change what they are asked to
    ReadOnly,   // the tools only read (MACSIM_READ_ONLY=1)
};

/// Where the machine's files live, as Mac paths.
inline constexpr const char* kSystemVersionPath =
    "/System/Library/CoreServices/SystemVersion.plist";
inline constexpr const char* kBootConfigurationPath =
    "/Library/Preferences/SystemConfiguration/com.apple.Boot.plist";
inline constexpr const char* kKernelPath = "/mach_kernel";
inline constexpr const char* kNvramPath = "/nvram.plist";
inline constexpr const char* kLogPath = "/var/log/macsim.log";
/// The machine's own description, at the top of the folder: not a Mac file.
inline constexpr const char* kMachinePlistName = "machine.plist";

class Machine {
  public:
    /// The machine whose folder is `root`. Refuses, with a message naming the
    /// folder or file in `*error` (when given), a folder that is missing, is
    /// not a folder, or lacks a machine.plist holding a dictionary with a
    /// `Sysctl` dictionary. The root is kept as an absolute, canonical path.
    static std::optional<Machine> open(const std::filesystem::path& root, std::string* error);

    const std::filesystem::path& root() const { return m_root; }

    /// The file in the machine folder that the Mac path `macPath` names.
    /// The path must be absolute; "." and ".." are resolved by their text,
    /// so "/usr/../mach_kernel" is root/"mach_kernel". A path that is not
    /// absolute, holds a NUL, or whose ".." would climb above the Mac's "/"
    /// gives an empty path, which names no file: a Mac path never reaches
    /// outside the machine folder by its text. (Links inside the folder are
    /// the machine's own content and are followed as they are.)
    std::filesystem::path resolve(std::string_view macPath) const;

    /// root/machine.plist.
    std::filesystem::path machinePlistPath() const { return m_root / kMachinePlistName; }

    /// machine.plist's dictionary, read afresh; nothing, with a message
    /// naming the file, when it cannot be read as a dictionary.
    std::optional<platform::PlistDictionary> readConfiguration(std::string* error) const;

  private:
    explicit Machine(std::filesystem::path root) : m_root(std::move(root)) {}

    std::filesystem::path m_root;
};

/// Appends one line to the machine's log (var/log/macsim.log): the UTC time,
/// `source` (the tool or service) and `text`, with control characters in
/// `text` escaped so that one call is one line. Returns a message naming the
/// file when the line cannot be written.
[[nodiscard]] std::optional<std::string> appendToMachineLog(const Machine& machine,
                                                            std::string_view source,
                                                            std::string_view text);

}  // namespace archvane::macsim
