// SPDX-License-Identifier: GPL-3.0-or-later
// Ansible's own checks of the collection, offline: each checker that
// `ansible-test sanity` runs on a collection, with the arguments and the
// environment ansible-test gives it, on the source laid out as
// ansible_collections/archvane/pane. ansible-test would first fill a virtual
// environment per checker from PyPI; here the checkers come from Debian's
// ansible-core (its ansible_test package) and run with Debian's python3, which
// has the modules they import (pylint, pycodestyle, yamllint, voluptuous).
// Then ansible-lint --offline at the production profile.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/temporary_folder.h"

namespace archvane::ansible::testing {
namespace {

namespace fs = std::filesystem;
using archvane::testing::ChildResult;
using archvane::testing::Environment;
using archvane::testing::readFile;
using Json = nlohmann::json;

// Absolute, so the choice of interpreter does not hang on the PATH of whoever starts the suite.
constexpr const char* kPython = "/usr/bin/python3";
// Namespace and name are joined with a slash for folders (archvane/pane) and with a dot for the
// collection's full name (archvane.pane).
constexpr const char* kNamespace = "archvane";
constexpr const char* kName = "pane";

/// Where Debian's ansible-core keeps ansible-test; empty when it has none.
const fs::path& ansibleTest() {
    // The lambda runs once, on the first call, and later calls return the stored path. That first
    // call can come before any test starts, since codeSmellChecks() asks for the path while gtest
    // collects its parameters.
    static const fs::path found = [] {
        ChildResult asked = archvane::testing::runWithOnly(
            kPython,
            {"-c", "import ansible_test, os; print(os.path.dirname(ansible_test.__file__))"},
            {{"PATH", "/usr/bin:/bin"}});
        // Keeps the first line without its newline; when there is no newline, find gives npos and
        // substr keeps the whole text.
        std::string path = asked.out.substr(0, asked.out.find('\n'));
        // A failed import ends Python with a nonzero code, and that becomes the empty path the
        // callers test for.
        return asked.exitCode == 0 ? fs::path(path) : fs::path();
    }();
    return found;
}
// With an empty ansibleTest() this would be the relative path _util/controller/sanity, so callers
// first need to know that ansible_test was found. SetUp and codeSmellChecks() both check it.
fs::path controllerSanity() {
    return ansibleTest() / "_util/controller/sanity";
}
// Holds the checkers that also concern code for managed hosts, compile and import here. The same
// precondition applies as for controllerSanity().
fs::path targetSanity() {
    return ansibleTest() / "_util/target/sanity";
}

/// The plugin folders ansible-test knows in a collection, each plugins/TYPE.
const std::vector<std::string> kPluginTypes{
    "action", "become",   "cache",     "callback", "cliconf",      "connection",   "doc_fragments",
    "filter", "httpapi",  "inventory", "lookup",   "module_utils", "modules",      "netconf",
    "shell",  "strategy", "terminal",  "test",     "vars",         "plugin_utils", "sub_plugins"};
/// Those whose plugins carry documentation (validate-modules, ansible-doc).
const std::set<std::string> kDocumentable{
    "become",  "cache", "callback", "cliconf", "connection", "httpapi", "inventory", "lookup",
    "netconf", "shell", "vars",     "modules", "strategy",   "test",    "filter"};

// Searching backwards from position 0 can match at position 0 alone, so the rest of the text is
// not scanned. An empty prefix matches.
bool startsWith(const std::string& text, const std::string& prefix) {
    return text.rfind(prefix, 0) == 0;
}
// The size test has to come first: for a text shorter than the suffix the unsigned subtraction
// would wrap around, and compare would throw std::out_of_range.
bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}
// Puts a newline between the lines and none after the last: {"a", "b"} gives "a\nb" and an empty
// list gives "". The result serves both as a checker's standard input, one path per line, and as
// failure text.
std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += (text.empty() ? "" : "\n") + line;
    return text;
}
// Failure text with both streams, because a checker may report a fault on one and its own
// breakdown on the other.
std::string described(const ChildResult& run) {
    return "exit " + std::to_string(run.exitCode) + "\nstdout:\n" + run.out + "\nstderr:\n" +
           run.err;
}

/// A check that cannot run here is skipped, saying why; where CI runs the
/// suite it fails instead, since CI installs everything the checks need.
#define SKIP_UNLESS_CI(reason)                                                  \
    do {                                                                        \
        if (getenv("CI") != nullptr) FAIL() << (reason) << " (CI installs it)"; \
        GTEST_SKIP() << (reason);                                               \
    } while (false)

