/*
 * Holds the JSON reader to exact results: values, number classes, and error texts with their line
 * and column. Random inputs come from fixed seeds, so a failure repeats from run to run, and what
 * they should give is worked out apart from the parse under test, by strtod, by tracking keys as
 * text is generated, or from a tree that keeps repeated keys. The later tests drive the pull
 * decoders, whose calls follow the document: begin a container, ask for a key or element, read or
 * skip its value, ask again until none is left, then end it.
 */
#include "base/json.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace json = roost::json;

namespace {

// The text is a std::string and not a char pointer because one case holds a NUL byte, which would
// end a C string early.
struct SyntaxCase {
    std::string text;
    std::string error; // full text, position included
};

class ParseErrors : public testing::TestWithParam<SyntaxCase> {};

TEST_P(ParseErrors, MessageAndPosition) {
    auto const& c = GetParam();
    auto result = json::parse(c.text);
    ASSERT_FALSE(result.has_value()) << c.text;
    EXPECT_EQ(result.error().to_string(), c.error) << c.text;
}

// Columns count bytes from 1 and name the offending byte, so the `]` of `[1,]` is column 4; at the
// end of input they name the last byte read, hence column 0 for an empty text. Malformed UTF-8 is
// reported at the string's closing quote. A repeated key is refused at its own closing quote,
// before its value is looked at, so `{"a":1,"a":}` gives the duplicate error too. The form feed
// case is split into two literals because `\x0c1` would be read as one escape.
INSTANTIATE_TEST_SUITE_P(
    Syntax, ParseErrors,
    testing::Values(
        SyntaxCase{"", "EOF while parsing a value at line 1 column 0"},
        SyntaxCase{"   ", "EOF while parsing a value at line 1 column 3"},
        SyntaxCase{"x", "expected value at line 1 column 1"},
        SyntaxCase{"[1,]", "trailing comma at line 1 column 4"},
        SyntaxCase{"{\"a\":1,}", "trailing comma at line 1 column 8"},
        SyntaxCase{"[1 2]", "expected `,` or `]` at line 1 column 4"},
        SyntaxCase{"{\"a\" 1}", "expected `:` at line 1 column 6"},
        SyntaxCase{"{1:2}", "key must be a string at line 1 column 2"},
        SyntaxCase{"{\"a\":1,2:3}", "key must be a string at line 1 column 8"},
        SyntaxCase{"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        SyntaxCase{"[1] x", "trailing characters at line 1 column 5"},
        SyntaxCase{"1 2", "trailing characters at line 1 column 3"},
        SyntaxCase{"[", "EOF while parsing a list at line 1 column 1"},
        SyntaxCase{"[1,", "EOF while parsing a value at line 1 column 3"},
        SyntaxCase{"{", "EOF while parsing an object at line 1 column 1"},
        SyntaxCase{"{\"a\"", "EOF while parsing an object at line 1 column 4"},
        SyntaxCase{"{\"a\":", "EOF while parsing a value at line 1 column 5"},
        SyntaxCase{"nul", "EOF while parsing a value at line 1 column 3"},
        SyntaxCase{"nulx", "expected ident at line 1 column 4"},
        SyntaxCase{"tru", "EOF while parsing a value at line 1 column 3"},
        SyntaxCase{"fals3", "expected ident at line 1 column 5"},
        SyntaxCase{"01", "invalid number at line 1 column 2"},
        SyntaxCase{"-01", "invalid number at line 1 column 3"},
        SyntaxCase{"1.", "invalid number at line 1 column 2"},
        SyntaxCase{"1.e3", "invalid number at line 1 column 3"},
        SyntaxCase{"1e", "EOF while parsing a value at line 1 column 2"},
        SyntaxCase{"1e+x", "invalid number at line 1 column 4"},
        SyntaxCase{"-", "EOF while parsing a value at line 1 column 1"},
        SyntaxCase{"-a", "invalid number at line 1 column 2"},
        SyntaxCase{"+1", "expected value at line 1 column 1"},
        SyntaxCase{"1e400", "number out of range at line 1 column 5"},
        SyntaxCase{"-1e400", "number out of range at line 1 column 6"},
        SyntaxCase{"\"abc", "EOF while parsing a string at line 1 column 4"},
        SyntaxCase{"\"\\x\"", "invalid escape at line 1 column 3"},
        SyntaxCase{"\"\\u12g4\"", "invalid escape at line 1 column 7"},
        SyntaxCase{"\"\\u12", "EOF while parsing a string at line 1 column 5"},
        SyntaxCase{"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        SyntaxCase{"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
        SyntaxCase{"\"\\ud800\\n\"", "unexpected end of hex escape at line 1 column 9"},
        SyntaxCase{"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        SyntaxCase{"\"a\x01\"",
                   "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        SyntaxCase{"\"a\tb\"",
                   "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        SyntaxCase{"\"\xff\"", "invalid unicode code point at line 1 column 3"},
        SyntaxCase{"\"\xc3\"", "invalid unicode code point at line 1 column 3"},
        SyntaxCase{"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 5"},
        SyntaxCase{"\"\xc0\xaf\"", "invalid unicode code point at line 1 column 4"},
        SyntaxCase{"[\n1,\n]", "trailing comma at line 3 column 1"},
        SyntaxCase{"{\n  \"a\": 1\n  \"b\": 2\n}", "expected `,` or `}` at line 3 column 3"},
        SyntaxCase{"{\"a\":1,\"a\":2}", "duplicate field `a` at line 1 column 10"},
        SyntaxCase{"{\"a\":1,\"a\":}", "duplicate field `a` at line 1 column 10"},
        SyntaxCase{"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        SyntaxCase{"\x0c"
                   "1",
                   "expected value at line 1 column 1"},
        SyntaxCase{std::string("[1]\0", 4), "trailing characters at line 1 column 4"}));

// Plain digits are Unsigned while they fit 64 bits, and with a minus sign Signed while they fit
// int64. A point, an exponent or a value past those ranges makes a Float, so `2` and `2.0` differ
// in class though equal in value. `-0` is a Float because an integer cannot hold the sign of zero.
TEST(JsonParse, NumbersAreClassedByTheirText) {
    struct Case {
        char const* text;
        json::NumberClass cls;
        double value;
    };
    Case const cases[] = {
        {"2", json::NumberClass::Unsigned, 2},
        {"2.0", json::NumberClass::Float, 2},
        {"2e0", json::NumberClass::Float, 2},
        {"2E+0", json::NumberClass::Float, 2},
        {"-2", json::NumberClass::Signed, -2},
        {"-0", json::NumberClass::Float, -0.0},
        {"0", json::NumberClass::Unsigned, 0},
        {"18446744073709551615", json::NumberClass::Unsigned, 18446744073709551615.0},
        {"18446744073709551616", json::NumberClass::Float, 18446744073709551616.0},
        {"-9223372036854775808", json::NumberClass::Signed, -9223372036854775808.0},
        {"-9223372036854775809", json::NumberClass::Float, -9223372036854775809.0},
        {"123456789012345678901234567890", json::NumberClass::Float, 1.2345678901234568e29},
        {"1e-400", json::NumberClass::Float, 0.0},
        {"0.1", json::NumberClass::Float, 0.1},
        {"5e-324", json::NumberClass::Float, 5e-324},
    };
    for (auto const& c : cases) {
        auto v = json::parse(c.text);
        ASSERT_TRUE(v.has_value()) << c.text << ": " << v.error().to_string();
        ASSERT_TRUE(v->is_number()) << c.text;
        EXPECT_EQ(v->as_number().number_class(), c.cls) << c.text;
        EXPECT_EQ(v->as_number().as_double(), c.value) << c.text;
    }
    // As doubles 2^64-1 and 2^64 are the same number, so the table above cannot tell them apart;
    // the integer accessors check the exact value.
    EXPECT_EQ(json::parse("18446744073709551615")->as_number().unsigned_value(), 18446744073709551615ull);
    EXPECT_EQ(json::parse("-9223372036854775808")->as_number().signed_value(), INT64_MIN);
    // `==` takes -0.0 and 0.0 as equal, so the sign is checked by itself. A number too small for a
    // double becomes a zero that keeps its sign, whereas one too large, such as `1e400`, is an
    // error.
    EXPECT_TRUE(std::signbit(json::parse("-0")->as_number().float_value()));
    EXPECT_TRUE(std::signbit(json::parse("-1e-400")->as_number().float_value()));
}

TEST(JsonParse, FloatsAreCorrectlyRounded) {
    // Bit-exact against the C library, around the limits of exact significands
    // (2^53, 19 digits) and exact powers of ten (1e22), and on random texts.
    auto expect_same = [](std::string const& text) {
        auto v = json::parse(text);
        ASSERT_TRUE(v.has_value()) << text << ": " << v.error().to_string();
        double want = std::strtod(text.c_str(), nullptr);
        double got = v->as_number().as_double();
        // Comparing bytes also tells -0.0 from 0.0 and catches an error in the last bit, which
        // printing at default precision could hide.
        EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << text << " read as " << got;
    };
    // 9007199254740993 is 2^53+1, which no double holds, so it has to round to the even neighbour
    // 9007199254740992. 1e22 is the last power of ten that a double holds exactly and 1e23 the
    // first that it does not. The last entries reach the smallest subnormal, the smallest normal
    // and the largest finite double.
    for (char const* text : {"9007199254740992.0",
                             "9007199254740993.0",
                             "9007199254740993e-3",
                             "900719925474099.3e1",
                             "1e22",
                             "1e23",
                             "1.0e-22",
                             "1e-23",
                             "123e-22",
                             "9007199254740992e22",
                             "9007199254740992e-22",
                             "0.1",
                             "0.30000000000000004",
                             "1234567890123456789.5",
                             "12345678901234567890.5",
                             "0.0000000000000000000001",
                             "-0.0",
                             "-0.5e-22",
                             "4.9e-324",
                             "2.2250738585072014e-308",
                             "1.7976931348623157e308",
                             "0.000123456789012345678901"})
        expect_same(text);
    std::mt19937_64 rng(42);
    for (int k = 0; k < 20000; ++k) {
        std::string text = rng() % 2 ? "-" : "";
        int int_digits = 1 + static_cast<int>(rng() % 12);
        int frac_digits = 1 + static_cast<int>(rng() % 12);
        // The first digit is 1 to 9, since a leading zero before more digits is refused as an
        // invalid number.
        text += static_cast<char>('1' + rng() % 9);
        for (int i = 1; i < int_digits; ++i)
            text += static_cast<char>('0' + rng() % 10);
        text += '.';
        for (int i = 0; i < frac_digits; ++i)
            text += static_cast<char>('0' + rng() % 10);
        // Half the texts get an exponent from -30 to 30. With up to 24 digits before it, that
        // falls on both sides of the exact limits of 19 digits and 1e22, yet stays far from
        // overflow.
        if (rng() % 2)
            text += "e" + std::to_string(static_cast<int>(rng() % 61) - 30);
        expect_same(text);
    }
}

TEST(JsonParse, StringsResolveEscapesAndKeepUtf8) {
    auto v = json::parse(R"(["\"\\\/\b\f\n\r\t", "\u006dx", "\ud83d\ude00", "\u00e9", "é€😀", "\u0000"])");
    ASSERT_TRUE(v.has_value()) << v.error().to_string();
    auto const& a = v->as_array();
    EXPECT_EQ(a[0].as_string(), "\"\\/\b\f\n\r\t");
    EXPECT_EQ(a[1].as_string(), "mx");
    EXPECT_EQ(a[2].as_string(), "\xF0\x9F\x98\x80");
    EXPECT_EQ(a[3].as_string(), "\xC3\xA9");
    EXPECT_EQ(a[4].as_string(), "é€😀");
    // The length is given explicitly, because a plain "\0" literal would convert to an empty
    // string. An escaped NUL is allowed, while a raw control byte in a string is an error.
    EXPECT_EQ(a[5].as_string(), std::string(1, '\0'));
}

TEST(JsonParse, LongStringsCrossTheWordScanner) {
    // Escapes, quotes and multi-byte sequences at every offset around 8-byte words.
    for (std::size_t pad = 0; pad < 20; ++pad) {
        std::string body(pad, 'a');
        // The padding stands before, between and after the escape and the two-byte character, so
        // each of them shifts by a different amount as pad grows.
        std::string text = "\"" + body + "\\n" + body + "é" + body + "\"";
        auto v = json::parse(text);
        ASSERT_TRUE(v.has_value()) << pad;
        EXPECT_EQ(v->as_string(), body + "\n" + body + "é" + body);
        // The control byte is a literal of its own: written directly before the padding, `\x01`
        // would take the following `a` characters as more hex digits.
        std::string bad = "\"" + body + "\x01" + body + "\"";
        auto e = json::parse(bad);
        ASSERT_FALSE(e.has_value());
        // The opening quote is column 1 and the padding fills the next pad columns, so with pad 3
        // the control byte stands at column 5.
        EXPECT_EQ(e.error().position->column, pad + 2);
    }
}

TEST(JsonParse, WhiteSpaceRunsOfAnyLength) {
    // Runs of every length around the scanner's blocks, mixing all four white
    // space bytes, before tokens, at the end of input and before a bad byte.
    auto const expect = json::parse(R"([1,{"a":2}])");
    for (std::size_t len = 0; len < 40; ++len) {
        std::string ws;
        // The pattern repeats every seven bytes with its one newline second, so a run of nine
        // bytes holds two newlines, at offsets 1 and 8.
        for (std::size_t k = 0; k < len; ++k)
            ws += " \n\t\r   "[k % 7];
        std::string text = ws + "[" + ws + "1" + ws + "," + ws + "{" + ws + "\"a\"" + ws + ":" + ws + "2" +
                           ws + "}" + ws + "]" + ws;
        auto v = json::parse(text);
        ASSERT_TRUE(v.has_value()) << len << ": " << v.error().to_string();
        EXPECT_EQ(*v, *expect) << len;

        std::string open = "[" + ws;
        std::size_t lines = 1 + static_cast<std::size_t>(std::count(ws.begin(), ws.end(), '\n'));
        std::size_t line_start = ws.rfind('\n') == std::string::npos ? 0 : ws.rfind('\n') + 2;
        auto at = [&](std::size_t column) {
            return " at line " + std::to_string(lines) + " column " + std::to_string(column);
        };
        auto eof = json::parse(open);
        ASSERT_FALSE(eof.has_value()) << len;
        // When the run ends in a newline the difference is 0, and column 0 of the new line is the
        // expected answer, as for an empty text.
        EXPECT_EQ(eof.error().to_string(), "EOF while parsing a list" + at(open.size() - line_start)) << len;
        auto bad = json::parse(open + "x");
        ASSERT_FALSE(bad.has_value()) << len;
        EXPECT_EQ(bad.error().to_string(), "expected value" + at(open.size() + 1 - line_start)) << len;
    }
}

TEST(JsonParse, DuplicateKeyPolicies) {
    std::string text = R"({"a":1,"b":2,"a":3})";
    auto refused = json::parse(text);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "duplicate field `a`");

    // The repeated key keeps its first place and takes the last value, so the order is a, b and
    // not b, a.
    auto last = json::parse(text, {.duplicate_keys = json::DuplicateKeys::LastWins});
    ASSERT_TRUE(last.has_value());
    auto const& lm = last->as_object().members();
    ASSERT_EQ(lm.size(), 2u);
    EXPECT_EQ(lm[0].key, "a");
    EXPECT_EQ(lm[0].value, json::Value(3));
    EXPECT_EQ(lm[1].key, "b");

    auto all = json::parse(text, {.duplicate_keys = json::DuplicateKeys::KeepAll});
    ASSERT_TRUE(all.has_value());
    auto const& am = all->as_object().members();
    ASSERT_EQ(am.size(), 3u);
    EXPECT_EQ(am[2].key, "a");
    EXPECT_EQ(am[2].value, json::Value(3));
    // With repeats kept, find() gives the last of them, so a lookup answers the same as it would
    // under LastWins.
    EXPECT_EQ(*all->find("a"), json::Value(3));
}

TEST(JsonParse, DuplicateKeysInLargeObjects) {
    // Past the linear-scan size the key index takes over; repeats are still found.
    std::string text = "{";
    for (int i = 0; i < 100; ++i)
        text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    // The loop leaves a comma after k99, so the repeated key follows without one of its own. It
    // stands 43 members after the first k57, out of reach of a check on recent keys alone.
    text += "\"k57\":true}";
    auto refused = json::parse(text);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "duplicate field `k57`");
    auto last = json::parse(text, {.duplicate_keys = json::DuplicateKeys::LastWins});
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->as_object().size(), 100u);
    EXPECT_EQ(*last->find("k57"), json::Value(true));
    // Replacing must find the old member through the index and write to its slot: the size stays
    // 100 and k57 is still at position 57.
    EXPECT_EQ(last->as_object().members()[57].key, "k57");
}

