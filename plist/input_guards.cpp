// SPDX-License-Identifier: GPL-3.0-or-later
#include "plist/input_guards.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace archvane::plist {

namespace {

// The walk over binary objects recurses once per nesting level; whatever
// limit a caller asks for, it stays within a stack depth that is safe on
// every thread.
constexpr std::size_t kDeepestSupported = 4096;

// The XML and the binary check both take their bound from here, and their messages name the
// result: a caller asking for 10000 levels gets, and reads about, 4096.
std::size_t effectiveDepth(const ParseLimits& limits) {
    return std::min(limits.maxDepth, kDeepestSupported);
}

std::string depthError(std::size_t maxDepth) {
    return "the property list is nested deeper than " + std::to_string(maxDepth) + " levels";
}

std::string nodesError(std::size_t maxNodes) {
    return "the property list holds more than " + std::to_string(maxNodes) + " values";
}

// Every refusal in this file goes out with the same code, so only the text tells one cause from
// another.
base::Error refused(std::string why) {
    return base::Error{base::kInvalidData, std::move(why)};
}

// ---------------------------------------------------------------- XML

bool isXmlSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && isXmlSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isXmlSpace(s.back())) s.remove_suffix(1);
    return s;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Gives -1 for anything but a hex digit, which the caller tests before it uses the value as a
// number.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// libplist reads <integer> with base detection (a leading 0 means octal) into
// 64 unsigned bits, so "010" would read as 8 and 2^64-1 as -1. Only text
// with one unambiguous int64 reading passes.
std::string checkIntegerText(std::string_view raw) {
    std::string_view s = trim(raw);
    // Made before the sign is stripped, so a message shows the number as written; cut at 40
    // characters so that a huge element cannot fill it.
    const std::string quoted = "<integer>" + std::string(s.substr(0, 40)) + "</integer>";
    bool negative = false;
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return quoted + " is not an integer";
    // The largest magnitude allowed: 2^63 after a minus sign, 2^63-1 otherwise. So
    // -9223372036854775808 passes while 9223372036854775808 does not.
    const std::uint64_t limit =
        negative ? std::uint64_t{1} << 63 : std::uint64_t{std::numeric_limits<std::int64_t>::max()};
    std::uint64_t value = 0;
    unsigned base = 10;
    // A bare "0x" has no digits, fails the size test here and falls to the leading-zero refusal
    // below. A single "0" fails both tests and is read as plain decimal.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    } else if (s.size() > 1 && s[0] == '0') {
        return quoted + " has a leading zero, which readers take as octal or decimal";
    }
    for (char c : s) {
        const int digit = base == 16 ? hexValue(c) : (isDigit(c) ? c - '0' : -1);
        if (digit < 0) return quoted + " is not an integer";
        // Asks whether value * base + digit would pass the limit, without computing it and
        // overflowing. With limit 9223372036854775807 and value 922337203685477580, digit 7 gives
        // a quotient of 922337203685477580 and passes; digit 8 gives 922337203685477579 and is
        // refused.
        if (value > (limit - static_cast<unsigned>(digit)) / base) {
            return quoted + " is outside the 64-bit signed range";
        }
        value = value * base + static_cast<unsigned>(digit);
    }
    // An empty string means no problem; checkXml turns any other text into a refusal.
    return {};
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian). A day
// past the month's end counts on into the next month, as the day numbers do.
std::int64_t daysFromCivil(unsigned y, unsigned m, unsigned d) {
    using namespace std::chrono;
    // The caller has already held the month to 1 through 12, which the conversion needs for a
    // defined result. The day may overshoot: 30 February 2001 comes out as 2 March 2001.
    const year_month_day date{year{static_cast<int>(y)}, month{m}, day{d}};
    return sys_days(date).time_since_epoch().count();
}

