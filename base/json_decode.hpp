#pragma once

// Typed decoding over a Decoder (JSON text or parsed Value), with the fixed
// phrases of the JSON layer. Each reader takes the decoder positioned before a
// value and leaves it just after it.
//
// Scalars, with the expected side they name:
//   read_string "a string", read_bool "a boolean", read_u8 "u8", read_u16 "u16",
//   read_u32 "u32", read_u64 "u64", read_usize "usize", read_i32 "i32",
//   read_i64 "i64", read_f64 "f64".
// Integers are read at full width first, then checked: 70000 as u16 is
// "invalid value: integer `70000`, expected u16"; 7.0 (or 7e0, -0, or an integer
// beyond the 64-bit ranges, which are floats) is "invalid type: floating point
// `7.0`, expected u16"; f64 takes every number.
//
// Records (read_record) take an object, members matched by name in any order, a
// repeated known member refused before its value is read, unknown members
// skipped (or refused), required members checked after the object closes in
// declaration order; or an array of the fields in declaration order (unless the
// shape refuses it). json_record.hpp declares a record's members once, each with
// its C++ member, and reads them with these rules:
//
//     constexpr auto rect_record = json::record<Rect>(
//         {"Rect"}, json::required("x", &Rect::x), json::required("y", &Rect::y),
//         json::defaulted("w", &Rect::w), json::defaulted("h", &Rect::h));
//     json::Result<void> json_decode(json::Decoder& d, Rect& r) {
//         return json::read_record(d, rect_record, r);
//     }
//     auto rect = json::decode_text<Rect>(text); // or json::decode_value<Rect>(value)
//
// The callback form below (read_record with a RecordShape) is for the few
// records whose rules a declaration cannot hold.
//
// The generic read<T>() covers bool, std::string, the integer widths, double,
// std::optional<T> (null or a missing member is absent), std::vector<T>,
// std::array<T, N>, Value, and every T with an ADL json_decode(Decoder&, T&).