// Records as feeds and catalogs send them: runs of objects with the same keys in
// the same order, some wide, some nested, some with a key left out, moved or
// repeated. Each text is read with every policy and checked against what the
// policy means, worked out from the members kept in order.
class RecordTexts {
public:
    explicit RecordTexts(unsigned seed) : rng_(seed) {}

    // A text and, when some object repeats a key, the first such key and the
    // column just after it.
    struct Text {
        std::string text;
        std::optional<std::string> repeated;
        std::size_t column = 0;
    };

    // Builds one array of 1 to 12 records that all start from the same width. Key names depend on
    // the index alone, so the records share keys and order except where record() changes one. The
    // result is a copy of out_, which is cleared at the start of the next call.
    Text next() {
        out_ = {};
        // Half the texts repeat no key at all.
        repeats_ = rng_() % 2 == 0;
        out_.text += '[';
        int records = 1 + static_cast<int>(rng_() % 12);
        std::size_t width = 1 + rng_() % 40;
        for (int r = 0; r < records; ++r) {
            if (r)
                out_.text += ',';
            record(width, 0);
        }
        out_.text += ']';
        return out_;
    }

private:
    // Different indexes give different names, so two equal names in one object can only come from
    // a repeated index. Indexes 3, 10, 17 and so on get the long form.
    std::string key_name(std::size_t i) {
        // A few names too long for a string's own buffer.
        return i % 7 == 3 ? "a rather long member name " + std::to_string(i) : "k" + std::to_string(i);
    }

