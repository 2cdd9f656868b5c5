#pragma once

// A small JSON writer for the headless host's report: objects, arrays,
// strings, numbers, booleans and null, with correct string escaping.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace archvane::cli {

/// `text` as a JSON string literal, quotes included. UTF-8 passes through;
/// control characters, the quote and the backslash are escaped; bytes that
/// are not valid UTF-8 become U+FFFD, so the output is always valid JSON.
std::string jsonQuote(std::string_view text);

/// Writes one JSON value. Calls must nest properly: key() only directly in
/// an object, before each of its values.
class JsonWriter {
  public:
    JsonWriter& beginObject();
    JsonWriter& endObject();
    JsonWriter& beginArray();
    JsonWriter& endArray();
    JsonWriter& key(std::string_view name);
    JsonWriter& value(std::string_view text);
    JsonWriter& value(const char* text) { return value(std::string_view(text)); }
    JsonWriter& value(bool flag);
    JsonWriter& value(std::int64_t number);
    JsonWriter& value(int number) { return value(static_cast<std::int64_t>(number)); }
    JsonWriter& null();

    /// The text written so far.
    const std::string& text() const { return m_text; }

  private:
    void beforeValue();

    std::string m_text;
    // One entry per open container: whether it already holds an element.
    std::vector<bool> m_hasElement;
    bool m_afterKey = false;
};

}  // namespace archvane::cli
