// SPDX-License-Identifier: GPL-3.0-or-later
// The collection as a fleet is run for real: over SSH. scripts/fleet-lab (the
// README's lab) makes simulated Macs, each behind an sshd of its own on
// 127.0.0.1 that lets in an unprivileged managed user, who owns the Macs, with
// the lab's key; ansible-playbook reaches them with pipelining, the collection
// installed from its tarball. Switch, check mode, restart, run again, report;
// and the password is nowhere but in the controller's inventory.

#include <gtest/gtest.h>

#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ansible_workspace.h"

namespace archvane::ansible::testing {
namespace {

constexpr const char* kUser = "ops";
// Distinct enough that finding it anywhere is a leak, not a coincidence.
constexpr const char* kPassword = "Zr4-ssh-fleet-secret-8842";

/// One Mac of the lab: its host, profile, and what a switch to x86_64 does.
struct LabMac {
    std::string host;
    std::string profile;
    bool switches;       // the 64-bit kernel is allowed and not yet next
    std::string reason;  // the pane's words when it refuses
};
const std::vector<LabMac> kMacs{
    {"mac-01", "default", true, ""},
    {"mac-02", "macbook", false,
     "Your Mac model has a 64-bit CPU, but it does not support booting the 64-bit kernel."},
    {"mac-03", "xserve", false, ""},
    {"mac-04", "no-systemsetup", true, ""},
};

/// A check that cannot run here is skipped, saying why; on CI it fails.
#define SKIP_UNLESS_CI(reason)                                                  \
    do {                                                                        \
        if (getenv("CI") != nullptr) FAIL() << (reason) << " (CI installs it)"; \
        GTEST_SKIP() << (reason);                                               \
    } while (false)

/// The TCP ports listening on `file`'s table (/proc/net/tcp or tcp6), each
/// with the address it listens on, as the kernel writes it.
std::multimap<unsigned, std::string> listening(const fs::path& file) {
    std::multimap<unsigned, std::string> found;
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (state != "0A") continue;  // LISTEN
        const std::size_t colon = local.rfind(':');
        found.emplace(std::stoul(local.substr(colon + 1), nullptr, 16), local.substr(0, colon));
    }
    return found;
}

class SshFleetTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!fs::exists("/usr/sbin/sshd")) SKIP_UNLESS_CI("openssh-server is not installed");
        // The lab's folder: the managed user enters it (it may be another
        // user than this one, when the tests run as root).
        fs::permissions(m_labFolder.path(), fs::perms::owner_all | fs::perms::group_read |
                                                fs::perms::group_exec | fs::perms::others_read |
                                                fs::perms::others_exec);
        std::vector<std::string> arguments{"--build", ARCHVANE_BUILD_DIR, lab().string()};
        for (const LabMac& mac : kMacs) arguments.push_back(mac.profile);
        ChildResult made = m_ws.run(ARCHVANE_SOURCE_DIR "/scripts/fleet-lab", arguments,
                                    std::string(kPassword) + "\n");
        if (made.exitCode == 3) SKIP_UNLESS_CI("no managed user for the lab: " + made.err);
        ASSERT_EQ(made.exitCode, 0) << made.out << made.err;
        m_started = true;
        const std::string hosts = readFile(inventory() / "hosts.yml");
        std::smatch user;
        ASSERT_TRUE(std::regex_search(hosts, user, std::regex(R"(ansible_user: (\S+))")));
        m_user = user[1];
        static const std::regex port(R"((mac-\d+): \{ansible_port: (\d+)\})");
        for (auto at = std::sregex_iterator(hosts.begin(), hosts.end(), port);
             at != std::sregex_iterator(); ++at)
            m_ports[(*at)[1]] = std::stoul((*at)[2]);
        ASSERT_EQ(m_ports.size(), kMacs.size()) << hosts;
    }
    void TearDown() override {
        if (!m_started) return;
        ChildResult stopped =
            m_ws.run(ARCHVANE_SOURCE_DIR "/scripts/fleet-lab", {"--stop", lab().string()});
        EXPECT_EQ(stopped.exitCode, 0) << stopped.err;
    }

    fs::path lab() const { return m_labFolder / "lab"; }
    fs::path inventory() const { return lab() / "inventory"; }
    fs::path home(const LabMac& mac) const { return lab() / "macs" / mac.host / "home"; }
    fs::path machine(const LabMac& mac) const {
        return home(mac) / ".local/state/archvane/machine";
    }

    /// A playbook of the collection over the lab, archvane started through
    /// `observer` (see below).
    AnsibleRun play(const std::string& name, const std::string& playbook,
                    std::vector<std::string> arguments) {
        arguments.insert(arguments.end(), {"-e", "archvane=" + observer().string()});
        return m_ws.playbook(name, playbook, inventory(), arguments);
    }

    /// archvane as the modules start it, seen from inside: for it and every
    /// process above it up to the Mac's sshd, the arguments and the
    /// environment, and what Ansible's temporary folders on the Mac hold at
    /// that moment (where it would have put the module and its arguments
    /// without pipelining, and takes them away after the run). Each start leaves a folder in
    /// observations().
    fs::path observer() const { return lab() / "observer" / "archvane"; }
    fs::path observations() const { return lab() / "macs" / "observations"; }
    void makeObserver() const {
        fs::create_directories(observations());
        const passwd* managed = getpwnam(m_user.c_str());
        ASSERT_NE(managed, nullptr);
        ASSERT_EQ(::chown(observations().c_str(), managed->pw_uid, managed->pw_gid), 0);
        writeFile(observer(),
                  "#!/bin/sh\n"
                  "seen=" +
                      observations().string() +
                      "/$$\n"
                      "mkdir \"$seen\"\n"
                      "pid=$$\n"
                      "while [ \"$pid\" -gt 1 ] && [ -r \"/proc/$pid/environ\" ]; do\n"
                      "  tr '\\0' '\\n' <\"/proc/$pid/cmdline\" >\"$seen/$pid.cmdline\"\n"
                      "  tr '\\0' '\\n' <\"/proc/$pid/environ\" >\"$seen/$pid.environ\"\n"
                      "  pid=$(sed -n 's/^PPid:[[:space:]]*//p' \"/proc/$pid/status\")\n"
                      "done\n"
                      // Ansible's temporary folder on the Mac is ~USER/.ansible/tmp (the
                      // account's home), whatever HOME the session has.
                      "own=$(getent passwd \"$(id -un)\" | cut -d: -f6)\n"
                      "for tmp in \"$HOME/.ansible/tmp\" \"$own/.ansible/tmp\"; do\n"
                      "  [ ! -d \"$tmp\" ] || cp -R \"$tmp\" \"$seen/$(echo \"$tmp\" | tr / _)\"\n"
                      "done\n"
                      "exec " +
                      (lab() / "archvane/bin/archvane").string() + " \"$@\"\n");
        fs::permissions(observer(), fs::perms::owner_all | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read |
                                        fs::perms::others_exec);
        fs::permissions(observer().parent_path(),
                        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
    }

    /// Every file under `folder` whose bytes hold the password.
    static std::vector<fs::path> holdingThePassword(const fs::path& folder) {
        std::vector<fs::path> found;
        std::error_code missing;
        for (auto entry = fs::recursive_directory_iterator(
                 folder, fs::directory_options::skip_permission_denied, missing);
             entry != fs::recursive_directory_iterator(); ++entry) {
            std::error_code gone;
            if (entry->is_symlink() || !entry->is_regular_file(gone)) continue;
            if (readFileIfAny(entry->path()).find(kPassword) != std::string::npos)
                found.push_back(entry->path());
        }
        return found;
    }

    std::map<std::string, FolderSnapshot> snapshotMachines() const {
        std::map<std::string, FolderSnapshot> machines;
        for (const LabMac& mac : kMacs) machines[mac.host] = snapshot(machine(mac));
        return machines;
    }

    AnsibleWorkspace m_ws;
    archvane::testing::TemporaryFolder m_labFolder{"archvane-ssh-lab"};
    bool m_started = false;
    std::string m_user;
    std::map<std::string, unsigned> m_ports;
};

