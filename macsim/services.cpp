// SPDX-License-Identifier: GPL-3.0-or-later
#include "macsim/services.h"

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "base/files.h"
#include "base/text.h"
#include "macsim/boot.h"
#include "macsim/process_posix.h"
#include "plist/property_list_io.h"

namespace archvane::macsim {

namespace {

/// A script that does what `action` does; the text decided which action.
class MacsimScript final : public platform::Script {
  public:
    explicit MacsimScript(std::function<std::optional<platform::Failure>()> action)
        : m_action(std::move(action)) {}
    std::optional<platform::Failure> execute() override { return m_action(); }

  private:
    // execute() calls this unchecked, and calling an empty std::function throws, so it must hold a
    // target. The lambdas stored by scriptWithSource capture the services by pointer, and
    // execute() may run long after the script was made.
    std::function<std::optional<platform::Failure>()> m_action;
};

/// "10.6.2" as BCD: 0x1062. Nothing unless the text is two or three
/// dot-separated decimal numbers.
std::optional<std::int32_t> versionAsBcd(const std::string& text) {
    // A part the text leaves out stays 0, so "10.6" gives 0x1060, the same as "10.6.0".
    unsigned parts[3] = {0, 0, 0};
    std::size_t count = 0;
    const char* at = text.data();
    const char* end = text.data() + text.size();
    while (count < 3) {
        unsigned value = 0;
        // from_chars on an unsigned takes neither blanks nor a sign and reports a number too large
        // for the type as an error, so " 10.6", "-1.6" and an empty part as in "10..2" all end
        // here with nothing.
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
    // Capped before it is split, so that a major version above 99 gives the digits 9 and 9; split
    // uncapped, 100 would give 9 and 0. "10.15.7" becomes 1, 0, 9 (capped from 15) and 7: 0x1097.
    unsigned major = parts[0] > 99 ? 99 : parts[0];
    return digit(major / 10) << 12 | digit(major % 10) << 8 | digit(parts[1]) << 4 |
           digit(parts[2]);
}

}  // namespace

MacsimServices::MacsimServices(const Machine& machine, platform::Authority& authority,
                               ServicesOptions options)
    : m_machine(machine), m_authority(authority), m_options(std::move(options)) {
    // Said here, once, before any tool runs: each tool would otherwise say
    // it again.
    if (m_options.dryRun) return;
    // Only the error that says the log leads out of the machine is acted on; a different failure
    // of the check passes without a word. The flag is set even when there is no log function to
    // tell, because childEnvironment() reads it for each tool started later.
    if (base::Result<void> log = checkMachineLog(m_machine);
        !log && log.error().code == base::kLogLeadsOut) {
        m_logRefusalSaid = true;
        if (m_options.log) m_options.log(log.error().message + "; the tools run without it.");
    }
}

// Used by both makeTask() and authorizationExecuteWithPrivileges(), so a variable added here
// reaches captured and privileged tools alike. It is worked out per call, but both flags are
// settled once the constructor has returned.
std::vector<std::string> MacsimServices::childEnvironment() const {
    std::vector<std::string> overrides;
    if (m_options.dryRun) overrides.push_back(std::string(kReadOnlyVariable) + "=1");
    if (m_logRefusalSaid) overrides.push_back(std::string(kLogRefusedVariable) + "=1");
    return overrides;
}

MacsimServices::~MacsimServices() {
    for (PrivilegedChild& child : m_privilegedChildren) {
        // Nobody copies its output any more: a write to the closed pipe ends
        // the tool's chatter, not its work.
        child.output.reset();
        reapInBackground(child.processId);
    }
    if (m_suddenTerminationDisabled > 0) {
        // Nested disables are collapsed to one, so that the single enable below brings the count
        // to 0 and really releases the lock and the signals. With the count left at 3 it would
        // only go down to 2 and return early.
        m_suddenTerminationDisabled = 1;
        enableSuddenTermination();
    }
}

// Follows the calling pattern of the system's sysctlbyname: a call with a null `value` learns the
// size, a second one fetches the bytes. The configuration is read again on each call, so the size
// may differ between the two if machine.plist changes.
int MacsimServices::sysctlByName(const std::string& name, void* value, std::size_t* size) {
    if (!size) {
        errno = EINVAL;
        return -1;
    }
    base::Result<platform::PlistDictionary> configuration = m_machine.readConfiguration();
    const platform::PlistValue* sysctl =
        configuration ? platform::find(*configuration, "Sysctl") : nullptr;
    const platform::PlistValue* entry =
        sysctl && sysctl->isDictionary() ? platform::find(*sysctl->dictionary(), name) : nullptr;

    // The answer is built here in full before the caller's buffer is looked at, so the size query
    // and the copy share one length: 4 for an integer, 5 for the string "i386" with its NUL.
    std::string bytes;
    if (entry && entry->isInteger()) {
        std::int64_t wide = *entry->integer();
        // An integer that does not fit in 32 bits is treated like a missing key and ends in ENOENT
        // below; the narrowed bytes are then never handed out.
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
    // On a buffer that is too small nothing is copied and *size keeps the caller's value, so the
    // needed size has to be asked for with a null `value`.
    if (*size < bytes.size()) {
        errno = ENOMEM;
        return -1;
    }
    std::memcpy(value, bytes.data(), bytes.size());
    *size = bytes.size();
    return 0;
}

std::int16_t MacsimServices::gestalt(std::uint32_t selector, std::int32_t* response) {
    // The selector is judged before the pointer: an unknown selector gives its own error even with
    // a null response, and leaves a response that was passed untouched.
    if (selector != platform::kGestaltSystemVersion) return kGestaltUndefinedSelector;
    if (!response) return kGestaltParameterError;
    *response = 0;
    const base::Result<Machine::DictionaryFile> file = m_machine.readDictionary(kSystemVersionPath);
    const std::string* version =
        file ? platform::findString(file->dictionary, "ProductVersion") : nullptr;
    // The response was set to 0 first, so a file that cannot be read, a missing ProductVersion and
    // text that is no version all leave 0 there while the call still reports success. Callers must
    // look at the value, not only at the result.
    if (version) *response = versionAsBcd(*version).value_or(0);
    return 0;
}

bool MacsimServices::fileExistsAtPath(const std::string& path) {
    return m_machine.exists(path);
}

std::optional<platform::PlistDictionary> MacsimServices::dictionaryWithContentsOfFile(
    const std::string& path) {
    base::Result<Machine::DictionaryFile> file = m_machine.readDictionary(path);
    // A file that is absent and one that could not be read give the caller the same answer; the
    // reason for the latter is dropped here.
    if (!file || !file->existed) return std::nullopt;
    return std::move(file->dictionary);
}

namespace {

// The argument list must match as a whole: "-xp" as one argument counts, "-x" and "-p" as two do
// not. makeTask() uses this both to pick the runs whose launch is followed and to pick the
// finished runs that are recorded, so both uses must agree.
bool isFirmwareReading(const std::string& tool, const std::vector<std::string>& arguments) {
    return tool == kNvramPath && arguments == std::vector<std::string>{"-xp"};
}

const char* const kFirmwareReadingCommand = "/usr/sbin/nvram -xp";

/// Why a tool that did not end cleanly failed (below).
base::Error describeEnd(const std::string& tool, const platform::ReapedChild& child);

}  // namespace

// Parses for any caller and, on the side, completes the pending firmware reading when the bytes
// are the very ones that reading gave. The caller's result is the same either way. A dictionary
// without a string "boot-args" completes the reading with neither a failure nor a value.
std::optional<platform::PlistValue> MacsimServices::propertyListWithData(
    const platform::Bytes& data, std::optional<platform::Failure>* error) {
    plist::ParseResult result = plist::parse(data);
    // The parse of the last reading's own bytes (the pane parses what it
    // read) says what the reading gave.
    if (m_reading && !m_reading->parsed && data == m_reading->output) {
        FirmwareReading& reading = m_reading->reading;
        const platform::PlistDictionary* variables = result ? result->value.dictionary() : nullptr;
        if (!result)
            reading.failure =
                base::Error{base::kUnreadableOutput, std::string(kFirmwareReadingCommand) +
                                                         " printed no property list (" +
                                                         result.error().message + ")"};
        else if (!variables)
            reading.failure = base::Error{base::kUnreadableOutput,
                                          std::string(kFirmwareReadingCommand) +
                                              " printed a property list that is no dictionary"};
        else if (const std::string* bootArgs = platform::findString(*variables, "boot-args"))
            reading.bootArgs = *bootArgs;
        // Marks the reading as settled, so that parsing equal bytes again cannot change it, and
        // lets go of the output, which is needed only until here.
        m_reading->parsed = true;
        m_reading->output = {};
    }
    if (!result) {
        if (error) *error = platform::Failure{result.error().message};
        return std::nullopt;
    }
    return std::move(result->value);
}

void MacsimServices::recordFirmwareReading(TaskRun run) {
    PendingReading pending;
    // Remembers how many privileged tools had been started when this reading was recorded.
    // currentFirmwareReading() compares the number: recorded at 0 and found at 1, the reading may
    // predate a change to the variables and is made again.
    pending.privilegedStartsBefore = m_privilegedStarts;
    const std::string command = kFirmwareReadingCommand;
    // The first cause that applies wins, and the order matters: a tool stopped at its deadline or
    // for its output also ended by a signal, and would be reported as merely signalled if its end
    // were looked at first.
    std::optional<base::Error>& failure = pending.reading.failure;
    if (run.launchFailure) {
        failure = base::Error{
            run.launchFailure->code,
            command + " could not be started: " + base::errnoText(run.launchFailure->code)};
    } else if (run.timedOut) {
        failure = base::Error{base::kToolTimedOut, command + " did not finish within " +
                                                       describeDuration(m_options.childDeadline) +
                                                       " and was stopped"};
    } else if (run.flooded) {
        failure = base::Error{base::kToolFlooded, command + " gave more than " +
                                                      describeSize(m_options.maxChildOutput) +
                                                      " of output and was stopped"};
    } else if (!run.outputEnded) {
        failure = base::Error{base::kUnreadableOutput, command + " gave no output that ended"};
    } else if (run.ended && !run.ended->succeeded()) {
        // An exit status nobody could learn (the host ignores its children's
        // ends) leaves the output, which ended, as the answer.
        failure = describeEnd(command, *run.ended);
    }
    // A failed reading has nothing to parse, so it counts as parsed at once; otherwise
    // currentFirmwareReading() would parse the empty output and could replace the real cause with
    // a parse error.
    pending.parsed = failure.has_value();
    if (!failure) pending.output = std::move(run.output);
    m_reading = std::move(pending);
}

void MacsimServices::readFirmware() {
    // As the pane reads them: a pipe, the task, the output to its end, the
    // wait, then the parse, which records what the reading gave.
    std::unique_ptr<platform::Pipe> pipe = makePipe();
    if (!pipe) {
        // Saved first, because building the message below may itself change errno.
        const int error = errno;
        m_reading = PendingReading{
            {base::Error{error, std::string(kFirmwareReadingCommand) +
                                    " could not be started: " + base::errnoText(error)},
             std::nullopt},
            true,
            {},
            m_privilegedStarts};
        return;
    }
    std::unique_ptr<platform::Task> task = makeTask();
    task->setLaunchPath(kNvramPath);
    task->setArguments({"-xp"});
    task->setStandardOutput(*pipe);
    try {
        task->launch();
    } catch (const platform::LaunchException&) {
        return;  // recorded as the reading's failure
    }
    // Read to the end before waiting: a tool that fills the pipe blocks until someone reads, and
    // waiting for its exit first would then stall both. The parse comes last, since it completes a
    // reading only if the run's record already stands in m_reading.
    const platform::Bytes output = pipe->readDataToEndOfFile();
    task->waitUntilExit();
    std::optional<platform::Failure> unused;
    (void)propertyListWithData(output, &unused);
}

std::optional<FirmwareReading> MacsimServices::currentFirmwareReading() {
    if (!m_reading) return std::nullopt;
    // Any privileged start since the reading makes it stale, whichever tool it was. The new
    // reading replaces the old one even when it fails, so a failure here is what the caller gets.
    if (m_reading->privilegedStartsBefore != m_privilegedStarts) readFirmware();
    // The output is copied because propertyListWithData() empties m_reading->output while it
    // works, and its argument should not be the object it clears.
    if (!m_reading->parsed) {
        // Read, but not parsed by whoever read it.
        const platform::Bytes output = m_reading->output;
        std::optional<platform::Failure> unused;
        (void)propertyListWithData(output, &unused);
    }
    return m_reading->reading;
}

std::unique_ptr<platform::Pipe> MacsimServices::makePipe() {
    return PosixPipe::make(m_options.maxChildOutput);
}

// The callbacks capture `this`, so the services must still exist whenever the task calls them.
// They are the way in which a captured run reaches m_failedLaunches, m_unansweredRuns and
// m_reading.
std::unique_ptr<platform::Task> MacsimServices::makeTask() {
    TaskOptions options;
    options.deadline = m_options.childDeadline;
    options.log = m_options.log;
    options.environmentOverrides = childEnvironment();
    options.onLaunchFailure = [this](const std::string& tool, const base::Error& why) {
        m_failedLaunches.push_back(PrivilegedRun{{tool}, why});
    };
    // Every reading of the firmware variables is kept: what the machine
    // starts next is known only through the last one.
    options.onLaunch = isFirmwareReading;
    // One run can be kept twice: a firmware reading killed before its output ended is listed as
    // unanswered and also recorded as a failed reading. The recording comes last because it moves
    // from `run`.
    options.onFinished = [this](TaskRun run) {
        // Killed at its deadline before its output ended: it gave no answer,
        // and what the pane made of its silence rests on nobody's word.
        if (run.timedOut && !run.outputEnded)
            m_unansweredRuns.push_back(PrivilegedRun{
                {run.launchPath},
                base::Error{base::kToolTimedOut, run.launchPath + " did not finish within " +
                                                     describeDuration(m_options.childDeadline)}});
        if (isFirmwareReading(run.launchPath, run.arguments)) recordFirmwareReading(std::move(run));
    };
    return std::make_unique<PosixTask>(m_machine, std::move(options));
}

namespace {

std::string toolName(const std::string& macPath) {
    // "/usr/sbin/systemsetup" has its last slash at index 9, so the name starts at 10:
    // "systemsetup". A path without a slash is its own name.
    std::size_t slash = macPath.find_last_of('/');
    return slash == std::string::npos ? macPath : macPath.substr(slash + 1);
}

/// Writes every byte to standard error; what cannot be written is dropped.
void writeToStandardError(std::string_view text) {
    (void)base::writeAll(STDERR_FILENO, text);
}

/// Copies a privileged tool's output to standard error until end of file,
/// the tool's exit, its deadline or `limit` bytes, each line headed by
/// "name: ", or only reads
/// it when it is not `shown`. A line longer than a terminal line of text is
/// ever meant to be is cut into pieces, so that what is held stays small.
/// What the tool printed is written out as the terminal's text
/// (base::escapeForTerminal): nothing of it can drive the terminal.
ReadEnd copyOutputWithName(int fd, const std::string& name, ChildWatch& writer, std::size_t limit,
                           bool shown) {
    // Counted in the tool's own bytes, before the name and any escapes are added. A line of 5000
    // bytes is written as two headed lines, of 4096 and 904 bytes.
    constexpr std::size_t kLongestLine = 4096;
    std::string line;
    auto writeLine = [&] {
        writeToStandardError(name + ": " + base::escapeForTerminal(line, base::Percent::Kept) +
                             "\n");
        line.clear();
    };
    const ReadEnd end =
        readUntil(fd, writer, limit, [&](const std::uint8_t* bytes, std::size_t size) {
            // The bytes are still read when nothing is shown, so the tool does not block on a full
            // pipe, and the limit and the deadline apply as they do to shown output.
            if (!shown) return;
            for (std::size_t i = 0; i < size; ++i) {
                if (bytes[i] == '\n') {
                    writeLine();
                    continue;
                }
                line += static_cast<char>(bytes[i]);
                if (line.size() == kLongestLine) writeLine();
            }
        });
    // Writes what came after the last newline, which would otherwise be lost when the tool ends,
    // or is stopped, in the middle of a line.
    if (!line.empty()) writeLine();
    return end;
}

/// Why a privileged tool that did not end cleanly failed.
base::Error describeEnd(const std::string& tool, const platform::ReapedChild& child) {
    // `status` is an exit status when `exited` is set and a signal number when it is not. The two
    // special kinds need `tool` to be exactly the nvram path; recordFirmwareReading() passes the
    // path with " -xp" behind it, so a failed reading is a plain kToolExited.
    if (child.exited) {
        int kind = base::kToolExited;
        if (tool == kNvramPath && child.status == kNvramExitValueTooLong)
            kind = base::kValueTooLong;
        if (tool == kNvramPath && child.status == kNvramExitStoreFull) kind = base::kStoreFull;
        return base::Error{kind, tool + " exited with status " + std::to_string(child.status)};
    }
    const char* name = ::strsignal(child.status);
    return base::Error{base::kToolSignalled,
                       tool + " was ended by signal " + std::to_string(child.status) +
                           (name ? std::string(" (") + name + ")" : std::string())};
}

std::vector<std::string> commandOf(const std::string& path,
                                   const std::vector<std::string>& arguments) {
    std::vector<std::string> command{path};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

}  // namespace

// Returns the status it was given so that a caller can record and return in one expression. No
// entry goes into m_privilegedChildren, so wait() does not report a refused launch.
std::int32_t MacsimServices::refuse(std::vector<std::string> command, std::int32_t status,
                                    base::Error why) {
    m_privilegedRuns.push_back(PrivilegedRun{std::move(command), std::move(why)});
    return status;
}

std::int32_t MacsimServices::authorizationExecuteWithPrivileges(
    platform::AuthorizationRef authorization, const std::string& path, std::uint32_t flags,
    const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = commandOf(path, arguments);
    if (!authorization)
        return refuse(argv, platform::kAuthorizationInvalidRef,
                      base::Error{base::kNotAuthorized, "no authorization was given for " + path});
    if (flags != 0)
        return refuse(
            argv, kAuthorizationInvalidFlags,
            base::Error{base::kInvalidLaunch,
                        "the launch of " + path + " asked for flags that are not offered"});
    // Asked at each launch rather than remembered, so an authorization that lapsed between two
    // tools of the same change stops the second one.
    if (!m_authority.isAuthorized(authorization, platform::kAuthorizationRightAdmin)) {
        return refuse(argv, platform::kAuthorizationDenied,
                      base::Error{base::kNotAuthorized,
                                  "the authorization has lapsed or was given up: "
                                  "unlock the pane again"});
    }
    auto cannotStart = [&](int error) {
        return refuse(argv, platform::kAuthorizationToolExecuteFailure,
                      base::errnoError(error, path + " could not be started"));
    };
    base::Result<std::string> tool = m_machine.toolPath(path);
    if (!tool) return cannotStart(tool.error().code);
    if (base::Result<void> trusted = refuseUntrustedTool(m_machine, path); !trusted)
        return refuse(argv, platform::kAuthorizationToolExecuteFailure,
                      base::Error{trusted.error().code,
                                  path + " could not be started: " + trusted.error().message});

    if (m_options.dryRun) {
        // Exactly what a start would find first: a file that can be run.
        if (::faccessat(m_machine.folderDescriptor(), tool->c_str(), X_OK, 0) != 0)
            return cannotStart(errno);
        // The launch is recorded three times over: for plannedCommands(), for privilegedRuns(),
        // and as a child with process id -1, which wait() answers with a clean exit.
        // m_privilegedStarts stays as it is, so a dry run does not make the firmware reading
        // stale.
        m_plannedCommands.push_back(argv);
        m_privilegedRuns.push_back(PrivilegedRun{argv, std::nullopt});
        m_privilegedChildren.push_back(
            PrivilegedChild{-1, {}, path, nullptr, m_privilegedRuns.size() - 1});
        return platform::kAuthorizationSuccess;
    }

    // Unlike makePipe(), this gives the pipe no limit of its own; wait() passes maxChildOutput to
    // the copying instead.
    std::unique_ptr<PosixPipe> output = PosixPipe::make();
    if (!output) return cannotStart(errno);
    SpawnOptions options;
    handMachineTo(m_machine, options);
    for (std::string& entry : childEnvironment()) options.environmentOverrides.push_back(entry);
    options.environmentOverrides.push_back(std::string(kEuidVariable) + "=0");
    options.standardOutput = output->writeFd();
    options.ownProcessGroup = true;
    base::Result<pid_t> started = spawnChild(handedToolPath(*tool), argv, options);
    // The parent's copy of the writing end must go, whether or not the start succeeded: while it
    // is open, the reader in wait() would see no end of file even after the tool has exited.
    output->closeWriteEnd();
    if (!started) return cannotStart(started.error().code);
    std::string command = path;
    for (const std::string& argument : arguments) command += " " + argument;
    m_privilegedRuns.push_back(PrivilegedRun{argv, std::nullopt});
    // Counted only once the tool has really started. From here on currentFirmwareReading() regards
    // the last reading as out of date.
    ++m_privilegedStarts;
    PrivilegedChild child;
    child.processId = *started;
    child.output = output->releaseReadEnd();
    child.tool = path;
    child.watch =
        std::make_shared<ChildWatch>(*started, std::move(command), m_options.childDeadline,
                                     m_options.log, "it counts as not having ended cleanly");
    // An index rather than a pointer, because m_privilegedRuns may move its entries when a later
    // launch is added. It stays right as long as entries are only ever appended.
    child.run = m_privilegedRuns.size() - 1;
    m_privilegedChildren.push_back(std::move(child));
    return platform::kAuthorizationSuccess;
}

// Takes children in the order they were started. The output is read first and the exit awaited
// second, both against the one deadline that was set at the start: with 30 s, a tool that keeps
// its output open for 20 s has 10 s left to exit, and time spent before wait() was called counts
// too.
std::optional<platform::ReapedChild> MacsimServices::wait() {
    while (!m_privilegedChildren.empty()) {
        PrivilegedChild child = std::move(m_privilegedChildren.front());
        m_privilegedChildren.pop_front();
        // No process stands behind this entry, so the answer is made up: process id 0, exited,
        // status 0.
        if (child.processId < 0) return platform::ReapedChild{0, true, 0};  // recorded only

        ReadEnd end = ReadEnd::EndOfFile;
        if (child.output) {
            end = copyOutputWithName(child.output.get(), toolName(child.tool), *child.watch,
                                     m_options.maxChildOutput, m_options.showPrivilegedOutput);
            child.output.reset();
        }
        // These two mark the watch, and the marks are read again below, after the child has been
        // reaped: they decide that its end is reported as SIGKILL whatever status it left.
        if (end == ReadEnd::TimedOut) child.watch->expire();
        if (end == ReadEnd::Overflow)
            child.watch->overflow(m_options.maxChildOutput,
                                  "it counts as not having ended cleanly");
        TimedWait waited = waitForChildUntil(child.processId, child.watch->deadline());
        if (waited.timedOut) child.watch->reportExpired();
        (void)endLeftoverChildren();
        // Without a status there is nothing to report for this child, so the loop goes on to the
        // next; one call may therefore use up several entries.
        if (!waited.child) continue;
        std::optional<base::Error>& failure = m_privilegedRuns[child.run].failure;
        // The deadline is checked before the flood, so a child marked with both is reported as
        // timed out.
        if (child.watch->expired()) {
            failure =
                base::Error{base::kToolTimedOut, child.tool + " did not finish within " +
                                                     describeDuration(m_options.childDeadline) +
                                                     " and was stopped"};
            // Killed at the deadline, whatever it managed before.
            return platform::ReapedChild{waited.child->processId, false, SIGKILL};
        }
        if (child.watch->overflowed()) {
            failure = base::Error{base::kToolFlooded, child.tool + " gave more than " +
                                                          describeSize(m_options.maxChildOutput) +
                                                          " of output and was stopped"};
            return platform::ReapedChild{waited.child->processId, false, SIGKILL};
        }
        // A clean exit leaves the entry's failure empty, as it was at the launch.
        if (!waited.child->succeeded()) failure = describeEnd(child.tool, *waited.child);
        return waited.child;
    }
    return std::nullopt;
}

std::unique_ptr<platform::Script> MacsimServices::scriptWithSource(std::string source) {
    // An exact comparison: a script that differs by a single blank falls through to the refusal.
    if (source == kRestartScript) {
        return std::make_unique<MacsimScript>([this] { return restart(); });
    }
    return std::make_unique<MacsimScript>([this, source = std::move(source)] {
        return refuseRestart(base::Error{base::kNothingRestarted,
                                         "The simulated Mac cannot run this script: " + source});
    });
}

std::optional<platform::Failure> MacsimServices::refuseRestart(base::Error why) {
    // The message is copied before `why` is moved into the list, because the caller and
    // scriptRuns() both need it.
    platform::Failure reply{why.message};
    m_scriptRuns.push_back(std::move(why));
    return reply;
}

std::optional<platform::Failure> MacsimServices::restart() {
    if (m_options.dryRun)
        return refuseRestart(base::Error{base::kNothingRestarted, "A dry run restarts nothing."});
    if (base::Result<void> restarted = restartMachine(m_machine, m_options.heldKeys); !restarted)
        return refuseRestart(std::move(restarted).error());
    // Cleared only after a restart that worked; a failed one returns above and leaves the keys
    // held for the next try.
    m_options.heldKeys = HeldKeys::None;  // held through one start
    // A default-made result stands for success, next to the errors that refuseRestart() adds.
    m_scriptRuns.emplace_back();
    ++m_restartCount;
    if (!m_options.restartLog.empty()) {
        std::string kernel;
        // Read after the restart, so that the line names the kernel now started and not the one
        // before. If the entry cannot be read, the line is written with an empty name.
        base::Result<platform::PlistDictionary> configuration = m_machine.readConfiguration();
        const platform::PlistValue* sysctl =
            configuration ? platform::find(*configuration, "Sysctl") : nullptr;
        if (sysctl && sysctl->isDictionary()) {
            if (const std::string* machine =
                    platform::findString(*sysctl->dictionary(), "hw.machine")) {
                kernel = *machine;
            }
        }
        const base::FileDescriptor log(
            ::open(m_options.restartLog.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
        // A log that cannot be opened or written is passed over: the machine has already
        // restarted, and reporting a failure now would deny that.
        if (log) (void)base::writeAll(log.get(), "restarted with kernel " + kernel + "\n");
    }
    // Comes last, when the run, the count and the log line are in place, because the host may end
    // its session in this call.
    if (m_options.onRestart) m_options.onRestart();
    return std::nullopt;
}

void MacsimServices::disableSuddenTermination() {
    if (!m_options.offerSuddenTermination) return;
    // Only the step from 0 to 1 does the work. A second lock or a second look at the signal mask
    // would go wrong here: the mask saved then would already have both signals blocked, and the
    // enable would release neither.
    if (m_suddenTerminationDisabled++ > 0) return;
    // A change is under way: what the pane reads of the firmware variables
    // and what it writes back must see no other writer between them. Taken
    // before SIGTERM and SIGINT are held, so that the wait can be ended.
    if (!m_options.dryRun) {
        base::Result<Machine::RootLockHold> lock =
            m_machine.holdRootLock(std::chrono::steady_clock::now() + m_options.childDeadline);
        if (lock)
            m_changeLock = std::move(*lock);
        else if (m_options.log)
            m_options.log(lock.error().message +
                          "; the change goes on without holding the firmware variables.");
    }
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
    // Two disables need two enables: the first takes the count from 2 to 1 and returns here, the
    // second reaches 0 and goes on.
    if (--m_suddenTerminationDisabled > 0) return;
    // Assigning an empty hold gives the lock back. It is done before the signals are released,
    // since a pending one may end the process inside the last call.
    m_changeLock = Machine::RootLockHold();
    // Unblocking delivers a pending SIGTERM or SIGINT before this
    // call returns, unless the host had blocked it itself.
    // Only the two held signals are given back, and only those the host had
    // not blocked itself; the rest of the mask is the host's.
    sigset_t release;
    sigemptyset(&release);
    // If the host had already blocked SIGINT itself, only SIGTERM is released here.
    for (int signal : {SIGTERM, SIGINT}) {
        if (!sigismember(&m_maskBeforeDisable, signal)) sigaddset(&release, signal);
    }
    // The mask belongs to the calling thread, so this must run on the thread that made the first
    // disable.
    pthread_sigmask(SIG_UNBLOCK, &release, nullptr);
}

}  // namespace archvane::macsim
