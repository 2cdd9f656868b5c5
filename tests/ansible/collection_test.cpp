// SPDX-License-Identifier: GPL-3.0-or-later
// The collection archvane.pane one module at a time: its documentation as
// ansible-doc shows it, how the password reaches archvane, the refusals, the
// defaults, and the report of kernel_architecture_info.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ansible_workspace.h"

namespace archvane::ansible::testing {
namespace {

// Each simulated Mac here is made with this pair, and the leak checks search for the password's
// text. The user is also spelled out as "ops" in argument strings and expected messages, so a
// change of kUser must be made there too.
constexpr const char* kUser = "ops";
// It goes unquoted into key=value arguments and into a double-quoted YAML string without escaping,
// so it must hold no space, quote or backslash.
constexpr const char* kPassword = "Qx7-collection-secret-5521";

// Turns the name list at the end of an Ansible message into a set, so that order and repeats do
// not matter when it is compared with the documentation. "i386, x86_64." splits into "i386" and "
// x86_64."; trimming gives {"i386", "x86_64"}.
std::set<std::string> splitNames(const std::string& list) {
    std::set<std::string> names;
    std::istringstream in(list);
    for (std::string name; std::getline(in, name, ',');) {
        // For a piece of spaces alone find_first_not_of gives npos, and erase(0, npos) empties the
        // string; the check below then drops it.
        name.erase(0, name.find_first_not_of(' '));
        // The full stop that ends a sentence goes with the trailing spaces. On an empty piece npos
        // + 1 wraps round to 0, so the call erases from position 0, which is allowed on an empty
        // string.
        name.erase(name.find_last_not_of(" .") + 1);
        if (!name.empty()) names.insert(name);
    }
    return names;
}

/// The text after `lead` in `message`, up to the end of its sentence list.
std::string after(const std::string& message, const std::string& lead) {
    // Everything to the end of the message is kept, so a caller cuts off a tail such as ", got:
    // ..." itself. A missing lead gives an empty string and, through splitNames, an empty set.
    const std::size_t at = message.find(lead);
    return at == std::string::npos ? "" : message.substr(at + lead.size());
}

// GoogleTest builds a new fixture for each test, so each starts with its own empty workspace and
// installed collection. That is why several tests can use the same folder name, such as "mac",
// without meeting each other's files.
class CollectionTest : public ::testing::Test {
  protected:
    /// The module's result run ad hoc on localhost with `arguments`.
    Json adHoc(const std::string& name, const std::string& module, const std::string& arguments) {
        AnsibleRun run = m_ws.adHoc(name, {"-m", module, "-a", arguments});
        // A function that returns a value cannot use ASSERT, so a run without a result is recorded
        // as a failure and an empty object is returned. The callers' lookups with defaults then
        // still work on it, and their own checks print what was there.
        auto result = run.results.find("localhost");
        EXPECT_NE(result, run.results.end()) << run.child.out << run.child.err;
        return result == run.results.end() ? Json::object() : result->second;
    }

    /// An inventory of the given hosts (name to its variables, YAML lines).
    fs::path inventory(const std::vector<std::pair<std::string, std::string>>& hosts) {
        // The variables are pasted in unchanged, so each of their lines must already be indented
        // by six spaces, one level below the host's name, and end with a newline. A host with an
        // empty string simply has no variables.
        std::string text = "macs:\n  hosts:\n";
        for (const auto& [host, variables] : hosts) text += "    " + host + ":\n" + variables;
        // With the local connection the modules run on this computer, and each host differs only
        // in the machine folder its variables name.
        text += "  vars:\n    ansible_connection: local\n";
        // There is one inventory file for the workspace: a second call replaces what the first
        // wrote, and a path kept from the first call then leads to the new hosts. Use an inventory
        // before asking for the next.
        writeFile(m_ws.root() / "inventory.yml", text);
        return m_ws.root() / "inventory.yml";
    }

    static std::string machineVariable(const fs::path& folder) {
        return "      machine: " + folder.string() + "\n";
    }
    // The default gives the password the Macs are made with; a test of a refused unlock passes
    // another. The value is quoted for YAML but not escaped.
    static std::string administrator(const std::string& password = kPassword) {
        return std::string("      admin_user: ") + kUser + "\n      admin_password: \"" + password +
               "\"\n";
    }

