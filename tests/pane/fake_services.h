#pragma once

// Fakes for the pane controller, scripted by data: tool output keyed by
// argv, kernel parameters keyed by name, the files that exist, the boot
// configuration file's dictionary and the firmware variables. Everything the
// controller asks of its world is written, in order, to one journal, so a
// test states a scenario as data and compares what happened as a list.
//
// Free of any test framework, so the fuzz target can drive the controller
// through the same rig.

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "pane/ArchvanePref.h"
#include "platform/authorization.h"
#include "platform/bundle.h"
#include "platform/controls.h"
#include "platform/host_services.h"
#include "platform/mac_paths.h"
#include "platform/preference_pane.h"
#include "platform/system_services.h"

namespace archvane::fakes {

using platform::Bytes;
using platform::PlistDictionary;
using platform::PlistValue;

inline Bytes bytesOf(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

inline std::string joined(const std::vector<std::string>& words) {
    std::string line;
    for (const auto& word : words) {
        if (!line.empty()) line += ' ';
        line += word;
    }
    return line;
}

/// Everything the controller asked for, in order: one line per call.
struct Journal {
    std::vector<std::string> entries;

    void add(std::string entry) { entries.push_back(std::move(entry)); }
    /// The entries that begin with `prefix`, in order.
    std::vector<std::string> matching(std::string_view prefix) const {
        std::vector<std::string> found;
        for (const auto& entry : entries)
            if (entry.starts_with(prefix)) found.push_back(entry);
        return found;
    }
    std::size_t count(std::string_view prefix) const { return matching(prefix).size(); }
    void clear() { entries.clear(); }
};

using platform::kLipoPath;
using platform::kNvramPath;
using platform::kSystemSetupPath;
inline constexpr const char* kBootPlistPath = platform::kBootConfigurationPath;
inline const std::vector<std::string> kNvramRead = {kNvramPath, "-xp"};
inline const std::vector<std::string> kLipoInfo = {kLipoPath, "-info", "/mach_kernel"};
inline constexpr const char* kParseError =
    "The data couldn't be read because it isn't in the correct format.";

/// The fake's own property-list text: a header line, then key=value lines of
/// string values, newlines and backslashes escaped. The fuzz target replaces
/// it with the real parser.
inline constexpr std::string_view kFakePlistHeader = "FAKEPLIST\n";

inline Bytes encodeFakePlist(const PlistDictionary& dictionary) {
    std::string text(kFakePlistHeader);
    for (const auto& [key, value] : dictionary) {
        const std::string* string = value.string();
        if (!string) continue;
        text += key + "=";
        for (char c : *string) {
            if (c == '\\')
                text += "\\\\";
            else if (c == '\n')
                text += "\\n";
            else
                text += c;
        }
        text += '\n';
    }
    return bytesOf(text);
}

inline std::string decodeFakeValue(const std::string& text) {
    std::string value;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            value += text[i + 1] == 'n' ? '\n' : text[i + 1];
            ++i;
        } else {
            value += text[i];
        }
    }
    return value;
}

class FakePipe : public platform::Pipe {
  public:
    explicit FakePipe(Journal& journal) : m_journal(journal) {}
    Bytes readDataToEndOfFile() override {
        m_journal.add("read output");
        return std::move(contents);
    }
    Bytes contents;  // what the child wrote

  private:
    Journal& m_journal;
};

class FakeSystem;

class FakeTask : public platform::Task {
  public:
    explicit FakeTask(FakeSystem& system) : m_system(system) {}
    void setLaunchPath(std::string path) override { m_path = std::move(path); }
    void setArguments(std::vector<std::string> arguments) override {
        m_arguments = std::move(arguments);
    }
    void setStandardOutput(platform::Pipe& pipe) override {
        m_pipe = dynamic_cast<FakePipe*>(&pipe);
    }
    void launch() override;
    void waitUntilExit() override;
    int terminationStatus() const override { return 0; }

  private:
    FakeSystem& m_system;
    std::string m_path;
    std::vector<std::string> m_arguments;
    FakePipe* m_pipe = nullptr;
};