// Each test gets its own copy of the collection, laid out by SetUp, and runs the checkers inside
// it through check(). Whatever a checker writes there stays out of the source folder and out of
// the other tests.
class SanityTest : public ::testing::Test {
  protected:
    // Order matters here: the copy must exist before galaxy.yml is read from it, and ansible_test
    // must be found before its neighbour ansible is linked.
    void SetUp() override {
        // The macro returns from SetUp, and gtest does not run the body of a test whose SetUp
        // skipped or failed fatally. The tests can therefore use the checkers' folders without
        // asking again.
        if (ansibleTest().empty()) SKIP_UNLESS_CI("Debian's ansible-core has no ansible_test");
        // The collection as ansible-test wants it: its folder named for its
        // namespace and name below a folder ansible_collections.
        m_content = m_folder / "ansible_collections" / kNamespace / kName;
        const fs::path source = ARCHVANE_COLLECTION_DIR;
        // Written with an explicit iterator instead of a range-for because
        // disable_recursion_pending() below must be called on the iterator itself.
        for (auto entry = fs::recursive_directory_iterator(source);
             entry != fs::recursive_directory_iterator(); ++entry) {
            const std::string name = entry->path().filename().string();
            // Left-over bytecode and built collection archives are not source, and the checkers
            // would otherwise read them.
            if (name == "__pycache__" || endsWith(name, ".pyc") || endsWith(name, ".tar.gz")) {
                // Keeps the walk from going down into __pycache__; for a plain file the call has
                // no effect. Without it the files inside the folder would still be visited one by
                // one.
                entry.disable_recursion_pending();
                continue;
            }
            const fs::path relative = fs::relative(entry->path(), source);
            if (entry->is_directory()) {
                fs::create_directories(m_content / relative);
                // The trailing slash marks a folder, as in "plugins/modules/". CodeSmellTest mixes
                // these with file paths and tells them apart by it.
                m_directories.push_back(relative.generic_string() + "/");
            } else {
                fs::create_directories((m_content / relative).parent_path());
                fs::copy(entry->path(), m_content / relative, fs::copy_options::copy_symlinks);
                m_files.push_back(relative.generic_string());
            }
        }
        // Directory iteration has no specified order; sorting gives the checkers the same argument
        // order, and failures the same text, on each run.
        std::sort(m_files.begin(), m_files.end());
        std::sort(m_directories.begin(), m_directories.end());
        // Only the ansible package on the path, as ansible-test gives it:
        // the installed folder would bring every other package with it.
        fs::create_directories(m_folder / "ansible-path");
        // ansible lies beside ansible_test in the same Python package folder, hence the parent
        // path.
        fs::create_directory_symlink(ansibleTest().parent_path() / "ansible",
                                     m_folder / "ansible-path" / "ansible");
        // An empty home keeps a developer's own settings for Ansible or the linters from changing
        // the outcome.
        fs::create_directories(m_folder / "home");
        // Kept in a named string because the match below holds iterators into it.
        const std::string galaxy = readFile(m_content / "galaxy.yml");
        std::smatch version;
        // The key must begin a line, so a key that merely ends in "version:" does not match. A
        // line "version: 1.2.3" yields 1.2.3, and a comment after the value is left out because
        // the capture stops at whitespace.
        ASSERT_TRUE(std::regex_search(galaxy, version, std::regex(R"((?:^|\n)version:\s*(\S+))")));
        m_version = version[1];
    }

    /// What ansible-test's ansible_environment() gives a checker.
    Environment environment() const {
        // Returned by value, so a test can add or change variables for one run without touching
        // another. check() clears the inherited environment, which makes this the full set unless
        // the test extends it.
        return {{"PATH", "/usr/bin:/bin"},
                {"HOME", (m_folder / "home").string()},
                {"LC_ALL", "C.UTF-8"},
                {"PAGER", "/bin/cat"},
                {"PYTHONPATH", (m_folder / "ansible-path").string()},
                {"ANSIBLE_CONFIG", (ansibleTest() / "_data/ansible.cfg").string()},
                {"ANSIBLE_COLLECTIONS_PATH", m_folder.path().string()},
                {"ANSIBLE_FORCE_COLOR", "false"},
                {"ANSIBLE_FORCE_HANDLERS", "true"},
                {"ANSIBLE_HOST_PATTERN_MISMATCH", "error"},
                {"ANSIBLE_INVENTORY", "/dev/null"},
                {"ANSIBLE_DEPRECATION_WARNINGS", "false"},
                {"ANSIBLE_HOST_KEY_CHECKING", "false"},
                {"ANSIBLE_RETRY_FILES_ENABLED", "false"},
                {"ANSIBLE_LIBRARY", "/dev/null"},
                {"ANSIBLE_DEVEL_WARNING", "false"}};
    }

