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

#include "base/error.h"
#include "base/program.h"
#include "base/text.h"
#include "host/gui/pane_window.h"
#include "host/gui/snapshot.h"
#include "host/gui/window_style.h"
#include "host/password_input.h"
#include "session/default_machine.h"
#include "session/machine_session.h"

namespace {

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

struct Arguments {
    std::optional<std::filesystem::path> machine;
    std::optional<std::filesystem::path> pane;
    std::optional<std::string> unlockUser;
    std::optional<std::string> screenshot;
    QtArguments qt;  // the words left for Qt
};

/// Qt's options among the words archvane-gui's own options left, or an
/// error naming the first word that is neither.
archvane::base::Result<QtArguments> qtArguments(const std::vector<std::string>& rest) {
    auto refuse = [](std::string why) { return archvane::base::Error{EINVAL, std::move(why)}; };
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
        if (name.empty() || (!takesValue && !isFlag) || (isFlag && valueAttached))
            return refuse("The following argument was not expected: " + word);
        qt.words.push_back(word);
        if (name == "platform") qt.choosesPlatform = true;
        if (takesValue && !valueAttached) {
            if (i + 1 >= rest.size()) return refuse(word + " needs a value");
            qt.words.push_back(rest[++i]);
        }
    }
    return qt;
}

int fail(const std::string& message) {
    std::cerr << "archvane-gui: " << archvane::base::escapeLinesForTerminal(message) << "\n";
    return 1;
}

int badUsage(const std::string& message) {
    std::cerr << "archvane-gui: " << archvane::base::escapeLinesForTerminal(message) << "\n"
              << "Run with --help for the options.\n";
    return 2;
}

bool isSet(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

/// Reads archvane-gui's options into `arguments`, and Qt's among the words
/// they leave. An exit status when the program ends here: 0 after --help or
/// --version, 2 for bad usage (with a message on standard error).
std::optional<int> readCommandLine(int argc, char** argv, Arguments& arguments) {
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
        return badUsage(error.what());
    }
    for (const auto* value : {&arguments.unlockUser, &arguments.screenshot})
        if (*value && (*value)->empty()) {
            std::cerr << "archvane-gui: an option was given an empty value\n";
            return 2;
        }
    archvane::base::Result<QtArguments> qt = qtArguments(cli.remaining());
    if (!qt) return badUsage(qt.error().message);
    arguments.qt = std::move(*qt);
    return std::nullopt;
}

/// Picks Qt's offscreen platform for a screenshot when there is no display
/// and nothing else names a platform. Qt ends the process when it cannot
/// reach a display; the window cannot be shown without one, and saying so
/// beats Qt's abort.
archvane::base::Result<void> choosePlatformWithoutDisplay(const Arguments& arguments) {
    if (arguments.qt.choosesPlatform || isSet("QT_QPA_PLATFORM") || isSet("DISPLAY") ||
        isSet("WAYLAND_DISPLAY"))
        return {};
    if (!arguments.screenshot)
        return archvane::base::Error{
            .message =
                "There is no display to open the window on (neither DISPLAY nor "
                "WAYLAND_DISPLAY is set). --screenshot FILE works without one."};
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::cerr << "archvane-gui: no display (neither DISPLAY nor WAYLAND_DISPLAY is set): "
                 "drawing the screenshot with Qt's offscreen platform\n";
    return {};
}

/// The bundle and the machine the window opens: those the command line
/// names, else the bundle that came with this program (beside bin/ in a
/// build tree, below the library folder once installed) and the default
/// machine, made or repaired first.
archvane::base::Result<archvane::gui::PaneWindowOptions> findBundleAndMachine(
    const Arguments& arguments, const std::filesystem::path& programFolder) {
    archvane::gui::PaneWindowOptions options;
    options.bundlePath =
        arguments.pane.value_or(archvane::session::defaultPaneBundle(programFolder));
    if (arguments.machine) {
        options.machineFolder = *arguments.machine;
        return options;
    }
    std::optional<std::filesystem::path> folder = archvane::session::defaultMachineFolder();
    if (!folder)
        return archvane::base::Error{
            .message =
                "Cannot find the state folder: neither XDG_STATE_HOME nor HOME is set; "
                "use --machine DIR."};
    if (archvane::base::Result<void> prepared =
            archvane::session::prepareDefaultMachine(*folder, programFolder);
        !prepared)
        return std::move(prepared).error();
    options.machineFolder = *folder;
    // A person who started the window from the desktop never saw the first
    // run's line on standard error: the authentication dialog says whose
    // account the machine has and where its password is written down.
    if (archvane::base::Result<archvane::session::DefaultAdministratorNote> note =
            archvane::session::defaultAdministratorNote(programFolder))
        options.defaultAdministrator = std::move(*note);
    return options;
}