    AnsibleWorkspace m_ws;
};

// The module's own refusals are used as the list of what it accepts: an unknown option, no options
// at all, and a wrong choice each make it name its options, its required options or its choices.
// Those sets are compared with the ones ansible-doc reads from the documentation, so neither can
// change alone.
TEST_F(CollectionTest, AnsibleDocShowsEachModulesOptionsAsTheModuleTakesThem) {
    ChildResult shown =
        m_ws.run(ARCHVANE_ANSIBLE_BIN_DIR "/ansible-doc", {"archvane.pane.kernel_architecture"});
    ASSERT_EQ(shown.exitCode, 0) << shown.err;
    // ansible-doc marks a required option with "=" and an optional one with "-", so these texts
    // check that too. The sentence about who switched the kernel is looked for in two pieces, so
    // that a line break between them does not matter.
    for (const char* text :
         {"ARCHVANE.PANE.KERNEL_ARCHITECTURE", "= architecture", "choices: [i386, x86_64]",
          "= user", "= password", "- restart", "- machine", "- archvane", "--password-stdin",
          "EXAMPLES:", "RETURN VALUES:", "- planned_commands", "- restart_pending",
          "- missing_tools", "- timeout", "whether this task", "switched it or an earlier one did",
          "- would_restart"})
        EXPECT_NE(shown.out.find(text), std::string::npos) << text << "\n" << shown.out;
    ChildResult info = m_ws.run(ARCHVANE_ANSIBLE_BIN_DIR "/ansible-doc",
                                {"archvane.pane.kernel_architecture_info"});
    for (const char* text : {"- usable", "- missing_tools", "- error"})
        EXPECT_NE(info.out.find(text), std::string::npos) << text << "\n" << info.out;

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
        // The default is null, not an empty object, so documentation without an options section
        // stops the test at the next line instead of passing as a module with no options.
        const Json options = entry.value("doc", Json::object()).value("options", Json());
        ASSERT_TRUE(options.is_object()) << json.out;
        std::set<std::string> documented, documentedRequired;
        for (const auto& [option, documentation] : options.items()) {
            documented.insert(option);
            // An option whose documentation does not mention "required" counts as optional, as it
            // does for Ansible.
            if (documentation.value("required", false)) documentedRequired.insert(option);
        }

        // The required arguments are given as well, so that the one thing wrong with the call is
        // the unknown option, and the message lists all the supported ones.
        const Json unknown = adHoc("unknown-" + module.name, module.name,
                                   module.requiredArguments + " not_an_option=1");
        EXPECT_EQ(splitNames(after(unknown.value("msg", ""), "Supported parameters include: ")),
                  documented)
            << unknown.dump();
        // Called with nothing, a module names all its required options in one message. Where none
        // is required the phrase is absent, and the set from the message and the documented one
        // must both be empty.
        const Json missing = adHoc("missing-" + module.name, module.name, "");
        EXPECT_EQ(splitNames(after(missing.value("msg", ""), "missing required arguments: ")),
                  documentedRequired)
            << missing.dump();
        for (const auto& [option, documentation] : options.items()) {
            if (!documentation.contains("choices")) continue;
            std::set<std::string> choices;
            for (const Json& choice : documentation.at("choices"))
                choices.insert(choice.get<std::string>());
            // For the option architecture the string then holds it twice, x86_64 first and ppc
            // last; the check relies on the last one counting.
            const Json wrong = adHoc("choice-" + option, module.name,
                                     module.requiredArguments + " " + option + "=ppc");
            std::string taken = after(wrong.value("msg", ""), "must be one of: ");
            // A message ending in "must be one of: i386, x86_64, got: ppc" leaves "i386, x86_64"
            // here; without the cut, "got: ppc" would be taken for a choice. If the tail is
            // absent, find gives npos and the whole text is kept.
            taken = taken.substr(0, taken.find(", got:"));
            EXPECT_EQ(splitNames(taken), choices) << wrong.dump();
        }
    }
}

// A script stands between the modules and archvane and keeps three records for a start: the
// arguments, the environment and, when the password is announced, standard input. The test then
// reads them back in order, looks for the password where it must not be, and compares the list of
// commands with the expected one.
TEST_F(CollectionTest, ThePasswordReachesArchvaneOnStandardInputAlone) {
    // archvane behind a script that writes down how it was started (its
    // arguments, its environment, and its standard input when it reads one)
    // and then starts the real program the same way.
    const fs::path records = m_ws.root() / "records";
    // The script redirects its output into this folder and does not create it, so it must exist
    // before the first task runs.
    fs::create_directories(records);
    const fs::path recorder = m_ws.root() / "bin" / "archvane";
    // A record is named by the time in nanoseconds and the process number, so names do not collide
    // and sort in the order of the starts. Reading standard input uses it up, so the saved copy is
    // handed to the real program. The exec inside the loop replaces the shell; the last line is
    // reached only when no word was --password-stdin.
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
    // The modules start this file directly as their archvane, so it needs the execute bit.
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
    // The host's variables fill the templates in the three tasks. The tasks run in the order
    // written, which is the order the expected commands follow.
    AnsibleRun run =
        m_ws.playbook("all", m_ws.root() / "all.yml",
                      inventory({{"mac", machineVariable(machine) + administrator()}}), {});
    // An assertion rather than an expectation: after a failed play the records would be incomplete
    // and the comparisons below would only add noise.
    ASSERT_EQ(run.child.exitCode, 0) << run.child.out << run.child.err;
    EXPECT_EQ(m_ws.status(machine).at("running"), "x86_64");

    std::vector<fs::path> started;
    for (const fs::directory_entry& entry : fs::directory_iterator(records))
        if (entry.path().extension() == ".argv") started.push_back(entry.path());
    // Directory iteration has no defined order. The times in the names have the same number of
    // digits, so sorting the paths as text sorts the starts by time.
    std::sort(started.begin(), started.end());
    std::vector<std::string> commands;
    for (const fs::path& argv : started) {
        std::vector<std::string> words;
        std::istringstream in(readFile(argv));
        // The script ends each argument with a zero byte, so an argument with spaces, or an empty
        // one, comes back as one word.
        for (std::string word; std::getline(in, word, '\0');) words.push_back(word);
        SCOPED_TRACE(readFile(argv));
        // Both path operations change the object they are called on, hence the copies. "X.argv"
        // becomes "X", and adding ".env" or ".stdin" then gives the other records of the same
        // start.
        const fs::path stem = fs::path(argv).replace_extension();
        const std::string environment = readFile(fs::path(stem).concat(".env"));
        EXPECT_EQ(environment.find(kPassword), std::string::npos);
        EXPECT_EQ(std::count(words.begin(), words.end(), kPassword), 0);
        // Searching inside each word also finds the password as part of a longer argument, such as
        // one of the form --option=value, which the count of equal words above would miss.
        for (const std::string& word : words) EXPECT_EQ(word.find(kPassword), std::string::npos);
        const bool unlocks = std::count(words.begin(), words.end(), "--password-stdin") == 1;
        if (unlocks) {
            // The whole of standard input is compared: the password, one newline and nothing after
            // it.
            EXPECT_EQ(readFile(fs::path(stem).concat(".stdin")), kPassword + std::string("\n"));
        }
        // Every command is bounded by the task's timeout (10 s by default).
        const auto timeout = std::find(words.begin(), words.end(), "--timeout");
        // The two assertions come before the value is read: the option must be there, and a word
        // must follow it, or timeout + 1 would be the end and could not be dereferenced.
        ASSERT_NE(timeout, words.end());
        ASSERT_NE(timeout + 1, words.end());
        EXPECT_EQ(*(timeout + 1), "10");
        // The command, without archvane's own options.
        std::string command;
        // The words "--machine /x --json --timeout 10 restart --yes" become "restart --yes". The
        // extra step of i skips an option's value: the machine's path differs from run to run, and
        // the timeout was checked above.
        for (std::size_t i = 0; i < words.size(); ++i) {
            if (words[i] == "--machine" || words[i] == "--timeout") {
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
        // The switch alone: its report tells the next start before and after.
        "switch x86_64 --user ops --password-stdin",
        "restart --yes",
    };
    // The vectors must match in number and order, so one more start of archvane, even a harmless
    // status query, fails the test.
    EXPECT_EQ(commands, expected);
}

// Three hosts in one play: a wrong password, a Mac that refuses writes, and a host that leaves
// both the machine and the program to the defaults. The two failures must not stop the third from
// being switched.
TEST_F(CollectionTest, RefusalsFailWithArchvanesMessageAndDefaultsFindTheMachineAndProgram) {
    const fs::path wrongPassword = m_ws.root() / "wrong-password";
    m_ws.makeMachine(wrongPassword, "default", kUser, kPassword);
    // A firmware that refuses every write: its nvram reads as macsim's does.
    const fs::path refusedWrite = m_ws.root() / "refused-write";
    m_ws.makeMachine(refusedWrite, "default", kUser, kPassword);
    const fs::path nvram = refusedWrite / "usr/sbin/nvram";
    // The simulated tool is removed first so that a new file is made at its path; writing through
    // a link would change the link's target instead.
    fs::remove(nvram);
    // The reading options are passed on to macsim under the name nvram; bash is needed because
    // exec -a is not in plain sh. Anything else is treated as a write and refused: for
    // "boot-args=arch=x86_64" the expansion ${1%%=*} cuts from the first "=" and the message names
    // "boot-args".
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
        "refusals", "archvane.pane.kernel",
        inventory(
            {{"wrong-password", machineVariable(wrongPassword) + administrator("not-the-password") +
                                    "      archvane: " ARCHVANE_BINARY "\n"},
             {"refused-write", machineVariable(refusedWrite) + administrator() +
                                   "      archvane: " ARCHVANE_BINARY "\n"},
             {"default-machine", administrator()}}),
        {"-e", "kernel=x86_64"});
    // ansible-playbook exits with 2 when a host has failed, here two of the three.
    EXPECT_EQ(run.child.exitCode, 2) << run.child.out << run.child.err;

    struct Case {
        std::string host;
        fs::path machine;
        bool fails;
        std::string message;
    };
    const Case cases[] = {
        {"wrong-password", wrongPassword, true,
         "Sorry, incorrect name or password for \"ops\". (Mac: " + wrongPassword.string() + ")"},
        {"refused-write", refusedWrite, true,
         "The switch to x86_64 failed: /usr/sbin/nvram exited with status 1"},
        {"default-machine", m_ws.defaultMachine(), false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        // Checked before at(), which throws for a host that is not in the recap.
        ASSERT_EQ(run.recap.count(c.host), 1u) << run.child.out;
        const HostRecap& recap = run.recap.at(c.host);
        const Json& result = run.results[c.host];
        EXPECT_EQ(recap.failed, c.fails ? 1 : 0) << result.dump();
        EXPECT_EQ(recap.changed, c.fails ? 0 : 1) << result.dump();
        if (c.fails) {
            EXPECT_NE(result.value("msg", "").find(c.message), std::string::npos) << result.dump();
        }
        // The state is read from the machine, not taken from the module's result: a refused switch
        // must leave the next start at i386, and the default machine must really have been
        // changed.
        EXPECT_EQ(m_ws.status(c.machine).at("next"), c.fails ? "i386" : "x86_64");
    }
}

// Each row becomes one host named by its index, all run in one play; the second loop finds a row's
// result by the same index.
TEST_F(CollectionTest, InfoReportsTheKernelsAndWhatTheUnlockedPaneAllows) {
    // A row for every Mac: a pane limited by a missing tool or a refused
    // unlock is reported, not failed.
    struct Case {
        // The rows are filled by position, so a new field must go where no existing row shifts.
        // Fields left out at the end take their defaults: a usable pane, no missing tool, no error
        // and the right password.
        std::string profile;
        bool unlock;
        Json running, next, restartPending;
        Json available;  // per option, null when the pane stayed locked
        Json warning;
        Json usable = true, missingTools = Json::array(), error = Json();
        std::string password = kPassword;
    };
    const Json null;
    // Braces with two plain values, such as {true, false}, make a JSON array whose places stand
    // for i386 and x86_64. The missing lipo leaves the pane unusable and the next kernel unknown,
    // while the missing systemsetup is only listed. The last row is refused its unlock yet still
    // reports the kernels.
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
        {"no-lipo",
         true,
         "i386",
         null,
         false,
         {null, null},
         null,
         false,
         {"/usr/bin/lipo"},
         "A required tool is missing: /usr/bin/lipo."},
        {"no-systemsetup",
         false,
         "i386",
         "i386",
         false,
         {null, null},
         null,
         true,
         {"/usr/sbin/systemsetup"}},
        {"default",
         true,
         "i386",
         "i386",
         false,
         {null, null},
         null,
         true,
         Json::array(),
         "Sorry, incorrect name or password for \"ops\".",
         "not-the-password"},
    };
    std::vector<std::pair<std::string, std::string>> hosts;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::string host = "mac-" + std::to_string(i);
        const fs::path folder = m_ws.root() / host;
        m_ws.makeMachine(folder, cases[i].profile, kUser, kPassword);
        // A row that does not unlock gets neither user nor password in its variables, so the
        // playbook must cope with both being undefined.
        hosts.push_back(
            {host, machineVariable(folder) +
                       (cases[i].unlock ? administrator(cases[i].password) : std::string()) +
                       "      archvane: " ARCHVANE_BINARY "\n"});
    }
    AnsibleRun run =
        m_ws.playbook("info", ARCHVANE_ANSIBLE_PLAYBOOKS "/info.yml", inventory(hosts), {});
    // Zero even though one row lacks a required tool and another gives a wrong password: the info
    // module reports these and does not fail on them.
    EXPECT_EQ(run.child.exitCode, 0) << run.child.out << run.child.err;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.profile + (c.unlock ? ", unlocked" : ", locked"));
        const Json& result = run.results["mac-" + std::to_string(i)];
        // The default is null, so a result without "changed" fails here. For "failed" below the
        // default is false, because a successful result may leave it out.
        EXPECT_EQ(result.value("changed", Json()), false);
        EXPECT_EQ(result.value("failed", false), false) << result.dump();
        // Having a password is not enough to be unlocked. The rows with the missing lipo and the
        // wrong password both try, but their options stay null, so false is expected of them.
        EXPECT_EQ(result.value("unlocked", Json()), c.unlock && c.available[0] != null);
        EXPECT_EQ(result.value("usable", Json()), c.usable);
        EXPECT_EQ(result.value("missing_tools", Json()), c.missingTools);
        if (c.error.is_null()) {
            EXPECT_TRUE(result.value("error", Json()).is_null()) << result.dump();
        } else {
            // rfind with position 0 tests whether the message starts with the expected text; what
            // follows it, such as the Mac's path in brackets, is left free.
            EXPECT_EQ(result.value("error", "").rfind(c.error.get<std::string>(), 0), 0u)
                << result.dump();
        }
        EXPECT_EQ(result.value("running", Json()), c.running);
        EXPECT_EQ(result.value("next", Json()), c.next);
        EXPECT_EQ(result.value("restart_pending", Json()), c.restartPending);
        EXPECT_EQ(result.value("warning", Json()), c.warning);
        const Json options = result.value("options", Json::array());
        ASSERT_EQ(options.size(), 2u) << result.dump();
        for (std::size_t row = 0; row < 2; ++row) {
            EXPECT_EQ(options[row].at("architecture"), row == 0 ? "i386" : "x86_64");
            EXPECT_EQ(options[row].at("available"), c.available[row]);
            // When the next kernel is null, as on the Mac without lipo, no architecture equals it,
            // so neither option may be marked as selected.
            EXPECT_EQ(options[row].at("selected"), options[row].at("architecture") == c.next);
        }
    }
}

