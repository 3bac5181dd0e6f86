#pragma once

// Generic JSON values for pass-through JSON and for payloads assembled member by
// member. An Object keeps its members in insertion order (a parsed object in the
// order received, duplicates too when the reader is asked to keep them); set()
// replaces the value of an existing key. The writer sorts object keys by byte
// order unless asked to keep the stored order (see json_writer.hpp).
//
// Numbers keep the class their text had: a non-negative integer literal that fits
// is Unsigned, a negative one that fits is Signed, every other number (fraction,
// exponent, -0, integers beyond both ranges) is Float. Values built from C++
// integers are canonical: non-negative ones are Unsigned.

#include "base/json_error.hpp"

#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant> // std::bad_variant_access
#include <vector>

namespace roost::json {

enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object };

// "null", "boolean", "number", "string", "array", "object".
[[nodiscard]] std::string_view kind_name(Kind kind);

enum class NumberClass : std::uint8_t { Unsigned, Signed, Float };

class Number {
public:
    constexpr Number() = default;

    [[nodiscard]] static constexpr Number from_unsigned(std::uint64_t value) {
        Number n;
        n.class_ = NumberClass::Unsigned;
        n.unsigned_ = value;
        return n;
    }
    // Non-negative values become Unsigned.
    [[nodiscard]] static constexpr Number from_signed(std::int64_t value) {
        if (value >= 0)
            return from_unsigned(static_cast<std::uint64_t>(value));
        Number n;
        n.class_ = NumberClass::Signed;
        n.signed_ = value;
        return n;
    }
    [[nodiscard]] static constexpr Number from_float(double value) {
        Number n;
        n.class_ = NumberClass::Float;
        n.float_ = value;
        return n;
    }

    [[nodiscard]] constexpr NumberClass number_class() const { return class_; }
    [[nodiscard]] constexpr bool is_integer() const { return class_ != NumberClass::Float; }

    // Each requires the matching class.
    [[nodiscard]] constexpr std::uint64_t unsigned_value() const { return unsigned_; }
    [[nodiscard]] constexpr std::int64_t signed_value() const { return signed_; }
    [[nodiscard]] constexpr double float_value() const { return float_; }

    // Any class, integers converted to the nearest double.
    [[nodiscard]] double as_double() const;
    // The integer when the class is an integer class and the value fits; floats never convert.
    [[nodiscard]] std::optional<std::uint64_t> to_u64() const;
    [[nodiscard]] std::optional<std::int64_t> to_i64() const;

    // Found-side description: "integer `5`", "integer `-1`", "floating point `2.0`".
    [[nodiscard]] std::string describe() const;

    friend bool operator==(Number const& a, Number const& b);

private:
    NumberClass class_ = NumberClass::Unsigned;
    union {
        std::uint64_t unsigned_ = 0;
        std::int64_t signed_;
        double float_;
    };
};

class Value;
struct Member;

class Object {
public:
    Object() = default;
    Object(std::initializer_list<Member> members);

    // Replaces the value of the first member named `key` (removing later members of
    // that name), or appends a new member. Returns the stored value.
    Value& set(std::string key, Value value);
    // Appends without looking for an existing member (keeps duplicates).
    Value& push_back(std::string key, Value value);
    // The value of the last member named `key`, or null when there is none.
    [[nodiscard]] Value const* find(std::string_view key) const;
    [[nodiscard]] Value* find(std::string_view key);
    [[nodiscard]] bool contains(std::string_view key) const { return find(key) != nullptr; }
    // Removes every member named `key`; returns how many were removed.
    std::size_t erase(std::string_view key);

    [[nodiscard]] std::size_t size() const;
    [[nodiscard]] bool empty() const;
    void reserve(std::size_t n);
    void clear();

    [[nodiscard]] std::vector<Member>& members() { return members_; }
    [[nodiscard]] std::vector<Member> const& members() const { return members_; }
    [[nodiscard]] auto begin() { return members_.begin(); }
    [[nodiscard]] auto end() { return members_.end(); }
    [[nodiscard]] auto begin() const { return members_.begin(); }
    [[nodiscard]] auto end() const { return members_.end(); }

    // Member-wise in stored order.
    friend bool operator==(Object const& a, Object const& b);

private:
    std::vector<Member> members_;
};

using Array = std::vector<Value>;

class Value {
public:
    Value() noexcept {}
    Value(std::nullptr_t) {}
    Value(bool b) : kind_(Kind::Bool), bool_(b) {}
    template <std::integral I>
    requires(!std::same_as<I, bool>) Value(I i)
        : Value(std::is_signed_v<I> ? Number::from_signed(static_cast<std::int64_t>(i))
                                    : Number::from_unsigned(static_cast<std::uint64_t>(i))) {}
    Value(double d) : Value(Number::from_float(d)) {}
    Value(Number n) : kind_(Kind::Number), number_(n) {}
    Value(std::string s) : kind_(Kind::String), string_(std::move(s)) {}
    // Made in place: no temporary string to move.
    Value(std::string_view s) : kind_(Kind::String), string_(s) {}
    Value(char const* s) : kind_(Kind::String), string_(s) {}
    Value(Array a) : kind_(Kind::Array), array_(std::move(a)) {}
    Value(Object o) : kind_(Kind::Object), object_(std::move(o)) {}

