// SPDX-License-Identifier: GPL-3.0-or-later
#include "plist/property_list_io.h"

#include <gtest/gtest.h>
#include <locale.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/temporary_folder.h"

namespace archvane::platform {

// Readable values in failure messages.
void PrintTo(const PlistValue& value, std::ostream* out) {
    // Visitor with one overload for each kind of value, so that bool, integer and real each find
    // an exact match instead of converting into one another.
    struct Printer {
        std::ostream* out;
        void operator()(const PlistDictionary& entries) const {
            *out << "{";
            // Each entry is followed by a comma, the last one included, so an array of 1 and 2
            // prints as [1, 2, ].
            for (const auto& [key, item] : entries) {
                *out << '"' << key << "\": ";
                // Goes back through the outer function, which visits the nested value in turn; the
                // output is as deep as the tree.
                PrintTo(item, out);
                *out << ", ";
            }
            *out << "}";
        }
        void operator()(const PlistArray& items) const {
            *out << "[";
            for (const auto& item : items) {
                PrintTo(item, out);
                *out << ", ";
            }
            *out << "]";
        }
        void operator()(const std::string& text) const { *out << '"' << text << '"'; }
        void operator()(std::int64_t number) const { *out << number; }
        // The suffix tells the real 3 from the integer 3, which would otherwise look alike in a
        // failed comparison.
        void operator()(double number) const { *out << number << "r"; }
        void operator()(bool flag) const { *out << (flag ? "true" : "false"); }
        void operator()(const PlistDate& date) const {
            *out << "date(" << date.secondsSinceReferenceDate << ")";
        }
        // Prints the length only, so two blobs of equal size and different content look the same
        // in a message.
        void operator()(const PlistData& bytes) const { *out << "data(" << bytes.size() << ")"; }
    };
    std::visit(Printer{out}, value.storage());
}

}  // namespace archvane::platform

namespace archvane::plist {

// Lives in the namespace of Format because GoogleTest finds PrintTo by argument-dependent lookup.
void PrintTo(Format format, std::ostream* out) {
    *out << (format == Format::Xml ? "XML" : "binary");
}

}  // namespace archvane::plist

