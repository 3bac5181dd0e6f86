#pragma once

// The record readers behind both decoder families, kept to this folder. Each
// reader is instantiated once per path and the two never meet:
//  - Path::Page reads a parsed command argument it does not own: a record is an
//    object or an array of its fields, a name a string or a one-key object, a
//    shape's kind also its index;
//  - Path::Wire takes over a value of the server's buffered tree and moves its
//    texts out: records are objects only and names strings only.
// On both, a known field given twice fails its record (the page's command layer
// never lets one through), a required field missing fails it naming the first
// one in declared order, and the messages use the JSON layer's phrases.

#include "base/json_error.hpp"
#include "base/json_record.hpp"
#include "base/json_value.hpp"
#include "base/try.hpp"
#include "desktop-core/rooms/room_model.hpp"
#include "desktop-core/rooms/room_ops.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace roost::room_read {

enum class Path : std::uint8_t { Page, Wire };

template <Path P>
using In = std::conditional_t<P == Path::Page, json::Value const, json::Value>;

// ---- scalars ----

[[nodiscard]] json::Error wrong_type(json::Value const& value, std::string_view expected);

template <Path P>
[[nodiscard]] json::Result<std::string> text(In<P>& value) {
    if (!value.is_string())
        return std::unexpected(wrong_type(value, "a string"));
    if constexpr (P == Path::Page)
        return value.as_string();
    else
        return std::move(value.as_string());
}

// Null is not set.
template <Path P>
[[nodiscard]] json::Result<std::optional<std::string>> optional_text(In<P>& value) {
    if (value.is_null())
        return std::optional<std::string>{};
    return std::optional<std::string>{TRY(text<P>(value))};
}

[[nodiscard]] json::Result<bool> boolean(json::Value const& value);
// Integers only: a float (5.0 included) is the wrong type, one outside the
// range the wrong value.
[[nodiscard]] json::Result<std::int64_t> i64(json::Value const& value);
[[nodiscard]] json::Result<std::optional<std::int64_t>> optional_i64(json::Value const& value);
[[nodiscard]] json::Result<std::uint64_t> u64(json::Value const& value);
[[nodiscard]] json::Result<std::uint32_t> u32(json::Value const& value);
// Any number; one that is not finite is refused.
[[nodiscard]] json::Result<double> f64(json::Value const& value);

// The index of `name` in `words`, or words.size().
[[nodiscard]] std::size_t find_word(std::span<std::string_view const> words, std::string_view name);

// A name of `words`: on the wire a string; on the page also an object whose one
// key is the name and whose value is null or an empty object.
[[nodiscard]] json::Result<std::size_t> page_name(json::Value const& value,
                                                  std::span<std::string_view const> words);
[[nodiscard]] json::Result<std::size_t> wire_name(json::Value const& value,
                                                  std::span<std::string_view const> words);

template <Path P, class E, std::size_t N>
[[nodiscard]] json::Result<E> name(json::Value const& value, std::array<std::string_view, N> const& words) {
    if constexpr (P == Path::Page)
        return static_cast<E>(TRY(page_name(value, words)));
    else
        return static_cast<E>(TRY(wire_name(value, words)));
}

// ---- records ----

enum class Need : std::uint8_t {
    Optional,
    Required,
    // Optional in an object, but its place must be filled in the array form.
    RequiredInArray,
};

struct FieldSpec {
    std::string_view key;
    Need need = Need::Optional;
};

enum class UnknownKeys : std::uint8_t { Skip, Refuse };

[[nodiscard]] std::size_t find_field(std::span<FieldSpec const> fields, std::string_view key);
[[nodiscard]] json::Error unknown_key(std::string_view key, std::span<FieldSpec const> fields);
// The first required field not in `seen` (bit i: field i was met).
[[nodiscard]] std::optional<std::size_t> first_missing(std::span<FieldSpec const> fields, std::uint32_t seen);
// After an array form's present elements were read: the first place left empty
// that must be filled, or the elements beyond the last field.
[[nodiscard]] json::Result<void> check_array_length(std::size_t length, std::span<FieldSpec const> fields,
                                                    std::string_view record);