class FakeScript : public platform::Script {
  public:
    FakeScript(Journal& journal, std::string source, std::optional<platform::Error> error)
        : m_journal(journal), m_source(std::move(source)), m_error(std::move(error)) {}
    std::optional<platform::Error> execute() override {
        m_journal.add("execute script " + m_source);
        return m_error;
    }

  private:
    Journal& m_journal;
    std::string m_source;
    std::optional<platform::Error> m_error;
};

/// The machine as data, and a journal of every question asked of it.
class FakeSystem : public platform::SystemServices {
  public:
    explicit FakeSystem(Journal& log) : journal(log) {}

    Journal& journal;

    // --- The machine ---------------------------------------------------------
    std::set<std::string> files;                           // paths that exist
    std::map<std::vector<std::string>, Bytes> toolOutput;  // argv (path first) -> stdout
    std::map<std::string, std::string> stringParameters;   // missing: the query fails
    std::map<std::string, std::int32_t> integerParameters;
    std::set<std::string> valueReadFails;  // the size query works, the value read fails
    /// What the boot configuration file reads as, when it exists; nothing
    /// means it cannot be read as a dictionary.
    std::optional<PlistDictionary> bootConfiguration;
    /// Bytes that parse to a given result with no error (nothing: the parser
    /// gives nothing and reports no error).
    std::map<Bytes, std::optional<PlistValue>> parsedWithoutError;
    /// When set, property lists are parsed by it in place of the fake's own
    /// text form, and the boot configuration file is read from
    /// `bootConfigurationBytes` through it.
    std::function<std::optional<PlistValue>(const Bytes&, std::string* error)> parser;
    Bytes bootConfigurationBytes;
    std::int32_t systemVersion = 0x1068;
    bool pipesAvailable = true;
    bool suddenTerminationOffered = true;

    // --- Privileged launches -----------------------------------------------------
    std::int32_t privilegedStatus = platform::kAuthorizationSuccess;
    /// What `wait` reaps after a launch that started a child.
    std::optional<platform::ReapedChild> reapedChild = platform::ReapedChild{4242, true, 0};
    /// The same for one tool (by path), in place of `reapedChild`; and that
    /// tool's launch status in place of `privilegedStatus`.
    std::map<std::string, std::optional<platform::ReapedChild>> reapedChildOf;
    std::map<std::string, std::int32_t> privilegedStatusOf;
    /// Whether a clean privileged nvram write changes what "nvram -xp"
    /// prints (no: the output stays as a test set it).
    bool nvramWritesChangeOutput = true;
    /// Whether nvram writes the variable before it ends however it ends (a
    /// tool that writes and then exits non-zero, is killed or hangs), not
    /// only when it exits cleanly.
    bool nvramWritesBeforeItEnds = false;
    std::optional<platform::Error> scriptError;

    // --- What the controller did to the machine ----------------------------------
    int suddenTerminationDepth = 0;
    std::vector<std::string> privilegedArguments;  // each launch: path and arguments

    /// Sets the firmware variables that "nvram -xp" prints.
    void setFirmwareVariables(const PlistDictionary& variables) {
        m_firmware = variables;
        toolOutput[kNvramRead] = encodeFakePlist(variables);
    }
    const PlistDictionary& firmwareVariables() const { return m_firmware; }

    // --- SystemServices ------------------------------------------------------------

    int sysctlByName(const std::string& name, void* value, std::size_t* size) override {
        journal.add(std::string("sysctl ") + name + (value ? "" : " size"));
        if (auto it = integerParameters.find(name); it != integerParameters.end()) {
            if (!value) {
                *size = sizeof(std::int32_t);
                return 0;
            }
            if (*size != sizeof(std::int32_t)) return -1;
            std::memcpy(value, &it->second, sizeof(std::int32_t));
            return 0;
        }
        auto it = stringParameters.find(name);
        if (it == stringParameters.end()) return -1;
        const std::size_t needed = it->second.size() + 1;
        if (!value) {
            *size = needed;
            return 0;
        }
        if (valueReadFails.contains(name) || *size < needed) return -1;
        std::memcpy(value, it->second.c_str(), needed);
        *size = needed;
        return 0;
    }

