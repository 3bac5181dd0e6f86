#pragma once

// Strict JSON reading. One pull interface, Decoder, walks either a JSON text
// (TextDecoder: one forward pass, no tree, errors carry " at line L column C") or
// an already parsed Value (ValueDecoder: command arguments, errors carry no
// position), so typed decoders (json_decode.hpp) are written once for both.
//
// The text grammar is RFC 8259: white space is space, tab, line feed and carriage
// return only; strings must be valid UTF-8 with escapes resolved (surrogate pairs
// joined, lone surrogates refused); numbers follow the JSON grammar and are
// classed by their text (see Number). At most `depth_limit` arrays and objects may
// be open at once ("recursion limit exceeded" for one more); skip_value() does
// not recurse, and refuses exactly what validate() refuses, with the same
// errors: what it skips counts towards that limit from the root, and a key
// repeated inside it is refused unless the options keep repeats.
//
// A Decoder is used like this: peek() tells the kind of the next value; exactly one
// read_*/begin_*/skip_value/take_value call consumes it. Arrays: begin_array(),
// then while next_element() read one element, then end_array(). Objects:
// begin_object(), then while next_key() gives a key read its value, then
// end_object(). The views returned stay valid until the next call on the decoder.

#include "base/json_error.hpp"
#include "base/json_value.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace roost::json {

inline constexpr std::uint32_t default_depth_limit = 128;

// What parse()/take_value() do with a key repeated within one object. Typed
// records (read_record) always refuse a repeated known field, whatever this says.
enum class DuplicateKeys : std::uint8_t {
    Refuse,   // "duplicate field `k`", before the repeated value is read
    LastWins, // the later value replaces the earlier one, in the earlier one's place
    KeepAll,  // every member is kept in the order received
};

// A UTF-8 byte order mark before the value: refused ("expected value at line 1
// column 1") or skipped (positions then count from after it).
enum class Bom : std::uint8_t { Refuse, Skip };

struct ReadOptions {
    DuplicateKeys duplicate_keys = DuplicateKeys::Refuse;
    Bom bom = Bom::Refuse;
    std::uint32_t depth_limit = default_depth_limit;
};

enum class SourceKind : std::uint8_t { Text, Value };

class Decoder {
public:
    virtual ~Decoder() = default;

    // The kind of the next value, without consuming it. On a text: white space is
    // skipped first; the end of input fails with "EOF while parsing a value", a
    // byte that starts no value with "expected value".
    [[nodiscard]] virtual Result<Kind> peek() = 0;

    [[nodiscard]] virtual Result<void> read_null() = 0;
    [[nodiscard]] virtual Result<bool> read_bool() = 0;
    [[nodiscard]] virtual Result<Number> read_number() = 0;
    // Escapes resolved. Valid until the next call on this decoder.
    [[nodiscard]] virtual Result<std::string_view> read_string() = 0;

    // Each requires peek() to have said Array / Object (or fails with "invalid
    // type: <found>, expected a sequence / a map").
    [[nodiscard]] virtual Result<void> begin_array() = 0;
    // True when another element follows (the cursor is then on it); false at the
    // end of the array, which end_array() then consumes.
    [[nodiscard]] virtual Result<bool> next_element() = 0;
    // Text: anything but the closing bracket fails with "trailing characters"
    // ("trailing comma" for ",]"); parsed value: elements left unread fail with
    // "invalid length N, expected fewer elements in array".
    [[nodiscard]] virtual Result<void> end_array() = 0;

    [[nodiscard]] virtual Result<void> begin_object() = 0;
    // The next member's key, or nullopt at the end of the object. The key's value
    // is read by the next call (on a text its colon is consumed then, so a caller
    // can refuse a key before its value is touched); a value left wholly unread is
    // skipped by the following next_key().
    [[nodiscard]] virtual Result<std::optional<std::string_view>> next_key() = 0;
    [[nodiscard]] virtual Result<void> end_object() = 0;

    // Reads and drops one complete value of any kind.
    [[nodiscard]] virtual Result<void> skip_value() = 0;
    // Reads one complete value into a Value (object keys per the duplicate policy).
    [[nodiscard]] virtual Result<Value> take_value() = 0;

    // Gives `error` the decoder's current position when it has none yet (only a
    // text has positions). Errors from the decoder itself are already placed.
    [[nodiscard]] virtual Error locate(Error error) const = 0;
    [[nodiscard]] virtual std::optional<Position> position() const = 0;
    [[nodiscard]] virtual SourceKind source() const = 0;

