// SPDX-License-Identifier: GPL-3.0-or-later
#include "localization/languages.h"

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace {

using archvane::localization::pickLanguage;
using archvane::localization::preferredLanguages;

// Checks how the user's languages are read from the environment and how one of the available
// languages is chosen from them. The first half is driven by a table: each case supplies the
// variables and the list expected, and the test points gEnvironment at them, because a getenv-like
// function has no parameter to carry them. The second half calls pickLanguage directly with fixed
// lists.
struct LanguageCase {
    const char* name;
    std::map<std::string, std::string> environment;
    std::vector<std::string> expected;
};

// The environment the injected getenv reads.
const std::map<std::string, std::string>* gEnvironment = nullptr;

// As with getenv, an unset variable gives null and one set to nothing gives "", a difference that
// EmptyLcAllIsSkipped depends on. gEnvironment must be set before any call.
const char* fakeGetenv(const char* name) {
    const auto it = gEnvironment->find(name);
    return it == gEnvironment->end() ? nullptr : it->second.c_str();
}

// A region is followed by its plain language, so "pt_BR:fr::en" gives pt_BR, pt, fr, en, and the
// empty piece between the colons is dropped. LANGUAGE counts only beside a locale other than plain
// C or POSIX; C.UTF-8 names no language itself but lets LANGUAGE through.
const LanguageCase kLanguageCases[] = {
    {"Nothing", {}, {}},
    {"Lang", {{"LANG", "de_DE.UTF-8"}}, {"de_DE", "de"}},
    {"LangWithModifier", {{"LANG", "sr_RS.UTF-8@latin"}}, {"sr_RS", "sr"}},
    {"LcMessagesOverLang",
     {{"LANG", "de_DE.UTF-8"}, {"LC_MESSAGES", "fr_FR.UTF-8"}},
     {"fr_FR", "fr"}},
    {"LcAllOverEverything",
     {{"LANG", "de_DE"}, {"LC_MESSAGES", "fr_FR"}, {"LC_ALL", "ja_JP.eucJP"}},
     {"ja_JP", "ja"}},
    {"EmptyLcAllIsSkipped", {{"LC_ALL", ""}, {"LANG", "it_IT"}}, {"it_IT", "it"}},
    {"LanguageListFirst",
     {{"LANG", "de_DE.UTF-8"}, {"LANGUAGE", "pt_BR:fr::en"}},
     {"pt_BR", "pt", "fr", "en"}},
    {"LanguageIgnoredUnderC", {{"LANG", "C"}, {"LANGUAGE", "de"}}, {}},
    {"LanguageIgnoredWithoutLocale", {{"LANGUAGE", "de"}}, {}},
    {"Posix", {{"LC_ALL", "POSIX"}}, {}},
    {"CUtf8", {{"LANG", "C.UTF-8"}}, {}},
    {"LanguageCountsUnderCUtf8", {{"LANG", "C.UTF-8"}, {"LANGUAGE", "de"}}, {"de"}},
    {"PlainLanguage", {{"LANG", "nl"}}, {"nl"}},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// LanguageCase.
void PrintTo(const LanguageCase& c, std::ostream* out) {
    *out << c.name << ":";
    for (const auto& [variable, value] : c.environment) *out << " " << variable << "=" << value;
    *out << " gives";
    if (c.expected.empty()) *out << " nothing";
    for (const std::string& language : c.expected) *out << " " << language;
}

class Languages : public testing::TestWithParam<LanguageCase> {};

TEST_P(Languages, FollowTheCLibraryOrder) {
    gEnvironment = &GetParam().environment;
    EXPECT_EQ(preferredLanguages(fakeGetenv), GetParam().expected);
    gEnvironment = nullptr;
}

// The names become part of the test names, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Environment, Languages, testing::ValuesIn(kLanguageCases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(PickLanguage, PrefersExactThenLanguageThenEnglishThenFirst) {
    const std::vector<std::string> available{"de", "en", "fr", "pt_BR", "zh-Hans"};
    struct Case {
        std::vector<std::string> preferred;
        std::string expected;
    };
    // "-" and "_" compare as equal, yet the result keeps the spelling of the available list:
    // "pt-BR" gives "pt_BR" and "zh_Hans" gives "zh-Hans". The whole preferred list is tried
    // before English, so ja_JP, ja, de ends at "de".
    const Case cases[] = {
        {{"pt_BR", "pt"}, "pt_BR"},
        {{"pt-BR"}, "pt_BR"},
        {{"fr_CA", "fr"}, "fr"},
        {{"fr_CA"}, "fr"},
        {{"ja_JP", "ja", "de"}, "de"},
        {{"zh_Hans"}, "zh-Hans"},
        {{"ja"}, "en"},
        {{}, "en"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pickLanguage(available, c.preferred), c.expected)
            << testing::PrintToString(c.preferred);
    }
    // With neither a match nor English the first available language is taken; with none available
    // the result is empty.
    EXPECT_EQ(pickLanguage({"fr", "de"}, {"ja"}), "fr");
    EXPECT_EQ(pickLanguage({}, {"de"}), "");
}

}  // namespace
