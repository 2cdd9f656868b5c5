// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzzes the property-list module: any bytes either parse or fail with a
// description, and whatever parses survives writing and reading back in
// both formats unchanged.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "plist/property_list_io.h"

namespace {

using archvane::platform::PlistValue;
using archvane::plist::Format;

// Equality as the formats keep it: NaN equals NaN, and dates may differ by
// less than `dateTolerance`.
bool same(const PlistValue& a, const PlistValue& b, double dateTolerance) {
    if (a.storage().index() != b.storage().index()) return false;
    if (const auto* x = a.dictionary()) {
        const auto& y = *b.dictionary();
        if (x->size() != y.size()) return false;
        for (auto i = x->begin(), j = y.begin(); i != x->end(); ++i, ++j) {
            if (i->first != j->first || !same(i->second, j->second, dateTolerance)) return false;
        }
        return true;
    }
    if (const auto* x = a.array()) {
        const auto& y = *b.array();
        if (x->size() != y.size()) return false;
        for (std::size_t i = 0; i < x->size(); ++i) {
            if (!same((*x)[i], y[i], dateTolerance)) return false;
        }
        return true;
    }
    if (const auto* x = a.real()) {
        return (std::isnan(*x) && std::isnan(*b.real())) || *x == *b.real();
    }
    if (const auto* x = a.date()) {
        const double d = x->secondsSinceReferenceDate - b.date()->secondsSinceReferenceDate;
        return d == 0.0 || std::fabs(d) < dateTolerance;
    }
    return a == b;
}

// A node cap well below the default keeps inputs fast under the sanitizers:
// an expansion near a million values takes the library about half a second,
// which would leave the fuzzer a few runs a second. The cap is checked by the
// same code whatever its number.
archvane::plist::ParseLimits fuzzLimits() {
    archvane::plist::ParseLimits limits;
    limits.maxNodes = 20'000;
    return limits;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const archvane::plist::ParseLimits kLimits = fuzzLimits();
    const auto parsed = archvane::plist::parse(std::span(data, size), kLimits);
    if (!parsed) {
        if (parsed.error().message.empty()) {
            std::fprintf(stderr, "a failed parse gave no description\n");
            std::abort();
        }
        return 0;
    }
    for (Format format : {Format::Xml, Format::Binary}) {
        const std::string bytes = archvane::plist::serialize(parsed->value, format);
        const auto again = archvane::plist::parse(
            std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), kLimits);
        if (!again) {
            std::fprintf(stderr, "%s output does not parse: %s\n",
                         format == Format::Xml ? "XML" : "binary", again.error().message.c_str());
            std::abort();
        }
        // Binary dates are written to the microsecond, XML ones to the second.
        if (!same(parsed->value, again->value, format == Format::Xml ? 1.0 : 1e-6)) {
            std::fprintf(stderr, "%s round trip changed the value\n",
                         format == Format::Xml ? "XML" : "binary");
            std::abort();
        }
        // Once written, a value must come back exactly: nothing wears down.
        const std::string twice = archvane::plist::serialize(again->value, format);
        const auto third = archvane::plist::parse(
            std::span(reinterpret_cast<const std::uint8_t*>(twice.data()), twice.size()), kLimits);
        if (!third || !same(third->value, again->value, 0.0)) {
            std::fprintf(stderr, "%s second round trip changed the value\n",
                         format == Format::Xml ? "XML" : "binary");
            std::abort();
        }
    }
    return 0;
}