    /// Runs a checker in the collection's folder, `input` on its standard input.
    ChildResult check(const std::string& program, const std::vector<std::string>& arguments,
                      const Environment& variables, const std::string& input = "") const {
        // The working directory is the collection's folder, which is why the relative paths in
        // m_files can be passed on unchanged. Clearing the environment keeps variables such as a
        // developer's ANSIBLE_* or PYTHONPATH from reaching the checker.
        return archvane::testing::runChild({.program = program,
                                            .arguments = arguments,
                                            .clearEnvironment = true,
                                            .environment = variables,
                                            .input = input,
                                            .streams = archvane::testing::Streams::Files,
                                            .workingDirectory = m_content});
    }

    /// The files below `folder` (a folder of the collection, or "" for all)
    /// that `keep` accepts.
    template <typename Keep>
    std::vector<std::string> files(const std::string& folder, Keep keep) const {
        // The slash added to the folder stops a partial name from matching: "plugins/test" accepts
        // "plugins/test/a.py" but not "plugins/test_more/a.py". The result keeps the sorted order
        // of m_files.
        std::vector<std::string> found;
        for (const std::string& file : m_files)
            if ((folder.empty() || startsWith(file, folder + "/")) && keep(file))
                found.push_back(file);
        return found;
    }
    // Without a folder this takes in Python files outside plugins/ as well. Package files named
    // __init__.py are included; callers that do not want them filter them out.
    std::vector<std::string> pythonFiles(const std::string& folder = "") const {
        return files(folder, [](const std::string& file) { return endsWith(file, ".py"); });
    }

    // The code that Ansible sends to the managed host, as opposed to plugins that run on the
    // controller. Pylint's contexts, the import test and the Python 2 checks all divide the files
    // by this.
    static bool isModuleCode(const std::string& file) {
        return startsWith(file, "plugins/modules/") || startsWith(file, "plugins/module_utils/");
    }

    // Doubles as the collections path: Ansible looks for ansible_collections directly below it.
    archvane::testing::TemporaryFolder m_folder{"archvane-sanity-test"};
    // The copied collection's root, set by SetUp before anything is copied.
    fs::path m_content;
    // Paths relative to m_content, with forward slashes and sorted. They are gathered once in
    // SetUp, so files that a test creates later do not appear.
    std::vector<std::string> m_files, m_directories;
    // Read from galaxy.yml, so the checkers that take a version compare against the one the
    // collection really declares.
    std::string m_version;
};

// The checker takes one plugin type per run, so the types are checked in turn and their files
// counted along the way.
TEST_F(SanityTest, ValidateModulesFindsNothingInTheDocumentedPlugins) {
    std::vector<std::string> line{(controllerSanity() / "validate-modules/validate.py").string(),
                                  "--format",
                                  "json",
                                  "--arg-spec",
                                  "--collection",
                                  std::string("ansible_collections/") + kNamespace + "/" + kName,
                                  "--collection-version",
                                  m_version};
    // Guards against an empty success: if the files were not found, each type would be passed over
    // and no fault reported.
    std::size_t checked = 0;
    for (const std::string& type : kPluginTypes) {
        if (kDocumentable.count(type) == 0) continue;
        std::vector<std::string> paths = files("plugins/" + type, [](const std::string& file) {
            return !endsWith(file, "/__init__.py");
        });
        // A type the collection does not use needs no run.
        if (paths.empty()) continue;
        SCOPED_TRACE(type);
        std::vector<std::string> arguments = line;
        // Modules are run without --plugin-type; the other types must be named.
        if (type != "modules") arguments.insert(arguments.end(), {"--plugin-type", type});
        arguments.insert(arguments.end(), paths.begin(), paths.end());
        ChildResult run = check(kPython, arguments, environment());
        // 3: it found faults, which its report lists.
        ASSERT_TRUE((run.exitCode == 0 || run.exitCode == 3) && run.err.empty()) << described(run);
        // The false turns off exceptions: text that is not JSON gives a discarded value, which
        // fails the is_object() test below and shows the raw output.
        const Json report = Json::parse(run.out, nullptr, false);
        ASSERT_TRUE(report.is_object()) << run.out;
        std::vector<std::string> faults;
        // The report maps each path to an object with an "errors" list. One fault becomes one line
        // of path, code and message, so a failure shows them all together.
        for (const auto& [path, found] : report.items())
            for (const Json& error : found.value("errors", Json::array()))
                faults.push_back(path + ": " + error.value("code", "") + ": " +
                                 error.value("msg", ""));
        EXPECT_TRUE(faults.empty()) << joined(faults);
        checked += paths.size();
    }
    EXPECT_EQ(checked, 2u) << "the two modules, and no other documented plugin";
}

