// The collection archvane.pane one module at a time: its documentation as
// ansible-doc shows it, how the password reaches archvane, the refusals, the
// defaults, and the report of kernel_architecture_info.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ansible_workspace.h"

namespace archvane::ansible::testing {
namespace {

constexpr const char* kUser = "ops";
constexpr const char* kPassword = "Qx7-collection-secret-5521";

std::set<std::string> splitNames(const std::string& list) {
    std::set<std::string> names;
    std::istringstream in(list);
    for (std::string name; std::getline(in, name, ',');) {
        name.erase(0, name.find_first_not_of(' '));
        name.erase(name.find_last_not_of(" .") + 1);
        if (!name.empty()) names.insert(name);
    }
    return names;
}

/// The text after `lead` in `message`, up to the end of its sentence list.
std::string after(const std::string& message, const std::string& lead) {
    const std::size_t at = message.find(lead);
    return at == std::string::npos ? "" : message.substr(at + lead.size());
}

class CollectionTest : public ::testing::Test {
  protected:
    /// The module's result run ad hoc on localhost with `arguments`.
    Json adHoc(const std::string& name, const std::string& module, const std::string& arguments) {
        AnsibleRun run = m_ws.adHoc(name, {"-m", module, "-a", arguments});
        auto result = run.results.find("localhost");
        EXPECT_NE(result, run.results.end()) << run.child.out << run.child.err;
        return result == run.results.end() ? Json::object() : result->second;
    }

    /// An inventory of the given hosts (name to its variables, YAML lines).
    fs::path inventory(const std::vector<std::pair<std::string, std::string>>& hosts) {
        std::string text = "macs:\n  hosts:\n";
        for (const auto& [host, variables] : hosts) text += "    " + host + ":\n" + variables;
        text += "  vars:\n    ansible_connection: local\n";
        writeFile(m_ws.root() / "inventory.yml", text);
        return m_ws.root() / "inventory.yml";
    }

    static std::string machineVariable(const fs::path& folder) {
        return "      machine: " + folder.string() + "\n";
    }
    static std::string administrator(const std::string& password = kPassword) {
        return std::string("      admin_user: ") + kUser + "\n      admin_password: \"" + password +
               "\"\n";
    }

