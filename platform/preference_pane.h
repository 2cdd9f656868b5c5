// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The pane base class and the table by which a host finds a pane's classes,
// its outlets and its actions.

#include <memory>
#include <string>
#include <vector>

#include "platform/bundle.h"
#include "platform/controls.h"
#include "platform/host_services.h"
#include "platform/object.h"
#include "platform/system_services.h"

namespace archvane::platform {

/// Everything the host hands a pane: the system, the pane's own bundle,
/// the host's services and the pane's view.
struct PaneEnvironment {
    SystemServices& system;
    const Bundle& bundle;  // the pane's own bundle, not the host's
    Alerts& alerts;
    RunLoop& runLoop;
    SystemLog& log;
    AssertionHandler& assertionHandler;
    View& mainView;
};

class ARCHVANE_PLATFORM_API PreferencePane : public Responder {
  public:
    explicit PreferencePane(PaneEnvironment environment) : m_environment(environment) {}
    ~PreferencePane() override = default;
    PreferencePane(const PreferencePane&) = delete;
    PreferencePane& operator=(const PreferencePane&) = delete;

    /// Called by the host once the interface resource is loaded and the
    /// outlets are connected.
    virtual void mainViewDidLoad() {}

    View& mainView() { return m_environment.mainView; }

    /// Connects the outlet `name` (a field such as "_switcherMatrix") to
    /// `control`; false when there is no such outlet or the control is of
    /// another kind.
    virtual bool connectOutlet(const std::string& name, Control& control) = 0;

    /// The outlets the pane cannot work without: the host refuses to load a
    /// bundle whose interface resource leaves one of them unconnected,
    /// before mainViewDidLoad runs. Default: none.
    virtual std::vector<std::string> requiredOutlets() const { return {}; }

  protected:
    /// The bundle the pane's class came from.
    const Bundle& bundleForClass() const { return m_environment.bundle; }
    const PaneEnvironment& environment() const { return m_environment; }

  private:
    PaneEnvironment m_environment;
};

/// One class a pane module offers.
struct PaneClass {
    const char* name;
    std::unique_ptr<PreferencePane> (*create)(PaneEnvironment environment);
};

/// The module's class table, ended by an entry whose name is null.
using PaneClassTableFunction = const PaneClass* (*)();

/// The symbol every pane module exports.
inline constexpr const char* kPaneClassTableSymbol = "archvane_pane_classes";

}  // namespace archvane::platform
