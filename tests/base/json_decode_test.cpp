/*
 * Pins down the JSON decoder by running small readers over literal texts and comparing both the
 * decoded results and the exact error messages. A reader takes a json::Decoder and returns a
 * json::Result; readers nest, so lists, records and enums hand the decoder on to the reader of
 * each part. The same reader can run straight on text, where errors carry a line and column, or on
 * an already parsed json::Value, where they carry none; text_error and value_error cover these two
 * ways. Records and enums are driven by constant tables whose order gives the index that the
 * callbacks switch on, so table and switch must change together.
 */
#include "base/helpers/json_error_text.hpp"
#include "base/json.hpp"

#include <array>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace json = roost::json;

namespace {

using roost::test::text_error;
using roost::test::value_error;

// One input with its expected outcome on both paths. A value_error starting with "parse: " means
// that the text is not valid JSON, so the failure comes from building the value and keeps its
// position.
struct ScalarCase {
    std::string text;
    std::string text_error;  // "" = accepted
    std::string value_error; // message without position
};

using ReadFn = json::Result<std::uint64_t> (*)(json::Decoder&);

// Read is a template argument, so each instantiation is a plain function that fits ReadFn and
// readers of different widths can share one table check. Errors pass through unchanged, and
// widening an unsigned result to 64 bits loses nothing, so the check sees what Read produced.
template <class T, json::Result<T> (*Read)(json::Decoder&)>
json::Result<std::uint64_t> widen(json::Decoder& d) {
    auto r = Read(d);
    if (!r)
        return std::unexpected(r.error());
    return static_cast<std::uint64_t>(*r);
}

// Runs each text through the reader twice, once directly and once by way of a parsed value. Empty
// text gets the direct check alone, which is why its value_error cell says nothing. A successful
// read is compared by its empty error, not by the number it gave.
void check_scalar_cases(ReadFn read, std::vector<ScalarCase> const& cases) {
    for (auto const& c : cases) {
        EXPECT_EQ(text_error(c.text, read), c.text_error) << c.text;
        if (c.text.empty())
            continue;
        EXPECT_EQ(value_error(c.text, read), c.value_error) << c.text;
    }
}

// The form of a number is settled before its range. 65536 is an integer, so it is an invalid
// value; 7.0 and 2e0 are floating point, so they are an invalid type even though they are whole.
// -0 and 18446744073709551616 (2^64) also count as floating point, since no integer form holds
// them.
TEST(JsonDecodeScalars, U16) {
    // The column counts the characters taken when the error arises. 65536 fails after its 5
    // digits, and a string after its closing quote. A sequence or map is refused before its
    // bracket is taken, so " [1]" gives column 1 for the space and "{}" gives column 0. Syntax
    // errors point at the offending character: the 1 in 0123 is column 2.
    check_scalar_cases(
        widen<std::uint16_t, json::read_u16>,
        {
            {"65535", "", ""},
            {"0", "", ""},
            {"65536", "invalid value: integer `65536`, expected u16 at line 1 column 5",
             "invalid value: integer `65536`, expected u16"},
            {"-1", "invalid value: integer `-1`, expected u16 at line 1 column 2",
             "invalid value: integer `-1`, expected u16"},
            {"7.0", "invalid type: floating point `7.0`, expected u16 at line 1 column 3",
             "invalid type: floating point `7.0`, expected u16"},
            {"2e0", "invalid type: floating point `2.0`, expected u16 at line 1 column 3",
             "invalid type: floating point `2.0`, expected u16"},
            {"-0", "invalid type: floating point `-0.0`, expected u16 at line 1 column 2",
             "invalid type: floating point `-0.0`, expected u16"},
            {"18446744073709551616",
             "invalid type: floating point `1.8446744073709552e19`, expected u16 at line 1 column 20",
             "invalid type: floating point `1.8446744073709552e19`, expected u16"},
            {" \"2\"", "invalid type: string \"2\", expected u16 at line 1 column 4",
             "invalid type: string \"2\", expected u16"},
            {"null", "invalid type: null, expected u16 at line 1 column 4",
             "invalid type: null, expected u16"},
            {"true", "invalid type: boolean `true`, expected u16 at line 1 column 4",
             "invalid type: boolean `true`, expected u16"},
            {" [1]", "invalid type: sequence, expected u16 at line 1 column 1",
             "invalid type: sequence, expected u16"},
            {"{}", "invalid type: map, expected u16 at line 1 column 0", "invalid type: map, expected u16"},
            {"0123", "invalid number at line 1 column 2", "parse: invalid number at line 1 column 2"},
            {"", "EOF while parsing a value at line 1 column 0", ""},
            {"1 2", "trailing characters at line 1 column 3",
             "parse: trailing characters at line 1 column 3"},
        });
}

// Tests the edges 2^8, 2^32 and 2^64. Only the last changes the kind of error: 256 and 4294967296
// are still integers and fail by value, while 2^64 has become floating point and fails by type.
TEST(JsonDecodeScalars, OtherWidths) {
    check_scalar_cases(widen<std::uint8_t, json::read_u8>,
                       {{"255", "", ""},
                        {"256", "invalid value: integer `256`, expected u8 at line 1 column 3",
                         "invalid value: integer `256`, expected u8"}});
    // 1e400 is beyond a double, so it fails as a number before the width matters. The value path
    // therefore reports it while parsing.
    check_scalar_cases(
        widen<std::uint32_t, json::read_u32>,
        {{"4294967295", "", ""},
         {"4294967296", "invalid value: integer `4294967296`, expected u32 at line 1 column 10",
          "invalid value: integer `4294967296`, expected u32"},
         {"1e400", "number out of range at line 1 column 5",
          "parse: number out of range at line 1 column 5"}});
    // read_u64 already has the signature of ReadFn and needs no widen.
    check_scalar_cases(
        json::read_u64,
        {{"18446744073709551615", "", ""},
         {"-1", "invalid value: integer `-1`, expected u64 at line 1 column 2",
          "invalid value: integer `-1`, expected u64"},
         {"18446744073709551616",
          "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 20",
          "invalid type: floating point `1.8446744073709552e19`, expected u64"}});
    // Passing read_usize directly compiles only where its result type is the same as that of
    // read_u64.
    check_scalar_cases(json::read_usize,
                       {{"1.5", "invalid type: floating point `1.5`, expected usize at line 1 column 3",
                         "invalid type: floating point `1.5`, expected usize"}});
}

// 9223372036854775808 (2^63) is too large for i64 but fits an unsigned 64-bit integer, so it is an
// invalid value. One below INT64_MIN fits neither, so it turns into floating point and is an
// invalid type. For i32 both sides stay within 64 bits, so both give the integer message.
TEST(JsonDecodeScalars, SignedWidths) {
    EXPECT_EQ(json::decode_text("-9223372036854775808", json::read_i64).value(), INT64_MIN);
    EXPECT_EQ(json::decode_text("9223372036854775807", json::read_i64).value(), INT64_MAX);
    EXPECT_EQ(json::decode_text("-5", json::read_i64).value(), -5);
    EXPECT_EQ(text_error("9223372036854775808", json::read_i64),
              "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19");
    EXPECT_EQ(text_error("250000.0", json::read_i64),
              "invalid type: floating point `250000.0`, expected i64 at line 1 column 8");
    EXPECT_EQ(text_error("2.5e5", json::read_i64),
              "invalid type: floating point `250000.0`, expected i64 at line 1 column 5");
    EXPECT_EQ(text_error("-9223372036854775809", json::read_i64),
              "invalid type: floating point `-9.223372036854776e18`, expected i64 at line 1 column 20");
    EXPECT_EQ(json::decode_text("-2147483648", json::read_i32).value(), INT32_MIN);
    EXPECT_EQ(text_error("2147483648", json::read_i32),
              "invalid value: integer `2147483648`, expected i32 at line 1 column 10");
    EXPECT_EQ(text_error("-2147483649", json::read_i32),
              "invalid value: integer `-2147483649`, expected i32 at line 1 column 11");
}

// A floating-point reader takes whole numbers as well, but not a number in quotes, and it refuses
// 1e400 instead of returning infinity.
TEST(JsonDecodeScalars, FloatsStringsBooleans) {
    EXPECT_EQ(json::decode_text("12", json::read_f64).value(), 12.0);
    EXPECT_EQ(json::decode_text("-3", json::read_f64).value(), -3.0);
    EXPECT_EQ(json::decode_text("0.25", json::read_f64).value(), 0.25);
    EXPECT_EQ(text_error("1e400", json::read_f64), "number out of range at line 1 column 5");
    EXPECT_EQ(text_error("\"1\"", json::read_f64),
              "invalid type: string \"1\", expected f64 at line 1 column 3");

    // The lambda fixes the call to one argument. read_string also accepts a text for the
    // "expected" part of the message, as read_path shows, so its bare name does not fit where a
    // reader of one argument is wanted.
    auto read_string = [](json::Decoder& d) { return json::read_string(d); };
    EXPECT_EQ(json::decode_text(R"("a\u0062c")", read_string).value(), "abc");
    EXPECT_EQ(text_error("null", read_string), "invalid type: null, expected a string at line 1 column 4");
    EXPECT_EQ(text_error("12", read_string),
              "invalid type: integer `12`, expected a string at line 1 column 2");
    auto read_path = [](json::Decoder& d) { return json::read_string(d, "path string"); };
    EXPECT_EQ(value_error("false", read_path), "invalid type: boolean `false`, expected path string");

    EXPECT_TRUE(json::decode_text("true", json::read_bool).value());
    EXPECT_EQ(text_error("1", json::read_bool),
              "invalid type: integer `1`, expected a boolean at line 1 column 1");
    // The literal is checked letter by letter, so trve fails at its third character.
    EXPECT_EQ(text_error("trve", json::read_bool), "expected ident at line 1 column 3");
}

TEST(JsonDecodeScalars, FoundStringsAreQuotedAndEscaped) {
    EXPECT_EQ(text_error(R"("a\"b\\c\nd\u0001")", json::read_u16),
              "invalid type: string \"a\\\"b\\\\c\\nd\\u{1}\", expected u16 at line 1 column 18");
}

// A leading n commits the reader to null, so "nul" ends too early and "nx" fails at column 2.
// Anything else goes to the inner reader, whose message names u16 and not an optional.
TEST(JsonDecodeOptional, NullAndMissingAreAbsent) {
    auto read = [](json::Decoder& d) { return json::read_optional(d, json::read_u16); };
    EXPECT_EQ(json::decode_text("null", read).value(), std::nullopt);
    EXPECT_EQ(json::decode_text(" 7", read).value(), std::optional<std::uint16_t>(7));
    EXPECT_EQ(text_error("nul", read), "EOF while parsing a value at line 1 column 3");
    EXPECT_EQ(text_error("nx", read), "expected ident at line 1 column 2");
    EXPECT_EQ(text_error("\"x\"", read), "invalid type: string \"x\", expected u16 at line 1 column 3");
    using Opt = std::optional<std::string>;
    // Naming the type instead of passing a reader lets decode_text choose the reader, here for an
    // optional string.
    EXPECT_EQ(json::decode_text<Opt>("null").value(), std::nullopt);
    EXPECT_EQ(json::decode_text<Opt>("\"s\"").value(), Opt("s"));
}

TEST(JsonDecodeLists, ListsArraysMaps) {
    EXPECT_EQ((json::decode_text<std::vector<std::uint16_t>>("[1, 2 ,3]").value()),
              (std::vector<std::uint16_t>{1, 2, 3}));
    EXPECT_EQ(json::decode_text<std::vector<std::string>>("[]").value(), std::vector<std::string>{});
    EXPECT_EQ(json::decode_text<std::vector<std::string>>("null").error().to_string(),
              "invalid type: null, expected a sequence at line 1 column 4");
    // A failing element ends the whole list and keeps its own position: null is refused at column
    // 9, after its last letter.
    EXPECT_EQ(json::decode_text<std::vector<std::string>>("[\"a\",null]").error().to_string(),
              "invalid type: null, expected a string at line 1 column 9");
    EXPECT_EQ(json::decode_text<std::vector<std::string>>("[\"a\",]").error().to_string(),
              "trailing comma at line 1 column 6");

    using Point = std::array<double, 2>;
    EXPECT_EQ(json::decode_text<Point>("[1, 2.5]").value(), (Point{1, 2.5}));
    EXPECT_EQ(json::decode_text<Point>("[1]").error().to_string(),
              "invalid length 1, expected an array of length 2 at line 1 column 3");
    // Text is read in order, so after two elements the decoder wants the closing bracket and stops
    // at the 3 in column 6 without knowing how many follow. A parsed value knows its size, so the
    // same input reports length 3 below.
    EXPECT_EQ(json::decode_text<Point>("[1,2,3]").error().to_string(),
              "trailing characters at line 1 column 6");
    auto v = json::parse("[1,2,3]").value();
    EXPECT_EQ(json::decode_value<Point>(v).error().to_string(),
              "invalid length 3, expected fewer elements in array");

    // Reads elements of different types through one callback. The counter tells which element is
    // due; it lives inside the lambda, so each decode starts again at 0. read_fixed enforces the
    // length, so the callback does not check it.
    auto read_tuple = [](json::Decoder& d) -> json::Result<std::pair<std::string, std::uint32_t>> {
        std::pair<std::string, std::uint32_t> out;
        int i = 0;
        TRY(json::read_fixed(d, 2, "a tuple of size 2", [&](json::Decoder& d) -> json::Result<void> {
            if (i++ == 0)
                out.first = TRY(json::read_string(d));
            else
                out.second = TRY(json::read_u32(d));
            return {};
        }));
        return out;
    };
    EXPECT_EQ(json::decode_text("[\"a\", 3]", read_tuple).value(),
              (std::pair<std::string, std::uint32_t>{"a", 3}));
    EXPECT_EQ(text_error("{}", read_tuple),
              "invalid type: map, expected a tuple of size 2 at line 1 column 0");

    // A map keeps the last of repeated keys, ordered by byte.
    auto read_levels = [](json::Decoder& d) -> json::Result<std::map<std::string, std::uint32_t>> {
        std::map<std::string, std::uint32_t> out;
        TRY(json::read_map(d, [&](json::Decoder& d, std::string_view key) -> json::Result<void> {
            // The number is read before the map is touched, so a bad value adds no entry. The
            // assignment then overwrites an earlier one, which is how x goes from 3 to 5.
            auto level = TRY(json::read_u32(d));
            out[std::string(key)] = level;
            return {};
        }));
        return out;
    };
    auto levels = json::decode_text(R"({"b":1,"a":2,"B":3,"x":3,"x":5})", read_levels).value();
    EXPECT_EQ(levels, (std::map<std::string, std::uint32_t>{{"B", 3}, {"a", 2}, {"b", 1}, {"x", 5}}));
    EXPECT_EQ(text_error("null", read_levels), "invalid type: null, expected a map at line 1 column 4");
    EXPECT_EQ(text_error(R"({"a":-1})", read_levels),
              "invalid value: integer `-1`, expected u32 at line 1 column 7");
}

// ---- Records ----

struct Rect {
    // A member missing from the input is not touched by read_rect, so these initial values are
    // what the caller sees. That matters for w and label, which may be left out.
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t w = 0;
    std::optional<std::string> label;
    // Lets the tests compare a whole record at once, including the difference between an absent
    // label and an empty one.
    friend bool operator==(Rect const&, Rect const&) = default;
};

// The position in this table is the index that read_rect switches on, the place of the element in
// array form, and the order of names in messages. With both required fields absent, x is reported
// because it comes first. w and label have no Required mark, so an object may omit them.
constexpr json::Field rect_fields[] = {
    {"x", json::Presence::Required}, {"y", json::Presence::Required}, {"w"}, {"label"}};

// Fills r from either the object or the array form; read_record turns a key or a position into the
// index i, so one switch serves both. The shape is a parameter so that the strict and lenient
// tests reuse the same switch. Repeated, missing and unknown fields are handled in read_record,
// and a callback has just the value of its field to read.
json::Result<void> read_rect(json::Decoder& d, Rect& r, json::RecordShape const& shape) {
    return json::read_record(d, shape, [&](json::Decoder& d, std::size_t i) -> json::Result<void> {
        switch (i) {
        case 0:
            r.x = TRY(json::read_i32(d));
            break;
        case 1:
            r.y = TRY(json::read_i32(d));
            break;
        case 2:
            r.w = TRY(json::read_u32(d));
            break;
        case 3:
            r.label = TRY(json::read<std::optional<std::string>>(d));
            break;
        }
        return {};
    });
}

// Hook through which json::read<Rect> and decode_text<Rect> find this reader. It is looked up by
// the argument type, so it has to stay in the namespace of Rect. The short shape leaves the other
// settings at their defaults: unknown keys are ignored and an array must be complete.
json::Result<void> json_decode(json::Decoder& d, Rect& r) {
    return read_rect(d, r, {"Rect", rect_fields});
}

// An empty value_error means something else than in ScalarCase: the loops that allow it skip the
// value check, because the text is not valid JSON and cannot become a value.
struct RecordCase {
    std::string text;
    std::string text_error;
    std::string value_error;
};

TEST(JsonDecodeRecords, ObjectForm) {
    EXPECT_EQ(json::decode_text<Rect>(R"({"y":2,"x":1})").value(), (Rect{1, 2, 0, std::nullopt}));
    EXPECT_EQ(json::decode_text<Rect>(R"({"x":1,"y":2,"w":3,"label":"a","extra":{"deep":[1,{}]}})").value(),
              (Rect{1, 2, 3, "a"}));
    EXPECT_EQ(json::decode_text<Rect>(R"({"x":1,"y":2,"label":null})").value(),
              (Rect{1, 2, 0, std::nullopt}));
    EXPECT_EQ(json::decode_text<Rect>(R"({"x":1,"y":2,"extra":1,"extra":2})").value(), (Rect{1, 2, 0, {}}));
    // Keys are matched after their escapes are resolved, byte for byte.
    EXPECT_EQ(json::decode_text<Rect>(R"({"\u0078":1,"y":2,"X":9,"x ":9})").value(), (Rect{1, 2, 0, {}}));

    // A missing field is known only at the closing brace, so {"x":1} fails at column 7. A
    // duplicate is known once its key is read, column 16 for the second "x". The value path finds
    // duplicates too, so a parsed value must keep repeated keys. Ignored members still have to be
    // valid JSON, as the case with "extra":[1,} shows.
    RecordCase const cases[] = {
        {R"({"x":1})", "missing field `y` at line 1 column 7", "missing field `y`"},
        {R"({})", "missing field `x` at line 1 column 2", "missing field `x`"},
        {R"({"x":1,"y":2,"x":1})", "duplicate field `x` at line 1 column 16", "duplicate field `x`"},
        {R"({"x":1,"y":2,"x":})", "duplicate field `x` at line 1 column 16", ""},
        {R"({"x":1,"y":2,"label":null,"label":"a"})", "duplicate field `label` at line 1 column 33",
         "duplicate field `label`"},
        {R"({"x":1,"y":"2"})", "invalid type: string \"2\", expected i32 at line 1 column 14",
         "invalid type: string \"2\", expected i32"},
        {R"({"x":1,"y":2,"w":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 19",
         "invalid value: integer `-1`, expected u32"},
        {R"({"x":1,"y":2,"extra":[1,})", "expected value at line 1 column 25", ""},
        {"null", "invalid type: null, expected struct Rect at line 1 column 4",
         "invalid type: null, expected struct Rect"},
        {"\"r\"", "invalid type: string \"r\", expected struct Rect at line 1 column 3",
         "invalid type: string \"r\", expected struct Rect"},
        {R"({"x":1,"y":2,})", "trailing comma at line 1 column 14", ""},
        {R"({"x":1,"y":2} x)", "trailing characters at line 1 column 15", ""},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(text_error(c.text, json::read<Rect>), c.text_error) << c.text;
        if (!c.value_error.empty()) {
            EXPECT_EQ(value_error(c.text, json::read<Rect>), c.value_error) << c.text;
        }
    }
}

TEST(JsonDecodeRecords, DuplicateIsRefusedBeforeItsValueIsRead) {
    // The repeated value is malformed; the repeat is reported, not the syntax.
    EXPECT_EQ(text_error(R"({"x":1,"y":2,"y":[1,,]})", json::read<Rect>),
              "duplicate field `y` at line 1 column 16");
    // A repeated unknown key is only skipped.
    EXPECT_TRUE(json::decode_text<Rect>(R"({"q":1,"q":[],"x":1,"y":2})").has_value());
}

// In array form elements are matched by position. By default every position must be present, even
// for optional fields: [1,2,3] is refused, while [1,2,3,null] leaves the label absent.
TEST(JsonDecodeRecords, ArrayForm) {
    EXPECT_EQ(json::decode_text<Rect>("[1,2,3,\"l\"]").value(), (Rect{1, 2, 3, "l"}));
    EXPECT_EQ(json::decode_text<Rect>("[1,2,3,null]").value(), (Rect{1, 2, 3, {}}));
    // Too many elements are again reported differently: text stops at the fifth element in column
    // 13, while a parsed value can name the length 5.
    RecordCase const cases[] = {
        {"[1,2,3]", "invalid length 3, expected struct Rect with 4 elements at line 1 column 7",
         "invalid length 3, expected struct Rect with 4 elements"},
        {"[]", "invalid length 0, expected struct Rect with 4 elements at line 1 column 2",
         "invalid length 0, expected struct Rect with 4 elements"},
        {"[1,2,3,null,5]", "trailing characters at line 1 column 13",
         "invalid length 5, expected fewer elements in array"},
        {"[1,2,3,null,]", "trailing comma at line 1 column 13", ""},
        {"[1,\"2\",3,null]", "invalid type: string \"2\", expected i32 at line 1 column 6",
         "invalid type: string \"2\", expected i32"},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(text_error(c.text, json::read<Rect>), c.text_error) << c.text;
        if (!c.value_error.empty()) {
            EXPECT_EQ(value_error(c.text, json::read<Rect>), c.value_error) << c.text;
        }
    }

    // Trailing defaults: the array may stop once the required fields are in.
    auto lenient = [](json::Decoder& d) -> json::Result<Rect> {
        Rect r;
        TRY(read_rect(
            d, r, {"Rect", rect_fields, json::UnknownFields::Ignore, json::ShortArray::TrailingDefaults}));
        return r;
    };
    EXPECT_EQ(json::decode_text("[1,2]", lenient).value(), (Rect{1, 2, 0, {}}));
    // One element still fails, because y is required and sits at position 1. The message names the
    // full length of 4, not the shorter length that would do.
    EXPECT_EQ(text_error("[1]", lenient),
              "invalid length 1, expected struct Rect with 4 elements at line 1 column 3");
}

// An unknown key is refused as soon as it is read, before missing fields are looked for. So
// {"z":2} complains about z although x and y are absent as well.
TEST(JsonDecodeRecords, RefusingUnknownFields) {
    auto strict = [](json::Decoder& d) -> json::Result<Rect> {
        Rect r;
        TRY(read_rect(d, r, {"Rect", rect_fields, json::UnknownFields::Refuse}));
        return r;
    };
    EXPECT_EQ(text_error(R"({"x":1,"z":2})", strict),
              "unknown field `z`, expected one of `x`, `y`, `w`, `label` at line 1 column 10");
    EXPECT_EQ(value_error(R"({"z":2})", strict), "unknown field `z`, expected one of `x`, `y`, `w`, `label`");
}

// The column starts again on each line, so the third line gives column 7. The missing field
// belongs to the inner record and is reported at that record's closing brace, not at the end of
// the list.
TEST(JsonDecodeRecords, NestedRecordErrorsKeepTheirPosition) {
    auto read_rects = [](json::Decoder& d) { return json::read<std::vector<Rect>>(d); };
    EXPECT_EQ(text_error("[\n{\"x\":1,\"y\":2},\n{\"x\":1}\n]", read_rects),
              "missing field `y` at line 3 column 7");
    EXPECT_EQ(text_error("[{\"x\":1,\"y\":2}, null]", read_rects),
              "invalid type: null, expected struct Rect at line 1 column 20");
}

TEST(JsonDecodeRecords, DepthBudgetCountsRecordsAndSkippedMembers) {
    // 127 arrays around a record: the record is the 128th open value.
    auto deep_record = [](std::size_t arrays) {
        std::string s(arrays, '[');
        s += "{\"x\":1,\"y\":2}";
        s.append(arrays, ']');
        return s;
    };
    auto reader = [](json::Decoder& d) -> json::Result<Rect> {
        // A lambda cannot call itself by name, hence the std::function captured by reference. It
        // peeks at the next kind without consuming it: an object is read as the Rect, anything
        // else is opened as a sequence, one level per call. The record found at the bottom is
        // handed up through out.
        std::function<json::Result<Rect>(json::Decoder&)> nest = [&](json::Decoder& d) -> json::Result<Rect> {
            if (TRY(d.peek()) == json::Kind::Object)
                return json::read<Rect>(d);
            Rect out;
            TRY(json::read_sequence(d, [&](json::Decoder& d) -> json::Result<void> {
                out = TRY(nest(d));
                return {};
            }));
            return out;
        };
        return nest(d);
    };
    EXPECT_TRUE(json::decode_text(deep_record(127), reader).has_value());
    EXPECT_EQ(text_error(deep_record(128), reader), "recursion limit exceeded at line 1 column 129");
    // An unknown member's value counts from the record it stands in, as
    // validate() counts it.
    auto skipped = [](std::size_t arrays) {
        return "{\"x\":1,\"y\":2,\"z\":" + std::string(arrays, '[') + std::string(arrays, ']') + "}";
    };
    EXPECT_TRUE(json::decode_text<Rect>(skipped(127)).has_value());
    // Both sizes fail at the same place, because decoding stops at the first bracket over the
    // limit. The text before the brackets is 17 characters, the record takes one level, and the
    // 128th bracket is the 129th open value: 17 + 128 = 145.
    for (std::size_t arrays : {128, 1000}) {
        auto decoded = json::decode_text<Rect>(skipped(arrays));
        ASSERT_FALSE(decoded.has_value()) << arrays;
        // Compared with validate() as well, so that skipping an unknown member and checking a
        // whole text cannot drift apart in how they count depth.
        EXPECT_EQ(decoded.error().to_string(), json::validate(skipped(arrays)).error().to_string());
        EXPECT_EQ(decoded.error().to_string(), "recursion limit exceeded at line 1 column 145");
    }
}

// ---- Words and enumerations ----

constexpr std::string_view units[] = {"base", "purchasebundle"};
// The index of a word is the decoded result, so the order matters: helmet is 3 and vest is 5.
// read_location relies on sling and other being 8 and 9, the two words that carry a value.
constexpr std::string_view locations[] = {"primary", "sidearm",  "specialist", "helmet", "armor",
                                          "vest",    "backpack", "traversal",  "sling",  "other"};

// The wording follows the length of the list: one word is named alone, two are joined by "or", and
// longer lists read "one of". Words are matched exactly, so Primary is not primary.
TEST(JsonDecodeWords, WordLists) {
    auto read_unit = [](json::Decoder& d) { return json::read_word(d, units); };
    EXPECT_EQ(json::decode_text("\"purchasebundle\"", read_unit).value(), 1u);
    EXPECT_EQ(text_error("\"bundle\"", read_unit),
              "unknown variant `bundle`, expected `base` or `purchasebundle` at line 1 column 8");
    EXPECT_EQ(value_error("\"bundle\"", read_unit),
              "unknown variant `bundle`, expected `base` or `purchasebundle`");
    EXPECT_EQ(text_error("3", read_unit), "invalid type: integer `3`, expected a string at line 1 column 1");
    constexpr std::string_view one[] = {"only"};
    auto read_one = [&](json::Decoder& d) { return json::read_word(d, one); };
    EXPECT_EQ(value_error("\"x\"", read_one), "unknown variant `x`, expected `only`");
    auto read_location = [](json::Decoder& d) { return json::read_word(d, locations); };
    EXPECT_EQ(
        value_error("\"Primary\"", read_location),
        "unknown variant `Primary`, expected one of `primary`, `sidearm`, `specialist`, `helmet`, `armor`, "
        "`vest`, `backpack`, `traversal`, `sling`, `other`");
}

// word is an index into locations. sling and other are filled only for the words 8 and 9 and keep
// their defaults otherwise.
struct Location {
    std::size_t word = 0;
    std::uint8_t sling = 0;
    std::string other;
};

// Accepts a bare string such as "vest" or an object with one key such as {"sling":3}.
// read_external_enum matches the word and tells the callback which form it met. In the object form
// the callback must read the value after the key, and for words without a value that has to be
// null. In the bare form there is nothing left to read.
json::Result<Location> read_location(json::Decoder& d) {
    Location out;
    out.word = TRY(json::read_external_enum(
        d, locations, [&](json::Decoder& d, std::size_t word, json::VariantForm form) -> json::Result<void> {
            bool newtype = word >= 8;
            if (form == json::VariantForm::Bare) {
                // A bare word cannot supply the value that sling and other need. locate() gives
                // this hand-made error its position on text, so it reads like the decoder's own
                // errors: "sling" ends at column 7.
                if (newtype)
                    return std::unexpected(d.locate(json::invalid_type("unit variant", "newtype variant")));
                return {};
            }
            if (word == 8)
                out.sling = TRY(json::read_u8(d));
            else if (word == 9)
                out.other = TRY(json::read_string(d));
            else
                TRY(json::read_unit(d));
            return {};
        }));
    return out;
}

TEST(JsonDecodeWords, ExternallyTaggedEnumOnText) {
    EXPECT_EQ(json::decode_text("\"vest\"", read_location).value().word, 5u);
    EXPECT_EQ(json::decode_text("\"\\u0076est\"", read_location).value().word, 5u);
    EXPECT_EQ(json::decode_text("{\"helmet\":null}", read_location).value().word, 3u);
    auto sling = json::decode_text("{ \"sling\" : 255 }", read_location).value();
    EXPECT_EQ(sling.word, 8u);
    EXPECT_EQ(sling.sling, 255);
    auto other = json::decode_text("{\"other\":\"\"}", read_location).value();
    EXPECT_EQ(other.word, 9u);
    EXPECT_EQ(other.other, "");
    struct Case {
        char const* text;
        char const* error;
    };
    // On text, input that is neither a string nor an object gives a plain "expected value". A
    // second key is refused right after the first value: {"helmet":null takes 14 characters, and a
    // closing brace has to follow there.
    Case const cases[] = {
        {"\"sling\"", "invalid type: unit variant, expected newtype variant at line 1 column 7"},
        {"\" vest\"",
         "unknown variant ` vest`, expected one of `primary`, `sidearm`, `specialist`, `helmet`, "
         "`armor`, `vest`, `backpack`, `traversal`, `sling`, `other` at line 1 column 7"},
        {"{\"sling\":256}", "invalid value: integer `256`, expected u8 at line 1 column 12"},
        {"{\"helmet\":true}", "invalid type: boolean `true`, expected unit at line 1 column 14"},
        {"{\"other\":1}", "invalid type: integer `1`, expected a string at line 1 column 10"},
        {"null", "expected value at line 1 column 1"},
        {"7", "expected value at line 1 column 1"},
        {"[\"vest\"]", "expected value at line 1 column 1"},
        {"{}", "expected value at line 1 column 2"},
        {"{\"helmet\":null,\"vest\":null}", "expected value at line 1 column 14"},
        {"{\"helmet\":null", "EOF while parsing an object at line 1 column 14"},
        {"{\"helmet\" null}", "expected `:` at line 1 column 11"},
        {"{1:null}", "key must be a string at line 1 column 2"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {"{\"Vest\":null}",
         "unknown variant `Vest`, expected one of `primary`, `sidearm`, `specialist`, `helmet`, "
         "`armor`, `vest`, `backpack`, `traversal`, `sling`, `other` at line 1 column 7"},
        {"", "EOF while parsing a value at line 1 column 0"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(text_error(c.text, read_location), c.error) << c.text;
}

// A parsed value can be inspected as a whole, so these messages say more than on text: they name
// the type that was found, and an object with no key or with two keys gives the same "single key"
// error.
TEST(JsonDecodeWords, ExternallyTaggedEnumOnValue) {
    EXPECT_EQ(value_error("{\"sling\":3}", read_location), "");
    EXPECT_EQ(value_error("\"sling\"", read_location),
              "invalid type: unit variant, expected newtype variant");
    EXPECT_EQ(value_error("7", read_location), "invalid type: integer `7`, expected string or map");
    EXPECT_EQ(value_error("{}", read_location), "invalid value: map, expected map with a single key");
    EXPECT_EQ(value_error("{\"vest\":null,\"helmet\":null}", read_location),
              "invalid value: map, expected map with a single key");
    // read_unit_variant suits lists in which no word carries a value. It returns the index alone
    // and does the null check itself, so no callback is needed.
    auto read_unit = [](json::Decoder& d) { return json::read_unit_variant(d, units); };
    EXPECT_EQ(json::decode_text("{\"purchasebundle\":null}", read_unit).value(), 1u);
    EXPECT_EQ(value_error("{\"base\":1}", read_unit), "invalid type: integer `1`, expected unit");
}

// ---- Internally tagged variants ----

constexpr std::string_view op_tags[] = {"shape.del", "room.lock", "round.new"};
// Field table for the op_tags entry at index 0. The entry at index 2 has no members and therefore
// no table.
constexpr json::Field shape_del_fields[] = {{"id", json::Presence::Required}};
// locked has index 0 and seq index 1, which the callback in read_op relies on. seq may be left out
// and then stays 0.
constexpr json::Field room_lock_fields[] = {{"locked", json::Presence::Required}, {"seq"}};

// Holds the members of all variants side by side. variant is an index into op_tags and tells which
// of them were read; the rest keep their defaults.
struct Op {
    std::size_t variant = 0;
    std::string id;
    bool locked = false;
    std::uint16_t seq = 0;
};

// read_tagged finds the member "op", looks its text up in op_tags and calls back with the index,
// after which a normal record read picks up the other members. The callback has to use its own d,
// which hides the outer one. A new tag needs an entry in op_tags and a case here; without the case
// it would land in default and be accepted with its members unread.
json::Result<Op> read_op(json::Decoder& d) {
    Op op;
    TRY(json::read_tagged(
        d, "Op", "op", op_tags, [&](json::Decoder& d, std::size_t variant) -> json::Result<void> {
            op.variant = variant;
            switch (variant) {
            // The two empty braces keep the default settings, so unknown members are ignored. The
            // last text replaces the usual "struct Name" in messages.
            case 0:
                return json::read_record(
                    d, {"ShapeDel", shape_del_fields, {}, {}, "struct variant Op::ShapeDel"},
                    [&](json::Decoder& d, std::size_t) -> json::Result<void> {
                        op.id = TRY(json::read_string(d));
                        return {};
                    });
            case 1:
                return json::read_record(
                    d, {"RoomLock", room_lock_fields, {}, {}, "struct variant Op::RoomLock"},
                    [&](json::Decoder& d, std::size_t i) -> json::Result<void> {
                        if (i == 0)
                            op.locked = TRY(json::read_bool(d));
                        else
                            op.seq = TRY(json::read_u16(d));
                        return {};
                    });
            // Reached for round.new, which has nothing to read. Extra members do no harm, as the
            // "junk" case shows.
            default:
                return {};
            }
        }));
    return op;
}

TEST(JsonDecodeTagged, TagAnywhere) {
    // Here id comes before the tag, so its value has to be kept until the variant is known.
    auto op = json::decode_text(R"({"id":"r1","op":"shape.del","note":{"x":[1]}})", read_op).value();
    EXPECT_EQ(op.variant, 0u);
    EXPECT_EQ(op.id, "r1");
    auto lock = json::decode_text(R"({"op":"room.lock","locked":true,"seq":70})", read_op).value();
    EXPECT_TRUE(lock.locked);
    EXPECT_EQ(lock.seq, 70);
    EXPECT_EQ(json::decode_text(R"({"op":"round.new","junk":1})", read_op).value().variant, 2u);
}

TEST(JsonDecodeTagged, Failures) {
    // Errors about the tag itself keep their exact place: the unknown Chat ends at column 12 and
    // the second "op" key at column 22. Each row also has a value_error, so the loop below checks
    // both paths without skipping.
    RecordCase const cases[] = {
        {R"({"id":"r1"})", "missing field `op` at line 1 column 11", "missing field `op`"},
        {R"({"op":"shape.del","op":"shape.del","id":"x"})", "duplicate field `op` at line 1 column 22",
         "duplicate field `op`"},
        {R"({"op":"Chat"})",
         "unknown variant `Chat`, expected one of `shape.del`, `room.lock`, `round.new` at line 1 column 12",
         "unknown variant `Chat`, expected one of `shape.del`, `room.lock`, `round.new`"},
        {R"("shape.del")",
         "invalid type: string \"shape.del\", expected internally tagged enum Op at line 1 column 11",
         "invalid type: string \"shape.del\", expected internally tagged enum Op"},
        {R"({"op":5})", "invalid type: integer `5`, expected variant identifier at line 1 column 7",
         "invalid type: integer `5`, expected variant identifier"},
        // Failures inside the buffered members take the position after the object.
        {R"({"op":"room.lock","locked":"true"} )",
         "invalid type: string \"true\", expected a boolean at line 1 column 34",
         "invalid type: string \"true\", expected a boolean"},
        {R"({"op":"room.lock","locked":true,"seq":70000})",
         "invalid value: integer `70000`, expected u16 at line 1 column 44",
         "invalid value: integer `70000`, expected u16"},
        {R"({"op":"shape.del","id":"a","id":"b"})", "duplicate field `id` at line 1 column 36",
         "duplicate field `id`"},
        {R"({"op":"shape.del"})", "missing field `id` at line 1 column 18", "missing field `id`"},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(text_error(c.text, read_op), c.text_error) << c.text;
        // The text keeps its meaning on both paths: the messages differ just by the position at
        // the end.
        EXPECT_EQ(value_error(c.text, read_op), c.value_error) << c.text;
    }
}

// ---- Any JSON ----

TEST(JsonDecodeAny, KeepsTheValue) {
    // Decoding to json::Value accepts any kind. Writing it out again gives the same text without
    // the outer spaces, so the negative number, the fraction and the null all survive.
    auto v = json::decode_text<json::Value>(R"( {"b":[1,-2,3.5,"x",null,true]} )").value();
    EXPECT_EQ(json::to_string(v), R"({"b":[1,-2,3.5,"x",null,true]})");
    auto parsed = json::parse("[{\"a\":1}]").value();
    // json::Value also works as an element type, here taken from a value that is already parsed.
    // The element must equal the same object parsed by itself.
    EXPECT_EQ(json::decode_value<std::vector<json::Value>>(parsed).value()[0], *json::parse("{\"a\":1}"));
}

} // namespace
