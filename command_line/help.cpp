// SPDX-License-Identifier: GPL-3.0-or-later
#include "command_line/help.h"

#include <utility>

#include "base/line_breaks.h"

namespace archvane::command_line {

HelpFormatter::HelpFormatter(const localization::Words& words, std::string_view program,
                             std::size_t columnWidth, UsageOf usageOf)
    : m_words(words), m_program(program), m_usageOf(std::move(usageOf)) {
    label("Usage", words.text("Usage"));
    label("Options", words.text("Options"));
    label("Positionals", words.text("Arguments"));
    label("Subcommands", words.text("Commands"));
    column_width(columnWidth);
}

std::string HelpFormatter::make_help(const CLI::App* app, std::string name,
                                     CLI::AppFormatMode mode) const {
    std::string text = CLI::Formatter::make_help(app, std::move(name), mode);
    // CLI11 ends each group's head with ":"; the language says how a label
    // ends ("Options :", "オプション：").
    for (const char* label : {"Options", "Arguments", "Commands"}) {
        const std::string head = "\n" + m_words.text(label) + ":\n";
        const std::string said = "\n" + m_words.format("%1:", {m_words.text(label)}) + "\n";
        for (std::size_t at = text.find(head); at != std::string::npos;
             at = text.find(head, at + said.size()))
            text.replace(at, head.size(), said);
    }
    return text;
}

std::string HelpFormatter::make_usage(const CLI::App* app, std::string) const {
    // The placeholders of a usage line (COMMAND, NAME, [OPTIONS]) are words
    // too; a line too long for the terminal goes on below the program's name.
    const std::string head = m_words.format("Usage: %1", {""});
    const std::size_t start = base::terminalColumns(head);
    return head + base::wrapForTerminal(m_usageOf(*app), start, start + m_program.size() + 1) +
           "\n";
}

std::string HelpFormatter::make_description(const CLI::App* app) const {
    const std::string& description = app->get_description();
    return description.empty() ? std::string() : base::wrapForTerminal(description, 0, 0) + "\n";
}

std::string HelpFormatter::make_footer(const CLI::App* app) const {
    const std::string& footer = app->get_footer();
    return footer.empty() ? std::string() : base::wrapForTerminal(footer, 0, 0) + "\n";
}

std::string HelpFormatter::make_option_name(const CLI::Option* option, bool positional) const {
    if (positional) return m_words.text(option->get_name(true, false));
    std::string name = option->get_name(false, true);
    // A flag's default value ("--json{line}") is not for the reader.
    if (std::size_t brace = name.find('{'); brace != std::string::npos) {
        std::size_t end = name.find('}', brace);
        name.erase(brace, end == std::string::npos ? std::string::npos : end - brace + 1);
    }
    return name;
}

std::string HelpFormatter::make_option(const CLI::Option* option, bool positional) const {
    return base::helpRow(make_option_name(option, positional) + make_option_opts(option),
                         make_option_desc(option), get_column_width());
}

std::string HelpFormatter::make_option_opts(const CLI::Option* option) const {
    // As it is typed: no "Excludes: --no", no "REQUIRED".
    if (!option->get_option_text().empty()) return option->get_option_text();
    if (option->get_type_size() == 0) return {};
    return " " + option->get_type_name();
}

std::string HelpFormatter::make_subcommand(const CLI::App* sub) const {
    // A command is a row: its name and what it does.
    return base::helpRow(sub->get_name(), sub->get_description(), get_column_width());
}

void groupOptions(CLI::App& app, const localization::Words& words) {
    const std::string group = words.text("Options");
    for (CLI::Option* option : app.get_options()) option->group(group);
}

std::string helpOf(const CLI::App& shown) {
    std::string text =
        shown.get_formatter()->make_help(&shown, shown.get_name(), CLI::AppFormatMode::Normal);
    if (!text.empty() && text.back() != '\n') text += '\n';
    return text;
}

}  // namespace archvane::command_line