// libplist keeps dates as 32-bit seconds since 2001-01-01 in its interface:
// a date it cannot hold would come back as another date.
std::string checkDateText(std::string_view raw) {
    const std::string_view s = trim(raw);
    const std::string quoted = "<date>" + std::string(s.substr(0, 40)) + "</date>";
    // YYYY-MM-DDTHH:MM:SS, optional fraction, Z
    const char* kPattern = "dddd-dd-ddTdd:dd:dd";
    const std::size_t patternLength = std::strlen(kPattern);
    // The pattern is 19 characters long and the final Z makes 20, so the index loop below cannot
    // run past the text.
    if (s.size() < patternLength + 1 || s.back() != 'Z') return quoted + " is not a date";
    for (std::size_t i = 0; i < patternLength; ++i) {
        // A 'd' in the pattern accepts any digit; every other pattern character must appear as it
        // is.
        if (kPattern[i] == 'd' ? !isDigit(s[i]) : s[i] != kPattern[i]) {
            return quoted + " is not a date";
        }
    }
    // What stands between the seconds and the final Z: ".5" for "2001-01-01T00:00:00.5Z", empty
    // without a fraction. A lone "." is refused. The fraction takes no part in the range check
    // further down.
    std::string_view fraction = s.substr(patternLength, s.size() - patternLength - 1);
    if (!fraction.empty()) {
        if (fraction.front() != '.' || fraction.size() < 2 ||
            !std::all_of(fraction.begin() + 1, fraction.end(), isDigit)) {
            return quoted + " is not a date";
        }
    }
    // Needs no check of its own: the pattern loop has proved that the positions asked for hold
    // digits, and at most four of them are read.
    auto number = [&](std::size_t at, std::size_t count) {
        unsigned v = 0;
        for (std::size_t i = at; i < at + count; ++i)
            v = v * 10 + static_cast<unsigned>(s[i] - '0');
        return v;
    };
    const unsigned year = number(0, 4), month = number(5, 2), day = number(8, 2);
    const unsigned hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
    // Second 60 is let through, as in a leap second, and day 31 is accepted in any month; the day
    // count then carries either one forward.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) {
        return quoted + " is not a date";
    }
    constexpr std::int64_t kReferenceDate = 978307200;  // 2001-01-01 in Unix time
    // Whole days since 1970 become seconds, then move to the 2001 epoch. 2001-01-02T00:00:00Z is
    // day 11324, so 11324 * 86400 - 978307200 = 86400, one day after the reference date.
    const std::int64_t seconds = daysFromCivil(year, month, day) * 86400 + hour * 3600 +
                                 minute * 60 + second - kReferenceDate;
    // Compared in 64 bits, before anything could be narrowed. The last second that passes is
    // 2069-01-19T03:14:07Z.
    if (seconds < std::numeric_limits<std::int32_t>::min() ||
        seconds > std::numeric_limits<std::int32_t>::max()) {
        return quoted + " is outside the years this reader can hold (1933 to 2069)";
    }
    return {};
}

// The elements that count against maxNodes in XML. <plist> and <key> are not among them, whereas
// the binary walk counts dictionary keys too: one string entry in a dictionary costs two values
// here and three there.
bool isValueElement(std::string_view name) {
    return name == "dict" || name == "array" || name == "string" || name == "integer" ||
           name == "real" || name == "true" || name == "false" || name == "date" || name == "data";
}

// Stops at white space, '>' or '/', so "<dict>", "<dict/>" and "<dict a=" all yield "dict". The
// result is a view into `text` and may be empty.
std::string_view elementName(std::string_view text, std::size_t from) {
    std::size_t end = from;
    while (end < text.size() && !isXmlSpace(text[end]) && text[end] != '>' && text[end] != '/') {
        ++end;
    }
    return text.substr(from, end - from);
}

// The '>' that ends the tag starting at `from`. libplist 2.2.0 honours only
// double quotes around attribute values: a '>' between apostrophes ends the
// tag for it, and so it does here.
std::size_t tagEnd(std::string_view text, std::size_t from) {
    bool quoted = false;
    for (std::size_t i = from; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            quoted = !quoted;
        } else if (c == '>' && !quoted) {
            return i;
        }
    }
    // No closing '>' was found, or an open double quote swallowed it; checkXml refuses the tag as
    // unterminated.
    return std::string_view::npos;
}

bool isNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c) || c == '_' || c == '-' ||
           c == '.' || c == ':';
}

