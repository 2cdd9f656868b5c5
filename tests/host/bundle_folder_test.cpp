// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/bundle_folder.h"

#include <gtest/gtest.h>

#include "host/system_log.h"
#include "test_bundle.h"
#include "tests/support/files.h"
#include "tests/support/temporary_folder.h"

namespace archvane::host {
namespace fs = std::filesystem;
namespace {

using archvane::testing::TemporaryFolder;
using testing::BundleRecipe;

// A failed opening is recorded as a test failure here and gives null, but it does not stop the
// caller. A test that goes on to use the bundle asserts the pointer first.
std::unique_ptr<BundleFolder> openBundle(const fs::path& path, std::vector<std::string> languages,
                                         platform::SystemLog* log = nullptr) {
    // The options are filled by position: the languages first, then the log, which may be null.
    auto bundle = BundleFolder::open(path, BundleFolderOptions{std::move(languages), log});
    EXPECT_TRUE(bundle) << bundle.error().message;
    return bundle ? std::move(*bundle) : nullptr;
}

// Adding one French table is enough to give the bundle a third language, since the recipe already
// brings German and English.
BundleRecipe threeLanguages() {
    BundleRecipe recipe = testing::testPaneRecipe();
    recipe.strings["fr"]["TestPane"] = "\"Hello\" = \"Bonjour\";\n";
    return recipe;
}

// The preferred languages are tried in order against the folders the bundle has, and English
// stands in when none of them matches.
TEST(BundleFolderTest, PicksTheLanguageFromTheBundlesFoldersAndTranslatesThroughIt) {
    TemporaryFolder temp;
    fs::path path = testing::makeBundle(temp.path(), threeLanguages());
    struct Case {
        std::vector<std::string> preferred;
        std::string language;
        std::string hello;
    };
    // For {"ja", "de"} there is no Japanese folder, so German is taken and "Hello" gives "Hallo".
    // For {"pt_BR", "pt"} neither name has a folder, and the result is English although the list
    // never names it.
    const Case cases[] = {
        {{"de_DE", "de"}, "de", "Hallo"}, {{"fr_CA", "fr"}, "fr", "Bonjour"},
        {{"ja", "de"}, "de", "Hallo"},  // the first one the bundle has
        {{"ja"}, "en", "Hello"},        // none: English
        {{"pt_BR", "pt"}, "en", "Hello"},
    };
    for (const Case& c : cases) {
        auto bundle = openBundle(path, c.preferred);
        ASSERT_TRUE(bundle);
        EXPECT_EQ(bundle->language(), c.language) << c.preferred.front();
        EXPECT_EQ(bundle->localizedStringForKey("Hello", "", "TestPane"), c.hello) << c.language;
    }
    auto bundle = openBundle(path, {"en"});
    // The list is compared in order: it is sorted by name and names all the bundle's languages,
    // not just the one picked.
    EXPECT_EQ(bundle->availableLanguages(), (std::vector<std::string>{"de", "en", "fr"}));
}

// A lookup falls back in two steps: to the value passed along with the key, and to the key itself
// when that value is empty.
TEST(BundleFolderTest, AMissingKeyGivesTheValueOrElseTheKeyUnchanged) {
    TemporaryFolder temp;
    auto bundle = openBundle(testing::makeBundle(temp.path(), testing::testPaneRecipe()), {"de"});
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->localizedStringForKey("First", "", "TestPane"), "Erste Option");
    EXPECT_EQ(bundle->localizedStringForKey("Not there", "", "TestPane"), "Not there");
    EXPECT_EQ(bundle->localizedStringForKey("Not there", "Fallback", "TestPane"), "Fallback");
    // A table that does not exist behaves like a table without the key, so "First" comes back
    // untranslated even though TestPane has it.
    EXPECT_EQ(bundle->localizedStringForKey("First", "", "NoSuchTable"), "First");
    EXPECT_EQ(bundle->localizedStringForKey("First", "Fallback", "NoSuchTable"), "Fallback");
}

TEST(BundleFolderTest, LocalizedInformationLaysInfoPlistStringsOverTheInformation) {
    TemporaryFolder temp;
    fs::path path = testing::makeBundle(temp.path(), testing::testPaneRecipe());
    auto german = openBundle(path, {"de"});
    ASSERT_TRUE(german);
    EXPECT_EQ(platform::stringForKey(german->localizedInfoDictionary(), "CFBundleName"),
              "Testbereich");
    // The German strings do not translate the version, so the entry beneath shows through.
    EXPECT_EQ(platform::stringForKey(german->localizedInfoDictionary(), "CFBundleVersion"), "2.5");
    // The overlay is kept apart from the plain information, which still has the untranslated name
    // after the localized one was read.
    EXPECT_EQ(platform::stringForKey(german->infoDictionary(), "CFBundleName"), "Test Pane");
    // English has no InfoPlist.strings: the information as it is.
    auto english = openBundle(path, {"en"});
    EXPECT_EQ(english->localizedInfoDictionary(), english->infoDictionary());
}

TEST(BundleFolderTest, AMalformedTableIsReportedOnceWithItsFileAndLineAndKeysShowUnchanged) {
    TemporaryFolder temp;
    BundleRecipe recipe = testing::testPaneRecipe();
    recipe.strings["de"]["TestPane"] =
        "\"Hello\" = \"Hallo\";\n\"First\" = \"Erste Option\"\n\"Second\" = ;\n";
    fs::path path = testing::makeBundle(temp.path(), recipe);
    // The log is declared before the bundle that gets its address, so it is destroyed after it.
    CollectingLog log(CollectingLog::Options{"test", false, {}});
    auto bundle = openBundle(path, {"de"}, &log);
    ASSERT_TRUE(bundle);
    // The first entry is well formed, yet it is lost too: one fault discards the whole table and
    // does not leave half of it translated.
    EXPECT_EQ(bundle->localizedStringForKey("Hello", "", "TestPane"), "Hello");
    EXPECT_EQ(bundle->localizedStringForKey("First", "", "TestPane"), "First");
    // Two lookups in the broken table leave a single line, so the report is not repeated for each
    // key.
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find("de.lproj/TestPane.strings"), std::string::npos)
        << log.lines()[0];
    EXPECT_NE(log.lines()[0].find(":3"), std::string::npos) << log.lines()[0];
    // Another table of the same language is not affected.
    EXPECT_EQ(platform::stringForKey(bundle->localizedInfoDictionary(), "CFBundleName"),
              "Testbereich");
}

