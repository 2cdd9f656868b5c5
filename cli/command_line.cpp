// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/command_line.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <memory>

#include "command_line/help.h"
#include "command_line/usage.h"
#include "pane/names.h"

namespace archvane::cli {

namespace {

using command_line::inQuotes;
using host::HostWords;

/// archvane's own usage line; each command's is in its entry.
constexpr std::string_view kUsage =
    "archvane [--machine DIR] [--pane BUNDLE] [--json[=pretty]]\n"
    "                [--timeout SECONDS] [--verbose] COMMAND";

/// "2.5" as 2500 ms: a decimal number of seconds from 0.1 to 3600, or nothing.
std::optional<std::chrono::milliseconds> secondsOf(const std::string& text) {
    double seconds = 0;
    const char* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, seconds);
    if (error != std::errc() || stop != end || !(seconds >= 0.1 && seconds <= 3600))
        return std::nullopt;
    return std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
}

/// What the command line was given, filled in by CLI11.
struct Targets {
    std::string machine, pane, json, timeout, user, architecture, helpTopic, once;
    bool version = false, verbose = false, passwordStdin = false, dryRun = false, yes = false,
         no = false;
};

/// A command of the table and the CLI11 command that reads it.
struct ParserCommand {
    const CommandEntry* entry;
    CLI::App* app;
};

struct Parser {
    CLI::App app;
    std::vector<ParserCommand> commands;  // in the table's order
    Targets given;

    const ParserCommand* find(std::string_view name) const {
        for (const ParserCommand& command : commands)
            if (command.entry->name == name) return &command;
        return nullptr;
    }
};

void addPasswordOptions(CLI::App& command, Targets& given, const HostWords& words) {
    command.add_option("--user", given.user, words.text("the administrator to unlock the pane as"))
        ->type_name(words.text("NAME"));
    command.add_flag("--password-stdin", given.passwordStdin,
                     words.text("read the password as one line from standard input"));
}

/// The options and arguments `entry`'s command takes beside archvane's
/// own: its own ones, then the administrator's where it may unlock the
/// pane, then --dry-run where it takes one, in the order its help lists them.
void addCommandOptions(const CommandEntry& entry, CLI::App& sub, Targets& given,
                       const HostWords& words) {
    switch (entry.command) {
        case Command::Status:
        case Command::Version:
        case Command::Check:
            break;
        case Command::Switch:
            sub.add_option("ARCHITECTURE", given.architecture,
                           words.text("i386 (the 32-bit kernel) or x86_64 (the 64-bit kernel)"))
                ->type_name("");
            break;
        case Command::Restart: {
            CLI::Option* yes =
                sub.add_flag("--yes", given.yes, words.text("confirm the restart without asking"));
            CLI::Option* no =
                sub.add_flag("--no", given.no, words.text("cancel the restart without asking"));
            yes->excludes(no);
            sub.add_option("--once", given.once,
                           words.text("start this kernel for this one start only, as if its keys "
                                      "were held; the setting stays"))
                ->type_name("i386|x86_64");
            break;
        }
        case Command::Help:
            sub.add_option("COMMAND", given.helpTopic,
                           words.text("the command to show the help of"))
                ->type_name("");
            break;
    }
    if (entry.needs == Needs::UnlockedPane || entry.needsWithOnce == Needs::UnlockedPane)
        addPasswordOptions(sub, given, words);
    switch (entry.dryRun) {
        case DryRun::None:
            break;
        case DryRun::PlansCommands:
            sub.add_flag("--dry-run", given.dryRun,
                         words.text("change nothing: show the commands the switch would run as "
                                    "administrator"));
            break;
        case DryRun::TellsTheStart:
            sub.add_flag("--dry-run", given.dryRun,
                         words.text("restart nothing: show which kernel the restart would start"));
            break;
    }
}

std::unique_ptr<Parser> makeParser(const HostWords& words) {
    auto parser = std::make_unique<Parser>();
    CLI::App& app = parser->app;
    Targets& given = parser->given;
    app.name("archvane");
    app.description(
        words.text("Shows which kernel (i386 or x86_64) a simulated Mac starts next, and\n"
                   "switches it, through the Archvane preference pane."));
    app.formatter(std::make_shared<command_line::HelpFormatter>(
        words, "archvane", 26, [&words](const CLI::App& shown) {
            const CommandEntry* command =
                shown.get_parent() ? findCommand(shown.get_name()) : nullptr;
            return words.text(command ? command->usage : kUsage);
        }));
    app.footer(
        words.text("The options may come before or after the command. Without --machine the\n"
                   "default simulated Mac in $XDG_STATE_HOME/archvane/machine is used, made on\n"
                   "first use. Exit status: 0 done, 1 refused or failed, 2 bad usage.\n"
                   "See archvane(1) and archvane help COMMAND."));
    // Unknown words are left over rather than refused, so that the one line
    // about them can name the closest known word.
    app.allow_extras();
    app.require_subcommand(0, 1);
    app.set_help_flag("-h,--help", words.text("show this help, or a command's help, and exit"));
    app.add_flag("-V,--version", given.version,
                 words.text("show the program's version and the pane's, and exit"));
    app.add_option("--machine", given.machine,
                   words.text("the simulated Mac's folder (default: the default simulated Mac)"))
        ->type_name(words.text("DIR"));
    app.add_option("--pane", given.pane,
                   words.text("the pane bundle (default: the one installed with the program)"))
        ->type_name(words.text("BUNDLE"));
    app.add_flag("--json{line}", given.json,
                 words.text("print the pane as JSON on one line; --json=pretty indents it"))
        ->option_text("[=pretty]");
    app.add_option("--timeout", given.timeout,
                   words.text("how long each of the Mac's tools may take before it is stopped "
                              "(default: 30 seconds)"))
        ->type_name(words.text("SECONDS"));
    app.add_flag("--verbose", given.verbose,
                 words.text("show what the Mac's tools print as they run as administrator"));

    for (const CommandEntry& entry : kCommands) {
        CLI::App* sub = app.add_subcommand(std::string(entry.name), words.text(entry.description));
        sub->allow_extras();
        sub->fallthrough();  // the global options may follow the command
        sub->set_help_flag("-h,--help", words.text("show this command's help and exit"));
        addCommandOptions(entry, *sub, given, words);
        parser->commands.push_back({&entry, sub});
    }

    command_line::groupOptions(app, words);
    for (const ParserCommand& command : parser->commands) {
        CLI::App* sub = command.app;
        command_line::groupOptions(*sub, words);
        sub->group(words.text("Commands"));
        sub->footer(
            words.text("The options of archvane (--machine, --pane, --json) may come "
                       "before or after the command: see archvane --help."));
    }
    return parser;
}

/// The failure's one line.
class Usage {
  public:
    Usage(const HostWords& words, std::string command)
        : m_words(words), m_command(std::move(command)) {}