    // Writes one object with keys 0 to width-1 after at most one change; five of the eight picks
    // leave the shape as it is. The width must be at least 1, because the changes take remainders
    // by keys.size().
    void record(std::size_t width, int depth) {
        std::vector<std::size_t> keys(width);
        for (std::size_t i = 0; i < width; ++i)
            keys[i] = i;
        unsigned change = rng_() % 8;
        // In a text meant to have no repeats, the repeat turns into a pick that changes nothing,
        // and the other changes stay possible.
        if (change == 2 && !repeats_)
            change = 7;
        switch (change) {
        case 0: // a key left out
            // A record of width 1 becomes the empty object here, which the loop below writes as
            // `{}`.
            keys.erase(keys.begin() + static_cast<std::ptrdiff_t>(rng_() % keys.size()));
            break;
        case 1: // two keys swapped
            std::swap(keys[rng_() % keys.size()], keys[rng_() % keys.size()]);
            break;
        case 2: // a key repeated later on
            // The copy goes in at position 1 up to the end, and may land before the key it copies,
            // in which case the original is the one that counts as the repeat. The value passed
            // refers into the same vector, which vector's insert has to allow for.
            keys.insert(keys.begin() + static_cast<std::ptrdiff_t>(1 + rng_() % keys.size()),
                        keys[rng_() % keys.size()]);
            break;
        default:
            break;
        }
        out_.text += '{';
        std::vector<std::string> seen;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (i)
                out_.text += ',';
            std::string name = key_name(keys[i]);
            out_.text += '"' + name + '"';
            // Only the first repeat in the whole text is noted, because a strict parse stops
            // there. `seen` belongs to this one object, so a nested object may use the same name
            // freely. The check runs before the value is written, so a repeat of this key counts
            // ahead of one inside its value, as in reading order.
            if (!out_.repeated && std::find(seen.begin(), seen.end(), name) != seen.end()) {
                out_.repeated = name;
                // The text is a single line and the closing quote was just added, so its size is
                // the 1-based column of that quote: 10 after `{"a":1,"a"`.
                out_.column = out_.text.size();
            }
            seen.push_back(name);
            out_.text += ':';
            value(depth, i);
        }
        out_.text += '}';
    }

    // Of ten picks, one gives a nested record, one an array of up to three records of one width,
    // and the rest scalars. At depth 3 the first two picks fall through to the number branch,
    // which ends the recursion and keeps the nesting far below the default limit of 128.
    void value(int depth, std::size_t i) {
        unsigned pick = rng_() % 10;
        if (depth < 3 && pick == 0) {
            record(1 + rng_() % 24, depth + 1);
        } else if (depth < 3 && pick == 1) {
            out_.text += '[';
            std::size_t width = 1 + rng_() % 20;
            for (unsigned k = 0, n = rng_() % 4; k < n; ++k) {
                if (k)
                    out_.text += ',';
                record(width, depth + 1);
            }
            out_.text += ']';
        } else if (pick < 5) {
            out_.text += std::to_string(i);
        } else {
            out_.text += "\"v" + std::to_string(rng_() % 100) + "\"";
        }
    }

    std::mt19937 rng_;
    bool repeats_ = false;
    Text out_;
};