TEST_F(CollectionTest, TheTarballCarriesWhatGalaxyAsksOfACollection) {
    // The workspace installed the collection from the tarball that
    // `ansible-galaxy collection build` made; what it installed is that.
    const fs::path installed = m_ws.root() / "collections/ansible_collections/archvane/pane";
    // With false as the last argument a parse error gives a discarded value instead of an
    // exception, and the assertion below then reports it.
    const Json manifest = Json::parse(readFile(installed / "MANIFEST.json"), nullptr, false);
    ASSERT_TRUE(manifest.is_object());
    const Json info = manifest.value("collection_info", Json::object());
    EXPECT_EQ(info.value("license", Json()), Json::array({"GPL-3.0-or-later"}));
    EXPECT_TRUE(info.value("license_file", Json()).is_null())
        << "license or license_file, not both";
    EXPECT_TRUE(info.value("repository", "").rfind("https://", 0) == 0) << info.dump();
    const Json tags = info.value("tags", Json::array());
    EXPECT_TRUE(std::find(tags.begin(), tags.end(), "tools") != tags.end()) << tags.dump();
    EXPECT_TRUE(std::find(tags.begin(), tags.end(), "infrastructure") != tags.end()) << tags.dump();

    std::set<std::string> files;
    // value() returns a copy of the list, so the loop's range lives on although the parsed
    // document is gone before the first pass.
    for (const Json& file : Json::parse(readFile(installed / "FILES.json"), nullptr, false)
                                .value("files", Json::array()))
        files.insert(file.value("name", ""));
    for (const char* file :
         {"LICENSE", "README.md", "changelogs/changelog.yaml", "meta/runtime.yml",
          "playbooks/kernel.yml", "playbooks/report.yml", "plugins/modules/kernel_architecture.py",
          "plugins/modules/kernel_architecture_info.py", "plugins/module_utils/archvane.py",
          "plugins/doc_fragments/archvane.py"})
        EXPECT_EQ(files.count(file), 1u) << file;
    // No archive may be packed inside the collection, such as one that an earlier build left in
    // the source folder.
    for (const std::string& file : files)
        EXPECT_EQ(file.find(".tar.gz"), std::string::npos) << file;
    EXPECT_NE(readFile(installed / "LICENSE").find("GNU GENERAL PUBLIC LICENSE"),
              std::string::npos);
    const std::string changelog = readFile(installed / "changelogs/changelog.yaml");
    // The version must stand as a key, with two spaces before it and a colon after, so a mention
    // in running text or the start of a longer number does not count. If the manifest names no
    // version, "?" is looked for instead.
    EXPECT_NE(changelog.find("  " + info.value("version", std::string("?")) + ":"),
              std::string::npos)
        << "the changelog has no entry for this version:\n"
        << changelog;
}