#include "base/json_error.hpp"
#include "base/json_reader.hpp"
#include "base/json_value.hpp"
#include "base/try.hpp"

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace roost::json {

// Scalars.
[[nodiscard]] Result<std::string> read_string(Decoder& d, std::string_view expected = "a string");
[[nodiscard]] Result<bool> read_bool(Decoder& d);
[[nodiscard]] Result<std::uint8_t> read_u8(Decoder& d);
[[nodiscard]] Result<std::uint16_t> read_u16(Decoder& d);
[[nodiscard]] Result<std::uint32_t> read_u32(Decoder& d);
[[nodiscard]] Result<std::uint64_t> read_u64(Decoder& d);
[[nodiscard]] Result<std::uint64_t> read_usize(Decoder& d);
[[nodiscard]] Result<std::int32_t> read_i32(Decoder& d);
[[nodiscard]] Result<std::int64_t> read_i64(Decoder& d);
[[nodiscard]] Result<double> read_f64(Decoder& d);
// Any JSON, kept as it is.
[[nodiscard]] Result<Value> read_any(Decoder& d);
// `null` ("invalid type: <found>, expected unit" otherwise).
[[nodiscard]] Result<void> read_unit(Decoder& d);

// An integer of any width with a caller-given expected side (e.g. "a port number").
[[nodiscard]] Result<std::uint64_t> read_unsigned(Decoder& d, std::uint64_t max, std::string_view expected);
[[nodiscard]] Result<std::int64_t> read_signed(Decoder& d, std::int64_t min, std::int64_t max,
                                               std::string_view expected);

// Plain word list: a string naming one of `words` gives its index; another string
// fails with "unknown variant `x`, expected ..." and another kind with
// "invalid type: <found>, expected <expected>".
[[nodiscard]] Result<std::size_t> read_word(Decoder& d, std::span<std::string_view const> words,
                                            std::string_view expected = "a string");

// A unit-only enumeration in its externally tagged form: the word as a string, or
// an object whose only member is the word with the value null. Wrong kinds fail
// as the source does: on a text "expected value", on a parsed value
// "invalid type: <found>, expected string or map".
[[nodiscard]] Result<std::size_t> read_unit_variant(Decoder& d, std::span<std::string_view const> words);

// How an externally tagged enumeration value was written.
enum class VariantForm : std::uint8_t {
    Bare,    // the variant's name as a string: nothing more to read
    Wrapped, // {"name": content}: the decoder is on the content
};

enum class Presence : std::uint8_t { Optional, Required };

struct Field {
    std::string_view name;
    Presence presence = Presence::Optional;
};

enum class UnknownFields : std::uint8_t { Ignore, Refuse };

// How the array form treats an array shorter than the field list.
enum class ShortArray : std::uint8_t {
    Refused,          // "invalid length N, expected struct T with K elements"
    TrailingDefaults, // allowed once every required field is present; the rest keep their defaults
};

// Whether a record may stand as an array of its fields.
enum class ArrayForm : std::uint8_t {
    Accepted,
    Refused, // only an object: an array is the wrong kind, as any other value
};

struct RecordShape {
    std::string_view type_name;    // "Rect": the expected side is "struct Rect"
    std::span<Field const> fields; // declaration order = array-form order
    UnknownFields unknown = UnknownFields::Ignore;
    ShortArray short_array = ShortArray::Refused;
    // Overrides the expected side of a wrong-kind value (e.g. "struct variant Op::ShapePut").
    std::string_view expected = {};
    ArrayForm array_form = ArrayForm::Accepted;
};

namespace detail {
using FieldThunk = Result<void> (*)(void* context, Decoder& d, std::size_t index);
[[nodiscard]] Result<void> read_record(Decoder& d, RecordShape const& shape, FieldThunk thunk, void* context);
using ElementThunk = Result<void> (*)(void* context, Decoder& d);
[[nodiscard]] Result<void> read_sequence(Decoder& d, std::string_view expected, ElementThunk thunk,
                                         void* context);
[[nodiscard]] Result<void> read_fixed(Decoder& d, std::size_t length, std::string_view expected,
                                      ElementThunk thunk, void* context);
using EntryThunk = Result<void> (*)(void* context, Decoder& d, std::string_view key);
[[nodiscard]] Result<void> read_map(Decoder& d, std::string_view expected, EntryThunk thunk, void* context);
using VariantThunk = Result<void> (*)(void* context, Decoder& d, std::size_t variant);
using ExternalThunk = Result<void> (*)(void* context, Decoder& d, std::size_t variant, VariantForm form);
[[nodiscard]] Result<std::size_t> read_external(Decoder& d, std::span<std::string_view const> variants,
                                                ExternalThunk thunk, void* context);
[[nodiscard]] Result<void> read_tagged(Decoder& d, std::string_view type_name, std::string_view tag,
                                       std::span<std::string_view const> variants, VariantThunk thunk,
                                       void* context);
} // namespace detail

// Reads a record; `read_field(Decoder&, std::size_t index) -> Result<void>` reads
// the value of field `index` (an index into shape.fields) into the caller's record.
template <class F>
[[nodiscard]] Result<void> read_record(Decoder& d, RecordShape const& shape, F&& read_field) {
    return detail::read_record(
        d, shape,
        [](void* context, Decoder& d, std::size_t index) -> Result<void> {
            return (*static_cast<std::remove_reference_t<F>*>(context))(d, index);
        },
        const_cast<void*>(static_cast<void const*>(&read_field)));
}

// Reads an array of any length; `read_element(Decoder&) -> Result<void>` is called per element.
template <class F>
[[nodiscard]] Result<void> read_sequence(Decoder& d, F&& read_element,
                                         std::string_view expected = "a sequence") {
    return detail::read_sequence(
        d, expected,
        [](void* context, Decoder& d) -> Result<void> {
            return (*static_cast<std::remove_reference_t<F>*>(context))(d);
        },
        const_cast<void*>(static_cast<void const*>(&read_element)));
}

// Reads an array of exactly `length` elements ("invalid length N, expected <expected>"
// when shorter, "trailing characters" on a text when longer). `expected` is e.g.
// "an array of length 2" or "a tuple of size 3".
template <class F>
[[nodiscard]] Result<void> read_fixed(Decoder& d, std::size_t length, std::string_view expected,
                                      F&& read_element) {
    return detail::read_fixed(
        d, length, expected,
        [](void* context, Decoder& d) -> Result<void> {
            return (*static_cast<std::remove_reference_t<F>*>(context))(d);
        },
        const_cast<void*>(static_cast<void const*>(&read_element)));
}

// Reads an object as a map; `read_entry(Decoder&, std::string_view key) -> Result<void>`
// reads each value. Repeated keys reach read_entry again (the caller decides).
template <class F>
[[nodiscard]] Result<void> read_map(Decoder& d, F&& read_entry, std::string_view expected = "a map") {
    return detail::read_map(
        d, expected,
        [](void* context, Decoder& d, std::string_view key) -> Result<void> {
            return (*static_cast<std::remove_reference_t<F>*>(context))(d, key);
        },
        const_cast<void*>(static_cast<void const*>(&read_entry)));
}

// Internally tagged variant: an object whose member `tag` names one of `variants`
// (index passed to `read_variant(Decoder&, std::size_t) -> Result<void>`, which
// reads the variant's own fields from the other members, usually with
// read_record and a shape whose expected side is "struct variant T::V").
// The members are buffered first, so the tag may come anywhere. Failures:
// not an object "invalid type: <found>, expected internally tagged enum T",
// no tag "missing field `tag`", tag twice "duplicate field `tag`", unknown tag
// "unknown variant `x`, expected one of ...". On a text, failures inside the
// buffered members take the position after the object.
template <class F>
[[nodiscard]] Result<void> read_tagged(Decoder& d, std::string_view type_name, std::string_view tag,
                                       std::span<std::string_view const> variants, F&& read_variant) {
    return detail::read_tagged(
        d, type_name, tag, variants,
        [](void* context, Decoder& d, std::size_t variant) -> Result<void> {
            return (*static_cast<std::remove_reference_t<F>*>(context))(d, variant);
        },
        const_cast<void*>(static_cast<void const*>(&read_variant)));
}

// Externally tagged enumeration: the variant's name as a string (Bare) or an
// object with the name as its only key (Wrapped); `read_content(Decoder&,
// std::size_t variant, VariantForm) -> Result<void>` reads (Wrapped) or refuses
// (Bare, e.g. a newtype variant: d.locate(invalid_type("unit variant", "newtype
// variant"))) the content. Returns the variant index. An unknown name fails with
// "unknown variant `x`, expected ..."; on a text an empty object, a second member
// or a value of another kind fails with "expected value" (a non-string key with
// "key must be a string"); on a parsed value a wrong kind fails with
// "invalid type: <found>, expected string or map" and an object without exactly
// one member with "invalid value: map, expected map with a single key".
template <class F>
[[nodiscard]] Result<std::size_t> read_external_enum(Decoder& d, std::span<std::string_view const> variants,
                                                     F&& read_content) {
    return detail::read_external(
        d, variants,
        [](void* context, Decoder& d, std::size_t variant, VariantForm form) -> Result<void> {
            return (*static_cast<std::remove_reference_t<F>*>(context))(d, variant, form);
        },
        const_cast<void*>(static_cast<void const*>(&read_content)));
}

// `null` gives nullopt; any other value goes to `read_inner(Decoder&) -> Result<T>`.
template <class F>
[[nodiscard]] auto read_optional(Decoder& d, F&& read_inner)
    -> Result<std::optional<typename std::invoke_result_t<F&, Decoder&>::value_type>> {
    using T = typename std::invoke_result_t<F&, Decoder&>::value_type;
    auto kind = TRY(d.peek());
    if (kind == Kind::Null) {
        TRY(d.read_null());
        return std::optional<T>{};
    }
    return std::optional<T>{TRY(read_inner(d))};
}

// A list: "invalid type: <found>, expected a sequence" for anything but an array.
template <class F>
[[nodiscard]] auto read_list(Decoder& d, F&& read_element)
    -> Result<std::vector<typename std::invoke_result_t<F&, Decoder&>::value_type>> {
    std::vector<typename std::invoke_result_t<F&, Decoder&>::value_type> out;
    TRY(read_sequence(d, [&](Decoder& d) -> Result<void> {
        out.push_back(TRY(read_element(d)));
        return {};
    }));
    return out;
}

// The shared readers of the command layer, by the names other areas use: one
// u64 / u16 / u32 (the phrases above), and a text that may be null.
[[nodiscard]] inline Result<std::uint64_t> json_read_integer(Decoder& d) {
    return read_u64(d);
}
[[nodiscard]] inline Result<std::uint16_t> json_read_u16(Decoder& d) {
    return read_u16(d);
}
[[nodiscard]] inline Result<std::uint32_t> json_read_u32(Decoder& d) {
    return read_u32(d);
}
[[nodiscard]] inline Result<std::optional<std::string>> json_read_optional_string(Decoder& d) {
    return read_optional(d, [](Decoder& d) { return read_string(d); });
}

// ---- Generic read<T>() ----

template <class T>
struct Reader; // specialised below; user types use ADL json_decode(Decoder&, T&)

template <class T>
[[nodiscard]] Result<T> read(Decoder& d) {
    return Reader<T>::read(d);
}

template <class T>
concept HasJsonDecode = requires(Decoder& d, T& t) {
    { json_decode(d, t) } -> std::same_as<Result<void>>;
};

template <class T>
requires HasJsonDecode<T>
struct Reader<T> {
    static Result<T> read(Decoder& d) {
        T value{};
        TRY(json_decode(d, value));
        return value;
    }
};

template <>
struct Reader<bool> {
    static Result<bool> read(Decoder& d) { return read_bool(d); }
};
template <>
struct Reader<std::string> {
    static Result<std::string> read(Decoder& d) { return read_string(d); }
};
template <>
struct Reader<std::uint8_t> {
    static Result<std::uint8_t> read(Decoder& d) { return read_u8(d); }
};
template <>
struct Reader<std::uint16_t> {
    static Result<std::uint16_t> read(Decoder& d) { return read_u16(d); }
};
template <>
struct Reader<std::uint32_t> {
    static Result<std::uint32_t> read(Decoder& d) { return read_u32(d); }
};
template <>
struct Reader<std::uint64_t> {
    static Result<std::uint64_t> read(Decoder& d) { return read_u64(d); }
};
template <>
struct Reader<std::int32_t> {
    static Result<std::int32_t> read(Decoder& d) { return read_i32(d); }
};
template <>
struct Reader<std::int64_t> {
    static Result<std::int64_t> read(Decoder& d) { return read_i64(d); }
};
template <>
struct Reader<double> {
    static Result<double> read(Decoder& d) { return read_f64(d); }
};
template <>
struct Reader<Value> {
    static Result<Value> read(Decoder& d) { return read_any(d); }
};
template <class T>
struct Reader<std::optional<T>> {
    static Result<std::optional<T>> read(Decoder& d) { return read_optional(d, json::read<T>); }
};
template <class T>
struct Reader<std::vector<T>> {
    static Result<std::vector<T>> read(Decoder& d) { return read_list(d, json::read<T>); }
};
template <class T, std::size_t N>
struct Reader<std::array<T, N>> {
    static Result<std::array<T, N>> read(Decoder& d) {
        std::array<T, N> out{};
        std::size_t i = 0;
        std::string expected = "an array of length " + std::to_string(N);
        TRY(read_fixed(d, N, expected, [&](Decoder& d) -> Result<void> {
            out[i++] = TRY(json::read<T>(d));
            return {};
        }));
        return out;
    }
};

// ---- Whole inputs ----

// Reads one value from a whole JSON text with `read_value(Decoder&) -> Result<T>`,
// then allows only white space ("trailing characters").
template <class F>
[[nodiscard]] auto decode_text(std::string_view text, F&& read_value, ReadOptions options = {})
    -> std::invoke_result_t<F&, Decoder&> {
    TextDecoder d(text, options);
    if constexpr (std::is_void_v<typename std::invoke_result_t<F&, Decoder&>::value_type>) {
        TRY(read_value(static_cast<Decoder&>(d)));
        return d.finish();
    } else {
        auto value = TRY(read_value(static_cast<Decoder&>(d)));
        TRY(d.finish());
        return value;
    }
}

template <class T>
[[nodiscard]] Result<T> decode_text(std::string_view text, ReadOptions options = {}) {
    return decode_text(text, json::read<T>, options);
}

// Decodes an already parsed value (no positions in errors).
template <class F>
[[nodiscard]] auto decode_value(Value const& value, F&& read_value) -> std::invoke_result_t<F&, Decoder&> {
    ValueDecoder d(value);
    return read_value(static_cast<Decoder&>(d));
}

template <class T>
[[nodiscard]] Result<T> decode_value(Value const& value) {
    return decode_value(value, json::read<T>);
}

} // namespace roost::json