// The first key, in reading order, that repeats one before it in its object.
std::optional<std::string> first_repeat(json::Value const& v) {
    if (v.is_array()) {
        for (auto const& e : v.as_array()) {
            if (auto k = first_repeat(e))
                return k;
        }
    } else if (v.is_object()) {
        auto const& members = v.as_object().members();
        for (std::size_t i = 0; i < members.size(); ++i) {
            // Compares a key with those before it first and only then goes into its value, the
            // order in which a parser meets them. In `{"a":{"b":1,"b":2},"a":3}` the answer is
            // therefore `b`: the first `a` has nothing before it, and its value is searched before
            // the second `a` is reached.
            for (std::size_t j = 0; j < i; ++j) {
                if (members[j].key == members[i].key)
                    return members[i].key;
            }
            if (auto k = first_repeat(members[i].value))
                return k;
        }
    }
    return std::nullopt;
}

// Every member kept in order, each later value set in the earlier one's place.
json::Value last_wins(json::Value const& v) {
    if (v.is_array()) {
        json::Array out;
        for (auto const& e : v.as_array())
            out.push_back(last_wins(e));
        return out;
    }
    if (v.is_object()) {
        json::Object out;
        // set() on a key already present replaces the value where it stands, so
        // `{"a":1,"b":2,"a":3}` comes out as a=3, b=2. Values are rebuilt first, so repeats at
        // deeper levels are settled too.
        for (auto const& m : v.as_object())
            out.set(m.key, last_wins(m.value));
        return out;
    }
    return v;
}

