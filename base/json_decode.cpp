/*
 * Turns JSON into C++ scalars, words, records, lists, maps and tagged variants by driving a
 * Decoder. The scalar readers peek at the kind first, so a wrong kind is reported while the value
 * is still unread; the sized integer readers pass their limits to read_unsigned or read_signed and
 * narrow the result. The functions in detail own the walk over an object or array, from the begin
 * call to the end call, and hand each value to a thunk with an untyped context, so one compiled
 * body serves the different callables that the header's templates wrap. Progress lives in the
 * decoder alone, and a failure leaves it wherever reading stopped.
 */
#include "base/json_decode.hpp"

#include <limits>

namespace roost::json {

namespace {

// Returns names.size() when nothing matches, so callers must compare before using the result as an
// index. Matching is exact, case included, and the first of two equal names wins.
std::size_t find_name(std::span<std::string_view const> names, std::string_view name) {
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name)
            return i;
    }
    return names.size();
}

std::string struct_name(std::string_view type_name) {
    std::string s = "struct ";
    s += type_name;
    return s;
}

} // namespace

Result<std::string> read_string(Decoder& d, std::string_view expected) {
    auto kind = TRY(d.peek());
    if (kind != Kind::String)
        return std::unexpected(d.invalid_type(expected));
    return std::string(TRY(d.read_string()));
}

Result<bool> read_bool(Decoder& d) {
    auto kind = TRY(d.peek());
    if (kind != Kind::Bool)
        return std::unexpected(d.invalid_type("a boolean"));
    return d.read_bool();
}

// The number is consumed before it is checked, so later errors are built from `n`, not from the
// decoder's next value. With max 255, 300 and -1 are both an invalid value, while 1.5 leaves the
// switch and is an invalid type.
Result<std::uint64_t> read_unsigned(Decoder& d, std::uint64_t max, std::string_view expected) {
    auto kind = TRY(d.peek());
    if (kind != Kind::Number)
        return std::unexpected(d.invalid_type(expected));
    Number n = TRY(d.read_number());
    switch (n.number_class()) {
    case NumberClass::Unsigned:
        if (n.unsigned_value() > max)
            return std::unexpected(d.invalid_value(n.describe(), expected));
        return n.unsigned_value();
    case NumberClass::Signed:
        return std::unexpected(d.invalid_value(n.describe(), expected));
    case NumberClass::Float:
        break;
    }
    return std::unexpected(d.locate(json::invalid_type(n.describe(), expected)));
}

Result<std::int64_t> read_signed(Decoder& d, std::int64_t min, std::int64_t max, std::string_view expected) {
    auto kind = TRY(d.peek());
    if (kind != Kind::Number)
        return std::unexpected(d.invalid_type(expected));
    Number n = TRY(d.read_number());
    switch (n.number_class()) {
    case NumberClass::Unsigned:
        // The sign of `max` is tested first because the cast would turn -1 into
        // 18446744073709551615 and let every number through. Past this check the value is at most
        // `max`, so the cast back to int64 cannot overflow.
        if (max < 0 || n.unsigned_value() > static_cast<std::uint64_t>(max))
            return std::unexpected(d.invalid_value(n.describe(), expected));
        return static_cast<std::int64_t>(n.unsigned_value());
    case NumberClass::Signed:
        if (n.signed_value() < min || n.signed_value() > max)
            return std::unexpected(d.invalid_value(n.describe(), expected));
        return n.signed_value();
    case NumberClass::Float:
        break;
    }
    return std::unexpected(d.locate(json::invalid_type(n.describe(), expected)));
}

Result<std::uint8_t> read_u8(Decoder& d) {
    // Narrowing loses nothing, since read_unsigned has already refused anything above 255; the
    // other sized readers rely on their limits in the same way.
    return static_cast<std::uint8_t>(TRY(read_unsigned(d, std::numeric_limits<std::uint8_t>::max(), "u8")));
}

Result<std::uint16_t> read_u16(Decoder& d) {
    return static_cast<std::uint16_t>(
        TRY(read_unsigned(d, std::numeric_limits<std::uint16_t>::max(), "u16")));
}

Result<std::uint32_t> read_u32(Decoder& d) {
    return static_cast<std::uint32_t>(
        TRY(read_unsigned(d, std::numeric_limits<std::uint32_t>::max(), "u32")));
}

Result<std::uint64_t> read_u64(Decoder& d) {
    return read_unsigned(d, std::numeric_limits<std::uint64_t>::max(), "u64");
}

