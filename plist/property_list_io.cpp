// SPDX-License-Identifier: GPL-3.0-or-later
#include "plist/property_list_io.h"

#include <locale.h>
#include <plist/plist.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>
#include <vector>

#include "base/files.h"
#include "base/utf8.h"
#include "plist/input_guards.h"

namespace archvane::plist {

namespace {

using platform::PlistArray;
using platform::PlistData;
using platform::PlistDate;
using platform::PlistDictionary;
using platform::PlistValue;

// libplist reads and writes <real> with strtod and printf, which follow the
// calling thread's locale; the Qt host sets one whose decimal separator may
// be a comma. Every libplist call runs under the C locale, set for this
// thread only so that other threads keep theirs.
class CLocaleScope {
  public:
    // The C locale is created once, on first use, and shared by every scope after that; it is
    // never freed. If newlocale fails, m_previous stays null and the thread keeps the locale it
    // had.
    CLocaleScope() {
        static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t{});
        if (cLocale) m_previous = uselocale(cLocale);
    }
    // Restores what uselocale returned on entry, so scopes may nest as long as they end in reverse
    // order on the thread that opened them.
    ~CLocaleScope() {
        if (m_previous) uselocale(m_previous);
    }
    // A copy would restore the same saved locale a second time, possibly after another scope had
    // set its own.
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;

  private:
    locale_t m_previous{};
};

// plist_free releases a node with all its children, so only the root of a tree may be owned this
// way; the nodes met while walking it are borrowed.
struct PlistDeleter {
    void operator()(plist_t node) const { plist_free(node); }
};
using OwnedPlist = std::unique_ptr<void, PlistDeleter>;

// For memory that libplist allocates with malloc and leaves to its caller: here the dictionary
// iterator and the key strings.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

// Before the reference date libplist gives the whole seconds truncated
// toward zero and the fraction as a magnitude.
double dateOf(plist_t node) {
    std::int32_t seconds = 0;
    std::int32_t microseconds = 0;
    plist_get_date_val(node, &seconds, &microseconds);
    // The magnitude moves the result away from zero, on the side the whole seconds are on: -1 s
    // with 500000 microseconds gives -1.5, and 1 s with the same gives 1.5.
    const double fraction = std::abs(microseconds) / 1e6;
    return seconds < 0 ? seconds - fraction : seconds + fraction;
}

// Turns a libplist tree into a PlistValue by recursive descent. The node count, date position and
// first error build up over one walk, so each walk needs a fresh Converter. The limits and the
// exact dates are held by reference and pointer and must outlive it.
class Converter {
  public:
    Converter(const ParseLimits& limits, const std::vector<double>* exactDates)
        : m_limits(limits), m_exactDates(exactDates) {}

    // Depth is the number of containers around the node, so the root is passed 0 and a root
    // container checks itself as level 1. A failure returns nullopt through every caller, with its
    // message kept in m_error.
    std::optional<PlistValue> convert(plist_t node, std::size_t depth) {
        // Containers and scalars count alike, dictionary keys do not. With maxNodes at 3, the
        // third value passes and the fourth is refused before it is read.
        if (++m_nodes > m_limits.maxNodes) return fail(nodesText());
        switch (plist_get_node_type(node)) {
            case PLIST_DICT:
                return dictionary(node, depth + 1);
            case PLIST_ARRAY:
                return array(node, depth + 1);
            case PLIST_STRING:
                return string(node);
            case PLIST_UINT: {
                // For example, -1 is held as 2^64 - 1, and the cast below turns it back into -1.
                std::uint64_t value = 0;
                plist_get_uint_val(node, &value);
                // libplist keeps every integer in 64 unsigned bits; the
                // guards refused the unsigned values above INT64_MAX, so the
                // bits read back as the signed value that was written.
                return PlistValue(static_cast<std::int64_t>(value));
            }
            case PLIST_REAL: {
                double value = 0;
                plist_get_real_val(node, &value);
                return PlistValue(value);
            }
            case PLIST_BOOLEAN: {
                std::uint8_t value = 0;
                plist_get_bool_val(node, &value);
                return PlistValue(value != 0);
            }
            case PLIST_DATE: {
                // The date as the file holds it when the guard read it from
                // the bytes (binary lists, in the order this walk meets
                // them); libplist's own reading truncates to microseconds.
                const double truncated = dateOf(node);
                if (!m_exactDates) return PlistValue(PlistDate{truncated});
                // Truncation shifts a date by less than one microsecond, so a gap of 2e-6 or more
                // means the two lists are out of step. The position moves on only after a match.
                if (m_nextDate < m_exactDates->size() &&
                    std::fabs((*m_exactDates)[m_nextDate] - truncated) < 2e-6) {
                    return PlistValue(PlistDate{(*m_exactDates)[m_nextDate++]});
                }
                // The walk still finishes with libplist's own date, but the flag stays set and
                // parse then discards this result and converts again.
                m_datesMisaligned = true;
                return PlistValue(PlistDate{truncated});
            }
            case PLIST_DATA: {
                std::uint64_t length = 0;
                const char* bytes = plist_get_data_ptr(node, &length);
                const auto* begin = reinterpret_cast<const std::uint8_t*>(bytes);
                // An empty or missing buffer becomes empty data, so no range is built from a null
                // pointer.
                return PlistValue(length == 0 || !begin ? PlistData{}
                                                        : PlistData(begin, begin + length));
            }
            case PLIST_UID:
                return fail("the property list holds a UID, which has no value here");
            case PLIST_KEY:
            case PLIST_NONE:
            default:
                return fail("the property list holds a value of unknown type");
        }
    }

