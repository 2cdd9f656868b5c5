#pragma once

// A strict little JSON reader for the tests: it refuses anything that is
// not well-formed JSON, so a test that reads archvane's output also checks
// that the output is JSON.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace archvane::cli::testing {

struct Json {
    using Object = std::map<std::string, Json>;
    using Array = std::vector<Json>;
    std::variant<std::nullptr_t, bool, std::int64_t, std::string, Array, Object> value;

    bool isNull() const { return std::holds_alternative<std::nullptr_t>(value); }
    bool boolean() const { return std::get<bool>(value); }
    std::int64_t integer() const { return std::get<std::int64_t>(value); }
    const std::string& string() const { return std::get<std::string>(value); }
    const Array& array() const { return std::get<Array>(value); }
    const Object& object() const { return std::get<Object>(value); }
    /// The member `key` of an object; throws when absent.
    const Json& operator[](const std::string& key) const { return object().at(key); }
    const Json& operator[](std::size_t index) const { return array().at(index); }
};

/// Parses the whole text as one JSON value (surrounding white space
/// allowed); nothing, with the offset in `*error`, when it is not JSON.
std::optional<Json> parseJson(const std::string& text, std::string* error);

}  // namespace archvane::cli::testing