// The nesting of <dict> and <array> counted again, knowing nothing of tags,
// attributes or quotes: past comments and CDATA sections, every "<dict" or
// "<array" that is not "<dict/>" or "<array/>" opens and every "</dict" or
// "</array" closes (never below nothing). It holds the depth bound should
// the scan in checkXml misread where a tag ends, as it once did over
// apostrophes. What a writer makes nests no deeper by this count than by
// the other.
bool nestsDeeperThan(std::string_view text, std::size_t maxDepth) {
    std::size_t depth = 0;
    std::size_t i = 0;
    while ((i = text.find('<', i)) != std::string_view::npos) {
        const std::string_view rest = text.substr(i);
        std::string_view skipTo;
        if (rest.starts_with("<!--")) skipTo = "-->";
        if (rest.starts_with("<![CDATA[")) skipTo = "]]>";
        if (!skipTo.empty()) {
            // The search starts after the four characters of "<!--", so the dashes of "<!-->"
            // cannot close the comment they open. The loop then resumes at the terminator, which
            // holds no '<'.
            i = text.find(skipTo, i + 4);
            // An open section takes in the rest of the text, so no further nesting follows by this
            // count.
            if (i == std::string_view::npos) return false;
            continue;
        }
        const bool closing = rest.starts_with("</");
        std::size_t at = i + (closing ? 2 : 1);
        // Moves past "<" or "</" before any of the exits below, so each turn of the loop makes
        // progress.
        i = at;
        const std::string_view name = text.substr(at);
        const std::size_t length = name.starts_with("dict") ? 4 : name.starts_with("array") ? 5 : 0;
        if (length == 0) continue;
        at += length;
        // The name must end here: "<dictionary>" begins with "dict" but is another element.
        if (at < text.size() && isNameCharacter(text[at])) continue;
        if (closing) {
            // A stray closing tag leaves the depth at zero; if it went below, extra closers would
            // buy room for deeper nesting later on.
            if (depth > 0) --depth;
            continue;
        }
        while (at < text.size() && isXmlSpace(text[at])) ++at;
        // Only white space may stand before the "/>". A self-closed tag with attributes counts as
        // opening here, which can make this count higher than the one in checkXml but not let
        // nesting slip by.
        if (text.substr(at).starts_with("/>")) continue;
        if (++depth > maxDepth) return true;
    }
    return false;
}

// ---------------------------------------------------------------- binary

std::uint64_t readBigEndian(const std::uint8_t* p, std::size_t count) {
    // The bytes 01 02 give 258. Callers ask for at most 8 bytes; with more, the leading ones would
    // be shifted out.
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < count; ++i) value = (value << 8) | p[i];
    return value;
}

double readDouble(const std::uint8_t* p) {
    // The bits are put together as an integer and then copied, so the result does not depend on
    // the host's byte order or on the alignment of `p`.
    const std::uint64_t bits = readBigEndian(p, 8);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// libplist drops a lone surrogate when it converts UTF-16 to UTF-8; such a
// string is refused as a string that is not valid UTF-8 would be.
bool isValidUtf16(const std::uint8_t* p, std::uint64_t units) {
    // A high surrogate must be followed at once by a low one, and a low one may not come first:
    // D83D DE00 passes as a pair, either unit alone is refused.
    for (std::uint64_t i = 0; i < units; ++i) {
        const auto unit = static_cast<std::uint16_t>(readBigEndian(p + 2 * i, 2));
        if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            // Checked before the next unit is read, which would otherwise lie past the end of the
            // string.
            if (i + 1 == units) return false;
            const auto next = static_cast<std::uint16_t>(readBigEndian(p + 2 * (i + 1), 2));
            if (next < 0xDC00 || next > 0xDFFF) return false;
            ++i;
        }
    }
    return true;
}

// Compares whole units, so the zero byte inside the UTF-16 unit 0041 is no NUL; only a unit that
// is zero throughout is.
bool holdsNul(const std::uint8_t* p, std::uint64_t count, std::uint64_t unit) {
    for (std::uint64_t i = 0; i < count; ++i) {
        if (readBigEndian(p + i * unit, unit) == 0) return true;
    }
    return false;
}

// Checks a binary property list in place, without building values. run() verifies the trailer,
// then walks from the top object, keeping a memo per object so that shared ones are walked once;
// objects that nothing reaches are not examined. A failing check leaves its reason in m_error and
// returns false, which stops the walk. collectDates may be called only after run() has succeeded.
// The walker holds a view, so the bytes must outlive it.
class BinaryWalker {
  public:
    BinaryWalker(std::span<const std::uint8_t> bytes, const ParseLimits& limits)
        : m_bytes(bytes), m_maxDepth(effectiveDepth(limits)), m_maxNodes(limits.maxNodes) {}

