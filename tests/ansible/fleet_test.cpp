// SPDX-License-Identifier: GPL-3.0-or-later
// archvane.pane.kernel_architecture over a fleet: ansible-playbook with 16
// forks and the local connection over 50 simulated Macs of every profile,
// as an administrator brings a lab to the 64-bit kernel.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ansible_workspace.h"

namespace archvane::ansible::testing {
namespace {

constexpr const char* kUser = "ops";
// Distinct enough that finding it anywhere is a leak, not a coincidence.
constexpr const char* kPassword = "kW9-fleet-secret-3317";
constexpr std::size_t kFleetSize = 50;

/// What the pane makes of a switch to x86_64 on a machine of each profile.
enum class ToX86 {
    Switches,      // the 64-bit kernel is allowed and not yet next: changed
    AlreadyThere,  // the pane already shows it for the next start: not changed
    Refused,       // the pane rules it out: the task fails with its reason
};

struct Profile {
    std::string name;
    ToX86 outcome;
    std::string reason;       // Refused: the pane's words, in the task's message
    std::size_t planned = 0;  // Switches: how many commands run as administrator
};

const std::vector<Profile>& profiles() {
    static const std::vector<Profile> all{
        {"default", ToX86::Switches, "", 2},
        {"macbook", ToX86::Refused,
         "Your Mac model has a 64-bit CPU, but it does not support booting the 64-bit kernel."},
        {"macbook-core-duo", ToX86::Refused,
         "Your computer’s CPU does not support 64-bit addressing."},
        {"leopard", ToX86::Refused,
         "Sorry, but this preference pane requires Snow Leopard or later."},
        {"no-64bit-kernel", ToX86::Refused,
         "For some reason, your OS install lacks a 64-bit kernel. Try reinstalling the OS."},
        {"macpro-boot-plist", ToX86::AlreadyThere, ""},
        {"boot-args-64bit", ToX86::AlreadyThere, ""},
        {"xserve", ToX86::AlreadyThere, ""},
        {"no-lipo", ToX86::Refused, "A required tool is missing: /usr/bin/lipo."},
        {"no-systemsetup", ToX86::Switches, "", 1},
    };
    return all;
}

struct Mac {
    std::string host;
    const Profile* profile;
    fs::path folder;
};

class FleetTest : public ::testing::Test {
  protected:
    /// `count` Macs, the profiles in turn, and an inventory of them whose
    /// group variables hold the administrator (the one file with the password).
    std::vector<Mac> makeFleet(std::size_t count) {
        std::vector<Mac> fleet;
        std::string hosts = "macs:\n  hosts:\n";
        for (std::size_t i = 0; i < count; ++i) {
            const std::string number = std::to_string(i + 1);
            const std::string host = "mac-" + std::string(number.size() < 2 ? "0" : "") + number;
            Mac mac{host, &profiles()[i % profiles().size()], m_ws.root() / "machines" / host};
            m_ws.makeMachine(mac.folder, mac.profile->name, kUser, kPassword);
            hosts += "    " + mac.host + ":\n      machine: " + mac.folder.string() + "\n";
            fleet.push_back(mac);
        }
        hosts += "  vars:\n    ansible_connection: local\n    archvane: " ARCHVANE_BINARY "\n";
        writeFile(inventory() / "hosts.yml", hosts);
        writeFile(secrets(), std::string("admin_user: ") + kUser + "\nadmin_password: \"" +
                                 kPassword + "\"\n");
        return fleet;
    }

    fs::path inventory() const { return m_ws.root() / "inventory"; }
    fs::path secrets() const { return inventory() / "group_vars" / "macs.yml"; }

    AnsibleRun switchTo(const std::string& name, const std::string& kernel, bool restart,
                        std::vector<std::string> arguments = {}) {
        arguments.insert(arguments.end(), {"-e", "kernel=" + kernel, "-e",
                                           std::string("restart=") + (restart ? "true" : "false")});
        return m_ws.playbook(name, "archvane.pane.kernel", inventory(), arguments);
    }

    /// The host's recap and last result; fails the test when either is missing.
    static bool find(const AnsibleRun& run, const Mac& mac, HostRecap& recap, Json& result) {
        auto inRecap = run.recap.find(mac.host);
        auto inResults = run.results.find(mac.host);
        EXPECT_NE(inRecap, run.recap.end()) << "no recap line\n" << run.child.out;
        EXPECT_NE(inResults, run.results.end()) << "no result";
        if (inRecap == run.recap.end() || inResults == run.results.end()) return false;
        recap = inRecap->second;
        result = inResults->second;
        return true;
    }