// The same rows are checked twice: as cells of the printed table and as JSON in the kept file. The
// four Macs cover a pending restart, an unusable pane, a refused password and a machine that does
// not exist.
TEST_F(CollectionTest, TheReportShowsTheFleetAsATableAndKeepsItsRowsInAFile) {
    // archvane.pane.report at Ansible's default verbosity: a row for every
    // Mac of the run, whatever became of it.
    struct Case {
        std::string host, profile;
        bool switchedEarlier = false;
        std::string password = kPassword;
        Json row;          // the file's row, less "mac"
        std::string line;  // the table's cells after the name, as printed
    };
    const Json null;
    // In the row each braced pair that begins with a string becomes a key with its value, so the
    // list makes a JSON object. The error and the table line hold only the beginning or a part of
    // the real text.
    const Case cases[] = {
        {"mac-1",
         "default",
         true,
         kPassword,
         {{"running", "i386"},
          {"next", "x86_64"},
          {"restart_pending", true},
          {"usable", true},
          {"missing_tools", Json::array()},
          {"error", null}},
         "i386     x86_64  pending  yes     -              -"},
        {"mac-2",
         "no-lipo",
         false,
         kPassword,
         {{"running", "i386"},
          {"next", null},
          {"restart_pending", false},
          {"usable", false},
          {"missing_tools", {"/usr/bin/lipo"}},
          {"error", "A required tool is missing: /usr/bin/lipo."}},
         "i386     -       -        no      /usr/bin/lipo  A required tool is missing"},
        {"mac-3",
         "xserve",
         false,
         "not-the-password",
         {{"running", "x86_64"},
          {"next", "x86_64"},
          {"restart_pending", false},
          {"usable", true},
          {"missing_tools", Json::array()},
          {"error", "Sorry, incorrect name or password for \"ops\"."}},
         "x86_64   x86_64  -        yes     -              Sorry, incorrect name"},
        // No machine: archvane cannot open it, and the task fails.
        {"mac-4",
         "",
         false,
         kPassword,
         {{"running", null},
          {"next", null},
          {"restart_pending", false},
          {"usable", null},
          {"missing_tools", Json::array()},
          {"error", "does not exist"}},
         "-        -       -        -       -              "},
    };
    std::vector<std::pair<std::string, std::string>> hosts;
    for (const Case& c : cases) {
        const fs::path folder = m_ws.root() / c.host;
        // An empty profile means that no folder is made, though the host still names one; that is
        // how mac-4 comes to fail.
        if (!c.profile.empty()) m_ws.makeMachine(folder, c.profile, kUser, kPassword);
        if (c.switchedEarlier) {
            // The switch is made without a restart, so the Mac still runs i386 while x86_64 is
            // next, which the report must show as pending.
            ChildResult switched = m_ws.run(ARCHVANE_BINARY,
                                            {"--machine", folder.string(), "switch", "x86_64",
                                             "--user", kUser, "--password-stdin"},
                                            std::string(kPassword) + "\n");
            ASSERT_EQ(switched.exitCode, 0) << switched.err;
        }
        hosts.push_back({c.host, machineVariable(folder) + administrator(c.password) +
                                     "      archvane: " ARCHVANE_BINARY "\n"});
    }
    const fs::path kept = m_ws.root() / "fleet.json";
    AnsibleRun run = m_ws.playbook("report", "archvane.pane.report", inventory(hosts),
                                   {"-e", "report_file=" + kept.string()});
    // mac-4 failed; the report is made all the same.
    EXPECT_EQ(run.child.exitCode, 2) << run.child.out << run.child.err;

    // The quotes belong to the text, since Ansible prints the lines as JSON strings. A column is
    // as wide as its widest cell, with two spaces between columns: "Mac" is padded to the five
    // letters of "mac-1" and two more, which makes the four spaces before "running".
    const std::string header = "\"Mac    running  next    restart  usable  missing tools  error\"";
    EXPECT_NE(run.child.out.find(header), std::string::npos) << run.child.out;
    const Json rows = Json::parse(readFile(kept), nullptr, false);
    ASSERT_TRUE(rows.is_array()) << readFile(kept);
    // The size is asserted before the rows are indexed, and they must come in the order of the
    // inventory.
    ASSERT_EQ(rows.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.host);
        // The opening quote ties the match to the start of a row, and the two spaces fit because
        // all the names are five letters long. The end is left open, so a longer error may follow.
        EXPECT_NE(run.child.out.find("\"" + c.host + "  " + c.line), std::string::npos)
            << run.child.out;
        const Json& row = rows[i];
        EXPECT_EQ(row.value("mac", ""), c.host);
        for (const auto& [key, value] : c.row.items()) {
            // An expected error text needs only to be contained in the real one, for example "does
            // not exist" in a message that also names the path. An expected null is compared
            // exactly in the other branch.
            if (key == "error" && value.is_string()) {
                EXPECT_NE(row.value(key, "").find(value.get<std::string>()), std::string::npos)
                    << row.dump();
            } else {
                EXPECT_EQ(row.value(key, Json()), value) << key << ": " << row.dump();
            }
        }
        // A missing key looks like null to the comparison above, so the count matters: six
        // expected keys and "mac" must make seven, no more and no fewer.
        EXPECT_EQ(row.size(), c.row.size() + 1) << row.dump();
    }
    // Nothing but the table, the hosts' one line each and the recap, and no
    // change counted for writing the file.
    EXPECT_EQ(run.recap["mac-1"].changed, 0);
    EXPECT_EQ(run.child.out.find(kPassword), std::string::npos);
}