    GuardResult run() {
        constexpr std::size_t kHeaderSize = 8;
        constexpr std::size_t kTrailerSize = 32;
        // The 41 bytes demanded here keep the header comparison and all trailer reads inside the
        // buffer.
        if (m_bytes.size() < kHeaderSize + kTrailerSize + 1) {
            return refused("the binary property list is too short (" +
                           std::to_string(m_bytes.size()) + " bytes)");
        }
        if (std::memcmp(m_bytes.data(), "bplist00", kHeaderSize) != 0) {
            return refused("the binary property list does not start with bplist00");
        }
        // In the last 32 bytes, byte 6 (from zero) holds the offset size and byte 7 the reference
        // size; three 8-byte numbers follow from byte 8: object count, top object and start of the
        // offset table.
        const std::size_t trailer = m_bytes.size() - kTrailerSize;
        const std::uint8_t* t = m_bytes.data() + trailer;
        m_offsetSize = t[6];
        m_refSize = t[7];
        const std::uint64_t objectCount = readBigEndian(t + 8, 8);
        const std::uint64_t top = readBigEndian(t + 16, 8);
        m_tableOffset = readBigEndian(t + 24, 8);
        // Sizes of 1 to 8 keep the divisions further on from dividing by zero and let each offset
        // or reference fit 64 bits.
        if (m_offsetSize < 1 || m_offsetSize > 8 || m_refSize < 1 || m_refSize > 8) {
            return refused(
                "the binary property list's trailer gives an offset or reference size "
                "outside 1 to 8 bytes");
        }
        // The table must leave at least one byte for objects after the header and may not start
        // inside the trailer.
        if (m_tableOffset < kHeaderSize + 1 || m_tableOffset > trailer) {
            return refused("the binary property list's offset table lies outside the file");
        }
        // Divides instead of multiplying, so that a huge count cannot wrap round. With the table
        // at 20, the trailer at 26 and 2-byte offsets, at most 3 objects fit. This also ties the
        // memo allocation below to the size of the file.
        if (objectCount == 0 || objectCount > (trailer - m_tableOffset) / m_offsetSize) {
            return refused("the binary property list's object count does not fit its offset table");
        }
        if (top >= objectCount) {
            return refused("the binary property list's top object is not in its offset table");
        }
        m_objectCount = objectCount;
        m_objects.assign(objectCount, Memo{});
        std::uint64_t nodes = 0;
        if (!visit(top, 0, nodes)) return refused(m_error);
        m_top = top;
        return {};
    }

    // Every date of the expanded tree, depth first. Runs only on bytes that
    // passed: references are in range, the depth is bounded and the
    // expanded tree has at most maxNodes values.
    void collectDates(std::vector<double>& dates) {
        // The second walk expands shared references again, up to maxNodes values, so it is skipped
        // when the first met no date.
        if (m_hasDates) collectDates(m_top, dates);
    }

  private:
    // InProgress marks a container whose entries are being visited; meeting it again in that state
    // means a cycle. Done means that the height and node count in the memo are final.
    enum class State : std::uint8_t { Unseen, InProgress, Done };
    struct Memo {
        State state = State::Unseen;
        std::uint32_t height = 0;  // containers from this object down, itself included
        std::uint64_t nodes = 0;   // values once every reference is expanded
    };

    // Returns false so that a check can record its reason and stop in one statement. The depth and
    // node-count refusals set m_error themselves, because their text goes without this prefix.
    bool fail(std::string message) {
        m_error = "binary property list: " + std::move(message);
        return false;
    }

    // Whether `count` bytes from `position` end before the offset table. Subtracting, after the
    // first test has made that valid, avoids overflow in position + count: with the table at 100,
    // two bytes at 98 fit and three do not.
    bool fits(std::uint64_t position, std::uint64_t count) const {
        return position <= m_tableOffset && count <= m_tableOffset - position;
    }

    bool offsetOf(std::uint64_t index, std::uint64_t& offset) {
        // The index must be below m_objectCount; run() has proved that so many entries fit before
        // the trailer, so this read needs no check.
        const std::uint64_t entry = m_tableOffset + index * m_offsetSize;
        offset = readBigEndian(m_bytes.data() + entry, m_offsetSize);
        if (offset < 8 || offset >= m_tableOffset) {
            return fail("object " + std::to_string(index) + " has an offset outside the objects");
        }
        return true;
    }