// Pycodestyle is run as a Python module, and success means complete silence as well as exit code
// 0.
TEST_F(SanityTest, PycodestyleWithAnsibleTestsSettingsFindsNothing) {
    std::ifstream ignoreFile(controllerSanity() / "pep8/current-ignore.txt");
    // A set drops repeated codes and orders them; blank lines and # comments are skipped below.
    // Codes E402 and W503 would become "E402,W503".
    std::set<std::string> ignored;
    for (std::string code; std::getline(ignoreFile, code);)
        if (!code.empty() && code[0] != '#') ignored.insert(code);
    std::string ignore;
    for (const std::string& code : ignored) ignore += (ignore.empty() ? "" : ",") + code;
    // Reading /dev/null as the configuration keeps any user settings from loosening or tightening
    // the rules.
    std::vector<std::string> arguments{"-m",       "pycodestyle", "--max-line-length", "160",
                                       "--config", "/dev/null",   "--ignore",          ignore};
    const std::vector<std::string> paths = pythonFiles();
    arguments.insert(arguments.end(), paths.begin(), paths.end());
    ChildResult run = check(kPython, arguments, environment());
    EXPECT_EQ(run.exitCode, 0) << described(run);
    EXPECT_EQ(run.out + run.err, "");
}

// Each context gets its own run, with the plugin list reduced by what its configuration file
// disables. The environment is shared by all the runs.
TEST_F(SanityTest, PylintWithAnsibleTestsConfigurationFindsNothing) {
    // ansible-test's plugins of its own, and the complexity one of pylint.
    std::set<std::string> plugins{"pylint.extensions.mccabe"};
    // A plugin is loaded by its module name, the file name without .py. Python can import it
    // because this folder is added to PYTHONPATH below.
    for (const fs::directory_entry& entry :
         fs::directory_iterator(controllerSanity() / "pylint/plugins"))
        if (entry.path().extension() == ".py" && entry.path().stem() != "__init__")
            plugins.insert(entry.path().stem().string());
    Environment variables = environment();
    // Three places in order: the ansible package alone, ansible-test's pylint plugins, and the
    // folder holding ansible_collections, which lets the collection's own imports resolve.
    variables["PYTHONPATH"] = *variables["PYTHONPATH"] + ":" +
                              (controllerSanity() / "pylint/plugins").string() + ":" +
                              m_folder.path().string();
    // Copied by value because the name is changed to capitals in place. The path has to be built
    // first, from the lower-case name: "modules" gives ANSIBLE_TEST_MODULES_PATH ending in
    // plugins/modules/.
    for (std::string type : kPluginTypes) {
        const std::string path = (m_content / "plugins" / type).string() + "/";
        std::transform(type.begin(), type.end(), type.begin(), ::toupper);
        variables["ANSIBLE_TEST_" + type + "_PATH"] = path;
    }
    // Pylint keeps its saved data here and not in a user's cache, so earlier runs have no
    // influence.
    variables["PYLINTHOME"] = (m_folder / "pylint").string();
    fs::create_directories(m_folder / "pylint");

    // The contexts ansible-test lints apart: the modules, the module
    // utilities, and the rest of the collection.
    std::vector<std::string> rest = pythonFiles();
    // Takes out what the first two contexts already cover, so no file is linted twice under
    // different rules.
    std::erase_if(rest, isModuleCode);
    const std::pair<std::string, std::vector<std::string>> contexts[] = {
        {"modules", pythonFiles("plugins/modules")},
        {"module_utils", pythonFiles("plugins/module_utils")},
        {"collection", rest}};
    for (const auto& [context, paths] : contexts) {
        if (paths.empty()) continue;
        SCOPED_TRACE(context);
        fs::path rcfile = controllerSanity() / "pylint/config" / (context + ".cfg");
        // A context without a configuration of its own falls back to the general one for
        // collections.
        if (!fs::exists(rcfile)) rcfile = controllerSanity() / "pylint/config/collection.cfg";
        // A fresh copy for each context, since the names disabled for one must stay loaded for the
        // next.
        std::set<std::string> loaded = plugins;
        std::smatch disabled;
        const std::string configuration = readFile(rcfile);
        // The newline before the key means that a commented-out setting does not match. The
        // capture runs to the end of that line.
        if (std::regex_search(configuration, disabled,
                              std::regex(R"(\ndisable-plugins\s*=\s*([^\n]*))"))) {
            // Splits at the commas and trims each name, so "one, two" removes "one" and "two".
            // Erasing a name that is not in the set does nothing.
            std::istringstream names(disabled[1].str());
            for (std::string name; std::getline(names, name, ',');)
                loaded.erase(std::regex_replace(name, std::regex(R"(^\s+|\s+$)"), ""));
        }
        std::string load;
        for (const std::string& plugin : loaded) load += (load.empty() ? "" : ",") + plugin;
        std::vector<std::string> arguments{"-m",
                                           "pylint",
                                           "--jobs",
                                           "0",
                                           "--reports",
                                           "n",
                                           "--max-line-length",
                                           "160",
                                           "--max-complexity",
                                           "20",
                                           "--rcfile",
                                           rcfile.string(),
                                           "--output-format",
                                           "json",
                                           "--load-plugins",
                                           load};
        arguments.insert(arguments.end(), paths.begin(), paths.end());
        arguments.insert(arguments.end(),
                         {"--collection-name", std::string(kNamespace) + "." + kName,
                          "--collection-version", m_version});
        ChildResult run = check(kPython, arguments, variables);
        // Pylint's exit code is a sum of bits up to 16 for the kinds of message found, so errors
        // (2) and warnings (4) give 6, while 32 means wrong usage. Values below 32 pass here, and
        // any messages then fail the test through the JSON list.
        EXPECT_TRUE(run.exitCode < 32 && run.err.empty()) << described(run);
        const Json messages = Json::parse(run.out, nullptr, false);
        ASSERT_TRUE(messages.is_array()) << described(run);
        EXPECT_TRUE(messages.empty()) << messages.dump(2);
    }
}