    ParsedCommandLine fail(const std::string& what) const {
        ParsedCommandLine parsed;
        parsed.exitStatus = 2;
        parsed.error = command_line::usageLine(
            m_words, what,
            m_command.empty() ? "archvane --help" : "archvane " + m_command + " --help");
        return parsed;
    }

    ParsedCommandLine failWithGuess(const std::string& what,
                                    const std::optional<std::string>& guess) const {
        return fail(command_line::withGuess(m_words, what, guess));
    }

  private:
    const HostWords& m_words;
    std::string m_command;
};

/// What CLI11 refused once it was reading the words, told apart by the type
/// of its failure; its own message is shown only for a kind archvane does
/// not name in its own words.
struct Refusal {
    enum class Kind {
        Excluded,    // CLI::ExcludesError: --yes with --no
        ValueCount,  // CLI::ArgumentMismatch: a value missing, or given too often
        Other,       // any other CLI::ParseError
    };
    Kind kind;
    std::string cliText;
};

}  // namespace

std::vector<std::string> optionsOf(Command command) {
    const HostWords english;
    std::unique_ptr<Parser> parser = makeParser(english);
    const ParserCommand* found = parser->find(entryOf(command).name);
    std::vector<std::string> names;
    for (const CLI::Option* option : found->app->get_options())
        if (option != found->app->get_help_ptr() && !option->get_positional())
            names.push_back(option->get_name());
    return names;
}

namespace {

/// The words as CLI11 read them, and what it made of them.
struct Reading {
    std::unique_ptr<Parser> parser;
    const ParserCommand* command = nullptr;  // the command given; null for none
    std::optional<Refusal> refusal;          // what CLI11 refused, if it did
    bool wantsHelp = false;                  // --help or -h