// Each case is played twice, in check mode and for real, on Macs prepared in the same way. Check
// mode must predict the same change and leave the folder as it was; the real run is judged by the
// machine's own status.
TEST_F(CollectionTest, RestartBringsTheMacToTheWantedKernelWhoeverSwitchedIt) {
    // restart: true is a desired state: after the task the Mac runs the wanted
    // kernel. A Mac whose next start an earlier run switched is restarted
    // too; one that already runs it is left alone. Check mode says the same
    // and changes nothing.
    struct Case {
        std::string host;
        std::string wanted;
        bool switchedEarlier;  // x86_64 made next beforehand, without a restart
        bool changes, restarts;
    };
    // All the Macs start out running i386. In the last case x86_64 was made next earlier and i386
    // is wanted: the setting has to be changed back, but the Mac already runs i386, so there is a
    // change without a restart.
    const Case cases[] = {
        {"switches-and-restarts", "x86_64", false, true, true},
        {"already-next", "x86_64", true, true, true},
        {"already-running", "i386", false, false, false},
        {"switches-back-without-restart", "i386", true, true, false},
    };
    for (const bool checkMode : {true, false}) {
        SCOPED_TRACE(checkMode ? "check mode" : "for real");
        std::vector<std::pair<std::string, std::string>> hosts;
        std::map<std::string, fs::path> folders;
        for (const Case& c : cases) {
            // The two passes use separate folders, so the real run does not begin with a Mac that
            // the first pass touched.
            const fs::path folder = m_ws.root() / (checkMode ? "check" : "real") / c.host;
            m_ws.makeMachine(folder, "default", kUser, kPassword);
            if (c.switchedEarlier) {
                ChildResult switched = m_ws.run(ARCHVANE_BINARY,
                                                {"--machine", folder.string(), "switch", "x86_64",
                                                 "--user", kUser, "--password-stdin"},
                                                std::string(kPassword) + "\n");
                ASSERT_EQ(switched.exitCode, 0) << switched.err;
            }
            folders[c.host] = folder;
            hosts.push_back({c.host, machineVariable(folder) + administrator() +
                                         "      kernel: " + c.wanted +
                                         "\n"
                                         "      archvane: " ARCHVANE_BINARY "\n"});
        }
        std::map<std::string, FolderSnapshot> before;
        // Taken after the earlier switches and before the play, so that only what the play does
        // can make a difference.
        for (const auto& [host, folder] : folders) before[host] = snapshot(folder);
        std::vector<std::string> arguments{"-e", "restart=true"};
        if (checkMode) arguments.push_back("--check");
        AnsibleRun run = m_ws.playbook(checkMode ? "restart-check" : "restart",
                                       "archvane.pane.kernel", inventory(hosts), arguments);
        EXPECT_EQ(run.child.exitCode, 0) << run.child.out << run.child.err;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.host);
            const Json& result = run.results[c.host];
            EXPECT_EQ(result.value("changed", Json()), c.changes) << result.dump();
            // In check mode nothing restarted, and would_restart says what
            // the task would do.
            EXPECT_EQ(result.value("restarted", Json()), c.restarts && !checkMode) << result.dump();
            if (checkMode) {
                EXPECT_EQ(result.value("would_restart", Json()), c.restarts) << result.dump();
                // The snapshot holds permission bits and file contents as well as names, so a new
                // line in a log or a rewritten file would show here.
                EXPECT_EQ(snapshot(folders[c.host]), before[c.host]) << "check mode changed it";
                // The remaining checks describe a Mac that has been changed, which does not hold
                // after check mode.
                continue;
            }
            const Json pane = m_ws.status(folders[c.host]);
            EXPECT_EQ(pane.at("running"), c.wanted);
            EXPECT_EQ(pane.at("next"), c.wanted);
            EXPECT_EQ(result.value("running", Json()), c.wanted);
            EXPECT_EQ(result.value("restart_pending", Json()), false);
        }
    }
}

