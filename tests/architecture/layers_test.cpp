// SPDX-License-Identifier: GPL-3.0-or-later
// Every #include of the tree's own headers, held against the allowed
// includes of docs/architecture.md: a file that reaches across the layers
// fails here, whoever reviews the change. (The build says the same: each
// target sees only the headers its row allows, cmake/Layers.cmake.)

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/temporary_folder.h"

namespace {

namespace fs = std::filesystem;

const fs::path kSource = ARCHVANE_SOURCE_DIR;

/// The table's rows: a folder ("macsim/tools/") and what its files may
/// include ("macsim/", "pane/names.h", "*").
using Rules = std::map<std::string, std::vector<std::string>>;

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

/// Every `…` of a line, in order.
std::vector<std::string> quotedNames(const std::string& line) {
    std::vector<std::string> names;
    for (std::size_t at = line.find('`'); at != std::string::npos;) {
        const std::size_t end = line.find('`', at + 1);
        if (end == std::string::npos) break;
        names.push_back(line.substr(at + 1, end - at - 1));
        at = line.find('`', end + 1);
    }
    return names;
}

/// The rows of the table under "## The allowed includes".
Rules readRules(const std::string& document) {
    Rules rules;
    std::istringstream lines(document);
    bool inSection = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("## ")) inSection = line == "## The allowed includes";
        if (!inSection || !line.starts_with("| `")) continue;
        const std::size_t split = line.find('|', 1);
        const std::vector<std::string> folder = quotedNames(line.substr(0, split));
        const std::vector<std::string> allowed = quotedNames(line.substr(split));
        if (folder.size() == 1) rules[folder.front()] = allowed;
    }
    return rules;
}

/// "macsim/tools/" for "macsim/tools/lipo_tool.cpp"; "" at the top.
std::string folderOf(const std::string& relative) {
    const std::size_t slash = relative.rfind('/');
    return slash == std::string::npos ? std::string() : relative.substr(0, slash + 1);
}

/// The row that governs files of `folder`: its own, else the nearest above.
const std::vector<std::string>* ruleFor(const Rules& rules, std::string folder) {
    for (;;) {
        if (auto found = rules.find(folder); found != rules.end()) return &found->second;
        if (folder.empty()) return nullptr;
        folder = folderOf(folder.substr(0, folder.size() - 1));
    }
}

bool allows(const std::vector<std::string>& allowed, const std::string& included) {
    return std::any_of(allowed.begin(), allowed.end(), [&](const std::string& entry) {
        if (entry == "*") return true;
        if (entry.ends_with('/')) return folderOf(included) == entry;
        return included == entry;
    });
}

