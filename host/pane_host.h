// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The pane host: loads a pane bundle the way the system-preferences
// application does and runs it. Both front ends (the headless `archvane` and
// the desktop window) stand on this one class; they render the controls it
// builds, turn a person's clicks into user* calls inside dispatch(), and
// answer the alerts.
//
// Everything here runs on the front end's main thread. Nothing is thread-safe.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "host/control_entry.h"
#include "platform/authorization.h"
#include "platform/bundle.h"
#include "platform/controls.h"
#include "platform/host_services.h"
#include "platform/preference_pane.h"
#include "platform/system_services.h"

namespace archvane::host {

class HostRunLoop;
class CollectingLog;

/// Where the host copies each system-log line besides its own list.
enum class LogEcho {
    Stderr,  // "archvane[PID]: line" on standard error, as the system log shows it
    None,    // only the list and the front end's callback
};

struct PaneHostOptions {
    /// The bundle folder, e.g. ".../Archvane.prefPane".
    std::filesystem::path bundlePath;
    /// The services the pane is given (the simulated Mac's, or a test's fakes).
    platform::SystemServices& system;
    /// Grants the rights the lock asks for.
    platform::Authority& authority;
    /// The front end's alerts.
    platform::Alerts& alerts;
    /// Called with each system-log line after it is recorded; may be empty.
    std::function<void(const std::string&)> onLogLine = {};
    /// The languages the user prefers, most preferred first; empty: from the
    /// locale (LANGUAGE, LC_ALL, LC_MESSAGES, LANG).
    std::vector<std::string> languages = {};
    /// Where log lines are echoed; default: standard error.
    LogEcho echo = LogEcho::Stderr;
    /// The most deferred calls one settle of the run loop runs before the host
    /// gives up on it (a call that keeps queuing itself); default 10000.
    std::size_t maxDeferredCallsPerSettle = 10000;
    /// Called once, at the start of load() and before the pane runs, with the
    /// log the pane will write to, so that services made before the pane can
    /// write their lines beside the pane's; may be empty. The log lives as
    /// long as the host.
    std::function<void(platform::SystemLog&)> onLogReady = {};
};

/// How one event ended: success when it ran to its end; otherwise what the
/// pane raised, which the host logged before it went on: the code says what
/// (base::kRaisedInconsistency, base::kRaisedLaunchFailure, base::kRaisedException), the
/// message is the description of what was raised.
using EventOutcome = base::Result<void>;

/// A loaded pane: its bundle, its controller, the controls it refers to, its
/// window, its run loop and its log.
class PaneHost {
  public:
    /// Loads the bundle: reads its information, loads its module, creates its
    /// principal class, builds the controls from the interface resource,
    /// connects outlets and actions, gives the view its window and calls
    /// mainViewDidLoad inside dispatch(). An error with a description when
    /// the bundle, its information, its module, its class table, its
    /// principal class or its interface resource is missing or malformed, an
    /// outlet cannot be connected, or the interface leaves an outlet the
    /// controller requires unconnected (then mainViewDidLoad never runs).
    /// What the pane raises during mainViewDidLoad is logged, and the pane
    /// stays loaded. The controls' texts, once mainViewDidLoad has filled its
    /// labels, may come to Interface::kMaxShownTextBytes at most; past that
    /// the load fails as well.
    static base::Result<std::unique_ptr<PaneHost>> load(PaneHostOptions options);

    ~PaneHost();
    PaneHost(const PaneHost&) = delete;
    PaneHost& operator=(const PaneHost&) = delete;

    // --- What the front end renders -----------------------------------------

    /// Every control, in layout order.
    const std::vector<ControlEntry>& controls() const;
    /// The control with that identifier, or null.
    const ControlEntry* control(std::string_view identifier) const;
    /// The control connected to that controller field ("_switcherMatrix"), or null.
    const ControlEntry* controlForOutlet(std::string_view outlet) const;
    /// The first control of that kind in layout order, or null.
    const ControlEntry* firstOfKind(ControlKind kind) const;

    /// The pane's window (titled with the interface's localized title, or the
    /// pane's name).
    platform::Window& window();
    /// The pane's name: the localized CFBundleName (the bundle folder's name
    /// without its extension when the bundle has none).
    std::string paneName() const;
    /// The pane's own bundle, in the language the host picked.
    const platform::Bundle& bundle() const;
    /// The language the host picked for the bundle, e.g. "de".
    const std::string& language() const;
    /// The controller.
    platform::PreferencePane& pane();
    /// How the load's mainViewDidLoad ended (an error: it was logged, and
    /// the controls are as the pane left them).
    const EventOutcome& loadOutcome() const;

    // --- Events ---------------------------------------------------------------

    /// Runs one event (a pick, a press, an unlock, a timer). What the pane
    /// raises (a failed assertion, a tool that cannot be started, any other
    /// exception) is caught here, its description logged, and the host goes
    /// on; the result says what was raised. Then, unless this dispatch is
    /// nested in another one, the deferred calls due after the event run
    /// (each one as an event of its own).
    EventOutcome dispatch(const std::function<void()>& event);

    /// Checks every authorization view that has automatic updating on (the
    /// GUI calls it from a timer, the CLI before each event); a lapsed
    /// authorization locks the view and tells the pane. Runs as an event.
    void updateStatus();

    /// The run loop the pane's deferred calls go to.
    HostRunLoop& runLoop();

    // --- The system log -------------------------------------------------------

    /// Every line written to the system log while this pane was loaded (the
    /// pane's own lines, failed assertions, and what the host caught or could
    /// not read), in order.
    const std::vector<std::string>& logLines() const;
    /// The log the pane writes to.
    platform::SystemLog& log();

  private:
    struct State;
    explicit PaneHost(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

}  // namespace archvane::host
