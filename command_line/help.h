// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The help of a program's command line (archvane, archvane-gui, macsim), as
// CLI11 lays it out but in the program's words: the labels translated and
// ended as the language ends a label ("Options :", "オプション："), each
// option shown as it is typed ("--json[=pretty]", "--user NAME"), the usage
// lines written out by each program so that they show a command's real
// shape, and every line within a terminal's width, broken as the window
// breaks its labels.

#include <CLI/CLI.hpp>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "localization/words.h"

namespace archvane::command_line {

class HelpFormatter final : public CLI::Formatter {
  public:
    /// The usage line of the program or of one of its commands, in the
    /// program's words ("archvane [OPTIONS] status"), without "Usage: ".
    using UsageOf = std::function<std::string(const CLI::App& shown)>;

    /// `words` must outlive the formatter. `program` ("archvane") is where
    /// a usage line too long for the terminal goes on below; `columnWidth`
    /// is the width of the column of names in the lists of options and
    /// commands.
    HelpFormatter(const localization::Words& words, std::string_view program,
                  std::size_t columnWidth, UsageOf usageOf);

    std::string make_help(const CLI::App* app, std::string name,
                          CLI::AppFormatMode mode) const override;
    std::string make_usage(const CLI::App* app, std::string name) const override;
    std::string make_description(const CLI::App* app) const override;
    std::string make_footer(const CLI::App* app) const override;
    std::string make_option_name(const CLI::Option* option, bool positional) const override;
    std::string make_option(const CLI::Option* option, bool positional) const override;
    std::string make_option_opts(const CLI::Option* option) const override;
    std::string make_subcommand(const CLI::App* sub) const override;

  private:
    const localization::Words& m_words;
    std::string m_program;
    UsageOf m_usageOf;
};

/// Puts every option of `app` in the group "Options", in `words`: CLI11
/// heads each list by its options' own group names. The positionals too:
/// one left in CLI11's own group would end the list of groups with an empty
/// one, which CLI11 marks with a blank line.
void groupOptions(CLI::App& app, const localization::Words& words);

/// The help of `shown`, the program or one of its commands, ending in a line
/// end. CLI11's own help() would show the selected command's (the help
/// command's) rather than the one asked about.
std::string helpOf(const CLI::App& shown);

}  // namespace archvane::command_line
