// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated /usr/sbin/nvram: the firmware variables, kept in the
// machine's nvram.plist.
//
//   nvram -xp           all variables as an XML property list
//   nvram -p            all variables, one "name<TAB>value" line each
//   nvram name          one variable ("name<TAB>value"; with -x as a plist)
//   nvram name=value    set (administrator only); the value is kept as a string
//                       of at most 4096 bytes, as the firmware holds (a longer
//                       one exits with kNvramExitValueTooLong); the name has at
//                       most 128 bytes, name and value are valid UTF-8, and all
//                       names and values together take at most 64 KiB (a value
//                       that would pass that exits with kNvramExitStoreFull)
//   nvram -d name       delete (administrator only)
//   nvram -c            delete every variable (administrator only)
//
// The arguments are read whole first; a usage error runs nothing. Then they
// are worked through in order against the variables in memory, and the
// changes are written once, at the end, in one atomic replacement of the
// file. On a machine open read-only a request that would change something
// runs nothing at all.

#include <cstdio>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "macsim/atomic_file.h"
#include "macsim/nvram_store.h"
#include "macsim/tools/tool_support.h"
#include "macsim/tools/tools.h"

namespace archvane::macsim::tools {

namespace {

constexpr const char* kUsage =
    "usage: nvram [-x] [-p] [-d name] [-c] name[=value] ...\n"
    "\t-x         use XML format for printing or setting variables\n"
    "\t-p         print all firmware variables\n"
    "\t-d         delete the named variable\n"
    "\t-c         delete all variables\n"
    "\tname=value set named variable\n"
    "\tname       print variable\n";

int usage() {
    std::fputs(kUsage, stderr);
    return 1;
}

/// nvram.plist, in the machine's "/".
constexpr const char* kNvramFileName = "nvram.plist";

/// The longest value the simulated firmware holds for one variable, in
/// bytes; a longer one is refused, as real firmware refuses what does not
/// fit in its variable store. (A Mac's store is a few tens of KiB for all
/// variables; 4 KiB for one keeps boot-args and its like well within it.)
constexpr std::size_t kMaxVariableBytes = 4096;

/// The longest name of a variable, in bytes.
constexpr std::size_t kMaxNameBytes = 128;

/// What the firmware holds of all variables together: the bytes of every
/// name and value. A store the host cannot read back would leave the Mac
/// unable to switch ever again, so a set that would pass this is refused;
/// one that shrinks a store already past it is taken.
constexpr std::size_t kMaxStoreBytes = 64 * 1024;

/// The bytes a variable takes of the store: its name and its value (a
/// number or a truth value as the eight bytes the firmware gives it).
std::size_t storedBytes(const std::string& name, const platform::PlistValue& value) {
    if (const std::string* text = value.string()) return name.size() + text->size();
    if (const platform::PlistData* data = value.data()) return name.size() + data->size();
    return name.size() + 8;
}

std::size_t storedBytes(const platform::PlistDictionary& variables) {
    std::size_t total = 0;
    for (const auto& [name, value] : variables) total += storedBytes(name, value);
    return total;
}

/// One thing the command line asks for, in the order given.
struct Operation {
    enum class Kind { PrintAll, PrintOne, Set, Delete, Clear };
    Kind kind;
    bool xml = false;  // -x came before it
    std::string name;
    std::string value;