TEST(BundleFolderTest, RefusesWhatIsNotABundle) {
    TemporaryFolder temp;
    struct Case {
        std::string name;
        // Each case makes its folder only when the loop calls this, and each uses another name, so
        // no case finds the leftovers of another.
        std::function<fs::path()> make;
        std::string expected;
    };
    const Case cases[] = {
        {"no folder", [&] { return temp.path() / "missing.prefPane"; }, "No bundle at"},
        {"no Info.plist",
         [&] {
             fs::create_directories(temp.path() / "empty.prefPane" / "Contents");
             return temp.path() / "empty.prefPane";
         },
         "has no Contents/Info.plist"},
        {"garbage Info.plist",
         [&] {
             archvane::testing::writeFile(temp.path() / "bad.prefPane" / "Contents" / "Info.plist",
                                          "not a plist");
             return temp.path() / "bad.prefPane";
         },
         "Cannot read the bundle's information"},
        {"Info.plist not a dictionary",
         [&] {
             archvane::testing::writeFile(
                 temp.path() / "array.prefPane" / "Contents" / "Info.plist",
                 "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>");
             return temp.path() / "array.prefPane";
         },
         "is not a dictionary"},
    };
    for (const Case& c : cases) {
        auto bundle = BundleFolder::open(c.make(), {});
        // The error can only be read when there is no bundle, so a bundle that opens after all
        // ends the test here.
        ASSERT_FALSE(bundle) << c.name;
        EXPECT_NE(bundle.error().message.find(c.expected), std::string::npos)
            << c.name << ": " << bundle.error().message;
    }
}

}  // namespace
}  // namespace archvane::host