    const std::string& error() const { return m_error; }

    /// False when the exact dates did not pair up with libplist's, one for
    /// one and in order.
    bool usedEveryExactDate() const {
        // Both conditions matter: the flag catches a date that failed to match, the position
        // catches exact dates left over. With three exact dates and only two in the tree, the
        // position stops at 2 and the answer is false.
        return !m_exactDates || (!m_datesMisaligned && m_nextDate == m_exactDates->size());
    }

  private:
    // Keeps the first message, the one closest to the cause. Returning nullopt lets callers fail
    // in a single return statement.
    std::nullopt_t fail(std::string message) {
        if (m_error.empty()) m_error = std::move(message);
        return std::nullopt;
    }

    std::string nodesText() const {
        return "the property list holds more than " + std::to_string(m_limits.maxNodes) + " values";
    }

    bool checkText(std::string_view text, const char* what) {
        if (text.find('\0') != std::string_view::npos) {
            fail(std::string("a ") + what + " holds a NUL character");
            return false;
        }
        if (!base::isValidUtf8(text)) {
            fail(std::string("a ") + what + " is not valid UTF-8");
            return false;
        }
        return true;
    }

    // Called on entry to a container, before its children are visited, which also bounds this
    // class's own recursion. With maxDepth at 2, an array within an array passes and a third level
    // is refused.
    bool checkDepth(std::size_t depth) {
        if (depth <= m_limits.maxDepth) return true;
        fail("the property list is nested deeper than " + std::to_string(m_limits.maxDepth) +
             " levels");
        return false;
    }

    std::optional<PlistValue> string(plist_t node) {
        std::uint64_t length = 0;
        const char* text = plist_get_string_ptr(node, &length);
        if (!text) return fail("the property list holds an unreadable string");
        // The view takes its length from libplist rather than from strlen, so a NUL inside the
        // text reaches checkText instead of silently ending the string.
        const std::string_view view(text, length);
        if (!checkText(view, "string")) return std::nullopt;
        return PlistValue(std::string(view));
    }

    std::optional<PlistValue> array(plist_t node, std::size_t depth) {
        if (!checkDepth(depth)) return std::nullopt;
        PlistArray items;
        const std::uint32_t size = plist_array_get_size(node);
        items.reserve(size);
        for (std::uint32_t i = 0; i < size; ++i) {
            plist_t item = plist_array_get_item(node, i);
            if (!item) return fail("the property list holds an array with a missing item");
            auto value = convert(item, depth);
            // The nested convert has already recorded its message, so nothing is added here.
            if (!value) return std::nullopt;
            items.push_back(std::move(*value));
        }
        return PlistValue(std::move(items));
    }