    bool changes() const {
        return kind == Kind::Set || kind == Kind::Delete || kind == Kind::Clear;
    }
};

/// The operations, or nothing after printing the usage (the exit status is 1).
std::optional<std::vector<Operation>> parseArguments(int argc, char** argv) {
    std::vector<Operation> operations;
    bool xml = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.size() > 1 && argument[0] == '-') {
            for (std::size_t f = 1; f < argument.size(); ++f) {
                switch (argument[f]) {
                    case 'x':
                        xml = true;
                        break;
                    case 'p':
                        operations.push_back({Operation::Kind::PrintAll, xml, {}, {}});
                        break;
                    case 'd':
                        if (i + 1 >= argc) {
                            usage();
                            return std::nullopt;
                        }
                        operations.push_back({Operation::Kind::Delete, xml, argv[++i], {}});
                        break;
                    case 'c':
                        operations.push_back({Operation::Kind::Clear, xml, "*", {}});
                        break;
                    default:
                        std::fprintf(stderr, "nvram: unknown option -%s\n",
                                     shown(std::string(1, argument[f])).c_str());
                        usage();
                        return std::nullopt;
                }
            }
            continue;
        }
        if (auto equals = argument.find('='); equals != std::string::npos) {
            if (equals == 0) {
                usage();
                return std::nullopt;
            }
            operations.push_back({Operation::Kind::Set, xml, argument.substr(0, equals),
                                  argument.substr(equals + 1)});
            continue;
        }
        operations.push_back({Operation::Kind::PrintOne, xml, argument, {}});
    }
    return operations;
}

void printXml(const platform::PlistDictionary& variables) {
    std::string xml = printedVariables(variables);
    std::fwrite(xml.data(), 1, xml.size(), stdout);
}

void printLine(const std::string& name, const platform::PlistValue& value) {
    std::string line =
        escapeForTerminal(name, Percent::Escaped) + "\t" + printableValue(value) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
}

void notPermitted(const char* action, const std::string& name) {
    std::fprintf(stderr, "nvram: Error %s variable - '%s': (iokit/common) not permitted\n", action,
                 escapeForTerminal(name, Percent::Escaped).c_str());
}

/// The firmware variables one run works through, and what it made of them.
struct Store {
    platform::PlistDictionary variables;
    std::size_t bytes = 0;  // storedBytes(variables), kept as they change
    bool privileged = false;
    bool changed = false;
    int status = 0;  // the run's exit status so far
};

void printAll(const Operation& operation, const Store& store) {
    if (operation.xml) {
        printXml(store.variables);
        return;
    }
    for (const auto& [name, value] : store.variables) printLine(name, value);
}

void printOne(const Operation& operation, Store& store) {
    const platform::PlistValue* value = platform::find(store.variables, operation.name);
    if (!value) {
        std::fprintf(stderr,
                     "nvram: Error getting variable - '%s': (iokit/common) data was not found\n",
                     escapeForTerminal(operation.name, Percent::Escaped).c_str());
        store.status = 1;
    } else if (operation.xml) {
        printXml(platform::PlistDictionary{{operation.name, *value}});
    } else {
        printLine(operation.name, *value);
    }
}

/// Says why a set is refused, naming the variable as the terminal shows it.
void refuseSet(const std::string& name, const std::string& why) {
    std::fprintf(stderr, "nvram: Error setting variable - '%s': (iokit/common) %s\n",
                 escapeForTerminal(name, Percent::Escaped).c_str(), why.c_str());
}

void set(const Operation& operation, Store& store) {
    if (!store.privileged) {
        notPermitted("setting", operation.name);
        store.status = 1;
        return;
    }
    // What is stored must read back: a name or value that is no text would
    // leave every later run, deletions included, unable to read the store.
    if (!base::isValidUtf8(operation.name) || !base::isValidUtf8(operation.value)) {
        refuseSet(operation.name, "the name and the value must be valid UTF-8");
        store.status = 1;
        return;
    }
    if (operation.name.size() > kMaxNameBytes) {
        refuseSet(operation.name, "the name is longer than the firmware holds (" +
                                      std::to_string(kMaxNameBytes) + " bytes at most)");
        store.status = 1;
        return;
    }
    if (operation.value.size() > kMaxVariableBytes) {
        refuseSet(operation.name, "the value is longer than the firmware holds (" +
                                      std::to_string(kMaxVariableBytes) + " bytes at most)");
        store.status = kNvramExitValueTooLong;
        return;
    }
    const platform::PlistValue* old = platform::find(store.variables, operation.name);
    const std::size_t oldBytes = old ? storedBytes(operation.name, *old) : 0;
    const std::size_t newBytes = operation.name.size() + operation.value.size();
    if (newBytes > oldBytes && store.bytes - oldBytes + newBytes > kMaxStoreBytes) {
        refuseSet(operation.name,
                  "the firmware variables would take more than the firmware "
                  "holds (" +
                      std::to_string(kMaxStoreBytes) + " bytes of names and values at most)");
        store.status = kNvramExitStoreFull;
        return;
    }
    store.variables[operation.name] = operation.value;
    store.bytes = store.bytes - oldBytes + newBytes;
    store.changed = true;
}

