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
#include <string>
#include <vector>

#include "base/program.h"
#include "base/secrets.h"
#include "macsim/boot.h"
#include "macsim/machine.h"
#include "macsim/macho.h"
#include "macsim/tools/profiles.h"
#include "macsim/tools/tool_support.h"
#include "macsim/tools/tools.h"

namespace archvane::macsim::tools {

namespace {

constexpr int kDone = 0;
constexpr int kFailed = 1;
constexpr int kBadUsage = 2;

/// CLI11's help layout with each command's usage written out.
class HelpFormatter final : public CLI::Formatter {
  public:
    HelpFormatter() {
        column_width(26);
        label("Positionals", "Arguments");
    }
    std::string make_usage(const CLI::App* app, std::string) const override {
        const std::string name = app->get_parent() ? app->get_name() : "";
        std::string usage = "macsim COMMAND";
        if (name == "profiles") usage = "macsim profiles";
        if (name == "create")
            usage = "macsim create DIR [--profile NAME] [--admin NAME --password-stdin]";
        if (name == "show") usage = "macsim show DIR";
        if (name == "help") usage = "macsim help [COMMAND]";
        return "Usage: " + usage + "\n";
    }
};

int badUsage(const std::string& message, const std::string& command = "") {
    std::fprintf(stderr, "macsim: %s Try 'macsim %s--help'.\n", message.c_str(),
                 command.empty() ? "" : (command + " ").c_str());
    return kBadUsage;
}

int failed(const std::string& message) {
    std::fprintf(stderr, "macsim: %s\n", message.c_str());
    return kFailed;
}

int listProfiles() {
    std::size_t width = 0;
    for (const Profile& profile : profiles()) width = std::max(width, profile.name.size());
    for (const Profile& profile : profiles()) {
        std::printf("%-*s  %s\n", static_cast<int>(width), profile.name.c_str(),
                    profile.description.c_str());
    }
    return kDone;
}

/// One line of standard input, without its line end; nothing at end of file.
/// Read a byte at a time so that nothing past the line is taken from a
/// caller who shares the input.
std::optional<std::string> readPasswordLine() {
    std::string line;
    char c = 0;
    bool any = false;
    for (;;) {
        ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        any = true;
        if (c == '\n') break;
        line += c;
    }
    c = 0;
    if (!any) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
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
        return failed("unknown profile '" + options.profile + "' (macsim profiles lists them)");
    }
    options.folder = given.folder;
    // This program's own file, which the machine's tools link to.
    base::Result<std::filesystem::path> self = base::programFile();
    if (!self) return failed("cannot find this program's own file for the machine's tools");
    options.toolBinary = *self;

