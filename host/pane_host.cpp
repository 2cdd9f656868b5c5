// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/pane_host.h"

#include <exception>
#include <optional>

#include "host/bundle_folder.h"
#include "host/interface_loader.h"
#include "host/pane_module.h"
#include "host/run_loop.h"
#include "host/system_log.h"

namespace archvane::host {

// Declared in the order of building; torn down in the reverse order by
// ~PaneHost, so the controller goes before the controls it refers to and the
// module that holds its code goes last.
struct PaneHost::State {
    // The log is built from the member `options`, since `hostOptions` has been moved from by then.
    // This needs `options` declared before `log`, and `log` before the assertion handler.
    explicit State(PaneHostOptions hostOptions)
        : options(std::move(hostOptions)),
          log(CollectingLog::Options{"archvane", options.echo == LogEcho::Stderr,
                                     options.onLogLine}),
          assertionHandler(log) {}

    PaneHostOptions options;
    CollectingLog log;
    platform::AssertionHandler assertionHandler;
    std::unique_ptr<BundleFolder> bundle;
    std::unique_ptr<PaneModule> module;
    std::unique_ptr<Interface> interface;
    platform::Window window;
    platform::View view;
    // Optional because its callback captures the State's address, so load() can make it only once
    // the State exists.
    std::optional<HostRunLoop> runLoop;
    std::unique_ptr<platform::PreferencePane> pane;
    int depth = 0;  // dispatches under way (a modal panel may nest one)
    EventOutcome loadOutcome;

