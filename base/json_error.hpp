#pragma once

// The one error value of the JSON layer. Reading a JSON text gives errors with a
// position (line from 1, column = bytes of that line consumed so far, i.e. the
// 1-based column of the last byte read); decoding an already parsed Value gives
// errors without one. to_string() is the text callers show or wrap:
// "invalid type: null, expected a string at line 3 column 14".

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace roost::json {

struct Position {
    std::size_t line = 0;
    std::size_t column = 0;
    friend bool operator==(Position const&, Position const&) = default;
};

struct [[nodiscard]] Error {
    std::string message;
    std::optional<Position> position;

    // The message, then " at line L column C" when the error has a position.
    [[nodiscard]] std::string to_string() const;

    friend bool operator==(Error const&, Error const&) = default;
};

template <class T>
using Result = std::expected<T, Error>;

// Builders of the decoding phrases. `found` is a description such as
// describe_found(value) gives ("integer `70000`", "string \"x\"", "null", "map");
// `expected` is the target's description ("u16", "a string", "struct Rect").
// None of them carries a position: Decoder::locate() adds it where there is one.
[[nodiscard]] Error invalid_type(std::string_view found,
                                 std::string_view expected); // "invalid type: {}, expected {}"
[[nodiscard]] Error invalid_value(std::string_view found,
                                  std::string_view expected); // "invalid value: {}, expected {}"
[[nodiscard]] Error invalid_length(std::size_t length,
                                   std::string_view expected); // "invalid length {}, expected {}"
[[nodiscard]] Error missing_field(std::string_view name);      // "missing field `{}`"
[[nodiscard]] Error duplicate_field(std::string_view name);    // "duplicate field `{}`"
// "unknown field `{}`, expected {one_of(known)}" ("..., there are no fields" when known is empty).
[[nodiscard]] Error unknown_field(std::string_view name, std::span<std::string_view const> known);
// "unknown variant `{}`, expected {one_of(known)}" ("..., there are no variants" when known is empty).
[[nodiscard]] Error unknown_variant(std::string_view name, std::span<std::string_view const> known);
[[nodiscard]] Error custom_error(std::string message);

// The list rule of the "unknown" phrases: "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
[[nodiscard]] std::string one_of(std::span<std::string_view const> names);

// The expected side of a record given as an array of the wrong length:
// "struct Foo with 3 elements" ("... with 1 element").
[[nodiscard]] std::string struct_with_elements(std::string_view type_name, std::size_t field_count);

// Found-side descriptions of values that are not plain JSON values.
[[nodiscard]] std::string describe_string(std::string_view text); // "string \"a\\\"b\"" (quoted and escaped)
[[nodiscard]] std::string describe_bool(bool value);              // "boolean `true`"

} // namespace roost::json
