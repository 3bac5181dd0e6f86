/*
 * Appends JSON text to a string, either piece by piece through Writer calls or by walking a whole
 * value tree. A stack with one level per open array or object remembers whether that container has
 * content yet, which decides commas and line breaks. key() writes the separator and the name, then
 * sets a flag that makes the next value skip its own separator. The calls must therefore come in
 * order: one value after each key, and an end for each begin. Doubles are first reduced to their
 * shortest digits and exponent, then laid out as the format asks.
 */
#include "base/json_writer.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace roost::json {

namespace {

// Scientific shortest digits of |value|: the significant digits and the decimal
// exponent of the first one (value = d.ddd x 10^exponent).
struct Digits {
    // The shortest form of a double needs at most 17 significant digits, so this has room to
    // spare. It is not null-terminated; `count` gives the length.
    char digits[24];
    int count = 0;
    int exponent = 0;
};

// For 1500 to_chars writes "1.5e+03", which becomes digits "15", count 2 and exponent 3. The sign
// is dropped here and written by append_double.
Digits shortest_digits(double value) {
    char buf[40];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
    Digits d;
    char const* p = buf;
    for (; p != end && *p != 'e'; ++p) {
        if (*p != '.')
            d.digits[d.count++] = *p;
    }
    // Strip trailing zeros of the significand ("1e+21" has none; "0e+00" keeps one).
    while (d.count > 1 && d.digits[d.count - 1] == '0')
        --d.count;
    if (p != end) {
        ++p;
        // from_chars accepts a minus sign but not a plus sign, so a plus is stepped over first.
        std::from_chars(*p == '+' ? p + 1 : p, end, d.exponent);
    }
    return d;
}

// `signed_exponent` matters only for exponents that are not negative: 21 gives "e21" or "e+21",
// while -7 gives "e-7" either way. No leading zeros are written.
void append_exponent(std::string& out, int exponent, bool signed_exponent) {
    out += 'e';
    if (exponent < 0) {
        out += '-';
        exponent = -exponent;
    } else if (signed_exponent) {
        out += '+';
    }
    char buf[8];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, exponent);
    out.append(buf, end);
}

} // namespace

void append_double(std::string& out, double value, FloatFormat format) {
    // JSON has no token for NaN or infinity. Writer::f64 turns them into null before it gets here,
    // so these words serve direct callers such as Number::describe.
    if (std::isnan(value)) {
        out += "NaN";
        return;
    }
    if (std::isinf(value)) {
        out += value < 0 ? "-inf" : "inf";
        return;
    }
    auto d = shortest_digits(value);
    // Tests the sign bit rather than value < 0, so that negative zero keeps its sign and prints as
    // "-0.0".
    if (std::signbit(value))
        out += '-';
    int point = d.exponent + 1; // digits before the decimal point
    // Outside the two plain formats, the magnitude picks the notation: 0.00001 has point -4 and
    // stays plain, 0.000001 has point -5 and becomes "1e-6". At the upper end 1e15 has point 16
    // and is written out, while 1e16 takes an exponent.
    bool plain = format == FloatFormat::Plain || format == FloatFormat::PlainWithFraction ||
                 (point > -5 && point <= 16);
    // The ".0" keeps a whole-valued double a float when read back; Plain gives that up and writes
    // 2.0 as "2".
    bool keep_fraction = format != FloatFormat::Plain;
    if (plain) {
        // No digits are left for the fraction, so zeros fill up to the point: 1500 has digits "15"
        // and point 4, giving "1500.0". Zero has digit "0" and point 1, giving "0.0".
        if (point >= d.count) {
            out.append(d.digits, static_cast<std::size_t>(d.count));
            out.append(static_cast<std::size_t>(point - d.count), '0');
            if (keep_fraction)
                out += ".0";
        } else if (point > 0) {
            // The point falls inside the digits: 12.5 has "125" and point 2, so "12", "." and "5".
            out.append(d.digits, static_cast<std::size_t>(point));
            out += '.';
            out.append(d.digits + point, static_cast<std::size_t>(d.count - point));
        } else {
            // Here `point` is zero or negative, and its negation counts the zeros after the
            // decimal point: 0.05 has point -1 and gets one, 0.5 has point 0 and gets none.
            out += "0.";
            out.append(static_cast<std::size_t>(-point), '0');
            out.append(d.digits, static_cast<std::size_t>(d.count));
        }
        return;
    }
    // A single digit gets no fraction, as in "1e21"; the exponent alone marks it as a float.
    out += d.digits[0];
    if (d.count > 1) {
        out += '.';
        out.append(d.digits + 1, static_cast<std::size_t>(d.count - 1));
    }
    append_exponent(out, d.exponent, format == FloatFormat::ShortestSignedExponent);
}

std::string format_double(double value, FloatFormat format) {
    std::string out;
    append_double(out, value, format);
    return out;
}

namespace {

// Bytes that need an escape: the quotation mark, the reverse solidus and C0.
constexpr bool needs_escape(unsigned char c) {
    // The byte must be unsigned: as a negative signed char, each byte of a multi-byte UTF-8
    // character would compare below 0x20 and be escaped.
    return c < 0x20 || c == '"' || c == '\\';
}

} // namespace

// Copies unescaped stretches in one append each; `start` is the first byte not yet copied. For
// ab"c it appends ab, then the escaped quote, then c after the loop.
void append_string(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    std::size_t start = 0;
    auto const* p = reinterpret_cast<unsigned char const*>(text.data());
    std::size_t n = text.size();
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char c = p[i];
        if (!needs_escape(c))
            continue;
        out.append(text.data() + start, i - start);
        start = i + 1;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default: {
            char esc[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
            out.append(esc, 6);
        }
        }
    }
    out.append(text.data() + start, n - start);
    out += '"';
}

