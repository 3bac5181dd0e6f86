/*
 * Checks that a JSON value keeps its kind and content through copies, moves and assignments, and
 * that reading it as another kind throws. One set of samples, no two of them equal, feeds a test
 * that assigns each sample over each other one. Separate tests assign a value from its own child
 * and from itself, and call the typed accessors on values of the wrong kind.
 */
#include "base/json.hpp"

#include <gtest/gtest.h>
#include <string>
#include <variant>
#include <vector>

namespace json = roost::json;

namespace {

// One value of every kind, strings both inside and beyond the short-string buffer.
std::vector<json::Value> samples() {
    return {
        json::Value(),
        json::Value(true),
        json::Value(5u),
        json::Value(-3),
        json::Value(2.5),
        json::Value("ab"),
        json::Value(std::string(40, 'x')),
        json::Value(json::Array{json::Value("a long element string, past the buffer"), json::Value(1)}),
        json::Value(
            json::Object{{"key", json::Value(json::Array{json::Value(nullptr)})}, {"n", json::Value(2)}}),
    };
}

TEST(JsonValue, CopiesAndMovesBetweenEveryPairOfKinds) {
    auto const values = samples();
    for (std::size_t a = 0; a < values.size(); ++a) {
        json::Value copy(values[a]);
        EXPECT_EQ(copy, values[a]) << a;
        json::Value moved(std::move(copy));
        EXPECT_EQ(moved, values[a]) << a;
        // The inner loop includes a == b, so nine samples give 81 pairs. The target, source and
        // other values are built anew each time, because assignment and moving change them.
        for (std::size_t b = 0; b < values.size(); ++b) {
            EXPECT_EQ(values[a] == values[b], a == b) << a << " " << b;
            json::Value target(values[b]);
            target = values[a];
            EXPECT_EQ(target, values[a]) << a << " over " << b;
            json::Value source(values[a]);
            json::Value other(values[b]);
            other = std::move(source);
            EXPECT_EQ(other, values[a]) << a << " moved over " << b;
        }
    }
}

TEST(JsonValue, TakesAValueFromInsideItself) {
    std::string const long_text = "a long element string, past the buffer";
    json::Value v(json::Array{json::Value(long_text), json::Value(1)});
    // The source lives inside the array being replaced, so the assignment has to take the element
    // out before the old array is destroyed.
    v = std::move(v.as_array()[0]);
    EXPECT_EQ(v, json::Value(long_text));

    json::Value o(json::Object{{"inner", json::Value(json::Object{{"deep", json::Value(long_text)}})}});
    o = *o.find("inner");
    EXPECT_EQ(o, json::Value(json::Object{{"deep", json::Value(long_text)}}));

    json::Value self(long_text);
    auto& alias = self;
    self = alias;
    self = std::move(alias);
    EXPECT_EQ(self, json::Value(long_text));
}

TEST(JsonValue, ReadingTheWrongKindThrows) {
    json::Value number(1);
    EXPECT_THROW((void)number.as_string(), std::bad_variant_access);
    EXPECT_THROW((void)number.as_object(), std::bad_variant_access);
    EXPECT_THROW((void)json::Value("x").as_number(), std::bad_variant_access);
    EXPECT_THROW((void)json::Value().as_bool(), std::bad_variant_access);
    EXPECT_THROW((void)json::Value(true).as_array(), std::bad_variant_access);
}

} // namespace
