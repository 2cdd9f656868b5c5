// SPDX-License-Identifier: GPL-3.0-or-later
// Every profile makes a whole machine that the tools and `macsim show` can
// read, the machine folder holds what the profile says, other Mach-O tools
// agree with the simulated lipo on every kernel file, and the macsim
// command keeps its command-line contract.

#include <crypt.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <sstream>

#include "base/line_breaks.h"
#include "macsim/machine.h"
#include "macsim/macho.h"
#include "plist/property_list_io.h"
#include "test_machine.h"

namespace archvane::tools_test {
namespace {

namespace fs = std::filesystem;
using macsim::Profile;
using platform::PlistDictionary;

// For files a test cannot do without. It returns a value, so it cannot use ASSERT; it records a
// failure and hands back an empty dictionary.
PlistDictionary readDictionary(const fs::path& path) {
    plist::ParseResult parsed = plist::parseFile(path);
    if (!parsed || !parsed->value.dictionary()) {
        ADD_FAILURE() << path << ": " << parsed.error().message;
        return {};
    }
    // A copy, since the parsed value ends with this function.
    return *parsed->value.dictionary();
}

// Hashes the password again with the stored hash as the setting: crypt_r() takes the method and
// the salt from its beginning, so the right password gives the same string back.
bool hashMatches(const std::string& hash, const std::string& password) {
    // On the heap because the structure is large, and zeroed by make_unique, as crypt_r() expects
    // before its first use. The result can point into it, so it must live until the comparison is
    // done.
    auto data = std::make_unique<crypt_data>();
    const char* result = crypt_r(password.c_str(), hash.c_str(), data.get());
    return result && hash == result;
}

/// The architecture names of a lipo -info line, whatever the file's name.
std::vector<std::string> namesInLipoLine(const std::string& output) {
    // Stays empty when neither wording is found, and the function then returns no names, which
    // fails against any real list.
    std::string rest;
    // lipo words its line by the number of architectures. "Architectures in the fat file:
    // /mach_kernel are: x86_64 i386" gives x86_64 and i386; "Non-fat file: /mach_kernel is
    // architecture: i386" gives i386. Cutting after the marker drops the file's name, which
    // differs between the two tools.
    for (const char* marker : {" are: ", " is architecture: "}) {
        if (auto at = output.find(marker); at != std::string::npos) {
            rest = output.substr(at + std::string(marker).size());
        }
    }
    std::vector<std::string> names;
    // Reading word by word also drops a trailing blank and the newline.
    std::istringstream words(rest);
    for (std::string word; words >> word;) names.push_back(word);
    return names;
}

// Writes the expected machines out by hand instead of taking them from the profile list, so a
// change to a profile's values has to be made here as well.
TEST(Profiles, TheIssuesMachinesAreThere) {
    struct Row {
        const char* name;
        const char* model;
        bool cpu64;
        const char* version;
        // In the order of the slices in the kernel file; the comparison is of whole vectors, so
        // ppc before i386 in leopard is not the same as i386 before ppc.
        std::vector<std::string> kernel;
    };
    const std::vector<Row> rows = {
        {"default", "MacBookPro5,1", true, "10.6.8", {"x86_64", "i386", "ppc"}},
        {"macbook", "MacBook5,1", true, "10.6.8", {"x86_64", "i386", "ppc"}},
        {"macbook-core-duo", "MacBook1,1", false, "10.6.8", {"i386"}},
        {"leopard", "MacBookPro4,1", true, "10.5.8", {"ppc", "i386"}},
        {"no-64bit-kernel", "MacBookPro5,1", true, "10.6.8", {"i386", "ppc"}},
        {"macpro-boot-plist", "MacPro4,1", true, "10.6.8", {"x86_64", "i386", "ppc"}},
        {"no-lipo", "MacBookPro5,1", true, "10.6.8", {"x86_64", "i386", "ppc"}},
    };
    // The default profile must come first in the list, not just be in it.
    ASSERT_EQ(macsim::profiles().front().name, macsim::kDefaultProfile);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Profile* profile = macsim::findProfile(row.name);
        // An assertion, as the lines below read through the pointer.
        ASSERT_NE(profile, nullptr);
        EXPECT_EQ(profile->model, row.model);
        EXPECT_EQ(profile->cpu64BitCapable, row.cpu64);
        EXPECT_EQ(profile->systemVersion, row.version);
        EXPECT_EQ(profile->kernelArchitectures, row.kernel);
        EXPECT_FALSE(profile->description.empty());
    }
    EXPECT_EQ(macsim::findProfile("default")->runningKernel, "i386");
    EXPECT_EQ(macsim::findProfile("macpro-boot-plist")->bootFileArchitecture, "x86_64");
    // Compares the whole list: lipo is missing and no other tool is.
    EXPECT_EQ(macsim::findProfile("no-lipo")->missingTools,
              std::vector<std::string>{macsim::kLipoPath});
    EXPECT_EQ(macsim::findProfile("unknown"), nullptr);
}

// Follows one profile at a time from its description to the files of the machine made from it,
// then to what macsim show prints. The values come from the profile, so a new profile is covered
// without a change here.
TEST(Profiles, EachMakesAWholeMachine) {
    for (const Profile& profile : macsim::profiles()) {
        SCOPED_TRACE(profile.name);
        TestMachine machine(profile.name);
        base::Result<macsim::Machine> opened = macsim::Machine::open(machine.root());
        ASSERT_TRUE(opened) << opened.error().message;

        // It holds the password hash: for its owner alone.
        EXPECT_EQ(fs::status(machine.root() / "machine.plist").permissions(), fs::perms(0600));
        PlistDictionary configuration = readDictionary(machine.root() / "machine.plist");
        // Points into configuration, which must outlive it. A missing key gives an entry that is
        // no dictionary, hence the check for null before it is used.
        const PlistDictionary* sysctl = configuration["Sysctl"].dictionary();
        ASSERT_NE(sysctl, nullptr);
        EXPECT_EQ(*platform::findString(*sysctl, "hw.model"), profile.model);
        EXPECT_EQ(*platform::findString(*sysctl, "hw.machine"), profile.runningKernel);
        EXPECT_EQ(*platform::find(*sysctl, "hw.cpu64bit_capable")->integer(),
                  profile.cpu64BitCapable ? 1 : 0);
        EXPECT_EQ(*platform::findString(configuration, "DefaultArchitecture"),
                  profile.defaultArchitecture);
        const PlistDictionary* admins = configuration["Administrators"].dictionary();
        ASSERT_NE(admins, nullptr);
        // Exactly one administrator, so that no second account slips in beside the one the test
        // knows.
        ASSERT_EQ(admins->size(), 1u);
        const std::string& hash = *admins->at("admin").string();
        // rfind() with position 0 looks at the very beginning of the string, so this asks whether
        // the hash starts with the yescrypt prefix.
        EXPECT_EQ(hash.rfind("$y$", 0), 0u) << hash;
        EXPECT_TRUE(hashMatches(hash, "admin"));
        // Differs by one capital letter. Without a password that must fail, a hashMatches() that
        // agreed to anything would pass.
        EXPECT_FALSE(hashMatches(hash, "Admin"));

        PlistDictionary version =
            readDictionary(machine.file("/System/Library/CoreServices/SystemVersion.plist"));
        EXPECT_EQ(*platform::findString(version, "ProductVersion"), profile.systemVersion);

        macsim::macho::ReadResult kernel =
            macsim::macho::readArchitecturesOfFile(machine.file("/mach_kernel"));
        ASSERT_TRUE(kernel) << kernel.error().message;
        // Read from the file's own headers, and in the same order as the profile lists them.
        EXPECT_EQ(kernel->names(), profile.kernelArchitectures);

        const fs::path boot =
            machine.file("/Library/Preferences/SystemConfiguration/com.apple.Boot.plist");
        // Checked in both directions: the file is there when the profile names an architecture for
        // it, and absent when it does not. An empty file in the other machines would fail here.
        EXPECT_EQ(fs::exists(boot), profile.bootFileArchitecture.has_value());
        if (profile.bootFileArchitecture) {
            EXPECT_EQ(*platform::findString(readDictionary(boot), "Kernel Architecture"),
                      *profile.bootFileArchitecture);
        }
        PlistDictionary variables = machine.variables();
        // Likewise both ways: a profile without boot arguments leaves the variable out instead of
        // storing it empty.
        EXPECT_EQ(platform::findString(variables, "boot-args") != nullptr,
                  !profile.bootArgs.empty());

        for (const char* tool : {macsim::kLipoPath, macsim::kNvramPath, macsim::kSystemSetupPath}) {
            // A tool the profile lists as missing must have no link at all, so is_symlink() has to
            // be the exact opposite of this value. is_symlink() looks at the link itself, whatever
            // it leads to.
            const bool missing =
                std::count(profile.missingTools.begin(), profile.missingTools.end(), tool) > 0;
            const fs::path link = machine.file(tool);
            EXPECT_EQ(fs::is_symlink(link), !missing) << tool;
            // nvram leads to its small program, which hands what it does not
            // serve to macsim; the others to macsim.
            if (!missing) {
                // The target is compared as written in the link, so a path that merely ends at the
                // same program would not pass.
                EXPECT_EQ(fs::read_symlink(link), std::string_view(tool) == macsim::kNvramPath
                                                      ? fs::path(ARCHVANE_NVRAM_PROGRAM)
                                                      : fs::path(macsimProgram()));
            }
        }
        EXPECT_TRUE(fs::is_directory(machine.file("/var/log")));

        ChildResult show = runMacsim({"show", machine.root().string()});
        EXPECT_EQ(show.exitCode, 0) << show.err;
        EXPECT_NE(show.out.find(profile.model), std::string::npos) << show.out;
        EXPECT_NE(show.out.find(profile.systemVersion), std::string::npos);
        std::string names;
        // Joins the names with single blanks, for example "x86_64 i386 ppc", the way show prints
        // them.
        for (const auto& name : profile.kernelArchitectures)
            names += (names.empty() ? "" : " ") + name;
        EXPECT_NE(show.out.find(names), std::string::npos) << show.out;
        // The blanks belong to the check: they keep the value in its column under the other rows.
        EXPECT_NE(show.out.find("Running kernel:           " + profile.runningKernel),
                  std::string::npos)
            << show.out;
    }
}

// Has a second, independent reader look at the kernel files. The test above reads them with
// macsim's own code, where a mistake shared by writer and reader would not show.
TEST(Profiles, LlvmLipoAgreesWithTheSimulatedLipo) {
    const char* llvmLipo = LLVM_LIPO;
    // The program is not part of the build, so the test is skipped where it cannot be run.
    if (access(llvmLipo, X_OK) != 0) GTEST_SKIP() << llvmLipo << " is not installed";
    for (const Profile& profile : macsim::profiles()) {
        SCOPED_TRACE(profile.name);
        // Such a machine has no simulated lipo to compare with.
        if (std::count(profile.missingTools.begin(), profile.missingTools.end(),
                       macsim::kLipoPath)) {
            continue;
        }
        TestMachine machine(profile.name);
        ChildOptions llvm;
        llvm.program = llvmLipo;
        // This tool runs on the host and needs the file's real path; the simulated one below gets
        // the path as seen inside the machine.
        llvm.arguments = {"-info", machine.file("/mach_kernel").string()};
        ChildResult theirs = runChild(llvm);
        ASSERT_EQ(theirs.exitCode, 0) << theirs.err;
        ChildResult ours = machine.run(macsim::kLipoPath, {"-info", "/mach_kernel"});
        ASSERT_EQ(ours.exitCode, 0) << ours.err;
        EXPECT_EQ(namesInLipoLine(ours.out), namesInLipoLine(theirs.out)) << ours.out << theirs.out;
        EXPECT_EQ(namesInLipoLine(ours.out), profile.kernelArchitectures);
        // One architecture means a thin file and other wording: macbook-core-duo, with i386 alone,
        // must give "Non-fat file: ", while leopard with two gives the fat opening.
        const bool fat = profile.kernelArchitectures.size() > 1;
        const char* opening = fat ? "Architectures in the fat file: " : "Non-fat file: ";
        EXPECT_EQ(theirs.out.rfind(opening, 0), 0u) << theirs.out;
        // Also fixes how the simulated lipo names the file: by the path it was given, with a blank
        // after it, and not by the real path on the host.
        EXPECT_EQ(ours.out.rfind(std::string(opening) + "/mach_kernel ", 0), 0u) << ours.out;
    }
}

// Goes through the refusals with one set of options, changing one thing at a time, and ends with a
// folder that is accepted. The order counts: each step relies on the options the earlier ones put
// back.
TEST(CreateMachine, RefusesWhatItCannotMake) {
    TemporaryFolder folder;
    macsim::CreateOptions options;
    options.toolBinary = macsimProgram();
    options.adminName = "admin";
    options.adminPassword = "admin";

    options.folder = folder.path() / "taken";
    // One file is enough to make the folder count as taken, and it must come through the refusal
    // unchanged.
    writeFile(options.folder / "keep.txt", "mine");
    base::Result<void> made = macsim::makeMachineFromProfile(options);
    ASSERT_FALSE(made);
    EXPECT_NE(made.error().message.find("not empty"), std::string::npos) << made.error().message;
    EXPECT_EQ(readFile(options.folder / "keep.txt"), "mine");

    options.folder = folder.path() / "plain-file";
    // A plain file where the folder should go must be neither replaced nor emptied.
    writeFile(options.folder, "x");
    ASSERT_FALSE(macsim::makeMachineFromProfile(options));
    EXPECT_EQ(readFile(options.folder), "x");

    // Does not exist yet, so the folder gives no reason for the next three refusals.
    options.folder = folder.path() / "fresh";
    options.profile = "no-such-profile";
    made = macsim::makeMachineFromProfile(options);
    ASSERT_FALSE(made);
    EXPECT_NE(made.error().message.find("no-such-profile"), std::string::npos);
    // Put right again before the next fault is set, so that the empty password alone is refused;
    // the same goes for the password before the missing program.
    options.profile = macsim::kDefaultProfile;
    options.adminPassword = "";
    EXPECT_FALSE(macsim::makeMachineFromProfile(options));
    options.adminPassword = "admin";
    options.toolBinary = folder.path() / "no-such-program";
    EXPECT_FALSE(macsim::makeMachineFromProfile(options));
    // After three failures nothing may stand at the path, not even an empty folder.
    EXPECT_FALSE(fs::exists(options.folder));

    // An empty folder is taken; nothing is left beside it.
    options.toolBinary = macsimProgram();
    fs::create_directory(options.folder);
    ASSERT_TRUE(macsim::makeMachineFromProfile(options));
    EXPECT_TRUE(fs::exists(options.folder / "machine.plist"));
    // The listing covers the whole parent folder, so anything left over from the making or from a
    // refused attempt would appear as a fourth name.
    std::vector<std::string> entries;
    for (const auto& entry : fs::directory_iterator(folder.path())) {
        entries.push_back(entry.path().filename().string());
    }
    // directory_iterator gives no fixed order, so the names are sorted before they are compared.
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"fresh", "plain-file", "taken"}));
}

