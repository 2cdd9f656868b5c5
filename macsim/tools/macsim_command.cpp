// SPDX-License-Identifier: GPL-3.0-or-later
// The macsim command: lists the profiles, makes a simulated Mac from one,
// shows what a simulated Mac holds, and restarts one, keys held or not.
//
//   macsim profiles
//   macsim create DIR [--profile NAME] [--admin NAME] [--password-stdin]
//   macsim show DIR
//   macsim restart DIR [--keys 6,4|3,2]
//   macsim help [COMMAND] | --version
// Read with CLI11.
//
// Exit status: 0 done, 1 refused or failed (a message on stderr), 2 bad usage.
//
// It speaks the person's language, as archvane does: its words are the
// strings tables share/archvane/<lang>.lproj/Macsim.strings beside the
// program. The tools it acts as (nvram, lipo, systemsetup) speak as the
// Mac's own tools do, in English: what they print is what the pane reads.

#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "base/closest_match.h"
#include "base/keeping_secrets.h"
#include "base/line_breaks.h"
#include "base/program.h"
#include "base/secrets.h"
#include "command_line/help.h"
#include "command_line/usage.h"
#include "localization/words.h"
#include "macsim/boot.h"
#include "macsim/machine.h"
#include "macsim/macho.h"
#include "macsim/tools/profiles.h"
#include "macsim/tools/tool_support.h"
#include "macsim/tools/tools.h"
#include "platform/authorization.h"