namespace {

using archvane::platform::PlistArray;
using archvane::platform::PlistData;
using archvane::platform::PlistDate;
using archvane::platform::PlistDictionary;
using archvane::platform::PlistValue;
using archvane::plist::Format;
using archvane::plist::parse;
using archvane::plist::parseFile;
using archvane::plist::ParseLimits;
using archvane::plist::ParseResult;
using archvane::plist::serialize;

using Bytes = std::vector<std::uint8_t>;

using archvane::testing::bytesOf;

// Turns text into the byte vector that parse takes. Leaving out the limits means the default ones,
// which the nesting and expansion tests rely on.
ParseResult parseText(std::string_view text, const ParseLimits& limits = {}) {
    const Bytes bytes = bytesOf(text);
    return parse(bytes, limits);
}

// Wraps a fragment in the declaration, doctype and plist element of a complete document. Tests of
// odd markup write their own shorter text instead.
std::string xmlDocument(std::string_view body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n" +
           std::string(body) + "\n</plist>\n";
}

// Writes the lowest width bytes of value, highest byte first: 256 with width 2 becomes 01 00.
// Higher bytes are dropped without notice, so the width has to suit the value, and it must not
// exceed 8 because a 64-bit shift by 64 or more is undefined. Testing before the decrement lets
// the unsigned counter reach 0 and stop.
void appendBigEndian(Bytes& out, std::uint64_t value, std::size_t width) {
    for (std::size_t i = width; i-- > 0;)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Writes bplist00 files object by object, so that tests can make the shapes
// a writer never would: deep chains, shared references, cycles, bad offsets.
class BinaryBuilder {
  public:
    // The width applies to the whole file: array and dict write references with it and build
    // records it in the trailer, so objects made by one builder only fit a file with the same
    // width.
    explicit BinaryBuilder(std::size_t refSize = 4) : m_refSize(refSize) {}

    // Returns the object's index, which is the number other objects use to refer to it. Indexes
    // follow the order of adding, so tests can work out references to objects that are not added
    // yet.
    std::size_t add(Bytes object) {
        m_objects.push_back(std::move(object));
        return m_objects.size() - 1;
    }

    // The high half of the byte is the kind and the low half the count. A low half of 15 means
    // that the count follows as an integer object, here always the eight-byte one. An array of 3
    // starts with A3; a string of 32 characters starts with 5F 13 and eight bytes ending in 20
    // (hex).
    static Bytes marker(std::uint8_t kind, std::uint64_t count) {
        Bytes out;
        if (count < 15) {
            out.push_back(static_cast<std::uint8_t>(kind << 4 | count));
        } else {
            out.push_back(static_cast<std::uint8_t>(kind << 4 | 0x0F));
            out.push_back(0x13);
            appendBigEndian(out, count, 8);
        }
        return out;
    }
    static Bytes ascii(std::string_view text) {
        Bytes out = marker(0x5, text.size());
        out.insert(out.end(), text.begin(), text.end());
        return out;
    }
    // Uses the eight-byte form whatever the value, the width that is read as signed; a negative
    // number goes in by casting it to unsigned.
    static Bytes integer(std::uint64_t value) {
        Bytes out{0x13};
        appendBigEndian(out, value, 8);
        return out;
    }
    // References are written unchecked, so they may point forward, back to the array itself or
    // past the last object.
    Bytes array(const std::vector<std::uint64_t>& refs) const {
        Bytes out = marker(0xA, refs.size());
        for (auto ref : refs) appendBigEndian(out, ref, m_refSize);
        return out;
    }
    // The count is the number of pairs. All key references come first and all value references
    // after them, so both lists need the same length; the count is taken from the keys.
    Bytes dict(const std::vector<std::uint64_t>& keys,
               const std::vector<std::uint64_t>& values) const {
        Bytes out = marker(0xD, keys.size());
        for (auto ref : keys) appendBigEndian(out, ref, m_refSize);
        for (auto ref : values) appendBigEndian(out, ref, m_refSize);
        return out;
    }

    // Lays the file out as header, objects, offset table and trailer. The trailer is 32 bytes: six
    // zeros, two size bytes and three eight-byte numbers. Tests that damage a file count back from
    // its end using this layout. The first object added is the top one unless told otherwise.
    Bytes build(std::uint64_t top = 0, std::size_t offsetSize = 4) const {
        Bytes out = bytesOf("bplist00");
        std::vector<std::uint64_t> offsets;
        for (const auto& object : m_objects) {
            // Taken before the object is appended, and counted from the start of the file, so the
            // first object sits at 8, right behind the header.
            offsets.push_back(out.size());
            out.insert(out.end(), object.begin(), object.end());
        }
        const std::uint64_t tableOffset = out.size();
        // The entry width has to hold the largest offset; with one byte, the objects must start at
        // 255 or lower.
        for (auto offset : offsets) appendBigEndian(out, offset, offsetSize);
        out.insert(out.end(), 6, 0);
        out.push_back(static_cast<std::uint8_t>(offsetSize));
        out.push_back(static_cast<std::uint8_t>(m_refSize));
        appendBigEndian(out, m_objects.size(), 8);
        appendBigEndian(out, top, 8);
        appendBigEndian(out, tableOffset, 8);
        return out;
    }

  private:
    // Read by array, dict and build, which have to agree on it.
    std::size_t m_refSize;
    // Encoded objects; the position in this vector is the reference number.
    std::vector<Bytes> m_objects;
};

// Arrays nested `depth` deep, the innermost empty.
Bytes binaryChain(std::size_t depth) {
    BinaryBuilder builder;
    // Object i refers to object i + 1. For depth 3 the loop adds 0 to 1 and 1 to 2, and the empty
    // array below becomes object 2. Writing i + 1 < depth keeps depth 0 from wrapping around. The
    // default four-byte references matter here, since 100,000 objects are more than two bytes can
    // number.
    for (std::size_t i = 0; i + 1 < depth; ++i) builder.add(builder.array({i + 1}));
    builder.add(builder.array({}));
    return builder.build();
}

// The same shape as binaryChain in XML, without declaration or doctype; the plist element itself
// is not counted in depth.
std::string xmlChain(std::size_t depth) {
    std::string text = "<plist>";
    for (std::size_t i = 0; i < depth; ++i) text += "<array>";
    for (std::size_t i = 0; i < depth; ++i) text += "</array>";
    return text + "</plist>";
}

// Builds from the inside out: the start value is already one level, so the loop wraps it depth - 1
// times. It gives the value that either chain of the same depth should parse to.
PlistValue nestedArrays(std::size_t depth) {
    PlistValue value = PlistArray{};
    for (std::size_t i = 1; i < depth; ++i) value = PlistArray{value};
    return value;
}

// ------------------------------------------------------------ round trips

struct RoundTripCase {
    // Becomes part of the generated test name, so it has to be unique and made of letters and
    // digits.
    const char* name;
    PlistValue value;
};

// How a case reads in test lists and reports: what it round-trips.
void PrintTo(const RoundTripCase& c, std::ostream* out) {
    *out << c.name << ": ";
    std::string value = testing::PrintToString(c.value);
    // Longer text keeps at most 57 bytes and gains three dots, 60 in all. If the first byte to be
    // cut off is a UTF-8 continuation byte, the cut moves back to the start of that character and
    // drops it whole.
    if (value.size() > 60) {
        std::size_t cut = 57;  // not inside a UTF-8 sequence
        while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80) --cut;
        value = value.substr(0, cut) + "...";
    }
    *out << value;
}

// The values lean to the edges of each type: both ends of the 64-bit range, characters that XML
// must escape, text outside ASCII, and arrays at the nesting limit. Dates are whole seconds
// because the same cases run through XML, which keeps no fraction.
std::vector<RoundTripCase> roundTripCases() {
    PlistData allBytes;
    // Counts in an int, since an eight-bit counter would wrap from 255 to 0 and never end the
    // loop.
    for (int i = 0; i < 256; ++i) allBytes.push_back(static_cast<std::uint8_t>(i));
    return {
        {"EmptyDictionary", PlistDictionary{}},
        {"EmptyArray", PlistArray{}},
        {"Strings", PlistArray{"", "boot-args", "arch=x86_64 -v", "<&>\"'", "Grüße 内核 🙂"}},
        {"Integers", PlistArray{0, 1, -1, 255, 256, 65536, std::numeric_limits<std::int64_t>::max(),
                                std::numeric_limits<std::int64_t>::min()}},
        {"Reals", PlistArray{0.0, 0.1, -2.5, 1e-300, 1.7976931348623157e308, 3.0}},
        {"Booleans", PlistArray{true, false}},
        {"WholeSecondDates", PlistArray{PlistDate{0}, PlistDate{330000000}, PlistDate{-31536000}}},
        {"Data", PlistArray{PlistData{}, allBytes}},
        {"NestedDictionary",
         PlistDictionary{
             {"Sysctl", PlistDictionary{{"hw.model", "MacBookPro5,1"}, {"hw.cpu64bit_capable", 1}}},
             {"Kernel Architecture", "x86_64"},
             {"List", PlistArray{PlistDictionary{}, PlistArray{}, 2.5}}}},
        {"AtDepthLimit", nestedArrays(512)},
    };
}

// Holds no state of its own; the parameter pairs one value with one format.
class RoundTrip : public testing::TestWithParam<std::tuple<RoundTripCase, Format>> {};

TEST_P(RoundTrip, ParseGivesBackWhatWasSerialized) {
    const auto& [testCase, format] = GetParam();
    const std::string bytes = serialize(testCase.value, format);
    const ParseResult result = parseText(bytes);
    // Ends the test here on failure, because the lines below read through the result.
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->value, testCase.value);
    // The format is detected by parse, not passed to it, so this checks the detection too.
    EXPECT_EQ(result->format, format);
}

