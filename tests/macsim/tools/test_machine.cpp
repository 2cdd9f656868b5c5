// SPDX-License-Identifier: GPL-3.0-or-later
#include "test_machine.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

#include "plist/property_list_io.h"

namespace archvane::tools_test {

// Makes a simulated Mac on disk and gives the tests ways to run its tools and read back what they
// left. The constructor fills a folder from a profile, run() starts a tool there with the root and
// user in its environment, and variables(), logLines() and snapshot() read the disk anew at each
// call. A machine that cannot be made throws, since a constructor cannot use the fatal test
// assertions.
TestMachine::TestMachine(const std::string& profile) : m_root(m_folder.path() / "machine") {
    macsim::CreateOptions options;
    options.folder = m_root;
    options.profile = profile;
    options.toolBinary = macsimProgram();
    options.adminName = "admin";
    options.adminPassword = "admin";
    if (base::Result<void> made = macsim::makeMachineFromProfile(options); !made)
        throw std::runtime_error("cannot make the test machine: " + made.error().message);
}

std::filesystem::path TestMachine::file(const std::string& macPath) const {
    // The leading slash has to go: joining an absolute path with operator/ would drop m_root.
    // "/nvram.plist" becomes "nvram.plist" under the root.
    return m_root / macPath.substr(1);
}

ChildResult TestMachine::run(const std::string& macPath, const std::vector<std::string>& arguments,
                             As as, ChildOptions options) const {
    options.program = file(macPath);
    options.arguments = arguments;
    options.environment["MACSIM_ROOT"] = m_root.string();
    // This replaces any MACSIM_EUID the caller put in the options, so a test of another user id
    // has to call runChild itself.
    options.environment["MACSIM_EUID"] =
        as == As::Administrator ? std::optional<std::string>("0") : std::nullopt;
    return runChild(options);
}

platform::PlistDictionary TestMachine::variables() const {
    plist::ParseResult parsed = plist::parseFile(file("/nvram.plist"));
    if (!parsed || !parsed->value.dictionary()) {
        ADD_FAILURE() << "nvram.plist does not read as a dictionary: " << parsed.error().message;
        return {};
    }
    return *parsed->value.dictionary();
}

std::vector<std::string> TestMachine::logLines() const {
    std::vector<std::string> lines;
    std::istringstream log(archvane::testing::readFileIfAny(file("/var/log/macsim.log")));
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    return lines;
}

std::map<std::string, std::string> TestMachine::snapshot() const {
    std::map<std::string, std::string> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m_root)) {
        const std::string name = entry.path().lexically_relative(m_root).string();
        // Links are tested first because is_directory() follows them; a link to a program would
        // otherwise be stored as that program's bytes.
        if (entry.is_symlink())
            entries[name] = "-> " + std::filesystem::read_symlink(entry.path()).string();
        else if (entry.is_directory())
            entries[name] = "(folder)";
        else
            entries[name] = readFile(entry.path());
    }
    return entries;
}

ChildResult runMacsim(const std::vector<std::string>& arguments, const std::string& input,
                      const std::string& language) {
    ChildOptions options;
    options.program = macsimProgram();
    options.argv0 = "macsim";
    options.arguments = arguments;
    options.input = input;
    // Neither setting may come from the caller here: the command gets its machine from its
    // arguments.
    options.environment["MACSIM_ROOT"] = std::nullopt;
    options.environment["MACSIM_EUID"] = std::nullopt;
    options.environment["LANGUAGE"] = language;
    options.environment["LC_ALL"] = "C.UTF-8";
    return runChild(options);
}

}  // namespace archvane::tools_test