    std::optional<PlistValue> dictionary(plist_t node, std::size_t depth) {
        if (!checkDepth(depth)) return std::nullopt;
        PlistDictionary entries;
        plist_dict_iter iterator = nullptr;
        plist_dict_new_iter(node, &iterator);
        const std::unique_ptr<void, FreeDeleter> ownIterator(iterator);
        if (!iterator) return fail("the property list holds an unreadable dictionary");
        for (;;) {
            char* rawKey = nullptr;
            plist_t item = nullptr;
            plist_dict_next_item(node, iterator, &rawKey, &item);
            // Each key is a fresh allocation that belongs to this loop. It is wrapped before any
            // test so that every exit frees it; the item stays the property of the tree.
            const std::unique_ptr<char, FreeDeleter> key(rawKey);
            // A null item marks the end of the dictionary, so it has to be tested before the
            // missing key, which is an error only when there is an item.
            if (!item) break;
            if (!key) return fail("the property list holds a dictionary entry that has no key");
            if (!checkText(key.get(), "dictionary key")) return std::nullopt;
            auto value = convert(item, depth);
            if (!value) return std::nullopt;
            // Files list their keys in order (every writer of ours sorts
            // them): each goes in at the end without a search from the top.
            entries.insert_or_assign(entries.end(), std::string(key.get()), std::move(*value));
        }
        return PlistValue(std::move(entries));
    }