// One Mac goes through the whole life of a single start: tried in check mode, tried for real,
// reported by the info module, and restarted back to its setting. A second Mac, whose model cannot
// start x86_64, must be refused in both passes.
TEST_F(CollectionTest, OnceStartsTheKernelForOneStartLeavingTheSettingAndTheInfoSaysSo) {
    // A lab whose Macs are set to i386 tries x86_64 on each for one start;
    // the MacBook's model cannot start it.
    const fs::path lab = m_ws.root() / "lab", macbook = m_ws.root() / "macbook";
    m_ws.makeMachine(lab, "default", kUser, kPassword);
    m_ws.makeMachine(macbook, "macbook", kUser, kPassword);
    // Switching there and back leaves i386 written down as the setting, which a Mac that was never
    // switched does not have; that other case is tested at the end with the folder "fresh".
    for (const char* kernel : {"x86_64", "i386"}) {  // boot-args names i386
        ChildResult switched = m_ws.run(
            ARCHVANE_BINARY,
            {"--machine", lab.string(), "switch", kernel, "--user", kUser, "--password-stdin"},
            std::string(kPassword) + "\n");
        ASSERT_EQ(switched.exitCode, 0) << switched.err;
    }
    // The bytes are kept after the two switches and compared once both passes are over, so any
    // rewriting of the setting by the single start would be seen.
    const std::string setting = readFile(lab / "nvram.plist");
    writeFile(m_ws.root() / "once.yml",
              "- hosts: macs\n"
              "  gather_facts: false\n"
              "  tasks:\n"
              "    - archvane.pane.kernel_architecture:\n"
              "        {architecture: x86_64, once: true, machine: '{{ machine }}',\n"
              "         user: '{{ admin_user }}', password: '{{ admin_password }}',\n"
              "         archvane: " ARCHVANE_BINARY "}\n");
    const fs::path hosts = inventory({{"lab", machineVariable(lab) + administrator()},
                                      {"macbook", machineVariable(macbook) + administrator()}});

    // Check mode must come first, because both passes use the same lab: the real run leaves it
    // running x86_64, and a dry run after that would no longer begin from i386.
    for (const bool checkMode : {true, false}) {
        SCOPED_TRACE(checkMode ? "check mode" : "for real");
        const FolderSnapshot before = snapshot(lab);
        AnsibleRun run = m_ws.playbook(
            checkMode ? "once-check" : "once", m_ws.root() / "once.yml", hosts,
            checkMode ? std::vector<std::string>{"--check"} : std::vector<std::string>{});
        EXPECT_EQ(run.child.exitCode, 2) << run.child.out << run.child.err;  // the MacBook
        const Json& tried = run.results["lab"];
        EXPECT_EQ(tried.value("changed", Json()), true) << tried.dump();
        // In check mode nothing restarted, and what would is said as such.
        EXPECT_EQ(tried.value("restarted", Json()), !checkMode) << tried.dump();
        if (checkMode) {
            EXPECT_EQ(tried.value("would_restart", Json()), true) << tried.dump();
        }
        // This and the next two values are expected in check mode as well, where they describe the
        // state the task would have led to; the lab itself still runs i386, as the snapshot
        // comparison shows.
        EXPECT_EQ(tried.value("running", Json()), "x86_64") << tried.dump();
        EXPECT_EQ(tried.value("running_once", Json()), true) << tried.dump();
        EXPECT_EQ(tried.value("next", Json()), "i386") << tried.dump();
        const Json& refused = run.results["macbook"];
        ASSERT_EQ(run.recap.count("macbook"), 1u) << run.child.out;
        EXPECT_EQ(run.recap.at("macbook").failed, 1) << run.child.out;
        EXPECT_NE(refused.value("msg", "").find(
                      "\"64-bit kernel (x86_64)\" cannot start on this Mac, not even once. Your "
                      "Mac model has a 64-bit CPU"),
                  std::string::npos)
            << refused.dump();
        // The refusal has to come before any restart, so the MacBook still runs its old kernel
        // after both passes.
        EXPECT_EQ(m_ws.status(macbook).at("running"), "i386");
        if (checkMode) {
            EXPECT_EQ(snapshot(lab), before) << "check mode changed it";
        }
    }
    EXPECT_EQ(readFile(lab / "nvram.plist"), setting) << "the setting changed";

    // No user or password is given: the running kernel, the single start and the next kernel are
    // all readable while the pane is locked.
    const Json info = adHoc("once-info", "archvane.pane.kernel_architecture_info",
                            "machine=" + lab.string() + " archvane=" ARCHVANE_BINARY);
    EXPECT_EQ(info.value("running", Json()), "x86_64") << info.dump();
    EXPECT_EQ(info.value("running_once", Json()), true) << info.dump();
    EXPECT_EQ(info.value("next", Json()), "i386") << info.dump();
    // The start after follows the setting again.
    ChildResult restarted =
        m_ws.run(ARCHVANE_BINARY, {"--machine", lab.string(), "--json", "restart", "--yes"});
    ASSERT_EQ(restarted.exitCode, 0) << restarted.err;
    EXPECT_EQ(m_ws.status(lab).at("running"), "i386");
    // archvane's JSON spells the key runningOnce, while the module's result has running_once.
    EXPECT_EQ(m_ws.status(lab).at("runningOnce"), false);
    // A Mac where nothing stored names a kernel, tried on x86_64 once, is
    // then switched to it for good: the pane shows the kernel running, and
    // the switch goes through the other option to write the wanted one.
    const fs::path fresh = m_ws.root() / "fresh";
    m_ws.makeMachine(fresh, "default", kUser, kPassword);
    ChildResult tried = m_ws.run(ARCHVANE_BINARY,
                                 {"--machine", fresh.string(), "restart", "--once", "x86_64",
                                  "--user", kUser, "--password-stdin", "--yes"},
                                 std::string(kPassword) + "\n");
    ASSERT_EQ(tried.exitCode, 0) << tried.err;
    AnsibleRun forGood =
        m_ws.playbook("for-good", "archvane.pane.kernel",
                      inventory({{"fresh", machineVariable(fresh) + administrator() +
                                               "      archvane: " ARCHVANE_BINARY "\n"}}),
                      {"-e", "kernel=x86_64"});
    EXPECT_EQ(forGood.child.exitCode, 0) << forGood.child.out << forGood.child.err;
    // The Mac already runs x86_64 from its single start, but nothing is set yet, so the task has
    // to report a change and not take the running kernel for the setting.
    EXPECT_EQ(forGood.results["fresh"].value("changed", Json()), true)
        << forGood.results["fresh"].dump();
    EXPECT_EQ(forGood.results["fresh"].value("next", Json()), "x86_64")
        << forGood.results["fresh"].dump();
}

