// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A bundle folder on disk as the platform's Bundle: Contents/Info.plist and
// the strings tables of the <lang>.lproj folders under Contents/Resources.

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "host/host_words.h"
#include "platform/bundle.h"
#include "platform/host_services.h"

namespace archvane::host {

struct BundleFolderOptions {
    /// The languages the user prefers, most preferred first; empty: from the
    /// locale.
    std::vector<std::string> languages = {};
    /// Where a strings table that cannot be read is reported (once per
    /// table); null: standard error.
    platform::SystemLog* log = nullptr;
};

class BundleFolder final : public platform::Bundle {
  public:
    /// Opens the bundle at `path`: it must be a folder holding a readable
    /// Contents/Info.plist that is a dictionary. An error with a description
    /// otherwise.
    static base::Result<std::unique_ptr<BundleFolder>> open(const std::filesystem::path& path,
                                                            BundleFolderOptions options);

    std::string bundlePath() const override { return m_path.string(); }
    const platform::PlistDictionary& infoDictionary() const override { return m_info; }
    const platform::PlistDictionary& localizedInfoDictionary() const override;
    std::string localizedStringForKey(const std::string& key, const std::string& value,
                                      const std::string& table) const override;

    /// The language picked from the bundle's <lang>.lproj folders; empty when
    /// it has none.
    const std::string& language() const { return m_language; }
    /// The languages the bundle ships, sorted (listed on first use).
    const std::vector<std::string>& availableLanguages() const;
    /// Contents/Resources.
    std::filesystem::path resourcesPath() const { return m_path / "Contents" / "Resources"; }

  private:
    BundleFolder() = default;
    /// The table `name` of the picked language, read on first use and kept;
    /// empty when missing or unreadable.
    const StringsTable& table(const std::string& name) const;

    std::filesystem::path m_path;
    platform::PlistDictionary m_info;
    std::string m_language;
    mutable std::optional<std::vector<std::string>> m_available;
    platform::SystemLog* m_log = nullptr;
    mutable std::map<std::string, StringsTable> m_tables;
    mutable std::optional<platform::PlistDictionary> m_localizedInfo;
};

}  // namespace archvane::host
