// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the pane needs of its host beyond the controls: alerts, the run loop,
// the system log and the assertion handler.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/export.h"
#include "platform/object.h"

namespace archvane::platform {

class Window;

/// Return values of the alert panel.
inline constexpr int kAlertDefaultReturn = 1;
inline constexpr int kAlertAlternateReturn = 0;
inline constexpr int kAlertOtherReturn = -1;

class Alerts {
  public:
    virtual ~Alerts() = default;

    /// A sheet on `window` with the title, the message and one default
    /// button with the platform's own title. Returns at once; the sheet
    /// stays until a person closes it.
    virtual void beginAlertSheet(const std::string& title, Window* window,
                                 const std::string& message) = 0;

    /// A modal panel; returns kAlertDefaultReturn when the default button is
    /// pressed, kAlertAlternateReturn for the alternate, kAlertOtherReturn for
    /// the third. Empty button titles are absent buttons. The texts are shown
    /// unchanged (no format directives are read in them).
    virtual int runAlertPanel(const std::string& title, const std::string& message,
                              const std::string& defaultButton, const std::string& alternateButton,
                              const std::string& otherButton) = 0;
};

inline constexpr const char* kDefaultRunLoopMode = "kCFRunLoopDefaultMode";

class RunLoop {
  public:
    virtual ~RunLoop() = default;

    /// Calls `selector` on `target` with `argument` once, on the main thread,
    /// after the current event, when the loop runs in one of `modes`. Lower
    /// `order` runs first among calls due at the same time.
    virtual void performSelector(std::string selector, Responder& target, Argument argument,
                                 int order, std::vector<std::string> modes) = 0;
};

/// The system log.
class SystemLog {
  public:
    virtual ~SystemLog() = default;
    virtual void writeLine(const std::string& line) = 0;
};

/// Writes `format` to the log with each "%@" replaced by the next of
/// `arguments` (the one placeholder form this system uses; "%%" gives "%").
ARCHVANE_PLATFORM_API void NSLog(SystemLog& log, std::string_view format,
                                 const std::vector<std::string>& arguments);

/// What a failed assertion raises.
class ARCHVANE_PLATFORM_API InternalInconsistencyException : public std::logic_error {
  public:
    InternalInconsistencyException(std::string method, std::string object, std::string file,
                                   int line, std::string description);

    const std::string& method() const { return m_method; }
    const std::string& object() const { return m_object; }
    const std::string& file() const { return m_file; }
    int line() const { return m_line; }
    const std::string& description() const { return m_description; }

  private:
    std::string m_method, m_object, m_file;
    int m_line;
    std::string m_description;
};

/// Handles failed assertions: logs the failure, naming the operation, the
/// object, the file and the line, then raises InternalInconsistencyException.
class ARCHVANE_PLATFORM_API AssertionHandler {
  public:
    explicit AssertionHandler(SystemLog& log) : m_log(log) {}
    virtual ~AssertionHandler() = default;

    [[noreturn]] virtual void handleFailureInMethod(std::string_view method,
                                                    std::string_view object, std::string_view file,
                                                    int line, std::string_view description);

  private:
    SystemLog& m_log;
};

}  // namespace archvane::platform
