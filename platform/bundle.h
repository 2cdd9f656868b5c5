// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A bundle as the pane sees it: its information and its strings tables.

#include <optional>
#include <string>

#include "platform/property_list.h"

namespace archvane::platform {

class Bundle {
  public:
    virtual ~Bundle() = default;

    /// The bundle folder, e.g. ".../Archvane.prefPane".
    virtual std::string bundlePath() const = 0;

    /// Contents/Info.plist.
    virtual const PlistDictionary& infoDictionary() const = 0;
    /// The information with the current language's InfoPlist.strings laid
    /// over it.
    virtual const PlistDictionary& localizedInfoDictionary() const = 0;

    /// The translation of `key` in the strings table `table` of the current
    /// language; `value` when the key is missing and `value` is not empty;
    /// otherwise `key` unchanged.
    virtual std::string localizedStringForKey(const std::string& key, const std::string& value,
                                              const std::string& table) const = 0;
};

/// The string under `key` in `dictionary`, or nothing.
inline std::optional<std::string> stringForKey(const PlistDictionary& dictionary,
                                               const std::string& key) {
    const std::string* value = findString(dictionary, key);
    return value ? std::optional<std::string>(*value) : std::nullopt;
}

}  // namespace archvane::platform