// The checker takes its paths on standard input and answers with one JSON object whose "messages"
// list must be empty.
TEST_F(SanityTest, YamllintWithAnsibleTestsRulesFindsNothing) {
    // The YAML files, and the YAML inside the plugins' documentation.
    std::vector<std::string> paths = files("", [](const std::string& file) {
        return endsWith(file, ".yml") || endsWith(file, ".yaml");
    });
    // The plugin files are appended after the YAML files. Package files are left out because they
    // carry no plugin documentation.
    for (const std::string& type : kPluginTypes) {
        if (type == "module_utils") continue;
        for (const std::string& file : pythonFiles("plugins/" + type))
            if (!endsWith(file, "/__init__.py")) paths.push_back(file);
    }
    ChildResult run = check(kPython, {(controllerSanity() / "yamllint/yamllinter.py").string()},
                            environment(), joined(paths));
    ASSERT_TRUE(run.err.empty()) << described(run);
    const Json report = Json::parse(run.out, nullptr, false);
    ASSERT_TRUE(report.is_object()) << run.out;
    EXPECT_TRUE(report.value("messages", Json::array()).empty()) << report.dump(2);
    // Proves that both kinds of file reached the checker; a mistake in the selection above would
    // otherwise pass as a clean result.
    for (const char* file : {"galaxy.yml", "plugins/modules/kernel_architecture.py"})
        EXPECT_NE(std::find(paths.begin(), paths.end(), file), paths.end()) << file;
}

// The checker reads the paths from standard input and compiles them with the interpreter that runs
// it.
TEST_F(SanityTest, EveryPythonFileCompiles) {
    // Debian's python3 alone: ansible-test would also compile for each older
    // Python the modules support, which Debian does not ship.
    ChildResult run = check(kPython, {(targetSanity() / "compile/compile.py").string()},
                            environment(), joined(pythonFiles()));
    // Both the exit code and the silence are tested, so a warning printed on a successful run
    // fails too.
    EXPECT_EQ(run.exitCode, 0) << described(run);
    EXPECT_EQ(run.out + run.err, "");
}

