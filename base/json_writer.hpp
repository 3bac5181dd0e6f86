#pragma once

// JSON output. Strings escape the quotation mark and the reverse solidus, write
// U+0008/09/0A/0C/0D as \b \t \n \f \r and every other byte below U+0020 as
// \u00xx (lowercase hex); everything else (the solidus, U+007F, non-ASCII UTF-8)
// goes out unchanged. Integers are plain decimal. Floats use a FloatFormat; a
// float that is not finite is written as null.
//
// Layout::Pretty indents by two spaces, one member or element per line, ": "
// after keys, empty arrays and objects as [] and {}:
//     {
//       "a": 1,
//       "b": []
//     }
// No line feed follows the last closing bracket.
//
// Typed records are written member by member in their declared order with the
// Writer; Values are written with their object keys in ascending byte order
// (assembled payloads) unless KeyOrder::AsStored is asked for.

#include "base/json_value.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace roost::json {

enum class FloatFormat : std::uint8_t {
    // Shortest text that reads back as the same double; plain decimal when the
    // decimal exponent lies from -5 to 15, an integral value keeping ".0"
    // (70.0, 0.00001, 1000000000000000.0), else scientific without "+" (1e16,
    // 1.5e-7, 1e-6). The form the JSON writer uses by default.
    Shortest,
    // As Shortest, with a signed exponent in the scientific form (1e+16, 1.5e-7).
    ShortestSignedExponent,
    // Shortest digits, never an exponent, whole numbers without a fraction
    // (100, 1.5, 0.0000001, 1000000000000000000000).
    Plain,
    // As Plain, whole numbers keeping ".0" (100.0, 1.5).
    PlainWithFraction,
};

enum class Layout : std::uint8_t { Compact, Pretty };
enum class KeyOrder : std::uint8_t { Sorted, AsStored };

struct WriteOptions {
    Layout layout = Layout::Compact;
    FloatFormat floats = FloatFormat::Shortest;
    KeyOrder key_order = KeyOrder::Sorted; // for Values only
};

// Appends `value` in the given form. Not finite: "NaN", "inf", "-inf" (the writer
// writes null instead).
void append_double(std::string& out, double value, FloatFormat format = FloatFormat::Shortest);
[[nodiscard]] std::string format_double(double value, FloatFormat format = FloatFormat::Shortest);

// Appends the quoted, escaped string.
void append_string(std::string& out, std::string_view text);

// Streams JSON into a caller's buffer. Calls must form one well-nested value:
// inside an object, key() precedes each value.
class Writer {
public:
    explicit Writer(std::string& out, WriteOptions options = {});

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    void key(std::string_view name);

    void null();
    void boolean(bool value);
    void u64(std::uint64_t value);
    void i64(std::int64_t value);
    void f64(double value); // null when not finite
    void number(Number const& value);
    void string(std::string_view text);
    void value(Value const& value);
    // Appends already encoded JSON as one value (not checked).
    void raw(std::string_view json);

    // key() then the value.
    void member_null(std::string_view name);
    void member_bool(std::string_view name, bool value);
    void member(std::string_view name, std::string_view text);
    void member(std::string_view name, std::string const& text) { member(name, std::string_view(text)); }
    void member(std::string_view name, char const* text) { member(name, std::string_view(text)); }
    void member_u64(std::string_view name, std::uint64_t value);
    void member_i64(std::string_view name, std::int64_t value);
    void member_f64(std::string_view name, double value);
    void member(std::string_view name, Value const& value);
    // The text, or null when there is none.
    void member_or_null(std::string_view name, std::optional<std::string> const& text);

    [[nodiscard]] WriteOptions const& options() const { return options_; }
    [[nodiscard]] std::string& buffer() { return out_; }

private:
    void before_value();
    void open(char bracket);
    void close(char bracket);
    void newline_indent();

    struct Level {
        bool empty = true;
    };

    std::string& out_;
    WriteOptions options_;
    std::vector<Level> levels_;
    bool after_key_ = false;
};

// The whole value as text.
[[nodiscard]] std::string to_string(Value const& value, WriteOptions options = {});
[[nodiscard]] std::string to_pretty_string(Value const& value);

} // namespace roost::json
