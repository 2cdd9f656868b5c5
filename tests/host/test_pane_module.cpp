// SPDX-License-Identifier: GPL-3.0-or-later
// A small pane module for the host's tests: its class "TestPane" has one
// outlet of each control kind and actions that do what a test needs of a
// pane (write to the log, raise, place deferred calls).

#include <memory>
#include <stdexcept>
#include <string>

#include "platform/host_services.h"
#include "platform/preference_pane.h"
#include "platform/system_services.h"

namespace {

using namespace archvane::platform;

// A loadable pane whose behaviour can be read from the host's log. The module's one exported
// function hands out a table that maps class names to factories, and the factory builds the pane
// with its environment. Controls arrive through connectOutlet, which has to happen before
// mainViewDidLoad for the label and the lock to be set up. After that performAction answers each
// selector, whether a control sent it or the run loop deferred it.
class TestPane final : public PreferencePane, public AuthorizationViewDelegate {
  public:
    explicit TestPane(PaneEnvironment environment) : PreferencePane(environment) {}

    void mainViewDidLoad() override {
        const Bundle& bundle = bundleForClass();
        // A main view without a window is allowed and logged as such rather than dereferenced.
        say("loaded in " +
            (mainView().window() ? mainView().window()->title() : std::string("no window")));
        // An outlet stays null when the interface does not connect it, so each use checks first.
        if (m_label)
            m_label->setStringValue(stringForKey(bundle.localizedInfoDictionary(), "CFBundleName"));
        if (m_lock) {
            m_lock->setAuthorizationRights({AuthorizationItem{kAuthorizationRightAdmin, {}, 0}});
            m_lock->setDelegate(this);
            m_lock->setAutoupdate(true);
        }
        // A test puts this key into Info.plist to make loading fail. The check comes last, so the
        // "loaded in" line is already logged when it raises.
        if (stringForKey(bundle.infoDictionary(), "TestRaiseAtLoad")) fail("raised at load");
    }

    void authorizationViewDidAuthorize(AuthorizationView&) override { say("authorized"); }
    void authorizationViewDidDeauthorize(AuthorizationView&) override { say("deauthorized"); }

    bool performAction(const std::string& selector, const Argument& argument) override {
        if (selector == "press:") {
            say("pressed");
        } else if (selector == "assert:") {
            fail("the test asked for it");
        } else if (selector == "launch:") {
            throw LaunchException("launch path not accessible");
        } else if (selector == "defer:") {
            // One call placed in the default mode, one in another mode only.
            environment().runLoop.performSelector("deferred:", *this, Number{1}, 0,
                                                  {kDefaultRunLoopMode});
            // Settling the default mode must leave this call alone; a "deferred 9" line would show
            // that modes were ignored.
            environment().runLoop.performSelector("deferred:", *this, Number{9}, 0, {"OtherMode"});
            say("placed");
        } else if (selector == "deferred:") {
            // std::get throws if the argument holds no Number; each placement of "deferred:" in
            // this class passes one.
            int value = std::get<Number>(argument).intValue();
            say("deferred " + std::to_string(value));
            // Only value 1 places a follow-up, so the chain ends. In the default mode the log
            // reads "placed", "deferred 1", "deferred 1 done", "deferred 2", "deferred 2 done";
            // "deferred 2" before "deferred 1 done" would mean a call ran inside another.
            if (value == 1)
                environment().runLoop.performSelector("deferred:", *this, Number{2}, 0,
                                                      {kDefaultRunLoopMode});
            say("deferred " + std::to_string(value) + " done");
        } else if (selector == "loop:") {
            // Places itself anew on each run, so the loop never becomes idle and only a limit on
            // the calls ends a settle.
            environment().runLoop.performSelector("loop:", *this, {}, 0, {kDefaultRunLoopMode});
        } else if (selector == "pick:") {
            say("picked " + std::to_string(m_group ? m_group->selectedRow() : -1));
        } else {
            return false;
        }
        return true;
    }

    // Returns false for an unknown name and also for a known name whose control is of another
    // kind, where the failed dynamic_cast leaves the member null. The pointers do not own the
    // controls.
    bool connectOutlet(const std::string& name, Control& control) override {
        if (name == "_labelTxt") return (m_label = dynamic_cast<TextField*>(&control)) != nullptr;
        if (name == "_groupMatrix") return (m_group = dynamic_cast<Matrix*>(&control)) != nullptr;
        if (name == "_pressButton") return (m_button = dynamic_cast<Button*>(&control)) != nullptr;
        if (name == "_lockView")
            return (m_lock = dynamic_cast<AuthorizationView*>(&control)) != nullptr;
        return false;
    }

  private:
    void say(const std::string& line) { environment().log.writeLine(line); }
    [[noreturn]] void fail(const std::string& why) {
        environment().assertionHandler.handleFailureInMethod("fail", "TestPane", __FILE__, __LINE__,
                                                             why);
        // Keeps the [[noreturn]] promise when the handler comes back instead of throwing;
        // returning from such a function is undefined behaviour.
        throw std::logic_error("the assertion handler returned");
    }

    TextField* m_label = nullptr;
    Matrix* m_group = nullptr;
    Button* m_button = nullptr;
    AuthorizationView* m_lock = nullptr;
};

std::unique_ptr<PreferencePane> createTestPane(PaneEnvironment environment) {
    return std::make_unique<TestPane>(environment);
}

// The null pair ends the table, since the host gets a bare pointer without a length.
const PaneClass kClasses[] = {{"TestPane", createTestPane}, {nullptr, nullptr}};

}  // namespace

// C linkage keeps the symbol's name unmangled so that it can be looked up by name, and default
// visibility exports it even from a module built with hidden symbols.
extern "C" __attribute__((visibility("default"))) const PaneClass* archvane_pane_classes() {
    return kClasses;
}