    const CLI::App& app() const { return parser->app; }
    const Targets& given() const { return parser->given; }
    const CLI::App* commandApp() const { return command ? command->app : nullptr; }
    std::string commandName() const {
        return command ? std::string(command->entry->name) : std::string();
    }
};

/// Reads the words with CLI11. A refusal is kept rather than given at
/// once: the words that nobody took come before it.
Reading readWords(const std::vector<std::string>& arguments, const HostWords& words) {
    Reading reading;
    reading.parser = makeParser(words);
    // CLI11 takes the arguments last first.
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
    try {
        reading.parser->app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        reading.wantsHelp = true;
    } catch (const CLI::CallForAllHelp&) {
        reading.wantsHelp = true;
    } catch (const CLI::ExcludesError& error) {
        reading.refusal = Refusal{Refusal::Kind::Excluded, error.what()};
    } catch (const CLI::ArgumentMismatch& error) {
        reading.refusal = Refusal{Refusal::Kind::ValueCount, error.what()};
    } catch (const CLI::ParseError& error) {
        reading.refusal = Refusal{Refusal::Kind::Other, error.what()};
    }
    for (const ParserCommand& candidate : reading.parser->commands)
        if (candidate.app->parsed()) reading.command = &candidate;
    return reading;
}

/// The line for the first word that nobody took: it is what the person
/// mistyped. Nothing when every word was taken.
std::optional<ParsedCommandLine> refuseLeftOverWord(const Reading& reading, const Usage& usage,
                                                    const HostWords& words) {
    const std::vector<std::string> leftOver = reading.app().remaining(true);
    if (leftOver.empty()) return std::nullopt;
    return usage.fail(command_line::refuseLeftOverWord(leftOver.front(), reading.app(),
                                                       reading.commandApp(), words));
}

/// The line for what CLI11 refused once it read the words: two options
/// that exclude each other, or a value missing or given twice. One type
/// stands for the last two; what CLI11 read tells them apart.
ParsedCommandLine explainRefusal(const Refusal& refusal, const std::vector<std::string>& arguments,
                                 const Reading& reading, const Usage& usage,
                                 const HostWords& words) {
    switch (refusal.kind) {
        case Refusal::Kind::Excluded:
            return usage.fail(words.text("--yes and --no exclude each other."));
        case Refusal::Kind::ValueCount:
            if (std::optional<std::string> why = command_line::describeValueCount(
                    arguments, reading.app(), reading.commandApp(), words))
                return usage.fail(*why);
            break;
        case Refusal::Kind::Other:
            break;
    }
    return usage.fail(refusal.cliText + ".");
}

/// The help that was asked for, with --help (-h) or the help command;
/// nothing when none was.
std::optional<ParsedCommandLine> answerHelp(const Reading& reading, const HostWords& words) {
    ParsedCommandLine parsed;
    if (reading.wantsHelp) {
        parsed.output =
            command_line::helpOf(reading.command ? *reading.commandApp() : reading.app());
        return parsed;
    }
    if (!reading.command || reading.command->entry->command != Command::Help) return std::nullopt;
    const std::string& topic = reading.given().helpTopic;
    if (topic.empty()) {
        parsed.output = command_line::helpOf(reading.app());
        return parsed;
    }
    const ParserCommand* shown = reading.parser->find(topic);
    if (!shown)
        return Usage(words, "").failWithGuess(
            words.format("unknown command %1", {inQuotes(words, topic)}),
            inQuotes(words, closestMatch(topic, command_line::commandNames(reading.app()))));
    parsed.output = command_line::helpOf(*shown->app);
    return parsed;
}

/// archvane's own options into `invocation`: the folders and the report's
/// style. The line that refuses one, or nothing.
std::optional<ParsedCommandLine> readProgramOptions(const Reading& reading, Invocation& invocation,
                                                    const Usage& usage, const HostWords& words) {
    const CLI::App& app = reading.app();
    const Targets& given = reading.given();
    auto folder =
        [&](const char* option, const std::string& value,
            std::optional<std::filesystem::path>& slot) -> std::optional<ParsedCommandLine> {
        if (app.count(option) == 0) return std::nullopt;
        if (value.empty()) return usage.fail(words.format("%1 needs a value.", {option}));
        slot = std::filesystem::path(value);
        return std::nullopt;
    };
    if (auto refused = folder("--machine", given.machine, invocation.machine)) return refused;
    if (auto refused = folder("--pane", given.pane, invocation.pane)) return refused;
    invocation.verbose = given.verbose;
    if (app.count("--timeout") > 0) {
        std::optional<std::chrono::milliseconds> timeout = secondsOf(given.timeout);
        if (!timeout)
            return usage.fail(
                words.format("--timeout takes a number of seconds from 0.1 to 3600, not %1.",
                             {inQuotes(words, given.timeout)}));
        invocation.toolTimeout = *timeout;
    }
    if (app.count("--json") == 0) return std::nullopt;
    if (given.json == "line")
        invocation.style = ReportStyle::JsonLine;
    else if (given.json == "pretty")
        invocation.style = ReportStyle::JsonPretty;
    else
        return usage.fail(words.format("--json takes no value or =pretty, not %1.",
                                       {inQuotes(words, given.json)}));
    return std::nullopt;
}

/// The command's own options into `invocation`: the architecture, the
/// administrator and where the password comes from, the restart's answer.
/// The line that refuses one, or nothing.
std::optional<ParsedCommandLine> readCommandOptions(const Reading& reading, Invocation& invocation,
                                                    const Usage& usage, const HostWords& words) {
    const Targets& given = reading.given();
    // The refusal of a word that names no kernel, with the closest one.
    auto unknownArchitecture =
        [&](const std::string& architecture) -> std::optional<ParsedCommandLine> {
        const std::vector<std::string> architectures(pane::kRowArchitectures.begin(),
                                                     pane::kRowArchitectures.end());
        if (std::find(architectures.begin(), architectures.end(), architecture) !=
            architectures.end())
            return std::nullopt;
        return usage.failWithGuess(words.format("unknown architecture %1 (i386 or x86_64)",
                                                {inQuotes(words, architecture)}),
                                   inQuotes(words, closestMatch(architecture, architectures)));
    };
    const CommandEntry& entry = entryOf(invocation.command);
    if (invocation.command == Command::Switch) {
        if (given.architecture.empty())
            return usage.fail(words.text("switch needs an architecture: i386 or x86_64."));
        if (auto refused = unknownArchitecture(given.architecture)) return *refused;
        invocation.architecture = given.architecture;
    }
    if (invocation.command == Command::Restart && reading.commandApp()->count("--once") > 0) {
        if (auto refused = unknownArchitecture(given.once)) return *refused;
        invocation.once = given.once;
    }
    // A command that unlocks the pane only with --once takes an
    // administrator only then.
    if (entry.needsWithOnce == Needs::UnlockedPane && !invocation.once)
        for (const char* option : {"--user", "--password-stdin"})
            if (reading.commandApp()->count(option) > 0)
                return usage.fail(words.format("%1 is taken only with --once.", {option}));
    if (entry.dryRun != DryRun::None) invocation.dryRun = given.dryRun;
    if (invocation.unlocks()) {
        if (reading.commandApp()->count("--user") == 0)
            return usage.fail(
                words.format("%1 needs --user NAME.",
                             {reading.commandName() + (invocation.once ? " --once" : "")}));
        if (given.user.empty()) return usage.fail(words.text("--user needs a value."));
        invocation.user = given.user;
        if (given.passwordStdin) invocation.passwordSource = PasswordSource::Stdin;
    }
    if (invocation.command == Command::Restart) {
        if (given.yes) invocation.panelAnswer = PanelAnswer::Confirm;
        if (given.no) invocation.panelAnswer = PanelAnswer::Cancel;
    }
    return std::nullopt;
}

/// The command to run and how, or the line that refuses the words.
ParsedCommandLine readInvocation(const Reading& reading, const Usage& usage,
                                 const HostWords& words) {
    Invocation invocation;
    if (reading.given().version)
        invocation.command = Command::Version;
    else if (reading.command)
        invocation.command = reading.command->entry->command;
    else
        return usage.fail(
            words.text("no command given (status, check, switch, restart, help or version)."));
    if (auto refused = readProgramOptions(reading, invocation, usage, words)) return *refused;
    if (auto refused = readCommandOptions(reading, invocation, usage, words)) return *refused;
    ParsedCommandLine parsed;
    parsed.invocation = invocation;
    return parsed;
}

}  // namespace

ParsedCommandLine parseCommandLine(const std::vector<std::string>& arguments,
                                   const HostWords& words) {
    const Reading reading = readWords(arguments, words);
    const Usage usage(words, reading.commandName());
    if (auto refused = refuseLeftOverWord(reading, usage, words)) return *refused;
    if (reading.refusal) return explainRefusal(*reading.refusal, arguments, reading, usage, words);
    if (auto help = answerHelp(reading, words)) return *help;
    return readInvocation(reading, usage, words);
}

}  // namespace archvane::cli