    /// A switch to x86_64, in check mode or not: each Mac as its profile says.
    void expectSwitchToX86(const AnsibleRun& run, const std::vector<Mac>& fleet, bool checkMode) {
        // Some hosts fail; ansible-playbook says so with 2 once the play is over.
        EXPECT_EQ(run.child.exitCode, 2) << run.child.out << run.child.err;
        for (const Mac& mac : fleet) {
            SCOPED_TRACE(mac.host + " (" + mac.profile->name + ")");
            HostRecap recap;
            Json result;
            if (!find(run, mac, recap, result)) continue;
            switch (mac.profile->outcome) {
                case ToX86::Switches:
                    EXPECT_EQ(recap.changed, 1);
                    EXPECT_EQ(recap.failed, 0);
                    EXPECT_EQ(result.value("running", Json()), "i386");
                    EXPECT_EQ(result.value("next", Json()), "x86_64");
                    EXPECT_EQ(result.value("restart_pending", Json()), true);
                    EXPECT_EQ(result.value("diff", Json()),
                              (Json{{"before", "next: i386\n"}, {"after", "next: x86_64\n"}}));
                    break;
                case ToX86::AlreadyThere:
                    EXPECT_EQ(recap.ok, 1);
                    EXPECT_EQ(recap.changed, 0);
                    EXPECT_EQ(recap.failed, 0);
                    EXPECT_EQ(result.value("next", Json()), "x86_64");
                    EXPECT_EQ(result.value("restart_pending", Json()), false);
                    break;
                case ToX86::Refused:
                    EXPECT_EQ(recap.failed, 1);
                    EXPECT_EQ(recap.changed, 0);
                    EXPECT_NE(result.value("msg", "").find(mac.profile->reason), std::string::npos)
                        << result.dump();
                    break;
            }
            if (mac.profile->outcome == ToX86::Refused) continue;
            // Check mode asks for the restart too, and says that it would
            // restart a Mac that does not run x86_64 yet; nothing restarted.
            EXPECT_EQ(result.value("restarted", Json()), false);
            if (checkMode) {
                EXPECT_EQ(result.value("would_restart", Json()),
                          mac.profile->outcome == ToX86::Switches);
                const Json planned = result.value("planned_commands", Json());
                const std::size_t expected =
                    mac.profile->outcome == ToX86::Switches ? mac.profile->planned : 0;
                ASSERT_TRUE(planned.is_array()) << result.dump();
                EXPECT_EQ(planned.size(), expected) << planned.dump();
                if (expected > 0) {
                    EXPECT_EQ(planned[0], (Json{"/usr/sbin/nvram", "boot-args=arch=x86_64"}));
                }
            } else {
                EXPECT_FALSE(result.contains("planned_commands")) << result.dump();
                EXPECT_FALSE(result.contains("would_restart")) << result.dump();
            }
        }
    }

