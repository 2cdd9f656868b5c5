// SPDX-License-Identifier: GPL-3.0-or-later
// archvane-gui: the pane in a desktop window, on a simulated Mac.
//   archvane-gui [--machine DIR] [--pane BUNDLE] [--unlock NAME] [--screenshot FILE]
//                [--verbose] [Qt's options, e.g. -platform offscreen]
//   archvane-gui --help | -V | --version
// Exit status: 0 done, 1 failed (a message on standard error), 2 bad usage.
//
// The command line is read before Qt starts, so that --help, --version and
// every usage error work without a display. Everything it prints is in the
// host's words, in the person's language.

#include <stdlib.h>

#include <CLI/CLI.hpp>
#include <QApplication>
#include <QImage>
#include <QImageWriter>
#include <QSaveFile>
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/closest_match.h"
#include "base/error.h"
#include "base/keeping_secrets.h"
#include "base/program.h"
#include "base/text.h"
#include "command_line/help.h"
#include "command_line/usage.h"
#include "gui/pane_window.h"
#include "gui/snapshot.h"
#include "gui/window_style.h"
#include "host/host_words.h"
#include "host/password_input.h"
#include "pane/names.h"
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

/// The picture formats --screenshot writes, by the file name's ending.
struct PictureFormat {
    std::string_view suffix;  // lower case, with the dot
    const char* qtFormat;     // as QImage::save names it
};
constexpr PictureFormat kPictureFormats[] = {{".png", "PNG"}, {".jpg", "JPEG"}, {".jpeg", "JPEG"}};

/// The format a screenshot file's name asks for ("x.JPG" is JPEG), or null.
const char* pictureFormatOf(const std::string& file) {
    std::string suffix = std::filesystem::path(file).extension().string();
    for (char& c : suffix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const PictureFormat& format : kPictureFormats)
        if (suffix == format.suffix) return format.qtFormat;
    return nullptr;
}

struct Arguments {
    std::optional<std::filesystem::path> machine;
    std::optional<std::filesystem::path> pane;
    std::optional<std::string> unlockUser;
    std::optional<std::string> screenshot;
    const char* screenshotFormat = nullptr;  // with --screenshot: "PNG" or "JPEG"
    bool verbose = false;                    // show what the tools print as administrator
    QtArguments qt;                          // the words left for Qt
};

using archvane::command_line::inQuotes;

/// Qt's options among the words archvane-gui's own options (`ownOptions`,
/// which a mistyped one is guessed from) left, or the line that refuses the
/// first word that is neither (in `words`, without the program's name or
/// where the help is).
archvane::base::Result<QtArguments> qtArguments(const std::vector<std::string>& rest,
                                                const std::vector<std::string>& ownOptions,
                                                const archvane::host::HostWords& words) {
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
        if (name.empty())
            return refuse(words.format("unexpected argument %1.", {inQuotes(words, word)}));
        if (isFlag && valueAttached)
            return refuse(words.format("%1 takes no value.", {word.substr(0, word.find('='))}));
        if (!takesValue && !isFlag) {
            // One of archvane-gui's own options mistyped, most likely.
            const std::string typed = word.substr(0, word.find('='));
            return refuse(
                archvane::command_line::withGuess(words, words.format("unknown option %1", {typed}),
                                                  archvane::base::closestMatch(typed, ownOptions)));
        }
        qt.words.push_back(word);
        if (name == "platform") qt.choosesPlatform = true;
        if (takesValue && !valueAttached) {
            if (i + 1 >= rest.size()) return refuse(words.format("%1 needs a value.", {word}));
            qt.words.push_back(rest[++i]);
        }
    }
    return qt;
}

int fail(const std::string& message) {
    std::cerr << "archvane-gui: " << archvane::base::escapeLinesForTerminal(message) << "\n";
    return 1;
}

/// The one line about bad usage, as archvane says it: what is wrong, then
/// where the help is.
int badUsage(const std::string& message, const archvane::host::HostWords& words) {
    std::cerr << "archvane-gui: "
              << archvane::base::escapeLinesForTerminal(
                     archvane::command_line::usageLine(words, message, "archvane-gui --help"))
              << "\n";
    return archvane::command_line::kBadUsage;
}