/// --unlock: the password from standard input, then the window's lock.
archvane::base::Result<void> unlockAs(archvane::gui::PaneWindow& window, const std::string& name,
                                      const std::filesystem::path& programFolder) {
    auto refused = [&name](const std::string& why) {
        return archvane::base::Error{.message = "cannot unlock as " + name + ": " + why};
    };
    // Read as the command line reads it: straight into one buffer that is
    // wiped, never through a stream's buffer.
    std::string password;
    const std::string prompt =
        archvane::host::standardInputIsTerminal() ? "Password for " + name + ": " : std::string();
    // Its refusals in the host's words, in the window's language.
    const archvane::host::HostWords words = archvane::host::HostWords::load(
        archvane::host::shareFolder(programFolder), {window.language()});
    if (archvane::base::Result<void> read = archvane::host::readPassword(prompt, password, words);
        !read)
        return refused(read.error().message);
    // The window wipes the password whatever the outcome; readPassword
    // wiped it when it refused.
    const archvane::platform::AuthorizationResult result = window.unlock(name, password);
    if (result.outcome != archvane::platform::AuthorizationOutcome::Succeeded)
        return refused(result.description);
    return {};
}

/// --screenshot: the window as a PNG file.
archvane::base::Result<void> saveScreenshot(archvane::gui::PaneWindow& window,
                                            const std::string& file) {
    const QImage image = archvane::gui::snapshot(window);
    if (image.isNull() || !image.save(QString::fromStdString(file), "PNG"))
        return archvane::base::Error{.message = "cannot write the screenshot " + file};
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    archvane::session::adoptWhatToolsLeaveBehind();
    Arguments arguments;
    if (std::optional<int> status = readCommandLine(argc, argv, arguments)) return *status;
    if (archvane::base::Result<void> platform = choosePlatformWithoutDisplay(arguments); !platform)
        return fail(platform.error().message);

    // Qt is given the program's name and its own options, nothing else.
    std::vector<char*> qtArgv{argv[0]};
    for (std::string& word : arguments.qt.words) qtArgv.push_back(word.data());
    qtArgv.push_back(nullptr);
    int qtArgc = static_cast<int>(qtArgv.size()) - 1;
    QApplication application(qtArgc, qtArgv.data());
    application.setApplicationName("archvane-gui");
    application.setApplicationVersion(ARCHVANE_VERSION);
    // The desktop entry archvane.desktop names this program's windows.
    QGuiApplication::setDesktopFileName("archvane");

    archvane::base::Result<std::filesystem::path> programFolder = archvane::base::programFolder();
    if (!programFolder) return fail(programFolder.error().message);
    archvane::base::Result<archvane::gui::PaneWindowOptions> options =
        findBundleAndMachine(arguments, *programFolder);
    if (!options) return fail(options.error().message);
    archvane::gui::PaneWindow window(*options);
    // The window draws the pane's icon once; every other window of the
    // program (the dialogs, the alerts) takes it from the application.
    QApplication::setWindowIcon(window.windowIcon());
    if (archvane::base::Result<void> loaded = window.load(); !loaded)
        return fail(loaded.error().message);

    if (arguments.unlockUser) {
        archvane::base::Result<void> unlocked =
            unlockAs(window, *arguments.unlockUser, *programFolder);
        if (!unlocked) return fail(unlocked.error().message);
    }
    if (arguments.screenshot) {
        archvane::base::Result<void> saved = saveScreenshot(window, *arguments.screenshot);
        return saved ? 0 : fail(saved.error().message);
    }

    window.show();
    return application.exec();
}