    Value(Value const& other);
    Value(Value&& other) noexcept;
    Value& operator=(Value const& other);
    Value& operator=(Value&& other) noexcept;
    ~Value();

    [[nodiscard]] Kind kind() const { return kind_; }
    [[nodiscard]] bool is_null() const { return kind() == Kind::Null; }
    [[nodiscard]] bool is_bool() const { return kind() == Kind::Bool; }
    [[nodiscard]] bool is_number() const { return kind() == Kind::Number; }
    [[nodiscard]] bool is_string() const { return kind() == Kind::String; }
    [[nodiscard]] bool is_array() const { return kind() == Kind::Array; }
    [[nodiscard]] bool is_object() const { return kind() == Kind::Object; }

    // Each requires the matching kind (std::bad_variant_access otherwise).
    [[nodiscard]] bool as_bool() const { return (require(Kind::Bool), bool_); }
    [[nodiscard]] Number const& as_number() const { return (require(Kind::Number), number_); }
    [[nodiscard]] std::string const& as_string() const { return (require(Kind::String), string_); }
    [[nodiscard]] std::string& as_string() { return (require(Kind::String), string_); }
    [[nodiscard]] Array const& as_array() const { return (require(Kind::Array), array_); }
    [[nodiscard]] Array& as_array() { return (require(Kind::Array), array_); }
    [[nodiscard]] Object const& as_object() const { return (require(Kind::Object), object_); }
    [[nodiscard]] Object& as_object() { return (require(Kind::Object), object_); }

    // Object member lookup; null when this is not an object or has no such member.
    [[nodiscard]] Value const* find(std::string_view key) const;
    [[nodiscard]] Value* find(std::string_view key);

    friend bool operator==(Value const& a, Value const& b);

private:
    void require(Kind kind) const {
        if (kind_ != kind) [[unlikely]]
            throw std::bad_variant_access();
    }
    // Makes this (holding nothing) a copy of, or the moved contents of, `other`.
    void construct_from(Value const& other);
    void construct_from(Value&& other) noexcept;
    // Ends the held string, array or object; scalars need nothing.
    void destroy() noexcept;

    // A tagged union rather than a std::variant: a document is mostly scalars,
    // and ending or moving one is then a test of the tag, with no dispatch.
    Kind kind_ = Kind::Null;
    union {
        bool bool_;
        Number number_;
        std::string string_;
        Array array_;
        Object object_;
    };
};

struct Member {
    std::string key;
    Value value;
    friend bool operator==(Member const&, Member const&) = default;
};

inline void Value::destroy() noexcept {
    switch (kind_) {
    case Kind::String:
        string_.~basic_string();
        break;
    case Kind::Array:
        array_.~Array();
        break;
    case Kind::Object:
        object_.~Object();
        break;
    default:
        break;
    }
}

inline void Value::construct_from(Value&& other) noexcept {
    kind_ = other.kind_;
    switch (kind_) {
    case Kind::Null:
        break;
    case Kind::Bool:
        bool_ = other.bool_;
        break;
    case Kind::Number:
        number_ = other.number_;
        break;
    case Kind::String:
        new (&string_) std::string(std::move(other.string_));
        break;
    case Kind::Array:
        new (&array_) Array(std::move(other.array_));
        break;
    case Kind::Object:
        new (&object_) Object(std::move(other.object_));
        break;
    }
}

inline Value::Value(Value&& other) noexcept {
    construct_from(std::move(other));
}

inline Value::Value(Value const& other) {
    construct_from(other);
}

inline Value::~Value() {
    destroy();
}

inline Value& Value::operator=(Value&& other) noexcept {
    if (this != &other) {
        // `other` may live inside this value: take it out before letting go.
        Value taken(std::move(other));
        destroy();
        kind_ = Kind::Null;
        construct_from(std::move(taken));
    }
    return *this;
}

inline Value& Value::operator=(Value const& other) {
    if (this != &other) {
        Value copy(other);
        destroy();
        kind_ = Kind::Null;
        construct_from(std::move(copy));
    }
    return *this;
}

// Found-side description of a value, as the "invalid type" phrase prints it:
// "null", "boolean `true`", "integer `5`", "floating point `2.0`",
// "string \"x\"", "sequence", "map".
[[nodiscard]] std::string describe_found(Value const& value);

} // namespace roost::json