// Stays 64 bits wide whatever the platform's size_t; only the word in the error text differs from
// read_u64.
Result<std::uint64_t> read_usize(Decoder& d) {
    return read_unsigned(d, std::numeric_limits<std::uint64_t>::max(), "usize");
}

Result<std::int32_t> read_i32(Decoder& d) {
    return static_cast<std::int32_t>(TRY(read_signed(d, std::numeric_limits<std::int32_t>::min(),
                                                     std::numeric_limits<std::int32_t>::max(), "i32")));
}

Result<std::int64_t> read_i64(Decoder& d) {
    return read_signed(d, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(),
                       "i64");
}

Result<double> read_f64(Decoder& d) {
    auto kind = TRY(d.peek());
    if (kind != Kind::Number)
        return std::unexpected(d.invalid_type("f64"));
    Number n = TRY(d.read_number());
    // The number class is not checked, so integers are converted as well.
    return n.as_double();
}

Result<Value> read_any(Decoder& d) {
    return d.take_value();
}

Result<void> read_unit(Decoder& d) {
    auto kind = TRY(d.peek());
    if (kind != Kind::Null)
        return std::unexpected(d.invalid_type("unit"));
    return d.read_null();
}

Result<std::size_t> read_word(Decoder& d, std::span<std::string_view const> words,
                              std::string_view expected) {
    auto kind = TRY(d.peek());
    if (kind != Kind::String)
        return std::unexpected(d.invalid_type(expected));
    auto text = TRY(d.read_string());
    std::size_t index = find_name(words, text);
    if (index == words.size())
        return std::unexpected(d.locate(unknown_variant(text, words)));
    return index;
}

Result<std::size_t> read_unit_variant(Decoder& d, std::span<std::string_view const> words) {
    // The lambda can ignore the index because read_external_enum returns it; its only work is to
    // require null as the content of the wrapped form.
    return read_external_enum(d, words, [](Decoder& d, std::size_t, VariantForm form) -> Result<void> {
        if (form == VariantForm::Wrapped)
            return read_unit(d);
        return {};
    });
}