    // Consumes the value at the cursor as far as needed to describe it (scalars
    // whole; arrays and objects not at all) and returns the located "invalid type:
    // <found>, expected <expected>" error, or the error met while reading it.
    [[nodiscard]] Error invalid_type(std::string_view expected);
    // The located "invalid value: <found>, expected <expected>" for a value already read.
    [[nodiscard]] Error invalid_value(std::string_view found, std::string_view expected) const;
};

// Reads a JSON text. The text must outlive the decoder.
class TextDecoder final : public Decoder {
public:
    explicit TextDecoder(std::string_view text, ReadOptions options = {});
    explicit TextDecoder(char const* text, ReadOptions options = {})
        : TextDecoder(std::string_view(text), options) {}
    // The decoder keeps a view: a temporary text would dangle.
    TextDecoder(std::string&&, ReadOptions = {}) = delete;
    ~TextDecoder() override;

    TextDecoder(TextDecoder const&) = delete;
    TextDecoder& operator=(TextDecoder const&) = delete;

    [[nodiscard]] Result<Kind> peek() override;
    [[nodiscard]] Result<void> read_null() override;
    [[nodiscard]] Result<bool> read_bool() override;
    [[nodiscard]] Result<Number> read_number() override;
    [[nodiscard]] Result<std::string_view> read_string() override;
    [[nodiscard]] Result<void> begin_array() override;
    [[nodiscard]] Result<bool> next_element() override;
    [[nodiscard]] Result<void> end_array() override;
    [[nodiscard]] Result<void> begin_object() override;
    [[nodiscard]] Result<std::optional<std::string_view>> next_key() override;
    [[nodiscard]] Result<void> end_object() override;
    [[nodiscard]] Result<void> skip_value() override;
    [[nodiscard]] Result<Value> take_value() override;
    [[nodiscard]] Error locate(Error error) const override;
    [[nodiscard]] std::optional<Position> position() const override;
    [[nodiscard]] SourceKind source() const override { return SourceKind::Text; }

    // After the top-level value: only white space may follow ("trailing characters").
    [[nodiscard]] Result<void> finish();
    // True when only white space is left.
    [[nodiscard]] bool at_end();
    // Bytes consumed so far (from after a skipped BOM).
    [[nodiscard]] std::size_t offset() const { return index_; }

private:
    struct Frame {
        bool first = true;
    };

    // Helpers live in json_reader.cpp.
    friend struct TextDecoderAccess;

    std::string_view text_;
    std::size_t index_ = 0;
    ReadOptions options_;
    std::uint32_t depth_ = 0;
    bool colon_pending_ = false;
    std::vector<Frame> frames_;
    std::string scratch_;     // unescaped string values
    std::string key_scratch_; // unescaped keys, kept apart so a key outlives its value's read
};

// Walks a parsed Value, which must outlive the decoder. Errors carry no position.
class ValueDecoder final : public Decoder {
public:
    explicit ValueDecoder(Value const& root);
    ValueDecoder(Value&&) = delete;
    ~ValueDecoder() override;

    ValueDecoder(ValueDecoder const&) = delete;
    ValueDecoder& operator=(ValueDecoder const&) = delete;

    [[nodiscard]] Result<Kind> peek() override;
    [[nodiscard]] Result<void> read_null() override;
    [[nodiscard]] Result<bool> read_bool() override;
    [[nodiscard]] Result<Number> read_number() override;
    [[nodiscard]] Result<std::string_view> read_string() override;
    [[nodiscard]] Result<void> begin_array() override;
    [[nodiscard]] Result<bool> next_element() override;
    [[nodiscard]] Result<void> end_array() override;
    [[nodiscard]] Result<void> begin_object() override;
    [[nodiscard]] Result<std::optional<std::string_view>> next_key() override;
    [[nodiscard]] Result<void> end_object() override;
    [[nodiscard]] Result<void> skip_value() override;
    [[nodiscard]] Result<Value> take_value() override;
    [[nodiscard]] Error locate(Error error) const override { return error; }
    [[nodiscard]] std::optional<Position> position() const override { return std::nullopt; }
    [[nodiscard]] SourceKind source() const override { return SourceKind::Value; }

private:
    struct Frame {
        Value const* container = nullptr;
        std::size_t next = 0;
    };
    friend struct ValueDecoderAccess;

    Value const* current_ = nullptr; // the value at the cursor, null when none
    std::vector<Frame> frames_;
};

// Reads one complete JSON text (a value, then only white space) into a Value.
// Iterative: no input can drive recursion.
[[nodiscard]] Result<Value> parse(std::string_view text, ReadOptions options = {});

// Checks a JSON text as parse() would, without building values.
[[nodiscard]] Result<void> validate(std::string_view text, ReadOptions options = {});

} // namespace roost::json