TEST(JsonParse, DuplicateKeysInRecordsOfOneShape) {
    RecordTexts texts(26);
    int refused = 0;
    for (int n = 0; n < 400; ++n) {
        auto t = texts.next();
        // KeepAll drops nothing, so this tree holds what the other two policies are judged by.
        auto all = json::parse(t.text, {.duplicate_keys = json::DuplicateKeys::KeepAll});
        ASSERT_TRUE(all.has_value()) << t.text;
        // Two independent findings of the first repeat must agree, the generator's while writing
        // and the one from the parsed tree, before either serves as the expected answer.
        ASSERT_EQ(first_repeat(*all), t.repeated) << t.text;

        auto strict = json::parse(t.text);
        if (t.repeated) {
            ++refused;
            ASSERT_FALSE(strict.has_value()) << t.text;
            EXPECT_EQ(strict.error().to_string(),
                      "duplicate field `" + *t.repeated + "` at line 1 column " + std::to_string(t.column))
                << t.text;
            // validate() builds no value to return, yet has to find the same repeat and report the
            // same position.
            EXPECT_EQ(json::validate(t.text).error(), strict.error());
        } else {
            ASSERT_TRUE(strict.has_value()) << t.text;
            // Without repeats the policy must make no difference, so the strict tree equals the
            // one that keeps all.
            EXPECT_EQ(*strict, *all) << t.text;
        }

        auto last = json::parse(t.text, {.duplicate_keys = json::DuplicateKeys::LastWins});
        ASSERT_TRUE(last.has_value()) << t.text;
        EXPECT_EQ(*last, last_wins(*all)) << t.text;
    }
    // Both outcomes were met often.
    EXPECT_GT(refused, 50);
    EXPECT_LT(refused, 350);
}

