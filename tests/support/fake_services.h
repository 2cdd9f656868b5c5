// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Fakes of the platform's services, scripted by data: tool output keyed by
// argv, kernel parameters keyed by name, the files that exist, the boot
// configuration file's dictionary and the firmware variables. Everything the
// code under test asks of its world is written, in order, to one journal, so
// a test states a scenario as data and compares what happened as a list.
//
// Free of any test framework: the fuzz targets and the benchmarks use them
// as the tests do.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/authorization.h"
#include "platform/bundle.h"
#include "platform/controls.h"
#include "platform/host_services.h"
#include "platform/mac_paths.h"
#include "platform/system_services.h"
#include "tests/support/files.h"

namespace archvane::fakes {

using platform::Bytes;
using platform::PlistDictionary;
using platform::PlistValue;

using testing::bytesOf;

/// The words joined with single spaces.
std::string joined(const std::vector<std::string>& words);

/// Everything the code under test asked for, in order: one line per call.
struct Journal {
    std::vector<std::string> entries;
    /// Whether entries are kept. A benchmark that runs a scenario thousands
    /// of times keeps none, so that the journal does not pile up.
    bool keeping = true;

    void add(std::string entry) {
        if (keeping) entries.push_back(std::move(entry));
    }
    /// The entries that begin with `prefix`, in order.
    std::vector<std::string> matching(std::string_view prefix) const;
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
/// string values, newlines and backslashes escaped. FakeSystem::parser
/// replaces it with a real parser.
inline constexpr std::string_view kFakePlistHeader = "FAKEPLIST\n";

Bytes encodeFakePlist(const PlistDictionary& dictionary);

/// The project's property-list module (plist/), as FakeSystem::parser.
std::optional<PlistValue> parseWithPlistModule(const Bytes& bytes, std::string* error);

class FakePipe : public platform::Pipe {
  public:
    explicit FakePipe(Journal& journal) : m_journal(journal) {}
    Bytes readDataToEndOfFile() override;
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
    FakeScript(Journal& journal, std::string source, std::optional<platform::Failure> error)
        : m_journal(journal), m_source(std::move(source)), m_error(std::move(error)) {}
    std::optional<platform::Failure> execute() override;

  private:
    Journal& m_journal;
    std::string m_source;
    std::optional<platform::Failure> m_error;
};

/// The machine as data, and a journal of every question asked of it. Made
/// without a journal, it answers as a machine that has nothing: no files,
/// no kernel parameters, no tool output.
class FakeSystem : public platform::SystemServices {
  private:
    Journal m_ownJournal;  // first, so that it exists before `journal` is bound to it

  public:
    /// With a journal of its own.
    FakeSystem() : journal(m_ownJournal) {}
    /// With the journal of the scenario's other fakes.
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
    std::optional<platform::Failure> scriptError;

    // --- What the code under test did to the machine -----------------------------
    int suddenTerminationDepth = 0;
    std::vector<std::string> privilegedArguments;  // each launch: path and arguments
    int toolRuns = 0;  // tasks launched, or tried (none of them is a process)

    /// Makes this the Mac most scenarios start from: a supported,
    /// 64-bit-capable MacBookPro5,1 on 10.6.8 running the 32-bit kernel, with
    /// every tool present, a kernel file of both architectures and no
    /// architecture named anywhere (no firmware variables).
    void setUpSupportedMac();
    /// Sets the firmware variables that "nvram -xp" prints.
    void setFirmwareVariables(const PlistDictionary& variables);
    const PlistDictionary& firmwareVariables() const { return m_firmware; }

    // --- SystemServices ------------------------------------------------------------

    int sysctlByName(const std::string& name, void* value, std::size_t* size) override;
    std::int16_t gestalt(std::uint32_t selector, std::int32_t* response) override;
    bool fileExistsAtPath(const std::string& path) override;
    std::optional<PlistDictionary> dictionaryWithContentsOfFile(const std::string& path) override;
    std::optional<PlistValue> propertyListWithData(
        const Bytes& data, std::optional<platform::Failure>* error) override;
    std::unique_ptr<platform::Pipe> makePipe() override;
    std::unique_ptr<platform::Task> makeTask() override;
    std::int32_t authorizationExecuteWithPrivileges(
        platform::AuthorizationRef authorization, const std::string& path, std::uint32_t flags,
        const std::vector<std::string>& arguments) override;
    std::optional<platform::ReapedChild> wait() override;
    std::unique_ptr<platform::Script> scriptWithSource(std::string source) override;
    bool offersSuddenTermination() const override { return suddenTerminationOffered; }
    void disableSuddenTermination() override;
    void enableSuddenTermination() override;

  private:
    friend class FakeTask;
    PlistDictionary m_firmware;
    bool m_childPending = false;
    std::optional<platform::ReapedChild> m_pendingChild;
};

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
                                      const std::string& table) const override;

  private:
    Journal& m_journal;
};

/// Records every alert and answers each panel with `panelAnswer`.
class FakeAlerts : public platform::Alerts {
  private:
    Journal m_ownJournal;  // first, so that it exists before `journal` is bound to it

  public:
    /// With a journal of its own.
    FakeAlerts() : journal(m_ownJournal) {}
    /// With the journal of the scenario's other fakes.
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
    int count = 0;  // alerts shown, sheets and panels

    void beginAlertSheet(const std::string& title, platform::Window* window,
                         const std::string& message) override;
    int runAlertPanel(const std::string& title, const std::string& message,
                      const std::string& defaultButton, const std::string& alternateButton,
                      const std::string& otherButton) override;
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
                         std::vector<std::string> modes) override;
    /// Runs the calls due in the default mode, as the next pass of the loop.
    void drain();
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

/// Grants to its administrators, each with their password; every grant
/// stays live until it is freed or lapses.
struct FakeAuthority : platform::Authority {
    /// The administrators and their passwords; none: nobody can unlock.
    std::map<std::string, std::string> passwords = {{"admin", "secret"}};
    std::uint64_t next = 7;  // the next grant's ref
    std::vector<std::uint64_t> live;
    platform::AuthorizationRights lastRights;

    /// Every grant lapses, as when the authority's timeout has passed.
    void lapse() { live.clear(); }

    platform::AuthorizationResult authorize(const platform::AuthorizationRights& rights,
                                            const std::string& user,
                                            std::string& password) override;
    bool isAuthorized(platform::AuthorizationRef ref, const std::string&) override;
    void free(platform::AuthorizationRef ref) override { std::erase(live, ref.id); }
    std::vector<std::string> administrators() override;
};

}  // namespace archvane::fakes