void remove(const Operation& operation, Store& store) {
    if (!store.privileged) {
        notPermitted("deleting", operation.name);
        store.status = 1;
        return;
    }
    auto found = store.variables.find(operation.name);
    if (found == store.variables.end()) return;
    store.bytes -= storedBytes(found->first, found->second);
    store.variables.erase(found);
    store.changed = true;
}

void clear(const Operation& operation, Store& store) {
    if (!store.privileged) {
        notPermitted("clearing", operation.name);
        store.status = 1;
        return;
    }
    store.changed |= !store.variables.empty();
    store.variables.clear();
    store.bytes = 0;
}

void apply(const Operation& operation, Store& store) {
    switch (operation.kind) {
        case Operation::Kind::PrintAll:
            return printAll(operation, store);
        case Operation::Kind::PrintOne:
            return printOne(operation, store);
        case Operation::Kind::Set:
            return set(operation, store);
        case Operation::Kind::Delete:
            return remove(operation, store);
        case Operation::Kind::Clear:
            return clear(operation, store);
    }
}

/// The lock of the folder that holds the variables, for a run that changes
/// them: concurrent runs each build on what the one before wrote.
std::optional<LockedFolder> lockTheStore(const Machine& machine) {
    base::Result<LockedFolder> taken = LockedFolder::lock(machine, "/", LockedFolder::Make::No);
    if (!taken) {
        std::fprintf(stderr, "nvram: the firmware variables are unchanged: %s\n",
                     shown(taken.error().message).c_str());
        return std::nullopt;
    }
    return std::move(*taken);
}

}  // namespace

int runNvram(int argc, char** argv) {
    std::optional<ToolRun> run = beginToolRun("nvram", {argv + 1, argv + argc});
    if (!run) return 1;
    if (argc < 2) return usage();
    std::optional<std::vector<Operation>> operations = parseArguments(argc, argv);
    if (!operations) return 1;
    bool asksForChange = false;
    for (const Operation& operation : *operations) asksForChange |= operation.changes();
    if (asksForChange && run->readOnly) return refuseReadOnly("nvram");

    // A change is read, made and written back under the lock of the folder
    // that holds the variables.
    const bool privileged = run->privilege == Privilege::Administrator;
    std::optional<LockedFolder> locked;
    if (asksForChange && privileged) {
        locked = lockTheStore(run->machine);
        if (!locked) return 1;
    }
    base::Result<DictionaryFile> file = run->machine.readDictionary(kNvramStorePath);
    if (!file) {
        std::fprintf(stderr, "nvram: cannot read the firmware variables: %s\n",
                     shown(file.error().message).c_str());
        return 1;
    }
    Store store{std::move(file->dictionary), 0, privileged};
    store.bytes = storedBytes(store.variables);
    for (const Operation& operation : *operations) apply(operation, store);

    if (store.changed) {
        // Marked where `nvram -xp` prints it as it is: the small nvram
        // program then copies it out.
        const std::string contents = storeBytes(store.variables);
        if (base::Result<void> replaced =
                locked->replace(kNvramFileName, contents, std::nullopt, storeMark(contents));
            !replaced) {
            std::fprintf(stderr, "nvram: the firmware variables are unchanged: %s\n",
                         shown(replaced.error().message).c_str());
            return 1;
        }
    }
    return store.status;
}

}  // namespace archvane::macsim::tools