    // The count that follows a marker: its low nibble, or, when that is 0xF,
    // an integer object right after it.
    bool readCount(std::uint64_t& position, std::uint8_t info, std::uint64_t& count) {
        // Leaves `position` at the first byte of the contents. For the bytes 5F 10 14 the nibble F
        // sends it on to the marker 10, a one-byte integer, and 14 gives a count of 20.
        if (info != 0x0F) {
            count = info;
            return true;
        }
        if (!fits(position, 1)) return fail("a length runs past the objects");
        const std::uint8_t marker = m_bytes[position++];
        // Only integer markers of 1, 2, 4 or 8 bytes can give a length, so it fits in 64 bits.
        if ((marker >> 4) != 0x1 || (marker & 0x0F) > 3) return fail("a length is malformed");
        const std::size_t size = std::size_t{1} << (marker & 0x0F);
        if (!fits(position, size)) return fail("a length runs past the objects");
        count = readBigEndian(m_bytes.data() + position, size);
        position += size;
        return true;
    }

    bool readRef(std::uint64_t position, std::uint64_t& ref) {
        // Reads without a bounds check: the caller must first have shown that all references of
        // the container fit. What is checked is the number itself, which later indexes m_objects.
        ref = readBigEndian(m_bytes.data() + position, m_refSize);
        if (ref >= m_objectCount) return fail("a reference points outside the offset table");
        return true;
    }

    // Looks at the marker only; the visit that follows checks the key's contents.
    bool isStringObject(std::uint64_t index) {
        std::uint64_t offset = 0;
        if (!offsetOf(index, offset)) return false;
        const std::uint8_t kind = m_bytes[offset] >> 4;
        if (kind != 0x5 && kind != 0x6) return fail("a dictionary key is not a string");
        return true;
    }

    bool addNodes(std::uint64_t& total, std::uint64_t more) {
        // Shared references can double the expanded count at each level, so the sum is tested by
        // subtraction before it is made. The total thus stays at or below m_maxNodes and cannot
        // wrap.
        if (more > m_maxNodes || total > m_maxNodes - more) {
            m_error = nodesError(m_maxNodes);
            return false;
        }
        total += more;
        return true;
    }

    /// One object being checked: where its contents start and how it names
    /// itself in a refusal.
    struct Object {
        std::uint8_t kind;
        std::uint8_t info;
        std::uint64_t position;  // the first byte after the marker
        std::string where;       // "object 7"
    };

    bool checkMarkerOnly(const Object& object) {
        // 0x8 is false and 0x9 is true, the two markers of this kind that stand for a value.
        if (object.info != 0x8 && object.info != 0x9)
            return fail(object.where + " is a null or fill marker, which has no value");
        return true;
    }

    bool checkInteger(const Object& object) {
        if (object.info > 4) return fail(object.where + " is an integer wider than 16 bytes");
        const std::size_t size = std::size_t{1} << object.info;
        if (!fits(object.position, size)) return fail(object.where + " runs past the objects");
        // Up to 8 bytes, any bit pattern fits a 64-bit integer.
        if (size != 16) return true;
        const std::uint64_t high = readBigEndian(m_bytes.data() + object.position, 8);
        const std::uint64_t low = readBigEndian(m_bytes.data() + object.position + 8, 8);
        // A 16-byte integer passes only when its upper half merely extends the sign of the lower:
        // all zeros with a lower half up to 2^63-1, or all ones with the lower half's top bit set.
        const bool positive = high == 0 && low <= INT64_MAX;
        const bool negative = high == UINT64_MAX && low > INT64_MAX;
        if (!positive && !negative)
            return fail(object.where + " is an integer outside the 64-bit signed range");
        return true;
    }

    bool checkReal(const Object& object) {
        // The nibble is the power of two of the width, so only 4-byte and 8-byte reals pass.
        if (object.info != 2 && object.info != 3)
            return fail(object.where + " is a real of unknown width");
        if (!fits(object.position, std::size_t{1} << object.info))
            return fail(object.where + " runs past the objects");
        return true;
    }

