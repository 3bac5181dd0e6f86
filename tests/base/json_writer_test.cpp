/*
 * Pins the exact text the JSON writer produces, from single doubles and escaped strings up to
 * whole documents. The streaming writer is driven call by call and appends to a string owned by
 * the test, while assembled values go through to_string, which by default sorts keys. The
 * remaining tests parse the output again and compare, so the writer and the parser are held to
 * each other.
 */
#include "base/json.hpp"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <string>

namespace json = roost::json;

namespace {

TEST(JsonFloatFormat, Forms) {
    struct Case {
        double value;
        char const* shortest;
        char const* signed_exponent;
        char const* plain;
        char const* plain_fraction;
    };
    double const inf = std::numeric_limits<double>::infinity();
    // The two Shortest columns go over to an exponent between 0.00001 and 0.000001 at the small
    // end and between 1e15 and 1e16 at the large end; they differ only in the plus sign, as in
    // 1e16 and 1e+16. The Plain columns write out each digit place, padding the shortest digits
    // with zeros: 2^64 gives 18446744073709552000, not its exact value ending in 1616.
    Case const cases[] = {
        {70.0, "70.0", "70.0", "70", "70.0"},
        {0.0, "0.0", "0.0", "0", "0.0"},
        {-0.0, "-0.0", "-0.0", "-0", "-0.0"},
        {0.1, "0.1", "0.1", "0.1", "0.1"},
        {1.5, "1.5", "1.5", "1.5", "1.5"},
        {-2.25, "-2.25", "-2.25", "-2.25", "-2.25"},
        {123.456, "123.456", "123.456", "123.456", "123.456"},
        {0.00001, "0.00001", "0.00001", "0.00001", "0.00001"},
        {0.000001, "1e-6", "1e-6", "0.000001", "0.000001"},
        {1.5e-7, "1.5e-7", "1.5e-7", "0.00000015", "0.00000015"},
        {1e15, "1000000000000000.0", "1000000000000000.0", "1000000000000000", "1000000000000000.0"},
        {1e16, "1e16", "1e+16", "10000000000000000", "10000000000000000.0"},
        {1.25e16, "1.25e16", "1.25e+16", "12500000000000000", "12500000000000000.0"},
        {1e21, "1e21", "1e+21", "1000000000000000000000", "1000000000000000000000.0"},
        {18446744073709551616.0, "1.8446744073709552e19", "1.8446744073709552e+19", "18446744073709552000",
         "18446744073709552000.0"},
        {5e-324, "5e-324", "5e-324", nullptr, nullptr},
        {1.7976931348623157e308, "1.7976931348623157e308", "1.7976931348623157e+308", nullptr, nullptr},
        {0.30000000000000004, "0.30000000000000004", "0.30000000000000004", "0.30000000000000004",
         "0.30000000000000004"},
        {inf, "inf", "inf", "inf", "inf"},
        {-inf, "-inf", "-inf", "-inf", "-inf"},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(json::format_double(c.value, json::FloatFormat::Shortest), c.shortest);
        EXPECT_EQ(json::format_double(c.value, json::FloatFormat::ShortestSignedExponent), c.signed_exponent);
        // A null plain text marks the extreme values, whose written-out form runs to hundreds of
        // characters.
        if (c.plain) {
            EXPECT_EQ(json::format_double(c.value, json::FloatFormat::Plain), c.plain);
            EXPECT_EQ(json::format_double(c.value, json::FloatFormat::PlainWithFraction), c.plain_fraction);
        }
    }
    EXPECT_EQ(json::format_double(std::nan(""), json::FloatFormat::Shortest), "NaN");
    // The digit 5 stands in the 324th decimal place, and the leading "0." adds two characters,
    // which makes 326.
    EXPECT_EQ(json::format_double(5e-324, json::FloatFormat::Plain).size(), 326u);
}

TEST(JsonFloatFormat, ShortestReadsBackExactly) {
    // Doubles spread over the whole range, including awkward ones near powers of ten.
    std::uint64_t bits = 0x9E3779B97F4A7C15ull;
    for (int i = 0; i < 20000; ++i) {
        // Unsigned multiplication wraps modulo 2^64, so this gives the same sequence of bit
        // patterns on each run and a failure can be repeated.
        bits = bits * 6364136223846793005ull + 1442695040888963407ull;
        double d;
        std::memcpy(&d, &bits, sizeof d);
        // Some bit patterns are NaN or infinity, which JSON numbers cannot express, so they are
        // skipped.
        if (!std::isfinite(d))
            continue;
        for (auto format : {json::FloatFormat::Shortest, json::FloatFormat::Plain}) {
            auto text = json::format_double(d, format);
            auto back = json::parse(text);
            ASSERT_TRUE(back.has_value()) << text;
            EXPECT_EQ(back->as_number().as_double(), d) << text;
        }
    }
}

TEST(JsonWriter, Escapes) {
    std::string out;
    // The explicit length 18 counts the bytes of the literal, and the NUL is added as a string of
    // its own. Slash, DEL and the UTF-8 sequences must come out unchanged.
    json::append_string(out, std::string("\"\\/\b\f\n\r\t\x01\x1f\x7f \xc3\xa9\xf0\x9f\x98\x80", 18) +
                                 std::string(1, '\0'));
    EXPECT_EQ(out, "\"\\\"\\\\/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f \xc3\xa9\xf0\x9f\x98\x80\\u0000\"");
    // append_string adds to what is already there, so the first result has to be cleared before
    // the second check.
    out.clear();
    json::append_string(out, "\x0b\x1b");
    EXPECT_EQ(out, "\"\\u000b\\u001b\"");
}

TEST(JsonWriter, CompactRecordInDeclarationOrder) {
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.member("op", "req.claim");
    w.member("id", "r1");
    // This is 2^64 - 1, which a double would round up to 18446744073709551616, so the exact digits
    // show that integers do not pass through a double.
    w.member_u64("expectedSeq", 18446744073709551615ull);
    w.member_i64("ts", std::numeric_limits<std::int64_t>::min());
    w.member_f64("width", 3.0);
    // JSON has no NaN or infinity, so the writer puts null here, although format_double gives
    // "NaN" and "inf" for the same values.
    w.member_f64("nan", std::nan(""));
    w.member_f64("inf", -std::numeric_limits<double>::infinity());
    w.member_bool("locked", false);
    w.member_null("squad");
    // A key is followed by exactly one value, here a whole array; the values inside an array are
    // written without keys. The writer places the commas itself.
    w.key("pts");
    w.begin_array();
    w.begin_array();
    w.f64(1.5);
    w.f64(-2.0);
    w.end_array();
    w.begin_array();
    w.end_array();
    w.end_array();
    w.key("empty");
    w.begin_object();
    w.end_object();
    w.end_object();
    EXPECT_EQ(out, R"({"op":"req.claim","id":"r1","expectedSeq":18446744073709551615,)"
                   R"("ts":-9223372036854775808,"width":3.0,"nan":null,"inf":null,"locked":false,)"
                   R"("squad":null,"pts":[[1.5,-2.0],[]],"empty":{}})");
}

TEST(JsonWriter, PrettyLayout) {
    std::string out;
    json::Writer w(out, {.layout = json::Layout::Pretty});
    w.begin_object();
    w.member_i64("x", -3);
    w.member_f64("opacity", 1.0);
    w.key("tags");
    w.begin_array();
    w.string("a");
    w.begin_object();
    w.member_bool("b", true);
    w.end_object();
    w.end_array();
    w.key("none");
    // An empty array or object stays on one line as [] or {}, even in the pretty layout.
    w.begin_array();
    w.end_array();
    w.key("nothing");
    w.begin_object();
    w.end_object();
    w.end_object();
    EXPECT_EQ(out, "{\n"
                   "  \"x\": -3,\n"
                   "  \"opacity\": 1.0,\n"
                   "  \"tags\": [\n"
                   "    \"a\",\n"
                   "    {\n"
                   "      \"b\": true\n"
                   "    }\n"
                   "  ],\n"
                   "  \"none\": [],\n"
                   "  \"nothing\": {}\n"
                   "}");
    EXPECT_EQ(json::to_pretty_string(json::Value(json::Array{})), "[]");
    EXPECT_EQ(json::to_pretty_string(json::Value(7)), "7");
}

TEST(JsonWriter, AssembledValuesAreSortedByByte) {
    json::Object o;
    o.set("message", "m");
    o.set("code", "c");
    o.set("B", 1);
    o.set("a", json::Object{{"z", 1}, {"ab", 2}, {"a", 3}});
    o.set("retryable", false);
    // Setting a key that exists replaces its value and keeps its place: in stored order "code"
    // still comes second, after "message".
    o.set("code", "replaced");
    json::Value v(std::move(o));
    // Sorting applies to nested objects too. "B" is byte 0x42 and so comes before "a", 0x61, and
    // "a" comes before the longer "ab".
    EXPECT_EQ(json::to_string(v),
              R"({"B":1,"a":{"a":3,"ab":2,"z":1},"code":"replaced","message":"m","retryable":false})");
    EXPECT_EQ(json::to_string(v, {.key_order = json::KeyOrder::AsStored}),
              R"({"message":"m","code":"replaced","B":1,"a":{"z":1,"ab":2,"a":3},"retryable":false})");
    // Bytes compare unsigned: non-ASCII keys sort after ASCII ones.
    json::Value u(json::Object{{"\xc3\xa9", 1}, {"z", 2}});
    EXPECT_EQ(json::to_string(u), "{\"z\":2,\"\xc3\xa9\":1}");
}

TEST(JsonWriter, ValueNumbersKeepTheirClass) {
    // A fraction or an exponent makes a number floating, so 2e0 is written as 2.0 while 2 stays 2.
    // An integer cannot hold a negative zero, so -0 becomes -0.0.
    auto v = json::parse(R"([2, 2.0, 2e0, -0, -7, 18446744073709551615, 1e300, 0.5])").value();
    EXPECT_EQ(json::to_string(v), "[2,2.0,2.0,-0.0,-7,18446744073709551615,1e300,0.5]");
    // The std::uint8_t must be written as the number 255, not as a character.
    json::Value built(json::Array{json::Value(1), json::Value(-1), json::Value(1.0),
                                  json::Value(std::uint8_t{255}), json::Value(std::int64_t{-5}),
                                  json::Value(nullptr), json::Value("s")});
    EXPECT_EQ(json::to_string(built), R"([1,-1,1.0,255,-5,null,"s"])");
    // The class follows the sign of the value and not the C++ type: both arguments are int, yet 5
    // is Unsigned and -5 is Signed.
    EXPECT_EQ(json::Value(5).as_number().number_class(), json::NumberClass::Unsigned);
    EXPECT_EQ(json::Value(-5).as_number().number_class(), json::NumberClass::Signed);
}

TEST(JsonWriter, RoundTrip) {
    char const* texts[] = {
        R"({"a":[1,-2,3.25,"x\n\u0001é",null,true,false,{}],"b":{"c":[[],[[]]]}})",
        R"([1e-7,123456789.125,-1.5e300,9007199254740993])",
        R"("")",
    };
    for (auto const* t : texts) {
        auto v = json::parse(t).value();
        auto once = json::to_string(v);
        auto again = json::parse(once);
        ASSERT_TRUE(again.has_value()) << once;
        EXPECT_EQ(*again, v) << once;
        // The second writing is compared with the first and not with the input, so the input may
        // spell its numbers or escapes differently.
        EXPECT_EQ(json::to_string(*again), once);
        auto pretty = json::to_string(v, {.layout = json::Layout::Pretty});
        EXPECT_EQ(json::parse(pretty).value(), v) << pretty;
    }
}

} // namespace
