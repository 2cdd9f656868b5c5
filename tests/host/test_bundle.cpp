// SPDX-License-Identifier: GPL-3.0-or-later
#include "test_bundle.h"

#include "plist/property_list_io.h"
#include "tests/support/files.h"

namespace archvane::host::testing {

using archvane::testing::writeFile;
using platform::PlistArray;
using platform::PlistDictionary;
using platform::PlistValue;

// Makes the preference pane bundles that the host's tests load from disk. A recipe is plain data
// that holds the property list, the interface, the strings tables and the module's path, so a test
// can change or drop a part before makeBundle writes it out. The parts are tied by name: the
// property list's NSMainNibFile names the interface file and its CFBundleExecutable names the
// copied module, so a recipe without those keys gets neither file.
PlistDictionary testPaneInfo() {
    return PlistDictionary{
        {"CFBundleIdentifier", "com.archvane.testpane"},
        {"CFBundleName", "Test Pane"},
        {"CFBundleExecutable", "TestPane"},
        {"NSPrincipalClass", "TestPane"},
        {"NSMainNibFile", "TestPane"},
        {"CFBundleVersion", "2.5"},
        {"NSHumanReadableCopyright", "Copyright test"},
    };
}

// Outlet and Action values must match, letter for letter, the names that the test pane's
// connectOutlet and performAction compare. Several controls are meant to differ from the plain
// case: "plain" has no outlet and is hidden, "group" starts disabled with a row selected, and
// "launch", "defer" and "loop" carry no title.
PlistValue testPaneInterface() {
    return PlistDictionary{
        {"Title", "Window title"},
        {"Objects",
         PlistArray{
             PlistDictionary{{"Class", "NSTextField"},
                             {"Identifier", "label"},
                             {"Outlet", "_labelTxt"},
                             {"Text", "Hello"},
                             {"Style", "heading"},
                             {"Row", "top"}},
             PlistDictionary{{"Class", "NSTextField"},
                             {"Identifier", "plain"},
                             {"Text", "Untranslated"},
                             {"Row", "top"},
                             {"Align", "trailing"},
                             {"Hidden", true}},
             PlistDictionary{{"Class", "NSMatrix"},
                             {"Identifier", "group"},
                             {"Outlet", "_groupMatrix"},
                             {"Action", "pick:"},
                             {"Cells", PlistArray{"First", "Second"}},
                             {"SelectedRow", 1},
                             {"Enabled", false}},
             PlistDictionary{{"Class", "NSButton"},
                             {"Identifier", "press"},
                             {"Outlet", "_pressButton"},
                             {"Action", "press:"},
                             {"Title", "Press"}},
             PlistDictionary{{"Class", "NSButton"},
                             {"Identifier", "assert"},
                             {"Action", "assert:"},
                             {"Title", "Assert"}},
             PlistDictionary{
                 {"Class", "NSButton"}, {"Identifier", "launch"}, {"Action", "launch:"}},
             PlistDictionary{{"Class", "NSButton"}, {"Identifier", "defer"}, {"Action", "defer:"}},
             PlistDictionary{{"Class", "NSButton"}, {"Identifier", "loop"}, {"Action", "loop:"}},
             PlistDictionary{
                 {"Class", "SFAuthorizationView"}, {"Identifier", "lock"}, {"Outlet", "_lockView"}},
         }},
    };
}

// The table keys are the interface's own texts, so a text changed in testPaneInterface has to
// change here in both languages. "Untranslated" and "Assert" have no entry in either table.
BundleRecipe testPaneRecipe() {
    BundleRecipe recipe;
    recipe.info = testPaneInfo();
    recipe.interface = testPaneInterface();
    recipe.strings["en"]["TestPane"] =
        "\"Window title\" = \"Test window\";\n\"Hello\" = \"Hello\";\n\"First\" = \"First "
        "option\";\n"
        "\"Second\" = \"Second option\";\n\"Press\" = \"Press me\";\n";
    recipe.strings["de"]["TestPane"] =
        "/* German */\n\"Window title\" = \"Testfenster\";\n\"Hello\" = \"Hallo\";\n"
        "\"First\" = \"Erste Option\";\n\"Second\" = \"Zweite Option\";\n\"Press\" = "
        "\"Drücken\";\n";
    // Only German translates the bundle's name: CFBundleName is "Test Pane" in Info.plist and
    // "Testbereich" here, while English has no InfoPlist table at all.
    recipe.strings["de"]["InfoPlist"] = "CFBundleName = \"Testbereich\";\n";
    // A macro that the build must define as the path of the compiled test pane module.
    recipe.module = ARCHVANE_TEST_PANE_MODULE;
    return recipe;
}

// The folder name is fixed and nothing is removed first, so a second recipe written under the same
// parent keeps those files of the first that it does not replace.
fs::path makeBundle(const fs::path& parent, const BundleRecipe& recipe) {
    fs::path bundle = parent / "Test.prefPane";
    fs::create_directories(bundle / "Contents" / "Resources");
    // With an empty dictionary no Info.plist is written, and the two key lookups below find
    // nothing either, which leaves out the interface and the module.
    if (!recipe.info.empty())
        writeFile(bundle / "Contents" / "Info.plist",
                  plist::serialize(PlistValue(recipe.info), plist::Format::Xml));
    const std::string* nib = platform::findString(recipe.info, "NSMainNibFile");
    // For NSMainNibFile "TestPane" this writes Contents/Resources/TestPane.interface.
    if (recipe.interface && nib)
        writeFile(bundle / "Contents" / "Resources" / (*nib + ".interface"),
                  plist::serialize(*recipe.interface, plist::Format::Xml));
    // Language "de" with table "InfoPlist" becomes Contents/Resources/de.lproj/InfoPlist.strings.
    // The .lproj folders are not created here, so this relies on writeFile to make them.
    for (const auto& [language, tables] : recipe.strings)
        for (const auto& [table, contents] : tables)
            writeFile(
                bundle / "Contents" / "Resources" / (language + ".lproj") / (table + ".strings"),
                contents);
    const std::string* executable = platform::findString(recipe.info, "CFBundleExecutable");
    if (!recipe.module.empty() && executable) {
        // copy_file does not create folders, so this one has to exist before the copy.
        fs::create_directories(bundle / "Contents" / "MacOS");
        // Without overwrite_existing, copy_file fails when an earlier recipe already left a module
        // under this name.
        fs::copy_file(recipe.module, bundle / "Contents" / "MacOS" / *executable,
                      fs::copy_options::overwrite_existing);
    }
    return bundle;
}

}  // namespace archvane::host::testing