// Walks the output and the profile list side by side, which checks the order as well as the
// contents.
TEST(MacsimCommand, ProfilesListsEveryProfileWithItsDescription) {
    ChildResult listed = runMacsim({"profiles"});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    std::istringstream lines(listed.out);
    std::size_t count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        // Ends the test on a line too many, before it is used as an index.
        ASSERT_LT(count, macsim::profiles().size());
        const Profile& profile = macsim::profiles()[count];
        EXPECT_EQ(line.rfind(profile.name + "  ", 0), 0u) << line;
        EXPECT_NE(line.find(profile.description), std::string::npos) << line;
    }
    // The other side of the check in the loop: a list that stops early is caught here.
    EXPECT_EQ(count, macsim::profiles().size());
}

TEST(MacsimCommand, CreateTakesTheAdministratorsPasswordFromStdinOnly) {
    TemporaryFolder folder;
    const fs::path root = folder.path() / "bob-mac";
    // The newline ends the input and is not part of the password, which is why the hash is later
    // compared without it. The blanks within the password must be kept.
    ChildResult created = runMacsim(
        {"create", root.string(), "--profile", "leopard", "--admin", "bob", "--password-stdin"},
        "correct horse battery\n");
    ASSERT_EQ(created.exitCode, 0) << created.err;
    PlistDictionary configuration = readDictionary(root / "machine.plist");
    const PlistDictionary* admins = configuration["Administrators"].dictionary();
    ASSERT_NE(admins, nullptr);
    // bob takes the place of the default administrator and does not join him, so admin must be
    // absent.
    ASSERT_EQ(admins->count("bob"), 1u);
    EXPECT_EQ(admins->count("admin"), 0u);
    EXPECT_TRUE(hashMatches(*admins->at("bob").string(), "correct horse battery"));
    EXPECT_EQ(*platform::findString(
                  readDictionary(root / "System/Library/CoreServices/SystemVersion.plist"),
                  "ProductVersion"),
              "10.5.8");
    // The password is kept nowhere in the clear.
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        // Folders have no contents to read, and the walk goes into them by itself.
        if (!entry.is_regular_file()) continue;
        // Looks for one word out of the middle, so a password stored in part or with other text
        // around it would be found too.
        EXPECT_EQ(readFile(entry.path()).find("horse"), std::string::npos) << entry.path();
    }
    for (const std::string& output : {created.out, created.err}) {
        EXPECT_EQ(output.find("horse"), std::string::npos);
    }
}