    EventOutcome runGuarded(const std::function<void()>& event);
};

EventOutcome PaneHost::State::runGuarded(const std::function<void()>& event) {
    struct Depth {
        int& value;
        explicit Depth(int& v) : value(v) { ++value; }
        ~Depth() { --value; }
    } depthGuard(depth);
    // The platform's own host logs what an event raised and goes on with the
    // next event; the pane stays up with its controls as the event left them.
    auto report = [this](int kind, const char* what, const std::string& description) {
        log.writeLine(std::string("Caught ") + what +
                      " at event dispatch; the pane keeps running: " + description);
        return base::Error{kind, description};
    };
    try {
        event();
        return {};
    } catch (const platform::InternalInconsistencyException& failure) {
        return report(base::kRaisedInconsistency, "an internal inconsistency", failure.what());
    } catch (const platform::LaunchException& failure) {
        return report(base::kRaisedLaunchFailure, "a tool that could not be started",
                      failure.what());
    } catch (const std::exception& failure) {
        return report(base::kRaisedException, "an exception", failure.what());
    } catch (...) {
        return report(base::kRaisedException, "an exception", "(not a standard exception)");
    }
}

base::Result<std::unique_ptr<PaneHost>> PaneHost::load(PaneHostOptions options) {
    auto fail = [](std::string why) { return base::Error{base::kNoCode, std::move(why)}; };
    auto state = std::make_unique<State>(std::move(options));
    State& s = *state;
    if (s.options.onLogReady) s.options.onLogReady(s.log);
    // A deferred call runs as an event of its own; what it raised is logged.
    s.runLoop.emplace([&s](const std::function<void()>& call) { (void)s.runGuarded(call); });

    base::Result<std::unique_ptr<BundleFolder>> bundle =
        BundleFolder::open(s.options.bundlePath, BundleFolderOptions{s.options.languages, &s.log});
    if (!bundle) return std::move(bundle).error();
    s.bundle = std::move(*bundle);

    base::Result<std::unique_ptr<PaneModule>> module = PaneModule::open(*s.bundle);
    if (!module) return std::move(module).error();
    s.module = std::move(*module);

    const platform::PlistDictionary& info = s.bundle->infoDictionary();
    const std::string* nib = platform::findString(info, "NSMainNibFile");
    if (!nib || nib->empty())
        return fail("The bundle names no interface resource (NSMainNibFile).");
    if (nib->find('/') != std::string::npos)
        return fail("The bundle's interface name \"" + *nib + "\" is not a file name.");
    // The interface's texts are keys of the strings table of the same name, as
    // a localized interface's strings would be.
    base::Result<std::unique_ptr<Interface>> interface = Interface::load(
        s.bundle->resourcesPath() / (*nib + ".interface"), *s.bundle, *nib, s.options.authority);
    if (!interface) return std::move(interface).error();
    s.interface = std::move(*interface);

    std::unique_ptr<PaneHost> host(new PaneHost(std::move(state)));
    s.window.setTitle(s.interface->title().empty() ? host->paneName() : s.interface->title());
    s.view.setWindow(&s.window);

    platform::PaneEnvironment environment{
        s.options.system,   *s.bundle, s.options.alerts, *s.runLoop, s.log,
        s.assertionHandler, s.view};
    const platform::PaneClass& paneClass = s.module->principalClass();
    // Creating the controller is the pane's own code: what it raises is a
    // load failure, not an event.
    try {
        s.pane = paneClass.create(environment);
    } catch (const std::exception& failure) {
        return fail(std::string("The principal class ") + paneClass.name +
                    " raised while being created: " + failure.what());
    }
    if (!s.pane)
        return fail(std::string("The principal class ") + paneClass.name + " made no controller.");
    if (base::Result<void> connected = s.interface->connect(*s.pane); !connected)
        return std::move(connected).error();

    s.loadOutcome = host->dispatch([&s] { s.pane->mainViewDidLoad(); });
    // The labels the pane filled as it loaded (its version and copyright
    // come from the bundle's information) are on the screen too.
    if (s.interface->shownTextBytes() > Interface::kMaxShownTextBytes)
        return fail("The pane, once loaded: " + Interface::tooMuchText());
    return host;
}

PaneHost::PaneHost(std::unique_ptr<State> state) : m_state(std::move(state)) {}

PaneHost::~PaneHost() {
    if (!m_state) return;
    // The controller is missing when creating it failed. Its calls are cancelled while it still
    // exists, because cancelAll() needs the object itself.
    if (m_state->pane) m_state->runLoop->cancelAll(*m_state->pane);
    // Emptied before the module closes, since a queued call may hold code that lies in the module.
    m_state->runLoop->clear();
    m_state->pane.reset();
    // Resetting by hand puts the controls and the module ahead of the run loop, view, window,
    // bundle and log, which go afterwards with the State.
    m_state->interface.reset();
    m_state->module.reset();
}

// The lookups below return pointers into this list, so those must not be used once the host is
// gone.
const std::vector<ControlEntry>& PaneHost::controls() const {
    return m_state->interface->controls();
}

const ControlEntry* PaneHost::control(std::string_view identifier) const {
    for (const ControlEntry& entry : controls())
        if (entry.identifier == identifier) return &entry;
    return nullptr;
}

// Unconnected controls have an empty outlet and are skipped; otherwise a search for "" would
// return the first of them instead of null.
const ControlEntry* PaneHost::controlForOutlet(std::string_view outlet) const {
    for (const ControlEntry& entry : controls())
        if (!entry.outlet.empty() && entry.outlet == outlet) return &entry;
    return nullptr;
}

const ControlEntry* PaneHost::firstOfKind(ControlKind kind) const {
    for (const ControlEntry& entry : controls())
        if (entry.kind == kind) return &entry;
    return nullptr;
}

platform::Window& PaneHost::window() {
    return m_state->window;
}

// An empty CFBundleName counts as none. The fallback turns ".../Archvane.prefPane" into
// "Archvane".
std::string PaneHost::paneName() const {
    if (const std::string* name =
            platform::findString(m_state->bundle->localizedInfoDictionary(), "CFBundleName"))
        if (!name->empty()) return *name;
    return m_state->options.bundlePath.stem().string();
}

const platform::Bundle& PaneHost::bundle() const {
    return *m_state->bundle;
}
const std::string& PaneHost::language() const {
    return m_state->bundle->language();
}
platform::PreferencePane& PaneHost::pane() {
    return *m_state->pane;
}
const EventOutcome& PaneHost::loadOutcome() const {
    return m_state->loadOutcome;
}
HostRunLoop& PaneHost::runLoop() {
    return *m_state->runLoop;
}
const std::vector<std::string>& PaneHost::logLines() const {
    return m_state->log.lines();
}
platform::SystemLog& PaneHost::log() {
    return m_state->log;
}

// The result covers `event` alone; what a deferred call raises afterwards is only logged. A nested
// dispatch leaves the deferred calls to the settle of the outermost one.
EventOutcome PaneHost::dispatch(const std::function<void()>& event) {
    State& s = *m_state;
    bool outermost = s.depth == 0;
    EventOutcome outcome = s.runGuarded(event);
    if (outermost) {
        // The limit keeps a call that queues itself on every run from holding the front end
        // forever: with the default, the settle gives up after 10000 calls and the log says how
        // many are still due.
        SettleResult settled = s.runLoop->runUntilIdle(s.options.maxDeferredCallsPerSettle);
        if (!settled.idle)
            s.log.writeLine("The run loop did not settle: " + std::to_string(settled.ran) +
                            " deferred calls ran after one event and " +
                            std::to_string(settled.leftDue) +
                            " are still due (a call that keeps placing itself?).");
    }
    return outcome;
}

void PaneHost::updateStatus() {
    // A lock's check raises nothing of its own; what the pane raises when
    // told of a lapse is in its log.
    (void)dispatch([this] {
        // The whole loop is one event, so an exception from one view's check skips the views after
        // it until the next updateStatus().
        for (const ControlEntry& entry : controls())
            if (platform::AuthorizationView* view = entry.authorizationView())
                if (view->autoupdate()) view->updateStatus();
    });
}

}  // namespace archvane::host
