// Differential checks against nlohmann-json as an independent oracle: every
// document both accept must give the same values, and random documents written by
// our writer must read back the same in both parsers.

#include "base/json.hpp"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

namespace json = roost::json;

namespace {

// Compares our value with nlohmann's. Numbers: the same class where both class
// them (nlohmann reads -0 as an integer), the same double otherwise.
::testing::AssertionResult same(json::Value const& ours, nlohmann::json const& theirs,
                                std::string const& path) {
    using K = json::Kind;
    // Puts the path in front of each message, so a mismatch deep in a document names its spot,
    // such as `$.k3[1]: string`.
    auto fail = [&](std::string what) { return ::testing::AssertionFailure() << path << ": " << what; };
    switch (ours.kind()) {
    case K::Null:
        return theirs.is_null() ? ::testing::AssertionSuccess() : fail("null");
    case K::Bool:
        return theirs.is_boolean() && theirs.get<bool>() == ours.as_bool() ? ::testing::AssertionSuccess()
                                                                           : fail("bool");
    case K::String:
        return theirs.is_string() && theirs.get<std::string>() == ours.as_string()
                   ? ::testing::AssertionSuccess()
                   : fail("string");
    case K::Number: {
        if (!theirs.is_number())
            return fail("number kind");
        auto const& n = ours.as_number();
        // The switch goes by our class, and each integer branch asks nlohmann for its kind before
        // comparing in 64 bits, since a detour through double would hide differences above 2^53.
        // The Float branch compares doubles whatever the other side's kind, so `-0`, read there as
        // integer 0, still matches our -0.0 because `==` treats the two zeros as equal.
        switch (n.number_class()) {
        case json::NumberClass::Unsigned:
            if (!theirs.is_number_unsigned() || theirs.get<std::uint64_t>() != n.unsigned_value())
                return fail("unsigned " + std::to_string(n.unsigned_value()));
            break;
        case json::NumberClass::Signed:
            if (!theirs.is_number_integer() || theirs.get<std::int64_t>() != n.signed_value())
                return fail("signed " + std::to_string(n.signed_value()));
            break;
        case json::NumberClass::Float:
            if (theirs.get<double>() != n.float_value())
                return fail("float " + json::format_double(n.float_value()));
            break;
        }
        return ::testing::AssertionSuccess();
    }
    case K::Array: {
        if (!theirs.is_array() || theirs.size() != ours.as_array().size())
            return fail("array size");
        for (std::size_t i = 0; i < theirs.size(); ++i) {
            auto r = same(ours.as_array()[i], theirs[i], path + "[" + std::to_string(i) + "]");
            if (!r)
                return r;
        }
        return ::testing::AssertionSuccess();
    }
    case K::Object: {
        // With equal sizes, and no key twice on our side, finding each of our keys in theirs also
        // proves they hold no key that we lack.
        if (!theirs.is_object() || theirs.size() != ours.as_object().size())
            return fail("object size");
        for (auto const& m : ours.as_object()) {
            auto it = theirs.find(m.key);
            if (it == theirs.end())
                return fail("missing key " + m.key);
            auto r = same(m.value, *it, path + "." + m.key);
            if (!r)
                return r;
        }
        return ::testing::AssertionSuccess();
    }
    }
    return fail("kind");
}

TEST(JsonOracle, AcceptedSuiteDocumentsAgree) {
    std::filesystem::path dir = std::filesystem::path(ROOST_TESTDATA_DIR) / "JSONTestSuite" / "test_parsing";
    ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
    int compared = 0;
    for (auto const& entry : std::filesystem::directory_iterator(dir)) {
        auto name = entry.path().filename().string();
        // In JSONTestSuite the prefix `y_` marks texts a parser has to accept; the other files are
        // passed over.
        if (!name.starts_with("y_"))
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // LastWins matches nlohmann, which keeps the last value of a repeated key; the default
        // policy would refuse such a text.
        auto ours = json::parse(text, {.duplicate_keys = json::DuplicateKeys::LastWins});
        ASSERT_TRUE(ours.has_value()) << name << ": " << ours.error().to_string();
        // The third argument turns exceptions off: a text nlohmann refuses comes back as a
        // discarded value and is left out of the count.
        auto theirs = nlohmann::json::parse(text, nullptr, false);
        if (theirs.is_discarded())
            continue;
        EXPECT_TRUE(same(*ours, theirs, name));
        ++compared;
    }
    // Fails the test when the directory holds few `y_` files or nlohmann discards many, which
    // would otherwise pass with little compared.
    EXPECT_GT(compared, 90);
}

// A random document: nested arrays and objects of strings (escapes, non-ASCII),
// integers at the edges of their ranges and floats of every magnitude.
json::Value random_value(std::mt19937_64& rng, int depth) {
    // Picks 6 and 7 are the containers, so from depth 6 on only scalars are made and the recursion
    // ends.
    std::uniform_int_distribution<int> pick(0, depth > 5 ? 5 : 7);
    switch (pick(rng)) {
    case 0:
        return json::Value();
    case 1:
        return json::Value(rng() % 2 == 0);
    case 2: {
        std::uint64_t edges[] = {
            0, 1, 255, 65535, 65536, 4294967295ull, 9223372036854775807ull, 18446744073709551615ull};
        // One time in three an edge value; otherwise a shift of 0 to 63 bits spreads the numbers
        // over all magnitudes instead of leaving nearly all of them close to 2^64.
        return json::Value(rng() % 3 == 0 ? edges[rng() % 8] : rng() >> (rng() % 64));
    }
    case 3: {
        // The shift is at least 1, so the cast value is at most 2^63-1; negating it and taking one
        // off gives -1 down to INT64_MIN without overflow.
        std::int64_t v = -static_cast<std::int64_t>(rng() >> (1 + rng() % 63)) - 1;
        return json::Value(v);
    }
    case 4: {
        // Random bits reach every exponent, subnormals included; infinities and NaN have no JSON
        // form and become 0.5.
        std::uint64_t bits = rng();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        if (!std::isfinite(d))
            d = 0.5;
        return json::Value(
            rng() % 2 ? d : std::ldexp(static_cast<double>(rng() % 1000), -static_cast<int>(rng() % 20)));
    }
    case 5: {
        static char const* pieces[] = {"a",    "\"",   "\\", "/", "\n", "\t", "\x01",
                                       "\x1f", "\x7f", "é",  "€", "😀",  " "};
        std::string s;
        auto n = rng() % 12;
        for (std::size_t i = 0; i < n; ++i)
            s += pieces[rng() % std::size(pieces)];
        return json::Value(s);
    }
    case 6: {
        json::Array a;
        auto n = rng() % 5;
        for (std::size_t i = 0; i < n; ++i)
            a.push_back(random_value(rng, depth + 1));
        return json::Value(std::move(a));
    }
    default: {
        json::Object o;
        auto n = rng() % 5;
        // Eight numbers with or without the suffix give 16 possible names, so repeats happen;
        // set() puts the new value in the earlier one's place, which keeps the keys distinct.
        for (std::size_t i = 0; i < n; ++i)
            o.set("k" + std::to_string(rng() % 8) + (rng() % 4 == 0 ? "é\n" : ""),
                  random_value(rng, depth + 1));
        return json::Value(std::move(o));
    }
    }
}

TEST(JsonOracle, WrittenDocumentsReadBackInBothParsers) {
    std::mt19937_64 rng(20261215);
    for (int i = 0; i < 2000; ++i) {
        auto v = random_value(rng, 0);
        for (auto layout : {json::Layout::Compact, json::Layout::Pretty}) {
            auto text = json::to_string(v, {.layout = layout});
            auto ours = json::parse(text);
            ASSERT_TRUE(ours.has_value()) << text << "\n" << ours.error().to_string();
            // The right side is written with the default layout, so this shows that layout has no
            // effect on the values read.
            EXPECT_EQ(*ours, json::parse(json::to_string(v)).value());
            auto theirs = nlohmann::json::parse(text, nullptr, false);
            ASSERT_FALSE(theirs.is_discarded()) << text;
            ASSERT_TRUE(same(*ours, theirs, "$")) << text;
        }
    }
}

} // namespace
