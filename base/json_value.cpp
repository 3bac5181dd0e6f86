/*
 * Does the out-of-line work of the JSON tree: number conversions, objects held as a flat member
 * vector that is searched linearly, and deep copy and equality of values. A number or value is a
 * tag plus a union, and a union field is read here only after its tag has been tested. Copying and
 * comparing recurse through arrays and objects, whose elements are values again, so nesting depth
 * becomes call depth. The describe functions word the found side of type errors.
 */
#include "base/json_value.hpp"

#include "base/json_writer.hpp"

#include <algorithm>
#include <cstring>
#include <fmt/format.h>
#include <limits>

namespace roost::json {

std::string_view kind_name(Kind kind) {
    switch (kind) {
    case Kind::Null:
        return "null";
    case Kind::Bool:
        return "boolean";
    case Kind::Number:
        return "number";
    case Kind::String:
        return "string";
    case Kind::Array:
        return "array";
    case Kind::Object:
        return "object";
    }
    // Reached only when `kind` holds something other than the enumerators, since each of them
    // returns above.
    return "value";
}

// Integers beyond 2^53 can lose low bits: 9007199254740993 becomes 9007199254740992.
double Number::as_double() const {
    switch (class_) {
    case NumberClass::Unsigned:
        return static_cast<double>(unsigned_);
    case NumberClass::Signed:
        return static_cast<double>(signed_);
    case NumberClass::Float:
        return float_;
    }
    return 0;
}

// Signed needs no case: from_signed stores non-negative values as Unsigned, so a Signed number is
// below zero and cannot fit.
std::optional<std::uint64_t> Number::to_u64() const {
    if (class_ == NumberClass::Unsigned)
        return unsigned_;
    return std::nullopt;
}

std::optional<std::int64_t> Number::to_i64() const {
    if (class_ == NumberClass::Signed)
        return signed_;
    // The bound is tested before the cast: 9223372036854775807 converts, 9223372036854775808 gives
    // nullopt instead of turning negative.
    if (class_ == NumberClass::Unsigned &&
        unsigned_ <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return static_cast<std::int64_t>(unsigned_);
    return std::nullopt;
}

std::string Number::describe() const {
    switch (class_) {
    case NumberClass::Unsigned:
        return fmt::format("integer `{}`", unsigned_);
    case NumberClass::Signed:
        return fmt::format("integer `{}`", signed_);
    case NumberClass::Float:
        return fmt::format("floating point `{}`", format_double(float_, FloatFormat::Shortest));
    }
    return {};
}

// The class counts as part of the value, so integer 1 and float 1.0 differ. Floats follow the
// rules of double: 0.0 equals -0.0, and a NaN does not equal itself.
bool operator==(Number const& a, Number const& b) {
    if (a.class_ != b.class_)
        return false;
    switch (a.class_) {
    case NumberClass::Unsigned:
        return a.unsigned_ == b.unsigned_;
    case NumberClass::Signed:
        return a.signed_ == b.signed_;
    case NumberClass::Float:
        return a.float_ == b.float_;
    }
    return false;
}

// Goes through set(), so a key given twice keeps its first position and its last value: a:1, b:2,
// a:3 becomes a:3, b:2.
Object::Object(std::initializer_list<Member> members) {
    members_.reserve(members.size());
    for (auto const& m : members)
        set(m.key, m.value);
}

// The returned reference points into the member vector, so a later append that reallocates, or an
// erase at or before it, invalidates it.
Value& Object::set(std::string key, Value value) {
    auto it = std::find_if(members_.begin(), members_.end(), [&](Member const& m) { return m.key == key; });
    if (it == members_.end()) {
        members_.push_back(Member{std::move(key), std::move(value)});
        return members_.back().value;
    }
    it->value = std::move(value);
    auto index = static_cast<std::size_t>(it - members_.begin());
    // The search starts one past the match, so the member just assigned stays put: setting a in
    // [a, b, a, c] leaves [a, b, c].
    auto tail = std::remove_if(members_.begin() + static_cast<std::ptrdiff_t>(index) + 1, members_.end(),
                               [&](Member const& m) { return m.key == key; });
    members_.erase(tail, members_.end());
    return members_[index].value;
}

Value& Object::push_back(std::string key, Value value) {
    members_.push_back(Member{std::move(key), std::move(value)});
    return members_.back().value;
}

// Searches from the back so that the last duplicate wins. After set() no duplicate is left, so
// both then agree on the same member.
Value const* Object::find(std::string_view key) const {
    for (auto it = members_.rbegin(); it != members_.rend(); ++it) {
        if (it->key == key)
            return &it->value;
    }
    return nullptr;
}

// Casting const away is sound because this overload runs only on a non-const object, whose members
// are therefore mutable.
Value* Object::find(std::string_view key) {
    return const_cast<Value*>(static_cast<Object const*>(this)->find(key));
}

std::size_t Object::erase(std::string_view key) {
    auto before = members_.size();
    std::erase_if(members_, [&](Member const& m) { return m.key == key; });
    return before - members_.size();
}

std::size_t Object::size() const {
    return members_.size();
}
bool Object::empty() const {
    return members_.empty();
}
void Object::reserve(std::size_t n) {
    members_.reserve(n);
}
void Object::clear() {
    members_.clear();
}

bool operator==(Object const& a, Object const& b) {
    return a.members_ == b.members_;
}

Value const* Value::find(std::string_view key) const {
    if (!is_object())
        return nullptr;
    return as_object().find(key);
}

Value* Value::find(std::string_view key) {
    if (!is_object())
        return nullptr;
    return as_object().find(key);
}

// Requires that this holds nothing: the string, array and object are constructed over raw union
// storage, so one still alive there would never be destroyed.
void Value::construct_from(Value const& other) {
    switch (other.kind_) {
    case Kind::Null:
        break;
    case Kind::Bool:
        bool_ = other.bool_;
        break;
    case Kind::Number:
        number_ = other.number_;
        break;
    case Kind::String:
        new (&string_) std::string(other.string_);
        break;
    case Kind::Array:
        new (&array_) Array(other.array_);
        break;
    case Kind::Object:
        new (&object_) Object(other.object_);
        break;
    }
    // Set last: a copy that throws leaves this holding nothing.
    kind_ = other.kind_;
}

bool operator==(Value const& a, Value const& b) {
    if (a.kind_ != b.kind_)
        return false;
    switch (a.kind_) {
    case Kind::Null:
        return true;
    case Kind::Bool:
        return a.bool_ == b.bool_;
    case Kind::Number:
        return a.number_ == b.number_;
    case Kind::String:
        return a.string_ == b.string_;
    case Kind::Array:
        return a.array_ == b.array_;
    case Kind::Object:
        return a.object_ == b.object_;
    }
    return false;
}

std::string describe_found(Value const& value) {
    switch (value.kind()) {
    case Kind::Null:
        return "null";
    case Kind::Bool:
        return describe_bool(value.as_bool());
    case Kind::Number:
        return value.as_number().describe();
    case Kind::String:
        return describe_string(value.as_string());
    case Kind::Array:
        return "sequence";
    case Kind::Object:
        return "map";
    }
    return {};
}

} // namespace roost::json