// Runs each case once per format, so one new entry in the case list adds two tests.
INSTANTIATE_TEST_SUITE_P(EveryType, RoundTrip,
                         testing::Combine(testing::ValuesIn(roundTripCases()),
                                          testing::Values(Format::Xml, Format::Binary)),
                         [](const auto& param) {
                             // Joins case and format into the test name, for example StringsXml
                             // and StringsBinary.
                             return std::string(std::get<0>(param.param).name) +
                                    (std::get<1>(param.param) == Format::Xml ? "Xml" : "Binary");
                         });

TEST(Serialize, XmlHasTheDeclarationAndDoctypeAppleToolsWrite) {
    const std::string xml = serialize(PlistDictionary{{"a", "b"}}, Format::Xml);
    // Searching backwards from position 0 can only match at the very start, so 0 means that the
    // text begins with this prefix. The same idiom returns further down.
    EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC "
                        "\"-//Apple//DTD PLIST 1.0//EN\" "
                        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist "
                        "version=\"1.0\">\n",
                        0),
              0u)
        << xml;
    // Pins the layout as well: one tab of indent, with key and value on separate lines.
    EXPECT_NE(xml.find("\t<key>a</key>\n\t<string>b</string>"), std::string::npos) << xml;
    EXPECT_EQ(serialize(PlistDictionary{}, Format::Binary).rfind("bplist00", 0), 0u);
}

TEST(Serialize, BinaryDatesKeepTheirFractionOnBothSidesOfTheReferenceDate) {
    // These fractions are exact in binary floating point, so the comparison can be exact. The
    // negative ones lie before the reference date, where cutting toward zero would move a date the
    // opposite way from the positive ones.
    const PlistValue dates =
        PlistArray{PlistDate{1.5}, PlistDate{-1.5}, PlistDate{-100.25}, PlistDate{123456.125}};
    const ParseResult result = parseText(serialize(dates, Format::Binary));
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->value, dates);
}

TEST(Serialize, RepeatedBinaryRoundTripsDoNotWearDatesDown) {
    // A microsecond count whose double lies just below the exact value.
    PlistValue value = PlistDate{273153600.000061};
    const ParseResult first = parseText(serialize(value, Format::Binary));
    ASSERT_TRUE(first) << first.error().message;
    // The first trip may shift the value slightly; what it returns becomes the baseline that later
    // trips have to reproduce exactly.
    value = first->value;
    for (int round = 0; round < 3; ++round) {
        const ParseResult again = parseText(serialize(value, Format::Binary));
        ASSERT_TRUE(again) << again.error().message;
        EXPECT_EQ(again->value, value) << "round " << round;
    }
    // Stability alone would also hold for a wrong value, so the baseline must lie within a
    // microsecond of the date we started from.
    EXPECT_NEAR(value.date()->secondsSinceReferenceDate, 273153600.000061, 1e-6);
}

TEST(Serialize, FractionalDateIsWrittenToTheSecondInXml) {
    // The fraction is dropped, not rounded: 100.75 comes back as 100, where rounding would give
    // 101.
    const ParseResult result = parseText(serialize(PlistDate{100.75}, Format::Xml));
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->value, PlistValue(PlistDate{100}));
}