TEST(JsonParse, ByteOrderMark) {
    std::string text = "\xEF\xBB\xBF{\n\"a\":x}";
    auto refused = json::parse(text);
    ASSERT_FALSE(refused.has_value());
    // By default the mark is treated as an unexpected first byte, although white space is allowed
    // there.
    EXPECT_EQ(refused.error().to_string(), "expected value at line 1 column 1");
    auto skipped = json::parse(text, {.bom = json::Bom::Skip});
    ASSERT_FALSE(skipped.has_value());
    EXPECT_EQ(skipped.error().to_string(), "expected value at line 2 column 5");
    auto ok = json::parse("\xEF\xBB\xBF[1]", {.bom = json::Bom::Skip});
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ok->as_array().size(), 1u);
    // Skipping the mark leaves an empty text, which still holds no value.
    EXPECT_FALSE(json::parse("\xEF\xBB\xBF", {.bom = json::Bom::Skip}).has_value());
}

// Returns inner wrapped in depth pairs of brackets: depth 2 round `1` gives `[[1]]`. With no inner
// text, depth is also the number of levels the parser has to open.
std::string nested(std::size_t depth, char open, char close, std::string_view inner = "") {
    std::string s(depth, open);
    s += inner;
    s.append(depth, close);
    return s;
}

TEST(JsonParse, DepthBudget) {
    EXPECT_TRUE(json::parse(nested(128, '[', ']')).has_value());
    // The default limit is 128, and the error falls on the bracket that goes past it, here the
    // 129th byte.
    auto deep = json::parse(nested(129, '[', ']'));
    ASSERT_FALSE(deep.has_value());
    EXPECT_EQ(deep.error().to_string(), "recursion limit exceeded at line 1 column 129");

    std::string objects;
    // Objects draw on the same budget as arrays. The innermost value is a number, so the 129th
    // brace is the one level too many.
    for (int i = 0; i < 129; ++i)
        objects += "{\"a\":";
    objects += "1";
    objects.append(129, '}');
    auto deep_objects = json::parse(objects);
    ASSERT_FALSE(deep_objects.has_value());
    EXPECT_EQ(deep_objects.error().message, "recursion limit exceeded");

    // The limit is inclusive: with 3, three levels are read and the fourth is refused.
    EXPECT_TRUE(json::parse(nested(3, '[', ']'), {.depth_limit = 3}).has_value());
    EXPECT_FALSE(json::parse(nested(4, '[', ']'), {.depth_limit = 3}).has_value());
    // Hostile nesting fails fast instead of recursing.
    EXPECT_FALSE(json::parse(std::string(1'000'000, '[')).has_value());
    EXPECT_FALSE(json::validate(std::string(1'000'000, '{')).has_value());
}

TEST(JsonParse, ValidateAgreesWithParse) {
    char const* texts[] = {
        "[1,{\"a\":[true,false,null]}]", "{\"a\":1,\"a\":2}", "[1,]", "[\"\\ud800\"]", "1 2", "\"\xff\""};
    for (auto const* t : texts) {
        // The second text fails under Refuse alone, so running both policies shows that validate()
        // honours the option and does not just check syntax.
        for (auto policy : {json::DuplicateKeys::Refuse, json::DuplicateKeys::LastWins}) {
            json::ReadOptions o{.duplicate_keys = policy};
            auto p = json::parse(t, o);
            auto v = json::validate(t, o);
            EXPECT_EQ(p.has_value(), v.has_value()) << t;
            // Errors are compared only where both calls failed; if just one did, the check above
            // has already reported it.
            if (!p && !v) {
                EXPECT_EQ(p.error(), v.error()) << t;
            }
        }
    }
}

// ---- The pull interface over a text ----

TEST(TextDecoder, ObjectWalkWithLazyColon) {
    json::TextDecoder d(R"( { "a" : [1, "x"], "b": {} } )");
    // peek() tells the kind without consuming anything, so begin_object() still finds the brace.
    ASSERT_EQ(d.peek().value(), json::Kind::Object);
    ASSERT_TRUE(d.begin_object().has_value());
    auto key = d.next_key();
    // next_key() answers on two levels: the outer result says whether reading worked, and the
    // inner optional is empty once the object has no more keys. Both must be checked before
    // `**key` is used.
    ASSERT_TRUE(key.has_value() && key->has_value());
    EXPECT_EQ(**key, "a");
    // No call is made for the colon between key and value; here it has spaces on both sides and
    // the value is begun directly.
    ASSERT_TRUE(d.begin_array().has_value());
    ASSERT_TRUE(d.next_element().value());
    EXPECT_EQ(d.read_number()->unsigned_value(), 1u);
    ASSERT_TRUE(d.next_element().value());
    EXPECT_EQ(d.read_string().value(), "x");
    EXPECT_FALSE(d.next_element().value());
    ASSERT_TRUE(d.end_array().has_value());
    key = d.next_key();
    EXPECT_EQ(**key, "b");
    ASSERT_TRUE(d.skip_value().has_value());
    key = d.next_key();
    ASSERT_TRUE(key.has_value());
    EXPECT_FALSE(key->has_value());
    ASSERT_TRUE(d.end_object().has_value());
    // The text ends in a space after the closing brace, which finish() has to accept.
    EXPECT_TRUE(d.finish().has_value());
}

