// SPDX-License-Identifier: GPL-3.0-or-later
#include "localization/languages.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace archvane::localization {

namespace {

// "de_DE.UTF-8@euro" → "de_DE"
std::string withoutCodesetAndModifier(std::string_view name) {
    const std::size_t cut = name.find_first_of(".@");
    return std::string(name.substr(0, cut));
}

bool isCLocale(std::string_view name) {
    return name == "C" || name == "POSIX" || name.starts_with("C.") || name.starts_with("C@");
}

std::string normalized(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        if (c == '-') c = '_';
    }
    return out;
}

std::string languagePart(std::string_view name) {
    return std::string(name.substr(0, name.find_first_of("_-")));
}

const char* systemGetenv(const char* name) {
    return std::getenv(name);
}

}  // namespace

std::vector<std::string> preferredLanguages(const char* (*getenv)(const char*)) {
    if (!getenv) getenv = systemGetenv;
    auto variable = [&](const char* name) -> std::string_view {
        const char* value = getenv(name);
        return value ? std::string_view(value) : std::string_view();
    };
    // The locale of messages: the first of these that is set and not empty.
    std::string_view locale;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        locale = variable(name);
        if (!locale.empty()) break;
    }
    // As the C library does, LANGUAGE does not count under the plain C
    // locale (ASCII only, or no locale at all): messages stay untranslated.
    // Under C.UTF-8, the default of many systems, it does count, so that
    // LANGUAGE=de alone gives German.
    if (locale.empty() || locale == "C" || locale == "POSIX") return {};
    std::vector<std::string_view> names;
    const std::string_view language = variable("LANGUAGE");
    if (!language.empty()) {
        std::size_t start = 0;
        while (start <= language.size()) {
            const std::size_t colon = std::min(language.find(':', start), language.size());
            names.push_back(language.substr(start, colon - start));
            start = colon + 1;
        }
    } else {
        names.push_back(locale);
    }
    std::vector<std::string> preferred;
    auto add = [&](std::string name) {
        if (name.empty() || isCLocale(name)) return;
        for (const auto& known : preferred) {
            if (known == name) return;
        }
        preferred.push_back(std::move(name));
    };
    for (std::string_view name : names) {
        const std::string full = withoutCodesetAndModifier(name);
        add(full);
        add(languagePart(full));
    }
    return preferred;
}

std::string pickLanguage(const std::vector<std::string>& available,
                         const std::vector<std::string>& preferred) {
    auto find = [&](const std::string& wanted) -> const std::string* {
        for (const auto& name : available) {
            if (normalized(name) == normalized(wanted)) return &name;
        }
        return nullptr;
    };
    for (const auto& wanted : preferred) {
        if (const std::string* exact = find(wanted)) return *exact;
        if (const std::string* language = find(languagePart(wanted))) return *language;
    }
    if (const std::string* english = find("en")) return *english;
    return available.empty() ? std::string() : available.front();
}

}  // namespace archvane::localization
