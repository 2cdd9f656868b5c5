// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The one line about bad usage of every program's command line (archvane,
// archvane-gui, macsim): what is wrong, naming the word in the language's
// quotes, the word that was likely meant, and where the help is:
//   unknown command "stauts"; did you mean "status"? Try 'archvane --help'.
// CLI11 reads the words; what it refuses is said here in the program's
// words, from what it read, never by reading the words a second time.

#include <CLI/CLI.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "localization/words.h"

namespace archvane::command_line {

/// The exit status of bad usage.
inline constexpr int kBadUsage = 2;

/// `word` in the language's quotes ("x", „x“, « x », «x», 「x」), as the line
/// names what was typed.
std::string inQuotes(const localization::Words& words, const std::string& word);
std::optional<std::string> inQuotes(const localization::Words& words,
                                    const std::optional<std::string>& word);

/// "`what`; did you mean `guess`?", or "`what`." when there is no guess.
std::string withGuess(const localization::Words& words, const std::string& what,
                      const std::optional<std::string>& guess);

/// The line: `what` (a sentence), then where the help is ("Try 'archvane
/// check --help'."), without the program's name or a line end.
std::string usageLine(const localization::Words& words, const std::string& what,
                      const std::string& help);

/// Every name of every option `app` takes, as it is typed ("--user", "-h"),
/// its positionals aside.
std::vector<std::string> optionNames(const CLI::App& app);

/// What is wrong when CLI11 counted the wrong number of values for an
/// option (CLI::ArgumentMismatch), as a sentence: the option that the words
/// ended on before its value came ("--user needs a value."), else the first
/// given more often than it may be ("--user is given more than once.").
/// `arguments` are the words after the program's name, `command` the
/// command CLI11 took (or null). Nothing when it is neither.
std::optional<std::string> describeValueCount(const std::vector<std::string>& arguments,
                                              const CLI::App& app, const CLI::App* command,
                                              const localization::Words& words);

/// The sentence for the first word that nobody took (CLI11's remaining
/// words): it is what the person mistyped. An option given a value it does
/// not take, one of another command, or one nobody knows, with the closest
/// known one; a command nobody knows, with the closest one; or an argument
/// too many. `command` is the command CLI11 took, or null.
std::string refuseLeftOverWord(const std::string& word, const CLI::App& app,
                               const CLI::App* command, const localization::Words& words);

/// The names of `app`'s commands, which a mistyped one is guessed from.
std::vector<std::string> commandNames(const CLI::App& app);

/// The command of `app` that CLI11 took, or null.
const CLI::App* selectedCommand(const CLI::App& app);

}  // namespace archvane::command_line