// The skipped value's brackets count from the depth already open, as they
// do for take_value and for validate() over the whole text.
TEST(TextDecoder, SkippingSpendsTheDepthBudgetFromTheRoot) {
    auto member_then_known = [](std::string_view member) {
        return "{\"unknown\":" + std::string(member) + ",\"known\":1}";
    };
    // With 500 brackets this is far past the limit, and the object at the centre makes sure that
    // mixed nesting is counted as well.
    std::string const deep = member_then_known(nested(500, '[', ']', "{\"x\":\"y\"}"));
    for (bool take : {false, true}) {
        json::TextDecoder d(deep);
        ASSERT_TRUE(d.begin_object().has_value());
        EXPECT_EQ(**d.next_key(), "unknown");
        std::optional<json::Error> failed;
        // Exactly one of the two calls touches the decoder in each round. A default-made result
        // counts as success, so the side that is not under test leaves `failed` empty.
        if (auto taken = take ? d.take_value() : json::Result<json::Value>(); !taken)
            failed = taken.error();
        if (auto skipped = take ? json::Result<void>() : d.skip_value(); !skipped)
            failed = skipped.error();
        ASSERT_TRUE(failed) << take;
        EXPECT_EQ(failed->message, "recursion limit exceeded") << take;
    }

    // 127 brackets under the record's own: exactly the limit.
    std::string const at_limit = member_then_known(nested(127, '[', ']'));
    ASSERT_TRUE(json::validate(at_limit).has_value());
    json::TextDecoder d(at_limit);
    ASSERT_TRUE(d.begin_object().has_value());
    EXPECT_EQ(**d.next_key(), "unknown");
    ASSERT_TRUE(d.skip_value().has_value());
    EXPECT_EQ(**d.next_key(), "known");
    EXPECT_EQ(d.read_number()->unsigned_value(), 1u);
    EXPECT_FALSE(d.next_key()->has_value());
    EXPECT_TRUE(d.end_object().has_value());
    EXPECT_TRUE(d.finish().has_value());
}

// A value skipped inside a record is checked as a read value is: a text is
// taken with a skipped member exactly when validate() takes it, and refused
// with the same error.
TEST(TextDecoder, SkipChecksWhatAReadChecks) {
    struct Case {
        std::string member; // the value of the skipped member "u"
        bool valid;
    };
    // An object of 40 members, the last of them a repeat of an early one or not.
    auto wide = [](bool repeat) {
        // The 40 members k0 to k39 are the same either way and only the ending differs. A repeat
        // of k3 thus comes long after the original, once the object is large.
        std::string text = "{";
        for (int i = 0; i < 40; ++i)
            text += "\"k" + std::to_string(i) + "\":[" + std::to_string(i) + "],";
        return text + (repeat ? "\"k3\":0}" : "\"z\":0}");
    };
    // Each member is read inside one more object, which uses a level of the 128. So 127 brackets
    // pass and 128 fail, and with an `{"a":` around them as well the limit moves to 126. The valid
    // `[{"a":1},{"a":2}]` shows that a key may recur in different objects.
    Case const cases[] = {
        // Strings that are not UTF-8, or not Unicode once unescaped.
        {"\"\xff\"", false},
        {"{\"a\":[\"ok\",\"\xc3\"]}", false},
        {"[\"\xed\xa0\x80\"]", false},
        {"[[\"\xc0\xaf\"]]", false},
        {"{\"k\xff\":1}", false},
        {"\"\\ud800\"", false},
        {"[\"\\udc00\"]", false},
        {"{\"a\":\"\\ud800\\u0041\"}", false},
        {"{\"\\ud800\":1}", false},
        // Escapes and characters a string may not hold.
        {"\"\\q\"", false},
        {"[\"\\u12g4\"]", false},
        {"\"a\tb\"", false},
        // Numbers.
        {"[01]", false},
        {"{\"n\":1.}", false},
        {"[-]", false},
        {"[1e400]", false},
        {"{\"n\":.5}", false},
        // Syntax.
        {"\"abc", false},
        {"[1,]", false},
        {"{\"a\" 1}", false},
        // Nesting past the limit, counted from the root, and repeated keys.
        {nested(128, '[', ']'), false},
        {"{\"a\":" + nested(127, '[', ']') + "}", false},
        {"{\"a\":1,\"a\":2}", false},
        {"[{\"k\":{\"b\":null,\"b\":null}}]", false},
        {wide(true), false},
        {"[" + wide(false) + "," + wide(true) + "]", false},
        // What a read takes.
        {nested(127, '[', ']'), true},
        {"{\"a\":" + nested(126, '[', ']') + "}", true},
        {"[{\"a\":1},{\"a\":2}]", true},
        {wide(false), true},
        {"[" + wide(false) + "," + wide(false) + "]", true},
        {"{\"a\":{\"a\":[\"a\"]}}", true},
        {"\"caf\xc3\xa9 \\ud83d\\ude00 \xf0\x9f\x99\x82\"", true},
        {"[1,{\"a\":null,\"b\":[true,-0.5e-3]},\"\\u00e9\\n\"]", true},
        {"{}", true},
    };
    // The loop stops when next_key() gives an empty optional. The lambda returns a result, so an
    // error from any step can reach the caller of decode_text().
    auto skip_all = [](json::Decoder& d) -> json::Result<void> {
        TRY(d.begin_object());
        while (TRY(d.next_key()))
            TRY(d.skip_value());
        return d.end_object();
    };
    for (auto const& c : cases) {
        // Once as the last member and once followed by another, so the error
        // is the skip's and not the one of what comes after.
        for (std::string const& text : {"{\"u\":" + c.member + "}", "{\"u\":" + c.member + ",\"z\":1}"}) {
            auto skipped = json::decode_text(text, skip_all);
            auto validated = json::validate(text);
            // The validator's verdict is first held to the table, so the two sides cannot agree on
            // a wrong answer unnoticed.
            EXPECT_EQ(validated.has_value(), c.valid) << text;
            // Stops here on disagreement, because the next step reads the error of both results.
            ASSERT_EQ(skipped.has_value(), validated.has_value()) << text;
            if (!skipped) {
                EXPECT_EQ(skipped.error().to_string(), validated.error().to_string()) << text;
            }
        }
    }
}