    bool checkDate(const Object& object) {
        if (object.info != 3) return fail(object.where + " is a date of unknown width");
        if (!fits(object.position, 8)) return fail(object.where + " runs past the objects");
        const double seconds = readDouble(m_bytes.data() + object.position);
        m_hasDates = true;
        // libplist hands dates out as 32-bit seconds: the same closed range
        // that XML dates are held to and that writing clamps to.
        if (!std::isfinite(seconds) || seconds < -2147483648.0 || seconds > 2147483647.0)
            return fail(object.where + " is a date outside the years 1933 to 2069");
        return true;
    }

    /// Data (0x4), an ASCII string (0x5) or a UTF-16 one (0x6).
    bool checkBytes(const Object& object) {
        std::uint64_t position = object.position;
        std::uint64_t count = 0;
        if (!readCount(position, object.info, count)) return false;
        const std::uint64_t unit = object.kind == 0x6 ? 2 : 1;
        // A stored length can reach 2^64-1, so the division test comes first; otherwise count *
        // unit could wrap to a small number that fits. For UTF-16 the count is in 2-byte units.
        if (count > m_tableOffset / unit || !fits(position, count * unit))
            return fail(object.where + " runs past the objects");
        if (object.kind == 0x6 && !isValidUtf16(m_bytes.data() + position, count))
            return fail(object.where + " is a string that is not valid UTF-16");
        // libplist asserts (and so aborts the process) when it hands out a
        // dictionary key with a NUL inside.
        if (object.kind != 0x4 && holdsNul(m_bytes.data() + position, count, unit))
            return fail(object.where + " is a string that holds a NUL character");
        return true;
    }

    /// An array (0xA) or a dictionary (0xD): every entry visited, keys
    /// first, its height and its nodes counted.
    bool visitContainer(const Object& object, std::uint64_t index, std::size_t enclosing,
                        std::uint64_t& ownNodes, std::uint32_t& height) {
        // This container's own level is enclosing + 1. Testing it before any entry is visited is
        // what bounds the recursion: with a limit of 2, a third nested container is refused here.
        if (enclosing + 1 > m_maxDepth) {
            m_error = depthError(m_maxDepth);
            return false;
        }
        std::uint64_t position = object.position;
        std::uint64_t count = 0;
        if (!readCount(position, object.info, count)) return false;
        const bool dictionary = object.kind == 0xD;
        const std::uint64_t refs = dictionary ? 2 : 1;
        // Proves that every reference lies before the offset table, which the unchecked reads in
        // the loop depend on. The division keeps the product from wrapping.
        if (count > m_tableOffset / (refs * m_refSize) || !fits(position, count * refs * m_refSize))
            return fail(object.where + " runs past the objects");
        // Set before the entries are visited, so that a path leading back here is caught as a
        // cycle instead of recursing.
        m_objects[index].state = State::InProgress;
        for (std::uint64_t i = 0; i < count; ++i) {
            if (dictionary) {
                std::uint64_t key = 0;
                // The marker test precedes the visit, so a container used as a key is refused for
                // that reason and never walked.
                if (!readRef(position + i * m_refSize, key) || !isStringObject(key) ||
                    !visit(key, enclosing + 1, ownNodes))
                    return false;
            }
            std::uint64_t child = 0;
            // A dictionary stores all key references first, then all values. With 3 entries and
            // 1-byte references, the keys are at 0 to 2 and the values at 3 to 5, so entry 1 pairs
            // bytes 1 and 4.
            const std::uint64_t valuePosition = position + (dictionary ? count + i : i) * m_refSize;
            if (!readRef(valuePosition, child)) return false;
            if (!visit(child, enclosing + 1, ownNodes)) return false;
            height = std::max(height, m_objects[child].height);
        }
        // Adds this container's own level: an empty one has height 1, while scalars keep 0.
        ++height;
        return true;
    }

    // The scalar checks leave ownNodes at 1 and height at 0, as visit set them; only
    // visitContainer raises either.
    bool checkObject(const Object& object, std::uint64_t index, std::size_t enclosing,
                     std::uint64_t& ownNodes, std::uint32_t& height) {
        switch (object.kind) {
            case 0x0:
                return checkMarkerOnly(object);
            case 0x1:
                return checkInteger(object);
            case 0x2:
                return checkReal(object);
            case 0x3:
                return checkDate(object);
            case 0x4:
            case 0x5:
            case 0x6:
                return checkBytes(object);
            case 0xA:
            case 0xD:
                return visitContainer(object, index, enclosing, ownNodes, height);
            case 0x8:
                return fail(object.where + " is a UID, which has no value here");
            case 0xC:
                return fail(object.where + " is a set, which has no value here");
            default:
                return fail(object.where + " has an unknown marker");
        }
    }