TEST(MacsimCommand, EveryHelpFitsATerminalInEveryLanguage) {
    struct Language {
        const char* name;
        const char* usage;  // how the usage line begins
    };
    for (const Language& language :
         {Language{"en", "Usage: macsim"}, Language{"de", "Aufruf: macsim"},
          Language{"fr", "Utilisation\u00a0: macsim"}, Language{"es", "Uso: macsim"},
          Language{"ja", "使い方：macsim"}}) {
        // The empty string stands for macsim --help, the general help; the others are asked for as
        // macsim help followed by the command.
        for (const char* command : {"", "profiles", "create", "show", "restart", "help"}) {
            SCOPED_TRACE(std::string(language.name) + " help " + command);
            ChildResult help = runMacsim(*command ? std::vector<std::string>{"help", command}
                                                  : std::vector<std::string>{"--help"},
                                         "", language.name);
            EXPECT_EQ(help.exitCode, 0) << help.err;
            EXPECT_NE(help.out.find(language.usage), std::string::npos) << help.out;
            std::istringstream lines(help.out);
            // Counts columns and not bytes: Japanese characters take three bytes in UTF-8 and two
            // columns on a terminal, so the length of the string would say little about whether
            // the line fits.
            for (std::string line; std::getline(lines, line);)
                EXPECT_LE(base::terminalColumns(line), base::kHelpColumns) << line;
        }
    }
}