TEST_F(CollectionTest, TheMachineIsTakenAsWrittenAndTheTimeoutReachesArchvane) {
    // "~/mac" is not expanded behind the user's back: archvane is given it
    // as written, and the message names it so.
    m_ws.makeMachine(m_ws.root() / "home" / "mac", "default", kUser, kPassword);
    // A Mac really stands in the workspace's home under that name, so had anything expanded the
    // tilde, the machine would have been found and no message would come.
    const Json tilde = adHoc("tilde", "archvane.pane.kernel_architecture_info",
                             "machine=~/mac archvane=" ARCHVANE_BINARY);
    EXPECT_NE(tilde.value("msg", "").find("~/mac does not exist"), std::string::npos)
        << tilde.dump();
    // The expanded path must not appear either, or the message would name a folder the user did
    // not write.
    EXPECT_EQ(tilde.value("msg", "").find((m_ws.root() / "home").string()), std::string::npos)
        << tilde.dump();

    // A Mac whose nvram never answers: each tool is stopped at the task's
    // timeout, and archvane says so.
    const fs::path hanging = m_ws.root() / "hanging";
    m_ws.makeMachine(hanging, "default", kUser, kPassword);
    const fs::path nvram = hanging / "usr/sbin/nvram";
    fs::remove(nvram);
    // exec puts sleep in the place of the shell, so stopping the tool's process stops the sleep
    // too and leaves no child waiting. Ten minutes is far longer than the timeout given below.
    writeFile(nvram, "#!/bin/sh\nexec sleep 600\n");
    fs::permissions(nvram, fs::perms::owner_all);
    const Json stopped =
        adHoc("hanging", "archvane.pane.kernel_architecture",
              "architecture=x86_64 user=ops password=" + std::string(kPassword) +
                  " timeout=0.2 machine=" + hanging.string() + " archvane=" ARCHVANE_BINARY);
    EXPECT_NE(stopped.value("msg", "").find("did not finish within 0.2 s"), std::string::npos)
        << stopped.dump();

    // One value below the range and one just above it, as 0 is less than 0.1 and 3601 more than
    // 3600. The message must repeat the number as it was written.
    for (const char* timeout : {"0", "3601"}) {
        const Json refused =
            adHoc(std::string("timeout-") + timeout, "archvane.pane.kernel_architecture_info",
                  std::string("timeout=") + timeout + " archvane=" ARCHVANE_BINARY);
        EXPECT_EQ(refused.value("msg", ""),
                  std::string("timeout takes a number of seconds from 0.1 to 3600, not ") + timeout)
            << refused.dump();
    }
}

