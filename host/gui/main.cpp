// archvane-gui: the pane in a desktop window, on a simulated Mac.
//   archvane-gui [--machine DIR] [--pane BUNDLE] [--unlock NAME] [--screenshot FILE]
//                [Qt's options, e.g. -platform offscreen]
//   archvane-gui --help | --version
// Exit status: 0 done, 1 failed (a message on standard error), 2 bad usage.
//
// The command line is read before Qt starts, so that --help, --version and
// every usage error work without a display.

#include <CLI/CLI.hpp>
#include <QApplication>
#include <QImage>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/program.h"
#include "host/gui/pane_window.h"
#include "host/gui/snapshot.h"
#include "host/gui/window_style.h"
#include "host/password_input.h"
#include "session/default_machine.h"

namespace {

struct Arguments {
    std::optional<std::filesystem::path> machine;
    std::optional<std::filesystem::path> pane;
    std::optional<std::string> unlockUser;
    std::optional<std::string> screenshot;
};

// The options QApplication takes from a command line (with one dash or two),
// which archvane-gui hands on to it: those that take a value, and the rest.
constexpr std::array<std::string_view, 12> kQtOptionsWithValue = {
    "platform",        "platformpluginpath", "platformtheme", "plugin",
    "qwindowgeometry", "qwindowicon",        "qwindowtitle",  "session",
    "style",           "stylesheet",         "display",       "geometry"};
constexpr std::array<std::string_view, 5> kQtFlags = {"reverse", "widgetcount", "nograb", "dograb",
                                                      "sync"};

struct QtArguments {
    std::vector<std::string> words;
    bool choosesPlatform = false;  // -platform is among them
};

/// Qt's options among the words archvane-gui's own options left, or a
/// message naming the first word that is neither.
std::optional<QtArguments> qtArguments(const std::vector<std::string>& rest, std::string* error) {
    QtArguments qt;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        const std::string& word = rest[i];
        std::string_view name = word;
        if (name.starts_with("--"))
            name.remove_prefix(2);
        else if (name.starts_with("-"))
            name.remove_prefix(1);
        else
            name = {};
        const std::size_t equals = name.find('=');
        const bool valueAttached = equals != std::string_view::npos;
        if (valueAttached) name = name.substr(0, equals);
        const bool takesValue = std::find(kQtOptionsWithValue.begin(), kQtOptionsWithValue.end(),
                                          name) != kQtOptionsWithValue.end();
        const bool isFlag = std::find(kQtFlags.begin(), kQtFlags.end(), name) != kQtFlags.end();
        if (name.empty() || (!takesValue && !isFlag) || (isFlag && valueAttached)) {
            *error = "The following argument was not expected: " + word;
            return std::nullopt;
        }
        qt.words.push_back(word);
        if (name == "platform") qt.choosesPlatform = true;
        if (takesValue && !valueAttached) {
            if (i + 1 >= rest.size()) {
                *error = word + " needs a value";
                return std::nullopt;
            }
            qt.words.push_back(rest[++i]);
        }
    }
    return qt;
}

int fail(const std::string& message) {
    std::cerr << "archvane-gui: " << message << "\n";
    return 1;
}

bool isSet(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

}  // namespace

