// SPDX-License-Identifier: GPL-3.0-or-later
#include "ansible_workspace.h"

#include <stdlib.h>

#include <regex>
#include <sstream>
#include <stdexcept>

namespace archvane::ansible::testing {

namespace {

/// The variables of the test's own environment that the sanitizers read:
/// passed on to archvane under the sanitizer build.
constexpr const char* kPassedOn[] = {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"};

// Skips everything before the line that starts the recap, then turns each host line into one
// entry. A line such as "mac-01 : ok=3 changed=1 unreachable=0 failed=0" gives recap["mac-01"] =
// {3, 1, 0, 0}; the counts after failed are not kept. Output without a recap gives an empty map.
std::map<std::string, HostRecap> parseRecap(const std::string& out) {
    // mac-01 : ok=1 changed=1 unreachable=0 failed=0 skipped=0 rescued=0 ignored=0
    static const std::regex line(
        R"(^(\S+)\s+:\s+ok=(\d+)\s+changed=(\d+)\s+unreachable=(\d+)\s+failed=(\d+)\b)");
    std::map<std::string, HostRecap> recap;
    std::istringstream in(out);
    bool inRecap = false;
    for (std::string text; std::getline(in, text);) {
        // Searching backwards from position 0 can match only at the start of the line, so these
        // words in the middle of a task's output do not begin the recap.
        if (text.rfind("PLAY RECAP", 0) == 0) {
            inRecap = true;
            continue;
        }
        std::smatch match;
        // The matches point into text, so they must be used before the next getline overwrites it.
        // Lines that do not fit the pattern are passed over, and a host listed twice keeps its
        // last counts.
        if (inRecap && std::regex_search(text, match, line))
            recap[match[1]] = {std::stoi(match[2]), std::stoi(match[3]), std::stoi(match[4]),
                               std::stoi(match[5])};
    }
    return recap;
}

}  // namespace

// Describes what lies below the folder as text, so that two snapshots can be compared to see
// whether a run changed a kind, a mode, a link's target or a file's contents. The folder's own
// mode, owners and times are not recorded.
FolderSnapshot snapshot(const fs::path& folder) {
    FolderSnapshot entries;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = fs::relative(entry.path(), folder).string();
        // The status of the entry itself, not of what it leads to, so a link is recorded as a link
        // and one that leads nowhere raises no error.
        const fs::file_status status = entry.symlink_status();
        // The mode is written in decimal: rw-r--r-- (octal 644) appears as 420, rwxr-xr-x (octal
        // 755) as 493.
        const std::string mode =
            std::to_string(static_cast<unsigned>(status.permissions() & fs::perms::mask));
        if (fs::is_symlink(status))
            entries[name] = "link " + fs::read_symlink(entry.path()).string();
        else if (fs::is_directory(status))
            entries[name] = "folder " + mode;
        else
            entries[name] = "file " + mode + " " + readFile(entry.path());
    }
    return entries;
}

// The order matters: environment() names the ansible.cfg written here, so the file must exist
// before ansible-galaxy runs. A failed install throws, so no test starts without the collection.
AnsibleWorkspace::AnsibleWorkspace() {
    fs::create_directories(m_root / "home");
    // An ansible.cfg of the workspace's own, so that none of the machine's or
    // the user's is read. The recap of each host and each host's last result
    // (the tree callback) are what the tests read.
    writeFile(m_root / "ansible.cfg",
              "[defaults]\n"
              "forks = 16\n"
              "collections_path = " +
                  (m_root / "collections").string() +
                  "\n"
                  "log_path = " +
                  (m_root / "ansible.log").string() +
                  "\n"
                  "interpreter_python = /usr/bin/python3\n"
                  "callbacks_enabled = ansible.builtin.tree\n"
                  "bin_ansible_callbacks = true\n"
                  "nocolor = true\n"
                  "retry_files_enabled = false\n"
                  "[connection]\n"
                  "pipelining = true\n"
                  // No SSH connection outlives the run that opened it (by
                  // default each would linger for a minute, for the next).
                  "[ssh_connection]\n"
                  "ssh_args = -o ControlMaster=no\n");
    // The collection as an administrator installs it: from its tarball.
    ChildResult installed = run(ARCHVANE_ANSIBLE_BIN_DIR "/ansible-galaxy",
                                {"collection", "install", ARCHVANE_COLLECTION_TARBALL, "-p",
                                 (m_root / "collections").string()});
    if (installed.exitCode != 0)
        throw std::runtime_error("ansible-galaxy collection install failed: " + installed.out +
                                 installed.err);
}

// Lies below the folder that environment() passes as XDG_STATE_HOME, so the two must change
// together. Only the path is built; nothing is created.
fs::path AnsibleWorkspace::defaultMachine() const {
    return m_root / "state" / "archvane" / "machine";
}

Environment AnsibleWorkspace::environment() const {
    // The folder of the archvane under test comes first, so that it is found before one installed
    // on the system.
    const std::string path = fs::path(ARCHVANE_BINARY).parent_path().string() +
                             ":" ARCHVANE_ANSIBLE_BIN_DIR ":/usr/bin:/bin";
    Environment variables{
        {"PATH", path},
        {"HOME", (m_root / "home").string()},
        {"XDG_STATE_HOME", (m_root / "state").string()},
        {"XDG_CONFIG_HOME", (m_root / "config").string()},
        {"ANSIBLE_CONFIG", (m_root / "ansible.cfg").string()},
        // Ansible wants a UTF-8 locale; archvane then speaks English.
        {"LC_ALL", "C.UTF-8"},
    };
    // A variable that is not set is left out instead of being passed on empty; building a string
    // from getenv's null would be undefined.
    for (const char* name : kPassedOn)
        if (const char* value = getenv(name)) variables[name] = value;
    return variables;
}

// Each child in this file is started through here and sees only the given variables, as its
// inherited environment is cleared. A non-zero exit code is returned, not thrown; the callers
// judge it.
ChildResult AnsibleWorkspace::runWith(const fs::path& program,
                                      const std::vector<std::string>& arguments,
                                      Environment variables, const std::string& input) {
    return archvane::testing::runChild({.program = program,
                                        .arguments = arguments,
                                        .clearEnvironment = true,
                                        .environment = std::move(variables),
                                        .input = input,
                                        .streams = archvane::testing::Streams::Files});
}

ChildResult AnsibleWorkspace::run(const fs::path& program,
                                  const std::vector<std::string>& arguments,
                                  const std::string& input) const {
    return runWith(program, arguments, environment(), input);
}

// The password goes in as a line on standard input instead of an argument, since arguments show in
// the process list.
void AnsibleWorkspace::makeMachine(const fs::path& folder, const std::string& profile,
                                   const std::string& user, const std::string& password) const {
    // The child's standard input is a file in memory only, so that the
    // password stays only in the machine's hash.
    ChildResult made = runWith(
        ARCHVANE_MACSIM_BINARY,
        {"create", folder.string(), "--profile", profile, "--admin", user, "--password-stdin"},
        environment(), password + "\n");
    if (made.exitCode != 0)
        throw std::runtime_error("macsim create " + profile + " failed: " + made.err);
}

// The name picks the results folder that the tree callback writes and collect() reads back. Use a
// new name for each run: files left by an earlier run of the same name would be read as results of
// this one. A failed play does not throw.
AnsibleRun AnsibleWorkspace::playbook(const std::string& name, const fs::path& playbookFile,
                                      const fs::path& inventory,
                                      const std::vector<std::string>& arguments) {
    std::vector<std::string> line{"-i", inventory.string()};
    line.insert(line.end(), arguments.begin(), arguments.end());
    line.push_back(playbookFile.string());
    Environment variables = environment();
    variables["ANSIBLE_CALLBACK_TREE_DIR"] = (m_root / "results" / name).string();
    ChildResult child =
        runWith(ARCHVANE_ANSIBLE_BIN_DIR "/ansible-playbook", line, std::move(variables), "");
    return collect(name, std::move(child));
}

AnsibleRun AnsibleWorkspace::adHoc(const std::string& name,
                                   const std::vector<std::string>& arguments) {
    // The comma after localhost makes Ansible take it as a list of hosts, not as the path of an
    // inventory file; the local connection needs no SSH.
    std::vector<std::string> line{"localhost", "-i", "localhost,", "-c", "local"};
    line.insert(line.end(), arguments.begin(), arguments.end());
    Environment variables = environment();
    // The ansible command runs this callback only because the workspace's ansible.cfg sets
    // bin_ansible_callbacks.
    variables["ANSIBLE_CALLBACK_TREE_DIR"] = (m_root / "results" / name).string();
    ChildResult child =
        runWith(ARCHVANE_ANSIBLE_BIN_DIR "/ansible", line, std::move(variables), "");
    return collect(name, std::move(child));
}

AnsibleRun AnsibleWorkspace::collect(const std::string& name, ChildResult child) const {
    AnsibleRun run;
    // Must come before the next line, which moves the output away.
    run.recap = parseRecap(child.out);
    run.child = std::move(child);
    const fs::path tree = m_root / "results" / name;
    // The folder is missing when the run ended before any host had a result; results then stays
    // empty. A file that is not valid JSON becomes a discarded value instead of an exception.
    if (fs::is_directory(tree))
        for (const fs::directory_entry& entry : fs::directory_iterator(tree))
            run.results[entry.path().filename().string()] =
                Json::parse(readFile(entry.path()), nullptr, false);
    return run;
}

Json AnsibleWorkspace::status(const fs::path& machine) const {
    ChildResult shown = run(ARCHVANE_BINARY, {"--machine", machine.string(), "--json", "status"});
    // Output that cannot be parsed gives a discarded value, which has to be ruled out before
    // value() is called, as that throws on anything but an object.
    Json report = Json::parse(shown.out, nullptr, false);
    // A pane that lacks a required tool is shown all the same, with exit 1.
    const bool limited = shown.exitCode == 1 && !report.is_discarded() &&
                         !report.value("missingTools", Json::array()).empty();
    // Exit 1 with a tool listed in missingTools returns the report; exit 1 with an empty list
    // throws, and so does exit 0 with unreadable output.
    if ((shown.exitCode != 0 && !limited) || report.is_discarded())
        throw std::runtime_error("archvane status failed on " + machine.string() + ": " +
                                 shown.err);
    return report;
}

// Searches file contents, not names, throughout the workspace, Ansible's log and the saved results
// included. An empty needle matches each file searched.
std::vector<fs::path> AnsibleWorkspace::filesHolding(const std::string& needle,
                                                     const std::vector<fs::path>& except) const {
    std::vector<fs::path> found;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(m_root)) {
        std::error_code gone;  // a temporary file Ansible removed meanwhile
        // Links are skipped because the regular-file test and the read would follow them, perhaps
        // out of the workspace or to a file already searched.
        if (entry.is_symlink() || !entry.is_regular_file(gone)) continue;
        bool excepted = false;
        // Paths are compared as written, without resolving them, so an exception must be spelled
        // as the iterator spells it, starting from the same root.
        for (const fs::path& skipped : except) excepted = excepted || entry.path() == skipped;
        if (!excepted && readFile(entry.path()).find(needle) != std::string::npos)
            found.push_back(entry.path());
    }
    // The order is that of the directory iteration, which is unspecified.
    return found;
}

}  // namespace archvane::ansible::testing