// Walks an object's members in order; `read(index, value)` reads a known field.
// Keys not in `fields` are skipped or refused. A record has at most 32 fields.
template <Path P, class F>
[[nodiscard]] json::Result<void> read_object(In<P>& value, std::span<FieldSpec const> fields,
                                             UnknownKeys unknown, F&& read) {
    std::uint32_t seen = 0;
    for (auto& member : value.as_object()) {
        std::size_t const index = find_field(fields, member.key);
        if (index == fields.size()) {
            if (unknown == UnknownKeys::Refuse)
                return std::unexpected(unknown_key(member.key, fields));
            continue;
        }
        std::uint32_t const bit = std::uint32_t{1} << index;
        if (seen & bit)
            return std::unexpected(json::duplicate_field(fields[index].key));
        seen |= bit;
        TRY(read(index, member.value));
    }
    if (auto missing = first_missing(fields, seen))
        return std::unexpected(json::missing_field(fields[*missing].key));
    return {};
}

// The page's array form: elements from `first` on are the fields in declared
// order. `record` names the expected side ("struct Squad").
template <class F>
[[nodiscard]] json::Result<void> read_array(json::Array const& elements, std::size_t first,
                                            std::span<FieldSpec const> fields, std::string_view record,
                                            F&& read) {
    std::size_t const length = elements.size() - first;
    for (std::size_t i = 0; i < length && i < fields.size(); ++i)
        TRY(read(i, elements[first + i]));
    return check_array_length(length, fields, record);
}

// A record in its object form, or on the page also its array form. `type` is
// the record's name ("SupplyRequest").
template <Path P, class F>
[[nodiscard]] json::Result<void> read_record(In<P>& value, std::string_view type,
                                             std::span<FieldSpec const> fields, UnknownKeys unknown,
                                             F&& read) {
    if (value.is_object())
        return read_object<P>(value, fields, unknown, read);
    std::string record = "struct ";
    record += type;
    if constexpr (P == Path::Page) {
        if (value.is_array())
            return read_array(value.as_array(), 0, fields, record, read);
    }
    return std::unexpected(wrong_type(value, record));
}

template <Path P, class F>
[[nodiscard]] auto read_list(In<P>& value, F&& read_element)
    -> json::Result<std::vector<typename std::invoke_result_t<F&, In<P>&>::value_type>> {
    if (!value.is_array())
        return std::unexpected(wrong_type(value, "a sequence"));
    std::vector<typename std::invoke_result_t<F&, In<P>&>::value_type> out;
    out.reserve(value.as_array().size());
    for (auto& element : value.as_array())
        out.push_back(TRY(read_element(element)));
    return out;
}

// ---- records declared once ----
//
// Each entry names a field once with what it fills: a member (a member pointer
// or json::nested) read with `read(In<P>&) -> Result<V>`, or read in place with
// `read(In<P>&, V&) -> Result<void>` (a null that leaves the member as it was).
// A record made of them reads with read_record, read_object or read_array as
// its field list says; a key named twice does not compile.

template <class A, class Read>
struct Entry {
    FieldSpec rule;
    A member;
    Read read;
};

template <class A, class Read>
constexpr Entry<A, Read> field(std::string_view key, Need need, A member, Read read) {
    return {{key, need}, member, read};
}
template <class A, class Read>
constexpr Entry<A, Read> field(std::string_view key, A member, Read read) {
    return {{key, Need::Optional}, member, read};
}

template <class R, class... E>
struct Record {
    std::string_view type; // "Squad": the expected side is "struct Squad"
    UnknownKeys unknown;
    std::tuple<E...> entries;
    std::array<FieldSpec, sizeof...(E)> fields;
};

