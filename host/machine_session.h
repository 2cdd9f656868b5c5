#pragma once

// One session of a front end with the pane on a simulated Mac: the machine,
// its authorization services and system services, and the pane loaded on
// them. Both front ends (archvane and archvane-gui) open their pane through
// this one type, so that what the pane is given is the same in both.
//
// Everything here runs on the front end's main thread.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/pane_host.h"
#include "macsim/authority.h"
#include "macsim/machine.h"
#include "macsim/services.h"
#include "platform/host_services.h"

namespace archvane::host {

struct MachineSessionOptions {
    /// The simulated Mac's folder.
    std::filesystem::path machineFolder;
    /// The pane bundle, e.g. ".../Archvane.prefPane".
    std::filesystem::path bundlePath;
    /// The front end's alerts; must outlive the session.
    platform::Alerts& alerts;
    /// The languages the person prefers, most preferred first; empty: from
    /// the locale.
    std::vector<std::string> languages = {};
    /// Where the pane's system-log lines are echoed; default standard error.
    LogEcho echo = LogEcho::Stderr;
    /// Called with each system-log line of the pane; may be empty.
    std::function<void(const std::string&)> onLogLine = {};
    /// How the machine's administrators are checked (grant timeout, clock).
    macsim::AuthorityOptions authority = {};
    /// The system services' options (restart callback, sudden termination).
    macsim::ServicesOptions services = {};
    /// How the machine is opened for the tools the pane starts: ReadOnly for
    /// a run that must leave the machine folder as it is (a dry run).
    macsim::MachineAccess access = macsim::MachineAccess::ReadWrite;
};

/// Which step of MachineSession::open failed, for a front end that words
/// the failure itself.
enum class SessionFailure {
    NotAMachine,    // the folder is not a simulated Mac
    PaneNotLoaded,  // the pane bundle cannot be loaded
};

struct SessionError {
    SessionFailure failure = SessionFailure::NotAMachine;
    /// What is wrong, without the step's own words ("Not a simulated Mac: ").
    std::string detail;
};

class MachineSession {
  public:
    /// Opens the machine, puts its root into this process's environment (so
    /// that the pane's children, the simulated tools, find it), makes the
    /// authority and the services, and loads the pane on them. Null with a
    /// message for a person in `*error` when the folder is not a simulated
    /// Mac ("Not a simulated Mac: ...") or the pane cannot be loaded
    /// ("Cannot load the pane: ...").
    /// `*failure`, when given, gets the failed step and its detail apart.
    static std::unique_ptr<MachineSession> open(MachineSessionOptions options, std::string* error,
                                                SessionError* failure = nullptr);

    ~MachineSession();
    MachineSession(const MachineSession&) = delete;
    MachineSession& operator=(const MachineSession&) = delete;

    const macsim::Machine& machine() const { return m_machine; }
    macsim::MacsimAuthority& authority() { return *m_authority; }
    macsim::MacsimServices& services() { return *m_services; }
    PaneHost& pane() { return *m_pane; }
    const PaneHost& pane() const { return *m_pane; }

  private:
    explicit MachineSession(macsim::Machine machine) : m_machine(std::move(machine)) {}

    macsim::Machine m_machine;
    std::unique_ptr<macsim::MacsimAuthority> m_authority;
    std::unique_ptr<macsim::MacsimServices> m_services;
    // Last, so it goes first: the pane refers to the services and the authority.
    std::unique_ptr<PaneHost> m_pane;
    platform::SystemLog* m_log = nullptr;  // the pane's, once the host has made it
};

}  // namespace archvane::host
