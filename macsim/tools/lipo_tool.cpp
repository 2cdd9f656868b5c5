// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated /usr/bin/lipo: reports the architectures of Mach-O files
// ("-info", and "-archs" as newer lipo versions have it). Paths are Mac
// paths, looked up in the machine folder; messages name them as given.

#include <fcntl.h>

#include <cstdio>
#include <string>
#include <vector>

#include "macsim/macho.h"
#include "macsim/tools/tool_support.h"
#include "macsim/tools/tools.h"

namespace archvane::macsim::tools {

namespace {

constexpr const char* kUsage =
    "usage: lipo <input_file> ... [-info] [-archs]\n"
    "\t-info   list the architectures of each input file\n"
    "\t-archs  list the architectures of one input file, names only\n";

int usage() {
    std::fputs(kUsage, stderr);
    return 1;
}

enum class Operation { None, Info, Archs };

}  // namespace

int runLipo(int argc, char** argv) {
    std::optional<ToolRun> run = beginToolRun("lipo", {argv + 1, argv + argc});
    if (!run) return 1;

    Operation operation = Operation::None;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "-info") {
            operation = Operation::Info;
        } else if (argument == "-archs") {
            operation = Operation::Archs;
        } else if (!argument.empty() && argument[0] == '-') {
            std::fprintf(stderr, "lipo: unknown flag: %s\n", shown(argument).c_str());
            return usage();
        } else {
            files.push_back(argument);
        }
    }
    if (operation == Operation::None) {
        std::fputs("lipo: one of -info or -archs must be specified\n", stderr);
        return usage();
    }
    if (files.empty()) {
        std::fputs("lipo: no input files specified\n", stderr);
        return usage();
    }
    if (operation == Operation::Archs && files.size() > 1) {
        std::fputs("lipo: -archs takes one input file\n", stderr);
        return usage();
    }

    for (const std::string& file : files) {
        if (run->machine.resolve(file).empty()) {
            // Not absolute, or climbing above the Mac's "/": no file of this Mac.
            std::fprintf(stderr, "lipo: can't open input file: %s (%s)\n", shown(file).c_str(),
                         !file.empty() && file[0] == '/' ? "No such file or directory"
                                                         : "not an absolute path on this Mac");
            return 1;
        }
        // Inside the machine whatever links lie on the way; without blocking,
        // so that a FIFO at the file's place is refused rather than waited on.
        base::Result<base::FileDescriptor> opened =
            run->machine.openFile(file, O_RDONLY | O_NONBLOCK | O_NOCTTY);
        if (!opened) {
            std::fprintf(stderr, "lipo: can't open input file: %s (%s)\n", shown(file).c_str(),
                         shown(opened.error().message).c_str());
            return 1;
        }
        macho::ReadResult result = macho::readArchitecturesOfDescriptor(opened->get());
        if (!result) {
            const base::Error& error = result.error();
            if (error.code == base::kNotMachO)
                std::fprintf(stderr, "lipo: can't figure out the architecture type of: %s\n",
                             shown(file).c_str());
            else if (error.code == base::kMalformed)
                std::fprintf(stderr, "lipo: %s %s\n", shown(error.message).c_str(),
                             shown(file).c_str());
            else
                std::fprintf(stderr, "lipo: can't open input file: %s (%s)\n", shown(file).c_str(),
                             shown(error.message).c_str());
            return 1;
        }
        std::string line;
        const std::vector<std::string> names = result->names();
        if (operation == Operation::Archs) {
            for (std::size_t i = 0; i < names.size(); ++i) line += (i ? " " : "") + names[i];
        } else if (result->kind == macho::FileKind::Fat) {
            // As lipo prints it: every name followed by a space.
            line = "Architectures in the fat file: " + shown(file) + " are: ";
            for (const std::string& name : names) line += name + " ";
        } else {
            line = "Non-fat file: " + shown(file) + " is architecture: " + names.front();
        }
        line += "\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
    }
    return 0;
}

}  // namespace archvane::macsim::tools