template <class R, class... E>
consteval Record<R, E...> record(std::string_view type, UnknownKeys unknown, E... entries) {
    Record<R, E...> out{type, unknown, {entries...}, {entries.rule...}};
    static_assert(sizeof...(E) <= 32, "a record has at most 32 fields");
    for (std::size_t i = 0; i < sizeof...(E); ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (out.fields[i].key == out.fields[j].key)
                throw "a record names a field twice: its second entry would never be read";
    return out;
}

namespace detail {

template <class P, class A, class Read, class R>
[[nodiscard]] json::Result<void> read_entry(Entry<A, Read> const& entry, P& value, R& out) {
    using V = json::member_value_t<A>;
    V& target = json::member_of(out, entry.member);
    if constexpr (std::is_invocable_v<Read const&, P&, V&>) {
        return entry.read(value, target);
    } else {
        target = TRY(entry.read(value));
        return {};
    }
}

template <class P, class R, class Entries, std::size_t... I>
[[nodiscard]] json::Result<void> read_entry_at(Entries const& entries, std::size_t index, P& value, R& out,
                                               std::index_sequence<I...>) {
    json::Result<void> result;
    (void)((index == I && (result = read_entry(std::get<I>(entries), value, out), true)) || ...);
    return result;
}

} // namespace detail

// The record's reader of one field, `read(index, value)`, for read_object,
// read_array and read_record.
template <Path P, class R, class... E>
[[nodiscard]] auto fields_of(Record<R, E...> const& rec, R& out) {
    return [&rec, &out](std::size_t index, In<P>& value) -> json::Result<void> {
        return detail::read_entry_at(rec.entries, index, value, out, std::index_sequence_for<E...>{});
    };
}

// A record in its object form, or on the page also its array form.
template <Path P, class R, class... E>
[[nodiscard]] json::Result<R> read_declared(In<P>& value, Record<R, E...> const& rec) {
    R out{};
    TRY(read_record<P>(value, rec.type, rec.fields, rec.unknown, fields_of<P>(rec, out)));
    return out;
}

// A record in its object form only.
template <Path P, class R, class... E>
[[nodiscard]] json::Result<R> read_declared_object(In<P>& value, Record<R, E...> const& rec) {
    R out{};
    TRY(read_object<P>(value, rec.fields, rec.unknown, fields_of<P>(rec, out)));
    return out;
}

// ---- the records both families read (room_read_records.cpp, room_read_op.cpp) ----

template <Path P>
[[nodiscard]] json::Result<MapPoint> point(json::Value const& value);
template <Path P>
[[nodiscard]] json::Result<std::vector<MapPoint>> point_list(json::Value const& value);
template <Path P>
[[nodiscard]] json::Result<std::size_t> shape_tag(json::Value const& value);
template <Path P>
[[nodiscard]] json::Result<Shape> shape(In<P>& value);
template <Path P>
[[nodiscard]] json::Result<SupplyRequest> supply_request(In<P>& value);
template <Path P>
[[nodiscard]] json::Result<Squad> squad(In<P>& value);
template <Path P>
[[nodiscard]] json::Result<ChatMsg> chat_msg(In<P>& value);
template <Path P>
[[nodiscard]] json::Result<RoomPlan> room_plan(In<P>& value);
template <Path P>
[[nodiscard]] json::Result<std::vector<Shape>> shape_list(In<P>& value);
template <Path P>
[[nodiscard]] json::Result<std::vector<SupplyRequest>> request_list(In<P>& value);
template <Path P>
[[nodiscard]] json::Result<std::vector<Squad>> squad_list(In<P>& value);
// The tag of an operation, a string on both paths.
[[nodiscard]] json::Result<std::size_t> op_tag(json::Value const& value);
template <Path P>
[[nodiscard]] json::Result<Op> op(In<P>& value);

} // namespace roost::room_read
