#pragma once

// The headless host's command line:
//   archvane [--machine DIR] [--pane BUNDLE] [--json] COMMAND
//     status | check --user NAME [--password-stdin]
//     | switch i386|x86_64 --user NAME [--password-stdin] | restart [--yes|--no]

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace archvane::cli {

enum class Command { Status, Check, Switch, Restart };

/// How the restart confirmation is answered.
enum class PanelAnswer {
    Ask,      // ask on the terminal
    Confirm,  // --yes: the default button ("Restart")
    Cancel,   // --no: the alternate button ("Cancel")
};

/// Where the administrator's password comes from.
enum class PasswordSource {
    Terminal,  // prompted without echo
    Stdin,     // --password-stdin: one line of standard input
};

struct Invocation {
    std::optional<std::filesystem::path> machine;  // --machine; none: the default machine
    std::optional<std::filesystem::path> pane;     // --pane; none: next to the program
    bool json = false;                             // --json
    bool help = false;                             // --help: print the usage, do nothing else
    Command command = Command::Status;
    std::string user;  // check, switch
    PasswordSource passwordSource = PasswordSource::Terminal;
    std::string architecture;                    // switch: "i386" or "x86_64"
    PanelAnswer panelAnswer = PanelAnswer::Ask;  // restart
};

struct ParsedCommandLine {
    std::optional<Invocation> invocation;  // set when the command line is good
    std::string error;                     // what is wrong, for a person
};

/// Parses the arguments after the program name. Global options may come
/// before or after the command; "--name=value" is taken as "--name value".
ParsedCommandLine parseCommandLine(const std::vector<std::string>& arguments);

/// The usage text, ending with a newline.
const char* usageText();

}  // namespace archvane::cli