    AnsibleWorkspace m_ws;
};

TEST_F(FleetTest, ChecksThenSwitchesEveryMacThatCanAndThenHasNothingLeftToChange) {
    const std::vector<Mac> fleet = makeFleet(kFleetSize);
    const FolderSnapshot made = snapshot(m_ws.root() / "machines");

    // Check mode first, asking for a restart too: the fleet's answer without a
    // byte of any machine folder changing, their logs included.
    AnsibleRun check = switchTo("check", "x86_64", true, {"--check", "--diff", "-vvv"});
    expectSwitchToX86(check, fleet, true);
    const FolderSnapshot checked = snapshot(m_ws.root() / "machines");
    std::vector<std::string> changedByCheck;
    for (const auto& [name, entry] : checked) {
        auto was = made.find(name);
        if (was == made.end() || was->second != entry) changedByCheck.push_back(name);
    }
    EXPECT_EQ(checked.size(), made.size());
    EXPECT_TRUE(changedByCheck.empty()) << changedByCheck.front();

    // The switch, as verbose as Ansible gets: the refusals fail with the pane's
    // reason and every other Mac is switched all the same.
    AnsibleRun first = switchTo("first", "x86_64", false, {"--diff", "-vvv"});
    expectSwitchToX86(first, fleet, false);
    for (const Mac& mac : fleet) {
        SCOPED_TRACE(mac.host + " (" + mac.profile->name + ")");
        const Json pane = m_ws.status(mac.folder);
        if (mac.profile->outcome == ToX86::Refused) {
            EXPECT_NE(pane.at("next"), "x86_64");
        } else {
            EXPECT_EQ(pane.at("next"), "x86_64");
        }
    }
    EXPECT_NE(first.child.out.find("+next: x86_64"), std::string::npos) << "no diff shown";

    // Again: nothing left to change anywhere; the refusals are refused again.
    AnsibleRun second = switchTo("second", "x86_64", false);
    EXPECT_EQ(second.child.exitCode, 2) << second.child.out;
    ASSERT_EQ(second.recap.size(), fleet.size()) << second.child.out;
    for (const Mac& mac : fleet) {
        SCOPED_TRACE(mac.host + " (" + mac.profile->name + ")");
        const HostRecap& recap = second.recap.at(mac.host);
        EXPECT_EQ(recap.changed, 0);
        EXPECT_EQ(recap.failed, mac.profile->outcome == ToX86::Refused ? 1 : 0);
    }

    // The password is in the inventory's group variables and nowhere else: not
    // in any output (kept in the workspace), Ansible's log, its results, its
    // temporary files, nor any machine folder.
    ASSERT_TRUE(fs::exists(m_ws.root() / "ansible.log"));
    EXPECT_NE(readFile(m_ws.root() / "ansible.log").find("mac-50"), std::string::npos);
    for (const AnsibleRun* run : {&check, &first, &second})
        EXPECT_EQ((run->child.out + run->child.err).find(kPassword), std::string::npos);
    const std::vector<fs::path> leaks = m_ws.filesHolding(kPassword, {secrets()});
    EXPECT_TRUE(leaks.empty()) << leaks.front();
}

TEST_F(FleetTest, RestartBringsEachChangedMacToTheNewKernel) {
    const std::vector<Mac> fleet = makeFleet(kFleetSize);

    AnsibleRun to64 = switchTo("to64", "x86_64", true);
    EXPECT_EQ(to64.child.exitCode, 2) << to64.child.out << to64.child.err;
    for (const Mac& mac : fleet) {
        SCOPED_TRACE(mac.host + " (" + mac.profile->name + ")");
        HostRecap recap;
        Json result;
        if (!find(to64, mac, recap, result)) continue;
        const bool changes = mac.profile->outcome == ToX86::Switches;
        EXPECT_EQ(recap.changed, changes ? 1 : 0);
        const Json pane = m_ws.status(mac.folder);
        const bool restarted =
            readFileIfAny(mac.folder / "var/log/macsim.log").find("restart") != std::string::npos;
        EXPECT_EQ(restarted, changes) << "restarted without a change, or not after one";
        if (mac.profile->outcome == ToX86::Refused) {
            EXPECT_EQ(pane.at("running"), "i386");
            continue;
        }
        EXPECT_EQ(result.value("restarted", Json()), changes);
        EXPECT_EQ(result.value("running", Json()), "x86_64");
        EXPECT_EQ(result.value("restart_pending", Json()), false);
        EXPECT_EQ(pane.at("running"), "x86_64");
        EXPECT_EQ(pane.at("restartPending"), false);
    }

    // And back: every Mac that now runs the 64-bit kernel restarts into the
    // 32-bit one; those that never left it stay as they are.
    AnsibleRun to32 = switchTo("to32", "i386", true);
    for (const Mac& mac : fleet) {
        SCOPED_TRACE(mac.host + " (" + mac.profile->name + ")");
        HostRecap recap;
        Json result;
        if (!find(to32, mac, recap, result)) continue;
        if (mac.profile->name == "no-lipo") {
            EXPECT_EQ(recap.failed, 1);
            EXPECT_EQ(m_ws.status(mac.folder).at("running"), "i386");
            continue;
        }
        const bool changes = mac.profile->outcome != ToX86::Refused;
        EXPECT_EQ(recap.changed, changes ? 1 : 0);
        EXPECT_EQ(recap.failed, 0);
        EXPECT_EQ(result.value("restarted", Json()), changes);
        EXPECT_EQ(result.value("running", Json()), "i386");
        const Json pane = m_ws.status(mac.folder);
        EXPECT_EQ(pane.at("running"), "i386");
        EXPECT_EQ(pane.at("next"), "i386");
    }
}

}  // namespace
}  // namespace archvane::ansible::testing