/// The code of the tree, as paths below the source folder: every .cpp, .c and
/// .h outside hidden folders and build trees, whatever a build tree is
/// called (a folder that holds a CMakeCache.txt).
std::vector<std::string> sourceFiles(const fs::path& root) {
    std::vector<std::string> files;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string name = it->path().filename().string();
        if (it->is_directory() &&
            (name.starts_with(".") || fs::exists(it->path() / "CMakeCache.txt"))) {
            it.disable_recursion_pending();
            continue;
        }
        const std::string extension = it->path().extension().string();
        if (it->is_regular_file() &&
            (extension == ".cpp" || extension == ".h" || extension == ".c"))
            files.push_back(it->path().lexically_relative(root).generic_string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

/// How an include names its file.
enum class Quotes {
    Double,  // #include "…": beside the file first, then the include folders
    Angle,   // #include <…>: the include folders only
};

/// The file an include of `file` names, below `root`: for "…" beside the
/// file when it is there, else from the top of the tree; for <…> from the
/// top of the tree only. Nothing when neither holds it.
std::optional<std::string> resolve(const fs::path& root, const std::string& file,
                                   const std::string& included, Quotes quotes) {
    const fs::path beside = fs::path(folderOf(file)) / included;
    if (quotes == Quotes::Double && fs::exists(root / beside))
        return beside.lexically_normal().generic_string();
    if (fs::exists(root / included)) return fs::path(included).lexically_normal().generic_string();
    return std::nullopt;
}

/// What `root` breaks of `rules`: one line per include across the layers,
/// per "…" include of nothing in the tree, and per file no row governs. A
/// <…> include counts only when it names a header of the tree (<plist/plist.h>
/// is libplist's).
std::vector<std::string> violations(const fs::path& root, const Rules& rules) {
    static const std::regex kInclude(R"re(^\s*#\s*include\s*(["<])([^">]+)[">])re");
    std::vector<std::string> found;
    for (const std::string& file : sourceFiles(root)) {
        const std::vector<std::string>* allowed = ruleFor(rules, folderOf(file));
        if (!allowed) {
            found.push_back(file + ": no row of the table covers its folder");
            continue;
        }
        std::istringstream lines(readText(root / file));
        int number = 0;
        for (std::string line; std::getline(lines, line);) {
            ++number;
            std::smatch match;
            if (!std::regex_search(line, match, kInclude)) continue;
            const std::string where = file + ":" + std::to_string(number) + ": ";
            const Quotes quotes = match[1] == "<" ? Quotes::Angle : Quotes::Double;
            std::optional<std::string> included = resolve(root, file, match[2], quotes);
            if (!included && quotes == Quotes::Angle) continue;  // a system or library header
            if (!included)
                found.push_back(where + "includes \"" + match[2].str() + "\", which is not here");
            else if (!allows(*allowed, *included))
                found.push_back(where + "includes " + *included + ", which " + folderOf(file) +
                                " may not include");
        }
    }
    return found;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

TEST(LayersTest, EveryIncludeOfTheTreeIsOneTheTableAllows) {
    const Rules rules = readRules(readText(kSource / "docs/architecture.md"));
    ASSERT_GE(rules.size(), 10u) << "the table of docs/architecture.md was not found";
    const std::vector<std::string> found = violations(kSource, rules);
    EXPECT_TRUE(found.empty()) << joined(found);
}

TEST(LayersTest, AnIncludeAcrossTheLayersIsFoundAndNamed) {
    // A tree of its own, so that the check is seen to fail where it must.
    const archvane::testing::TemporaryFolder temporary("archvane-layers");
    const fs::path& root = temporary.path();
    auto write = [&](const std::string& relative, const std::string& text) {
        fs::create_directories((root / relative).parent_path());
        std::ofstream(root / relative) << text;
    };
    write("platform/controls.h", "#pragma once\n");
    write("pane/names.h", "#pragma once\n");
    write("macsim/machine.h", "#include \"platform/controls.h\"\n");
    write("pane/ArchvanePref.cpp",
          "#include \"pane/names.h\"\n#include \"platform/controls.h\"\n"
          "#include \"macsim/machine.h\"\n");
    write("cli/app.cpp",
          "#include \"pane/names.h\"\n#include \"gone.h\"\n#include <macsim/machine.h>\n"
          "#include <vector>\n");
    write("stray/x.cpp", "\n");
    // A build tree by any name is not read: its generated files are no code
    // of the tree.
    write("out/CMakeCache.txt", "\n");
    write("out/gui/moc_window.cpp", "#include \"macsim/machine.h\"\n");
    const Rules rules = {{"platform/", {"platform/"}},
                         {"pane/", {"pane/", "platform/"}},
                         {"macsim/", {"macsim/", "platform/"}},
                         {"cli/", {"pane/names.h"}}};
    const std::vector<std::string> found = violations(root, rules);
    EXPECT_EQ(found, (std::vector<std::string>{
                         "cli/app.cpp:2: includes \"gone.h\", which is not here",
                         "cli/app.cpp:3: includes macsim/machine.h, which cli/ may not include",
                         "pane/ArchvanePref.cpp:3: includes macsim/machine.h, which pane/ may not "
                         "include",
                         "stray/x.cpp: no row of the table covers its folder",
                     }));
}

TEST(LayersTest, TheTableIsReadFromTheDocumentsOwnSection) {
    const Rules rules = readRules(
        "# Title\n| `x/` | `y/` |\n## The allowed includes\n| folder | may include |\n|---|---|\n"
        "| `pane/` | `pane/`, `platform/` |\n| `tests/` | `*` |\n## After\n| `z/` | `w/` |\n");
    EXPECT_EQ(rules, (Rules{{"pane/", {"pane/", "platform/"}}, {"tests/", {"*"}}}));
}

}  // namespace
