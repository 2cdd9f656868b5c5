// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A machine folder made for one test and removed after it.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "macsim/machine.h"
#include "platform/property_list.h"
#include "plist/property_list_io.h"
#include "tests/support/temporary_folder.h"

namespace archvane::macsim::testing {

class TempMachine {
  public:
    /// A folder with a machine.plist (a 64-bit capable MacBookPro5,1 running
    /// i386, no administrators), a kernel file holding x86_64 and i386, and
    /// usr/bin/tool linked to this test program.
    TempMachine();

    const std::filesystem::path& root() const { return m_folder.path(); }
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
    /// The bytes at the Mac path; empty when there is no file there (the
    /// log before anything wrote to it).
    std::string readFile(std::string_view macPath) const;

  private:
    archvane::testing::TemporaryFolder m_folder{"macsim-test"};
};

/// A Mach-O kernel file holding `architectures` ("i386", "x86_64", "ppc"),
/// as the simulated Mac's profiles make it: thin for one, fat for more.
std::string kernelFile(const std::vector<std::string>& architectures);

}  // namespace archvane::macsim::testing