    std::int16_t gestalt(std::uint32_t selector, std::int32_t* response) override {
        journal.add("gestalt");
        if (selector != platform::kGestaltSystemVersion) return -5551;
        *response = systemVersion;
        return 0;
    }

    bool fileExistsAtPath(const std::string& path) override {
        journal.add("exists " + path);
        return files.contains(path);
    }

    std::optional<PlistDictionary> dictionaryWithContentsOfFile(const std::string& path) override {
        journal.add("read file " + path);
        if (path != kBootPlistPath || !files.contains(path)) return std::nullopt;
        if (parser) {
            std::string why;
            std::optional<PlistValue> value = parser(bootConfigurationBytes, &why);
            if (!value || !value->isDictionary()) return std::nullopt;
            return *value->dictionary();
        }
        return bootConfiguration;
    }

    std::optional<PlistValue> propertyListWithData(const Bytes& data,
                                                   std::optional<platform::Error>* error) override {
        journal.add("parse");
        if (parser) {
            std::string why;
            std::optional<PlistValue> value = parser(data, &why);
            if (!value && error) *error = platform::Error{why};
            return value;
        }
        if (auto it = parsedWithoutError.find(data); it != parsedWithoutError.end())
            return it->second;
        const std::string text(data.begin(), data.end());
        if (text.starts_with(kFakePlistHeader)) {
            PlistDictionary dictionary;
            std::size_t at = kFakePlistHeader.size();
            while (at < text.size()) {
                std::size_t end = text.find('\n', at);
                if (end == std::string::npos) end = text.size();
                std::string line = text.substr(at, end - at);
                if (std::size_t equals = line.find('='); equals != std::string::npos)
                    dictionary[line.substr(0, equals)] = decodeFakeValue(line.substr(equals + 1));
                at = end + 1;
            }
            return PlistValue(dictionary);
        }
        if (error) *error = platform::Error{kParseError};
        return std::nullopt;
    }

    std::unique_ptr<platform::Pipe> makePipe() override {
        journal.add("make pipe");
        if (!pipesAvailable) return nullptr;
        return std::make_unique<FakePipe>(journal);
    }

    std::unique_ptr<platform::Task> makeTask() override {
        journal.add("make task");
        return std::make_unique<FakeTask>(*this);
    }

    std::int32_t authorizationExecuteWithPrivileges(
        platform::AuthorizationRef authorization, const std::string& path, std::uint32_t flags,
        const std::vector<std::string>& arguments) override {
        std::vector<std::string> argv{path};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        journal.add("privileged " + joined(argv) + " (ref " + std::to_string(authorization.id) +
                    ", flags " + std::to_string(flags) + ")");
        privilegedArguments.push_back(joined(argv));
        auto status = privilegedStatusOf.find(path);
        const std::int32_t launched =
            status != privilegedStatusOf.end() ? status->second : privilegedStatus;
        if (launched != platform::kAuthorizationSuccess) return launched;
        m_childPending = true;
        auto own = reapedChildOf.find(path);
        m_pendingChild = own != reapedChildOf.end() ? own->second : reapedChild;
        // A clean exit of nvram writes the variable, as the real tool does.
        const bool writes =
            nvramWritesBeforeItEnds || (m_pendingChild && m_pendingChild->succeeded());
        if (path == kNvramPath && arguments.size() == 1 && writes && nvramWritesChangeOutput) {
            const std::string& assignment = arguments.front();
            if (std::size_t equals = assignment.find('='); equals != std::string::npos) {
                m_firmware[assignment.substr(0, equals)] = assignment.substr(equals + 1);
                setFirmwareVariables(m_firmware);
            }
        }
        return platform::kAuthorizationSuccess;
    }

    std::optional<platform::ReapedChild> wait() override {
        journal.add("wait");
        if (!m_childPending) return std::nullopt;
        m_childPending = false;
        return m_pendingChild;
    }

    std::unique_ptr<platform::Script> scriptWithSource(std::string source) override {
        journal.add("make script " + source);
        return std::make_unique<FakeScript>(journal, std::move(source), scriptError);
    }

    bool offersSuddenTermination() const override { return suddenTerminationOffered; }
    void disableSuddenTermination() override {
        journal.add("disable sudden termination");
        ++suddenTerminationDepth;
    }
    void enableSuddenTermination() override {
        journal.add("enable sudden termination");
        --suddenTerminationDepth;
    }