// ------------------------------------------------------------ reading

TEST(Parse, ReadsAnAppleXmlDocumentWithEveryType) {
    // Besides the types, the text has a comment to skip, entities to decode, spaces around an
    // integer and a hexadecimal one.
    const ParseResult result = parseText(xmlDocument(R"(<dict>
	<!-- firmware variables -->
	<key>boot-args</key>
	<string>arch=i386 &lt;v&gt;</string>
	<key>count</key>
	<integer> -42 </integer>
	<key>hex</key>
	<integer>0x1F</integer>
	<key>ratio</key>
	<real>2.5</real>
	<key>on</key>
	<true/>
	<key>off</key>
	<false/>
	<key>when</key>
	<date>2009-08-28T12:00:00Z</date>
	<key>blob</key>
	<data>AAEC/w==</data>
	<key>empty</key>
	<array/>
</dict>)"));
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->format, Format::Xml);
    // What the text should mean: 0x1F is 31, the base64 text is the four bytes 00 01 02 FF, and
    // noon UTC on 28 August 2009 is 3161 days and 12 hours after the start of 2001, or 273153600
    // seconds.
    const PlistValue expected = PlistDictionary{
        {"boot-args", "arch=i386 <v>"},
        {"count", -42},
        {"hex", 31},
        {"ratio", 2.5},
        {"on", true},
        {"off", false},
        {"when", PlistDate{273153600}},
        {"blob", PlistData{0x00, 0x01, 0x02, 0xFF}},
        {"empty", PlistArray{}},
    };
    EXPECT_EQ(result->value, expected);
}

TEST(Parse, ReadsBinaryIntegersOfEveryWidthAndUtf16Strings) {
    BinaryBuilder builder(1);
    // The top array refers to objects 1 to 7 in the order they are added below, so moving one of
    // those lines changes the expected result.
    builder.add(builder.array({1, 2, 3, 4, 5, 6, 7}));
    builder.add({0x10, 0xFF});                                            // 1 byte, unsigned
    // The low half of an integer marker is a power of two: 0x11 means 2 bytes, 0x12 means 4 and
    // 0x14 means 16.
    builder.add({0x11, 0x01, 0x00});                                      // 2 bytes
    builder.add({0x12, 0x00, 0x01, 0x00, 0x00});                          // 4 bytes
    builder.add(BinaryBuilder::integer(static_cast<std::uint64_t>(-7)));  // 8 bytes, signed
    Bytes wide{0x14};                                                     // 16 bytes holding -2
    appendBigEndian(wide, UINT64_MAX, 8);
    appendBigEndian(wide, static_cast<std::uint64_t>(-2), 8);
    builder.add(wide);
    // The 3 in the marker counts UTF-16 units, not bytes or characters: one for the accented
    // letter and a surrogate pair for the emoji.
    builder.add({0x63, 0x00, 0xE9, 0xD8, 0x3D, 0xDE, 0x42});  // "é🙂" in UTF-16BE
    // At 32 characters this takes the marker form with a separate count, which the short strings
    // do not reach.
    builder.add(BinaryBuilder::ascii("a long ascii string past fifteen"));
    const Bytes bytes = builder.build(0, 1);
    const ParseResult result = parse(bytes);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->format, Format::Binary);
    EXPECT_EQ(result->value, PlistValue(PlistArray{255, 256, 65536, -7, -2, "é🙂",
                                                   "a long ascii string past fifteen"}));
}

TEST(Parse, BinaryDatesReadAsTheFileHoldsThem) {
    // Shared twice, so the exact dates must pair up with the expanded tree.
    BinaryBuilder builder(1);
    // Both have digits finer than a microsecond, so a reader that rounds to microseconds fails the
    // exact comparison below.
    const double seconds[] = {-1.5000915527343750, 273153600.00006098};
    builder.add(builder.array({1, 2, 1}));
    for (double value : seconds) {
        // Marks a date, stored as an eight-byte floating-point number with the high byte first.
        Bytes date{0x33};
        std::uint64_t bits;
        // Copies the bit pattern as it is; a cast to an integer would convert the number and lose
        // the fraction.
        std::memcpy(&bits, &value, sizeof bits);
        appendBigEndian(date, bits, 8);
        builder.add(date);
    }
    const ParseResult result = parse(builder.build());
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->value, PlistValue(PlistArray{PlistDate{seconds[0]}, PlistDate{seconds[1]},
                                                   PlistDate{seconds[0]}}));
}

// ------------------------------------------------------------ refusals

struct RefusalCase {
    const char* name;
    Bytes bytes;
    const char* errorPart;  // a piece of the description
};

// How a case reads in test lists and reports: what is refused, and why.
void PrintTo(const RefusalCase& c, std::ostream* out) {
    *out << c.name << " (" << c.bytes.size() << " bytes), refused with \"" << c.errorPart << "\"";
}