    // `enclosing`: the containers around this object. Recursion depth is
    // bounded by m_maxDepth, which a container past it refuses. An object
    // met again (a shared reference) is not walked again: what its first
    // visit found is counted once more.
    bool visit(std::uint64_t index, std::size_t enclosing, std::uint64_t& nodes) {
        // m_objects is not resized during the walk, so this reference survives the recursion.
        Memo& memo = m_objects[index];
        if (memo.state == State::InProgress)
            return fail("object " + std::to_string(index) + " contains itself");
        if (memo.state == State::Done) {
            // A shared object may turn up deeper than at its first visit, so its height is tested
            // again. With a limit of 4, one of height 2 passes inside one container, but inside
            // three it would reach level 5.
            if (enclosing + memo.height > m_maxDepth) {
                m_error = depthError(m_maxDepth);
                return false;
            }
            return addNodes(nodes, memo.nodes);
        }
        std::uint64_t offset = 0;
        if (!offsetOf(index, offset)) return false;
        const std::uint8_t marker = m_bytes[offset];
        const Object object{static_cast<std::uint8_t>(marker >> 4),
                            static_cast<std::uint8_t>(marker & 0x0F), offset + 1,
                            "object " + std::to_string(index)};
        // Starts at 1 for the object itself; its entries add to it, and the sum goes both into the
        // memo and to the enclosing container.
        std::uint64_t ownNodes = 1;
        std::uint32_t height = 0;
        if (!checkObject(object, index, enclosing, ownNodes, height)) return false;
        Memo& done = m_objects[index];
        done.state = State::Done;
        done.height = height;
        done.nodes = ownNodes;
        return addNodes(nodes, ownNodes);
    }

    // Follows every reference again, so a date shared by two entries is listed twice. Dictionary
    // keys are passed over, since they have been proved to be strings.
    void collectDates(std::uint64_t index, std::vector<double>& dates) {
        std::uint64_t offset = 0;
        if (!offsetOf(index, offset)) return;
        const std::uint8_t marker = m_bytes[offset];
        const std::uint8_t kind = marker >> 4;
        if (kind == 0x3) {
            // The 8 bytes after the marker are known to be there, as checkDate accepts no other
            // width.
            dates.push_back(readDouble(m_bytes.data() + offset + 1));
            return;
        }
        if (kind != 0xA && kind != 0xD) return;
        std::uint64_t position = offset + 1;
        std::uint64_t count = 0;
        if (!readCount(position, marker & 0x0F, count)) return;
        const std::uint64_t values = kind == 0xD ? position + count * m_refSize : position;
        for (std::uint64_t i = 0; i < count; ++i) {
            std::uint64_t child = 0;
            if (!readRef(values + i * m_refSize, child)) return;
            collectDates(child, dates);
        }
    }

    std::span<const std::uint8_t> m_bytes;
    std::size_t m_maxDepth;
    std::size_t m_maxNodes;
    std::uint8_t m_offsetSize = 0;
    std::uint8_t m_refSize = 0;
    std::uint64_t m_tableOffset = 0;
    std::uint64_t m_objectCount = 0;
    std::vector<Memo> m_objects;
    std::uint64_t m_top = 0;
    bool m_hasDates = false;
    // The reason for the first failure, set by whichever check returned false and read by run().
    std::string m_error;
};

}  // namespace

