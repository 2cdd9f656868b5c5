// SPDX-License-Identifier: GPL-3.0-or-later
#include "localization/strings_table.h"

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "base/files.h"
#include "base/utf8.h"

namespace archvane::localization {

namespace {

// A table larger than this is refused before it is read: the pane's tables
// are a few kilobytes, and nothing else should be trusted to fit.
constexpr std::size_t kMaxTableBytes = 16 * 1024 * 1024;

// Stands for the end of the text. It lies above U+10FFFF, the highest value decode() can produce
// from UTF-16, so peek() can return it in place of a character.
constexpr char32_t kEnd = 0xFFFFFFFF;

// On failure `text` holds only what was decoded before the bad byte or unit, so `error` has to be
// looked at first.
struct DecodeResult {
    std::u32string text;
    std::string error;  // with its line, when not empty
};

// The text as code points: UTF-16 (either order) when it starts with a
// byte-order mark, else UTF-8, with or without its mark.
DecodeResult decode(std::span<const std::uint8_t> bytes) {
    DecodeResult result;
    result.text.reserve(bytes.size());  // at most one code point per byte
    std::size_t line = 1;
    // Gives the result with its error as "LINE: what"; parseStringsTable() puts the file's name
    // and a colon before it. The line is the one reached so far, since `line` grows with each
    // decoded '\n'.
    auto failAt = [&](const std::string& what) {
        result.error = std::to_string(line) + ": " + what;
        return result;
    };
    const std::size_t n = bytes.size();
    if (n >= 2 &&
        ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF))) {
        const bool little = bytes[0] == 0xFF;
        // Joins two bytes into one unit in the order the mark gave. It reads bytes[i + 1], so the
        // caller must have checked that this byte exists.
        auto unitAt = [&](std::size_t i) -> char32_t {
            return little ? (bytes[i] | bytes[i + 1] << 8) : (bytes[i] << 8 | bytes[i + 1]);
        };
        for (std::size_t i = 2; i + 1 < n; i += 2) {
            char32_t unit = unitAt(i);
            // A low surrogate is valid only as the second half of a pair, and the branch below
            // consumes those, so one met here has no partner.
            if (unit >= 0xDC00 && unit <= 0xDFFF) return failAt("a lone UTF-16 surrogate");
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                // The low half takes the bytes i + 2 and i + 3; both must exist before unitAt()
                // reads them.
                if (i + 3 >= n) return failAt("a lone UTF-16 surrogate");
                const char32_t low = unitAt(i + 2);
                if (low < 0xDC00 || low > 0xDFFF) return failAt("a lone UTF-16 surrogate");
                // Each half carries ten bits of the code point above 0x10000. D83D DE00 gives
                // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
            if (unit == '\n') ++line;
            result.text.push_back(unit);
        }
        // The loop stops before an odd last byte, which is reported here and not dropped in
        // silence. The mark's two bytes are part of n and do not change whether it is odd.
        if (n % 2 != 0) return failAt("the UTF-16 text ends in half a character");
        return result;
    }
    std::size_t i = n >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF ? 3 : 0;
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), n);
    while (i < n) {
        // A length of 0 means no valid sequence starts at i. Stopping there also keeps the loop
        // from standing still, as i grows by this length.
        const std::size_t length = base::utf8Length(text, i);
        if (length == 0) return failAt("the text is not valid UTF-8");
        const char32_t codePoint = base::codePointOf(text.substr(i, length));
        if (codePoint == '\n') ++line;
        result.text.push_back(codePoint);
        i += length;
    }
    return result;
}

// The characters a key or value may have without quotes. '/' is among them, so a comment right
// after an unquoted word needs a space before it: in "a//b" the slashes belong to the word.
bool isUnquotedChar(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == '-' || c == '$' || c == ':' || c == '/';
}

// The digit's value, 0 to 15, or -1 for anything else, kEnd included; readUnit() ends its run of
// digits on the -1.
int hexDigit(char32_t c) {
    if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
    return -1;
}

// One pass over the code points, no recursion: a table is a flat list of
// entries, so the parser's memory and stack do not grow with its nesting.
class Parser {
  public:
    // Keeps references to both arguments, so they must outlive the parser.
    Parser(const std::u32string& text, const std::string& fileName)
        : m_text(text), m_fileName(fileName) {}

