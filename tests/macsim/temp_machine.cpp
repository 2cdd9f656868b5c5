#include "temp_machine.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "child_main.h"
#include "macsim/macho.h"

namespace archvane::macsim::testing {

namespace fs = std::filesystem;

TempMachine::TempMachine() {
    std::string pattern = (fs::temp_directory_path() / "macsim-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    m_root = pattern;
    configuration = platform::PlistDictionary{
        {"Sysctl",
         platform::PlistDictionary{
             {"hw.model", "MacBookPro5,1"}, {"hw.machine", "i386"}, {"hw.cpu64bit_capable", 1}}},
        {"Administrators", platform::PlistDictionary{}},
        {"DefaultArchitecture", "i386"},
    };
    save();
    writeFile(kKernelPath, kernelFile({"x86_64", "i386"}));
    fs::create_directories(m_root / "usr/bin");
    fs::create_symlink(fs::read_symlink("/proc/self/exe"), m_root / "usr/bin/tool");
}

TempMachine::~TempMachine() {
    std::error_code ec;
    // Tests may leave folders read-only; give them back before removing.
    for (auto it = fs::recursive_directory_iterator(m_root, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
    }
    fs::permissions(m_root, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(m_root, ec);
}

Machine TempMachine::machine() const {
    base::Result<Machine> machine = Machine::open(m_root);
    if (!machine)
        throw std::runtime_error("the test machine does not open: " + machine.error().message);
    return *machine;
}

void TempMachine::save(plist::Format format) {
    std::ofstream(m_root / kMachinePlistName, std::ios::binary | std::ios::trunc)
        << plist::serialize(platform::PlistValue(configuration), format);
}

void TempMachine::setSysctl(const std::string& name, platform::PlistValue value) {
    platform::PlistDictionary sysctl = *configuration["Sysctl"].dictionary();
    sysctl[name] = std::move(value);
    configuration["Sysctl"] = std::move(sysctl);
    save();
}

void TempMachine::writeFile(std::string_view macPath, std::string_view contents) {
    fs::path path = m_root / fs::path(std::string(macPath)).relative_path();
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
}

void TempMachine::writePlist(std::string_view macPath, const platform::PlistValue& value,
                             plist::Format format) {
    writeFile(macPath, plist::serialize(value, format));
}

std::string TempMachine::readFile(std::string_view macPath) const {
    std::ifstream file(m_root / fs::path(std::string(macPath)).relative_path(), std::ios::binary);
    std::ostringstream contents;
    contents << file.rdbuf();
    return contents.str();
}

std::string kernelFile(const std::vector<std::string>& architectures) {
    macho::WriteResult file = macho::writeKernelFile(architectures);
    if (!file) throw std::runtime_error("cannot make the kernel file: " + file.error().message);
    return std::string(file->begin(), file->end());
}

}  // namespace archvane::macsim::testing