// Compares messages word for word, quotes and no-break spaces included, so a changed translation
// needs its row changed here.
TEST(MacsimCommand, SpeaksTheReadersLanguageAsArchvaneDoes) {
    TemporaryFolder folder;
    // Two cases that macsim words differently: a folder that is there but has no machine.plist,
    // and one that does not exist and must not exist afterwards either.
    const std::string empty = (folder.path() / "empty").string();
    const std::string missing = (folder.path() / "missing").string();
    fs::create_directories(empty);
    TestMachine machine;
    const std::string mac = machine.root().string();
    struct Row {
        const char* language;
        std::vector<std::string> arguments;
        int exitCode;
        std::string err;       // the whole of standard error, or "" to look at out
        std::string out = "";  // a part of standard output
    };
    // The rows run in this order on one shared machine. The last two belong together: the restart
    // with keys changes what show reports, so a row that expects i386 has to stand before them.
    const std::vector<Row> rows = {
        // A folder without a simulated Mac says how to make one.
        {"en",
         {"show", empty},
         1,
         "macsim: " + empty +
             " holds no simulated Mac: it has no machine.plist. Make one there with: macsim "
             "create " +
             empty + "\n"},
        {"de",
         {"show", missing},
         1,
         "macsim: " + missing +
             " gibt es nicht. So legen Sie dort einen simulierten Mac an: "
             "macsim create " +
             missing + "\n"},
        {"fr",
         {"show", empty},
         1,
         "macsim: " + empty +
             " ne contient aucun Mac simulé\u00a0: machine.plist y manque. Pour en créer "
             "un\u00a0: macsim create " +
             empty + "\n"},
        // Bad usage in the language's own quotes and marks.
        {"es",
         {"crate"},
         2,
         "macsim: orden desconocida «crate»; ¿quiso decir «create»? Pruebe «macsim --help».\n"},
        {"ja",
         {"crate"},
         2,
         "macsim: 不明なコマンド「crate」。「create」のことですか？「macsim "
         "--help」を参照してください。"
         "\n"},
        {"fr",
         {"create", missing, "--profile", "macboo"},
         2,
         "macsim: profil inconnu «\u00a0macboo\u00a0»\u00a0; vouliez-vous dire "
         "«\u00a0macbook\u00a0»\u00a0? Essayez «\u00a0macsim profiles\u00a0».\n"},
        // A failure is a whole sentence.
        {"en",
         {"create", missing, "--password-stdin"},
         1,
         "macsim: No password on standard input.\n"},
        // show and profiles, in the language.
        {"de", {"show", mac}, 0, "", "\nLaufender Kernel: "},
        {"de", {"show", mac}, 0, "", " i386\n64-Bit-fähige CPU: "},
        {"ja", {"show", mac}, 0, "", "  起動するもの：          i386（既定のアーキテクチャ）\n"},
        {"es", {"profiles"}, 0, "", "el Mac predeterminado sin /usr/bin/lipo\n"},
        // A start the keys chose, and show telling it from a set one (last:
        // it leaves the Mac running x86_64 for this start).
        {"de",
         {"restart", mac, "--keys", "6,4"},
         0,
         "",
         " mit dem Kernel x86_64 neu gestartet (Tasten 6 4 gehalten); nur für diesen Start: Der "
         "nächste folgt wieder den Einstellungen.\n"},
        {"ja", {"show", mac}, 0, "", "x86_64（今回の起動のみ：キー 6 4 を押して起動）\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.language + ::testing::PrintToString(row.arguments));
        ChildResult result = runMacsim(row.arguments, "", row.language);
        EXPECT_EQ(result.exitCode, row.exitCode) << result.err;
        // Rows that leave this empty do not check standard error at all; they look for a part of
        // standard output instead.
        if (!row.err.empty()) {
            EXPECT_EQ(result.err, row.err);
        }
        if (!row.out.empty()) {
            EXPECT_NE(result.out.find(row.out), std::string::npos) << result.out;
        }
    }
    // The rows that tried to create a machine here failed on their options or the password, and
    // must have done so before making the folder.
    EXPECT_FALSE(fs::exists(missing));
}

TEST(MacsimCommand, CreateSaysWhatItMadeOnStandardErrorAsArchvaneDoes) {
    TemporaryFolder folder;
    const fs::path root = folder.path() / "mac";
    for (const char* language : {"en", "de"}) {
        SCOPED_TRACE(language);
        // The second language needs the path free again, as create refuses a folder that is not
        // empty.
        fs::remove_all(root);
        ChildResult made =
            runMacsim({"create", root.string(), "--profile", "macbook"}, "", language);
        ASSERT_EQ(made.exitCode, 0) << made.err;
        // Nothing on standard output: the message is for the reader, and a script that captures
        // the output gets none of it.
        EXPECT_EQ(made.out, "");
        EXPECT_EQ(made.err, std::string(language) == "en"
                                ? "macsim: Made a simulated Mac in " + root.string() +
                                      " (profile macbook, administrator admin).\n"
                                : "macsim: Ein simulierter Mac wurde in " + root.string() +
                                      " angelegt (Profil macbook, Administrator admin).\n");
    }
}

// Exit status 2 stands for a command line macsim does not accept, 1 for one it accepted but could
// not carry out. Several rows have both a wrong option and a missing folder, and status 2 there
// shows that the options are judged first.
TEST(MacsimCommand, BadUsageAndBadInputGiveClearMessages) {
    TemporaryFolder folder;
    struct Row {
        std::vector<std::string> arguments;
        int exitCode;
        std::string message;  // expected on stderr
    };
    const std::string missing = (folder.path() / "missing").string();
    const std::string bad = (folder.path() / "bad").string();
    // Ends in the middle of a dictionary, so the file is there but cannot be parsed; the message
    // must name the file and not just the folder.
    writeFile(folder.path() / "bad" / "machine.plist", "<plist><dict><key>Sysctl</key>");
    // A folder that nothing can open: no "Not a simulated Mac" for it.
    const std::string loop = (folder.path() / "loop").string();
    // A link that leads to itself: opening it fails with too many levels of links, whoever runs
    // the test, root included.
    fs::create_symlink(loop, loop);
    // macsim speaks as archvane does: what was typed in double quotes, the
    // word meant, where the help is; a failure as a sentence of its own.
    const std::vector<Row> rows = {
        {{}, 2, "no command given"},
        {{"frobnicate"}, 2, "macsim: unknown command \"frobnicate\". Try 'macsim --help'.\n"},
        {{"crate", missing},
         2,
         "macsim: unknown command \"crate\"; did you mean \"create\"? Try 'macsim --help'.\n"},
        {{"create", missing, "--profil", "x"},
         2,
         "macsim: unknown option --profil; did you mean --profile? Try 'macsim create --help'.\n"},
        {{"create", missing, "--profile", "macboo"},
         2,
         "macsim: unknown profile \"macboo\"; did you mean \"macbook\"? Try 'macsim "
         "profiles'.\n"},
        {{"show", missing, "extra"},
         2,
         "macsim: unexpected argument \"extra\". Try 'macsim show --help'.\n"},
        // An option of another command says whose it is, as archvane's do.
        {{"show", missing, "--profile", "macbook"},
         2,
         "macsim: show takes no --profile. Try 'macsim show --help'.\n"},
        {{"create"}, 2, "create needs a folder"},
        {{"create", missing, "--admin", "bob"}, 2, "--password-stdin"},
        {{"create", missing, "--profile"}, 2, "needs a value"},
        {{"create", missing, "--colour"}, 2, "unknown option"},
        {{"create", missing, "--profile", "amiga"},
         2,
         "macsim: unknown profile \"amiga\". Try 'macsim profiles'.\n"},
        {{"create", missing, "--password-stdin"}, 1, "macsim: No password"},
        {{"show"}, 2, "show needs a folder"},
        {{"restart"}, 2, "restart needs a folder"},
        {{"restart", missing, "--keys", "6"},
         2,
         "macsim: unknown keys \"6\": the firmware reads 6,4 (the 64-bit kernel once) or 3,2 "
         "(the 32-bit kernel once). Try 'macsim restart --help'.\n"},
        {{"restart", missing, "--keys"}, 2, "--keys needs a value"},
        {{"restart", missing}, 1, missing},
        {{"show", missing}, 1, missing},
        {{"show", bad}, 1, bad + "/machine.plist"},
        {{"show", loop}, 1, "macsim: Cannot open the simulated Mac: " + loop},
        {{"show", bad}, 1, "macsim: Not a simulated Mac: " + bad + "/machine.plist"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.arguments));
        ChildResult result = runMacsim(row.arguments);
        EXPECT_EQ(result.exitCode, row.exitCode);
        // A search and not a comparison, as some rows give just the part that matters. The rows
        // that begin with "macsim:" and end in a newline pin down the whole line.
        EXPECT_NE(result.err.find(row.message), std::string::npos) << result.err;
    }
    // Neither wrong usage nor a missing password may leave a folder behind.
    EXPECT_FALSE(fs::exists(missing));
}

