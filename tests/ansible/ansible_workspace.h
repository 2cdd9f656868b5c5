// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A temporary folder in which Ansible runs the collection archvane.pane as an
// administrator would: the collection installed from its tarball with
// ansible-galaxy, an ansible.cfg of its own, a home, a state folder for
// archvane's default machine, and simulated Macs made with macsim.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/temporary_folder.h"

namespace archvane::ansible::testing {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using archvane::testing::ChildResult;
using archvane::testing::Environment;
using archvane::testing::readFile;
using archvane::testing::readFileIfAny;
using archvane::testing::writeFile;

/// One host's line of the play recap.
struct HostRecap {
    int ok = -1;
    int changed = -1;
    int unreachable = -1;
    int failed = -1;
};

/// What one ansible-playbook or ansible run left.
struct AnsibleRun {
    ChildResult child;
    std::map<std::string, HostRecap> recap;  // by host; empty for ansible (ad hoc)
    std::map<std::string, Json> results;     // by host: its last task's result
};

/// Every file, folder and link under a folder, by relative path: the type,
/// the permission bits, and the bytes or the link's target.
using FolderSnapshot = std::map<std::string, std::string>;
FolderSnapshot snapshot(const fs::path& folder);

class AnsibleWorkspace {
  public:
    AnsibleWorkspace();
    AnsibleWorkspace(const AnsibleWorkspace&) = delete;
    AnsibleWorkspace& operator=(const AnsibleWorkspace&) = delete;

    const fs::path& root() const { return m_root; }
    /// Where archvane makes its default machine for the modules run here.
    fs::path defaultMachine() const;

    /// The environment of every program run here, and all of it: a PATH
    /// that finds Debian's Ansible and this build's archvane, and the
    /// workspace's own home, state folder and ansible.cfg.
    Environment environment() const;

    /// A simulated Mac from `profile` whose administrator is `user` with
    /// `password`, made with `macsim create`.
    void makeMachine(const fs::path& folder, const std::string& profile, const std::string& user,
                     const std::string& password) const;

    /// Runs ansible-playbook with the inventory and `arguments`; each host's
    /// last result is read from the tree callback's folder `name`.
    AnsibleRun playbook(const std::string& name, const fs::path& playbookFile,
                        const fs::path& inventory, const std::vector<std::string>& arguments);
    /// Runs ansible (ad hoc) with `arguments` on localhost.
    AnsibleRun adHoc(const std::string& name, const std::vector<std::string>& arguments);
    /// Runs any program with the workspace's environment.
    ChildResult run(const fs::path& program, const std::vector<std::string>& arguments,
                    const std::string& input = "") const;

    /// archvane's --json status of a machine, read by the test itself; that
    /// of a pane a required tool is missing from too.
    Json status(const fs::path& machine) const;

    /// Every file under the workspace whose bytes hold `needle`, except those
    /// given (the files the secret was put in).
    std::vector<fs::path> filesHolding(const std::string& needle,
                                       const std::vector<fs::path>& except) const;

  private:
    /// Runs `program` with exactly `variables`, its streams through files:
    /// the run ends with the child, though Ansible's workers may outlive it.
    static ChildResult runWith(const fs::path& program, const std::vector<std::string>& arguments,
                               Environment variables, const std::string& input);
    AnsibleRun collect(const std::string& name, ChildResult child) const;

    archvane::testing::TemporaryFolder m_folder{"archvane-ansible-test"};
    const fs::path m_root = m_folder.path();
};

}  // namespace archvane::ansible::testing