// Scans the text tag by tag, without building a tree, and stops at the first problem. The simpler
// count of nestsDeeperThan runs first; the main scan then steps over comments, CDATA, declarations
// and DOCTYPE, counts values and depth, and hands the text of integers and dates to their own
// checks.
GuardResult checkXml(std::string_view text, const ParseLimits& limits) {
    // XML has no NUL character, and libplist asserts (aborting the process)
    // when it hands out a dictionary key with one inside.
    if (text.find('\0') != std::string_view::npos)
        return refused("the XML text holds a NUL character");
    const std::size_t maxDepth = effectiveDepth(limits);
    if (nestsDeeperThan(text, maxDepth)) return refused(depthError(maxDepth));
    std::size_t depth = 0;
    std::size_t values = 0;
    std::size_t i = 0;
    // Moves `i` just past the terminator, or returns a problem and leaves `i` alone. The comment,
    // CDATA and declaration branches step over their opening characters first, so that these
    // cannot serve as part of the terminator.
    auto skipPast = [&](std::string_view terminator, const char* what) -> std::string {
        const std::size_t end = text.find(terminator, i);
        if (end == std::string_view::npos) return std::string("unterminated ") + what;
        i = end + terminator.size();
        return {};
    };
    while ((i = text.find('<', i)) != std::string_view::npos) {
        const std::string_view rest = text.substr(i);
        std::string problem;
        if (rest.starts_with("<!--")) {
            i += 4;
            problem = skipPast("-->", "XML comment");
        } else if (rest.starts_with("<![CDATA[")) {
            i += 9;
            problem = skipPast("]]>", "CDATA section");
        } else if (rest.starts_with("<?")) {
            i += 2;
            problem = skipPast("?>", "XML declaration");
        } else if (rest.starts_with("<!")) {
            // A DOCTYPE, possibly with an internal subset in brackets.
            const std::size_t bracket = text.find('[', i);
            const std::size_t close = text.find('>', i);
            // Declarations in an internal subset have '>' of their own, as in <!DOCTYPE plist
            // [<!ENTITY a "b">]>. A bracket that comes before the first '>' belongs to the
            // DOCTYPE, so the scan passes the "]" before it looks for the end.
            if (bracket != std::string_view::npos && bracket < close) {
                i = bracket;
                problem = skipPast("]", "DOCTYPE");
            }
            if (problem.empty()) problem = skipPast(">", "DOCTYPE");
        } else if (rest.starts_with("</")) {
            const std::string_view name = elementName(text, i + 2);
            if ((name == "dict" || name == "array") && depth > 0) --depth;
            problem = skipPast(">", "tag");
        } else {
            const std::string_view name = elementName(text, i + 1);
            const std::size_t end = tagEnd(text, i + 1);
            if (end == std::string_view::npos)
                return refused("unterminated <" + std::string(name) + ">");
            // The end is at least one past the '<', so the character before it is always inside
            // the text.
            const bool selfClosing = text[end - 1] == '/';
            // Counted before the comparison, so exactly maxNodes values pass and one more is
            // refused. Self-closed elements count as well.
            if (isValueElement(name) && ++values > limits.maxNodes) {
                return refused(nodesError(limits.maxNodes));
            }
            // The increment stands last so that it runs only for a container that really opens; a
            // self-closed one holds nothing and adds no level.
            if (!selfClosing && (name == "dict" || name == "array") && ++depth > maxDepth) {
                return refused(depthError(maxDepth));
            }
            i = end + 1;
            if (name == "integer" || name == "date") {
                std::string_view content;
                // A self-closed element keeps its content empty, which both text checks refuse.
                if (!selfClosing) {
                    const std::size_t contentEnd = text.find('<', i);
                    const std::string closing = "</" + std::string(name) + ">";
                    // The text must run straight up to the exact closing tag: a comment inside, or
                    // a space as in "</integer >", is refused, so the text checked is the
                    // element's whole content.
                    if (contentEnd == std::string_view::npos ||
                        !text.substr(contentEnd).starts_with(closing)) {
                        return refused("<" + std::string(name) + "> holds markup or is not closed");
                    }
                    content = text.substr(i, contentEnd - i);
                    i = contentEnd + closing.size();
                }
                problem = name == "integer" ? checkIntegerText(content) : checkDateText(content);
            }
        }
        if (!problem.empty()) return refused(problem);
    }
    return {};
}

GuardResult checkBinary(std::span<const std::uint8_t> bytes, const ParseLimits& limits,
                        std::vector<double>* dates) {
    BinaryWalker walker(bytes, limits);
    GuardResult result = walker.run();
    // Appends to `dates` without clearing it, and only once the bytes have passed, because the
    // second walk relies on what the first one proved. After a refusal the caller's vector is
    // unchanged.
    if (result && dates) walker.collectDates(*dates);
    return result;
}

}  // namespace archvane::plist