    if (passwordFromStdin) {
        std::optional<std::string> password = readPasswordLine();
        if (!password || password->empty()) {
            if (password) base::wipe(*password);
            return failed("no password on standard input");
        }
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
    std::printf("made a simulated Mac in %s (profile %s, administrator %s)\n",
                options.folder.c_str(), options.profile.c_str(), options.adminName.c_str());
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

}  // namespace

int runMacsimCommand(int argc, char** argv) {
    CLI::App app("Makes simulated Macs for Archvane and shows what one holds.", "macsim");
    app.require_subcommand(0, 1);
    app.allow_extras();
    app.formatter(std::make_shared<HelpFormatter>());
    app.set_help_flag("-h,--help", "show this help, or a command's help, and exit");
    bool version = false;
    app.add_flag("-V,--version", version, "show the version and exit");
    app.footer(
        "Exit status: 0 done, 1 refused or failed, 2 bad usage. See macsim(1).\n"
        "The tools of a simulated Mac (nvram, lipo, systemsetup) are links to this program,\n"
        "which acts as the tool its name names.");

    CLI::App* profilesCommand = app.add_subcommand("profiles", "list the machine profiles");
    CreateArguments given;
    CLI::App* createCommand = app.add_subcommand(
        "create", "make a simulated Mac in DIR (missing or empty) from a profile");
    createCommand->add_option("DIR", given.folder, "the machine folder to make")->type_name("");
    createCommand->add_option("--profile", given.profile, "the profile (default: default)")
        ->type_name("NAME");
    CLI::Option* admin = createCommand->add_option(
        "--admin", given.adminName,
        "the administrator (default: the default administrator's settings)");
    admin->type_name("NAME");
    createCommand->add_flag("--password-stdin", given.passwordFromStdin,
                            "read the administrator's password as one line from standard input");
    std::string showFolder;
    CLI::App* showCommand = app.add_subcommand(
        "show", "show the model, the running kernel, the next-start settings and the tools");
    showCommand->add_option("DIR", showFolder, "the machine folder")->type_name("");
    std::string topic;
    CLI::App* helpCommand = app.add_subcommand("help", "show the help of macsim or of a command");
    helpCommand->add_option("COMMAND", topic, "the command")->type_name("");
    for (CLI::App* sub : {profilesCommand, createCommand, showCommand, helpCommand}) {
        sub->allow_extras();
        sub->set_help_flag("-h,--help", "show this command's help and exit");
        sub->group("Commands");
    }

    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    std::reverse(arguments.begin(), arguments.end());
    std::string command;
    auto selected = [&]() -> CLI::App* {
        for (CLI::App* sub : {profilesCommand, createCommand, showCommand, helpCommand})
            if (sub->parsed()) return sub;
        return nullptr;
    };
    auto helpOf = [](const CLI::App& shown) {
        return shown.get_formatter()->make_help(&shown, shown.get_name(),
                                                CLI::AppFormatMode::Normal);
    };
    try {
        app.parse(arguments);
    } catch (const CLI::CallForHelp&) {
        CLI::App* sub = selected();
        std::fputs(helpOf(sub ? *sub : app).c_str(), stdout);
        return kDone;
    } catch (const CLI::ParseError& error) {
        CLI::App* sub = selected();
        const std::string text = error.what();
        const std::string name = text.substr(0, text.find(':'));
        std::string message = text + ".";
        if (text.find("required") != std::string::npos && name.rfind("--", 0) == 0)
            message = name + " needs a value.";
        else if (text.find("At Most") != std::string::npos)
            message = name + " is given more than once.";
        return badUsage(message, sub ? sub->get_name() : "");
    }
    CLI::App* sub = selected();
    command = sub ? sub->get_name() : "";
    std::vector<std::string> leftOver = app.remaining(true);
    if (!leftOver.empty()) {
        const std::string& word = leftOver.front();
        if (word.size() > 1 && word[0] == '-')
            return badUsage("unknown option " + word.substr(0, word.find('=')) + ".", command);
        if (!sub)
            return badUsage("unknown command '" + word + "' (profiles, create, show or help).");
        return badUsage("unexpected argument '" + word + "'.", command);
    }
    if (version) {
        std::printf("macsim %s\n", ARCHVANE_VERSION);
        return kDone;
    }
    if (!sub) return badUsage("no command given (profiles, create, show or help).");
    if (sub == helpCommand) {
        if (topic.empty()) {
            std::fputs(helpOf(app).c_str(), stdout);
            return kDone;
        }
        for (CLI::App* other : {profilesCommand, createCommand, showCommand, helpCommand}) {
            if (other->get_name() == topic) {
                std::fputs(helpOf(*other).c_str(), stdout);
                return kDone;
            }
        }
        return badUsage("unknown command '" + topic + "' (profiles, create, show or help).");
    }
    if (sub == profilesCommand) return listProfiles();
    if (sub == createCommand) {
        if (given.folder.empty()) return badUsage("create needs a folder.", command);
        given.adminGiven = admin->count() > 0;
        return create(given);
    }
    if (showFolder.empty()) return badUsage("show needs a folder.", command);
    return show(showFolder);
}

}  // namespace archvane::macsim::tools