TEST(TextDecoder, EndArrayRefusesExtraElements) {
    struct Case {
        char const* text;
        char const* error;
    };
    // In each case one element has been read when the array is ended. A comma with another element
    // after it is reported at that element, a comma before the bracket as a trailing comma, and a
    // missing bracket as the end of input.
    Case const cases[] = {
        {"[1,2]", "trailing characters at line 1 column 4"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"[1", "EOF while parsing a list at line 1 column 2"},
    };
    for (auto const& c : cases) {
        json::TextDecoder d(c.text);
        ASSERT_TRUE(d.begin_array().has_value());
        ASSERT_TRUE(d.next_element().value());
        ASSERT_TRUE(d.read_number().has_value());
        // Called without asking next_element() again, so end_array() has to look at what follows
        // by itself.
        auto r = d.end_array();
        ASSERT_FALSE(r.has_value()) << c.text;
        EXPECT_EQ(r.error().to_string(), c.error) << c.text;
    }
}

TEST(TextDecoder, KeysSurviveReadingTheirValue) {
    // Both strings contain an escape, so neither is a plain slice of the input and each must be
    // decoded somewhere. Decoding the value must not overwrite the text that the key still refers
    // to.
    json::TextDecoder d(R"({"k\u0065y":"v\u0061lue"})");
    ASSERT_TRUE(d.begin_object().has_value());
    auto key = d.next_key().value();
    ASSERT_TRUE(key.has_value());
    auto value = d.read_string().value();
    EXPECT_EQ(*key, "key");
    EXPECT_EQ(value, "value");
}

TEST(TextDecoder, UnreadMemberValuesAreSkipped) {
    for (std::string_view text : {R"({"a":[1,{"b":2}],"c":3})", R"({"a" : "x" , "c":3})"}) {
        json::TextDecoder d(text);
        ASSERT_TRUE(d.begin_object().has_value());
        EXPECT_EQ(**d.next_key(), "a");
        // Asks for the next key with the value of `a` still unread, so the decoder has to pass
        // over it first, whether it is a nested array or a string with spaces round its colon and
        // comma.
        auto key = d.next_key();
        ASSERT_TRUE(key.has_value()) << key.error().to_string();
        EXPECT_EQ(**key, "c");
        EXPECT_EQ(d.read_number()->unsigned_value(), 3u);
        EXPECT_FALSE(d.next_key()->has_value());
    }
}

// ---- The same interface over a parsed value ----

TEST(ValueDecoder, WalksAndReportsWithoutPosition) {
    auto v = json::parse(R"({"a":[1,2],"b":"x"})").value();
    json::ValueDecoder d(v);
    ASSERT_TRUE(d.begin_object().has_value());
    EXPECT_EQ(**d.next_key(), "a");
    ASSERT_TRUE(d.begin_array().has_value());
    ASSERT_TRUE(d.next_element().value());
    ASSERT_TRUE(d.skip_value().has_value());
    // One of the two elements was consumed, yet the message names 2, the full length of the array
    // and not what is left. A parsed value keeps no line or column for this decoder to report, so
    // the error has no position.
    auto early = d.end_array();
    ASSERT_FALSE(early.has_value());
    EXPECT_EQ(early.error().to_string(), "invalid length 2, expected fewer elements in array");
    EXPECT_FALSE(early.error().position.has_value());
}

} // namespace
