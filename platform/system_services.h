// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The operating-system services that the pane controller calls, in the shape
// in which it calls them. One implementation stands on the simulated Mac
// (macsim/); tests give the controller fakes. Nothing here does I/O itself.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/authorization.h"
#include "platform/export.h"
#include "platform/property_list.h"

namespace archvane::platform {

using Bytes = std::vector<std::uint8_t>;

/// What a failed operation reports: a description for a person.
struct Failure {
    std::string description;
};

/// The code of the system-version question.
inline constexpr std::uint32_t kGestaltSystemVersion = 0x73797376;  // 'sysv'
/// Result codes of a system question beyond success (0).
inline constexpr std::int16_t kGestaltParameterError = -50;       // no place for the response
inline constexpr std::int16_t kGestaltUndefinedSelector = -5551;  // a question not answered

/// The readable end of a pipe whose writing end becomes a child's standard
/// output.
class Pipe {
  public:
    virtual ~Pipe() = default;

    /// Reads until every writer has closed its end (end of file), retrying
    /// interrupted reads, and returns all the bytes read.
    virtual Bytes readDataToEndOfFile() = 0;
};

/// Raised by Task::launch when the child cannot be started (the tool does
/// not exist, cannot be executed, or the system refuses the process).
class ARCHVANE_PLATFORM_API LaunchException : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

/// A child process described before it is started. The child inherits the
/// host's environment, working directory, standard input and standard error;
/// it is started directly, not through a shell, and gets its arguments
/// unchanged.
class Task {
  public:
    virtual ~Task() = default;

    virtual void setLaunchPath(std::string path) = 0;
    virtual void setArguments(std::vector<std::string> arguments) = 0;
    /// The pipe whose writing end becomes the child's standard output. After
    /// launch() the host holds no writing end of it any more, so the reader
    /// sees end of file once the child (and whatever it left holding the
    /// pipe) has closed it.
    virtual void setStandardOutput(Pipe& pipe) = 0;

    /// Starts the child; throws LaunchException when it cannot be started.
    virtual void launch() = 0;
    /// Blocks until the child has exited, and reaps it.
    virtual void waitUntilExit() = 0;
    /// The child's exit status, valid after waitUntilExit.
    virtual int terminationStatus() const = 0;
};

/// What `wait` reports after a privileged launch.
struct ReapedChild {
    int processId = 0;
    /// True when the child ended by exiting (not by a signal).
    bool exited = false;
    /// The exit status when `exited`; otherwise the signal that ended it.
    int status = 0;

    bool succeeded() const { return exited && status == 0; }
};

/// The one script the pane runs: it asks the system's "System Events" to
/// restart the machine. Compared character for character by whoever runs it.
inline constexpr const char* kRestartScript = "tell application \"System Events\" to restart";

/// A script of the system's scripting language.
class Script {
  public:
    virtual ~Script() = default;
    /// Runs the script. The error, if any, is what the caller may ignore.
    virtual std::optional<Failure> execute() = 0;
};

/// Status codes of the privileged launch.
inline constexpr std::int32_t kAuthorizationSuccess = 0;
inline constexpr std::int32_t kAuthorizationInvalidRef = -60002;
inline constexpr std::int32_t kAuthorizationDenied = -60005;
inline constexpr std::int32_t kAuthorizationInvalidFlags = -60011;  // flags other than 0
inline constexpr std::int32_t kAuthorizationToolExecuteFailure = -60031;

class SystemServices {
  public:
    virtual ~SystemServices() = default;

    // --- Kernel parameters -------------------------------------------------

    /// The two-call shape of the kernel-parameter query: with `value` null,
    /// stores the size of the value in `*size`; with a buffer, copies the
    /// value into it (`*size` bytes at most; strings are NUL-terminated) and
    /// stores the size copied. Returns 0 on success, -1 when the parameter
    /// is unknown or the buffer is too small.
    virtual int sysctlByName(const std::string& name, void* value, std::size_t* size) = 0;

    // --- System version ----------------------------------------------------

    /// Answers a system question by its code into `*response`; returns a
    /// result code (0 for success). For kGestaltSystemVersion the response
    /// holds the version as binary-coded decimal digits: 10.6.2 gives 0x1062.
    virtual std::int16_t gestalt(std::uint32_t selector, std::int32_t* response) = 0;

    // --- Files and property lists -------------------------------------------

    /// Whether something exists at the absolute path.
    virtual bool fileExistsAtPath(const std::string& path) = 0;

    /// The property-list file at `path` when it holds a dictionary; nothing
    /// when it cannot be read as one.
    virtual std::optional<PlistDictionary> dictionaryWithContentsOfFile(
        const std::string& path) = 0;

    /// Parses property-list bytes (XML or binary) into an immutable value.
    /// On failure returns nothing and, when `error` is given, stores the
    /// reason in it.
    virtual std::optional<PlistValue> propertyListWithData(const Bytes& data,
                                                           std::optional<Failure>* error) = 0;

    // --- Children ------------------------------------------------------------

    /// A new pipe, or null when none can be made (the descriptor table is
    /// full, for one).
    virtual std::unique_ptr<Pipe> makePipe() = 0;
    /// A new, not yet started child description.
    virtual std::unique_ptr<Task> makeTask() = 0;

    /// Starts the tool at `path` as administrator with `arguments` (no
    /// shell), using the authorization that `authorization` refers to.
    /// `flags` must be 0; no communications pipe is offered. Returns
    /// kAuthorizationSuccess when the tool was started as administrator;
    /// any other status means nothing was started. After every launch the
    /// caller reaps the child, if any, with `wait`.
    virtual std::int32_t authorizationExecuteWithPrivileges(
        AuthorizationRef authorization, const std::string& path, std::uint32_t flags,
        const std::vector<std::string>& arguments) = 0;

    /// Reaps a child that a privileged launch started; nothing when there
    /// is none.
    virtual std::optional<ReapedChild> wait() = 0;

    // --- Script, sudden termination ------------------------------------------

    /// A script made from its source text.
    virtual std::unique_ptr<Script> scriptWithSource(std::string source) = 0;

    /// Whether this system offers sudden-termination control at all.
    virtual bool offersSuddenTermination() const = 0;
    /// While disabled (calls nest), the host is not ended without notice.
    virtual void disableSuddenTermination() = 0;
    virtual void enableSuddenTermination() = 0;
};

}  // namespace archvane::platform
