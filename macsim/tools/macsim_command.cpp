// SPDX-License-Identifier: GPL-3.0-or-later
// The macsim command: lists the profiles, makes a simulated Mac from one,
// and shows what a simulated Mac holds.
//
//   macsim profiles
//   macsim create DIR [--profile NAME] [--admin NAME] [--password-stdin]
//   macsim show DIR
//   macsim help [COMMAND] | --version
// Read with CLI11.
//
// Exit status: 0 done, 1 refused or failed (a message on stderr), 2 bad usage.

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
#include "macsim/boot.h"
#include "macsim/machine.h"
#include "macsim/macho.h"
#include "macsim/tools/profiles.h"
#include "macsim/tools/tool_support.h"
#include "macsim/tools/tools.h"
#include "platform/authorization.h"

namespace archvane::macsim::tools {

namespace {

constexpr int kDone = 0;
constexpr int kFailed = 1;
constexpr int kBadUsage = 2;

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

/// "profiles, create, show or help": the commands, for a message.
std::string commandList() {
    std::string list;
    const std::vector<Command>& all = commands();
    for (std::size_t i = 0; i < all.size(); ++i)
        list += std::string(i == 0 ? "" : i + 1 == all.size() ? " or " : ", ") + all[i].name;
    return list;
}

/// CLI11's help layout with each command's usage written out, and every
/// line within a terminal's width, as archvane's help is.
class HelpFormatter final : public CLI::Formatter {
  public:
    HelpFormatter() {
        column_width(26);
        label("Positionals", "Arguments");
    }
    std::string make_usage(const CLI::App* app, std::string) const override {
        std::string usage = "macsim COMMAND";
        if (app->get_parent())
            for (const Command& command : commands())
                if (app->get_name() == command.name) usage = command.usage;
        const std::string head = "Usage: ";
        return head +
               base::wrapForTerminal(usage, head.size(),
                                     head.size() + std::string_view("macsim ").size()) +
               "\n";
    }
    std::string make_option(const CLI::Option* option, bool positional) const override {
        return base::helpRow(make_option_name(option, positional) + make_option_opts(option),
                             make_option_desc(option), get_column_width());
    }
    std::string make_subcommand(const CLI::App* sub) const override {
        return base::helpRow(sub->get_name(), sub->get_description(), get_column_width());
    }
    std::string make_footer(const CLI::App* app) const override {
        const std::string& footer = app->get_footer();
        return footer.empty() ? std::string() : base::wrapForTerminal(footer, 0, 0) + "\n";
    }
};

// macsim speaks as archvane does: a line about bad usage names the word in
// double quotes, guesses the word meant, and says where the help is; a
// failure is a sentence of its own after the program's name.

int badUsage(const std::string& message, const std::string& command = "",
             const std::string& help = "") {
    const std::string where =
        !help.empty() ? help : "macsim " + (command.empty() ? "" : command + " ") + "--help";
    std::fprintf(stderr, "macsim: %s Try '%s'.\n", shown(message).c_str(), where.c_str());
    return kBadUsage;
}

/// `word` in double quotes, as the messages name what was typed.
std::string inQuotes(const std::string& word) {
    return "\"" + word + "\"";
}

/// "what; did you mean "guess"?" or "what." when nothing is close; an
/// option is named as it is typed, without quotes.
std::string withGuess(const std::string& what, const std::string& word,
                      const std::vector<std::string>& known) {
    const std::optional<std::string> guess = base::closestMatch(word, known);
    if (!guess) return what + ".";
    return what + "; did you mean " + (word.starts_with("-") ? *guess : inQuotes(*guess)) + "?";
}

int failed(std::string message) {
    // The readers below macsim speak in clauses ("no password on standard
    // input"); said alone, each is a sentence.
    if (!message.empty() && message[0] >= 'a' && message[0] <= 'z')
        message[0] = static_cast<char>(message[0] - 'a' + 'A');
    std::fprintf(stderr, "macsim: %s\n", shown(message).c_str());
    return kFailed;
}

std::vector<std::string> commandNames();

int listProfiles() {
    std::size_t width = 0;
    for (const Profile& profile : profiles()) width = std::max(width, profile.name.size());
    for (const Profile& profile : profiles()) {
        std::printf("%-*s  %s\n", static_cast<int>(width), profile.name.c_str(),
                    profile.description.c_str());
    }
    return kDone;
}

/// The longest password a line of standard input may hold, in bytes.
using platform::kMaxPasswordBytes;

/// One line of standard input, without its line end. Read a byte at a time
/// so that nothing past the line is taken from a caller who shares the input,
/// into one buffer that never grows, so that no copy of the password is left
/// behind. An error for no line, an empty one or one that is too long.
base::Result<std::string> readPasswordLine() {
    std::string line;
    const base::LineEnd end = base::readLine(STDIN_FILENO, line, kMaxPasswordBytes);
    // Nobody reopens the file through /proc/PID/fd/0 to read it again.
    if (isatty(STDIN_FILENO) != 1) (void)base::letGoOfStandardInput();
    if (end == base::LineEnd::Error || line.empty() || end == base::LineEnd::TooLong) {
        base::wipe(line);
        if (end == base::LineEnd::TooLong)
            return base::Error{E2BIG, "the password on standard input is longer than " +
                                          std::to_string(kMaxPasswordBytes) + " bytes"};
        return base::Error{ENODATA, "no password on standard input"};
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
            "--admin needs --password-stdin: a password is never taken from the command line.",
            "create");
    }
    if (!findProfile(options.profile)) {
        std::vector<std::string> names;
        for (const Profile& profile : profiles()) names.push_back(profile.name);
        return badUsage(
            withGuess("unknown profile " + inQuotes(options.profile), options.profile, names), "",
            "macsim profiles");
    }
    options.folder = given.folder;
    // This program's own file, which the machine's tools link to.
    base::Result<std::filesystem::path> self = base::programFile();
    if (!self) return failed("Cannot find this program's own file for the machine's tools.");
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
    base::Result<void> made = createMachine(options);
    base::wipe(options.adminPassword);
    if (!made) return failed(made.error().message);
    std::printf("Made a simulated Mac in %s (profile %s, administrator %s).\n",
                shown(options.folder.string()).c_str(), options.profile.c_str(),
                shown(options.adminName).c_str());
    return kDone;
}

std::string describeValue(const platform::PlistDictionary& dictionary, const std::string& key) {
    const platform::PlistValue* value = platform::find(dictionary, key);
    return value ? printableValue(*value) : "(not set)";
}

/// One line of the table. The value comes from the machine's files (or
/// names them): its control characters are written as %xx, so that nothing
/// in a machine folder can drive the terminal it is shown on.
void row(const char* label, const std::string& value) {
    std::printf("%-26s%s\n", label, escapeForTerminal(value, Percent::Kept).c_str());
}

int show(const std::string& folder) {
    base::Result<Machine> machine = Machine::open(folder);
    if (!machine) return failed(machine.error().message);
    base::Result<platform::PlistDictionary> configuration = machine->readConfiguration();
    if (!configuration) return failed(configuration.error().message);
    const platform::PlistValue* sysctlValue = platform::find(*configuration, "Sysctl");
    const platform::PlistDictionary sysctl = sysctlValue && sysctlValue->dictionary()
                                                 ? *sysctlValue->dictionary()
                                                 : platform::PlistDictionary{};

    row("Machine folder:", machine->root().string());
    row("Model:", describeValue(sysctl, "hw.model"));
    row("Running kernel:", describeValue(sysctl, "hw.machine"));
    {
        const platform::PlistValue* capable = platform::find(sysctl, "hw.cpu64bit_capable");
        std::string text = "(not set)";
        if (capable && capable->integer()) text = *capable->integer() != 0 ? "yes" : "no";
        row("CPU 64-bit capable:", text);
    }

    base::Result<DictionaryFile> version = readDictionaryFile(*machine, kSystemVersionPath);
    if (!version) {
        row("System version:", "unreadable: " + version.error().message);
    } else if (!version->existed) {
        row("System version:", std::string("(no ") + kSystemVersionPath + ")");
    } else {
        row("System version:", describeValue(version->dictionary, "ProductVersion"));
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
        row("Kernel file:", names + (kernel->kind == macho::FileKind::Fat ? " (fat)" : " (thin)"));
    } else {
        const char* what =
            kernel.error().code == macho::kNotMachO ? "not a Mach-O file: " : "unreadable: ";
        row("Kernel file:", std::string(what) + machine->resolve(kKernelPath).string() + ": " +
                                kernel.error().message);
    }

    std::printf("Next start:\n");
    base::Result<DictionaryFile> boot = readDictionaryFile(*machine, kBootConfigurationPath);
    if (!boot) {
        row("  boot configuration:", "unreadable: " + boot.error().message);
    } else if (!boot->existed) {
        row("  boot configuration:", "no file");
    } else {
        row("  boot configuration:",
            "Kernel Architecture " + describeValue(boot->dictionary, "Kernel Architecture"));
    }
    base::Result<DictionaryFile> nvram = readDictionaryFile(*machine, kNvramStorePath);
    if (!nvram) {
        row("  boot-args:", "unreadable: " + nvram.error().message);
    } else {
        row("  boot-args:", describeValue(nvram->dictionary, "boot-args"));
    }
    row("  default architecture:", describeValue(*configuration, "DefaultArchitecture"));
    if (base::Result<BootInputs> inputs = readBootInputs(*machine)) {
        base::Result<BootChoice> choice = pickBootArchitecture(*inputs);
        if (choice)
            row("  starts:", choice->architecture + " (" + choice->reason + ")");
        else
            row("  starts:", "nothing: " + choice.error().message);
    }

    std::string present, missing;
    for (const char* tool : platform::kTools) {
        std::string& list = machine->exists(tool) ? present : missing;
        list += (list.empty() ? "" : " ") + std::string(tool);
    }
    row("Tools present:", present.empty() ? "none" : present);
    if (!missing.empty()) row("Tools missing:", missing);

    std::string administrators;
    if (const platform::PlistValue* admins = platform::find(*configuration, "Administrators");
        admins && admins->dictionary()) {
        for (const auto& [name, hash] : *admins->dictionary()) {
            administrators += (administrators.empty() ? "" : " ") + name;
        }
    }
    row("Administrators:", administrators.empty() ? "none" : administrators);
    return kDone;
}

/// What the command line gave, filled in by CLI11.
struct Given {
    CreateArguments create;
    CLI::Option* admin = nullptr;
    std::string showFolder;
    std::string topic;
    bool version = false;
};

std::string helpOf(const CLI::App& shown) {
    return shown.get_formatter()->make_help(&shown, shown.get_name(), CLI::AppFormatMode::Normal);
}

int runHelp(Given& given, const CLI::App& app) {
    if (given.topic.empty()) {
        std::fputs(helpOf(app).c_str(), stdout);
        return kDone;
    }
    for (const CLI::App* other : app.get_subcommands({}))
        if (other->get_name() == given.topic) {
            std::fputs(helpOf(*other).c_str(), stdout);
            return kDone;
        }
    return badUsage(
        withGuess("unknown command " + inQuotes(given.topic), given.topic, commandNames()));
}

const std::vector<Command>& commands() {
    static const std::vector<Command> table = {
        {"profiles", "list the machine profiles", "macsim profiles", [](CLI::App&, Given&) {},
         [](Given&, const CLI::App&) { return listProfiles(); }},
        {"create", "make a simulated Mac in DIR (missing or empty) from a profile",
         "macsim create DIR [--profile NAME] [--admin NAME --password-stdin]",
         [](CLI::App& command, Given& given) {
             command.add_option("DIR", given.create.folder, "the machine folder to make")
                 ->type_name("");
             command
                 .add_option("--profile", given.create.profile, "the profile (default: default)")
                 ->type_name("NAME");
             given.admin = command.add_option(
                 "--admin", given.create.adminName,
                 "the administrator (default: the default administrator's settings)");
             given.admin->type_name("NAME");
             command.add_flag("--password-stdin", given.create.passwordFromStdin,
                              "read the administrator's password as one line from standard input");
         },
         [](Given& given, const CLI::App&) {
             if (given.create.folder.empty()) return badUsage("create needs a folder.", "create");
             given.create.adminGiven = given.admin->count() > 0;
             return create(given.create);
         }},
        {"show", "show the model, the running kernel, the next-start settings and the tools",
         "macsim show DIR",
         [](CLI::App& command, Given& given) {
             command.add_option("DIR", given.showFolder, "the machine folder")->type_name("");
         },
         [](Given& given, const CLI::App&) {
             if (given.showFolder.empty()) return badUsage("show needs a folder.", "show");
             return show(given.showFolder);
         }},
        {"help", "show the help of macsim or of a command", "macsim help [COMMAND]",
         [](CLI::App& command, Given& given) {
             command.add_option("COMMAND", given.topic, "the command")->type_name("");
         },
         runHelp},
    };
    return table;
}

void defineCommandLine(CLI::App& app, Given& given) {
    app.require_subcommand(0, 1);
    app.allow_extras();
    app.formatter(std::make_shared<HelpFormatter>());
    app.set_help_flag("-h,--help", "show this help, or a command's help, and exit");
    app.add_flag("-V,--version", given.version, "show the version and exit");
    app.footer(
        "Exit status: 0 done, 1 refused or failed, 2 bad usage. See macsim(1).\n"
        "The tools of a simulated Mac (nvram, lipo, systemsetup) are links to this program, "
        "which acts as the tool its name names.");
    for (const Command& command : commands()) {
        CLI::App* sub = app.add_subcommand(command.name, command.description);
        command.define(*sub, given);
        sub->allow_extras();
        sub->set_help_flag("-h,--help", "show this command's help and exit");
        sub->group("Commands");
    }
}

/// The command CLI11 took, or null.
const CLI::App* selectedCommand(const CLI::App& app) {
    for (const CLI::App* sub : app.get_subcommands({}))
        if (sub->parsed()) return sub;
    return nullptr;
}

/// What is wrong when CLI11 counted the wrong number of values for an
/// option: given more than once, or given without its value.
std::string describeMismatch(const CLI::App& command, const std::vector<std::string>& words) {
    for (const CLI::Option* option : command.get_options())
        if (!option->get_positional() && option->count() > 1)
            return option->get_name() + " is given more than once.";
    for (std::size_t i = 0; i < words.size(); ++i)
        for (const CLI::Option* option : command.get_options())
            if (!option->get_positional() && option->get_type_size() > 0 &&
                option->check_name(words[i]) &&
                (i + 1 == words.size() || words[i + 1].starts_with("-")))
                return words[i] + " needs a value.";
    return "the options are given with the wrong number of values.";
}

std::vector<std::string> commandNames() {
    std::vector<std::string> names;
    for (const Command& command : commands()) names.emplace_back(command.name);
    return names;
}

/// Words nobody took: the first one is what the person mistyped.
int refuseLeftOver(const std::string& word, const CLI::App& app, const CLI::App* sub) {
    const std::string command = sub ? sub->get_name() : "";
    if (word.size() > 1 && word[0] == '-') {
        const std::string name = word.substr(0, word.find('='));
        std::vector<std::string> known;
        for (const CLI::App* owner : {&app, sub})
            if (owner)
                for (const CLI::Option* option : owner->get_options())
                    for (const std::string& longName : option->get_lnames())
                        known.push_back("--" + longName);
        return badUsage(withGuess("unknown option " + name, name, known), command);
    }
    if (!sub) return badUsage(withGuess("unknown command " + inQuotes(word), word, commandNames()));
    return badUsage("unexpected argument " + inQuotes(word) + ".", command);
}

}  // namespace

