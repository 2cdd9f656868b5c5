// SPDX-License-Identifier: GPL-3.0-or-later
// The command-line glue of archvane, archvane-gui and macsim, on a small
// program of two commands: what it says of each kind of bad usage, and its
// help in a language that ends a label otherwise than English.

#include <gtest/gtest.h>

#include <CLI/CLI.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "command_line/help.h"
#include "command_line/usage.h"
#include "localization/words.h"
#include "tests/support/files.h"
#include "tests/support/temporary_folder.h"

namespace archvane::command_line {
namespace {

/// prog [--folder DIR] (make NAME [--size N] | list [--long]), read as the
/// programs read theirs: unknown words left over, the options' values kept.
struct Program {
    CLI::App app{"A program of two commands.", "prog"};
    std::string folder, name, size;
    bool longList = false;
    CLI::App* make = nullptr;
    CLI::App* list = nullptr;

    explicit Program(const localization::Words& words) {
        app.allow_extras();
        app.require_subcommand(0, 1);
        app.formatter(
            std::make_shared<HelpFormatter>(words, "prog", 20, [&words](const CLI::App& shown) {
                return words.text(shown.get_parent() ? "prog " + shown.get_name() + " [OPTIONS]"
                                                     : "prog [OPTIONS] COMMAND");
            }));
        app.add_option("--folder", folder, "where")->type_name("DIR");
        make = app.add_subcommand("make", "make one");
        make->add_option("NAME", name, "its name")->type_name("");
        make->add_option("--size", size, "how big")->type_name("N");
        list = app.add_subcommand("list", "list them");
        list->add_flag("--long", longList, "at length");
        for (CLI::App* command : {&app, make, list}) {
            command->allow_extras();
            command->fallthrough();
            groupOptions(*command, words);
        }
        for (CLI::App* command : {make, list}) command->group(words.text("Commands"));
    }

    /// What the line says of `arguments`: the sentence, or "" when CLI11
    /// took every word.
    std::string refusal(const std::vector<std::string>& arguments) {
        const localization::Words english;
        std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
        try {
            app.parse(reversed);
        } catch (const CLI::ArgumentMismatch&) {
            return describeValueCount(arguments, app, selectedCommand(app), english)
                .value_or("(no description)");
        }
        const std::vector<std::string> leftOver = app.remaining(true);
        if (leftOver.empty()) return "";
        return refuseLeftOverWord(leftOver.front(), app, selectedCommand(app), english);
    }
};

TEST(CommandLineUsageTest, SaysWhatIsWrongInOneSentenceWithTheWordMeant) {
    struct Case {
        std::vector<std::string> arguments;
        std::string says;
    };
    const Case cases[] = {
        {{"make", "a"}, ""},
        {{"mkae"}, "unknown command \"mkae\"; did you mean \"make\"?"},
        {{"frobnicate"}, "unknown command \"frobnicate\"."},
        {{"make", "a", "b"}, "unexpected argument \"b\"."},
        {{"make", "a", "--sise", "2"}, "unknown option --sise; did you mean --size?"},
        {{"make", "a", "--long"}, "make takes no --long."},
        {{"--long"}, "--long belongs to a command: list --long."},
        {{"make", "a", "--size"}, "--size needs a value."},
        {{"make", "a", "--size", "1", "--size", "2"}, "--size is given more than once."},
        // The words ran out before a value: that comes first, and a value
        // that looks like an option is still a value.
        {{"make", "a", "--size", "1", "--size", "2", "--folder"}, "--folder needs a value."},
        {{"make", "a", "--size", "1", "--size", "2", "--folder", "--size"},
         "--size is given more than once."},
        {{"--folder", "x", "--folder", "y", "list"}, "--folder is given more than once."},
    };
    for (const Case& c : cases) {
        Program program{localization::Words()};
        EXPECT_EQ(program.refusal(c.arguments), c.says) << ::testing::PrintToString(c.arguments);
    }
}

TEST(CommandLineUsageTest, TheLineSaysWhereTheHelpIsInTheLanguage) {
    const localization::Words english;
    EXPECT_EQ(usageLine(english, withGuess(english, "unknown command \"mkae\"", "\"make\""),
                        "prog --help"),
              "unknown command \"mkae\"; did you mean \"make\"? Try 'prog --help'.");
    EXPECT_EQ(usageLine(english, withGuess(english, "unknown option --x", std::nullopt),
                        "prog make --help"),
              "unknown option --x. Try 'prog make --help'.");

    testing::TemporaryFolder folder("command-line-test");
    testing::writeFile(folder / "fr.lproj" / "Prog.strings",
                       "\"%1 %2\" = \"%1 %2\";\n"
                       "\"Try '%1'.\" = \"Essayez « %1 ».\";\n"
                       "\"\\\"%1\\\"\" = \"« %1 »\";\n");
    const localization::Words french = localization::Words::load(folder.path(), "Prog", {"fr"});
    EXPECT_EQ(usageLine(french, "commande inconnue " + inQuotes(french, std::string("x")) + ".",
                        "prog --help"),
              "commande inconnue « x ». Essayez « prog --help ».");
}

TEST(CommandLineHelpTest, LaysOutTheHelpInTheProgramsWords) {
    testing::TemporaryFolder folder("command-line-test");
    testing::writeFile(folder / "fr.lproj" / "Prog.strings",
                       "\"Usage: %1\" = \"Usage : %1\";\n"
                       "\"Options\" = \"Options\";\n"
                       "\"Commands\" = \"Commandes\";\n"
                       "\"%1:\" = \"%1 :\";\n"
                       "\"prog [OPTIONS] COMMAND\" = \"prog [OPTIONS] COMMANDE\";\n");
    const localization::Words french = localization::Words::load(folder.path(), "Prog", {"fr"});
    Program program(french);
    const std::string help = helpOf(program.app);
    // The labels end as the language ends them; the usage line is the
    // program's own; an option shows its value's name and no more.
    EXPECT_NE(help.find("Usage : prog [OPTIONS] COMMANDE\n"), std::string::npos) << help;
    EXPECT_NE(help.find("\nOptions :\n"), std::string::npos) << help;
    EXPECT_NE(help.find("\nCommandes :\n"), std::string::npos) << help;
    EXPECT_EQ(help.find("\nOptions:\n"), std::string::npos) << help;
    EXPECT_NE(help.find("  --folder DIR      where\n"), std::string::npos) << help;
    EXPECT_NE(help.find("  make              make one\n"), std::string::npos) << help;
    EXPECT_EQ(help.back(), '\n');
    EXPECT_NE(helpOf(*program.make).find("Usage : prog make [OPTIONS]\n"), std::string::npos)
        << helpOf(*program.make);
}

}  // namespace
}  // namespace archvane::command_line
