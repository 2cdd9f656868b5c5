// The macsim command: lists the profiles, makes a simulated Mac from one,
// and shows what a simulated Mac holds.
//
//   macsim profiles
//   macsim create DIR [--profile NAME] [--admin NAME] [--password-stdin]
//   macsim show DIR
//
// Exit status: 0 done, 1 refused or failed (a message on stderr), 2 bad usage.

#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>
#include <vector>

#include "macsim/boot.h"
#include "macsim/machine.h"
#include "macsim/tools/macho.h"
#include "macsim/tools/profiles.h"
#include "macsim/tools/tool_support.h"
#include "macsim/tools/tools.h"

namespace archvane::macsim::tools {

namespace {

constexpr int kDone = 0;
constexpr int kFailed = 1;
constexpr int kBadUsage = 2;

constexpr const char* kUsage =
    "usage: macsim profiles\n"
    "       macsim create DIR [--profile NAME] [--admin NAME] [--password-stdin]\n"
    "       macsim show DIR\n"
    "\n"
    "create makes a simulated Mac in DIR (missing or empty) from a profile\n"
    "(default: \"default\"). Its administrator is the default administrator\n"
    "from default-administrator.plist unless --admin names another;\n"
    "--password-stdin reads the password as one line from standard input.\n";

int badUsage(const char* message = nullptr) {
    if (message) std::fprintf(stderr, "macsim: %s\n", message);
    std::fputs(kUsage, stderr);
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

/// This program's own file, which the machine's tools link to.
std::optional<std::filesystem::path> ownProgram() {
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return self;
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

void wipe(std::string& secret) {
    explicit_bzero(secret.data(), secret.size());
    secret.clear();
}

int create(const std::vector<std::string>& arguments) {
    CreateOptions options;
    bool passwordFromStdin = false;
    bool adminGiven = false;
    std::vector<std::string> folders;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--profile" || argument == "--admin") {
            if (i + 1 >= arguments.size()) return badUsage((argument + " needs a value").c_str());
            (argument == "--profile" ? options.profile : options.adminName) = arguments[++i];
            adminGiven |= argument == "--admin";
        } else if (argument == "--password-stdin") {
            passwordFromStdin = true;
        } else if (argument.rfind("--", 0) == 0) {
            return badUsage(("unknown option " + argument).c_str());
        } else {
            folders.push_back(argument);
        }
    }
    if (folders.size() != 1) return badUsage("create takes one folder");
    if (adminGiven && !passwordFromStdin) {
        return badUsage(
            "--admin needs --password-stdin: a password is never taken from the "
            "command line");
    }
    if (!findProfile(options.profile)) {
        return failed("unknown profile '" + options.profile + "' (macsim profiles lists them)");
    }
    options.folder = folders.front();
    std::optional<std::filesystem::path> self = ownProgram();
    if (!self) return failed("cannot find this program's own file for the machine's tools");
    options.toolBinary = *self;

    if (passwordFromStdin) {
        std::optional<std::string> password = readPasswordLine();
        if (!password || password->empty()) {
            if (password) wipe(*password);
            return failed("no password on standard input");
        }
        options.adminPassword = std::move(*password);
        wipe(*password);
    }
    if (!adminGiven) {
        // No administrator named: the default one's settings supply the
        // name, and the password unless standard input gave it.
        std::string error;
        std::optional<DefaultAdministrator> administrator =
            readDefaultAdministrator(self->parent_path(), &error);
        if (!administrator) {
            wipe(options.adminPassword);
            return failed(error);
        }
        options.adminName = administrator->name;
        if (!passwordFromStdin) options.adminPassword = administrator->password;
        wipe(administrator->password);
    }
    std::optional<std::string> failure = createMachine(options);
    wipe(options.adminPassword);
    if (failure) return failed(*failure);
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
    std::printf("%-26s%s\n", label, escapeControlCharacters(value, false).c_str());
}

int show(const std::vector<std::string>& arguments) {
    if (arguments.size() != 1) return badUsage("show takes one folder");
    std::string error;
    std::optional<Machine> machine = Machine::open(arguments.front(), &error);
    if (!machine) return failed(error);
    std::optional<platform::PlistDictionary> configuration = machine->readConfiguration(&error);
    if (!configuration) return failed(error);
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

    DictionaryFile version = readDictionaryFile(*machine, kSystemVersionPath);
    if (!version.existed) {
        row("System version:", std::string("(no ") + kSystemVersionPath + ")");
    } else if (!version.dictionary) {
        row("System version:", "unreadable: " + version.error);
    } else {
        row("System version:", describeValue(*version.dictionary, "ProductVersion"));
    }

    macho::ReadResult kernel;
    Opened kernelFile = machine->openFile(kKernelPath, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (kernelFile.fd) {
        kernel = macho::readArchitecturesOfDescriptor(kernelFile.fd.get());
    } else {
        kernel.failure = macho::ReadFailure::CannotOpen;
        kernel.error = std::system_category().message(kernelFile.error);
    }
    if (kernel.file) {
        std::string names;
        for (const std::string& name : kernel.file->names())
            names += (names.empty() ? "" : " ") + name;
        row("Kernel file:",
            names + (kernel.file->kind == macho::FileKind::Fat ? " (fat)" : " (thin)"));
    } else {
        const char* what =
            kernel.failure == macho::ReadFailure::NotMachO ? "not a Mach-O file: " : "unreadable: ";
        row("Kernel file:",
            std::string(what) + machine->resolve(kKernelPath).string() + ": " + kernel.error);
    }

    std::printf("Next start:\n");
    DictionaryFile boot = readDictionaryFile(*machine, kBootConfigurationPath);
    if (!boot.existed) {
        row("  boot configuration:", "no file");
    } else if (!boot.dictionary) {
        row("  boot configuration:", "unreadable: " + boot.error);
    } else {
        row("  boot configuration:",
            "Kernel Architecture " + describeValue(*boot.dictionary, "Kernel Architecture"));
    }
    DictionaryFile nvram = readDictionaryFile(*machine, kNvramPath);
    if (!nvram.dictionary) {
        row("  boot-args:", "unreadable: " + nvram.error);
    } else {
        row("  boot-args:", describeValue(*nvram.dictionary, "boot-args"));
    }
    row("  default architecture:", describeValue(*configuration, "DefaultArchitecture"));
    if (std::optional<BootInputs> inputs = readBootInputs(*machine, &error)) {
        BootChoice choice = pickBootArchitecture(*inputs);
        row("  starts:", choice.architecture + " (" + choice.reason + ")");
    }

    std::string present, missing;
    for (const char* tool : {kLipoPath, kNvramToolPath, kSystemsetupPath}) {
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
    if (argc < 2) return badUsage();
    const std::string command = argv[1];
    std::vector<std::string> rest(argv + 2, argv + argc);
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(kUsage, stdout);
        return kDone;
    }
    if (command == "profiles")
        return rest.empty() ? listProfiles() : badUsage("profiles takes no arguments");
    if (command == "create") return create(rest);
    if (command == "show") return show(rest);
    return badUsage(("unknown command '" + command + "'").c_str());
}

}  // namespace archvane::macsim::tools
