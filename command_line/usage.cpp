// SPDX-License-Identifier: GPL-3.0-or-later
#include "command_line/usage.h"

#include <algorithm>

#include "base/closest_match.h"

namespace archvane::command_line {

namespace {

bool holds(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

/// Whether `option` takes a value of its own ("--user NAME"): CLI11 then
/// gives it the word after it, whatever that word looks like.
bool takesAValue(const CLI::Option& option) {
    return !option.get_positional() &&
           std::min(option.get_type_size_min(), option.get_items_expected_min()) > 0;
}

/// The option that the words ended on before its value came ("check
/// --user"); null when none waits. CLI11 runs out of words only at the last
/// one, so that is the option, unless the option before it took it as its
/// value ("--machine --user"): the words are walked as CLI11 reads them.
const CLI::Option* optionWaitingForItsValue(const std::vector<std::string>& arguments,
                                            const CLI::App& app, const CLI::App* command) {
    const CLI::Option* waiting = nullptr;
    for (const std::string& word : arguments) {
        if (waiting) {
            waiting = nullptr;  // taken as the value
            continue;
        }
        if (word == "--") return nullptr;  // only arguments follow
        if (word.size() < 2 || word[0] != '-') continue;
        const std::size_t equals = word.find('=');
        if (equals != std::string::npos && equals + 1 < word.size()) continue;  // --name=value
        const std::string name = word.substr(0, equals);
        const CLI::Option* option = command ? command->get_option_no_throw(name) : nullptr;
        if (!option) option = app.get_option_no_throw(name);
        if (option && takesAValue(*option)) waiting = option;
    }
    return waiting;
}

/// The first option given more often than it may be, in the order CLI11
/// checks them once it has read every word: the program's own options, then
/// the command's, each in the order they were added. Null when none is.
const CLI::Option* optionGivenTooOften(const CLI::App& app, const CLI::App* command) {
    auto tooOften = [](const CLI::Option* option) {
        return option->get_multi_option_policy() == CLI::MultiOptionPolicy::Throw &&
               option->count() >
                   static_cast<std::size_t>(std::max(option->get_items_expected_max(), 1));
    };
    for (const CLI::Option* option : app.get_options())
        if (tooOften(option)) return option;
    if (command)
        for (const CLI::Option* option : command->get_options())
            if (tooOften(option)) return option;
    return nullptr;
}

/// The sentence for an option that nobody took (`word`, "--name" or
/// "--name=value").
std::string refuseOption(const std::string& word, const CLI::App& app, const CLI::App* command,
                         const localization::Words& words) {
    const std::string name = word.substr(0, word.find('='));
    std::vector<std::string> known = optionNames(app);
    if (command) {
        std::vector<std::string> own = optionNames(*command);
        known.insert(known.end(), own.begin(), own.end());
        if (holds(known, name)) return words.format("%1 takes no value.", {name});
    }
    // An option of another command: say which command it belongs to.
    if (name != "--help" && name != "-h") {
        for (const CLI::App* other : app.get_subcommands({})) {
            if (other == command || !holds(optionNames(*other), name)) continue;
            if (command) return words.format("%1 takes no %2.", {command->get_name(), name});
            return words.format("%1 belongs to a command: %2.",
                                {name, other->get_name() + " " + name});
        }
    }
    return withGuess(words, words.format("unknown option %1", {name}),
                     base::closestMatch(name, known));
}

}  // namespace

std::string inQuotes(const localization::Words& words, const std::string& word) {
    return words.format("\"%1\"", {word});
}

std::optional<std::string> inQuotes(const localization::Words& words,
                                    const std::optional<std::string>& word) {
    if (!word) return std::nullopt;
    return inQuotes(words, *word);
}

std::string withGuess(const localization::Words& words, const std::string& what,
                      const std::optional<std::string>& guess) {
    if (!guess) return words.format("%1.", {what});
    return words.format("%1; did you mean %2?", {what, *guess});
}

std::string usageLine(const localization::Words& words, const std::string& what,
                      const std::string& help) {
    return words.format("%1 %2", {what, words.format("Try '%1'.", {help})});
}

std::vector<std::string> optionNames(const CLI::App& app) {
    std::vector<std::string> names;
    for (const CLI::Option* option : app.get_options()) {
        if (option->get_positional()) continue;
        for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
        for (const std::string& name : option->get_snames()) names.push_back("-" + name);
    }
    return names;
}

std::optional<std::string> describeValueCount(const std::vector<std::string>& arguments,
                                              const CLI::App& app, const CLI::App* command,
                                              const localization::Words& words) {
    if (const CLI::Option* waiting = optionWaitingForItsValue(arguments, app, command))
        return words.format("%1 needs a value.", {waiting->get_name()});
    if (const CLI::Option* repeated = optionGivenTooOften(app, command))
        return words.format("%1 is given more than once.", {repeated->get_name()});
    return std::nullopt;
}

std::string refuseLeftOverWord(const std::string& word, const CLI::App& app,
                               const CLI::App* command, const localization::Words& words) {
    if (word.size() > 1 && word[0] == '-') return refuseOption(word, app, command, words);
    if (!command)
        return withGuess(words, words.format("unknown command %1", {inQuotes(words, word)}),
                         inQuotes(words, base::closestMatch(word, commandNames(app))));
    return words.format("unexpected argument %1.", {inQuotes(words, word)});
}

std::vector<std::string> commandNames(const CLI::App& app) {
    std::vector<std::string> names;
    for (const CLI::App* command : app.get_subcommands({})) names.push_back(command->get_name());
    return names;
}

const CLI::App* selectedCommand(const CLI::App& app) {
    for (const CLI::App* command : app.get_subcommands({}))
        if (command->parsed()) return command;
    return nullptr;
}

}  // namespace archvane::command_line
