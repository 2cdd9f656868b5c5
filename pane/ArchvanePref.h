// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The Archvane pane controller: shows which kernel architecture (i386 or
// x86_64) the Mac starts next, lets an administrator switch it, and restarts
// the machine on request.
//
// The controller keeps no state beyond its references to the controls that
// the interface resource owns; every question is answered afresh from the
// system on every call. It is driven entirely from the host's main thread.

#include <optional>
#include <string>
#include <vector>

#include "platform/controls.h"
#include "platform/preference_pane.h"
#include "platform/system_services.h"

namespace archvane {

/// Why the 64-bit option cannot be picked.
enum class SupportWarning {
    None,
    Cpu,                 // the CPU cannot run 64-bit code
    Model,               // a 64-bit CPU in a model that does not start the 64-bit kernel
    Missing64BitKernel,  // the kernel file holds no x86_64 kernel (10.6 or later)
    OldSystem,           // the system is older than 10.6
};

/// What this machine allows for the two options, worked out at each unlock.
struct SupportVerdict {
    bool allows32Bit = false;
    bool allows64Bit = false;
    /// Present (not None) exactly when the 64-bit option is not allowed.
    SupportWarning warning = SupportWarning::None;
};

/// The strings-table key of the text shown for `warning`; empty for None.
const char* warningKey(SupportWarning warning);

class ArchvanePref final : public platform::PreferencePane,
                           public platform::AuthorizationViewDelegate {
  public:
    explicit ArchvanePref(platform::PaneEnvironment environment)
        : platform::PreferencePane(environment) {}

    /// Fills the version and copyright labels, then either prepares the lock
    /// and selects the option that the machine starts next, or — when
    /// /usr/bin/lipo or /usr/sbin/nvram is missing — shows a sheet and
    /// disables the option group, the restart button and the lock for good.
    void mainViewDidLoad() override;

    /// An administrator unlocked the pane: enables the option group, then
    /// disables each option that this machine cannot start, showing why the
    /// 64-bit option is ruled out. The selected row is never changed. A probe
    /// that cannot be started answers no.
    void authorizationViewDidAuthorize(platform::AuthorizationView& view) override;
    /// The pane was locked again: disables the option group, nothing else.
    void authorizationViewDidDeauthorize(platform::AuthorizationView& view) override;

    /// The option group's action: makes the machine start the picked kernel
    /// next time, with administrator rights. When the write cannot be
    /// launched, or the tool does not end cleanly and the next start is still
    /// the other kernel, or the system's own setting cannot be reset and
    /// still names the other kernel, the selection goes back to the other row
    /// on the next pass of the run loop.
    void switchCPUArchitecture(platform::Control* sender);
    /// Selects `row` (column 0) without sending the group's action.
    void switchBack(const platform::Number& row);
    /// The restart button's action: confirms, naming the next kernel, then
    /// asks System Events to restart.
    void reboot(platform::Control* sender);

    /// Dispatches the operations of the actions table (pane/names.h):
    /// "switchCPUArchitecture:", "switchBack:" (a Number argument),
    /// "reboot:", "authorizationViewDidAuthorize:",
    /// "authorizationViewDidDeauthorize:" and "mainViewDidLoad".
    bool performAction(const std::string& selector, const platform::Argument& argument) override;
    /// Connects the fields of the outlets table (pane/names.h):
    /// "_switcherMatrix", "_rebootWarningTxt", "_rebootButton",
    /// "_authorizationView", "_versionTxt" and "_copyrightTxt".
    bool connectOutlet(const std::string& name, platform::Control& control) override;
    /// All six: every operation refers to the controls they name.
    std::vector<std::string> requiredOutlets() const override;

  private:
    /// One field a control is connected to: its name and how to connect it.
    struct Outlet {
        const char* name;
        bool (*connect)(ArchvanePref& pane, platform::Control& control);
    };
    /// One operation the host, a control or the run loop sends by name.
    struct Action {
        const char* selector;
        bool (*perform)(ArchvanePref& pane, const platform::Argument& argument);
    };
    static const std::vector<Outlet>& outlets();
    static const std::vector<Action>& actions();

    /// What one action (a load, a switch, a restart) has written to the
    /// system log so far: the unreadable-variables line goes there once per
    /// action, however often the action reads the variables.
    struct ActionLog {
        bool unreadableVariablesLogged = false;
        bool unrunnableProbeLogged = false;  // the kernel file's probe could not be started
    };

    // --- Internal: questions asked afresh on every call --------------------

    /// Whether the next start uses the 64-bit kernel: the boot configuration
    /// file, then boot-args, then the running kernel.
    bool willBoot64Bit(ActionLog& action);
    /// The firmware variables as "/usr/sbin/nvram -xp" prints them, or
    /// nothing (logged, once per action, when the output does not parse).
    std::optional<platform::PlistDictionary> nvram(ActionLog& action);
    /// Whether the running kernel is the 64-bit one ("hw.machine").
    bool isRunning64Bit();
    /// Whether /usr/bin/lipo and /usr/sbin/nvram both exist.
    bool userHasRequiredCommandLineToolsInstalled();
    /// Runs the tool and returns everything it wrote to its standard output.
    /// Raises an internal-inconsistency failure when no pipe can be made.
    platform::Bytes outputOfTaskWithLaunchPath(const std::string& launchPath,
                                               const std::vector<std::string>& arguments);
    bool cpuSupports64Bit();
    /// Whether the kernel file holds that kernel, as /usr/bin/lipo lists it;
    /// no when lipo cannot be started (logged once per action).
    bool kernelHas32BitVersion(ActionLog& action);
    bool kernelHas64BitVersion(ActionLog& action);
    /// False for the models that have a 64-bit CPU but do not start the
    /// 64-bit kernel; true for every model the rules do not rule out.
    bool isComputerProbablySupportedBy64BitKernel();

    // --- Helpers --------------------------------------------------------------

    bool kernelHasArchitecture(const std::string& architecture, ActionLog& action);
    /// willBoot64Bit's answer from firmware variables already read.
    bool nextStartIs64Bit(const std::optional<platform::PlistDictionary>& variables);
    /// The single argument for /usr/sbin/nvram that makes the next start use
    /// the wanted kernel while keeping the user's other boot arguments: every
    /// word but those that begin with "arch=" or hold "arch=i386" or
    /// "arch=x86_64" anywhere, since the next start is read by substring.
    /// When the kept words and the kernel's would not fit in the firmware's
    /// value, the kernel's word alone.
    std::string bootArgsArgument(const std::optional<platform::PlistDictionary>& variables,
                                 bool wants64Bit);
    std::string localized(const std::string& key) const;
    std::string objectDescription() const;

    // --- Outlets: owned by the interface resource ------------------------------

    platform::Matrix* _switcherMatrix = nullptr;
    platform::TextField* _rebootWarningTxt = nullptr;
    platform::Button* _rebootButton = nullptr;
    platform::AuthorizationView* _authorizationView = nullptr;
    platform::TextField* _versionTxt = nullptr;
    platform::TextField* _copyrightTxt = nullptr;
};

}  // namespace archvane