namespace archvane::macsim::tools {

namespace {

namespace fs = std::filesystem;

constexpr int kDone = 0;
constexpr int kFailed = 1;

/// The name of macsim's own strings tables ("Macsim.strings").
constexpr const char* kWordsTable = "Macsim";

/// macsim's words in the person's language, read once, by the command alone
/// (a tool run reads no table).
const localization::Words& words() {
    static const localization::Words loaded = [] {
        base::Result<fs::path> programs = base::programFolder();
        return programs
                   ? localization::Words::load(localization::shareFolder(*programs), kWordsTable)
                   : localization::Words();
    }();
    return loaded;
}

std::string text(std::string_view key) {
    return words().text(key);
}

std::string format(std::string_view key, std::initializer_list<std::string_view> arguments) {
    return words().format(key, arguments);
}

/// One command of macsim: its name, what the help says of it, its usage
/// line, the options it takes, and what runs it. Usage, help, the list of
/// commands in messages and the dispatch all follow from the table below.
struct Given;
struct Command {
    const char* name;
    const char* description;
    const char* usage;
    void (*define)(CLI::App& command, Given& given);
    int (*run)(Given& given, const CLI::App& app);
};
const std::vector<Command>& commands();

// macsim speaks as archvane does: a line about bad usage names the word in
// double quotes, guesses the word meant, and says where the help is; a
// failure is a sentence of its own after the program's name.

int badUsage(const std::string& message, const std::string& command = "",
             const std::string& help = "") {
    const std::string where =
        !help.empty() ? help : "macsim " + (command.empty() ? "" : command + " ") + "--help";
    std::fprintf(stderr, "macsim: %s\n",
                 shown(command_line::usageLine(words(), message, where)).c_str());
    return command_line::kBadUsage;
}

/// `word` in the language's quotes, as the messages name what was typed.
std::string inQuotes(const std::string& word) {
    return command_line::inQuotes(words(), word);
}

/// "what; did you mean "guess"?" or "what." when no name of `known` is
/// close to `word`.
std::string withGuess(const std::string& what, const std::string& word,
                      const std::vector<std::string>& known) {
    return command_line::withGuess(
        words(), what, command_line::inQuotes(words(), base::closestMatch(word, known)));
}

/// A failure: one line on stderr after the program's name, a sentence of
/// its own.
int failed(const std::string& message) {
    std::fprintf(stderr, "macsim: %s\n", shown(message).c_str());
    return kFailed;
}

/// Why a machine folder cannot be opened, as archvane says it: a folder
/// that does not exist, or holds no machine.plist, says how to make one.
std::string describeOpenFailure(const base::Error& why, const fs::path& folder) {
    switch (openFailureOf(why, folder)) {
        case OpenFailure::NoMachine:
            return format(
                "%1 holds no simulated Mac: it has no machine.plist. Make one there with: macsim "
                "create %1",
                {folder.string()});
        case OpenFailure::NoFolder:
            return format("%1 does not exist. Make a simulated Mac there with: macsim create %1",
                          {folder.string()});
        case OpenFailure::NotAMachine:
            return format("Not a simulated Mac: %1", {why.message});
        case OpenFailure::Unreachable:
            break;
    }
    return format("Cannot open the simulated Mac: %1", {why.message});
}

int listProfiles() {
    std::size_t width = 0;
    for (const Profile& profile : profiles()) width = std::max(width, profile.name.size());
    for (const Profile& profile : profiles()) {
        std::printf("%-*s  %s\n", static_cast<int>(width), profile.name.c_str(),
                    text(profile.description).c_str());
    }
    return kDone;
}

/// The longest password a line of standard input may hold, in bytes.
using platform::kMaxPasswordBytes;

/// One line of standard input, without its line end. Read a byte at a time
/// so that nothing past the line is taken from a caller who shares the input,
/// into one buffer that never grows, so that no copy of the password is left
/// behind. An error for no line, an empty one or one that is too long, its
/// message for a person.
base::Result<std::string> readPasswordLine() {
    std::string line;
    const base::LineEnd end = base::readLine(STDIN_FILENO, line, kMaxPasswordBytes);
    // Nobody reopens the file through /proc/PID/fd/0 to read it again.
    if (isatty(STDIN_FILENO) != 1) (void)base::letGoOfStandardInput();
    if (end == base::LineEnd::Error || line.empty() || end == base::LineEnd::TooLong) {
        base::wipe(line);
        if (end == base::LineEnd::TooLong)
            return base::Error{E2BIG,
                               format("The password on standard input is longer than %1 bytes.",
                                      {std::to_string(kMaxPasswordBytes)})};
        return base::Error{ENODATA, text("No password on standard input.")};
    }
    return line;
}

struct CreateArguments {
    std::string folder;
    std::string profile = kDefaultProfile;
    std::string adminName;
    bool adminGiven = false;
    bool passwordFromStdin = false;
};

int create(const CreateArguments& given) {
    CreateOptions options;
    options.profile = given.profile;
    options.adminName = given.adminName;
    const bool adminGiven = given.adminGiven;
    const bool passwordFromStdin = given.passwordFromStdin;
    if (adminGiven && !passwordFromStdin) {
        return badUsage(
            text("--admin needs --password-stdin: a password is never taken from the command "
                 "line."),
            "create");
    }
    if (!findProfile(options.profile)) {
        std::vector<std::string> names;
        for (const Profile& profile : profiles()) names.push_back(profile.name);
        return badUsage(withGuess(format("unknown profile %1", {inQuotes(options.profile)}),
                                  options.profile, names),
                        "", "macsim profiles");
    }
    options.folder = given.folder;
    // This program's own file, which the machine's tools link to.
    base::Result<std::filesystem::path> self = base::programFile();
    if (!self) return failed(text("Cannot find this program's own file for the machine's tools."));
    options.toolBinary = *self;

    // While the password is held, no process of the same user looks inside.
    const base::NotDumpable keepingTheSecret;
    if (passwordFromStdin) {
        base::Result<std::string> password = readPasswordLine();
        if (!password) return failed(password.error().message);
        options.adminPassword = std::move(*password);
        base::wipe(*password);
    }
    if (!adminGiven) {
        // No administrator named: the default one's settings supply the
        // name, and the password unless standard input gave it.
        base::Result<DefaultAdministrator> administrator =
            readDefaultAdministrator(self->parent_path());
        if (!administrator) {
            base::wipe(options.adminPassword);
            return failed(administrator.error().message);
        }
        options.adminName = administrator->name;
        if (!passwordFromStdin) options.adminPassword = administrator->password;
        base::wipe(administrator->password);
    }
    base::Result<void> made = makeMachineFromProfile(options);
    base::wipe(options.adminPassword);
    if (!made) {
        // The two a person meets most, in the language; the rest as the
        // machine's maker says them.
        if (made.error().code == ENOTEMPTY)
            return failed(
                format("Cannot make a simulated Mac in %1: the folder exists and is not empty.",
                       {options.folder.string()}));
        if (made.error().code == EEXIST)
            return failed(
                format("Cannot make a simulated Mac in %1: it exists and is not a folder.",
                       {options.folder.string()}));
        return failed(made.error().message);
    }
    // A note, as archvane's on making its default machine: on stderr, so
    // that standard output carries only what a command was asked to show.
    std::fprintf(stderr, "macsim: %s\n",
                 shown(format("Made a simulated Mac in %1 (profile %2, administrator %3).",
                              {options.folder.string(), options.profile, options.adminName}))
                     .c_str());
    return kDone;
}

std::string describeValue(const platform::PlistDictionary& dictionary, const std::string& key) {
    const platform::PlistValue* value = platform::find(dictionary, key);
    return value ? printableValue(*value) : text("(not set)");
}

/// Why the firmware picks a kernel, in the language: the setting that
/// decided, then what overruled it, each a phrase of the boot's own.
std::string describeReason(const std::string& reason) {
    std::string described;
    for (std::size_t at = 0; at <= reason.size();) {
        std::size_t end = reason.find("; ", at);
        if (end == std::string::npos) end = reason.size();
        const std::string phrase = text(reason.substr(at, end - at));
        described = described.empty() ? phrase : format("%1; %2", {described, phrase});
        at = end + 2;
    }
    return described;
}

/// A label under "Next start:", indented.
std::string underNextStart(std::string_view label) {
    return "  " + text(label);
}

/// The column the values of the table start in: 26, or past the longest
/// label of the language.
std::size_t valueColumn() {
    std::size_t column = 26;
    for (const char* label :
         {"Machine folder:", "Model:", "Running kernel:", "CPU 64-bit capable:", "System version:",
          "Kernel file:", "Tools present:", "Tools missing:", "Administrators:"})
        column = std::max(column, base::terminalColumns(text(label)) + 2);
    for (const char* label :
         {"boot configuration:", "boot-args:", "default architecture:", "starts:"})
        column = std::max(column, base::terminalColumns(underNextStart(label)) + 2);
    return column;
}

/// One line of the table: the label in the language, padded to the values'
/// column whatever its width on the terminal. The value comes from the
/// machine's files (or names them): its control characters are written as
/// %xx, so that nothing in a machine folder can drive the terminal it is
/// shown on.
void row(const std::string& label, const std::string& value) {
    static const std::size_t column = valueColumn();
    const std::size_t width = base::terminalColumns(label);
    std::printf("%s%s%s\n", label.c_str(),
                std::string(width < column ? column - width : 1, ' ').c_str(),
                escapeForTerminal(value, Percent::Kept).c_str());
}

int show(const std::string& folder) {
    base::Result<Machine> machine = Machine::open(folder);
    if (!machine) return failed(describeOpenFailure(machine.error(), folder));
    base::Result<platform::PlistDictionary> configuration = machine->readConfiguration();
    if (!configuration)
        return failed(format("Not a simulated Mac: %1", {configuration.error().message}));
    const platform::PlistValue* sysctlValue = platform::find(*configuration, "Sysctl");
    const platform::PlistDictionary sysctl = sysctlValue && sysctlValue->dictionary()
                                                 ? *sysctlValue->dictionary()
                                                 : platform::PlistDictionary{};

    row(text("Machine folder:"), machine->root().string());
    row(text("Model:"), describeValue(sysctl, "hw.model"));
    {
        // How the running kernel was chosen: a one-time start (held keys)
        // is not what the machine starts again.
        std::string running = describeValue(sysctl, "hw.machine");
        if (std::optional<LastStart> last = readLastStart(*configuration))
            running = format(last->once ? "%1 (this start only: %2)" : "%1 (as set: %2)",
                             {running, describeReason(last->reason)});
        row(text("Running kernel:"), running);
    }
    {
        const platform::PlistValue* capable = platform::find(sysctl, "hw.cpu64bit_capable");
        std::string answer = text("(not set)");
        if (capable && capable->integer()) answer = text(*capable->integer() != 0 ? "yes" : "no");
        row(text("CPU 64-bit capable:"), answer);
    }

    base::Result<DictionaryFile> version = machine->readDictionary(kSystemVersionPath);
    if (!version) {
        row(text("System version:"), format("unreadable: %1", {version.error().message}));
    } else if (!version->existed) {
        row(text("System version:"), format("(no %1)", {kSystemVersionPath}));
    } else {
        row(text("System version:"), describeValue(version->dictionary, "ProductVersion"));
    }

    macho::ReadResult kernel = base::Error{};
    base::Result<base::FileDescriptor> kernelFile =
        machine->openFile(kKernelPath, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (kernelFile)
        kernel = macho::readArchitecturesOfDescriptor(kernelFile->get());
    else
        kernel = kernelFile.error();
    if (kernel) {
        std::string names;
        for (const std::string& name : kernel->names()) names += (names.empty() ? "" : " ") + name;
        row(text("Kernel file:"),
            format(kernel->kind == macho::FileKind::Fat ? "%1 (fat)" : "%1 (thin)", {names}));
    } else {
        const std::string file =
            machine->resolve(kKernelPath).string() + ": " + kernel.error().message;
        row(text("Kernel file:"),
            format(
                kernel.error().code == base::kNotMachO ? "not a Mach-O file: %1" : "unreadable: %1",
                {file}));
    }

    std::printf("%s\n", text("Next start:").c_str());
    base::Result<DictionaryFile> boot = machine->readDictionary(kBootConfigurationPath);
    if (!boot) {
        row(underNextStart("boot configuration:"),
            format("unreadable: %1", {boot.error().message}));
    } else if (!boot->existed) {
        row(underNextStart("boot configuration:"), text("no file"));
    } else {
        row(underNextStart("boot configuration:"),
            "Kernel Architecture " + describeValue(boot->dictionary, "Kernel Architecture"));
    }
    base::Result<DictionaryFile> nvram = machine->readDictionary(kNvramStorePath);
    if (!nvram) {
        row(underNextStart("boot-args:"), format("unreadable: %1", {nvram.error().message}));
    } else {
        row(underNextStart("boot-args:"), describeValue(nvram->dictionary, "boot-args"));
    }
    row(underNextStart("default architecture:"),
        describeValue(*configuration, "DefaultArchitecture"));
    if (base::Result<BootInputs> inputs = readBootInputs(*machine)) {
        base::Result<BootChoice> choice = pickBootArchitecture(*inputs);
        if (choice)
            row(underNextStart("starts:"),
                format("%1 (%2)", {choice->architecture, describeReason(choice->reason)}));
        else
            row(underNextStart("starts:"), format("nothing: %1", {choice.error().message}));
    }

    std::string present, missing;
    for (const char* tool : platform::kTools) {
        std::string& list = machine->exists(tool) ? present : missing;
        list += (list.empty() ? "" : " ") + std::string(tool);
    }
    row(text("Tools present:"), present.empty() ? text("none") : present);
    if (!missing.empty()) row(text("Tools missing:"), missing);

    std::string administrators;
    if (const platform::PlistValue* admins = platform::find(*configuration, "Administrators");
        admins && admins->dictionary()) {
        for (const auto& [name, hash] : *admins->dictionary()) {
            administrators += (administrators.empty() ? "" : " ") + name;
        }
    }
    row(text("Administrators:"), administrators.empty() ? text("none") : administrators);
    return kDone;
}

/// Restarts the machine as the firmware would, with `keysText` ("6,4",
/// "3,2") held when given, and says which kernel it started and why.
int restart(const std::string& folder, const std::optional<std::string>& keysText) {
    HeldKeys keys = HeldKeys::None;
    if (keysText) {
        std::optional<HeldKeys> named = parseHeldKeys(*keysText);
        if (!named)
            return badUsage(format("unknown keys %1: the firmware reads 6,4 (the 64-bit kernel "
                                   "once) or 3,2 (the 32-bit kernel once).",
                                   {inQuotes(*keysText)}),
                            "restart");
        keys = *named;
    }
    base::Result<Machine> machine = Machine::open(folder);
    if (!machine) return failed(machine.error().message);
    if (base::Result<void> restarted = restartMachine(*machine, keys); !restarted)
        return failed(restarted.error().message);
    base::Result<platform::PlistDictionary> configuration = machine->readConfiguration();
    std::optional<LastStart> last =
        configuration ? readLastStart(*configuration) : std::optional<LastStart>();
    if (!last)
        return failed(text("The machine restarted, but its record of the start cannot be read."));
    const std::string said =
        format(last->once ? "Restarted %1 with kernel %2 (%3); this start only: the next one "
                            "follows the settings again."
                          : "Restarted %1 with kernel %2 (%3).",
               {machine->root().string(), last->architecture, describeReason(last->reason)});
    std::printf("%s\n", shown(said).c_str());
    return kDone;
}

/// What the command line gave, filled in by CLI11.
struct Given {
    CreateArguments create;
    CLI::Option* admin = nullptr;
    std::string showFolder;
    std::string restartFolder;
    CLI::Option* keys = nullptr;
    std::string keysText;
    std::string topic;
    bool version = false;
};

int runHelp(Given& given, const CLI::App& app) {
    if (given.topic.empty()) {
        std::fputs(command_line::helpOf(app).c_str(), stdout);
        return kDone;
    }
    for (const CLI::App* other : app.get_subcommands({}))
        if (other->get_name() == given.topic) {
            std::fputs(command_line::helpOf(*other).c_str(), stdout);
            return kDone;
        }
    return badUsage(withGuess(format("unknown command %1", {inQuotes(given.topic)}), given.topic,
                              command_line::commandNames(app)));
}

const std::vector<Command>& commands() {
    static const std::vector<Command> table = {
        {"profiles", "list the machine profiles", "macsim profiles", [](CLI::App&, Given&) {},
         [](Given&, const CLI::App&) { return listProfiles(); }},
        {"create", "make a simulated Mac in DIR (missing or empty) from a profile",
         "macsim create DIR [--profile NAME] [--admin NAME --password-stdin]",
         [](CLI::App& command, Given& given) {
             command.add_option("DIR", given.create.folder, text("the machine folder to make"))
                 ->type_name("");
             command
                 .add_option("--profile", given.create.profile,
                             text("the profile (default: default)"))
                 ->type_name(text("NAME"));
             given.admin = command.add_option(
                 "--admin", given.create.adminName,
                 text("the administrator (default: the default administrator's settings)"));
             given.admin->type_name(text("NAME"));
             command.add_flag(
                 "--password-stdin", given.create.passwordFromStdin,
                 text("read the administrator's password as one line from standard input"));
         },
         [](Given& given, const CLI::App&) {
             if (given.create.folder.empty())
                 return badUsage(text("create needs a folder."), "create");
             given.create.adminGiven = given.admin->count() > 0;
             return create(given.create);
         }},
        {"show", "show the model, the running kernel, the next-start settings and the tools",
         "macsim show DIR",
         [](CLI::App& command, Given& given) {
             command.add_option("DIR", given.showFolder, text("the machine folder"))->type_name("");
         },
         [](Given& given, const CLI::App&) {
             if (given.showFolder.empty()) return badUsage(text("show needs a folder."), "show");
             return show(given.showFolder);
         }},
        {"restart", "restart the simulated Mac in DIR as its firmware would, keys held or not",
         "macsim restart DIR [--keys 6,4|3,2]",
         [](CLI::App& command, Given& given) {
             command.add_option("DIR", given.restartFolder, text("the machine folder"))
                 ->type_name("");
             given.keys = command.add_option(
                 "--keys", given.keysText,
                 text("the keys held as it starts: 6,4 the 64-bit kernel, 3,2 the 32-bit "
                      "kernel, for this start only"));
             given.keys->type_name(text("KEYS"));
         },
         [](Given& given, const CLI::App&) {
             if (given.restartFolder.empty())
                 return badUsage(text("restart needs a folder."), "restart");
             return restart(given.restartFolder, given.keys->count() > 0
                                                     ? std::optional<std::string>(given.keysText)
                                                     : std::nullopt);
         }},
        {"help", "show the help of macsim or of a command", "macsim help [COMMAND]",
         [](CLI::App& command, Given& given) {
             command.add_option("COMMAND", given.topic, text("the command"))->type_name("");
         },
         runHelp},
    };
    return table;
}

void defineCommandLine(CLI::App& app, Given& given) {
    app.require_subcommand(0, 1);
    app.allow_extras();
    app.formatter(std::make_shared<command_line::HelpFormatter>(
        words(), "macsim", 26, [](const CLI::App& shown) {
            if (shown.get_parent())
                for (const Command& command : commands())
                    if (shown.get_name() == command.name) return text(command.usage);
            return text("macsim COMMAND");
        }));
    app.set_help_flag("-h,--help", text("show this help, or a command's help, and exit"));
    app.add_flag("-V,--version", given.version, text("show the version and exit"));
    app.footer(
        text("Exit status: 0 done, 1 refused or failed, 2 bad usage. See macsim(1).\n"
             "The tools of a simulated Mac (nvram, lipo, systemsetup) are links to this program, "
             "which acts as the tool its name names."));
    for (const Command& command : commands()) {
        CLI::App* sub = app.add_subcommand(command.name, text(command.description));
        command.define(*sub, given);
        sub->allow_extras();
        sub->set_help_flag("-h,--help", text("show this command's help and exit"));
        sub->group(text("Commands"));
    }
    command_line::groupOptions(app, words());
    for (CLI::App* sub : app.get_subcommands({})) command_line::groupOptions(*sub, words());
}

}  // namespace

int runMacsimCommand(int argc, char** argv) {
    CLI::App app(text("Makes simulated Macs for Archvane, shows what one holds, and restarts one."),
                 "macsim");
    Given given;
    defineCommandLine(app, given);

    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());  // as CLI11 takes them
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        const CLI::App* sub = command_line::selectedCommand(app);
        std::fputs(command_line::helpOf(sub ? *sub : app).c_str(), stdout);
        return kDone;
    } catch (const CLI::ArgumentMismatch&) {
        const CLI::App* sub = command_line::selectedCommand(app);
        return badUsage(command_line::describeValueCount(arguments, app, sub, words())
                            .value_or(text("the options are given with the wrong number of "
                                           "values.")),
                        sub ? sub->get_name() : "");
    } catch (const CLI::ParseError& error) {
        const CLI::App* sub = command_line::selectedCommand(app);
        return badUsage(std::string(error.what()) + ".", sub ? sub->get_name() : "");
    }
    const CLI::App* sub = command_line::selectedCommand(app);
    if (std::vector<std::string> leftOver = app.remaining(true); !leftOver.empty())
        return badUsage(command_line::refuseLeftOverWord(leftOver.front(), app, sub, words()),
                        sub ? sub->get_name() : "");
    if (given.version) {
        std::printf("macsim %s\n", ARCHVANE_VERSION);
        return kDone;
    }
    const std::string noCommand =
        text("no command given (profiles, create, show, restart or help).");
    if (!sub) return badUsage(noCommand);
    for (const Command& command : commands())
        if (sub->get_name() == command.name) return command.run(given, app);
    return badUsage(noCommand);
}

}  // namespace archvane::macsim::tools
