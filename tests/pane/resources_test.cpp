// SPDX-License-Identifier: GPL-3.0-or-later
// The pane's resources as shipped: every strings table parses and translates
// exactly the English table's keys, the English table maps each key to its
// own text, and every text of the interface resource is a key.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "localization/strings_table.h"
#include "plist/property_list_io.h"

namespace archvane {
namespace {

// The tests read the resource files from the directory that the build passes in and compare them
// with one another, without building a pane. The English table is the hub: the other languages are
// held to its keys, and both the controller's texts and the interface's texts are looked up in it.
// table() loads one strings file, keysOf() reduces it to its keys, and interfaceTexts() gathers
// what the interface resource displays. A text changed in one place therefore fails here until the
// tables follow.
const std::filesystem::path kResources = ARCHVANE_RESOURCES_DIR;
// English is in the list too, so its values pass the same checks except the one for untranslated
// text. Each entry needs an .lproj directory holding both strings files.
const std::vector<std::string> kLanguages = {"en", "de", "fr", "es", "ja"};

// The doubled backslash puts a literal backslash in the key, so \U2019 counts as six characters:
// 13 before it, 6 for it and 41 after it make the 60 checked below.
constexpr const char* kCpuKey = "Your computer\\U2019s CPU does not support 64-bit addressing.";

// Every key that the controller looks up.
const std::vector<std::string> kControllerKeys = {
    "This preference pane requires the following command line tools: /usr/bin/lipo and "
    "/usr/sbin/nvram. Since your computer is missing one of these tools for some reason, this "
    "pane cannot do anything.",
    "Sorry, but a required tool was not found.",
    kCpuKey,
    "Your Mac model has a 64-bit CPU, but it does not support booting the 64-bit kernel.",
    "For some reason, your OS install lacks a 64-bit kernel. Try reinstalling the OS.",
    "Sorry, but this preference pane requires Snow Leopard or later.",
    "Your computer will use the 64-bit version of the kernel after restarting.",
    "Your computer will use the 32-bit version of the kernel after restarting.",
    "Cancel",
    "Restart",
    "Are you sure you want to restart your computer?",
};

// A file that fails to parse is recorded as a failure with the parser's message, and an empty
// table is returned so that the caller can go on to the remaining languages. The message is only
// evaluated when the check fails.
localization::StringsTable table(const std::string& language, const std::string& name) {
    localization::StringsParseResult parsed =
        localization::parseStringsFile(kResources / (language + ".lproj") / name);
    EXPECT_TRUE(parsed.hasValue()) << parsed.error().message;
    return parsed.valueOr(localization::StringsTable{});
}

// Sets compare without regard to the order of entries in the files, and a mismatch prints the keys
// of both sides.
std::set<std::string> keysOf(const localization::StringsTable& strings) {
    std::set<std::string> keys;
    for (const auto& [key, value] : strings) keys.insert(key);
    return keys;
}

TEST(StringsTablesTest, EveryLanguageTranslatesExactlyTheEnglishKeys) {
    const localization::StringsTable english = table("en", "ArchvanePref.strings");
    // An empty English table would equal other empty ones, so the test stops here rather than
    // compare nothing with nothing.
    ASSERT_FALSE(english.empty());
    for (const auto& language : kLanguages) {
        SCOPED_TRACE(language);
        const localization::StringsTable strings = table(language, "ArchvanePref.strings");
        EXPECT_EQ(keysOf(strings), keysOf(english));
        for (const auto& [key, value] : strings) {
            EXPECT_FALSE(value.empty()) << key;
            // The alerts show their texts unchanged: no format directives.
            EXPECT_EQ(value.find('%'), std::string::npos) << key;
            // The CPU key contains such an escape. A translator who copies it into the value would
            // have it shown as plain characters, where the real apostrophe belongs.
            EXPECT_EQ(value.find("\\U"), std::string::npos) << key;
            if (language != "en") {
                EXPECT_NE(value, key) << "untranslated";
            }
        }
        // These names are compared with a fixed set, not with the English file, so a key missing
        // from all languages is noticed as well.
        const localization::StringsTable info = table(language, "InfoPlist.strings");
        EXPECT_EQ(keysOf(info), (std::set<std::string>{"CFBundleName", "NSHumanReadableCopyright",
                                                       "NSPrefPaneIconLabel"}));
    }
}

TEST(StringsTablesTest, EnglishMapsEachKeyToItselfButTheCpuKeyToARealApostrophe) {
    const localization::StringsTable english = table("en", "ArchvanePref.strings");
    // The check doesn't stop at the first miss, so one run lists all the absent keys.
    for (const auto& key : kControllerKeys) EXPECT_TRUE(english.contains(key)) << key;

    // The key holds the six characters \U2019 themselves.
    ASSERT_EQ(std::string(kCpuKey).size(), 60u);
    // at() throws for an absent key, hence the assertion before the lookup.
    ASSERT_TRUE(english.contains(kCpuKey));
    EXPECT_EQ(english.at(kCpuKey), "Your computer\u2019s CPU does not support 64-bit addressing.");
    for (const auto& [key, value] : english) {
        if (key != kCpuKey) {
            EXPECT_EQ(value, key);
        }
    }
}

// The texts that the host looks up while it builds the interface.
std::vector<std::string> interfaceTexts(const platform::PlistValue& resource) {
    std::vector<std::string> texts;
    // The resource has to be a dictionary with an "Objects" array of dictionaries; these are
    // dereferenced directly, so callers check the parse first.
    const platform::PlistDictionary& top = *resource.dictionary();
    if (const std::string* title = platform::findString(top, "Title")) texts.push_back(*title);
    for (const auto& object : *platform::find(top, "Objects")->array()) {
        const platform::PlistDictionary& entry = *object.dictionary();
        // Either key may be absent, and an object with neither adds nothing.
        for (const char* key : {"Text", "Title"})
            if (const std::string* text = platform::findString(entry, key)) texts.push_back(*text);
        // Cells are optional, but where they exist each has to be a string, because the option
        // titles are stored as bare text.
        if (const platform::PlistValue* cells = platform::find(entry, "Cells"))
            for (const auto& cell : *cells->array()) texts.push_back(*cell.string());
    }
    return texts;
}

TEST(InterfaceResourceTest, ProvidesTheSixOutletsAndEveryTextIsAKey) {
    plist::ParseResult parsed = plist::parseFile(kResources / "ArchvanePref.interface");
    ASSERT_TRUE(parsed) << parsed.error().message;
    ASSERT_TRUE(parsed->value.isDictionary());

    // Objects without an outlet are left out, and two with the same outlet would share one entry.
    // The count of six below is thus a count of distinct outlet names.
    std::map<std::string, platform::PlistDictionary> byOutlet;
    for (const auto& object : *platform::find(*parsed->value.dictionary(), "Objects")->array())
        if (const std::string* outlet = platform::findString(*object.dictionary(), "Outlet"))
            byOutlet[*outlet] = *object.dictionary();
    ASSERT_EQ(byOutlet.size(), 6u);

    auto classOf = [&](const char* outlet) {
        return *platform::findString(byOutlet.at(outlet), "Class");
    };
    EXPECT_EQ(classOf("_switcherMatrix"), "NSMatrix");
    EXPECT_EQ(classOf("_rebootWarningTxt"), "NSTextField");
    EXPECT_EQ(classOf("_rebootButton"), "NSButton");
    EXPECT_EQ(classOf("_authorizationView"), "SFAuthorizationView");
    EXPECT_EQ(classOf("_versionTxt"), "NSTextField");
    EXPECT_EQ(classOf("_copyrightTxt"), "NSTextField");

    const auto& matrix = byOutlet.at("_switcherMatrix");
    EXPECT_EQ(*platform::findString(matrix, "Action"), "switchCPUArchitecture:");
    // Loading leaves the option group's enabled state alone, so the disabled start has to come
    // from the resource.
    EXPECT_EQ(*platform::find(matrix, "Enabled"), platform::PlistValue(false));
    const auto& button = byOutlet.at("_rebootButton");
    EXPECT_EQ(*platform::findString(button, "Action"), "reboot:");
    const platform::PlistValue* enabled = platform::find(button, "Enabled");
    // A missing key counts as enabled; testing the pointer first keeps the comparison from
    // dereferencing null.
    EXPECT_TRUE(!enabled || *enabled == platform::PlistValue(true));
    const auto& warning = byOutlet.at("_rebootWarningTxt");
    // Unlike the button's optional key, this one must be present and true, so that the warning
    // starts out hidden.
    EXPECT_EQ(*platform::find(warning, "Hidden"), platform::PlistValue(true));
    EXPECT_NE(platform::findString(warning, "Text"), nullptr);

    const localization::StringsTable english = table("en", "ArchvanePref.strings");
    for (const auto& text : interfaceTexts(parsed->value))
        EXPECT_TRUE(english.contains(text)) << text;
}

// The template is parsed as it stands, before the build fills it in, so the version is still the
// placeholder. Changing that marker would leave the build's substitution with nothing to replace.
TEST(InterfaceResourceTest, InfoTemplateNamesThePrincipalClassAndTheInterface) {
    plist::ParseResult parsed = plist::parseFile(kResources / "Info.plist.in");
    ASSERT_TRUE(parsed) << parsed.error().message;
    const platform::PlistDictionary& info = *parsed->value.dictionary();
    EXPECT_EQ(*platform::findString(info, "NSPrincipalClass"), "ArchvanePref");
    EXPECT_EQ(*platform::findString(info, "CFBundleExecutable"), "ArchvanePref");
    EXPECT_EQ(*platform::findString(info, "NSMainNibFile"), "ArchvanePref");
    EXPECT_EQ(*platform::findString(info, "CFBundleVersion"), "@PROJECT_VERSION@");
    EXPECT_NE(platform::findString(info, "NSHumanReadableCopyright"), nullptr);
}

}  // namespace
}  // namespace archvane