// Takes one machine through three states: as made, started with keys held, and started by its
// settings. Each is read back through show, whose remark in brackets is what tells them apart.
TEST(MacsimCommand, RestartHoldsTheKeysForOneStartAndShowTellsItFromASetOne) {
    TestMachine machine;  // the default Mac: i386 when nothing names a kernel
    const std::string folder = machine.root().string();
    // Runs show afresh at each call and picks out the one row. Without such a row it returns an
    // empty string, which fails against every expected text.
    auto runningRow = [&] {
        ChildResult show = runMacsim({"show", folder});
        EXPECT_EQ(show.exitCode, 0) << show.err;
        std::istringstream lines(show.out);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("Running kernel:", 0) == 0) return line;
        return std::string();
    };
    EXPECT_EQ(runningRow(), "Running kernel:           i386");  // as made: no start recorded

    // The keys are given as 4,6 and reported as 6 4: their order on the command line does not
    // matter, and the answer uses the fixed one.
    ChildResult once = runMacsim({"restart", folder, "--keys", "4,6"});
    EXPECT_EQ(once.exitCode, 0) << once.err;
    EXPECT_EQ(once.out, "Restarted " + folder +
                            " with kernel x86_64 (keys 6 4 held); this start only: the next one "
                            "follows the settings again.\n");
    EXPECT_EQ(runningRow(), "Running kernel:           x86_64 (this start only: keys 6 4 held)");

    // No keys this time, so the machine goes back to i386 and nothing is left of the start before.
    ChildResult set = runMacsim({"restart", folder});
    EXPECT_EQ(set.exitCode, 0) << set.err;
    EXPECT_EQ(set.out, "Restarted " + folder + " with kernel i386 (default architecture).\n");
    EXPECT_EQ(runningRow(), "Running kernel:           i386 (as set: default architecture)");
    const std::vector<std::string> log = machine.logLines();
    // Guards the index below, which counts back from the end and would wrap around on a shorter
    // log.
    ASSERT_GE(log.size(), 2u);
    // The last line belongs to the second restart, so the one before it is the start with keys.
    // This holds because show adds no line of its own, although it ran between the two.
    EXPECT_NE(log[log.size() - 2].find("restart kernel x86_64 (keys 6 4 held; this start only)"),
              std::string::npos)
        << log[log.size() - 2];
}

