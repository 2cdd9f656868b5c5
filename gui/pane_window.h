// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The desktop window: a pane loaded through the pane host on a simulated
// Mac, its controls rendered with Qt widgets in the interface's layout order.
// When the simulated Mac restarts, the window loads the pane afresh, as the
// person would find it after the new start.

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/announcer.h"
#include "gui/control_widgets.h"
#include "gui/gui_texts.h"
#include "gui/machine_state.h"
#include "gui/qt_alerts.h"
#include "host/pane_host.h"
#include "session/default_machine.h"
#include "session/machine_session.h"

namespace archvane::gui {

struct PaneWindowOptions {
    /// The simulated Mac's folder.
    std::filesystem::path machineFolder;
    /// The pane bundle, e.g. ".../Archvane.prefPane".
    std::filesystem::path bundlePath;
    /// The languages the person prefers, most preferred first; empty: from
    /// the locale, as the host reads it.
    std::vector<std::string> languages = {};
    /// How often the lock checks whether its authorization still holds,
    /// while the pane has its automatic updating on; default 3 seconds.
    std::chrono::milliseconds autoupdateInterval = std::chrono::seconds(3);
    /// How long an unlock holds; default five minutes.
    std::chrono::steady_clock::duration grantTimeout = std::chrono::minutes(5);
    /// The monotonic clock unlocks are timed by; empty: steady_clock::now.
    std::function<std::chrono::steady_clock::time_point()> clock = {};
    /// Where the pane's system-log lines are echoed; default standard error.
    host::LogEcho logEcho = host::LogEcho::Stderr;
    /// Whether what a tool run as administrator prints goes to standard
    /// error (archvane-gui --verbose); what a tool says of a failure always
    /// does. Default: no.
    bool showToolOutput = false;
    /// Set when the window runs on the built-in default machine: the
    /// authentication dialog then says whose account it expects and where
    /// its password is written down. Default: none (a machine the person
    /// named, whose administrator they know).
    std::optional<session::DefaultAdministratorNote> defaultAdministrator = std::nullopt;
};

class PaneWindow : public QWidget {
    Q_OBJECT
  public:
    explicit PaneWindow(PaneWindowOptions options, QWidget* parent = nullptr);
    ~PaneWindow() override;

    /// Loads the pane and builds the window's controls. An error with a
    /// description when the machine or the bundle cannot be loaded; the
    /// window then shows nothing of a pane.
    base::Result<void> load();

    /// The loaded pane; null before a load, or after a reload failed.
    host::PaneHost* host() const;
    /// The session the pane is loaded in; null as host() is.
    const session::MachineSession* session() const { return m_session.get(); }
    session::MachineSession* session() { return m_session.get(); }
    /// Runs one event of the pane through the host; the widgets route every
    /// click through here.
    void dispatch(const std::function<void()>& event);
    /// Unlocks the pane's lock with a name and password (wiped), as the
    /// authentication dialog does, the focus then moving to the options:
    /// for --unlock.
    platform::AuthorizationResult unlock(const std::string& name, std::string& password);

    /// The widget showing the control with that identifier, or null.
    QWidget* widgetFor(std::string_view identifier) const;
    /// The widget showing the control connected to that controller field
    /// ("_switcherMatrix"), or null.
    QWidget* widgetForOutlet(std::string_view outlet) const;
    /// The first widget of that kind in layout order, or null.
    QWidget* widgetOfKind(host::ControlKind kind) const;
    /// The language the host picked for the pane.
    std::string language() const;
    /// The state at a glance below the pane; null when no pane is loaded.
    MachineStateView* machineState() const { return m_machineState.data(); }
    /// How often the pane was loaded afresh after a restart.
    int reloadCount() const { return m_reloadCount; }
    /// What tells a screen reader of what changed where the focus is not:
    /// the lock opening or closing, the next start after a pick, the state
    /// after a restart.
    Announcer* announcer() const { return m_announcer; }

  signals:
    /// After the pane was loaded afresh (a restart); `ok` false when that
    /// failed.
    void reloaded(bool ok);

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    base::Result<std::unique_ptr<session::MachineSession>> openSession();
    /// Makes the window's content from the loaded pane's controls, in the
    /// interface's layout order.
    void buildContent();
    /// Makes the widget for one of the pane's controls and keeps it under
    /// its identifier. `reasonOfOptions`: the text field that says why an
    /// option cannot be picked, or null.
    QWidget* makeWidget(const host::ControlEntry& entry, const host::ControlEntry* reasonOfOptions,
                        const GuiTexts& texts, QWidget* parent);
    /// The lock, watched for its automatic updating.
    LockWidget* makeLock(platform::AuthorizationView& view, const Dispatch& dispatcher,
                         const GuiTexts& texts, QWidget* parent);
    /// Fixes the window's size for the loaded pane's controls and language.
    void fitToContent();
    /// Puts the focus where a person starts: the options, or the lock.
    void focusFirstControl();
    void clearContent();
    void afterEvent();
    /// A person's pick of an option, run as any event; when the pane undid
    /// it (it goes back in silence), a sheet says why, as the command line
    /// does.
    void dispatchPick(const std::function<void()>& event);
    void restarted();
    void reloadNow();
    void syncAutoupdate();
    /// Shows the machine's state anew below the pane; with `announce`, says
    /// a change of the next start to a screen reader.
    void refreshMachineState(bool announce = true);
    void autoupdateTick();

    PaneWindowOptions m_options;
    QtAlerts m_alerts;
    std::unique_ptr<session::MachineSession> m_session;
    QPointer<QWidget> m_content;
    QPointer<QWidget> m_separator;  // between the pane and the state below it
    QPointer<MachineStateView> m_machineState;
    Announcer* m_announcer;
    std::vector<std::unique_ptr<ModelObservation>> m_stateObservations;
    OptionGroupWidget* m_optionGroup = nullptr;               // in m_content; null when it has none
    LockWidget* m_lock = nullptr;                             // in m_content; null when it has none
    std::vector<std::pair<std::string, QWidget*>> m_widgets;  // identifier, widget
    std::vector<std::unique_ptr<ModelObservation>> m_autoupdateObservations;
    QTimer m_autoupdateTimer;
    int m_eventDepth = 0;
    bool m_reloadPending = false;
    bool m_settlePending = false;
    int m_reloadCount = 0;
};

}  // namespace archvane::gui