// Splits the plugins by where they run and imports each group with just the packages it may rely
// on.
TEST_F(SanityTest, ThePluginsImportAsAnsibleLoadsThem) {
    // The modules and their utilities as AnsiballZ runs them, with the
    // standard library and ansible alone (python3 -S: no site packages, as
    // in ansible-test's bare virtual environment); the other plugins with
    // what ansible-core itself needs beside (Jinja2, MarkupSafe, PyYAML).
    fs::create_directories(m_folder / "plugin-path");
    // Each package is linked singly, so nothing else from the system's package folder becomes
    // importable. One that is not there is passed over, which avoids a dangling link.
    for (const char* package : {"jinja2", "markupsafe", "yaml", "_yaml"})
        if (fs::exists(ansibleTest().parent_path() / package))
            fs::create_directory_symlink(ansibleTest().parent_path() / package,
                                         m_folder / "plugin-path" / package);
    // The same folder that SANITY_TEMP_PATH names below, relative to the checker's working
    // directory.
    fs::create_directories(m_content / "tests/output/.tmp");
    std::vector<std::string> plugins = pythonFiles("plugins");
    std::vector<std::string> moduleCode, otherCode;
    for (const std::string& file : plugins)
        (isModuleCode(file) ? moduleCode : otherCode).push_back(file);
    // The first word is also the value of SANITY_IMPORTER_TYPE, so it cannot be reworded freely.
    const std::pair<std::string, std::vector<std::string>> kinds[] = {{"module", moduleCode},
                                                                      {"plugin", otherCode}};
    for (const auto& [kind, paths] : kinds) {
        if (paths.empty()) continue;
        SCOPED_TRACE(kind);
        // Built anew for each kind, so the longer PYTHONPATH of the plugins cannot reach the
        // modules.
        Environment variables = environment();
        variables["SANITY_TEMP_PATH"] = "tests/output/.tmp";
        variables["SANITY_IMPORTER_TYPE"] = kind;
        variables["SANITY_COLLECTION_FULL_NAME"] = std::string(kNamespace) + "." + kName;
        variables["SANITY_EXTERNAL_PYTHON"] = kPython;
        variables["SANITY_YAML_TO_JSON"] =
            (ansibleTest() / "_util/controller/tools/yaml_to_json.py").string();
        variables["ANSIBLE_CONTROLLER_MIN_PYTHON_VERSION"] = "3.9";
        if (kind == "plugin")
            variables["PYTHONPATH"] =
                *variables["PYTHONPATH"] + ":" + (m_folder / "plugin-path").string();
        // -S leaves out the site packages but Python still honours PYTHONPATH, so beyond the
        // standard library a file can import what the links offer. An import of anything else
        // fails here.
        ChildResult run = check(kPython, {"-S", (targetSanity() / "import/importer.py").string()},
                                variables, joined(paths));
        EXPECT_EQ(run.exitCode, 0) << described(run);
        EXPECT_EQ(run.out + run.err, "");
    }
    // Counts each .py file in both folders, package files included. The ansible-doc test expects
    // two under plugins/modules, which leaves one under plugins/module_utils; adding a file means
    // raising this number.
    EXPECT_EQ(moduleCode.size(), 3u) << joined(moduleCode);
}

// The modules are asked for by full name and found through ANSIBLE_COLLECTIONS_PATH, so this also
// exercises the folder layout made by SetUp.
TEST_F(SanityTest, AnsibleDocShowsEveryDocumentedPlugin) {
    // Turns plugins/modules/kernel_architecture.py into archvane.pane.kernel_architecture.
    std::vector<std::string> modules;
    for (const std::string& file : pythonFiles("plugins/modules"))
        modules.push_back(std::string(kNamespace) + "." + kName + "." +
                          fs::path(file).stem().string());
    // Stops here if the modules were not found, since ansible-doc would then be called without a
    // name to show.
    ASSERT_EQ(modules.size(), 2u);
    // Once as readable text and once as JSON, because the documentation passes through different
    // output code in each.
    for (const bool json : {false, true}) {
        std::vector<std::string> arguments{"-t", "module"};
        if (json) arguments.push_back("--json");
        arguments.insert(arguments.end(), modules.begin(), modules.end());
        ChildResult run = check("/usr/bin/ansible-doc", arguments, environment());
        EXPECT_EQ(run.exitCode, 0) << described(run);
        EXPECT_EQ(run.err, "") << "ansible-test takes any output on stderr as a fault";
    }
}