namespace detail {

Result<void> read_record(Decoder& d, RecordShape const& shape, FieldThunk thunk, void* context) {
    auto kind = TRY(d.peek());
    std::size_t const count = shape.fields.size();
    if (kind == Kind::Object) {
        TRY(d.begin_object());
        std::uint64_t seen_small = 0;
        std::vector<bool> seen_large;
        // One 64-bit word tracks the members seen for up to 64 fields, without an allocation.
        // Larger records need the vector, as shifting a 64-bit value by 64 or more is undefined.
        if (count > 64)
            seen_large.resize(count);
        auto seen = [&](std::size_t i) {
            return count > 64 ? bool(seen_large[i]) : ((seen_small >> i) & 1) != 0;
        };
        auto mark = [&](std::size_t i) {
            if (count > 64)
                seen_large[i] = true;
            else
                seen_small |= std::uint64_t{1} << i;
        };
        while (auto key = TRY(d.next_key())) {
            // `count` stands for "no such field". Unknown members are not tracked, so under Ignore
            // a repeated one is simply skipped again.
            std::size_t index = count;
            for (std::size_t i = 0; i < count; ++i) {
                if (shape.fields[i].name == *key) {
                    index = i;
                    break;
                }
            }
            if (index == count) {
                if (shape.unknown == UnknownFields::Refuse) {
                    std::vector<std::string_view> names;
                    names.reserve(count);
                    for (auto const& f : shape.fields)
                        names.push_back(f.name);
                    return std::unexpected(d.locate(unknown_field(*key, names)));
                }
                TRY(d.skip_value());
                continue;
            }
            if (seen(index))
                return std::unexpected(d.locate(duplicate_field(shape.fields[index].name)));
            mark(index);
            TRY(thunk(context, d, index));
        }
        TRY(d.end_object());
        for (std::size_t i = 0; i < count; ++i) {
            if (shape.fields[i].presence == Presence::Required && !seen(i))
                return std::unexpected(d.locate(missing_field(shape.fields[i].name)));
        }
        return {};
    }
    if (kind == Kind::Array && shape.array_form == ArrayForm::Accepted) {
        std::size_t minimum = count;
        // TrailingDefaults lowers the minimum to just past the last required field. With x and y
        // required and w and h optional, it ends at 2: [1, 2] is accepted and [1] is refused,
        // whereas Refused would demand all 4. An optional field placed before a required one must
        // still be present, because array elements are matched by position.
        if (shape.short_array == ShortArray::TrailingDefaults) {
            minimum = 0;
            for (std::size_t i = 0; i < count; ++i) {
                if (shape.fields[i].presence == Presence::Required)
                    minimum = i + 1;
            }
        }
        TRY(d.begin_array());
        std::size_t read = 0;
        // Stops at `count` without asking for another element, so anything beyond the last field
        // is left to end_array. The thunk is not called for fields the array lacks, so they keep
        // what the caller's record already held.
        while (read < count) {
            if (!TRY(d.next_element()))
                break;
            TRY(thunk(context, d, read));
            ++read;
        }
        if (read < minimum) {
            // Closing the array first lets locate work from the position after it. The result of
            // the close is dropped so that the length error is the one reported.
            Error error = invalid_length(read, struct_with_elements(shape.type_name, count));
            (void)d.end_array();
            return std::unexpected(d.locate(std::move(error)));
        }
        return d.end_array();
    }
    // Reached by scalars and null, and also by arrays when the shape refuses the array form.
    if (!shape.expected.empty())
        return std::unexpected(d.invalid_type(shape.expected));
    return std::unexpected(d.invalid_type(struct_name(shape.type_name)));
}

Result<void> read_sequence(Decoder& d, std::string_view expected, ElementThunk thunk, void* context) {
    auto kind = TRY(d.peek());
    if (kind != Kind::Array)
        return std::unexpected(d.invalid_type(expected));
    TRY(d.begin_array());
    while (TRY(d.next_element()))
        TRY(thunk(context, d));
    return d.end_array();
}

// Asks for an element before each thunk call, so `i` is the number actually read when the array
// runs short. A length of 0 goes straight to end_array.
Result<void> read_fixed(Decoder& d, std::size_t length, std::string_view expected, ElementThunk thunk,
                        void* context) {
    auto kind = TRY(d.peek());
    if (kind != Kind::Array)
        return std::unexpected(d.invalid_type(expected));
    TRY(d.begin_array());
    for (std::size_t i = 0; i < length; ++i) {
        if (!TRY(d.next_element())) {
            Error error = invalid_length(i, expected);
            (void)d.end_array();
            return std::unexpected(d.locate(std::move(error)));
        }
        TRY(thunk(context, d));
    }
    return d.end_array();
}

Result<void> read_map(Decoder& d, std::string_view expected, EntryThunk thunk, void* context) {
    auto kind = TRY(d.peek());
    if (kind != Kind::Object)
        return std::unexpected(d.invalid_type(expected));
    TRY(d.begin_object());
    std::string key;
    while (auto view = TRY(d.next_key())) {
        // The key is copied so that it stays valid while the thunk reads the value. The buffer is
        // reused for each entry, so a thunk that keeps the key must make its own copy.
        key.assign(*view);
        TRY(thunk(context, d, key));
    }
    return d.end_object();
}

Result<void> read_tagged(Decoder& d, std::string_view type_name, std::string_view tag,
                         std::span<std::string_view const> variants, VariantThunk thunk, void* context) {
    auto kind = TRY(d.peek());
    if (kind != Kind::Object) {
        std::string expected = "internally tagged enum ";
        expected += type_name;
        return std::unexpected(d.invalid_type(expected));
    }
    TRY(d.begin_object());
    // Holds the members other than the tag until the variant is known. For {"w": 1, "kind":
    // "rect"} with the tag "kind", w is stored first, and the thunk runs only after the object has
    // closed, on an object holding just w.
    Object content;
    std::optional<std::size_t> variant;
    while (auto key = TRY(d.next_key())) {
        if (*key == tag) {
            if (variant)
                return std::unexpected(d.locate(duplicate_field(tag)));
            variant = TRY(read_word(d, variants, "variant identifier"));
            continue;
        }
        // Copied before take_value moves the decoder on, so the name does not depend on the key's
        // view outliving that read.
        std::string name(*key);
        Value value = TRY(d.take_value());
        content.push_back(std::move(name), std::move(value));
    }
    TRY(d.end_object());
    if (!variant)
        return std::unexpected(d.locate(missing_field(tag)));
    Value buffered(std::move(content));
    ValueDecoder inner(buffered);
    auto result = thunk(context, inner, *variant);
    // The inner decoder works on a parsed value and has no text position to give, so the outer one
    // locates the error.
    if (!result)
        return std::unexpected(d.locate(std::move(result).error()));
    return {};
}

} // namespace detail

} // namespace roost::json