int main(int argc, char** argv) {
    Arguments arguments;
    CLI::App cli{
        "The Archvane pane in a desktop window: shows and switches the kernel "
        "architecture a simulated Mac starts next.",
        "archvane-gui"};
    cli.option_defaults()->always_capture_default(false);
    cli.add_option("--machine", arguments.machine,
                   "the simulated Mac (default: $XDG_STATE_HOME/archvane/machine, made from the "
                   "default profile on first use)")
        ->type_name("DIR");
    cli.add_option("--pane", arguments.pane,
                   "the pane bundle (default: Archvane.prefPane beside the program's bin/)")
        ->type_name("BUNDLE");
    cli.add_option("--unlock", arguments.unlockUser,
                   "unlock as NAME with the password read from standard input (asked for "
                   "without echo on a terminal)")
        ->type_name("NAME");
    cli.add_option("--screenshot", arguments.screenshot,
                   "save a picture of the window as PNG and exit; without a display, drawn with "
                   "Qt's offscreen platform")
        ->type_name("FILE");
    cli.set_version_flag("--version", std::string("archvane-gui ") + ARCHVANE_VERSION);
    // Whatever is left may be Qt's own options (-platform offscreen, -style
    // fusion, ...), checked below.
    cli.allow_extras();
    cli.footer(
        "Qt's options (for instance -platform offscreen) are taken as Qt takes them.\n"
        "Exit status: 0 done, 1 failed (a message on standard error), 2 bad usage.\n"
        "Keys in the window: Tab moves between the controls, Space or Enter presses the "
        "focused one, Ctrl+W closes the window, Ctrl+Q quits.");
    try {
        cli.parse(argc, argv);
    } catch (const CLI::CallForHelp& help) {
        return cli.exit(help);
    } catch (const CLI::CallForVersion& version) {
        return cli.exit(version);
    } catch (const CLI::ParseError& error) {
        std::cerr << "archvane-gui: " << error.what() << "\n"
                  << "Run with --help for the options.\n";
        return 2;
    }
    for (const auto* value : {&arguments.unlockUser, &arguments.screenshot})
        if (*value && (*value)->empty()) {
            std::cerr << "archvane-gui: an option was given an empty value\n";
            return 2;
        }
    std::string usageError;
    std::optional<QtArguments> qt = qtArguments(cli.remaining(), &usageError);
    if (!qt) {
        std::cerr << "archvane-gui: " << usageError << "\n"
                  << "Run with --help for the options.\n";
        return 2;
    }

    // Qt ends the process when it cannot reach a display. With no display
    // at all, a screenshot needs none: it is drawn offscreen; the window
    // cannot be shown, and saying so beats Qt's abort.
    if (!qt->choosesPlatform && !isSet("QT_QPA_PLATFORM") && !isSet("DISPLAY") &&
        !isSet("WAYLAND_DISPLAY")) {
        if (!arguments.screenshot)
            return fail(
                "There is no display to open the window on (neither DISPLAY nor "
                "WAYLAND_DISPLAY is set). --screenshot FILE works without one.");
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        std::cerr << "archvane-gui: no display (neither DISPLAY nor WAYLAND_DISPLAY is set): "
                     "drawing the screenshot with Qt's offscreen platform\n";
    }

    // Qt is given the program's name and its own options, nothing else.
    std::vector<char*> qtArgv{argv[0]};
    for (std::string& word : qt->words) qtArgv.push_back(word.data());
    qtArgv.push_back(nullptr);
    int qtArgc = static_cast<int>(qtArgv.size()) - 1;
    QApplication application(qtArgc, qtArgv.data());
    application.setApplicationName("archvane-gui");
    application.setApplicationVersion(ARCHVANE_VERSION);
    // The desktop entry archvane.desktop names this program's windows.
    QGuiApplication::setDesktopFileName("archvane");
    QApplication::setWindowIcon(archvane::gui::paneIcon());

    // The bundle that came with this program: beside bin/ in a build tree,
    // below the library folder once installed.
    archvane::base::Result<std::filesystem::path> programs = archvane::base::programFolder();
    if (!programs) return fail(programs.error().message);
    const std::filesystem::path& programFolder = *programs;
    archvane::gui::PaneWindowOptions options;
    options.bundlePath =
        arguments.pane.value_or(archvane::session::defaultPaneBundle(programFolder));
    if (arguments.machine) {
        options.machineFolder = *arguments.machine;
    } else {
        std::optional<std::filesystem::path> folder = archvane::session::defaultMachineFolder();
        if (!folder)
            return fail(
                "Cannot find the state folder: neither XDG_STATE_HOME nor HOME is set; "
                "use --machine DIR.");
        if (archvane::base::Result<void> prepared =
                archvane::session::prepareDefaultMachine(*folder, programFolder);
            !prepared)
            return fail(prepared.error().message);
        options.machineFolder = *folder;
    }

    archvane::gui::PaneWindow window(options);
    std::string error;
    if (!window.load(&error)) return fail(error);

    if (arguments.unlockUser) {
        // Read as the command line reads it: straight into one buffer that
        // is wiped, never through a stream's buffer.
        std::string password;
        const std::string prompt = archvane::host::standardInputIsTerminal()
                                       ? "Password for " + *arguments.unlockUser + ": "
                                       : std::string();
        // Its refusals in the host's words, in the window's language.
        const archvane::host::HostWords words = archvane::host::HostWords::load(
            archvane::host::shareFolder(programFolder), {window.language()});
        if (auto failure = archvane::host::readPassword(prompt, password, words))
            return fail("cannot unlock as " + *arguments.unlockUser + ": " + *failure);
        const archvane::platform::AuthorizationResult result =
            window.unlock(*arguments.unlockUser, password);
        archvane::host::wipe(password);  // the lock wipes it too; this is for every other path
        if (result.outcome != archvane::platform::AuthorizationOutcome::Succeeded)
            return fail("cannot unlock as " + *arguments.unlockUser + ": " + result.description);
    }

    if (arguments.screenshot) {
        const QImage image = archvane::gui::snapshot(window);
        if (image.isNull() || !image.save(QString::fromStdString(*arguments.screenshot), "PNG"))
            return fail("cannot write the screenshot " + *arguments.screenshot);
        return 0;
    }

    window.show();
    return application.exec();
}
