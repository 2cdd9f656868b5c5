// The simulated /usr/sbin/nvram: the firmware variables, kept in the
// machine's nvram.plist.
//
//   nvram -xp           all variables as an XML property list
//   nvram -p            all variables, one "name<TAB>value" line each
//   nvram name          one variable ("name<TAB>value"; with -x as a plist)
//   nvram name=value    set (administrator only); the value is kept as a string
//   nvram -d name       delete (administrator only)
//   nvram -c            delete every variable (administrator only)
//
// Arguments are worked through in order; the changes are written once, at
// the end, in one atomic replacement of the file.

#include <cstdio>
#include <string>
#include <vector>

#include "macsim/atomic_file.h"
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

void printXml(const platform::PlistDictionary& variables) {
    std::string xml = plist::serialize(platform::PlistValue(variables), plist::Format::Xml);
    std::fwrite(xml.data(), 1, xml.size(), stdout);
}

void printLine(const std::string& name, const platform::PlistValue& value) {
    std::string line = name + "\t" + printableValue(value) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
}

void notPermitted(const char* action, const std::string& name) {
    std::fprintf(stderr, "nvram: Error %s variable - '%s': (iokit/common) not permitted\n", action,
                 name.c_str());
}

}  // namespace

int runNvram(int argc, char** argv) {
    std::optional<ToolRun> run = beginToolRun("nvram", {argv + 1, argv + argc});
    if (!run) return 1;
    if (argc < 2) return usage();

    const std::filesystem::path path = run->machine.resolve(kNvramPath);
    DictionaryFile file = readDictionaryFile(path);
    if (!file.dictionary) {
        std::fprintf(stderr, "nvram: cannot read the firmware variables: %s\n", file.error.c_str());
        return 1;
    }
    platform::PlistDictionary& variables = *file.dictionary;
    const bool privileged = run->privilege == Privilege::Administrator;
    bool xml = false;
    bool changed = false;
    int status = 0;

    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.size() > 1 && argument[0] == '-') {
            for (std::size_t f = 1; f < argument.size(); ++f) {
                switch (argument[f]) {
                    case 'x':
                        xml = true;
                        break;
                    case 'p':
                        if (xml) {
                            printXml(variables);
                        } else {
                            for (const auto& [name, value] : variables) printLine(name, value);
                        }
                        break;
                    case 'd': {
                        if (i + 1 >= argc) return usage();
                        const std::string name = argv[++i];
                        if (!privileged) {
                            notPermitted("deleting", name);
                            status = 1;
                        } else {
                            changed |= variables.erase(name) > 0;
                        }
                        break;
                    }
                    case 'c':
                        if (!privileged) {
                            notPermitted("clearing", "*");
                            status = 1;
                        } else {
                            changed |= !variables.empty();
                            variables.clear();
                        }
                        break;
                    default:
                        std::fprintf(stderr, "nvram: unknown option -%c\n", argument[f]);
                        return usage();
                }
            }
            continue;
        }
        if (auto equals = argument.find('='); equals != std::string::npos) {
            const std::string name = argument.substr(0, equals);
            if (name.empty()) return usage();
            if (!privileged) {
                notPermitted("setting", name);
                status = 1;
                continue;
            }
            variables[name] = argument.substr(equals + 1);
            changed = true;
            continue;
        }
        const platform::PlistValue* value = platform::find(variables, argument);
        if (!value) {
            std::fprintf(
                stderr, "nvram: Error getting variable - '%s': (iokit/common) data was not found\n",
                argument.c_str());
            status = 1;
        } else if (xml) {
            printXml(platform::PlistDictionary{{argument, *value}});
        } else {
            printLine(argument, *value);
        }
    }

    if (changed) {
        std::string contents =
            plist::serialize(platform::PlistValue(variables), plist::Format::Xml);
        if (auto failure = writeFileAtomically(path, contents)) {
            std::fprintf(stderr, "nvram: the firmware variables are unchanged: %s\n",
                         failure->c_str());
            return 1;
        }
    }
    return status;
}

}  // namespace archvane::macsim::tools
