#pragma once

// A record declared once: each member named with its C++ member and its
// presence, read through json::read_record with every rule it has (members by
// name in any order, a repeated known member refused before its value is read,
// unknown members skipped or refused, required members checked after the object
// closes in declaration order, the array form in declaration order). Each value
// goes straight into its member.
//
//     struct Rect { std::int32_t x, y; std::uint32_t w = 0, h = 0; std::optional<std::string> tag; };
//     constexpr auto rect_record = json::record<Rect>(
//         {"Rect"},                               // the expected side is "struct Rect"
//         json::required("x", &Rect::x),          // missing: "missing field `x`"
//         json::required("y", &Rect::y),
//         json::defaulted("w", &Rect::w),         // missing: keeps its value
//         json::defaulted("h", &Rect::h),
//         json::optional("tag", &Rect::tag));     // a std::optional; missing or null: absent
//     json::Result<void> json_decode(json::Decoder& d, Rect& r) {
//         return json::read_record(d, rect_record, r);
//     }
//
// A member is read with read<V> for its type V unless the entry names its own
// reader after the member pointer:
//  - `Result<X>(Decoder&)`: the value is assigned to the member
//    (json::required("port", &T::port,
//                    [](json::Decoder& d) { return json::read_unsigned(d, 65535, "a port"); }));
//  - `Result<void>(Decoder&, V&)`: the member is read in place (json::in_place reads it with its
//    own json_decode, keeping what the record set before for what it leaves out).
// A member may be one of a member (json::nested(&R::m, &M::v)). An entry
// without a member reads into the whole record,
// `Result<void>(Decoder&, R&)` (json::required("pair", [](json::Decoder& d, T& t) ...)).
//
// A record is made at compile time: a name given twice (whose second entry
// could never be read) does not compile, and json::optional takes only a
// std::optional member. The field list is the entries' names, so no name can be
// listed without its reader.

#include "base/json_decode.hpp"

#include <array>
#include <concepts>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace roost::json {

// The record's own rules: its name and those of RecordShape.
struct RecordRules {
    std::string_view type_name;
    UnknownFields unknown = UnknownFields::Ignore;
    ShortArray short_array = ShortArray::Refused;
    std::string_view expected = {};
    ArrayForm array_form = ArrayForm::Accepted;
};

namespace detail {

template <class T>
inline constexpr bool is_optional_v = false;
template <class T>
inline constexpr bool is_optional_v<std::optional<T>> = true;

// read<V> for the member's type.
struct ReadAsMember {};

// Where an entry's value goes: a member (V R::*) or a member of one (json::nested).
template <class A>
struct MemberAccess;
template <class R, class V>
struct MemberAccess<V R::*> {
    using record = R;
    using value = V;
    static constexpr V& get(R& r, V R::*member) { return r.*member; }
};

template <class A>
concept MemberAccessor = requires {
    typename MemberAccess<A>::value;
};

template <class A, class Read>
struct MemberEntry {
    using R = typename MemberAccess<A>::record;
    using V = typename MemberAccess<A>::value;
    std::string_view name;
    Presence presence;
    A member;
    [[no_unique_address]] Read read;
};

template <class Read>
struct WholeEntry {
    std::string_view name;
    Presence presence;
    [[no_unique_address]] Read read;
};

template <class A, class Read>
[[nodiscard]] Result<void> read_entry(MemberEntry<A, Read> const& entry, Decoder& d,
                                      typename MemberEntry<A, Read>::R& out) {
    using V = typename MemberEntry<A, Read>::V;
    V& target = MemberAccess<A>::get(out, entry.member);
    if constexpr (std::is_same_v<Read, ReadAsMember>) {
        target = TRY(json::read<V>(d));
        return {};
    } else if constexpr (std::is_invocable_v<Read const&, Decoder&, V&>) {
        static_assert(std::is_same_v<std::invoke_result_t<Read const&, Decoder&, V&>, Result<void>>,
                      "an in-place member reader returns Result<void>");
        return entry.read(d, target);
    } else {
        static_assert(std::is_invocable_v<Read const&, Decoder&>,
                      "a member reader takes (Decoder&) or (Decoder&, Member&)");
        target = TRY(entry.read(d));
        return {};
    }
}

template <class R, class Read>
[[nodiscard]] Result<void> read_entry(WholeEntry<Read> const& entry, Decoder& d, R& out) {
    static_assert(std::is_invocable_r_v<Result<void>, Read const&, Decoder&, R&>,
                  "an entry without a member reads (Decoder&, Record&) -> Result<void>");
    return entry.read(d, out);
}

// The entry at `index` (read_record passes only indices of its fields, so the
// last entry needs no test).
template <std::size_t I, class R, class Entries>
[[nodiscard]] Result<void> read_entry_at(Entries const& entries, std::size_t index, Decoder& d, R& out) {
    if constexpr (I + 1 == std::tuple_size_v<Entries>) {
        return read_entry(std::get<I>(entries), d, out);
    } else {
        if (index == I)
            return read_entry(std::get<I>(entries), d, out);
        return read_entry_at<I + 1>(entries, index, d, out);
    }
}

} // namespace detail

