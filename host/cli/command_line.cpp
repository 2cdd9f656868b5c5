/*
 * Turns the argument list into an Invocation or an error message, without touching files or the
 * terminal. parseCommandLine() first splits "--name=value" words, then collects options and plain
 * words in whatever order they come, and only then checks them against the command, which may
 * stand after its own options. The caller prints the error and usageText(), and decides whether a
 * terminal is needed.
 */
#include "host/cli/command_line.h"

namespace archvane::cli {

// The options and commands listed here are implemented in parseCommandLine() and the exit statuses
// in app.cpp, so a change there needs one here.
const char* usageText() {
    return "usage: archvane [--machine DIR] [--pane BUNDLE] [--json] COMMAND\n"
           "  status                                  load the pane and show it\n"
           "  check --user NAME [--password-stdin]    load, unlock, show which options this "
           "machine can start\n"
           "  switch i386|x86_64 --user NAME [--password-stdin]\n"
           "                                          load, unlock, pick that option, let the run "
           "loop settle\n"
           "  restart [--yes|--no]                    load, press the restart button, answer the "
           "confirmation\n"
           "The password is prompted without echo on the terminal, or read as one line from\n"
           "standard input with --password-stdin. Without --machine the default simulated Mac\n"
           "in $XDG_STATE_HOME/archvane/machine is used (made on first use).\n"
           "Exit status: 0 done, 1 refused or failed, 2 bad usage.\n";
}

ParsedCommandLine parseCommandLine(const std::vector<std::string>& arguments) {
    ParsedCommandLine parsed;
    auto fail = [&parsed](std::string why) {
        // An error never comes with an invocation: callers test only whether the invocation is
        // present.
        parsed.invocation.reset();
        parsed.error = std::move(why);
        return parsed;
    };

    // Split "--name=value" so that both spellings are read the same way.
    std::vector<std::string> words;
    for (const std::string& argument : arguments) {
        std::size_t equals = argument.find('=');
        // Only words that start with "--" are split, and at their first "=": "--pane=/a=b" becomes
        // "--pane" and "/a=b", while a separate value "a=b" stays whole.
        if (argument.rfind("--", 0) == 0 && equals != std::string::npos) {
            words.push_back(argument.substr(0, equals));
            // "--user=" leaves an empty word here, which takeValue refuses below as a missing
            // value.
            words.push_back(argument.substr(equals + 1));
        } else {
            words.push_back(argument);
        }
    }

    Invocation invocation;
    std::optional<std::string> command;
    std::vector<std::string> positional;
    // These are noted rather than judged at once, because whether they are allowed depends on the
    // command, which may come later.
    bool sawUser = false, sawPasswordStdin = false, sawYes = false, sawNo = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        // Moves i past the value so that the loop does not read it again as an option or command.
        // The next word is taken whatever it looks like, and "word" still refers to the option, so
        // error messages can name it.
        auto takeValue = [&]() -> std::optional<std::string> {
            if (i + 1 >= words.size() || words[i + 1].empty()) return std::nullopt;
            return words[++i];
        };
        if (word == "--help" || word == "-h") {
            // The loop goes on after this, so a later mistake still wins: "--help --bogus" fails
            // with "unknown option --bogus".
            invocation.help = true;
        } else if (word == "--json") {
            invocation.json = true;
        } else if (word == "--machine" || word == "--pane") {
            auto value = takeValue();
            if (!value) return fail(word + " needs a folder");
            auto& slot = word == "--machine" ? invocation.machine : invocation.pane;
            // The optional itself shows whether the option was given before; --user needs a flag
            // of its own because its field is a plain string.
            if (slot) return fail(word + " is given twice");
            slot = std::filesystem::path(*value);
        } else if (word == "--user") {
            auto value = takeValue();
            if (!value) return fail("--user needs a name");
            if (sawUser) return fail("--user is given twice");
            sawUser = true;
            invocation.user = *value;
        } else if (word == "--password-stdin") {
            sawPasswordStdin = true;
        } else if (word == "--yes") {
            sawYes = true;
        } else if (word == "--no") {
            sawNo = true;
        } else if (word.size() > 1 && word[0] == '-') {
            // A lone "-" does not get here: the length test lets it pass as a plain word.
            return fail("unknown option " + word);
        } else if (!command) {
            // The first plain word is the command and later ones are its arguments, even with
            // options between them, as in "--json switch --user ann i386".
            command = word;
        } else {
            positional.push_back(word);
        }
    }
    // Help needs no command, so it returns before the checks that ask for one.
    if (invocation.help) {
        parsed.invocation = invocation;
        return parsed;
    }
    if (!command) return fail("no command given");

    // Set by the chain below, so that the checks after it depend on what a command takes and not
    // on its name.
    bool takesUser = false, takesArchitecture = false, takesAnswer = false;
    if (*command == "status") {
        invocation.command = Command::Status;
    } else if (*command == "check") {
        invocation.command = Command::Check;
        takesUser = true;
    } else if (*command == "switch") {
        invocation.command = Command::Switch;
        takesUser = takesArchitecture = true;
    } else if (*command == "restart") {
        invocation.command = Command::Restart;
        takesAnswer = true;
    } else {
        return fail("unknown command " + *command);
    }

    if (takesArchitecture) {
        if (positional.empty()) return fail("switch needs an architecture: i386 or x86_64");
        if (positional[0] != "i386" && positional[0] != "x86_64")
            return fail("unknown architecture " + positional[0] + " (i386 or x86_64)");
        invocation.architecture = positional[0];
        // Removes the architecture so that whatever remains is surplus: "switch i386 x86_64" fails
        // with "unexpected argument x86_64".
        positional.erase(positional.begin());
    }
    if (!positional.empty()) return fail("unexpected argument " + positional[0]);

    if (takesUser) {
        if (!sawUser) return fail(*command + " needs --user NAME");
        if (sawPasswordStdin) invocation.passwordSource = PasswordSource::Stdin;
    } else if (sawUser || sawPasswordStdin) {
        // Options that the command cannot use are refused rather than ignored, so "status --user
        // ann" is an error.
        return fail(*command + " takes no --user or --password-stdin");
    }
    if (takesAnswer) {
        if (sawYes && sawNo) return fail("--yes and --no exclude each other");
        if (sawYes) invocation.panelAnswer = PanelAnswer::Confirm;
        if (sawNo) invocation.panelAnswer = PanelAnswer::Cancel;
    } else if (sawYes || sawNo) {
        return fail(*command + " takes no --yes or --no");
    }
    // Filled in only here and for help, once no check is left that could fail.
    parsed.invocation = invocation;
    return parsed;
}

}  // namespace archvane::cli
