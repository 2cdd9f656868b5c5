#pragma once

// A machine folder made for one test and removed after it.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "macsim/machine.h"
#include "platform/property_list.h"
#include "plist/property_list_io.h"

namespace archvane::macsim::testing {

class TempMachine {
  public:
    /// A folder with a machine.plist (a 64-bit capable MacBookPro5,1 running
    /// i386, no administrators) and usr/bin/tool linked to this test program.
    TempMachine();
    ~TempMachine();
    TempMachine(const TempMachine&) = delete;
    TempMachine& operator=(const TempMachine&) = delete;

    const std::filesystem::path& root() const { return m_root; }
    /// The opened machine; fails the test when it does not open.
    Machine machine() const;

    /// machine.plist's dictionary as the next save() writes it.
    platform::PlistDictionary configuration;
    void save(plist::Format format = plist::Format::Xml);
    /// Sets Sysctl `name`, then saves.
    void setSysctl(const std::string& name, platform::PlistValue value);

    /// Writes `contents` at the Mac path (parent folders made).
    void writeFile(std::string_view macPath, std::string_view contents);
    void writePlist(std::string_view macPath, const platform::PlistValue& value,
                    plist::Format format = plist::Format::Xml);
    std::string readFile(std::string_view macPath) const;

  private:
    std::filesystem::path m_root;
};

/// A Mach-O fat header naming `cpuTypes`, followed by nothing.
std::string fatHeader(std::initializer_list<std::uint32_t> cpuTypes);

}  // namespace archvane::macsim::testing