// Reads a member that has its own json_decode in place.
struct InPlace {
    template <class V>
    [[nodiscard]] Result<void> operator()(Decoder& d, V& value) const {
        return json_decode(d, value);
    }
};
inline constexpr InPlace in_place{};

// A member of a member: json::required("owner", json::nested(&Wire::marker, &Marker::owner)).
template <class R, class M, class V>
struct Nested {
    M R::*outer;
    V M::*inner;
};
template <class R, class M, class V>
constexpr Nested<R, M, V> nested(M R::*outer, V M::*inner) {
    return {outer, inner};
}

namespace detail {
template <class R, class M, class V>
struct MemberAccess<Nested<R, M, V>> {
    using record = R;
    using value = V;
    static constexpr V& get(R& r, Nested<R, M, V> const& path) { return (r.*path.outer).*path.inner; }
};
} // namespace detail

// The member a member pointer or json::nested names, for readers of other
// trees that declare records with them.
template <class A>
using member_value_t = typename detail::MemberAccess<A>::value;
template <class A, class R>
constexpr member_value_t<A>& member_of(R& record, A const& member) {
    return detail::MemberAccess<A>::get(record, member);
}

// ---- entries ----
//
// `member` is a member pointer (V R::*) or json::nested(...).

// Must be present (it may still be null where its type allows).
template <detail::MemberAccessor A, class Read = detail::ReadAsMember>
constexpr detail::MemberEntry<A, Read> required(std::string_view name, A member, Read read = {}) {
    return {name, Presence::Required, member, read};
}

// May be left out: the member keeps the value it had.
template <detail::MemberAccessor A, class Read = detail::ReadAsMember>
constexpr detail::MemberEntry<A, Read> defaulted(std::string_view name, A member, Read read = {}) {
    return {name, Presence::Optional, member, read};
}

// A std::optional member: left out or null, it is absent.
template <detail::MemberAccessor A, class Read = detail::ReadAsMember>
constexpr detail::MemberEntry<A, Read> optional(std::string_view name, A member, Read read = {}) {
    static_assert(detail::is_optional_v<typename detail::MemberAccess<A>::value>,
                  "json::optional takes a std::optional member");
    return {name, Presence::Optional, member, read};
}

// A field read into the whole record, `read(Decoder&, R&) -> Result<void>`.
template <class Read>
requires(!detail::MemberAccessor<Read>) constexpr detail::WholeEntry<Read> required(std::string_view name,
                                                                                    Read read) {
    return {name, Presence::Required, read};
}
template <class Read>
requires(!detail::MemberAccessor<Read>) constexpr detail::WholeEntry<Read> defaulted(std::string_view name,
                                                                                     Read read) {
    return {name, Presence::Optional, read};
}

// ---- the record ----

template <class R, class... E>
struct Record {
    RecordRules rules;
    std::tuple<E...> entries;
    std::array<Field, sizeof...(E)> fields;

    [[nodiscard]] constexpr RecordShape shape() const {
        return {rules.type_name, fields, rules.unknown, rules.short_array, rules.expected, rules.array_form};
    }
};