TEST(MacsimCommand, ShowNamesAKernelFileThatIsNotMachO) {
    TestMachine machine;
    // Replaces the kernel with a shell script, an ordinary file that can be read but does not
    // begin like a Mach-O file.
    writeFile(machine.file("/mach_kernel"), "#!/bin/sh\necho not a kernel\n");
    ChildResult show = runMacsim({"show", machine.root().string()});
    // Still a success: show reports the kernel as one fact among others and goes on, so the model
    // must be printed as well.
    EXPECT_EQ(show.exitCode, 0) << show.err;
    EXPECT_NE(show.out.find("not a Mach-O file: " + machine.file("/mach_kernel").string()),
              std::string::npos)
        << show.out;
    EXPECT_NE(show.out.find("MacBookPro5,1"), std::string::npos);
}

TEST(MacsimCommand, AKernelFileLipoRefusesIsOneTheMacCannotStart) {
    // The kernel file cut to its fat header: three slices announced, none
    // held. lipo, show and the firmware read it with the one reader.
    TestMachine machine("boot-args-64bit");
    const std::string kernel = readFile(machine.file("/mach_kernel"));
    // The fat header is 8 bytes and each slice's entry 20, so 8 + 3 × 20 = 68 keeps the whole
    // table and none of the kernels it points to.
    writeFile(machine.file("/mach_kernel"), kernel.substr(0, 68));

    ChildResult lipo = machine.run(macsim::kLipoPath, {"-info", "/mach_kernel"});
    // The simulated lipo must fail here, though the names of the architectures could still be read
    // from the table.
    EXPECT_EQ(lipo.exitCode, 1);
    EXPECT_NE(lipo.err.find("truncated or malformed fat file"), std::string::npos) << lipo.err;

    ChildResult show = runMacsim({"show", machine.root().string()});
    EXPECT_EQ(show.exitCode, 0) << show.err;
    EXPECT_NE(
        show.out.find("starts:                 nothing: The kernel file cannot be started: " +
                      machine.file("/mach_kernel").string() + ": truncated or malformed fat file"),
        std::string::npos)
        << show.out;
    // This profile asks for the 64-bit kernel in its boot arguments. The wish is still stored, but
    // show must not present it as what the machine starts.
    EXPECT_EQ(show.out.find("x86_64 (boot-args)"), std::string::npos) << show.out;
}

}  // namespace
}  // namespace archvane::tools_test