  private:
    friend class FakeTask;
    PlistDictionary m_firmware;
    bool m_childPending = false;
    std::optional<platform::ReapedChild> m_pendingChild;
};

inline void FakeTask::launch() {
    std::vector<std::string> argv{m_path};
    argv.insert(argv.end(), m_arguments.begin(), m_arguments.end());
    m_system.journal.add("run " + joined(argv));
    if (!m_system.files.contains(m_path))
        throw platform::LaunchException("launch path not accessible: " + m_path);
    auto it = m_system.toolOutput.find(argv);
    if (m_pipe && it != m_system.toolOutput.end()) m_pipe->contents = it->second;
}

inline void FakeTask::waitUntilExit() {
    m_system.journal.add("wait for " + m_path);
}

/// The pane's bundle: its information and its strings table.
class FakeBundle : public platform::Bundle {
  public:
    explicit FakeBundle(Journal& journal) : m_journal(journal) {}

    PlistDictionary info;
    PlistDictionary localizedInfo;
    std::map<std::string, std::string> strings;  // the "ArchvanePref" table

    std::string bundlePath() const override { return "/Library/PreferencePanes/Archvane.prefPane"; }
    const PlistDictionary& infoDictionary() const override { return info; }
    const PlistDictionary& localizedInfoDictionary() const override { return localizedInfo; }
    std::string localizedStringForKey(const std::string& key, const std::string& value,
                                      const std::string& table) const override {
        if (table != "ArchvanePref" || !value.empty()) {
            m_journal.add("localize from table '" + table + "' with default '" + value + "' " +
                          key);
            return key;
        }
        m_journal.add("localize " + key);
        auto it = strings.find(key);
        return it == strings.end() ? key : it->second;
    }

  private:
    Journal& m_journal;
};

struct FakeAlerts : platform::Alerts {
    explicit FakeAlerts(Journal& log) : journal(log) {}
    Journal& journal;
    struct Sheet {
        std::string title;
        platform::Window* window;
        std::string message;
    };
    struct Panel {
        std::string title, message, defaultButton, alternateButton, otherButton;
    };
    std::vector<Sheet> sheets;
    std::vector<Panel> panels;
    int panelAnswer = platform::kAlertDefaultReturn;

    void beginAlertSheet(const std::string& title, platform::Window* window,
                         const std::string& message) override {
        journal.add("sheet " + title);
        sheets.push_back({title, window, message});
    }
    int runAlertPanel(const std::string& title, const std::string& message,
                      const std::string& defaultButton, const std::string& alternateButton,
                      const std::string& otherButton) override {
        journal.add("panel " + title);
        panels.push_back({title, message, defaultButton, alternateButton, otherButton});
        return panelAnswer;
    }
};

/// A queue of deferred calls, run only when a test drains it.
struct FakeRunLoop : platform::RunLoop {
    explicit FakeRunLoop(Journal& log) : journal(log) {}
    Journal& journal;
    struct Call {
        std::string selector;
        platform::Responder* target;
        platform::Argument argument;
        int order;
        std::vector<std::string> modes;
    };
    std::deque<Call> queue;

    void performSelector(std::string selector, platform::Responder& target,
                         platform::Argument argument, int order,
                         std::vector<std::string> modes) override {
        journal.add("defer " + selector);
        queue.push_back(
            {std::move(selector), &target, std::move(argument), order, std::move(modes)});
    }
    /// Runs the calls due in the default mode, as the next pass of the loop.
    void drain() {
        while (!queue.empty()) {
            Call call = std::move(queue.front());
            queue.pop_front();
            journal.add("perform " + call.selector);
            call.target->performAction(call.selector, call.argument);
        }
    }
};

struct FakeLog : platform::SystemLog {
    explicit FakeLog(Journal& log) : journal(log) {}
    Journal& journal;
    std::vector<std::string> lines;
    void writeLine(const std::string& line) override {
        journal.add("log " + line);
        lines.push_back(line);
    }
};

