// SPDX-License-Identifier: GPL-3.0-or-later
#include "temp_machine.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "child_main.h"
#include "macsim/macho.h"
#include "tests/support/files.h"

namespace archvane::macsim::testing {

namespace fs = std::filesystem;

// Builds a small simulated Mac in a temporary folder and lets tests change it. The settings live
// in the configuration dictionary, and save() writes it whole to machine.plist, so a change in
// memory shows on disk only after a save. Mac paths are mapped into the folder before a file is
// read or written.
TempMachine::TempMachine() {
    configuration = platform::PlistDictionary{
        {"Sysctl",
         platform::PlistDictionary{
             {"hw.model", "MacBookPro5,1"}, {"hw.machine", "i386"}, {"hw.cpu64bit_capable", 1}}},
        {"Administrators", platform::PlistDictionary{}},
        {"DefaultArchitecture", "i386"},
    };
    save();
    writeFile(kKernelPath, kernelFile({"x86_64", "i386"}));
    fs::create_directories(root() / "usr/bin");
    // The link is read here so that the tool names this program's real path; a link to
    // /proc/self/exe would mean whichever process follows it.
    fs::create_symlink(fs::read_symlink("/proc/self/exe"), root() / "usr/bin/tool");
}

Machine TempMachine::machine() const {
    base::Result<Machine> machine = Machine::open(root());
    if (!machine)
        throw std::runtime_error("the test machine does not open: " + machine.error().message);
    return *machine;
}

void TempMachine::save(plist::Format format) {
    archvane::testing::writeFile(root() / kMachinePlistName,
                                 plist::serialize(platform::PlistValue(configuration), format));
}

void TempMachine::setSysctl(const std::string& name, platform::PlistValue value) {
    // Changes a copy and puts it back, which needs Sysctl to be a dictionary already.
    platform::PlistDictionary sysctl = *configuration["Sysctl"].dictionary();
    sysctl[name] = std::move(value);
    configuration["Sysctl"] = std::move(sysctl);
    save();
}

void TempMachine::writeFile(std::string_view macPath, std::string_view contents) {
    // Dropping the leading slash matters: joining root() with an absolute path would discard
    // root() and write to the host.
    archvane::testing::writeFile(root() / fs::path(std::string(macPath)).relative_path(), contents);
}

void TempMachine::writePlist(std::string_view macPath, const platform::PlistValue& value,
                             plist::Format format) {
    writeFile(macPath, plist::serialize(value, format));
}

std::string TempMachine::readFile(std::string_view macPath) const {
    return archvane::testing::readFileIfAny(root() /
                                            fs::path(std::string(macPath)).relative_path());
}

std::string kernelFile(const std::vector<std::string>& architectures) {
    macho::WriteResult file = macho::writeKernelFile(architectures);
    if (!file) throw std::runtime_error("cannot make the kernel file: " + file.error().message);
    return std::string(file->begin(), file->end());
}

}  // namespace archvane::macsim::testing