// The run without pipelining is the control: it shows that the interpreter script does catch a
// password written to a file, and so gives meaning to the empty search with pipelining on.
TEST_F(CollectionTest, WithPipeliningNoTemporaryFileHoldsThePassword) {
    // Without pipelining Ansible writes each module with its arguments into
    // a temporary file on the managed host and runs Python on it; the
    // collection's documentation says to pipeline, and its tests do. An
    // interpreter that keeps a copy of every file it is given shows what was
    // written: without pipelining the password is in one, with it in none.
    ASSERT_NE(readFile(m_ws.root() / "ansible.cfg").find("pipelining = true"), std::string::npos);
    for (const char* module :
         {"archvane.pane.kernel_architecture", "archvane.pane.kernel_architecture_info"}) {
        ChildResult shown = m_ws.run(ARCHVANE_ANSIBLE_BIN_DIR "/ansible-doc", {module});
        EXPECT_NE(shown.out.find("pipelining = True"), std::string::npos)
            << module << " does not say to pipeline:\n"
            << shown.out;
    }
    const fs::path copies = m_ws.root() / "interpreted";
    const fs::path interpreter = m_ws.root() / "bin" / "python3";
    // Each argument that names an existing file is copied before the real Python starts, since
    // Ansible deletes its temporary module afterwards. With pipelining the module arrives on
    // standard input instead, and no file with its arguments is named.
    writeFile(interpreter,
              "#!/bin/sh\nfor word in \"$@\"; do\n"
              "  [ -f \"$word\" ] && cp \"$word\" " +
                  copies.string() + "/\ndone\nexec /usr/bin/python3 \"$@\"\n");
    fs::permissions(interpreter, fs::perms::owner_all);
    const fs::path machine = m_ws.root() / "mac";
    m_ws.makeMachine(machine, "default", kUser, kPassword);
    const fs::path hosts = inventory({{"mac", machineVariable(machine) + administrator() +
                                                  "      archvane: " ARCHVANE_BINARY "\n"}});
    for (const bool pipelining : {false, true}) {
        SCOPED_TRACE(pipelining ? "pipelining" : "no pipelining");
        // The folder is emptied before each pass. Copies left by the first pass hold the password
        // and would otherwise be found in the second.
        fs::remove_all(copies);
        fs::create_directories(copies);
        // Variables given with -e take precedence over the configuration file, so one pass can
        // turn pipelining off although ansible.cfg turns it on.
        AnsibleRun run = m_ws.playbook(
            pipelining ? "pipelined" : "not-pipelined", ARCHVANE_ANSIBLE_PLAYBOOKS "/info.yml",
            hosts,
            {"-e", std::string("ansible_pipelining=") + (pipelining ? "true" : "false"), "-e",
             "ansible_python_interpreter=" + interpreter.string()});
        ASSERT_EQ(run.child.exitCode, 0) << run.child.out << run.child.err;
        // An unlocked pane proves that the password reached archvane in this pass; had it not been
        // sent at all, finding it in no file would show nothing.
        ASSERT_TRUE(run.results["mac"].value("unlocked", false)) << run.results["mac"].dump();
        // The whole workspace is searched, not just the copies. The inventory is left out because
        // the test itself wrote the password there.
        const std::vector<fs::path> holding = m_ws.filesHolding(kPassword, {hosts});
        if (pipelining) {
            // The message is built only when the expectation fails, and then there is at least one
            // path, so front() is not called on an empty list.
            EXPECT_TRUE(holding.empty()) << holding.front();
        } else {
            EXPECT_FALSE(holding.empty()) << "no copy holds it even without pipelining";
        }
    }
}

}  // namespace
}  // namespace archvane::ansible::testing