/// ansible-test's code-smell checks: one script each, with a JSON file that
/// says which files it reads.
std::vector<std::string> codeSmellChecks() {
    // A free function, since gtest needs the names before any fixture exists. It therefore reads
    // the installed folder and none of the fixture's members.
    std::vector<std::string> names;
    // Without this the iterator below would be given a folder that does not exist and throw while
    // the tests are still being registered.
    if (ansibleTest().empty()) return names;
    for (const fs::directory_entry& entry :
         fs::directory_iterator(controllerSanity() / "code-smell"))
        if (entry.path().extension() == ".py") names.push_back(entry.path().stem().string());
    // Gives the generated tests a stable order.
    std::sort(names.begin(), names.end());
    return names;
}

// Inherits the whole set-up, so each script runs as a test of its own on a fresh copy of the
// collection.
class CodeSmellTest : public SanityTest, public ::testing::WithParamInterface<std::string> {};

// Starts from all files and narrows the list by each condition the script's JSON file sets; a path
// must meet all of them. What is left goes to the script on standard input.
TEST_P(CodeSmellTest, FindsNothing) {
    const fs::path script = controllerSanity() / "code-smell" / (GetParam() + ".py");
    // replace_extension changes the path it is called on, hence the temporary copy: the script's
    // own path is still needed below.
    const Json config =
        Json::parse(readFile(fs::path(script).replace_extension(".json")), nullptr, false);
    ASSERT_TRUE(config.is_object());
    if (config.value("disabled", false)) GTEST_SKIP() << "ansible-test does not run it";
    // Its files, chosen as ansible-test chooses them.
    std::vector<std::string> paths = m_files;
    // Folders join the list just for scripts that ask for them, and then pass through the same
    // filters as the files.
    if (config.value("include_directories", false))
        paths.insert(paths.end(), m_directories.begin(), m_directories.end());
    std::sort(paths.begin(), paths.end());
    // Works on the list by reference, so successive calls combine: each sees what the one before
    // left.
    auto keepOnly = [&paths](auto keep) {
        std::erase_if(paths, [&](auto& p) { return !keep(p); });
    };
    if (config.contains("text")) {
        // A file counts as text when it holds no NUL byte. With true such files stay, with false
        // the others do. The test for a trailing slash comes first so that a folder is kept and
        // never read as a file.
        const bool text = config.value("text", true);
        keepOnly([&](const std::string& path) {
            return endsWith(path, "/") ||
                   (readFile(m_content / path).find('\0') == std::string::npos) == text;
        });
    }
    if (config.contains("extensions")) {
        // Compared with the dot, as in ".py". A folder path ends in a slash and so has the empty
        // extension, which drops it unless the list names that.
        const std::vector<std::string> extensions = config["extensions"];
        keepOnly([&](const std::string& path) {
            return std::find(extensions.begin(), extensions.end(),
                             fs::path(path).extension().string()) != extensions.end();
        });
    }
    if (config.contains("prefixes")) {
        // One matching prefix is enough. They are compared as plain text from the collection's
        // root.
        const std::vector<std::string> prefixes = config["prefixes"];
        keepOnly([&](const std::string& path) {
            return std::any_of(prefixes.begin(), prefixes.end(),
                               [&](const std::string& prefix) { return startsWith(path, prefix); });
        });
    }
    if (config.contains("files")) {
        // Compares the last part of the path alone, so a listed name matches in whichever folder
        // it lies.
        const std::vector<std::string> names = config["files"];
        keepOnly([&](const std::string& path) {
            return std::find(names.begin(), names.end(), fs::path(path).filename().string()) !=
                   names.end();
        });
    }
    // The Python 2 checks: for the code that runs on the managed host, whose
    // Python may be 2.7 (the collection does not say otherwise).
    if (config.value("py2_compat", false)) keepOnly(isModuleCode);
    // Skipping before the run also keeps a script from being started with empty input.
    if (paths.empty())
        GTEST_SKIP() << "no file of the collection is for it, so ansible-test skips it";

    Environment variables = environment();
    // Puts Python in UTF-8 mode, so files with other than ASCII characters are read alike whatever
    // the locale.
    variables["PYTHONUTF8"] = "1";
    ChildResult run = check(kPython, {script.string()}, variables, joined(paths));
    EXPECT_EQ(run.exitCode, 0) << described(run);
    EXPECT_EQ(run.out + run.err, "") << joined(paths);
}