    AnsibleWorkspace m_ws;
};

TEST_F(CollectionTest, AnsibleDocShowsEachModulesOptionsAsTheModuleTakesThem) {
    ChildResult shown =
        m_ws.run(ARCHVANE_ANSIBLE_BIN_DIR "/ansible-doc", {"archvane.pane.kernel_architecture"});
    ASSERT_EQ(shown.exitCode, 0) << shown.err;
    for (const char* text :
         {"ARCHVANE.PANE.KERNEL_ARCHITECTURE", "= architecture", "choices: [i386, x86_64]",
          "= user", "= password", "- restart", "- machine", "- archvane", "--password-stdin",
          "EXAMPLES:", "RETURN VALUES:", "- planned_commands", "- restart_pending"})
        EXPECT_NE(shown.out.find(text), std::string::npos) << text << "\n" << shown.out;

    // What the documentation says of each option is what the module accepts:
    // the same names, the same required ones, the same choices.
    struct Module {
        std::string name;
        std::string requiredArguments;  // enough to pass the required check
    };
    for (const Module& module :
         {Module{"archvane.pane.kernel_architecture",
                 std::string("architecture=x86_64 user=ops password=") + kPassword},
          Module{"archvane.pane.kernel_architecture_info", ""}}) {
        SCOPED_TRACE(module.name);
        ChildResult json =
            m_ws.run(ARCHVANE_ANSIBLE_BIN_DIR "/ansible-doc", {"--json", module.name});
        ASSERT_EQ(json.exitCode, 0) << json.err;
        const Json entry = Json::parse(json.out, nullptr, false).value(module.name, Json::object());
        EXPECT_TRUE(entry.contains("return")) << json.out;
        const Json options = entry.value("doc", Json::object()).value("options", Json());
        ASSERT_TRUE(options.is_object()) << json.out;
        std::set<std::string> documented, documentedRequired;
        for (const auto& [option, documentation] : options.items()) {
            documented.insert(option);
            if (documentation.value("required", false)) documentedRequired.insert(option);
        }

        const Json unknown = adHoc("unknown-" + module.name, module.name,
                                   module.requiredArguments + " not_an_option=1");
        EXPECT_EQ(splitNames(after(unknown.value("msg", ""), "Supported parameters include: ")),
                  documented)
            << unknown.dump();
        const Json missing = adHoc("missing-" + module.name, module.name, "");
        EXPECT_EQ(splitNames(after(missing.value("msg", ""), "missing required arguments: ")),
                  documentedRequired)
            << missing.dump();
        for (const auto& [option, documentation] : options.items()) {
            if (!documentation.contains("choices")) continue;
            std::set<std::string> choices;
            for (const Json& choice : documentation.at("choices"))
                choices.insert(choice.get<std::string>());
            const Json wrong = adHoc("choice-" + option, module.name,
                                     module.requiredArguments + " " + option + "=ppc");
            std::string taken = after(wrong.value("msg", ""), "must be one of: ");
            taken = taken.substr(0, taken.find(", got:"));
            EXPECT_EQ(splitNames(taken), choices) << wrong.dump();
        }
    }
}

TEST_F(CollectionTest, ThePasswordReachesArchvaneOnStandardInputAlone) {
    // archvane behind a script that writes down how it was started (its
    // arguments, its environment, and its standard input when it reads one)
    // and then starts the real program the same way.
    const fs::path records = m_ws.root() / "records";
    fs::create_directories(records);
    const fs::path recorder = m_ws.root() / "bin" / "archvane";
    writeFile(recorder,
              "#!/bin/sh\n"
              "record=" +
                  records.string() +
                  "/$(date +%s%N)-$$\n"
                  "printf '%s\\0' \"$@\" > \"$record.argv\"\n"
                  "env -0 > \"$record.env\"\n"
                  "for word in \"$@\"; do\n"
                  "  if [ \"$word\" = --password-stdin ]; then\n"
                  "    cat > \"$record.stdin\"\n"
                  "    exec " ARCHVANE_BINARY
                  " \"$@\" < \"$record.stdin\"\n"
                  "  fi\n"
                  "done\n"
                  "exec " ARCHVANE_BINARY " \"$@\"\n");
    fs::permissions(recorder, fs::perms::owner_all);
    const fs::path machine = m_ws.root() / "mac";
    m_ws.makeMachine(machine, "default", kUser, kPassword);

    // The report, the dry run, the switch with its restart: every command
    // that the two modules run.
    writeFile(
        m_ws.root() / "all.yml",
        "- hosts: macs\n"
        "  gather_facts: false\n"
        "  tasks:\n"
        "    - archvane.pane.kernel_architecture_info:\n"
        "        {machine: '{{ machine }}', user: '{{ admin_user }}',\n"
        "         password: '{{ admin_password }}', archvane: " +
            recorder.string() +
            "}\n"
            "    - archvane.pane.kernel_architecture:\n"
            "        {architecture: x86_64, machine: '{{ machine }}', user: '{{ admin_user }}',\n"
            "         password: '{{ admin_password }}', restart: true, archvane: " +
            recorder.string() +
            "}\n"
            "      check_mode: true\n"
            "    - archvane.pane.kernel_architecture:\n"
            "        {architecture: x86_64, machine: '{{ machine }}', user: '{{ admin_user }}',\n"
            "         password: '{{ admin_password }}', restart: true, archvane: " +
            recorder.string() + "}\n");
    AnsibleRun run =
        m_ws.playbook("all", m_ws.root() / "all.yml",
                      inventory({{"mac", machineVariable(machine) + administrator()}}), {});
    ASSERT_EQ(run.child.exitCode, 0) << run.child.out << run.child.err;
    EXPECT_EQ(m_ws.status(machine).at("running"), "x86_64");

    std::vector<fs::path> started;
    for (const fs::directory_entry& entry : fs::directory_iterator(records))
        if (entry.path().extension() == ".argv") started.push_back(entry.path());
    std::sort(started.begin(), started.end());
    std::vector<std::string> commands;
    for (const fs::path& argv : started) {
        std::vector<std::string> words;
        std::istringstream in(readFile(argv));
        for (std::string word; std::getline(in, word, '\0');) words.push_back(word);
        SCOPED_TRACE(readFile(argv));
        const fs::path stem = fs::path(argv).replace_extension();
        const std::string environment = readFile(fs::path(stem).concat(".env"));
        EXPECT_EQ(environment.find(kPassword), std::string::npos);
        EXPECT_EQ(std::count(words.begin(), words.end(), kPassword), 0);
        for (const std::string& word : words) EXPECT_EQ(word.find(kPassword), std::string::npos);
        const bool unlocks = std::count(words.begin(), words.end(), "--password-stdin") == 1;
        if (unlocks) {
            EXPECT_EQ(readFile(fs::path(stem).concat(".stdin")), kPassword + std::string("\n"));
        }
        // The command, without archvane's own options.
        std::string command;
        for (std::size_t i = 0; i < words.size(); ++i) {
            if (words[i] == "--machine") {
                ++i;
                continue;
            }
            if (words[i] != "--json") command += (command.empty() ? "" : " ") + words[i];
        }
        commands.push_back(command);
    }
    const std::vector<std::string> expected{
        "check --user ops --password-stdin",
        // Check mode: the dry run alone, nothing that would write to the log.
        "switch x86_64 --user ops --dry-run --password-stdin",
        "status",
        "switch x86_64 --user ops --password-stdin",
        "restart --yes",
    };
    EXPECT_EQ(commands, expected);
}

TEST_F(CollectionTest, RefusalsFailWithArchvanesMessageAndDefaultsFindTheMachineAndProgram) {
    const fs::path wrongPassword = m_ws.root() / "wrong-password";
    m_ws.makeMachine(wrongPassword, "default", kUser, kPassword);
    // A firmware that refuses every write: its nvram reads as macsim's does.
    const fs::path refusedWrite = m_ws.root() / "refused-write";
    m_ws.makeMachine(refusedWrite, "default", kUser, kPassword);
    const fs::path nvram = refusedWrite / "usr/sbin/nvram";
    fs::remove(nvram);
    writeFile(nvram,
              "#!/bin/bash\n"
              "case \"$1\" in -xp|-p|-x) exec -a nvram " ARCHVANE_MACSIM_BINARY
              " \"$@\";; esac\n"
              "echo \"nvram: Error setting variable - '${1%%=*}': (iokit/common) general "
              "error\" >&2\n"
              "exit 1\n");
    fs::permissions(nvram, fs::perms::owner_all);
    // archvane's default machine, made beforehand with this administrator; the
    // host names neither the machine nor archvane (found on PATH).
    m_ws.makeMachine(m_ws.defaultMachine(), "default", kUser, kPassword);

    AnsibleRun run = m_ws.playbook(
        "refusals", ARCHVANE_ANSIBLE_PLAYBOOKS "/kernel.yml",
        inventory(
            {{"wrong-password", machineVariable(wrongPassword) + administrator("not-the-password") +
                                    "      archvane: " ARCHVANE_BINARY "\n"},
             {"refused-write", machineVariable(refusedWrite) + administrator() +
                                   "      archvane: " ARCHVANE_BINARY "\n"},
             {"default-machine", administrator()}}),
        {"-e", "kernel=x86_64"});
    EXPECT_EQ(run.child.exitCode, 2) << run.child.out << run.child.err;

    struct Case {
        std::string host;
        fs::path machine;
        bool fails;
        std::string message;
    };
    const Case cases[] = {
        {"wrong-password", wrongPassword, true, "Sorry, incorrect name or password."},
        {"refused-write", refusedWrite, true,
         "The switch to x86_64 failed: /usr/sbin/nvram exited with status 1"},
        {"default-machine", m_ws.defaultMachine(), false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        ASSERT_EQ(run.recap.count(c.host), 1u) << run.child.out;
        const HostRecap& recap = run.recap.at(c.host);
        const Json& result = run.results[c.host];
        EXPECT_EQ(recap.failed, c.fails ? 1 : 0) << result.dump();
        EXPECT_EQ(recap.changed, c.fails ? 0 : 1) << result.dump();
        if (c.fails) {
            EXPECT_NE(result.value("msg", "").find(c.message), std::string::npos) << result.dump();
        }
        EXPECT_EQ(m_ws.status(c.machine).at("next"), c.fails ? "i386" : "x86_64");
    }
}

TEST_F(CollectionTest, InfoReportsTheKernelsAndWhatTheUnlockedPaneAllows) {
    struct Case {
        std::string profile;
        bool unlock;
        Json running, next, restartPending;
        Json available;  // per option, null when the pane stayed locked
        Json warning;
    };
    const Json null;
    const Case cases[] = {
        {"default", true, "i386", "i386", false, {true, true}, null},
        {"macbook",
         true,
         "i386",
         "i386",
         false,
         {true, false},
         "Your Mac model has a 64-bit CPU, but it does not support booting the 64-bit kernel."},
        {"macbook", false, "i386", "i386", false, {null, null}, null},
        {"boot-args-64bit", true, "x86_64", "x86_64", false, {true, true}, null},
    };
    std::vector<std::pair<std::string, std::string>> hosts;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::string host = "mac-" + std::to_string(i);
        const fs::path folder = m_ws.root() / host;
        m_ws.makeMachine(folder, cases[i].profile, kUser, kPassword);
        hosts.push_back({host, machineVariable(folder) +
                                   (cases[i].unlock ? administrator() : std::string()) +
                                   "      archvane: " ARCHVANE_BINARY "\n"});
    }
    AnsibleRun run =
        m_ws.playbook("info", ARCHVANE_ANSIBLE_PLAYBOOKS "/info.yml", inventory(hosts), {});
    EXPECT_EQ(run.child.exitCode, 0) << run.child.out << run.child.err;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.profile + (c.unlock ? ", unlocked" : ", locked"));
        const Json& result = run.results["mac-" + std::to_string(i)];
        EXPECT_EQ(result.value("changed", Json()), false);
        EXPECT_EQ(result.value("unlocked", Json()), c.unlock);
        EXPECT_EQ(result.value("running", Json()), c.running);
        EXPECT_EQ(result.value("next", Json()), c.next);
        EXPECT_EQ(result.value("restart_pending", Json()), c.restartPending);
        EXPECT_EQ(result.value("warning", Json()), c.warning);
        const Json options = result.value("options", Json::array());
        ASSERT_EQ(options.size(), 2u) << result.dump();
        for (std::size_t row = 0; row < 2; ++row) {
            EXPECT_EQ(options[row].at("architecture"), row == 0 ? "i386" : "x86_64");
            EXPECT_EQ(options[row].at("available"), c.available[row]);
            EXPECT_EQ(options[row].at("selected"), options[row].at("architecture") == c.next);
        }
    }
}

}  // namespace
}  // namespace archvane::ansible::testing
