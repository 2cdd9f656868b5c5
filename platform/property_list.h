// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The property-list value type the whole system speaks: what the firmware
// variables, the boot configuration file, the bundle's information and the
// interface resource are read into. Parsing and writing live behind the
// property-list module (plist/); this header only declares the values.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace archvane::platform {

class PlistValue;

using PlistDictionary = std::map<std::string, PlistValue>;
using PlistArray = std::vector<PlistValue>;
using PlistData = std::vector<std::uint8_t>;

/// A point in time, as property lists store it: seconds since
/// 2001-01-01 00:00:00 UTC.
struct PlistDate {
    double secondsSinceReferenceDate = 0;
    friend bool operator==(const PlistDate&, const PlistDate&) = default;
};

/// One property-list value: dictionary, array, string, integer, real,
/// boolean, date or data.
class PlistValue {
  public:
    using Storage = std::variant<PlistDictionary, PlistArray, std::string, std::int64_t, double,
                                 bool, PlistDate, PlistData>;

    PlistValue() : m_storage(PlistDictionary{}) {}
    PlistValue(PlistDictionary v) : m_storage(std::move(v)) {}
    PlistValue(PlistArray v) : m_storage(std::move(v)) {}
    PlistValue(std::string v) : m_storage(std::move(v)) {}
    PlistValue(const char* v) : m_storage(std::string(v)) {}
    PlistValue(std::int64_t v) : m_storage(v) {}
    PlistValue(int v) : m_storage(std::int64_t{v}) {}
    PlistValue(double v) : m_storage(v) {}
    PlistValue(bool v) : m_storage(v) {}
    PlistValue(PlistDate v) : m_storage(v) {}
    PlistValue(PlistData v) : m_storage(std::move(v)) {}

    const Storage& storage() const { return m_storage; }

    bool isDictionary() const { return std::holds_alternative<PlistDictionary>(m_storage); }
    bool isArray() const { return std::holds_alternative<PlistArray>(m_storage); }
    bool isString() const { return std::holds_alternative<std::string>(m_storage); }
    bool isInteger() const { return std::holds_alternative<std::int64_t>(m_storage); }
    bool isReal() const { return std::holds_alternative<double>(m_storage); }
    bool isBoolean() const { return std::holds_alternative<bool>(m_storage); }
    bool isDate() const { return std::holds_alternative<PlistDate>(m_storage); }
    bool isData() const { return std::holds_alternative<PlistData>(m_storage); }

    /// The value as that type, or null when it holds another type.
    const PlistDictionary* dictionary() const { return std::get_if<PlistDictionary>(&m_storage); }
    const PlistArray* array() const { return std::get_if<PlistArray>(&m_storage); }
    const std::string* string() const { return std::get_if<std::string>(&m_storage); }
    const std::int64_t* integer() const { return std::get_if<std::int64_t>(&m_storage); }
    const double* real() const { return std::get_if<double>(&m_storage); }
    const bool* boolean() const { return std::get_if<bool>(&m_storage); }
    const PlistDate* date() const { return std::get_if<PlistDate>(&m_storage); }
    const PlistData* data() const { return std::get_if<PlistData>(&m_storage); }

    /// The dictionary moved out of the value, which then holds an empty one;
    /// nothing, and the value unchanged, when it holds another type. For the
    /// reader that keeps only the dictionary of what it parsed: no copy.
    std::optional<PlistDictionary> takeDictionary() {
        PlistDictionary* entries = std::get_if<PlistDictionary>(&m_storage);
        if (!entries) return std::nullopt;
        return std::move(*entries);
    }

    friend bool operator==(const PlistValue&, const PlistValue&) = default;

  private:
    Storage m_storage;
};

/// The entry `key` of `dictionary`, or null.
inline const PlistValue* find(const PlistDictionary& dictionary, const std::string& key) {
    auto it = dictionary.find(key);
    return it == dictionary.end() ? nullptr : &it->second;
}

/// The entry `key` of `dictionary` when it is a string, or null.
inline const std::string* findString(const PlistDictionary& dictionary, const std::string& key) {
    const PlistValue* value = find(dictionary, key);
    return value ? value->string() : nullptr;
}

}  // namespace archvane::platform
