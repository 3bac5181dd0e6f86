/*
 * Holds the basic checks the record and shape readers are built from: booleans, numbers, words out
 * of a fixed list, and the bookkeeping of a field table. A value of the wrong JSON type and a
 * number out of range get different errors, invalid_type and invalid_value. The searches in lists
 * of words and fields return an index, with the size of the list standing for no match. Failures
 * are returned as a json::Error inside the Result.
 */
#include "desktop-core/rooms/room_read.hpp"

#include <cmath>
#include <fmt/format.h>
#include <limits>

namespace roost::room_read {

using json::Result;
using json::Value;

// ---- scalars ----

json::Error wrong_type(Value const& value, std::string_view expected) {
    return json::invalid_type(json::describe_found(value), expected);
}

Result<bool> boolean(Value const& value) {
    if (!value.is_bool())
        return std::unexpected(wrong_type(value, "a boolean"));
    return value.as_bool();
}

Result<std::int64_t> i64(Value const& value) {
    if (!value.is_number())
        return std::unexpected(wrong_type(value, "i64"));
    auto const& n = value.as_number();
    switch (n.number_class()) {
    case json::NumberClass::Unsigned:
        // The comparison is made unsigned, before the cast: 9223372036854775807 passes and
        // 9223372036854775808 is refused, where the cast would have made it negative.
        if (n.unsigned_value() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::unexpected(json::invalid_value(n.describe(), "i64"));
        return static_cast<std::int64_t>(n.unsigned_value());
    case json::NumberClass::Signed:
        return n.signed_value();
    // A Float is a type error whatever its value, even when it has no fraction.
    case json::NumberClass::Float:
        break;
    }
    return std::unexpected(json::invalid_type(n.describe(), "i64"));
}

Result<std::optional<std::int64_t>> optional_i64(Value const& value) {
    // Null is a success that holds nothing, which callers can tell from the error a wrong type
    // gives.
    if (value.is_null())
        return std::optional<std::int64_t>{};
    return std::optional<std::int64_t>{TRY(i64(value))};
}

namespace {

// u64 and u32 share this and differ in the limit and in the name the error shows. A number of
// class Signed is refused as out of range without its value being read.
Result<std::uint64_t> unsigned_up_to(Value const& value, std::uint64_t max, std::string_view expected) {
    if (!value.is_number())
        return std::unexpected(wrong_type(value, expected));
    auto const& n = value.as_number();
    switch (n.number_class()) {
    case json::NumberClass::Unsigned:
        if (n.unsigned_value() > max)
            return std::unexpected(json::invalid_value(n.describe(), expected));
        return n.unsigned_value();
    case json::NumberClass::Signed:
        return std::unexpected(json::invalid_value(n.describe(), expected));
    case json::NumberClass::Float:
        break;
    }
    return std::unexpected(json::invalid_type(n.describe(), expected));
}

} // namespace

Result<std::uint64_t> u64(Value const& value) {
    return unsigned_up_to(value, std::numeric_limits<std::uint64_t>::max(), "u64");
}

Result<std::uint32_t> u32(Value const& value) {
    // The limit keeps the cast from losing bits: 4294967295 passes, and 4294967296 is refused
    // before it could turn into 0.
    return static_cast<std::uint32_t>(
        TRY(unsigned_up_to(value, std::numeric_limits<std::uint32_t>::max(), "u32")));
}

Result<double> f64(Value const& value) {
    if (!value.is_number())
        return std::unexpected(wrong_type(value, "f64"));
    // The number's class is not examined, so whole numbers are accepted here as well as fractions.
    double const d = value.as_number().as_double();
    // The JSON reader already refuses numbers beyond a double; a value built in
    // memory could still hold one, and a member that wrote it would send null.
    if (!std::isfinite(d))
        return std::unexpected(json::invalid_value(value.as_number().describe(), "f64"));
    return d;
}

// The comparison is exact, case included. A caller must compare the result with words.size()
// before using it as an index.
std::size_t find_word(std::span<std::string_view const> words, std::string_view name) {
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (words[i] == name)
            return i;
    }
    return words.size();
}

// The page may give a name as a string or as an object with the name as its one key and null or {}
// as its content. If "a" is in the list, {"a": null} and {"a": {}} read as "a", {"a": 1} fails on
// its content, and {} or an object with two keys fails on the count.
Result<std::size_t> page_name(Value const& value, std::span<std::string_view const> words) {
    if (value.is_string()) {
        std::size_t const index = find_word(words, value.as_string());
        if (index == words.size())
            return std::unexpected(json::unknown_variant(value.as_string(), words));
        return index;
    }
    if (!value.is_object())
        return std::unexpected(wrong_type(value, "string or map"));
    auto const& object = value.as_object();
    if (object.size() != 1)
        return std::unexpected(json::invalid_value("map", "map with a single key"));
    // The size check above guarantees that there is a first member.
    auto const& only = object.members().front();
    std::size_t const index = find_word(words, only.key);
    if (index == words.size())
        return std::unexpected(json::unknown_variant(only.key, words));
    bool const unit = only.value.is_null() || (only.value.is_object() && only.value.as_object().empty());
    if (!unit)
        return std::unexpected(wrong_type(only.value, "unit"));
    return index;
}

// Unlike page_name, this takes a string and nothing else.
Result<std::size_t> wire_name(Value const& value, std::span<std::string_view const> words) {
    if (!value.is_string())
        return std::unexpected(wrong_type(value, "a string"));
    std::size_t const index = find_word(words, value.as_string());
    if (index == words.size())
        return std::unexpected(json::unknown_variant(value.as_string(), words));
    return index;
}

// ---- record helpers ----

std::size_t find_field(std::span<FieldSpec const> fields, std::string_view key) {
    // The index found here counts as first_missing does, where field i has bit i of seen.
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].key == key)
            return i;
    }
    return fields.size();
}

json::Error unknown_key(std::string_view key, std::span<FieldSpec const> fields) {
    std::vector<std::string_view> names;
    names.reserve(fields.size());
    for (auto const& field : fields)
        names.push_back(field.key);
    return json::unknown_field(key, names);
}

// Bit i of seen says that field i was present. With four Required fields and seen at binary 1011,
// bit 2 is clear and 2 is returned. The mask has 32 bits, so a table checked here may hold at most
// 32 fields. RequiredInArray is passed over, which lets an object omit such a field.
std::optional<std::size_t> first_missing(std::span<FieldSpec const> fields, std::uint32_t seen) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].need == Need::Required && !(seen & (std::uint32_t{1} << i)))
            return i;
    }
    return std::nullopt;
}

Result<void> check_array_length(std::size_t length, std::span<FieldSpec const> fields,
                                std::string_view record) {
    std::size_t const count = fields.size();
    // Missing elements at the end are allowed while they are Optional. The error gives the
    // position of the first one needed, not the length. RoomPlan has five fields and ends with
    // zone, which is RequiredInArray, so a length of 4 fails at 4 with "RoomPlan with 5 elements".
    for (std::size_t i = length; i < count; ++i) {
        if (fields[i].need != Need::Optional)
            return std::unexpected(json::invalid_length(
                i, fmt::format("{} with {} element{}", record, count, count == 1 ? "" : "s")));
    }
    // For the same plan a length of 6 fails with "5 elements in sequence".
    if (length > count)
        return std::unexpected(json::invalid_length(
            length, fmt::format("{} element{} in sequence", count, count == 1 ? "" : "s")));
    return {};
}

} // namespace roost::room_read