Writer::Writer(std::string& out, WriteOptions options) : out_(out), options_(options) {}

// Indents two spaces per open level. close() pops its level before calling this, so a closing
// bracket lines up with the line that opened it.
void Writer::newline_indent() {
    out_ += '\n';
    out_.append(levels_.size() * 2, ' ');
}

// Each value passes through here exactly once before its text. After a key the separator is
// already written, and at top level there is none.
void Writer::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (levels_.empty())
        return;
    auto& level = levels_.back();
    if (!level.empty)
        out_ += ',';
    level.empty = false;
    if (options_.layout == Layout::Pretty)
        newline_indent();
}

void Writer::open(char bracket) {
    // Must run before the push, so that the comma and the content mark go to the enclosing level
    // and not to the new one.
    before_value();
    out_ += bracket;
    levels_.push_back(Level{});
}

void Writer::close(char bracket) {
    // Read before the pop, while the level is still there. An empty container stays on one line,
    // "[]" or "{}", even in the pretty layout.
    bool had_content = !levels_.empty() && !levels_.back().empty;
    if (!levels_.empty())
        levels_.pop_back();
    if (had_content && options_.layout == Layout::Pretty)
        newline_indent();
    out_ += bracket;
}

void Writer::begin_object() {
    open('{');
}
void Writer::end_object() {
    close('}');
}
void Writer::begin_array() {
    open('[');
}
void Writer::end_array() {
    close(']');
}

void Writer::key(std::string_view name) {
    if (!levels_.empty()) {
        auto& level = levels_.back();
        if (!level.empty)
            out_ += ',';
        level.empty = false;
        if (options_.layout == Layout::Pretty)
            newline_indent();
    }
    append_string(out_, name);
    out_ += options_.layout == Layout::Pretty ? ": " : ":";
    after_key_ = true;
}

void Writer::null() {
    before_value();
    out_ += "null";
}

void Writer::boolean(bool value) {
    before_value();
    out_ += value ? "true" : "false";
}

void Writer::u64(std::uint64_t value) {
    before_value();
    char buf[24];
    // The buffer fits the longest cases, 20 characters for both the largest unsigned and the
    // lowest signed value, so `ec` needs no test.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    out_.append(buf, end);
}

void Writer::i64(std::int64_t value) {
    before_value();
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    out_.append(buf, end);
}

void Writer::f64(double value) {
    if (!std::isfinite(value)) {
        // null() does its own before_value(), so returning here avoids a second separator.
        null();
        return;
    }
    before_value();
    append_double(out_, value, options_.floats);
}

void Writer::number(Number const& value) {
    switch (value.number_class()) {
    case NumberClass::Unsigned:
        u64(value.unsigned_value());
        break;
    case NumberClass::Signed:
        i64(value.signed_value());
        break;
    case NumberClass::Float:
        f64(value.float_value());
        break;
    }
}

void Writer::string(std::string_view text) {
    before_value();
    append_string(out_, text);
}

// The text goes out without being parsed or re-indented, so the caller must pass exactly one
// complete JSON value.
void Writer::raw(std::string_view json) {
    before_value();
    out_.append(json);
}

void Writer::value(Value const& v) {
    switch (v.kind()) {
    case Kind::Null:
        null();
        return;
    case Kind::Bool:
        boolean(v.as_bool());
        return;
    case Kind::Number:
        number(v.as_number());
        return;
    case Kind::String:
        string(v.as_string());
        return;
    case Kind::Array:
        begin_array();
        for (auto const& element : v.as_array())
            value(element);
        end_array();
        return;
    case Kind::Object: {
        auto const& members = v.as_object().members();
        begin_object();
        if (options_.key_order == KeyOrder::AsStored || members.size() < 2) {
            for (auto const& m : members) {
                key(m.key);
                value(m.value);
            }
        } else {
            // Sorts pointers, leaving the const tree in its stored order and copying no members.
            std::vector<Member const*> order;
            order.reserve(members.size());
            for (auto const& m : members)
                order.push_back(&m);
            // std::string compares bytes as unsigned, so "Z" comes before "a" and non-ASCII names
            // follow ASCII ones. The stable sort keeps duplicate keys in stored order, so a reader
            // that takes the last one still finds the same value.
            std::stable_sort(order.begin(), order.end(),
                             [](Member const* a, Member const* b) { return a->key < b->key; });
            for (auto const* m : order) {
                key(m->key);
                value(m->value);
            }
        }
        end_object();
        return;
    }
    }
}

void Writer::member_null(std::string_view name) {
    key(name);
    null();
}
// An absent text still writes its key, with null as the value, so the member never disappears from
// the output.
void Writer::member_or_null(std::string_view name, std::optional<std::string> const& text) {
    if (text)
        member(name, *text);
    else
        member_null(name);
}
void Writer::member_bool(std::string_view name, bool v) {
    key(name);
    boolean(v);
}
void Writer::member(std::string_view name, std::string_view text) {
    key(name);
    string(text);
}
void Writer::member_u64(std::string_view name, std::uint64_t v) {
    key(name);
    u64(v);
}
void Writer::member_i64(std::string_view name, std::int64_t v) {
    key(name);
    i64(v);
}
void Writer::member_f64(std::string_view name, double v) {
    key(name);
    f64(v);
}
void Writer::member(std::string_view name, Value const& v) {
    key(name);
    value(v);
}

std::string to_string(Value const& value, WriteOptions options) {
    std::string out;
    Writer writer(out, options);
    writer.value(value);
    return out;
}

std::string to_pretty_string(Value const& value) {
    return to_string(value, WriteOptions{.layout = Layout::Pretty});
}

} // namespace roost::json