bool isSet(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

/// Reads archvane-gui's options into `arguments`, and Qt's among the words
/// they leave. An exit status when the program ends here: 0 after --help or
/// --version, 2 for bad usage (with a message on standard error).
std::optional<int> readCommandLine(int argc, char** argv, Arguments& arguments,
                                   const archvane::host::HostWords& words) {
    CLI::App cli{words.text("The Archvane pane in a desktop window: shows and switches the\n"
                            "kernel a simulated Mac starts next."),
                 "archvane-gui"};
    cli.formatter(std::make_shared<archvane::command_line::HelpFormatter>(
        words, "archvane-gui", 22,
        [&words](const CLI::App&) { return words.text("archvane-gui [OPTIONS] [QT OPTIONS]"); }));
    cli.option_defaults()->always_capture_default(false);
    cli.set_help_flag("-h,--help", words.text("show this help and exit"));
    cli.add_option("--machine", arguments.machine,
                   words.text("the simulated Mac's folder (default: the default\n"
                              "simulated Mac, made on first use)"))
        ->type_name(words.text("DIR"));
    cli.add_option("--pane", arguments.pane,
                   words.text("the pane bundle (default: the one installed with\n"
                              "the program)"))
        ->type_name(words.text("BUNDLE"));
    cli.add_option("--unlock", arguments.unlockUser,
                   words.text("unlock as NAME with the password read from\n"
                              "standard input (asked for without echo on a\n"
                              "terminal)"))
        ->type_name(words.text("NAME"));
    cli.add_option("--screenshot", arguments.screenshot,
                   words.text("save a picture of the window and exit: PNG for\n"
                              "a name ending in .png, JPEG for .jpg or .jpeg;\n"
                              "without a display, drawn offscreen"))
        ->type_name(words.text("FILE"));
    // As the command line: what a tool prints as it runs as administrator
    // ("systemsetup: setting kernel architecture to: default") reaches the
    // terminal that started the window only when asked for.
    cli.add_flag("--verbose", arguments.verbose,
                 words.text("show what the Mac's tools print as they run as administrator"));
    cli.set_version_flag("-V,--version", std::string("archvane-gui ") + ARCHVANE_VERSION,
                         words.text("show the version and exit"));
    archvane::command_line::groupOptions(cli, words);
    // Whatever is left may be Qt's own options (-platform offscreen, -style
    // fusion, ...), checked below.
    cli.allow_extras();
    cli.footer(
        words.text("Qt's options (for instance -platform offscreen) are taken as Qt\n"
                   "takes them. Exit status: 0 done, 1 failed (a message on standard\n"
                   "error), 2 bad usage. In the window: Tab moves between the controls,\n"
                   "Space or Enter presses the focused one, Alt and a control's\n"
                   "underlined letter press it (Alt+L the lock, Alt+R Restart), Ctrl+W\n"
                   "closes the window, Ctrl+Q quits. See archvane-gui(1)."));
    try {
        cli.parse(argc, argv);
    } catch (const CLI::CallForHelp& help) {
        return cli.exit(help);
    } catch (const CLI::CallForVersion& version) {
        return cli.exit(version);
    } catch (const CLI::ArgumentMismatch& mismatch) {
        return badUsage(archvane::command_line::describeValueCount(
                            std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc), cli,
                            nullptr, words)
                            .value_or(mismatch.what()),
                        words);
    } catch (const CLI::ParseError& error) {
        return badUsage(error.what(), words);
    }
    // An option given an empty value ("--unlock ''") was given none.
    for (const CLI::Option* option : cli.get_options())
        for (const std::string& value : option->results())
            if (option->get_type_size() > 0 && value.empty())
                return badUsage(words.format("%1 needs a value.", {option->get_name()}), words);
    if (arguments.screenshot) {
        arguments.screenshotFormat = pictureFormatOf(*arguments.screenshot);
        if (!arguments.screenshotFormat)
            return badUsage(
                words.format("--screenshot writes PNG (.png) or JPEG (.jpg, .jpeg), not %1.",
                             {inQuotes(words, *arguments.screenshot)}),
                words);
    }
    archvane::base::Result<QtArguments> qt =
        qtArguments(cli.remaining(), archvane::command_line::optionNames(cli), words);
    if (!qt) return badUsage(qt.error().message, words);
    arguments.qt = std::move(*qt);
    return std::nullopt;
}

/// Picks Qt's offscreen platform for a screenshot when there is no display
/// and nothing else names a platform. Qt ends the process when it cannot
/// reach a display; the window cannot be shown without one, and saying so
/// beats Qt's abort.
archvane::base::Result<void> choosePlatformWithoutDisplay(const Arguments& arguments,
                                                          const archvane::host::HostWords& words) {
    if (arguments.qt.choosesPlatform || isSet("QT_QPA_PLATFORM") || isSet("DISPLAY") ||
        isSet("WAYLAND_DISPLAY"))
        return {};
    if (!arguments.screenshot)
        return archvane::base::Error{
            .message = words.text("There is no display to open the window on (neither DISPLAY nor "
                                  "WAYLAND_DISPLAY is set). --screenshot FILE works without one.")};
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::cerr << "archvane-gui: "
              << words.text(
                     "No display (neither DISPLAY nor WAYLAND_DISPLAY is set): drawing "
                     "the screenshot with Qt's offscreen platform.")
              << "\n";
    return {};
}