    // Reads entries until the end of the text, skipping space and comments before each token. The
    // first error ends the parse and the entries read so far are dropped; a text with no entries
    // gives an empty table.
    StringsParseResult run() {
        StringsTable table;
        for (;;) {
            if (!skipSpaceAndComments()) return failure();
            if (peek() == kEnd) break;
            // Kept for the length error below: by then m_line may have moved on, as a value can
            // span several lines.
            const std::size_t entryLine = m_line;
            std::string key;
            if (!readString(key, "a key")) return failure();
            if (!skipSpaceAndComments()) return failure();
            std::string value;
            if (peek() == ';') {
                value = key;  // `"key";` stands for `"key" = "key";`
            } else {
                if (peek() != '=') return failure("expected '=' or ';' after the key");
                advance();
                if (!skipSpaceAndComments()) return failure();
                if (!readString(value, "a value")) return failure();
                if (!skipSpaceAndComments()) return failure();
                if (peek() != ';') return failure("expected ';'");
            }
            advance();
            // Measured after the escapes are resolved, in UTF-8 bytes; exactly kMaxTextBytes still
            // passes. A key used as its own value is measured too.
            if (value.size() > kMaxTextBytes) {
                fail("a text longer than " + std::to_string(kMaxTextBytes) + " bytes", entryLine);
                return failure();
            }
            // When a key occurs twice, the later entry wins.
            table.insert_or_assign(std::move(key), std::move(value));
        }
        return table;
    }

  private:
    // Looking past the end is allowed and gives kEnd, so callers can test peek(1) without a check
    // of their own.
    char32_t peek(std::size_t ahead = 0) const {
        return m_position + ahead < m_text.size() ? m_text[m_position + ahead] : kEnd;
    }
    // Counts a line only when its '\n' is passed, so m_line is the line of the character peek()
    // shows. Every step through the text must go through here to keep the two together.
    void advance() {
        if (m_position < m_text.size() && m_text[m_position] == '\n') ++m_line;
        ++m_position;
    }

    // Records the error and returns false, so that a reader can end with `return fail(...)`. Only
    // the first error is kept; a `line` of 0 means the current one.
    bool fail(const std::string& what, std::size_t line = 0) {
        if (m_error.empty()) {
            m_error = m_fileName + ":" + std::to_string(line ? line : m_line) + ": " + what;
        }
        return false;
    }
    // Turns the recorded error into the result. Called without `what`, it relies on the helper
    // that returned false having called fail() already.
    StringsParseResult failure(const std::string& what = {}) {
        if (!what.empty()) fail(what);
        return base::Error{base::kInvalidData, m_error};
    }

