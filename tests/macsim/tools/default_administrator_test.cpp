// SPDX-License-Identifier: GPL-3.0-or-later
// The default administrator's settings: where they are looked up, what a
// broken file does, and that `macsim create` without --admin takes them.

#include <crypt.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "macsim/tools/profiles.h"
#include "plist/property_list_io.h"
#include "test_machine.h"

namespace archvane::tools_test {
namespace {

namespace fs = std::filesystem;

// Checks which settings file names the default administrator, first by calling
// readDefaultAdministrator under a changed environment, then by running macsim create as a child
// process. The first part is a table of file layouts, each built in its own temporary folder. The
// second part reads the machine.plist that the child wrote and tests its password hash. The text
// built here takes name and password without XML escaping, so they must not hold characters such
// as < or &.
std::string settings(const std::string& name, const std::string& password) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>Name</key><string>" +
           name + "</string><key>Password</key><string>" + password + "</string></dict></plist>\n";
}

/// Sets or unsets an environment variable for one test, and puts it back.
class ScopedVariable {
  public:
    ScopedVariable(const char* name, const std::optional<std::string>& value) : m_name(name) {
        // Copied before the change, since setenv may invalidate the pointer that getenv returned.
        // An unset variable stays nullopt, which keeps it apart from one set to empty text.
        if (const char* old = std::getenv(name)) m_old = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedVariable() {
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }
    // A copy would put the old value back a second time, possibly over a later change.
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

  private:
    // Just the pointer is kept, so the name must outlive the object, as a string literal does.
    const char* m_name;
    std::optional<std::string> m_old;
};

TEST(DefaultAdministrator, TheUsersFileWinsOverTheShippedOneAndABrokenFileIsNamed) {
    struct Row {
        const char* what;
        std::optional<std::string> configHome;  // XDG_CONFIG_HOME: "<config>", "<home>", relative
        std::optional<std::string> userFile;    // where the user's file is, under the temp folder
        std::optional<std::string> userText;
        std::optional<std::string> shippedText;
        std::string name;         // expected; empty = an error
        std::string errorNaming;  // the file the error names
        // Empty text is found in any message, so rows that leave this empty check just the file
        // name.
        std::string errorSaying;  // and what it says
    };
    const std::string user = "config/archvane/default-administrator.plist";
    const std::string homeUser = "home/.config/archvane/default-administrator.plist";
    // Found from the program's folder: the test passes root/bin, and the shipped file lies in
    // share beside it.
    const std::string shipped = "share/archvane/default-administrator.plist";
    // The order under test is the user's file, then the shipped one. A missing user file leads on
    // to the shipped one, but one that exists and is broken ends the search with an error, even
    // when the shipped file is good.
    const std::vector<Row> rows = {
        {"the user's file wins", "<config>", user, settings("alice", "a"), settings("admin", "b"),
         "alice", "", ""},
        {"no user file: the shipped one", "<config>", std::nullopt, std::nullopt,
         settings("admin", "b"), "admin", "", ""},
        {"no XDG_CONFIG_HOME: ~/.config", std::nullopt, homeUser, settings("carol", "c"),
         settings("admin", "b"), "carol", "", ""},
        {"a relative XDG_CONFIG_HOME is passed over", "relative", homeUser, settings("dave", "d"),
         settings("admin", "b"), "dave", "", ""},
        {"no file at all", "<config>", std::nullopt, std::nullopt, std::nullopt, "", shipped,
         "missing"},
        {"a broken user file is not passed over", "<config>", user, "<plist><dict>",
         settings("admin", "b"), "", user, ""},
        {"not a dictionary", "<config>", user,
         "<plist version=\"1.0\"><array><string>admin</string></array></plist>",
         settings("admin", "b"), "", user, "not a dictionary"},
        {"no Name", "<config>", user,
         "<plist version=\"1.0\"><dict><key>Password</key><string>a</string></dict></plist>",
         std::nullopt, "", user, "Name"},
        {"an empty Name", "<config>", user, settings("", "a"), std::nullopt, "", user, "Name"},
        {"a Password that is not a string", "<config>", user,
         "<plist version=\"1.0\"><dict><key>Name</key><string>e</string>"
         "<key>Password</key><integer>1</integer></dict></plist>",
         std::nullopt, "", user, "Password"},
        {"a user file that cannot be read", "<config>", user, "<pagemap>", settings("admin", "b"),
         "", user, "Invalid argument"},
        {"an empty shipped Password", "<config>", std::nullopt, std::nullopt, settings("admin", ""),
         "", shipped, "Password"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A new folder for each row, so files of one row cannot decide the result of the next.
        TemporaryFolder folder;
        const fs::path root = folder.path();
        fs::create_directories(root / "bin");
        fs::create_directories(root / "home");
        std::optional<std::string> configHome = row.configHome;
        // The folder's path is known only now, so the table holds a placeholder. A row with
        // nullopt or "relative" passes through unchanged.
        if (configHome == "<config>") configHome = (root / "config").string();
        ScopedVariable config("XDG_CONFIG_HOME", configHome);
        // HOME points into the folder too, so the ~/.config rows find the test's file and not that
        // of the person running the tests. Both variables are put back at the end of each pass.
        ScopedVariable home("HOME", (root / "home").string());
        if (row.userFile && row.userText == "<pagemap>") {
            fs::create_directories((root / *row.userFile).parent_path());
            // Gives a file that exists but fails on reading with "Invalid argument". Taking away
            // read permission would not do when the tests run as root.
            fs::create_symlink("/proc/self/pagemap", root / *row.userFile);
        } else if (row.userFile) {
            // A row that names a userFile must also give userText, which is dereferenced here.
            writeFile(root / *row.userFile, *row.userText);
        }
        if (row.shippedText) writeFile(root / shipped, *row.shippedText);

        base::Result<macsim::DefaultAdministrator> administrator =
            macsim::readDefaultAdministrator(root / "bin");
        // The error is fetched only on failure, because a successful result holds none.
        const std::string error = administrator ? std::string() : administrator.error().message;
        if (!row.name.empty()) {
            ASSERT_TRUE(administrator) << error;
            EXPECT_EQ(administrator->name, row.name);
            EXPECT_FALSE(administrator->password.empty());
        } else {
            EXPECT_FALSE(administrator);
            // Looks for the full path, so in the broken user file rows an error about the shipped
            // file would not pass.
            EXPECT_NE(error.find((root / row.errorNaming).string()), std::string::npos) << error;
            EXPECT_NE(error.find(row.errorSaying), std::string::npos) << error;
        }
    }
}

bool hashMatches(const std::string& hash, const std::string& password) {
    // On the heap because crypt_data is large, and make_unique zeroes it, which crypt_r needs
    // before its first use.
    auto data = std::make_unique<crypt_data>();
    // The stored hash also serves as the setting: crypt_r takes the method and salt from its
    // start, so the right password gives back the same text.
    const char* result = crypt_r(password.c_str(), hash.c_str(), data.get());
    return result && hash == result;
}

/// The one administrator of the machine at `root`, name and hash.
std::pair<std::string, std::string> onlyAdministrator(const fs::path& root) {
    plist::ParseResult parsed = plist::parseFile(root / "machine.plist");
    // A failed parse becomes a null pointer here, and so does a top level that is not a
    // dictionary, so the one check below covers both.
    const platform::PlistDictionary* machine = parsed ? parsed->value.dictionary() : nullptr;
    const platform::PlistValue* admins =
        machine ? platform::find(*machine, "Administrators") : nullptr;
    if (!admins || !admins->dictionary() || admins->dictionary()->size() != 1) {
        ADD_FAILURE() << "no single administrator in " << root << ": " << parsed.error().message;
        // ASSERT cannot be used in a function that returns a value, so the failure is recorded and
        // an empty pair goes back, which then fails the caller's comparisons.
        return {};
    }
    const auto& [name, hash] = *admins->dictionary()->begin();
    // A hash that is not a string becomes empty text, which matches no password in hashMatches.
    return {name, hash.string() ? *hash.string() : ""};
}

// Runs the real macsim program, with the user's settings looked up under m_folder. A test that
// wants such settings must write userFile() before it calls create().
class MacsimCreateDefaults : public ::testing::Test {
  protected:
    ChildResult create(const fs::path& machine, std::vector<std::string> extra = {},
                       const std::string& input = {}) {
        ChildOptions options;
        options.program = macsimProgram();
        options.argv0 = "macsim";
        options.arguments = {"create", machine.string()};
        options.arguments.insert(options.arguments.end(), extra.begin(), extra.end());
        options.input = input;
        // The MACSIM variables get no value and the settings folder is the test's own, so the
        // outcome does not hang on the environment of whoever runs the tests.
        options.environment["MACSIM_ROOT"] = std::nullopt;
        options.environment["MACSIM_EUID"] = std::nullopt;
        options.environment["XDG_CONFIG_HOME"] = (m_folder.path() / "config").string();
        return runChild(options);
    }
    fs::path userFile() const {
        // Must stay in step with the XDG_CONFIG_HOME that create() hands to the child, or the file
        // would be written where nobody looks.
        return m_folder.path() / "config" / "archvane" / "default-administrator.plist";
    }

    TemporaryFolder m_folder;
};

TEST_F(MacsimCreateDefaults, TheShippedSettingsGiveAdminWithThePasswordAdmin) {
    const fs::path machine = m_folder.path() / "mac";
    // No user file has been written at this point, so the child has to fall back on the shipped
    // settings.
    ChildResult made = create(machine);
    ASSERT_EQ(made.exitCode, 0) << made.err;
    auto [name, hash] = onlyAdministrator(machine);
    EXPECT_EQ(name, "admin");
    EXPECT_TRUE(hashMatches(hash, "admin"));
}

TEST_F(MacsimCreateDefaults, TheUsersSettingsNameTheAdministratorAndStdinCanGiveThePassword) {
    writeFile(userFile(), settings("erin", "from the settings"));
    const fs::path fromSettings = m_folder.path() / "settings-mac";
    ChildResult made = create(fromSettings);
    ASSERT_EQ(made.exitCode, 0) << made.err;
    auto [name, hash] = onlyAdministrator(fromSettings);
    EXPECT_EQ(name, "erin");
    EXPECT_TRUE(hashMatches(hash, "from the settings"));
    // The password must not show up in what the command prints.
    EXPECT_EQ(made.out.find("from the settings"), std::string::npos) << made.out;

    const fs::path fromStdin = m_folder.path() / "stdin-mac";
    // The name still comes from the settings while standard input replaces the password. The
    // newline ends the input and is not part of the password, as the check against "typed" shows.
    made = create(fromStdin, {"--password-stdin"}, "typed\n");
    ASSERT_EQ(made.exitCode, 0) << made.err;
    std::tie(name, hash) = onlyAdministrator(fromStdin);
    EXPECT_EQ(name, "erin");
    EXPECT_TRUE(hashMatches(hash, "typed"));
}

TEST_F(MacsimCreateDefaults, BrokenSettingsNameTheFileAndMakeNothing) {
    writeFile(userFile(), settings("", "x"));
    // The parent folder does not exist yet, so the test can tell that the settings are checked
    // before any folder is made.
    const fs::path machine = m_folder.path() / "parent" / "mac";
    ChildResult made = create(machine);
    EXPECT_EQ(made.exitCode, 1);
    EXPECT_NE(made.err.find(userFile().string()), std::string::npos) << made.err;
    EXPECT_FALSE(fs::exists(m_folder.path() / "parent"));

    // A named administrator needs no settings at all.
    made = create(machine, {"--admin", "frank", "--password-stdin"}, "secret\n");
    // The broken file is still in place, so success here shows that --admin keeps it from being an
    // obstacle. It also shows that the earlier failure left nothing in the way.
    ASSERT_EQ(made.exitCode, 0) << made.err;
    EXPECT_EQ(onlyAdministrator(machine).first, "frank");
}

}  // namespace
}  // namespace archvane::tools_test