/// The bundle and the machine the window opens: those the command line
/// names, else the bundle that came with this program (beside bin/ in a
/// build tree, below the library folder once installed) and the default
/// machine, made or repaired first.
archvane::base::Result<archvane::gui::PaneWindowOptions> findBundleAndMachine(
    const Arguments& arguments, const std::filesystem::path& programFolder,
    const archvane::host::HostWords& words) {
    archvane::gui::PaneWindowOptions options;
    options.bundlePath =
        arguments.pane.value_or(archvane::session::defaultPaneBundle(programFolder));
    options.showToolOutput = arguments.verbose;
    if (arguments.machine) {
        options.machineFolder = *arguments.machine;
        return options;
    }
    std::optional<std::filesystem::path> folder = archvane::session::defaultMachineFolder();
    if (!folder)
        return archvane::base::Error{
            .message = words.text("Cannot find the state folder: neither XDG_STATE_HOME nor "
                                  "HOME is set; use --machine DIR.")};
    if (archvane::base::Result<void> prepared =
            archvane::session::prepareDefaultMachine(*folder, programFolder, words);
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
/// `readAhead` holds the password when standard input is no terminal: it was
/// read before the window started any tool.
archvane::base::Result<void> unlockAs(archvane::gui::PaneWindow& window, const std::string& name,
                                      const std::filesystem::path& programFolder,
                                      archvane::host::PasswordReadAhead* readAhead) {
    // Its words in the window's language, as the window's own.
    const archvane::host::HostWords words = archvane::host::HostWords::load(
        archvane::host::shareFolder(programFolder), {window.language()});
    auto refused = [&](const std::string& why) {
        return archvane::base::Error{.message =
                                         words.format("Cannot unlock as %1: %2", {name, why})};
    };
    // A lock that cannot be opened is said before a password is asked for,
    // in the words the command line uses: a pane without a tool it needs
    // names the tool.
    if (const archvane::session::MachineSession* session = window.session()) {
        if (std::optional<std::string> missing =
                archvane::session::missingRequiredToolRefusal(*session, words))
            return refused(*missing);
        const archvane::host::ControlEntry* lock =
            session->pane().controlForOutlet(archvane::pane::kAuthorizationView);
        if (lock && lock->authorizationView() && !lock->authorizationView()->isEnabled())
            return refused(words.text("The pane's lock is disabled: it cannot be unlocked."));
    }
    // Read as the command line reads it: straight into one buffer that is
    // wiped, never through a stream's buffer; and from the first byte read
    // until it is wiped, no process of the same user can look into this one.
    std::optional<archvane::base::NotDumpable> keepingTheSecret;
    std::string typed;
    std::string* given = &typed;
    if (readAhead) {
        if (!readAhead->outcome()) return refused(readAhead->outcome().error().message);
        given = &readAhead->password();
    } else {
        keepingTheSecret.emplace();
        // The name is the caller's: written out, it cannot drive the terminal.
        const std::string prompt =
            words.format("Password for %1: ",
                         {archvane::base::escapeForTerminal(name, archvane::base::Percent::Kept)});
        if (archvane::base::Result<void> read = archvane::host::readPassword(prompt, typed, words);
            !read)
            return refused(read.error().message);
    }
    std::string& password = *given;
    // The window wipes the password whatever the outcome; readPassword
    // wiped it when it refused.
    const archvane::platform::AuthorizationResult result = window.unlock(name, password);
    switch (result.outcome) {
        case archvane::platform::AuthorizationOutcome::Succeeded:
            return {};
        case archvane::platform::AuthorizationOutcome::Denied:
            // The one wording of a refused unlock, as archvane and the
            // window's dialog say it.
            return archvane::base::Error{
                .message = words.format("Sorry, incorrect name or password for \"%1\".", {name})};
        case archvane::platform::AuthorizationOutcome::Cancelled:
        case archvane::platform::AuthorizationOutcome::Failed:
            break;
    }
    return refused(result.description);
}

/// --screenshot: the window as a picture in the format its name asks for.
archvane::base::Result<void> saveScreenshot(archvane::gui::PaneWindow& window,
                                            const std::string& file, const char* format,
                                            const archvane::host::HostWords& words) {
    const QImage image = archvane::gui::snapshot(window);
    auto cannot = [&](const QString& why) {
        return archvane::base::Error{.message = words.format("Cannot write the screenshot %1: %2",
                                                             {file, why.toStdString()})};
    };
    // Written whole or not at all: a picture that fails half-way leaves no
    // half of a file behind, and the reason is the file's or the writer's.
    QSaveFile out(QString::fromStdString(file));
    if (!out.open(QIODevice::WriteOnly)) return cannot(out.errorString());
    QImageWriter writer(&out, format);
    if (image.isNull() || !writer.write(image)) {
        out.cancelWriting();
        return cannot(writer.errorString());
    }
    if (!out.commit()) return cannot(out.errorString());
    return {};
}

/// A runtime folder of the program's own (XDG_RUNTIME_DIR) for as long as
/// it runs, where the session gives none (under su or sudo, in a bare ssh
/// login, in a container): Qt needs one, and without it says so on the
/// terminal in words of its own. Private to the user, as that folder must
/// be (mkdtemp makes it 0700), and removed at the end.
class RuntimeFolder {
  public:
    RuntimeFolder() {
        if (isSet("XDG_RUNTIME_DIR")) return;
        const char* temporary = std::getenv("TMPDIR");
        std::string pattern = std::string(temporary && *temporary ? temporary : "/tmp") +
                              "/archvane-gui-runtime-XXXXXX";
        if (!mkdtemp(pattern.data())) return;  // Qt then picks one itself, and says so
        m_folder = pattern;
        setenv("XDG_RUNTIME_DIR", m_folder.c_str(), 1);
    }
    ~RuntimeFolder() { remove(); }
    /// Removes the folder, if the program made one, before its end.
    void remove() {
        std::error_code ignored;
        if (!m_folder.empty()) std::filesystem::remove_all(m_folder, ignored);
        m_folder.clear();
    }
    RuntimeFolder(const RuntimeFolder&) = delete;
    RuntimeFolder& operator=(const RuntimeFolder&) = delete;

  private:
    std::filesystem::path m_folder;
};

/// The program, as main runs it.
int run(int argc, char** argv) {
    archvane::session::adoptWhatToolsLeaveBehind();
    // The host's words in the person's language, before anything is said.
    archvane::base::Result<std::filesystem::path> programFolder = archvane::base::programFolder();
    const archvane::host::HostWords words =
        programFolder ? archvane::host::HostWords::load(archvane::host::shareFolder(*programFolder))
                      : archvane::host::HostWords();
    Arguments arguments;
    if (std::optional<int> status = readCommandLine(argc, argv, arguments, words)) return *status;
    if (archvane::base::Result<void> platform = choosePlatformWithoutDisplay(arguments, words);
        !platform)
        return fail(platform.error().message);

    RuntimeFolder runtimeFolder;
    // What Qt says on standard error begins with the program's name too
    // (QT_MESSAGE_PATTERN, when set, says otherwise).
    qSetMessagePattern("archvane-gui: %{message}");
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

    if (!programFolder) return fail(programFolder.error().message);
    // --unlock's password from a file or a pipe is read before the window
    // starts any tool: until then descriptor 0 holds it for any tool that
    // opens it afresh through /proc.
    std::optional<archvane::host::PasswordReadAhead> passwordReadAhead;
    if (arguments.unlockUser && !archvane::host::standardInputIsTerminal())
        passwordReadAhead.emplace(words);
    archvane::base::Result<archvane::gui::PaneWindowOptions> options =
        findBundleAndMachine(arguments, *programFolder, words);
    if (!options) return fail(options.error().message);
    archvane::gui::PaneWindow window(*options);
    // The window draws the pane's icon once; every other window of the
    // program (the dialogs, the alerts) takes it from the application.
    QApplication::setWindowIcon(window.windowIcon());
    if (archvane::base::Result<void> loaded = window.load(); !loaded)
        return fail(loaded.error().message);

    if (arguments.unlockUser) {
        archvane::base::Result<void> unlocked =
            unlockAs(window, *arguments.unlockUser, *programFolder,
                     passwordReadAhead ? &*passwordReadAhead : nullptr);
        if (!unlocked) return fail(unlocked.error().message);
    }
    if (arguments.screenshot) {
        archvane::base::Result<void> saved =
            saveScreenshot(window, *arguments.screenshot, arguments.screenshotFormat, words);
        if (!saved) return fail(saved.error().message);
        // The picture is written whole and closed: end as a command-line
        // tool does, once the tools' leftovers are ended, the password wiped
        // and the runtime folder removed, rather than take the window, Qt
        // and the session apart object by object for nobody. The display
        // server forgets a client that is gone.
        archvane::session::MachineSession* session = window.session();
        if (archvane::base::endsAtOnce() && session && session->prepareToEndAtOnce()) {
            passwordReadAhead.reset();
            runtimeFolder.remove();
            archvane::base::endAtOnce(0);
        }
        return 0;
    }

    window.show();
    return application.exec();
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything opens a file or writes.
    archvane::base::openClosedStandardDescriptors();
    archvane::base::keepWritesFromEndingTheProgram();
    // An allocation that fails, here or in an event (Qt's loop passes what
    // an event raised on to its caller), is a failure with a message, not
    // an abort.
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        // Said without allocating: the memory that ran out is not back.
        std::fputs("archvane-gui: out of memory: nothing more was done.\n", stderr);
    }
    return 1;
}