struct FakeAuthority : platform::Authority {
    std::uint64_t next = 7;
    std::vector<std::uint64_t> live;
    platform::AuthorizationRights lastRights;
    platform::AuthorizationResult authorize(const platform::AuthorizationRights& rights,
                                            const std::string& user,
                                            std::string& password) override {
        const bool ok = user == "admin" && password == "secret";
        password.assign(password.size(), '\0');
        if (!ok) return {platform::AuthorizationOutcome::Denied, {}, "Sorry."};
        lastRights = rights;
        live.push_back(next);
        return {platform::AuthorizationOutcome::Succeeded, platform::AuthorizationRef{next++}, {}};
    }
    bool isAuthorized(platform::AuthorizationRef ref, const std::string&) override {
        return std::find(live.begin(), live.end(), ref.id) != live.end();
    }
    void free(platform::AuthorizationRef ref) override { std::erase(live, ref.id); }
    std::vector<std::string> administrators() override { return {"admin"}; }
};

/// A whole pane as a host would set it up: the controls of the interface
/// resource, connected to a controller that sees only fakes. The machine
/// starts as a supported 64-bit-capable Mac running the 32-bit kernel with
/// every tool present and no architecture named anywhere.
struct PaneRig {
    Journal journal;
    FakeSystem system{journal};
    FakeBundle bundle{journal};
    FakeAlerts alerts{journal};
    FakeRunLoop runLoop{journal};
    FakeLog log{journal};
    platform::AssertionHandler assertionHandler{log};
    platform::Window window{"System Preferences"};
    platform::View mainView;
    FakeAuthority authority;

    platform::Matrix switcher;
    platform::TextField warning;
    platform::Button restartButton;
    platform::AuthorizationView lock{authority};
    platform::TextField version;
    platform::TextField copyright;

    std::unique_ptr<ArchvanePref> pane;

    static constexpr const char* kRestartNotice =
        "The new setting takes effect when you restart your computer.";

    PaneRig() {
        system.files = {kLipoPath, kNvramPath, kSystemSetupPath};
        system.stringParameters = {{"hw.machine", "i386"}, {"hw.model", "MacBookPro5,1"}};
        system.integerParameters = {{"hw.cpu64bit_capable", 1}};
        system.toolOutput[kLipoInfo] =
            bytesOf("Architectures in the fat file: /mach_kernel are: x86_64 i386 \n");
        system.setFirmwareVariables({});

        bundle.info = {{"CFBundleVersion", "1.0"},
                       {"NSHumanReadableCopyright", "Copyright (English)"}};
        bundle.localizedInfo = {{"CFBundleVersion", "1.0"},
                                {"NSHumanReadableCopyright", "Copyright (localized)"}};

        mainView.setWindow(&window);

        // As the interface resource leaves them.
        switcher.setIdentifier("switcher");
        switcher.setEnabled(false);
        switcher.selectCellAtRow(0, 0);
        warning.setHidden(true);
        warning.setStringValue(kRestartNotice);

        pane = std::make_unique<ArchvanePref>(platform::PaneEnvironment{
            system, bundle, alerts, runLoop, log, assertionHandler, mainView});
        switcher.setTarget(pane.get());
        switcher.setAction("switchCPUArchitecture:");
        restartButton.setTarget(pane.get());
        restartButton.setAction("reboot:");
        connectAll();
    }

    void connectAll() {
        pane->connectOutlet("_switcherMatrix", switcher);
        pane->connectOutlet("_rebootWarningTxt", warning);
        pane->connectOutlet("_rebootButton", restartButton);
        pane->connectOutlet("_authorizationView", lock);
        pane->connectOutlet("_versionTxt", version);
        pane->connectOutlet("_copyrightTxt", copyright);
    }

    void load() { pane->mainViewDidLoad(); }
    bool unlock() {
        std::string password = "secret";
        return lock.userUnlock("admin", password).outcome ==
               platform::AuthorizationOutcome::Succeeded;
    }

    /// The tools that ran, as "path arg...".
    std::vector<std::string> childRuns() const {
        std::vector<std::string> runs;
        for (const auto& entry : journal.matching("run ")) runs.push_back(entry.substr(4));
        return runs;
    }
};

}  // namespace archvane::fakes