TEST_F(SshFleetTest, OverSshTheFleetIsCheckedSwitchedRestartedAndReportedAndThePasswordStaysHome) {
    // Each Mac's sshd listens on 127.0.0.1 alone, as the managed user.
    const auto v4 = listening("/proc/net/tcp"), v6 = listening("/proc/net/tcp6");
    for (const auto& [host, port] : m_ports) {
        SCOPED_TRACE(host);
        ASSERT_EQ(v4.count(port), 1u) << "port " << port << " is not listening";
        EXPECT_EQ(v4.find(port)->second, "0100007F") << "not 127.0.0.1 alone";
        EXPECT_EQ(v6.count(port), 0u);
    }
    EXPECT_NE(m_user, "root");
    const passwd* managed = getpwnam(m_user.c_str());
    ASSERT_NE(managed, nullptr);
    EXPECT_NE(managed->pw_uid, 0u);
    for (const LabMac& mac : kMacs) {
        struct stat owner {};
        ASSERT_EQ(::stat(machine(mac).c_str(), &owner), 0) << machine(mac);
        EXPECT_EQ(owner.st_uid, managed->pw_uid) << "the managed user owns " << mac.host;
    }
    makeObserver();
    const std::map<std::string, FolderSnapshot> made = snapshotMachines();

    // Check mode, asking for the restart too: what would change, and not a
    // byte of any Mac changed.
    AnsibleRun check = play("check", "archvane.pane.kernel",
                            {"--check", "--diff", "-e", "kernel=x86_64", "-e", "restart=true"});
    EXPECT_EQ(check.child.exitCode, 2) << check.child.out << check.child.err;
    for (const LabMac& mac : kMacs) {
        SCOPED_TRACE(mac.host + " (" + mac.profile + "), check mode");
        const Json& result = check.results[mac.host];
        if (!mac.reason.empty()) {
            EXPECT_EQ(check.recap[mac.host].failed, 1);
            EXPECT_NE(result.value("msg", "").find(mac.reason), std::string::npos) << result.dump();
            continue;
        }
        EXPECT_EQ(check.recap[mac.host].failed, 0) << result.dump();
        EXPECT_EQ(result.value("changed", Json()), mac.switches);
        EXPECT_EQ(result.value("would_restart", Json()), mac.switches);
        EXPECT_EQ(result.value("restarted", Json()), false);
        EXPECT_EQ(result.value("running", Json()), mac.switches ? "i386" : "x86_64");
    }
    // --diff: the next kernel before and after, for each Mac that would switch.
    std::size_t diffs = 0;
    for (std::size_t at = 0;
         (at = check.child.out.find("-next: i386\n+next: x86_64", at)) != std::string::npos; ++at)
        ++diffs;
    EXPECT_EQ(diffs, 2u) << check.child.out;
    EXPECT_EQ(snapshotMachines(), made) << "check mode changed a Mac";

    // The switch and the restart into it; and then again, with nothing left
    // to change. The Mac that cannot start x86_64 fails with the pane's reason
    // each time, and the others go on.
    for (const char* name : {"switch", "again"}) {
        SCOPED_TRACE(name);
        const bool first = std::string(name) == "switch";
        AnsibleRun run =
            play(name, "archvane.pane.kernel", {"-e", "kernel=x86_64", "-e", "restart=true"});
        EXPECT_EQ(run.child.exitCode, 2) << run.child.out << run.child.err;
        ASSERT_EQ(run.recap.size(), kMacs.size()) << run.child.out;
        for (const LabMac& mac : kMacs) {
            SCOPED_TRACE(mac.host + " (" + mac.profile + ")");
            const Json& result = run.results[mac.host];
            if (!mac.reason.empty()) {
                EXPECT_EQ(run.recap[mac.host].failed, 1);
                EXPECT_NE(result.value("msg", "").find(mac.reason), std::string::npos)
                    << result.dump();
                continue;
            }
            EXPECT_EQ(run.recap[mac.host].failed, 0) << result.dump();
            EXPECT_EQ(run.recap[mac.host].changed, first && mac.switches ? 1 : 0);
            EXPECT_EQ(result.value("restarted", Json()), first && mac.switches);
            EXPECT_EQ(result.value("running", Json()), "x86_64");
            EXPECT_EQ(result.value("next", Json()), "x86_64");
        }
    }

    // The report, read over SSH by the info module: a row per Mac.
    const fs::path kept = m_ws.root() / "fleet.json";
    AnsibleRun report =
        play("report", "archvane.pane.report",
             {"-e", "admin_password=not-the-password", "-e", "report_file=" + kept.string()});
    EXPECT_EQ(report.child.exitCode, 0) << report.child.out << report.child.err;
    const Json rows = Json::parse(readFileIfAny(kept), nullptr, false);
    ASSERT_TRUE(rows.is_array() && rows.size() == kMacs.size()) << readFileIfAny(kept);
    for (std::size_t i = 0; i < kMacs.size(); ++i) {
        SCOPED_TRACE(kMacs[i].host);
        const std::string running = kMacs[i].reason.empty() ? "x86_64" : "i386";
        EXPECT_EQ(rows[i].value("mac", ""), kMacs[i].host);
        EXPECT_EQ(rows[i].value("running", Json()), running);
        EXPECT_EQ(rows[i].value("restart_pending", Json()), false);
        EXPECT_EQ(rows[i].value("usable", Json()), true);
        EXPECT_EQ(rows[i].value("error", ""), "Sorry, incorrect name or password for \"ops\".");
        EXPECT_NE(report.child.out.find("\"" + kMacs[i].host + "  " + running), std::string::npos)
            << report.child.out;
    }

    // The password: in the controller's inventory and nowhere else. Not in
    // any output; not in a file under any Mac's home (~/.ansible included)
    // nor the managed user's own; not in the arguments or the environment of
    // archvane or of any process above it on the Mac, nor in what ~/.ansible
    // held while it ran.
    for (const AnsibleRun* run : {&check, &report})
        EXPECT_EQ((run->child.out + run->child.err).find(kPassword), std::string::npos);
    std::vector<fs::path> leaks;
    for (const LabMac& mac : kMacs) {
        const std::vector<fs::path> found = holdingThePassword(home(mac));
        leaks.insert(leaks.end(), found.begin(), found.end());
    }
    // The managed user's own home: all of the lab's account, or the
    // ~/.ansible of a person running the tests as themselves.
    const fs::path own = managed->pw_dir;
    const std::vector<fs::path> ownFound =
        holdingThePassword(m_user == "archvane-lab" ? own : own / ".ansible");
    leaks.insert(leaks.end(), ownFound.begin(), ownFound.end());
    const std::vector<fs::path> seenFound = holdingThePassword(observations());
    leaks.insert(leaks.end(), seenFound.begin(), seenFound.end());
    EXPECT_TRUE(leaks.empty()) << leaks.front();

    // The observations are there to be read: one per start of archvane, the
    // chain up to the Mac's sshd, the variables of each.
    std::size_t starts = 0, sshd = 0, environments = 0;
    for (const fs::directory_entry& seen : fs::directory_iterator(observations())) {
        ++starts;
        for (const fs::directory_entry& file : fs::directory_iterator(seen.path())) {
            if (file.path().extension() == ".environ" &&
                readFile(file.path()).find("HOME=") != std::string::npos)
                ++environments;
            if (file.path().extension() == ".cmdline" &&
                readFile(file.path()).find("sshd") != std::string::npos)
                ++sshd;
        }
    }
    EXPECT_GE(starts, 3 * kMacs.size()) << "archvane was not started through the observer";
    EXPECT_GE(sshd, starts) << "an observation did not reach the Mac's sshd";
    EXPECT_GE(environments, 3 * starts);
}

}  // namespace
}  // namespace archvane::ansible::testing
