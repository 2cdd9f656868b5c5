#include "macsim/services.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>

#include <unistd.h>

#include "macsim/boot.h"
#include "macsim/process_posix.h"
#include "plist/property_list_io.h"

namespace archvane::macsim {

namespace {

/// A script that does what `action` does; the text decided which action.
class MacsimScript final : public platform::Script {
  public:
    explicit MacsimScript(std::function<std::optional<platform::Error>()> action)
        : m_action(std::move(action)) {}
    std::optional<platform::Error> execute() override { return m_action(); }

  private:
    std::function<std::optional<platform::Error>()> m_action;
};

/// "10.6.2" as BCD: 0x1062. Nothing unless the text is two or three
/// dot-separated decimal numbers.
std::optional<std::int32_t> versionAsBcd(const std::string& text) {
    unsigned parts[3] = {0, 0, 0};
    std::size_t count = 0;
    const char* at = text.data();
    const char* end = text.data() + text.size();
    while (count < 3) {
        unsigned value = 0;
        auto [next, error] = std::from_chars(at, end, value);
        if (error != std::errc() || next == at) return std::nullopt;
        parts[count++] = value;
        at = next;
        if (at == end) break;
        if (*at != '.') return std::nullopt;
        ++at;
    }
    if (at != end || count < 2) return std::nullopt;
    auto digit = [](unsigned value) { return static_cast<std::int32_t>(value > 9 ? 9 : value); };
    unsigned major = parts[0] > 99 ? 99 : parts[0];
    return digit(major / 10) << 12 | digit(major % 10) << 8 | digit(parts[1]) << 4 |
           digit(parts[2]);
}

}  // namespace

void exportMachineRoot(const Machine& machine) {
    ::setenv(kRootVariable, machine.root().c_str(), 1);
}

MacsimServices::MacsimServices(const Machine& machine, platform::Authority& authority,
                               ServicesOptions options)
    : m_machine(machine), m_authority(authority), m_options(std::move(options)) {}

MacsimServices::~MacsimServices() {
    for (pid_t child : m_privilegedChildren) reapInBackground(child);
    if (m_suddenTerminationDisabled > 0) {
        m_suddenTerminationDisabled = 1;
        enableSuddenTermination();
    }
}

int MacsimServices::sysctlByName(const std::string& name, void* value, std::size_t* size) {
    if (!size) {
        errno = EINVAL;
        return -1;
    }
    std::optional<platform::PlistDictionary> configuration = m_machine.readConfiguration(nullptr);
    const platform::PlistValue* sysctl =
        configuration ? platform::find(*configuration, "Sysctl") : nullptr;
    const platform::PlistValue* entry =
        sysctl && sysctl->isDictionary() ? platform::find(*sysctl->dictionary(), name) : nullptr;

    std::string bytes;
    if (entry && entry->isInteger()) {
        std::int64_t wide = *entry->integer();
        if (wide < INT32_MIN || wide > INT32_MAX) entry = nullptr;
        std::int32_t narrow = static_cast<std::int32_t>(wide);
        bytes.assign(reinterpret_cast<const char*>(&narrow), sizeof narrow);
    } else if (entry && entry->isString()) {
        bytes = *entry->string();
        bytes.push_back('\0');
    } else {
        entry = nullptr;
    }
    if (!entry) {
        errno = ENOENT;
        return -1;
    }
    if (!value) {
        *size = bytes.size();
        return 0;
    }
    if (*size < bytes.size()) {
        errno = ENOMEM;
        return -1;
    }
    std::memcpy(value, bytes.data(), bytes.size());
    *size = bytes.size();
    return 0;
}

std::int16_t MacsimServices::gestalt(std::uint32_t selector, std::int32_t* response) {
    if (selector != platform::kGestaltSystemVersion) return kGestaltUndefinedSelector;
    if (!response) return kGestaltParameterError;
    *response = 0;
    plist::ParseResult result = plist::parseFile(m_machine.resolve(kSystemVersionPath));
    const platform::PlistDictionary* dictionary =
        result.value ? result.value->dictionary() : nullptr;
    const std::string* version =
        dictionary ? platform::findString(*dictionary, "ProductVersion") : nullptr;
    if (version) *response = versionAsBcd(*version).value_or(0);
    return 0;
}

bool MacsimServices::fileExistsAtPath(const std::string& path) {
    std::filesystem::path file = m_machine.resolve(path);
    if (file.empty()) return false;
    std::error_code ec;
    return std::filesystem::exists(file, ec);
}

std::optional<platform::PlistDictionary> MacsimServices::dictionaryWithContentsOfFile(
    const std::string& path) {
    std::filesystem::path file = m_machine.resolve(path);
    if (file.empty()) return std::nullopt;
    plist::ParseResult result = plist::parseFile(file);
    if (!result.value || !result.value->isDictionary()) return std::nullopt;
    return *result.value->dictionary();
}

std::optional<platform::PlistValue> MacsimServices::propertyListWithData(
    const platform::Bytes& data, std::optional<platform::Error>* error) {
    plist::ParseResult result = plist::parse(data);
    if (!result.value && error) *error = platform::Error{result.error};
    return std::move(result.value);
}

std::unique_ptr<platform::Pipe> MacsimServices::makePipe() {
    return PosixPipe::make();
}

std::unique_ptr<platform::Task> MacsimServices::makeTask() {
    return std::make_unique<PosixTask>(m_machine);
}

std::int32_t MacsimServices::authorizationExecuteWithPrivileges(
    platform::AuthorizationRef authorization, const std::string& path, std::uint32_t flags,
    const std::vector<std::string>& arguments) {
    if (!authorization) return platform::kAuthorizationInvalidRef;
    if (flags != 0) return kAuthorizationInvalidFlags;
    if (!m_authority.isAuthorized(authorization, platform::kAuthorizationRightAdmin)) {
        return platform::kAuthorizationDenied;
    }
    std::filesystem::path executable = m_machine.resolve(path);
    if (executable.empty()) return platform::kAuthorizationToolExecuteFailure;

    std::vector<std::string> argv{path};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    SpawnOptions options;
    options.environmentOverrides = {std::string(kEuidVariable) + "=0"};
    // With no communications pipe nobody reads what the tool prints: it goes
    // to the host's standard error with the tool's messages, so that it never
    // mixes into what the host itself prints on standard output.
    options.standardOutput = STDERR_FILENO;
    SpawnResult result = spawnChild(executable.string(), argv, options);
    if (result.error) return platform::kAuthorizationToolExecuteFailure;
    m_privilegedChildren.push_back(result.processId);
    return platform::kAuthorizationSuccess;
}

std::optional<platform::ReapedChild> MacsimServices::wait() {
    while (!m_privilegedChildren.empty()) {
        pid_t child = m_privilegedChildren.front();
        m_privilegedChildren.pop_front();
        if (auto reaped = waitForChild(child)) return reaped;
    }
    return std::nullopt;
}

std::unique_ptr<platform::Script> MacsimServices::scriptWithSource(std::string source) {
    if (source == kRestartScript) {
        return std::make_unique<MacsimScript>([this] { return restart(); });
    }
    return std::make_unique<MacsimScript>([source = std::move(source)] {
        return std::optional<platform::Error>(
            platform::Error{"The simulated Mac cannot run this script: " + source});
    });
}

std::optional<platform::Error> MacsimServices::restart() {
    if (auto failure = restartMachine(m_machine)) return platform::Error{*failure};
    ++m_restartCount;
    if (!m_options.restartLog.empty()) {
        std::string kernel;
        std::optional<platform::PlistDictionary> configuration =
            m_machine.readConfiguration(nullptr);
        const platform::PlistValue* sysctl =
            configuration ? platform::find(*configuration, "Sysctl") : nullptr;
        if (sysctl && sysctl->isDictionary()) {
            if (const std::string* machine =
                    platform::findString(*sysctl->dictionary(), "hw.machine")) {
                kernel = *machine;
            }
        }
        std::ofstream(m_options.restartLog, std::ios::app)
            << "restarted with kernel " << kernel << "\n";
    }
    if (m_options.onRestart) m_options.onRestart();
    return std::nullopt;
}

void MacsimServices::disableSuddenTermination() {
    if (!m_options.offerSuddenTermination) return;
    if (m_suddenTerminationDisabled++ > 0) return;
    sigset_t held;
    sigemptyset(&held);
    sigaddset(&held, SIGTERM);
    sigaddset(&held, SIGINT);
    // A blocked signal stays pending rather than being lost, so ending the
    // host is deferred, not refused.
    pthread_sigmask(SIG_BLOCK, &held, &m_maskBeforeDisable);
}

void MacsimServices::enableSuddenTermination() {
    if (!m_options.offerSuddenTermination || m_suddenTerminationDisabled == 0) return;
    if (--m_suddenTerminationDisabled > 0) return;
    // Unblocking delivers a pending SIGTERM or SIGINT before this
    // call returns, unless the host had blocked it itself.
    // Only the two held signals are given back, and only those the host had
    // not blocked itself; the rest of the mask is the host's.
    sigset_t release;
    sigemptyset(&release);
    for (int signal : {SIGTERM, SIGINT}) {
        if (!sigismember(&m_maskBeforeDisable, signal)) sigaddset(&release, signal);
    }
    pthread_sigmask(SIG_UNBLOCK, &release, nullptr);
}

}  // namespace archvane::macsim