    // False only for a block comment left open. The end of the text counts as success, so callers
    // look at peek() next. A // comment stops before its '\n', which the next round takes as
    // space.
    bool skipSpaceAndComments() {
        for (;;) {
            const char32_t c = peek();
            // U+FEFF counts as space, so a byte-order mark between tokens does no harm.
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' ||
                c == 0xFEFF) {
                advance();
            } else if (c == '/' && peek(1) == '*') {
                const std::size_t startLine = m_line;
                advance();
                advance();
                while (!(peek() == '*' && peek(1) == '/')) {
                    if (peek() == kEnd) return fail("a comment that is never closed", startLine);
                    advance();
                }
                advance();
                advance();
            } else if (c == '/' && peek(1) == '/') {
                while (peek() != '\n' && peek() != kEnd) advance();
            } else {
                return true;
            }
        }
    }

    // Appends to `out`, which the callers pass in empty. `what` names the expected token in the
    // error. An unquoted word has at least one character; only a quoted string can be empty.
    bool readString(std::string& out, const char* what) {
        const char32_t c = peek();
        if (c == '"') return readQuoted(out);
        if (c != kEnd && isUnquotedChar(c)) {
            while (isUnquotedChar(peek())) {
                base::appendUtf8(out, peek());
                advance();
            }
            return true;
        }
        if (c == kEnd) return fail(std::string("expected ") + what + ", found the end of the file");
        return fail(std::string("expected ") + what);
    }

    // A \U escape: up to four hex digits, one UTF-16 unit.
    bool readUnit(char32_t& unit) {
        unit = 0;
        int digits = 0;
        // Stops after four digits or at the first other character: "\U00e9e" is U+00E9 followed by
        // a plain "e", and "\U41;" is U+0041 followed by ";".
        while (digits < 4 && hexDigit(peek()) >= 0) {
            unit = unit << 4 | static_cast<char32_t>(hexDigit(peek()));
            advance();
            ++digits;
        }
        if (digits == 0) return fail("\\U needs hexadecimal digits");
        return true;
    }

    // Expects peek() to be at the opening quote. Line breaks may stand in the string as they are,
    // so an unterminated one can run to the end of the text; its error names the line where it
    // began.
    bool readQuoted(std::string& out) {
        const std::size_t startLine = m_line;
        advance();  // the opening quote
        for (;;) {
            const char32_t c = peek();
            if (c == kEnd) return fail("unterminated string", startLine);
            advance();
            if (c == '"') return true;
            if (c != '\\') {
                base::appendUtf8(out, c);
                continue;
            }
            const char32_t e = peek();
            // Tested before advance(), so that a backslash as the last character is reported as an
            // unterminated string and not as an unknown escape.
            if (e == kEnd) return fail("unterminated string", startLine);
            advance();
            switch (e) {
                case '"':
                case '\\':
                case '\'':
                    out.push_back(static_cast<char>(e));
                    break;
                case 'n':
                    out.push_back('\n');
                    break;
                case 't':
                    out.push_back('\t');
                    break;
                case 'r':
                    out.push_back('\r');
                    break;
                case 'a':
                    out.push_back('\a');
                    break;
                case 'b':
                    out.push_back('\b');
                    break;
                case 'f':
                    out.push_back('\f');
                    break;
                case 'v':
                    out.push_back('\v');
                    break;
                case '\n':
                    out.push_back('\n');
                    break;  // an escaped line break
                case 'U': {
                    char32_t unit = 0;
                    if (!readUnit(unit)) return false;
                    // A pair starts with its high half, so a low half in first place has nothing
                    // to join.
                    if (unit >= 0xDC00 && unit <= 0xDFFF)
                        return fail("a lone UTF-16 surrogate in \\U");
                    if (unit >= 0xD800 && unit <= 0xDBFF) {
                        char32_t low = 0;
                        // The second half must follow at once as another \U escape. "\Ud834\Udd1e"
                        // gives 0x10000 + (0x34 << 10) + 0x11E = 0x1D11E, written as one
                        // character.
                        if (peek() != '\\' || peek(1) != 'U') {
                            return fail("a lone UTF-16 surrogate in \\U");
                        }
                        advance();
                        advance();
                        if (!readUnit(low)) return false;
                        if (low < 0xDC00 || low > 0xDFFF) {
                            return fail("a lone UTF-16 surrogate in \\U");
                        }
                        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                    }
                    base::appendUtf8(out, unit);
                    break;
                }
                default:
                    if (e >= '0' && e <= '7') {
                        // Up to three octal digits: a code point up to U+00FF.
                        char32_t value = e - '0';
                        // "\351" gives 3, then 3 * 8 + 5 = 29, then 29 * 8 + 1 = 233, which is
                        // U+00E9 and takes two bytes in UTF-8.
                        for (int i = 0; i < 2 && peek() >= '0' && peek() <= '7'; ++i) {
                            value = value * 8 + (peek() - '0');
                            advance();
                        }
                        // Three digits can reach 511 ("\777"), beyond the one byte an octal escape
                        // stands for.
                        if (value > 0xFF) return fail("an octal escape above \\377");
                        base::appendUtf8(out, value);
                        break;
                    }
                    return fail("unknown escape \\" + [&] {
                        std::string s;
                        base::appendUtf8(s, e);
                        return s;
                    }());
            }
        }
    }

    const std::u32string& m_text;
    const std::string& m_fileName;
    // An index into code points, not bytes; it never goes back.
    std::size_t m_position = 0;
    std::size_t m_line = 1;
    std::string m_error;
};

}  // namespace

StringsParseResult parseStringsTable(std::span<const std::uint8_t> bytes,
                                     const std::string& fileName) {
    // Checked here as well as in the file's read, for callers that bring bytes of their own. It
    // comes before decode(), whose text takes four bytes for each code point.
    if (bytes.size() > kMaxTableBytes)
        return base::Error{EFBIG, fileName + ": the table is larger than " +
                                      std::to_string(kMaxTableBytes) + " bytes"};
    const DecodeResult decoded = decode(bytes);
    if (!decoded.error.empty())
        return base::Error{base::kInvalidData, fileName + ":" + decoded.error};
    // `decoded` and `fileName` outlive this temporary parser, which only refers to them.
    return Parser(decoded.text, fileName).run();
}

// The size limit goes along with the read. A failed read's error is passed on as it is; errors in
// the text begin with the path.
StringsParseResult parseStringsFile(const std::filesystem::path& path) {
    base::Result<base::Bytes> bytes = base::readFile(path, kMaxTableBytes);
    if (!bytes) return std::move(bytes).error();
    return parseStringsTable(*bytes, path.string());
}

}  // namespace archvane::localization
