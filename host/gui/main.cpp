// archvane-gui: the pane in a desktop window, on a simulated Mac.
//   archvane-gui [--machine DIR] [--pane BUNDLE] [--screenshot FILE] [--unlock NAME]
// Exit status: 0 done, 1 failed (a message on standard error), 2 bad usage.

#include <QApplication>
#include <QImage>
#include <QStringList>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "host/default_machine.h"
#include "host/gui/pane_window.h"
#include "host/gui/snapshot.h"

namespace {

constexpr const char* kUsage =
    "usage: archvane-gui [--machine DIR] [--pane BUNDLE] [--screenshot FILE] [--unlock NAME]\n"
    "  --machine DIR      the simulated Mac (default: $XDG_STATE_HOME/archvane/machine,\n"
    "                     made from the default profile on first use)\n"
    "  --pane BUNDLE      the pane bundle (default: Archvane.prefPane beside bin/)\n"
    "  --unlock NAME      unlock as NAME with the password read from standard input\n"
    "  --screenshot FILE  save a picture of the window as PNG and exit\n";

struct Arguments {
    std::optional<std::filesystem::path> machine;
    std::optional<std::filesystem::path> pane;
    std::optional<std::string> screenshot;
    std::optional<std::string> unlockUser;
    bool help = false;
};

// Parses the arguments Qt left; "--name=value" is "--name value".
std::optional<Arguments> parseArguments(const QStringList& list, std::string* error) {
    Arguments arguments;
    for (qsizetype i = 1; i < list.size(); ++i) {
        std::string word = list[i].toStdString();
        std::optional<std::string> value;
        if (const auto equals = word.find('=');
            word.rfind("--", 0) == 0 && equals != std::string::npos) {
            value = word.substr(equals + 1);
            word.resize(equals);
        }
        if (word == "--help" || word == "-h") {
            arguments.help = true;
            continue;
        }
        if (word != "--machine" && word != "--pane" && word != "--screenshot" &&
            word != "--unlock") {
            *error = "unknown argument: " + word;
            return std::nullopt;
        }
        if (!value) {
            if (i + 1 >= list.size()) {
                *error = word + " needs a value";
                return std::nullopt;
            }
            value = list[++i].toStdString();
        }
        if (value->empty()) {
            *error = word + " needs a value";
            return std::nullopt;
        }
        if (word == "--machine")
            arguments.machine = *value;
        else if (word == "--pane")
            arguments.pane = *value;
        else if (word == "--screenshot")
            arguments.screenshot = *value;
        else
            arguments.unlockUser = *value;
    }
    return arguments;
}

// One line of standard input, without its line end.
std::string readPasswordLine() {
    std::string line;
    std::getline(std::cin, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

int fail(const std::string& message) {
    std::cerr << "archvane-gui: " << message << "\n";
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    application.setApplicationName("archvane-gui");

    std::string error;
    const std::optional<Arguments> arguments = parseArguments(application.arguments(), &error);
    if (!arguments) {
        std::cerr << "archvane-gui: " << error << "\n" << kUsage;
        return 2;
    }
    if (arguments->help) {
        std::cout << kUsage;
        return 0;
    }

    // The build lays bin/ and Archvane.prefPane/ side by side.
    const std::filesystem::path programFolder = application.applicationDirPath().toStdString();
    archvane::gui::PaneWindowOptions options;
    options.bundlePath =
        arguments->pane.value_or(programFolder.parent_path() / "Archvane.prefPane");
    if (arguments->machine) {
        options.machineFolder = *arguments->machine;
    } else {
        std::optional<std::filesystem::path> folder = archvane::host::defaultMachineFolder();
        if (!folder)
            return fail(
                "Cannot find the state folder: neither XDG_STATE_HOME nor HOME is set; "
                "use --machine DIR.");
        if (auto failure = archvane::host::prepareDefaultMachine(*folder, programFolder))
            return fail(*failure);
        options.machineFolder = *folder;
    }

    archvane::gui::PaneWindow window(options);
    if (!window.load(&error)) return fail(error);

    if (arguments->unlockUser) {
        std::string password = readPasswordLine();
        const archvane::platform::AuthorizationResult result =
            window.unlock(*arguments->unlockUser, password);
        if (result.outcome != archvane::platform::AuthorizationOutcome::Succeeded)
            return fail("cannot unlock as " + *arguments->unlockUser + ": " + result.description);
    }

    if (arguments->screenshot) {
        const QImage image = archvane::gui::snapshot(window);
        if (image.isNull() || !image.save(QString::fromStdString(*arguments->screenshot), "PNG"))
            return fail("cannot write the screenshot " + *arguments->screenshot);
        return 0;
    }

    window.show();
    return application.exec();
}
