/*
 * Reads JSON text by recursive descent, with one cursor that moves forward over the text and no
 * separate token step. parseJson builds a Reader for a single pass; document asks parseValue for
 * the outermost value, and parseValue hands objects, arrays and strings to methods of their own,
 * the first two of which call it again for nested values. A failure travels up as an empty
 * optional, while its message waits in the Reader until parseJson joins it with the place where
 * the cursor stopped.
 */
#include "json_reader.h"

namespace archvane::cli::testing {

namespace {

class Reader {
  public:
    explicit Reader(const std::string& text) : m_text(text) {}

    // After a good value the cursor must stand at the end of the text. Both "1 2" and "1.5" are
    // refused here, since the number ends after the 1 and something is left over.
    std::optional<Json> document() {
        std::optional<Json> value = parseValue();
        skipSpace();
        if (value && m_at != m_text.size()) return fail("trailing text");
        return value;
    }
    std::string error() const { return m_error + " at offset " + std::to_string(m_at); }

  private:
    // Keeps the first message, so a caller further out cannot replace the precise cause with a
    // vaguer one. The nullopt it returns converts to an empty Json as well as to an empty string
    // result.
    std::nullopt_t fail(const std::string& why) {
        if (m_error.empty()) m_error = why;
        return std::nullopt;
    }
    void skipSpace() {
        while (m_at < m_text.size() && (m_text[m_at] == ' ' || m_text[m_at] == '\n' ||
                                        m_text[m_at] == '\t' || m_text[m_at] == '\r'))
            ++m_at;
    }
    // White space is consumed even when the answer is false; the character that did not match
    // stays for the next attempt.
    bool take(char c) {
        skipSpace();
        if (m_at < m_text.size() && m_text[m_at] == c) {
            ++m_at;
            return true;
        }
        return false;
    }
    // Looks at the letters alone, not at what follows them: "trueish" gives true here, and the
    // "ish" left over is refused by whoever reads next.
    bool word(const char* w) {
        std::string s(w);
        if (m_text.compare(m_at, s.size(), s) != 0) return false;
        m_at += s.size();
        return true;
    }

    std::optional<Json> parseValue() {
        skipSpace();
        if (m_at >= m_text.size()) return fail("unexpected end");
        char c = m_text[m_at];
        if (c == '{') return parseObject();
        if (c == '[') return parseArray();
        if (c == '"') {
            auto s = parseString();
            if (!s) return std::nullopt;
            return Json{*s};
        }
        if (word("true")) return Json{true};
        if (word("false")) return Json{false};
        if (word("null")) return Json{nullptr};
        if (c == '-' || (c >= '0' && c <= '9')) {
            std::size_t start = m_at;
            if (c == '-') ++m_at;
            while (m_at < m_text.size() && m_text[m_at] >= '0' && m_text[m_at] <= '9') ++m_at;
            // A lone "-" leaves the cursor at start + 1, with no digit to convert.
            if (m_at == start || (m_text[start] == '-' && m_at == start + 1))
                return fail("bad number");
            return Json{std::int64_t{std::stoll(m_text.substr(start, m_at - start))}};
        }
        return fail("unexpected character");
    }

    // Expects the cursor on the opening brace. A comma commits the loop to another member, so
    // {"a":1,} fails with "expected a string" at the closing brace.
    std::optional<Json> parseObject() {
        ++m_at;
        Json::Object object;
        if (take('}')) return Json{object};
        do {
            skipSpace();
            auto key = parseString();
            if (!key) return std::nullopt;
            if (!take(':')) return fail("expected ':'");
            auto value = parseValue();
            if (!value) return std::nullopt;
            // emplace leaves an existing member alone and reports false, which turns a duplicate
            // key into an error instead of a silent loss.
            if (!object.emplace(*key, *value).second) return fail("repeated key " + *key);
        } while (take(','));
        if (!take('}')) return fail("expected '}'");
        return Json{object};
    }

    std::optional<Json> parseArray() {
        ++m_at;
        Json::Array array;
        if (take(']')) return Json{array};
        do {
            auto value = parseValue();
            if (!value) return std::nullopt;
            array.push_back(*value);
        } while (take(','));
        if (!take(']')) return fail("expected ']'");
        return Json{array};
    }

    // Splits the code point into groups of six bits behind a lead byte that tells the length.
    // U+00E9 takes two bytes: 0xC0 | 3 is 0xC3, and 0x80 | 0x29 is 0xA9.
    void appendUtf8(std::string& out, std::uint32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    std::optional<std::string> parseString() {
        if (m_at >= m_text.size() || m_text[m_at] != '"') return fail("expected a string");
        ++m_at;
        std::string out;
        while (m_at < m_text.size()) {
            // Unsigned, because a UTF-8 byte of 0x80 or above could be negative as a plain char
            // and be taken for a control character below.
            unsigned char c = static_cast<unsigned char>(m_text[m_at++]);
            if (c == '"') return out;
            if (c < 0x20) return fail("raw control character in a string");
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            // A backslash as the last character leaves the loop and is reported as an unterminated
            // string.
            if (m_at >= m_text.size()) break;
            char e = m_text[m_at++];
            switch (e) {
                case '"':
                    out += '"';
                    break;
                case '\\':
                    out += '\\';
                    break;
                case '/':
                    out += '/';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'u': {
                    if (m_at + 4 > m_text.size()) return fail("short \\u escape");
                    std::uint32_t cp =
                        static_cast<std::uint32_t>(std::stoul(m_text.substr(m_at, 4), nullptr, 16));
                    m_at += 4;
                    appendUtf8(out, cp);
                    break;
                }
                default:
                    return fail("bad escape");
            }
        }
        return fail("unterminated string");
    }

    // A reference, not a copy: the text has to outlive the Reader.
    const std::string& m_text;
    std::size_t m_at = 0;
    std::string m_error;
};

}  // namespace

std::optional<Json> parseJson(const std::string& text, std::string* error) {
    Reader reader(text);
    std::optional<Json> value = reader.document();
    // On success `*error` keeps what it held, and a caller that does not want the message may pass
    // null.
    if (!value && error) *error = reader.error();
    return value;
}

}  // namespace archvane::cli::testing