// Objects are numbered in list order and the first is the top one. Arrays and dictionaries in the
// list must have been encoded with the same reference size as the one given here.
Bytes binaryWith(const std::vector<Bytes>& objects, std::size_t refSize = 1) {
    BinaryBuilder builder(refSize);
    for (const auto& object : objects) builder.add(object);
    return builder.build();
}

std::vector<RefusalCase> refusalCases() {
    // Used only to encode arrays and dictionaries with one-byte references, the default width of
    // binaryWith; nothing is added to it.
    BinaryBuilder b(1);
    Bytes badTrailer = binaryWith({BinaryBuilder::integer(1)});
    // The trailer's last 24 bytes are three numbers, so the byte before them is the reference
    // size. Nine is one more than the largest width accepted.
    badTrailer[badTrailer.size() - 25] = 9;  // reference size
    Bytes tableOutside = binaryWith({BinaryBuilder::integer(1)});
    // The last byte of the file is the low byte of the table's position, which now reads 240 in a
    // file of 53 bytes.
    tableOutside.back() = 0xF0;
    Bytes badOffset = binaryWith({BinaryBuilder::integer(1)});
    // The byte just before the 32-byte trailer is the low end of the only offset. It turns from 8
    // into 254, beyond the one object.
    badOffset[badOffset.size() - 33] = 0xFE;  // the one offset entry
    // Sixteen bytes with an empty upper half, hence 2^64 - 1 and too large. The -2 read in an
    // earlier test has all bits set in the upper half instead.
    Bytes wideUnsigned{0x14};
    appendBigEndian(wideUnsigned, 0, 8);
    appendBigEndian(wideUnsigned, UINT64_MAX, 8);
    Bytes hugeDate{0x33};
    // Seconds after the reference date, more than 31,000 years on and far past the years accepted.
    const double farFuture = 1e12;
    std::uint64_t dateBits;
    std::memcpy(&dateBits, &farFuture, 8);
    appendBigEndian(hugeDate, dateBits, 8);
    // Each entry is broken in one respect and names a piece of the message that belongs to it.
    // Marker 5E, for instance, promises 14 characters where two follow, and in the cycle object 0
    // holds 1 and 1 holds 0. Texts with a NUL inside give their length explicitly, because a view
    // made from a plain literal would end at the NUL.
    return {
        {"Empty", {}, "empty"},
        {"WhitespaceOnly", bytesOf("  \n"), "neither an XML nor a binary"},
        {"PlainText", bytesOf("arch=x86_64"), "neither an XML nor a binary"},
        {"TruncatedXml", bytesOf("<plist><dict><key>a</key><string>b"), "not a valid XML"},
        {"UnterminatedComment", bytesOf("<plist><!-- <dict> </plist>"), "unterminated XML comment"},
        {"UnterminatedTag", bytesOf("<plist><dict"), "unterminated <dict>"},
        {"XmlUnsignedAboveInt64", bytesOf("<plist><integer>18446744073709551615</integer></plist>"),
         "outside the 64-bit signed range"},
        {"XmlBelowInt64", bytesOf("<plist><integer>-9223372036854775809</integer></plist>"),
         "outside the 64-bit signed range"},
        {"XmlOctalLooking", bytesOf("<plist><integer>010</integer></plist>"), "leading zero"},
        {"XmlNotAnInteger", bytesOf("<plist><integer>12abc</integer></plist>"), "not an integer"},
        {"XmlEmptyInteger", bytesOf("<plist><integer/></plist>"), "not an integer"},
        {"XmlMarkupInInteger", bytesOf("<plist><integer>1<!-- -->2</integer></plist>"), "markup"},
        {"XmlDateTooLate", bytesOf("<plist><date>2100-01-01T00:00:00Z</date></plist>"),
         "1933 to 2069"},
        {"XmlMalformedDate", bytesOf("<plist><date>yesterday</date></plist>"), "not a date"},
        {"XmlInvalidUtf8String", bytesOf("<plist><string>caf\xC3</string></plist>"), "UTF-8"},
        {"XmlInvalidUtf8Key", bytesOf("<plist><dict><key>\xED\xA0\x80</key><true/></dict></plist>"),
         "UTF-8"},
        {"BinaryTooShort", bytesOf("bplist00"), "too short"},
        {"BinaryWrongVersion",
         [] {
             Bytes bytes = binaryWith({BinaryBuilder::integer(1)});
             // The last character of the header, which then reads bplist01; the rest of the file
             // stays valid.
             bytes[7] = '1';
             return bytes;
         }(),
         "does not start with bplist00"},
        {"BinaryBadRefSize", badTrailer, "outside 1 to 8"},
        {"BinaryTableOutsideFile", tableOutside, "offset table"},
        {"BinaryOffsetOutsideObjects", badOffset, "offset outside the objects"},
        {"BinaryRefOutsideTable", binaryWith({b.array({7})}), "outside the offset table"},
        {"BinaryStringPastEnd", binaryWith({{0x5E, 'a', 'b'}}), "runs past the objects"},
        {"BinaryLongLengthPastEnd",
         binaryWith({{0x4F, 0x13, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}),
         "runs past the objects"},
        {"BinaryCycle", binaryWith({b.array({1}), b.array({0})}), "contains itself"},
        {"BinarySelfReference", binaryWith({b.array({0})}), "contains itself"},
        {"BinaryNonStringKey", binaryWith({b.dict({1}, {1}), BinaryBuilder::integer(3)}),
         "key is not a string"},
        {"BinaryUid", binaryWith({{0x80, 0x01}}), "UID"},
        {"BinaryNull", binaryWith({{0x00}}), "null"},
        {"BinarySet", binaryWith({{0xC0}}), "set"},
        {"BinaryUnsignedAboveInt64", binaryWith({wideUnsigned}), "outside the 64-bit signed range"},
        {"BinaryDateTooLate", binaryWith({hugeDate}), "1933 to 2069"},
        {"BinaryInvalidUtf8", binaryWith({{0x52, 0xC3, 0x28}}), "UTF-8"},
        {"BinaryLoneSurrogate", binaryWith({{0x62, 0x00, 0xE9, 0xD8, 0x3D}}), "UTF-16"},
        {"BinaryNulInKey",
         binaryWith({b.dict({1}, {2}), BinaryBuilder::ascii(std::string_view("a\0b", 3)), {0x09}}),
         "NUL character"},
        {"BinaryNulInUtf16String", binaryWith({{0x61, 0x00, 0x00}}), "NUL character"},
        {"XmlNulInKey",
         bytesOf(std::string_view("<plist><dict><key>a\0b</key><true/></dict></plist>", 49)),
         "NUL character"},
        {"BinaryUnknownMarker", binaryWith({{0x70}}), "unknown marker"},
    };
}

// Runs one test per damaged input, with no shared state.
class Refusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(Refusal, IsAParseFailureWithADescription) {
    const ParseResult result = parse(GetParam().bytes);
    EXPECT_FALSE(result);
    // Matches a piece of the message only, so its wording can change around that piece. A refusal
    // for a different reason still fails the test.
    EXPECT_NE(result.error().message.find(GetParam().errorPart), std::string::npos)
        << result.error().message;
}

INSTANTIATE_TEST_SUITE_P(Malformed, Refusal, testing::ValuesIn(refusalCases()),
                         [](const auto& param) { return std::string(param.param.name); });

// ------------------------------------------------------------ nesting and size

TEST(Nesting, AtTheLimitIsReadAndOnePastIsRefusedInBothFormats) {
    // Builds each shape twice, one level apart, so that a limit that is off by one fails on one
    // side or the other.
    for (const auto& [name, atLimit, pastLimit] :
         {std::tuple{"xml", bytesOf(xmlChain(512)), bytesOf(xmlChain(513))},
          std::tuple{"binary", binaryChain(512), binaryChain(513)}}) {
        SCOPED_TRACE(name);
        const ParseResult ok = parse(atLimit);
        ASSERT_TRUE(ok) << ok.error().message;
        // Being accepted is not enough: the value has to have all 512 levels.
        EXPECT_EQ(ok->value, nestedArrays(512));
        const ParseResult refused = parse(pastLimit);
        EXPECT_FALSE(refused);
        EXPECT_NE(refused.error().message.find("nested deeper than 512"), std::string::npos)
            << refused.error().message;
    }
}

TEST(Nesting, InputDeepEnoughToCrashTheLibraryIsRefused) {
    // Far deeper than the limit. The depth has to be checked before anything recurses into the
    // input, because an exhausted stack ends the whole test process and not just this test.
    const ParseResult xml = parseText(xmlChain(200'000));
    EXPECT_FALSE(xml);
    EXPECT_NE(xml.error().message.find("nested deeper"), std::string::npos) << xml.error().message;
    const ParseResult binary = parse(binaryChain(100'000));
    EXPECT_FALSE(binary);
    EXPECT_NE(binary.error().message.find("nested deeper"), std::string::npos)
        << binary.error().message;
}

// Nesting the library reads however the tags around it look: each case,
// opened deep enough, crashed it once a depth check misread where a tag
// ends (an apostrophe taken for a quote hid everything up to the next one).
TEST(Nesting, DeepInputIsRefusedWhateverItsTagsHold) {
    // The text is before once, opening 200,000 times and after once.
    struct Case {
        const char* before;
        const char* opening;
        const char* after;
    };
    // The attributes hold a closing bracket, a quote or even a closing tag, none of which ends the
    // element. The last case ends the element name with a tab instead of the bracket.
    for (const auto& [before, opening, after] : {
             Case{"<array a='>", "<array>", "'>"},
             Case{"<dict a='><key>k</key>", "<dict><key>k</key>", "'>"},
             Case{"", "<array a='>", ""},
             Case{"", "<array a=\"</array>\">", ""},
             Case{"", "<array\t>", ""},
         }) {
        SCOPED_TRACE(std::string(before) + opening + after);
        std::string text = std::string("<plist>") + before;
        // No array or dictionary is ever closed, yet the expected message is the one about depth,
        // not the one for invalid XML.
        for (int i = 0; i < 200'000; ++i) text += opening;
        const ParseResult result = parseText(text + after);
        ASSERT_FALSE(result);
        EXPECT_NE(result.error().message.find("nested deeper than 512"), std::string::npos)
            << result.error().message;
    }
}

TEST(Nesting, NestingInsideCommentsAndCdataDoesNotCount) {
    // Deeper than the limit of 512, so counting this markup would refuse a document whose real
    // nesting is a single array.
    const std::string deep = xmlChain(600);
    const ParseResult result = parseText("<plist><array><string><![CDATA[" + deep +
                                         "]]></string><!--" + deep + "--></array></plist>");
    ASSERT_TRUE(result) << result.error().message;
    // The CDATA text comes back unchanged as a string, and the comment leaves no trace.
    EXPECT_EQ(result->value, PlistValue(PlistArray{deep}));
}

TEST(Nesting, ASharedObjectCountsAtItsDeepestUse) {
    // The top array holds a short chain first (so it is checked shallow
    // first) and then a long chain that ends in the same short chain.
    BinaryBuilder builder;
    // Indexes worked out ahead: the top is object 0, the short chain 1 to 20 and the long chain 21
    // to 520. The loops below have to add the objects in just this order.
    const std::size_t shortChain = 1, shortLength = 20, longChain = shortChain + shortLength,
                      longLength = 500;
    builder.add(builder.array({shortChain, longChain}));
    for (std::size_t i = 0; i < shortLength; ++i) {
        // Each link refers to the next one; the last is empty and ends the chain.
        builder.add(i + 1 < shortLength ? builder.array({shortChain + i + 1}) : builder.array({}));
    }
    for (std::size_t i = 0; i < longLength; ++i) {
        // The last link leads back to the start of the short chain, so the deepest path is 1 + 500
        // + 20 = 521 levels. The short chain on its own reaches only 21, so a depth remembered
        // from that first visit would let the file through.
        builder.add(builder.array({i + 1 < longLength ? longChain + i + 1 : shortChain}));
    }
    const ParseResult result = parse(builder.build());
    EXPECT_FALSE(result);
    EXPECT_NE(result.error().message.find("nested deeper"), std::string::npos)
        << result.error().message;
}

TEST(Expansion, SharedReferencesThatExpandPastTheCapAreRefused) {
    // 30 arrays, each referring twice to the next: a couple of hundred bytes
    // that a copying reader expands into 2^31 values.
    BinaryBuilder builder(1);
    // Array i names array i + 1 twice, and the last one names the integer twice. Each level
    // doubles the copies, up to 2^30 integers. The nesting is only 31 levels, so the depth limit
    // cannot be what refuses it.
    for (std::size_t i = 0; i < 30; ++i) builder.add(builder.array({i + 1, i + 1}));
    builder.add(BinaryBuilder::integer(1));
    const Bytes bomb = builder.build(0, 2);
    // Confirms that the file really is tiny, so its size on disk cannot be the reason for the
    // refusal.
    ASSERT_LT(bomb.size(), 331u);
    const ParseResult result = parse(bomb);
    EXPECT_FALSE(result);
    EXPECT_NE(result.error().message.find("more than 1000000 values"), std::string::npos)
        << result.error().message;
}

TEST(Expansion, TheCapCountsEveryExpandedValue) {
    // [x, x, x] where x = [1, 2]: 1 + 3 * 3 = 10 values.
    BinaryBuilder builder(1);
    builder.add(builder.array({1, 1, 1}));
    builder.add(builder.array({2, 3}));
    builder.add(BinaryBuilder::integer(1));
    builder.add(BinaryBuilder::integer(2));
    const Bytes bytes = builder.build();
    ParseLimits limits;
    // Exactly the expanded count: a document that reaches the cap without passing it is accepted.
    limits.maxNodes = 10;
    const ParseResult fits = parse(bytes, limits);
    ASSERT_TRUE(fits) << fits.error().message;
    EXPECT_EQ(fits->value,
              PlistValue(PlistArray{PlistArray{1, 2}, PlistArray{1, 2}, PlistArray{1, 2}}));
    // One below the ten values needed, although the file holds only four objects; this shows that
    // the copies are counted.
    limits.maxNodes = 9;
    EXPECT_FALSE(parse(bytes, limits).hasValue());
    // The cap holds for XML as well: the array and its ten children are 11 values against 9.
    EXPECT_FALSE(parseText("<plist><array><true/><true/><true/><true/><true/><true/><true/><true/>"
                           "<true/><true/></array></plist>",
                           limits)
                     .hasValue());
}

TEST(Limits, InputLargerThanTheByteCapIsRefused) {
    ParseLimits limits;
    // The cap is on the whole input, markup included, and the document below has 42 bytes.
    limits.maxBytes = 16;
    const ParseResult result = parseText("<plist><string>seventeen+</string></plist>", limits);
    EXPECT_FALSE(result);
    EXPECT_NE(result.error().message.find("larger than 16 bytes"), std::string::npos)
        << result.error().message;
}

// ------------------------------------------------------------ locale

// A locale whose decimal separator is a comma: an installed one, else the
// one the build compiled into the test tree.
std::string commaDecimalLocale() {
    // setlocale rather than newlocale for the probe: glibc's newlocale keeps
    // the LOCPATH list it builds, which the leak checker reports.
    const std::string previous = setlocale(LC_NUMERIC, nullptr);
    // Installed locales come first. The compiled one is last because trying it changes an
    // environment variable for the rest of the process.
    for (const char* name :
         {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "nl_NL.UTF-8", "xx_XX.UTF-8"}) {
        // Tells glibc where to look for locales. It is left set on purpose of the caller's later
        // setlocale, which has to find the same name again.
        if (std::strcmp(name, "xx_XX.UTF-8") == 0) setenv("LOCPATH", ARCHVANE_TEST_LOCPATH, 1);
        // Returns null and changes nothing if the locale cannot be had, and the loop goes on to
        // the next name.
        if (setlocale(LC_NUMERIC, name)) {
            char text[16];
            std::snprintf(text, sizeof text, "%.1f", 1.5);
            // Restored before the text is compared, so the probe leaves the locale as it was
            // whether or not this name is chosen.
            setlocale(LC_NUMERIC, previous.c_str());
            // The name alone proves nothing; the locale has to print 1.5 with a comma.
            if (std::strcmp(text, "1,5") == 0) return name;
        }
    }
    return {};
}

class CommaLocale : public testing::Test {
  protected:
    // Switches the whole process, not just numbers, to the comma locale. If none is found, the
    // test is skipped before anything is saved or changed.
    void SetUp() override {
        const std::string name = commaDecimalLocale();
        if (name.empty()) GTEST_SKIP() << "no locale with a decimal comma can be had here";
        // Copied into a string, because the pointer returned may be invalid after the next
        // setlocale call.
        m_previous = setlocale(LC_ALL, nullptr);
        ASSERT_NE(setlocale(LC_ALL, name.c_str()), nullptr);
    }
    void TearDown() override {
        // GoogleTest also runs this after a skip; an empty name then means that there is nothing
        // to restore.
        if (!m_previous.empty()) setlocale(LC_ALL, m_previous.c_str());
    }
    // snprintf follows the process locale, so the result shows which separator is in force.
    static std::string formatted(double value) {
        char text[32];
        std::snprintf(text, sizeof text, "%.2f", value);
        return text;
    }

  private:
    // Stays empty until SetUp has saved a locale to go back to.
    std::string m_previous;
};

TEST_F(CommaLocale, RealsReadAndWriteWithAPoint) {
    ASSERT_EQ(formatted(2.25), "2,25");  // the process really uses a comma
    const ParseResult result =
        parseText("<plist><array><real>1.5</real><real>-0.125</real></array></plist>");
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->value, PlistValue(PlistArray{1.5, -0.125}));
    // XML needs a point whatever the locale says; with a comma the number would be unreadable
    // elsewhere.
    const std::string xml = serialize(PlistArray{2.25}, Format::Xml);
    EXPECT_NE(xml.find("<real>2.25</real>"), std::string::npos) << xml;
    // Neither reading nor writing may leave the process in another locale.
    EXPECT_EQ(formatted(2.25), "2,25");  // and still does afterwards
}

// ------------------------------------------------------------ files

class PlistFile : public testing::Test {
  protected:
    std::filesystem::path write(const std::string& name, const std::string& bytes) {
        const auto path = m_folder / name;
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before its path is returned. A file of the same name is overwritten, and binary mode
        // keeps the bytes as given.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // Must stay declared before m_folder: members are initialized in order of declaration, and
    // m_folder takes its path from this one.
    const archvane::testing::TemporaryFolder m_temporary{"archvane-plist-test"};
    const std::filesystem::path m_folder = m_temporary.path();
};

TEST_F(PlistFile, ReadsBothFormats) {
    const PlistValue value = PlistDictionary{{"Kernel Architecture", "x86_64"}};
    // Both rounds use the same file name, so the format has to be told from the content.
    for (Format format : {Format::Xml, Format::Binary}) {
        const ParseResult result = parseFile(write("Boot.plist", serialize(value, format)));
        ASSERT_TRUE(result) << result.error().message;
        EXPECT_EQ(result->value, value);
    }
}

TEST_F(PlistFile, ErrorsNameTheFile) {
    // Never created, so opening it has to fail.
    const auto missing = m_folder / "missing.plist";
    const ParseResult absent = parseFile(missing);
    EXPECT_FALSE(absent);
    // Only the start is pinned, the path and a colon; the reason that follows is left open.
    EXPECT_EQ(absent.error().message.rfind(missing.string() + ": ", 0), 0u)
        << absent.error().message;
    const auto empty = write("empty.plist", "");
    const ParseResult nothing = parseFile(empty);
    EXPECT_FALSE(nothing);
    // Here the full message is fixed: the path put in front of the text for empty input.
    EXPECT_EQ(nothing.error().message, empty.string() + ": the property list is empty");
}

}  // namespace