int runMacsimCommand(int argc, char** argv) {
    CLI::App app("Makes simulated Macs for Archvane and shows what one holds.", "macsim");
    Given given;
    defineCommandLine(app, given);

    const std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
    std::vector<std::string> reversed(words.rbegin(), words.rend());  // as CLI11 takes them
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        const CLI::App* sub = selectedCommand(app);
        std::fputs(helpOf(sub ? *sub : app).c_str(), stdout);
        return kDone;
    } catch (const CLI::ArgumentMismatch&) {
        const CLI::App* sub = selectedCommand(app);
        return badUsage(describeMismatch(sub ? *sub : app, words), sub ? sub->get_name() : "");
    } catch (const CLI::ParseError& error) {
        const CLI::App* sub = selectedCommand(app);
        return badUsage(std::string(error.what()) + ".", sub ? sub->get_name() : "");
    }
    const CLI::App* sub = selectedCommand(app);
    if (std::vector<std::string> leftOver = app.remaining(true); !leftOver.empty())
        return refuseLeftOver(leftOver.front(), app, sub);
    if (given.version) {
        std::printf("macsim %s\n", ARCHVANE_VERSION);
        return kDone;
    }
    if (!sub) return badUsage("no command given (" + commandList() + ").");
    for (const Command& command : commands())
        if (sub->get_name() == command.name) return command.run(given, app);
    return badUsage("no command given (" + commandList() + ").");
}

}  // namespace archvane::macsim::tools
