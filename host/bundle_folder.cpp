// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/bundle_folder.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "base/program.h"
#include "base/text.h"
#include "plist/property_list_io.h"

namespace archvane::host {

namespace fs = std::filesystem;

// The checks run before the object exists, so a failed open leaves no half-built bundle behind.
// The language is picked here once and not changed later, which lets the lazily filled caches stay
// valid for the life of the bundle.
base::Result<std::unique_ptr<BundleFolder>> BundleFolder::open(const fs::path& path,
                                                               BundleFolderOptions options) {
    auto fail = [](std::string why) { return base::Error{base::kNoCode, std::move(why)}; };
    std::error_code ec;
    if (!fs::is_directory(path, ec)) return fail("No bundle at " + path.string() + ".");
    fs::path infoPath = path / "Contents" / "Info.plist";
    if (!fs::exists(infoPath, ec))
        return fail("The bundle " + path.string() + " has no Contents/Info.plist.");
    plist::ParseResult parsed = plist::parseFile(infoPath);
    if (!parsed) return fail("Cannot read the bundle's information: " + parsed.error().message);
    std::optional<platform::PlistDictionary> info = parsed->value.takeDictionary();
    if (!info)
        return fail("The bundle's information " + infoPath.string() + " is not a dictionary.");

    // The constructor is private, which rules out std::make_unique. m_path must be set before the
    // language is picked, since resourcesPath() and availableLanguages() read it.
    std::unique_ptr<BundleFolder> bundle(new BundleFolder());
    bundle->m_path = path;
    bundle->m_info = std::move(*info);
    bundle->m_log = options.log;

    const std::vector<std::string> preferred =
        options.languages.empty() ? preferredLanguages() : options.languages;
    // With no preference the pick is English when the bundle has it: one
    // test, rather than a listing of every language the bundle ships.
    if (preferred.empty() && fs::is_directory(bundle->resourcesPath() / "en.lproj", ec)) {
        bundle->m_language = "en";
    } else if (!bundle->availableLanguages().empty()) {
        // A bundle without any .lproj folder skips this and keeps an empty m_language, which
        // table() takes to mean that there is nothing to read.
        bundle->m_language = pickLanguage(bundle->availableLanguages(), preferred);
    }
    return bundle;
}

const std::vector<std::string>& BundleFolder::availableLanguages() const {
    // The optional tells "not listed yet" from "listed and found empty", so an empty result is not
    // listed again.
    if (m_available) return *m_available;
    std::vector<std::string> available;
    std::error_code ec;
    // With an error code, a Resources folder that is missing or cannot be opened gives an end
    // iterator, so the loop does not run and the list is empty.
    for (const auto& entry : fs::directory_iterator(resourcesPath(), ec)) {
        if (!entry.is_directory(ec) || entry.path().extension() != ".lproj") continue;
        available.push_back(entry.path().stem().string());
    }
    // The order of directory entries is unspecified; sorting makes the list the same for the same
    // folders.
    std::sort(available.begin(), available.end());
    return m_available.emplace(std::move(available));
}

// The reference returned stays valid while other tables are added, because a std::map does not
// move its elements.
const StringsTable& BundleFolder::table(const std::string& name) const {
    auto found = m_tables.find(name);
    if (found != m_tables.end()) return found->second;
    // Kept even when empty, so that a malformed table is reported once and
    // not on every lookup.
    StringsTable& table = m_tables[name];
    if (m_language.empty()) return table;
    fs::path file = resourcesPath() / (m_language + ".lproj") / (name + ".strings");
    std::error_code ec;
    // A missing file gives an empty table without a report; only a file that fails to parse is
    // reported.
    if (!fs::exists(file, ec)) return table;
    StringsParseResult parsed = parseStringsFile(file);
    if (parsed) {
        table = std::move(*parsed);
    } else {
        std::string line = "Cannot read the strings table " + file.string() + ": " +
                           parsed.error().message + " (its keys are shown untranslated)";
        if (m_log)
            m_log->writeLine(line);
        else
            std::fprintf(stderr, "%s: %s\n", base::programName().c_str(),
                         base::escapeForTerminal(line, base::Percent::Kept).c_str());
    }
    return table;
}

std::string BundleFolder::localizedStringForKey(const std::string& key, const std::string& value,
                                                const std::string& table) const {
    // The parameter hides the method of the same name, hence "this->".
    const StringsTable& strings = this->table(table.empty() ? "Localizable" : table);
    auto found = strings.find(key);
    if (found != strings.end()) return found->second;
    // For a key "Restart" that is not in the table, an empty value gives "Restart" and a value
    // "Reboot" gives "Reboot".
    return value.empty() ? key : value;
}

const platform::PlistDictionary& BundleFolder::localizedInfoDictionary() const {
    if (!m_localizedInfo) {
        // Starts from a copy of Info.plist, so keys without a translation keep their plain values.
        platform::PlistDictionary localized = m_info;
        for (const auto& [key, text] : table("InfoPlist")) localized[key] = text;
        m_localizedInfo = std::move(localized);
    }
    return *m_localizedInfo;
}

}  // namespace archvane::host