// The first entry whose name an earlier one already has, or `names.size()`.
template <std::size_t N>
[[nodiscard]] constexpr std::size_t first_repeated_name(std::array<Field, N> const& fields) {
    for (std::size_t i = 0; i < N; ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (fields[i].name == fields[j].name)
                return i;
    return N;
}

template <class R, class... E>
consteval Record<R, E...> record(RecordRules rules, E... entries) {
    Record<R, E...> out{rules, {entries...}, {Field{entries.name, entries.presence}...}};
    if (first_repeated_name(out.fields) != sizeof...(E))
        throw "a record names a field twice: its second entry would never be read";
    return out;
}

// Reads the record into `out`, whose members keep their values where the input
// leaves them out.
template <class R, class... E>
[[nodiscard]] Result<void> read_record(Decoder& d, Record<R, E...> const& rec, R& out) {
    if constexpr (sizeof...(E) == 0) {
        return read_record(d, rec.shape(), [](Decoder&, std::size_t) -> Result<void> { return {}; });
    } else {
        return read_record(d, rec.shape(), [&](Decoder& d, std::size_t index) -> Result<void> {
            return detail::read_entry_at<0>(rec.entries, index, d, out);
        });
    }
}

// Reads a fresh R.
template <class R, class... E>
[[nodiscard]] Result<R> read_record(Decoder& d, Record<R, E...> const& rec) {
    R out{};
    TRY(read_record(d, rec, out));
    return out;
}

// read<T> as a member's own reader, for a member of another type: a value that
// must be given into a std::optional member (json::defaulted("method",
// &Rule::method, json::as<std::string>) refuses null).
template <class T>
inline constexpr auto as = [](Decoder& d) { return json::read<T>(d); };

// A reader of the record, `Result<R>(Decoder&)`, for a list of records or a
// member that is one (json::read_list(d, json::reader(post_record))).
template <class R, class... E>
struct RecordReader {
    Record<R, E...> const* rec;
    [[nodiscard]] Result<R> operator()(Decoder& d) const { return read_record(d, *rec); }
};
template <class R, class... E>
constexpr RecordReader<R, E...> reader(Record<R, E...> const& rec) {
    return {&rec};
}

// A reader of a list whose elements `read_element(Decoder&) -> Result<T>` reads.
// A list of records (json::list_of(json::reader(rec))) reads each element in
// its place in the list.
template <class F>
struct ListOf {
    F read_element;
    [[nodiscard]] auto operator()(Decoder& d) const { return read_list(d, read_element); }
};
template <class R, class... E>
struct ListOf<RecordReader<R, E...>> {
    RecordReader<R, E...> read_element;
    [[nodiscard]] Result<std::vector<R>> operator()(Decoder& d) const {
        std::vector<R> out;
        TRY(read_sequence(d,
                          [&](Decoder& d) { return read_record(d, *read_element.rec, out.emplace_back()); }));
        return out;
    }
};
template <class F>
constexpr ListOf<F> list_of(F read_element) {
    return {read_element};
}

// A reader of a value that may be null (absent) or what `read_inner(Decoder&) -> Result<T>` reads.
template <class F>
struct OptionalOf {
    F read_inner;
    [[nodiscard]] auto operator()(Decoder& d) const { return read_optional(d, read_inner); }
};
template <class F>
constexpr OptionalOf<F> optional_of(F read_inner) {
    return {read_inner};
}

// A reader of an enumeration by its word in `words` (read_word: the index is
// the enumerator's value).
template <class E>
struct WordOf {
    std::span<std::string_view const> words;
    [[nodiscard]] Result<E> operator()(Decoder& d) const { return static_cast<E>(TRY(read_word(d, words))); }
};
template <class E>
constexpr WordOf<E> word_of(std::span<std::string_view const> words) {
    return {words};
}

// One record from a whole JSON text (then only white space, as decode_text).
template <class R, class... E>
[[nodiscard]] Result<R> decode_record(std::string_view text, Record<R, E...> const& rec,
                                      ReadOptions options = {}) {
    return decode_text(text, reader(rec), options);
}

} // namespace roost::json