    const ParseLimits& m_limits;
    const std::vector<double>* m_exactDates;
    std::size_t m_nextDate = 0;
    bool m_datesMisaligned = false;
    std::size_t m_nodes = 0;
    std::string m_error;
};

// Declared ahead because ToPlist calls it for nested values while its own body needs ToPlist
// complete.
plist_t toPlist(const PlistValue& value);

// One overload for each alternative of the value's storage, each returning a new node that the
// caller owns. Adding a node to a dictionary or array hands it to that parent, so freeing the root
// frees everything.
struct ToPlist {
    plist_t operator()(const PlistDictionary& entries) const {
        plist_t dict = plist_new_dict();
        for (const auto& [key, item] : entries)
            plist_dict_set_item(dict, key.c_str(), toPlist(item));
        return dict;
    }
    plist_t operator()(const PlistArray& items) const {
        plist_t array = plist_new_array();
        for (const auto& item : items) plist_array_append_item(array, toPlist(item));
        return array;
    }
    plist_t operator()(const std::string& text) const { return plist_new_string(text.c_str()); }
    plist_t operator()(std::int64_t number) const {
        // Negative values go in as their two's complement bits; libplist
        // writes them back as negative decimal (XML) or eight bytes (binary).
        return plist_new_uint(static_cast<std::uint64_t>(number));
    }
    plist_t operator()(double number) const { return plist_new_real(number); }
    plist_t operator()(bool flag) const { return plist_new_bool(flag ? 1 : 0); }
    plist_t operator()(const PlistDate& date) const {
        // libplist takes whole seconds as a signed 32-bit number. NaN and infinities become 0, the
        // reference date itself, and finite values beyond the range are clamped to its nearest
        // end, since casting them unclamped would be undefined.
        constexpr double kLowest = std::numeric_limits<std::int32_t>::min();
        constexpr double kHighest = std::numeric_limits<std::int32_t>::max();
        double seconds =
            std::isfinite(date.secondsSinceReferenceDate) ? date.secondsSinceReferenceDate : 0.0;
        seconds = std::fmin(std::fmax(seconds, kLowest), kHighest);
        auto whole = static_cast<std::int32_t>(std::trunc(seconds));
        // Whole and fraction share a sign: -1.25 gives -1 and -250000.
        auto micro = static_cast<std::int32_t>(std::llround((seconds - whole) * 1e6));
        // Rounding can fill up a whole second: 1.9999999 gives 1 and 1000000, which is carried to
        // 2 and 0. The bound on whole keeps the increment from overflowing, and the branch below
        // mirrors this for negative dates.
        if (micro >= 1'000'000 && whole < kHighest) {
            ++whole;
            micro -= 1'000'000;
        } else if (micro <= -1'000'000 && whole > kLowest) {
            --whole;
            micro += 1'000'000;
        }
        return plist_new_date(whole, micro);
    }
    plist_t operator()(const PlistData& bytes) const {
        return plist_new_data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
};

plist_t toPlist(const PlistValue& value) {
    return std::visit(ToPlist{}, value.storage());
}

// The size test comes first so that memcmp never reads past a short input.
bool startsWith(std::span<const std::uint8_t> bytes, std::string_view prefix) {
    return bytes.size() >= prefix.size() &&
           std::memcmp(bytes.data(), prefix.data(), prefix.size()) == 0;
}

base::Error failure(std::string error) {
    return base::Error{base::kInvalidData, std::move(error)};
}

}  // namespace

// Picks the format from the leading bytes, runs the matching guard, and only then lets libplist
// build the tree that Converter copies out. The guard has to stay ahead of the libplist call,
// which relies on it for depth, expansion and number ranges.
ParseResult parse(std::span<const std::uint8_t> bytes, const ParseLimits& limits) {
    if (bytes.empty()) return failure("the property list is empty");
    // libplist takes lengths as 32-bit numbers, so the caller's limit is capped there; without the
    // cap, the casts below could cut a length short.
    const std::size_t maxBytes =
        std::min<std::size_t>(limits.maxBytes, std::numeric_limits<std::uint32_t>::max());
    if (bytes.size() > maxBytes) {
        return failure("the property list is larger than " + std::to_string(maxBytes) + " bytes");
    }

    OwnedPlist root;
    Format format = Format::Xml;
    std::vector<double> exactDates;
    if (startsWith(bytes, "bplist")) {
        format = Format::Binary;
        if (GuardResult guard = checkBinary(bytes, limits, &exactDates); !guard)
            return std::move(guard).error();
        const CLocaleScope cLocale;
        plist_t node = nullptr;
        plist_from_bin(reinterpret_cast<const char*>(bytes.data()),
                       static_cast<std::uint32_t>(bytes.size()), &node);
        root.reset(node);
        if (!root) return failure("the bytes are not a valid binary property list");
    } else {
        std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        // A UTF-8 byte order mark is not whitespace and would fail the test for '<'. Leading
        // whitespace is skipped for that test only and stays in the text.
        if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
        const std::size_t first = text.find_first_not_of(" \t\r\n");
        if (first == std::string_view::npos || text[first] != '<') {
            return failure("the bytes are neither an XML nor a binary property list");
        }
        if (GuardResult guard = checkXml(text, limits); !guard) return std::move(guard).error();
        // A copy ends in a NUL, whatever the caller's buffer holds after it.
        const std::string copy(text);
        const CLocaleScope cLocale;
        plist_t node = nullptr;
        plist_from_xml(copy.c_str(), static_cast<std::uint32_t>(copy.size()), &node);
        root.reset(node);
        if (!root) return failure("the bytes are not a valid XML property list");
    }

    // Only binary lists have exact dates to pair; for XML the null pointer makes the converter use
    // libplist's dates and count the pairing as good.
    Converter converter(limits, format == Format::Binary ? &exactDates : nullptr);
    std::optional<PlistValue> value = converter.convert(root.get(), 0);
    if (!value) return failure(converter.error());
    if (!converter.usedEveryExactDate()) {
        // Should libplist ever build its tree in another order, its own
        // (microsecond) dates are better than dates paired up wrongly.
        Converter plain(limits, nullptr);
        // A fresh converter starts its node count at zero again, so the second walk does not use
        // up the limit twice.
        value = plain.convert(root.get(), 0);
        if (!value) return failure(plain.error());
    }
    ParseResult parsed = PropertyList{};
    parsed->value = std::move(*value);
    parsed->format = format;
    return parsed;
}

ParseResult parseFile(const std::filesystem::path& path, const ParseLimits& limits) {
    // The reader's errors name the file already; the parser's do not.
    base::Result<base::Bytes> bytes = base::readFile(path, limits.maxBytes);
    if (!bytes) return std::move(bytes).error();
    // On failure the error code is passed on unchanged and only the message gains the path.
    ParseResult parsed = parse(*bytes, limits);
    if (!parsed)
        return base::Error{parsed.error().code, path.string() + ": " + parsed.error().message};
    return parsed;
}

// Builds a temporary libplist tree from the value and writes it in the requested format. An empty
// result means libplist produced no output.
std::string serialize(const PlistValue& value, Format format) {
    const OwnedPlist root(toPlist(value));
    const CLocaleScope cLocale;
    char* out = nullptr;
    std::uint32_t length = 0;
    if (format == Format::Xml) {
        plist_to_xml(root.get(), &out, &length);
    } else {
        plist_to_bin(root.get(), &out, &length);
    }
    // Binary output may contain NUL bytes, so the copy goes by length. It must be made before the
    // buffer is released below, by the function that matches the writer used.
    std::string bytes = out ? std::string(out, length) : std::string();
    if (format == Format::Xml) {
        plist_to_xml_free(out);
    } else {
        plist_to_bin_free(out);
    }
    return bytes;
}

}  // namespace archvane::plist
