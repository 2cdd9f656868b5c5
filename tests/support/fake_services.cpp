// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/fake_services.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "plist/property_list_io.h"

namespace archvane::fakes {

namespace {

// Undoes the escaping of encodeFakePlist by consuming a backslash together with the character
// after it. An escaped backslash followed by the letter n therefore comes back as those two
// characters, not as a newline. A lone backslash at the very end has nothing to pair with and is
// kept as it is.
std::string decodeFakeValue(const std::string& text) {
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

}  // namespace

// A separator goes in only once the line has text, so leading empty words leave no trace. Nothing
// is quoted: {"a b"} and {"a", "b"} both give "a b".
std::string joined(const std::vector<std::string>& words) {
    std::string line;
    for (const auto& word : words) {
        if (!line.empty()) line += ' ';
        line += word;
    }
    return line;
}

std::vector<std::string> Journal::matching(std::string_view prefix) const {
    std::vector<std::string> found;
    for (const auto& entry : entries)
        if (entry.starts_with(prefix)) found.push_back(entry);
    return found;
}

// Only values are escaped, so a key must hold neither '=' nor a newline for propertyListWithData
// to read it back. Entries whose value is not a string are left out.
Bytes encodeFakePlist(const PlistDictionary& dictionary) {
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

// `error` may be null, and it is written only when parsing fails.
std::optional<PlistValue> parseWithPlistModule(const Bytes& bytes, std::string* error) {
    plist::ParseResult result = plist::parse(std::span(bytes));
    if (!result) {
        if (error) *error = result.error().message;
        return std::nullopt;
    }
    return std::move(result->value);
}

// --- FakePipe, FakeTask, FakeScript -----------------------------------------

Bytes FakePipe::readDataToEndOfFile() {
    // The contents are moved out, so a pipe's output is good for one read.
    m_journal.add("read output");
    return std::move(contents);
}

// No process starts: the scripted output is already in the pipe when this returns, whether or not
// waitUntilExit follows. The pipe and arguments must be set beforehand. The journal entry and the
// count come before the path check, so a launch that throws is recorded too.
void FakeTask::launch() {
    std::vector<std::string> argv{m_path};
    argv.insert(argv.end(), m_arguments.begin(), m_arguments.end());
    m_system.journal.add("run " + joined(argv));
    ++m_system.toolRuns;
    if (!m_system.files.contains(m_path))
        throw platform::LaunchException("launch path not accessible: " + m_path);
    // The whole argv must match, path first. A command without scripted output leaves the pipe's
    // contents untouched.
    auto it = m_system.toolOutput.find(argv);
    if (m_pipe && it != m_system.toolOutput.end()) m_pipe->contents = it->second;
}

void FakeTask::waitUntilExit() {
    m_system.journal.add("wait for " + m_path);
}

std::optional<platform::Failure> FakeScript::execute() {
    m_journal.add("execute script " + m_source);
    return m_error;
}

// --- FakeSystem -------------------------------------------------------------

void FakeSystem::setUpSupportedMac() {
    // These assignments replace whatever a test had put there, whereas toolOutput only has its
    // lipo and nvram entries overwritten. Changes to the scenario therefore belong after this
    // call.
    files = {kLipoPath, kNvramPath, kSystemSetupPath};
    stringParameters = {{"hw.machine", "i386"}, {"hw.model", "MacBookPro5,1"}};
    integerParameters = {{"hw.cpu64bit_capable", 1}};
    systemVersion = 0x1068;
    toolOutput[kLipoInfo] =
        bytesOf("Architectures in the fat file: /mach_kernel are: x86_64 i386 \n");
    setFirmwareVariables({});
}

// Keeps the dictionary and the printed text in step; changing m_firmware alone would leave "nvram
// -xp" printing the old variables.
void FakeSystem::setFirmwareVariables(const PlistDictionary& variables) {
    m_firmware = variables;
    toolOutput[kNvramRead] = encodeFakePlist(variables);
}

// Follows the two-step sysctl protocol: a null `value` asks for the size, a second call fetches
// the data. A name present in both maps is answered as an integer.
int FakeSystem::sysctlByName(const std::string& name, void* value, std::size_t* size) {
    journal.add(std::string("sysctl ") + name + (value ? "" : " size"));
    if (auto it = integerParameters.find(name); it != integerParameters.end()) {
        if (!value) {
            *size = sizeof(std::int32_t);
            return 0;
        }
        // An integer needs a buffer of exactly four bytes, while a string below accepts a larger
        // one and reports the size used.
        if (*size != sizeof(std::int32_t)) return -1;
        std::memcpy(value, &it->second, sizeof(std::int32_t));
        return 0;
    }
    auto it = stringParameters.find(name);
    if (it == stringParameters.end()) return -1;
    // The terminating null counts: "MacBookPro5,1" has 13 characters and needs 14 bytes.
    const std::size_t needed = it->second.size() + 1;
    if (!value) {
        *size = needed;
        return 0;
    }
    // valueReadFails is consulted here alone, after the size query and the integers have been
    // answered, so it affects string parameters only.
    if (valueReadFails.contains(name) || *size < needed) return -1;
    std::memcpy(value, it->second.c_str(), needed);
    *size = needed;
    return 0;
}

// `response` is written only for the system version selector; with another selector it keeps the
// caller's value.
std::int16_t FakeSystem::gestalt(std::uint32_t selector, std::int32_t* response) {
    journal.add("gestalt");
    if (selector != platform::kGestaltSystemVersion) return platform::kGestaltUndefinedSelector;
    *response = systemVersion;
    return 0;
}

bool FakeSystem::fileExistsAtPath(const std::string& path) {
    journal.add("exists " + path);
    return files.contains(path);
}

std::optional<PlistDictionary> FakeSystem::dictionaryWithContentsOfFile(const std::string& path) {
    journal.add("read file " + path);
    // The boot configuration file is the only one with contents here, and it must also be listed
    // in `files`. Another path reads as nothing even if it exists.
    if (path != kBootPlistPath || !files.contains(path)) return std::nullopt;
    if (parser) {
        std::string why;
        std::optional<PlistValue> value = parser(bootConfigurationBytes, &why);
        // The caller can't tell a parse failure from a property list that isn't a dictionary: both
        // give nothing, and the parser's message is dropped.
        if (!value || !value->isDictionary()) return std::nullopt;
        return *value->dictionary();
    }
    return bootConfiguration;
}

std::optional<PlistValue> FakeSystem::propertyListWithData(
    const Bytes& data, std::optional<platform::Failure>* error) {
    journal.add("parse");
    // A parser that is set decides alone, so parsedWithoutError and the fake text form are then
    // not looked at.
    if (parser) {
        std::string why;
        std::optional<PlistValue> value = parser(data, &why);
        if (!value && error) *error = platform::Failure{why};
        return value;
    }
    // The entry may itself hold nothing; the caller then gets no value and an untouched `error`,
    // unlike the failure at the end.
    if (auto it = parsedWithoutError.find(data); it != parsedWithoutError.end()) return it->second;
    const std::string text(data.begin(), data.end());
    if (text.starts_with(kFakePlistHeader)) {
        PlistDictionary dictionary;
        std::size_t at = kFakePlistHeader.size();
        while (at < text.size()) {
            std::size_t end = text.find('\n', at);
            // A last line without a newline still counts; `at` then ends up past the text, which
            // stops the loop.
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(at, end - at);
            // Splits at the first '=', so the value may contain more: "boot-args=arch=i386" gives
            // the key "boot-args" and the value "arch=i386". A line without one is skipped.
            if (std::size_t equals = line.find('='); equals != std::string::npos)
                dictionary[line.substr(0, equals)] = decodeFakeValue(line.substr(equals + 1));
            at = end + 1;
        }
        return PlistValue(dictionary);
    }
    if (error) *error = platform::Failure{kParseError};
    return std::nullopt;
}

std::unique_ptr<platform::Pipe> FakeSystem::makePipe() {
    journal.add("make pipe");
    // The request is journalled even when it is refused with a null pipe.
    if (!pipesAvailable) return nullptr;
    return std::make_unique<FakePipe>(journal);
}

std::unique_ptr<platform::Task> FakeSystem::makeTask() {
    journal.add("make task");
    return std::make_unique<FakeTask>(*this);
}

// Records the launch first, so refused ones appear in the journal and in privilegedArguments as
// well. The authorization is only written down, not checked against any grant.
std::int32_t FakeSystem::authorizationExecuteWithPrivileges(
    platform::AuthorizationRef authorization, const std::string& path, std::uint32_t flags,
    const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{path};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    journal.add("privileged " + joined(argv) + " (ref " + std::to_string(authorization.id) +
                ", flags " + std::to_string(flags) + ")");
    privilegedArguments.push_back(joined(argv));
    auto status = privilegedStatusOf.find(path);
    const std::int32_t launched =
        status != privilegedStatusOf.end() ? status->second : privilegedStatus;
    // A refused launch starts no child and writes no variable; a child still pending from an
    // earlier launch stays pending.
    if (launched != platform::kAuthorizationSuccess) return launched;
    m_childPending = true;
    auto own = reapedChildOf.find(path);
    // There is one slot, so a second launch before `wait` replaces the first child. A tool's own
    // entry may hold nothing, in which case `wait` reaps nothing for it.
    m_pendingChild = own != reapedChildOf.end() ? own->second : reapedChild;
    // A clean exit of nvram writes the variable, as the real tool does.
    const bool writes = nvramWritesBeforeItEnds || (m_pendingChild && m_pendingChild->succeeded());
    // The write takes effect at launch, before `wait` is called. With nvramWritesChangeOutput off,
    // firmwareVariables() stays as it was too, not just the printed output.
    if (path == kNvramPath && arguments.size() == 1 && writes && nvramWritesChangeOutput) {
        const std::string& assignment = arguments.front();
        if (std::size_t equals = assignment.find('='); equals != std::string::npos) {
            m_firmware[assignment.substr(0, equals)] = assignment.substr(equals + 1);
            setFirmwareVariables(m_firmware);
        }
    }
    return platform::kAuthorizationSuccess;
}

// Each started child can be reaped once; a further call without a new launch gives nothing.
std::optional<platform::ReapedChild> FakeSystem::wait() {
    journal.add("wait");
    if (!m_childPending) return std::nullopt;
    m_childPending = false;
    return m_pendingChild;
}

std::unique_ptr<platform::Script> FakeSystem::scriptWithSource(std::string source) {
    journal.add("make script " + source);
    // The script takes its own copy of scriptError, so setting it later affects only scripts made
    // afterwards.
    return std::make_unique<FakeScript>(journal, std::move(source), scriptError);
}

void FakeSystem::disableSuddenTermination() {
    journal.add("disable sudden termination");
    // Balanced calls bring the depth back to zero. It isn't clamped, so an enable without a
    // matching disable shows as a negative number.
    ++suddenTerminationDepth;
}

void FakeSystem::enableSuddenTermination() {
    journal.add("enable sudden termination");
    --suddenTerminationDepth;
}

// --- The host's services ----------------------------------------------------

std::string FakeBundle::localizedStringForKey(const std::string& key, const std::string& value,
                                              const std::string& table) const {
    // A lookup in another table, or with a default value, is journalled under a different prefix
    // and gets the bare key, even if `strings` has a translation.
    if (table != "ArchvanePref" || !value.empty()) {
        m_journal.add("localize from table '" + table + "' with default '" + value + "' " + key);
        return key;
    }
    m_journal.add("localize " + key);
    auto it = strings.find(key);
    return it == strings.end() ? key : it->second;
}

void FakeAlerts::beginAlertSheet(const std::string& title, platform::Window* window,
                                 const std::string& message) {
    journal.add("sheet " + title);
    sheets.push_back({title, window, message});
    ++count;
}

int FakeAlerts::runAlertPanel(const std::string& title, const std::string& message,
                              const std::string& defaultButton, const std::string& alternateButton,
                              const std::string& otherButton) {
    journal.add("panel " + title);
    panels.push_back({title, message, defaultButton, alternateButton, otherButton});
    ++count;
    return panelAnswer;
}

void FakeRunLoop::performSelector(std::string selector, platform::Responder& target,
                                  platform::Argument argument, int order,
                                  std::vector<std::string> modes) {
    journal.add("defer " + selector);
    // Only the target's address is kept, so the target must outlive the call in the queue.
    queue.push_back({std::move(selector), &target, std::move(argument), order, std::move(modes)});
}

void FakeRunLoop::drain() {
    while (!queue.empty()) {
        // The call leaves the queue before it runs, because the action may defer more calls. Those
        // run in this same drain, so an action that defers itself every time would keep it from
        // ending.
        Call call = std::move(queue.front());
        queue.pop_front();
        journal.add("perform " + call.selector);
        call.target->performAction(call.selector, call.argument);
    }
}

platform::AuthorizationResult FakeAuthority::authorize(const platform::AuthorizationRights& rights,
                                                       const std::string& user,
                                                       std::string& password) {
    const auto administrator = passwords.find(user);
    const bool ok = administrator != passwords.end() && administrator->second == password;
    // Overwrites the caller's own string, granted or denied, keeping its length. It has to follow
    // the comparison above, which still needs the password.
    password.assign(password.size(), '\0');
    if (!ok) return {platform::AuthorizationOutcome::Denied, {}, "Sorry."};
    lastRights = rights;
    // The ref goes live before `next` moves on, so the returned ref carries the same number: 7 for
    // the first grant, then 8.
    live.push_back(next);
    return {platform::AuthorizationOutcome::Succeeded, platform::AuthorizationRef{next++}, {}};
}

std::vector<std::string> FakeAuthority::administrators() {
    std::vector<std::string> names;
    // The names come out in the map's sorted order, not in the order they were added.
    for (const auto& [name, password] : passwords) names.push_back(name);
    return names;
}

bool FakeAuthority::isAuthorized(platform::AuthorizationRef ref, const std::string&) {
    // The second argument is ignored: a live ref counts for whatever right is asked about, until
    // free or lapse removes it.
    return std::find(live.begin(), live.end(), ref.id) != live.end();
}

}  // namespace archvane::fakes
