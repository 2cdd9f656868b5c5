// SPDX-License-Identifier: GPL-3.0-or-later
#include "pane/ArchvanePref.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string_view>

#include "pane/names.h"
#include "platform/bundle.h"
#include "platform/host_services.h"
#include "platform/mac_paths.h"
#include "platform/utf8_check.h"

namespace archvane {

using platform::Bytes;

namespace {

using platform::kBootConfigurationPath;
using platform::kKernelPath;
using platform::kLipoPath;
using platform::kNvramPath;
using platform::kSystemSetupPath;

constexpr const char* kMissingToolMessage =
    "This preference pane requires the following command line tools: /usr/bin/lipo and "
    "/usr/sbin/nvram. Since your computer is missing one of these tools for some reason, this "
    "pane cannot do anything.";
constexpr const char* kMissingToolTitle = "Sorry, but a required tool was not found.";

constexpr const char* kRestartMessage64Bit =
    "Your computer will use the 64-bit version of the kernel after restarting.";
constexpr const char* kRestartMessage32Bit =
    "Your computer will use the 32-bit version of the kernel after restarting.";
constexpr const char* kRestartTitle = "Are you sure you want to restart your computer?";

// Resets the system's own kernel boot architecture setting, so that the
// firmware variable decides. Lives for the whole run.
const std::vector<std::string> defaultKernelBootArchArgs = {"-setkernelbootarchitecture",
                                                            "default"};

// The oldest system version that ships the 64-bit kernel: anything greater
// than 10.5.F in binary-coded decimal, that is 10.6.0 or later.
constexpr std::int32_t kLastVersionBeforeSnowLeopard = 0x105F;

constexpr std::string_view sourceFileName() {
    std::string_view path = __FILE__;
    std::size_t slash = path.find_last_of('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool contains(const std::string& text, std::string_view word) {
    return text.find(word) != std::string::npos;
}

bool contains(const Bytes& bytes, std::string_view word) {
    return std::search(bytes.begin(), bytes.end(), word.begin(), word.end()) != bytes.end();
}

// Reads a string kernel parameter the way the system asks for one: a size
// query, then the value into a buffer of that size. Nothing when either call
// fails.
std::optional<std::string> stringKernelParameter(platform::SystemServices& system,
                                                 const std::string& name) {
    std::size_t size = 0;
    if (system.sysctlByName(name, nullptr, &size) != 0) return std::nullopt;
    if (size == 0) return std::string();  // an empty value: a null buffer would be a size query
    std::vector<char> buffer(size, '\0');
    std::size_t copied = size;
    if (system.sysctlByName(name, buffer.data(), &copied) != 0) return std::nullopt;
    auto end = buffer.begin() + static_cast<std::ptrdiff_t>(std::min(copied, size));
    return std::string(buffer.begin(), std::find(buffer.begin(), end, '\0'));
}

bool isAscii(const std::string& text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The models that have a 64-bit CPU but do not start the 64-bit kernel. The
// first family whose name the identifier begins with decides; within it a
// listed number pair rules the model out.
struct ModelRule {
    std::string_view family;
    std::vector<std::string_view> unsupportedPairs;
};

const std::array<ModelRule, 5>& modelRules() {
    static const std::array<ModelRule, 5> rules = {{
        {"Macmini", {"1,1", "2,1", "3,1"}},
        {"MacBook", {"2,1", "2,2", "3,1"}},
        {"iMac", {"5,1", "5,2", "6,1", "7,1"}},
        {"MacPro", {"1,1", "2,1"}},
        {"Xserve", {"1,1"}},
    }};
    return rules;
}

// "MacBookPro12,1" holds the number pair "12,1": everything from the first
// digit on. An identifier without digits has no pair.
std::string_view numberPair(std::string_view identifier) {
    std::size_t first = identifier.find_first_of("0123456789");
    return first == std::string_view::npos ? std::string_view() : identifier.substr(first);
}

bool isBlank(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// Restores sudden termination on every way out of an action, an exception
// from a tool that cannot be started included, so the calls stay balanced.
class SuddenTerminationGuard {
  public:
    explicit SuddenTerminationGuard(platform::SystemServices& system)
        : m_system(system), m_offered(system.offersSuddenTermination()) {
        if (m_offered) m_system.disableSuddenTermination();
    }
    ~SuddenTerminationGuard() {
        if (m_offered) m_system.enableSuddenTermination();
    }
    SuddenTerminationGuard(const SuddenTerminationGuard&) = delete;
    SuddenTerminationGuard& operator=(const SuddenTerminationGuard&) = delete;

  private:
    platform::SystemServices& m_system;
    bool m_offered;
};

}  // namespace

const char* warningKey(SupportWarning warning) {
    switch (warning) {
        case SupportWarning::None:
            return "";
        case SupportWarning::Cpu:
            return pane::kCpuWarningKey;
        case SupportWarning::Model:
            return pane::kModelWarningKey;
        case SupportWarning::Missing64BitKernel:
            return pane::kMissing64BitKernelWarningKey;
        case SupportWarning::OldSystem:
            return pane::kOldSystemWarningKey;
    }
    return "";
}

// --- Loading -------------------------------------------------------------------

void ArchvanePref::mainViewDidLoad() {
    const platform::AuthorizationRights rights = {
        platform::AuthorizationItem{platform::kAuthorizationRightAdmin, {}, 0}};
    const platform::Bundle& bundle = bundleForClass();

    // A missing key reaches the label as nothing, which it shows as empty.
    _versionTxt->setStringValue(platform::stringForKey(bundle.infoDictionary(), "CFBundleVersion"));
    _copyrightTxt->setStringValue(
        platform::stringForKey(bundle.localizedInfoDictionary(), "NSHumanReadableCopyright"));

    if (userHasRequiredCommandLineToolsInstalled()) {
        _authorizationView->setAuthorizationRights(rights);
        _authorizationView->setDelegate(this);
        _authorizationView->updateStatus();
        _authorizationView->setAutoupdate(true);

        ActionLog action;
        if (willBoot64Bit(action)) {
            _switcherMatrix->selectCellAtRow(1, 0);
            _switcherMatrix->cellAtRow(0, 0)->setState(platform::kOffState);
        } else {
            _switcherMatrix->selectCellAtRow(0, 0);
        }
    } else {
        const std::string message = localized(kMissingToolMessage);
        const std::string title = localized(kMissingToolTitle);
        environment().alerts.beginAlertSheet(title, mainView().window(), message);

        _switcherMatrix->setEnabled(false);
        _rebootButton->setEnabled(false);
        _authorizationView->setEnabled(false);
    }
}

// --- Locking and unlocking ------------------------------------------------------

void ArchvanePref::authorizationViewDidAuthorize(platform::AuthorizationView&) {
    _switcherMatrix->setEnabled(true);

    // Each question is asked only when the verdict's order reaches it.
    ActionLog action;
    SupportVerdict verdict;
    verdict.allows32Bit = kernelHas32BitVersion(action);
    if (!verdict.allows32Bit) _switcherMatrix->cellAtRow(0, 0)->setEnabled(false);

    if (!cpuSupports64Bit()) {
        verdict.warning = SupportWarning::Cpu;
    } else if (kernelHas64BitVersion(action)) {
        if (isComputerProbablySupportedBy64BitKernel())
            verdict.allows64Bit = true;
        else
            verdict.warning = SupportWarning::Model;
    } else {
        std::int32_t version = 0;  // a failed query counts as an old system
        environment().system.gestalt(platform::kGestaltSystemVersion, &version);
        verdict.warning = version > kLastVersionBeforeSnowLeopard
                              ? SupportWarning::Missing64BitKernel
                              : SupportWarning::OldSystem;
    }

    if (verdict.allows64Bit) return;

    _rebootWarningTxt->setStringValue(localized(warningKey(verdict.warning)));
    _rebootWarningTxt->setHidden(false);
    _switcherMatrix->cellAtRow(1, 0)->setEnabled(false);
}

void ArchvanePref::authorizationViewDidDeauthorize(platform::AuthorizationView&) {
    _switcherMatrix->setEnabled(false);
}

// --- Switching --------------------------------------------------------------------

void ArchvanePref::switchCPUArchitecture(platform::Control*) {
    platform::SystemServices& system = environment().system;
    SuddenTerminationGuard guard(system);
    ActionLog action;

    const int pickedRow = _switcherMatrix->selectedRow();
    const bool wants64Bit = pickedRow == 1;
    // One read of the firmware variables answers the next start and gives
    // the boot arguments to keep.
    const std::optional<platform::PlistDictionary> variables = nvram(action);
    if (nextStartIs64Bit(variables) == wants64Bit) return;

    const platform::AuthorizationRef authorization =
        _authorizationView->authorization()->authorizationRef();
    const std::string argument = bootArgsArgument(variables, wants64Bit);
    const std::int32_t status =
        system.authorizationExecuteWithPrivileges(authorization, kNvramPath, 0, {argument});
    // Reaped whatever the status, so no child is left behind. A launch that
    // failed wrote nothing. One that started and did not end cleanly (nvram
    // exits non-zero when the firmware refuses the value; a tool may write
    // and then be killed, or be reaped by someone else) may have written:
    // the next start is asked again, and only a pick that still did not take
    // is undone.
    const std::optional<platform::ReapedChild> child = system.wait();
    const bool launched = status == platform::kAuthorizationSuccess;
    const bool endedCleanly = launched && child && child->succeeded();
    const platform::Number otherRow{pickedRow == 1 ? 0 : 1};

    if (!launched || (!endedCleanly && willBoot64Bit(action) != wants64Bit)) {
        environment().runLoop.performSelector(pane::kSwitchBack, *this, otherRow, 0,
                                              {platform::kDefaultRunLoopMode});
        return;
    }

    if (system.fileExistsAtPath(kSystemSetupPath)) {
        // This clears the system's own setting, which the boot configuration
        // file holds and which outranks the firmware variable. When it
        // fails, the next start is asked again: if the old setting still
        // decides it, the pick did not take, as for a failed write.
        const std::int32_t resetStatus = system.authorizationExecuteWithPrivileges(
            authorization, kSystemSetupPath, 0, defaultKernelBootArchArgs);
        const std::optional<platform::ReapedChild> reset = system.wait();
        const bool resetDone =
            resetStatus == platform::kAuthorizationSuccess && reset && reset->succeeded();
        if (!resetDone && willBoot64Bit(action) != wants64Bit) {
            environment().runLoop.performSelector(pane::kSwitchBack, *this, otherRow, 0,
                                                  {platform::kDefaultRunLoopMode});
            return;
        }
    } else if (system.fileExistsAtPath(kBootConfigurationPath) &&
               willBoot64Bit(action) != wants64Bit) {
        // Without the tool the system's own setting cannot be reset: where
        // the boot configuration file names the other kernel, it still
        // decides the next start, and the pick did not take.
        environment().runLoop.performSelector(pane::kSwitchBack, *this, otherRow, 0,
                                              {platform::kDefaultRunLoopMode});
        return;
    }
    _rebootWarningTxt->setHidden(false);
}

void ArchvanePref::switchBack(const platform::Number& row) {
    _switcherMatrix->selectCellAtRow(row.intValue(), 0);
}

std::string ArchvanePref::bootArgsArgument(
    const std::optional<platform::PlistDictionary>& variables, bool wants64Bit) {
    std::string value;
    if (variables) {
        if (const std::string* current = platform::findString(*variables, "boot-args")) {
            std::size_t i = 0;
            while (i < current->size()) {
                while (i < current->size() && isBlank((*current)[i])) ++i;
                std::size_t start = i;
                while (i < current->size() && !isBlank((*current)[i])) ++i;
                std::string_view word(current->data() + start, i - start);
                // A kept word must not name a kernel to the substring test
                // of the next start ("-arch=i386", "rd=disk0s2arch=i386").
                if (word.empty() || word.starts_with("arch=") ||
                    word.find("arch=i386") != std::string_view::npos ||
                    word.find("arch=x86_64") != std::string_view::npos)
                    continue;
                value.append(word);
                value += ' ';
            }
        }
    }
    const std::string kernelWord = wants64Bit ? "arch=x86_64" : "arch=i386";
    // The firmware holds no longer value: rather than have the write
    // refused, the kernel's word goes alone, as a plain switch writes it.
    if (value.size() + kernelWord.size() > platform::kFirmwareValueLimit) value.clear();
    return "boot-args=" + value + kernelWord;
}

// --- Restarting --------------------------------------------------------------------

void ArchvanePref::reboot(platform::Control*) {
    const std::string message64Bit = localized(kRestartMessage64Bit);
    const std::string message32Bit = localized(kRestartMessage32Bit);
    const std::string cancel = localized("Cancel");
    const std::string restart = localized("Restart");
    ActionLog action;
    const std::string& message = willBoot64Bit(action) ? message64Bit : message32Bit;
    const std::string title = localized(kRestartTitle);

    if (environment().alerts.runAlertPanel(title, message, restart, cancel, "") !=
        platform::kAlertDefaultReturn)
        return;
    if (std::unique_ptr<platform::Script> script =
            environment().system.scriptWithSource(platform::kRestartScript))
        (void)script->execute();  // a restart that does not happen is not reported
}

// --- Internal ------------------------------------------------------------------------

bool ArchvanePref::willBoot64Bit(ActionLog& action) {
    // Read first on every call, even when the boot configuration file decides.
    return nextStartIs64Bit(nvram(action));
}

bool ArchvanePref::nextStartIs64Bit(const std::optional<platform::PlistDictionary>& variables) {
    platform::SystemServices& system = environment().system;

    if (system.fileExistsAtPath(kBootConfigurationPath)) {
        if (std::optional<platform::PlistDictionary> configuration =
                system.dictionaryWithContentsOfFile(kBootConfigurationPath)) {
            if (const std::string* architecture =
                    platform::findString(*configuration, "Kernel Architecture")) {
                if (*architecture == "x86_64") return true;
                if (*architecture == "i386") return false;
            }
        }
    }

    if (variables) {
        if (const std::string* bootArgs = platform::findString(*variables, "boot-args")) {
            // i386 first: a value naming both starts the 32-bit kernel.
            if (contains(*bootArgs, "arch=i386")) return false;
            if (contains(*bootArgs, "arch=x86_64")) return true;
        }
    }

    return isRunning64Bit();
}

std::optional<platform::PlistDictionary> ArchvanePref::nvram(ActionLog& action) {
    const Bytes output = outputOfTaskWithLaunchPath(kNvramPath, {"-xp"});
    std::optional<platform::Failure> error;  // empty, so only this parse's error is seen
    std::optional<platform::PlistValue> value =
        environment().system.propertyListWithData(output, &error);
    if (!value && error && !action.unreadableVariablesLogged) {
        platform::NSLog(environment().log, "Couldn't read nvram property list (64-bit): %@",
                        {error->description});
        action.unreadableVariablesLogged = true;
    }
    return value ? value->takeDictionary() : std::nullopt;
}

bool ArchvanePref::isRunning64Bit() {
    const std::optional<std::string> machine =
        stringKernelParameter(environment().system, "hw.machine");
    return machine && machine->starts_with("x86_64");
}

bool ArchvanePref::userHasRequiredCommandLineToolsInstalled() {
    platform::SystemServices& system = environment().system;
    for (const char* tool : platform::kRequiredTools)
        if (!system.fileExistsAtPath(tool)) return false;
    return true;
}

Bytes ArchvanePref::outputOfTaskWithLaunchPath(const std::string& launchPath,
                                               const std::vector<std::string>& arguments) {
    platform::SystemServices& system = environment().system;
    std::unique_ptr<platform::Pipe> pipe = system.makePipe();
    std::unique_ptr<platform::Task> task = system.makeTask();
    if (!pipe) {
        // Checked in every build: without a pipe nothing can be read.
        environment().assertionHandler.handleFailureInMethod(
            "outputOfTaskWithLaunchPath:arguments:", objectDescription(), sourceFileName(),
            __LINE__, "Looks like we're out of pipes. Oh no!");
    }

    task->setLaunchPath(launchPath);
    task->setArguments(arguments);
    task->setStandardOutput(*pipe);
    task->launch();
    // Read to the end before waiting: a child whose output fills the pipe
    // blocks until someone reads, so waiting first would never return.
    Bytes output = pipe->readDataToEndOfFile();
    task->waitUntilExit();
    return output;
}

bool ArchvanePref::cpuSupports64Bit() {
    std::int32_t capable = 0;
    std::size_t size = sizeof capable;
    return environment().system.sysctlByName("hw.cpu64bit_capable", &capable, &size) == 0 &&
           capable != 0;
}

bool ArchvanePref::kernelHas32BitVersion(ActionLog& action) {
    return kernelHasArchitecture("i386", action);
}

bool ArchvanePref::kernelHas64BitVersion(ActionLog& action) {
    return kernelHasArchitecture("x86_64", action);
}

bool ArchvanePref::kernelHasArchitecture(const std::string& architecture, ActionLog& action) {
    Bytes output;
    try {
        output = outputOfTaskWithLaunchPath(kLipoPath, {"-info", kKernelPath});
    } catch (const platform::LaunchException& failure) {
        // A question that cannot be answered answers no: the verdict is
        // worked out from that answer, and the log says which tool failed.
        if (!action.unrunnableProbeLogged)
            platform::NSLog(environment().log, "Couldn't run %@: %@", {kLipoPath, failure.what()});
        action.unrunnableProbeLogged = true;
        return false;
    }
    const std::string_view text(reinterpret_cast<const char*>(output.data()), output.size());
    return platform::isValidUtf8(text) && contains(output, architecture);
}

bool ArchvanePref::isComputerProbablySupportedBy64BitKernel() {
    const std::optional<std::string> model =
        stringKernelParameter(environment().system, "hw.model");
    if (!model) return false;
    // An identifier that is not ASCII text begins with no family name.
    if (!isAscii(*model)) return true;

    const std::string_view pair = numberPair(*model);
    for (const ModelRule& rule : modelRules()) {
        if (!model->starts_with(rule.family)) continue;
        // Every MacBook that is not a MacBook Pro (MacBook, MacBook Air).
        if (rule.family == "MacBook" && !contains(*model, "MacBookPro")) return false;
        return std::find(rule.unsupportedPairs.begin(), rule.unsupportedPairs.end(), pair) ==
               rule.unsupportedPairs.end();
    }
    return true;
}

// --- Helpers ---------------------------------------------------------------------------

std::string ArchvanePref::localized(const std::string& key) const {
    return bundleForClass().localizedStringForKey(key, "", pane::kStringsTable);
}

std::string ArchvanePref::objectDescription() const {
    std::array<char, 64> text{};
    std::snprintf(text.data(), text.size(), "<ArchvanePref: %p>", static_cast<const void*>(this));
    return text.data();
}

// --- Name tables ------------------------------------------------------------------------

namespace {

// Connects the field to the control when the control is of the field's kind.
template <typename Kind, Kind* ArchvanePref::*Field>
bool connectField(ArchvanePref& pane, platform::Control& control) {
    Kind* typed = dynamic_cast<Kind*>(&control);
    if (!typed) return false;
    pane.*Field = typed;
    return true;
}

platform::Control* senderOf(const platform::Argument& argument) {
    platform::Control* const* sender = std::get_if<platform::Control*>(&argument);
    return sender ? *sender : nullptr;
}

}  // namespace

const std::vector<ArchvanePref::Outlet>& ArchvanePref::outlets() {
    static const std::vector<Outlet> table = {
        {pane::kSwitcherMatrix, connectField<platform::Matrix, &ArchvanePref::_switcherMatrix>},
        {pane::kRebootWarningTxt,
         connectField<platform::TextField, &ArchvanePref::_rebootWarningTxt>},
        {pane::kRebootButton, connectField<platform::Button, &ArchvanePref::_rebootButton>},
        {pane::kAuthorizationView,
         connectField<platform::AuthorizationView, &ArchvanePref::_authorizationView>},
        {pane::kVersionTxt, connectField<platform::TextField, &ArchvanePref::_versionTxt>},
        {pane::kCopyrightTxt, connectField<platform::TextField, &ArchvanePref::_copyrightTxt>},
    };
    return table;
}

const std::vector<ArchvanePref::Action>& ArchvanePref::actions() {
    // The lock's two calls take the view they come from, or the pane's own
    // lock when the sender is none.
    static constexpr auto lockOf = [](ArchvanePref& pane, const platform::Argument& argument) {
        auto* view = dynamic_cast<platform::AuthorizationView*>(senderOf(argument));
        return view ? view : pane._authorizationView;
    };
    static const std::vector<Action> table = {
        {pane::kSwitchCPUArchitecture,
         [](ArchvanePref& pane, const platform::Argument& argument) {
             pane.switchCPUArchitecture(senderOf(argument));
             return true;
         }},
        {pane::kSwitchBack,
         [](ArchvanePref& pane, const platform::Argument& argument) {
             const platform::Number* row = std::get_if<platform::Number>(&argument);
             if (!row) return false;
             pane.switchBack(*row);
             return true;
         }},
        {pane::kReboot,
         [](ArchvanePref& pane, const platform::Argument& argument) {
             pane.reboot(senderOf(argument));
             return true;
         }},
        {pane::kAuthorizationViewDidAuthorize,
         [](ArchvanePref& pane, const platform::Argument& argument) {
             platform::AuthorizationView* view = lockOf(pane, argument);
             if (!view) return false;
             pane.authorizationViewDidAuthorize(*view);
             return true;
         }},
        {pane::kAuthorizationViewDidDeauthorize,
         [](ArchvanePref& pane, const platform::Argument& argument) {
             platform::AuthorizationView* view = lockOf(pane, argument);
             if (!view) return false;
             pane.authorizationViewDidDeauthorize(*view);
             return true;
         }},
        {pane::kMainViewDidLoad,
         [](ArchvanePref& pane, const platform::Argument&) {
             pane.mainViewDidLoad();
             return true;
         }},
    };
    return table;
}

bool ArchvanePref::performAction(const std::string& selector, const platform::Argument& argument) {
    for (const Action& action : actions())
        if (selector == action.selector) return action.perform(*this, argument);
    return false;
}

std::vector<std::string> ArchvanePref::requiredOutlets() const {
    std::vector<std::string> names;
    for (const Outlet& outlet : outlets()) names.emplace_back(outlet.name);
    return names;
}

bool ArchvanePref::connectOutlet(const std::string& name, platform::Control& control) {
    for (const Outlet& outlet : outlets())
        if (name == outlet.name) return outlet.connect(*this, control);
    return false;
}

}  // namespace archvane