// One test per script found on this machine, so the number of tests follows the installed
// ansible-core.
INSTANTIATE_TEST_SUITE_P(AnsibleTest, CodeSmellTest, ::testing::ValuesIn(codeSmellChecks()),
                         [](const ::testing::TestParamInfo<std::string>& check) {
                             // gtest accepts letters, digits and underscores in a test's name,
                             // while the scripts' names contain hyphens: "a-b" becomes "a_b".
                             return std::regex_replace(check.param, std::regex("-"), "_");
                         });
// Without ansible_test the list of scripts is empty, and gtest would report a suite with no
// instances as a failure. This permits it, and the SanityTest cases still say why they were
// skipped.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(CodeSmellTest);

// Works by subtraction: from the names ansible-test lists it takes those covered above, then those
// with nothing to read, and expects none to remain.
TEST_F(SanityTest, EveryOtherCheckOfAnsibleTestHasNothingToCheckHere) {
    // What `ansible-test sanity --list-tests` runs, against what this suite
    // runs above; a check that ansible-test gains fails here until it is.
    ChildResult listed = check("/usr/bin/ansible-test", {"sanity", "--list-tests"}, environment());
    // Fatal, because an empty list after a failed call would produce misleading errors below.
    ASSERT_EQ(listed.exitCode, 0) << described(listed);
    std::set<std::string> tests;
    // A test name stands alone on its line; lines with a space in them, such as a heading, are not
    // taken for names.
    std::istringstream lines(listed.out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line.find(' ') == std::string::npos) tests.insert(line);
    // Erasing a name that was not listed is harmless, so a script that ansible-test leaves out
    // does not fail here.
    for (const std::string& name : codeSmellChecks()) tests.erase(name);
    // Exactly one must be erased, so the test also fails when ansible-test drops or renames a
    // check this suite still runs. "pep8" is the pycodestyle test above.
    for (const char* run :
         {"validate-modules", "pep8", "pylint", "yamllint", "compile", "import", "ansible-doc"})
        EXPECT_EQ(tests.erase(run), 1u) << run;
    // The rest have nothing to read in this collection, each for its reason
    // (ansible-test lists some only for ansible-core itself).
    const std::vector<std::pair<std::string, bool>> idle{
        {"pslint", files("",
                         [](const std::string& f) {
                             // The file types of PowerShell: scripts, modules and module
                             // manifests.
                             return endsWith(f, ".ps1") || endsWith(f, ".psm1") ||
                                    endsWith(f, ".psd1");
                         })
                       .empty()},
        {"shellcheck", files("", [](const std::string& f) { return endsWith(f, ".sh"); }).empty()},
        {"mypy", true},  // ansible-core's own code only
        {"integration-aliases", !fs::exists(m_content / "tests/integration")},
        {"ignores", !fs::exists(m_content / "tests/sanity")},
    };
    // A name that is not listed is ignored. A listed one is erased in either case, so a check that
    // has gained files is reported by its own message and not again as a leftover.
    for (const auto& [name, nothing] : idle)
        if (tests.erase(name) == 1) {
            EXPECT_TRUE(nothing) << name << " has files to check now: run it";
        }
    // The message names the first leftover. It is evaluated just when the expectation fails, so
    // begin() is not dereferenced on an empty set.
    EXPECT_TRUE(tests.empty()) << *tests.begin() << " is not run";
}

// Uses a smaller environment than the other tests, without ansible-test's configuration or its
// restricted PYTHONPATH.
TEST_F(SanityTest, AnsibleLintPassesAtTheProductionProfile) {
    // Tested separately from ansible_test, since the linter can be missing where that is
    // installed.
    if (!fs::exists("/usr/bin/ansible-lint")) SKIP_UNLESS_CI("ansible-lint is not installed");
    // As a maintainer runs it: in the collection's folder, with Ansible's own
    // settings, the collection found where it lies.
    const Environment variables{{"PATH", "/usr/bin:/bin"},
                                {"HOME", (m_folder / "home").string()},
                                {"LC_ALL", "C.UTF-8"},
                                {"ANSIBLE_COLLECTIONS_PATH", m_folder.path().string()}};
    ChildResult run =
        check("/usr/bin/ansible-lint", {"--offline", "--profile", "production"}, variables);
    // The exit code and the closing message are both required: the message confirms that the
    // production profile was the one applied. It is looked for in both streams joined, so it does
    // not matter which one carries it.
    EXPECT_EQ(run.exitCode, 0) << described(run);
    EXPECT_NE((run.out + run.err).find("Passed with production profile"), std::string::npos)
        << described(run);
}

}  // namespace
}  // namespace archvane::ansible::testing
