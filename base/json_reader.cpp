#include "base/json_reader.hpp"

#include "base/json_decode.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <unordered_map>

namespace roost::json {

namespace {

constexpr std::string_view eof_value = "EOF while parsing a value";
constexpr std::string_view eof_list = "EOF while parsing a list";
constexpr std::string_view eof_object = "EOF while parsing an object";
constexpr std::string_view eof_string = "EOF while parsing a string";
constexpr std::string_view expected_value = "expected value";
constexpr std::string_view expected_ident = "expected ident";
constexpr std::string_view invalid_number = "invalid number";
constexpr std::string_view number_out_of_range = "number out of range";
constexpr std::string_view invalid_escape = "invalid escape";
constexpr std::string_view control_character =
    "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view invalid_code_point = "invalid unicode code point";
constexpr std::string_view lone_surrogate = "lone leading surrogate in hex escape";
constexpr std::string_view end_of_hex_escape = "unexpected end of hex escape";
constexpr std::string_view key_must_be_string = "key must be a string";
constexpr std::string_view expected_colon = "expected `:`";
constexpr std::string_view expected_list_comma = "expected `,` or `]`";
constexpr std::string_view expected_object_comma = "expected `,` or `}`";
constexpr std::string_view trailing_comma = "trailing comma";
constexpr std::string_view trailing_characters = "trailing characters";
constexpr std::string_view recursion_limit = "recursion limit exceeded";

constexpr bool is_space(unsigned char c) {
    return c == ' ' || c == '\n' || c == '\t' || c == '\r';
}

constexpr bool is_digit(unsigned char c) {
    return c >= '0' && c <= '9';
}

// String bytes that end the plain run: the quotation mark, the reverse solidus,
// control characters and (when validating) bytes of multi-byte sequences.
struct StringTable {
    unsigned char cls[256] = {};
    constexpr StringTable() {
        for (int c = 0; c < 0x20; ++c)
            cls[c] = 3;
        cls[static_cast<unsigned char>('"')] = 1;
        cls[static_cast<unsigned char>('\\')] = 2;
        for (int c = 0x80; c < 0x100; ++c)
            cls[c] = 4;
    }
};
constexpr StringTable string_table;

inline std::uint64_t load8(unsigned char const* p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

// True when none of the 8 bytes is a quotation mark, a reverse solidus, below
// 0x20 or (when `ascii_only`) at or above 0x80.
inline bool plain8(std::uint64_t w, bool ascii_only) {
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    constexpr std::uint64_t highs = 0x8080808080808080ull;
    auto has_zero = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
    std::uint64_t quote = has_zero(w ^ (ones * '"'));
    std::uint64_t backslash = has_zero(w ^ (ones * '\\'));
    std::uint64_t control = (w - ones * 0x20) & ~w & highs;
    std::uint64_t high = ascii_only ? (w & highs) : 0;
    return (quote | backslash | control | high) == 0;
}

// Length of the valid UTF-8 sequence at p (lead byte >= 0x80), 0 when malformed.
inline std::size_t utf8_sequence(unsigned char const* p, std::size_t avail) {
    unsigned char b = p[0];
    auto cont = [&](std::size_t k) { return k < avail && (p[k] & 0xC0) == 0x80; };
    if (b >= 0xC2 && b <= 0xDF)
        return cont(1) ? 2 : 0;
    if (b >= 0xE0 && b <= 0xEF) {
        if (!cont(1) || !cont(2))
            return 0;
        if (b == 0xE0 && p[1] < 0xA0)
            return 0;
        if (b == 0xED && p[1] >= 0xA0)
            return 0;
        return 3;
    }
    if (b >= 0xF0 && b <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3))
            return 0;
        if (b == 0xF0 && p[1] < 0x90)
            return 0;
        if (b == 0xF4 && p[1] >= 0x90)
            return 0;
        return 4;
    }
    return 0;
}

inline void push_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

inline int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

Position position_of(std::string_view text, std::size_t index) {
    index = std::min(index, text.size());
    Position pos{1, 0};
    std::size_t line_start = 0;
    char const* p = text.data();
    char const* end = p + index;
    while (true) {
        auto const* nl = static_cast<char const*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        if (!nl)
            break;
        ++pos.line;
        line_start = static_cast<std::size_t>(nl - text.data()) + 1;
        p = nl + 1;
    }
    pos.column = index - line_start;
    return pos;
}

enum class StringMode : std::uint8_t { Read, Skip };

// Cheap hash-indexed key lookup for large objects being built, so repeated-key
// checks stay linear in the object size.
struct KeyIndex {
    std::unordered_multimap<std::size_t, std::size_t> by_hash;
    std::size_t indexed = 0;
};

} // namespace

// The scanning machinery of TextDecoder, kept out of the header.
struct TextDecoderAccess {
    TextDecoder& d;

    std::string_view text() const { return d.text_; }
    std::string& scratch() { return d.scratch_; }
    std::string& key_scratch() { return d.key_scratch_; }
    void push_frame(bool first) { d.frames_.push_back(TextDecoder::Frame{first}); }
    void pop_frame() {
        d.frames_.pop_back();
        --d.depth_;
    }
    void set_colon_pending() { d.colon_pending_ = true; }
    void advance() { ++d.index_; }
    std::size_t size() const { return d.text_.size(); }
    unsigned char at(std::size_t i) const { return static_cast<unsigned char>(d.text_[i]); }

    Error error_here(std::string_view message) const {
        return Error{std::string(message), position_of(d.text_, d.index_)};
    }
    Error error_peek(std::string_view message) const {
        return Error{std::string(message), position_of(d.text_, std::min(d.index_ + 1, d.text_.size()))};
    }

    // Skips white space; returns the next byte or -1 at the end.
    int skip_space() {
        auto const* p = reinterpret_cast<unsigned char const*>(d.text_.data());
        std::size_t n = d.text_.size();
        std::size_t i = d.index_;
        while (i < n && is_space(p[i]))
            ++i;
        d.index_ = i;
        return i < n ? p[i] : -1;
    }

    Result<void> consume_colon() {
        if (!d.colon_pending_)
            return {};
        d.colon_pending_ = false;
        int c = skip_space();
        if (c < 0)
            return std::unexpected(error_peek(eof_object));
        if (c != ':')
            return std::unexpected(error_peek(expected_colon));
        ++d.index_;
        return {};
    }

    // White space (and a pending colon) before a value; returns its first byte.
    Result<unsigned char> value_start() {
        TRY(consume_colon());
        int c = skip_space();
        if (c < 0)
            return std::unexpected(error_peek(eof_value));
        return static_cast<unsigned char>(c);
    }

    // The rest of a literal whose first byte is at the cursor.
    Result<void> literal(std::string_view word) {
        ++d.index_;
        for (std::size_t k = 1; k < word.size(); ++k) {
            if (d.index_ >= size())
                return std::unexpected(error_here(eof_value));
            unsigned char c = at(d.index_++);
            if (c != static_cast<unsigned char>(word[k]))
                return std::unexpected(error_here(expected_ident));
        }
        return {};
    }

    // A number at the cursor (its first byte is '-' or a digit).
    Result<Number> number() {
        auto const* p = reinterpret_cast<unsigned char const*>(d.text_.data());
        std::size_t n = d.text_.size();
        std::size_t start = d.index_;
        std::size_t i = d.index_;
        bool negative = false;
        if (p[i] == '-') {
            negative = true;
            ++i;
        }
        if (i >= n) {
            d.index_ = i;
            return std::unexpected(error_here(eof_value));
        }
        unsigned char first = p[i++];
        std::uint64_t significand = 0;
        bool overflow = false;
        std::size_t int_digits_start = i - 1;
        if (first == '0') {
            if (i < n && is_digit(p[i])) {
                d.index_ = i;
                return std::unexpected(error_peek(invalid_number));
            }
        } else if (first >= '1' && first <= '9') {
            significand = first - '0';
            while (i < n && is_digit(p[i])) {
                unsigned digit = p[i] - '0';
                if (!overflow) {
                    if (significand > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
                        overflow = true;
                    else
                        significand = significand * 10 + digit;
                }
                ++i;
            }
        } else {
            d.index_ = i;
            return std::unexpected(error_here(invalid_number));
        }
        std::size_t int_digits = i - int_digits_start;
        bool is_float = overflow;
        std::size_t frac_leading_zeros = 0;
        bool frac_nonzero_seen = false;
        if (i < n && p[i] == '.') {
            is_float = true;
            ++i;
            if (i >= n || !is_digit(p[i])) {
                d.index_ = i;
                return std::unexpected(error_peek(invalid_number));
            }
            while (i < n && is_digit(p[i])) {
                if (!frac_nonzero_seen) {
                    if (p[i] == '0')
                        ++frac_leading_zeros;
                    else
                        frac_nonzero_seen = true;
                }
                ++i;
            }
        }
        long long exponent = 0;
        if (i < n && (p[i] == 'e' || p[i] == 'E')) {
            is_float = true;
            ++i;
            bool exp_negative = false;
            if (i < n && (p[i] == '+' || p[i] == '-')) {
                exp_negative = p[i] == '-';
                ++i;
            }
            if (i >= n) {
                d.index_ = i;
                return std::unexpected(error_here(eof_value));
            }
            if (!is_digit(p[i])) {
                d.index_ = i + 1;
                return std::unexpected(error_here(invalid_number));
            }
            while (i < n && is_digit(p[i])) {
                if (exponent < 1'000'000'000)
                    exponent = exponent * 10 + (p[i] - '0');
                ++i;
            }
            if (exp_negative)
                exponent = -exponent;
        }
        d.index_ = i;
        if (!is_float) {
            if (!negative)
                return Number::from_unsigned(significand);
            if (significand == 0)
                return Number::from_float(-0.0);
            if (significand <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1)
                return Number::from_signed(static_cast<std::int64_t>(0 - significand));
            return Number::from_float(-static_cast<double>(significand));
        }
        double value = 0;
        auto const* first_char = d.text_.data() + start;
        auto [ptr, ec] = std::from_chars(first_char, d.text_.data() + i, value);
        if (ec == std::errc::result_out_of_range) {
            // Decimal exponent of the first significant digit tells overflow from underflow.
            bool int_is_zero = first == '0';
            long long magnitude = int_is_zero ? exponent - static_cast<long long>(frac_leading_zeros) - 1
                                              : exponent + static_cast<long long>(int_digits) - 1;
            if (int_is_zero && !frac_nonzero_seen)
                magnitude = -1;
            if (magnitude >= 0)
                return std::unexpected(error_here(number_out_of_range));
            value = negative ? -0.0 : 0.0;
        } else if (ec != std::errc() || ptr != d.text_.data() + i) {
            return std::unexpected(error_here(invalid_number));
        }
        if (!std::isfinite(value))
            return std::unexpected(error_here(number_out_of_range));
        return Number::from_float(value);
    }

    // Four hex digits of a \u escape at the cursor.
    Result<std::uint32_t> hex4() {
        if (size() - d.index_ < 4) {
            d.index_ = size();
            return std::unexpected(error_here(eof_string));
        }
        std::uint32_t v = 0;
        bool ok = true;
        for (int k = 0; k < 4; ++k) {
            int h = hex_value(at(d.index_ + static_cast<std::size_t>(k)));
            if (h < 0)
                ok = false;
            v = (v << 4) | static_cast<std::uint32_t>(h < 0 ? 0 : h);
        }
        d.index_ += 4;
        if (!ok)
            return std::unexpected(error_here(invalid_escape));
        return v;
    }

    // One escape after its reverse solidus.
    Result<void> escape(std::string* out) {
        if (d.index_ >= size())
            return std::unexpected(error_here(eof_string));
        unsigned char c = at(d.index_++);
        char plain = 0;
        switch (c) {
        case '"':
            plain = '"';
            break;
        case '\\':
            plain = '\\';
            break;
        case '/':
            plain = '/';
            break;
        case 'b':
            plain = '\b';
            break;
        case 'f':
            plain = '\f';
            break;
        case 'n':
            plain = '\n';
            break;
        case 'r':
            plain = '\r';
            break;
        case 't':
            plain = '\t';
            break;
        case 'u': {
            std::uint32_t n = TRY(hex4());
            if (!out)
                return {};
            if (n >= 0xDC00 && n <= 0xDFFF)
                return std::unexpected(error_here(lone_surrogate));
            if (n < 0xD800 || n > 0xDBFF) {
                push_utf8(*out, n);
                return {};
            }
            if (d.index_ >= size())
                return std::unexpected(error_here(eof_string));
            if (at(d.index_) != '\\') {
                ++d.index_;
                return std::unexpected(error_here(end_of_hex_escape));
            }
            ++d.index_;
            if (d.index_ >= size())
                return std::unexpected(error_here(eof_string));
            if (at(d.index_) != 'u') {
                ++d.index_;
                return std::unexpected(error_here(end_of_hex_escape));
            }
            ++d.index_;
            std::uint32_t n2 = TRY(hex4());
            if (n2 < 0xDC00 || n2 > 0xDFFF)
                return std::unexpected(error_here(lone_surrogate));
            push_utf8(*out, (((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
            return {};
        }
        default:
            return std::unexpected(error_here(invalid_escape));
        }
        if (out)
            *out += plain;
        return {};
    }

    // A string whose opening quote is at the cursor. Read: escapes resolved into
    // `scratch` when there are any (the view points into the text otherwise) and
    // UTF-8 checked; Skip: only the syntax is checked.
    Result<std::string_view> string(std::string& scratch, StringMode mode) {
        auto const* p = reinterpret_cast<unsigned char const*>(d.text_.data());
        std::size_t n = d.text_.size();
        std::size_t i = d.index_ + 1;
        std::size_t run = i;
        bool validate = mode == StringMode::Read;
        bool escaped = false;
        bool bad_utf8 = false;
        while (true) {
            while (i + 8 <= n && plain8(load8(p + i), validate))
                i += 8;
            while (i < n && string_table.cls[p[i]] == 0)
                ++i;
            if (i >= n) {
                d.index_ = n;
                return std::unexpected(error_here(eof_string));
            }
            switch (string_table.cls[p[i]]) {
            case 1: { // closing quote
                std::string_view result;
                if (escaped) {
                    scratch.append(d.text_.data() + run, i - run);
                    result = scratch;
                } else {
                    result = d.text_.substr(run, i - run);
                }
                d.index_ = i + 1;
                if (bad_utf8)
                    return std::unexpected(error_here(invalid_code_point));
                return result;
            }
            case 2: { // escape
                if (mode == StringMode::Read) {
                    if (!escaped) {
                        scratch.clear();
                        escaped = true;
                    }
                    scratch.append(d.text_.data() + run, i - run);
                }
                d.index_ = i + 1;
                TRY(escape(mode == StringMode::Read ? &scratch : nullptr));
                i = d.index_;
                run = i;
                break;
            }
            case 3:
                d.index_ = i + 1;
                return std::unexpected(error_here(control_character));
            default: { // byte of a multi-byte sequence
                if (!validate) {
                    ++i;
                    break;
                }
                std::size_t len = utf8_sequence(p + i, n - i);
                if (len == 0) {
                    bad_utf8 = true;
                    ++i;
                } else {
                    i += len;
                }
                break;
            }
            }
        }
    }

    Result<void> enter() {
        if (d.depth_ >= d.options_.depth_limit)
            return std::unexpected(error_peek(recursion_limit));
        ++d.depth_;
        ++d.index_;
        return {};
    }

    // --- The iterative value machine shared by skip_value, take_value, parse and validate ---

    struct BuildFrame {
        Value container;
        std::string key;
        KeyIndex* index = nullptr;
    };

    static void attach(std::vector<BuildFrame>& frames, Value& result, Value&& v, DuplicateKeys policy,
                       std::vector<std::unique_ptr<KeyIndex>>& indexes) {
        if (frames.empty()) {
            result = std::move(v);
            return;
        }
        auto& top = frames.back();
        if (top.container.is_array()) {
            top.container.as_array().push_back(std::move(v));
            return;
        }
        auto& members = top.container.as_object().members();
        if (policy == DuplicateKeys::LastWins) {
            std::size_t found = find_member(top, members, indexes);
            if (found != npos) {
                members[found].value = std::move(v);
                return;
            }
        }
        members.push_back(Member{std::move(top.key), std::move(v)});
        if (top.index)
            top.index->by_hash.emplace(std::hash<std::string_view>{}(members.back().key), members.size() - 1);
    }

    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    // Index of the member named top.key, or npos.
    static std::size_t find_member(BuildFrame& top, std::vector<Member> const& members,
                                   std::vector<std::unique_ptr<KeyIndex>>& indexes) {
        constexpr std::size_t linear_limit = 16;
        if (!top.index && members.size() <= linear_limit) {
            for (std::size_t k = 0; k < members.size(); ++k) {
                if (members[k].key == top.key)
                    return k;
            }
            return npos;
        }
        if (!top.index) {
            indexes.push_back(std::make_unique<KeyIndex>());
            top.index = indexes.back().get();
            for (std::size_t k = 0; k < members.size(); ++k)
                top.index->by_hash.emplace(std::hash<std::string_view>{}(members[k].key), k);
        }
        auto [lo, hi] = top.index->by_hash.equal_range(std::hash<std::string_view>{}(top.key));
        for (auto it = lo; it != hi; ++it) {
            if (members[it->second].key == top.key)
                return it->second;
        }
        return npos;
    }

    // Build: make the Value; CountDepth: spend the depth budget; Check: strings
    // fully checked (UTF-8, surrogates) even when not built.
    template <bool Build, bool CountDepth, bool Check = Build>
    Result<Value> machine() {
        constexpr StringMode strings = Build || Check ? StringMode::Read : StringMode::Skip;
        std::vector<BuildFrame> build; // Build
        std::string brackets;          // !Build: open brackets
        std::vector<std::unique_ptr<KeyIndex>> indexes;
        std::uint32_t const base_depth = d.depth_;
        Value result;
        DuplicateKeys const policy = d.options_.duplicate_keys;
        auto depth = [&]() -> std::size_t { return Build ? build.size() : brackets.size(); };
        auto top_is_object = [&]() {
            if constexpr (Build)
                return build.back().container.is_object();
            else
                return brackets.back() == '{';
        };
        auto open = [&](bool object) -> Result<void> {
            if constexpr (CountDepth) {
                if (base_depth + depth() >= d.options_.depth_limit)
                    return std::unexpected(error_peek(recursion_limit));
            }
            ++d.index_;
            if constexpr (Build) {
                build.push_back(BuildFrame{object ? Value(Object{}) : Value(Array{}), {}, nullptr});
            } else {
                brackets.push_back(object ? '{' : '[');
            }
            return {};
        };
        auto close = [&]() {
            ++d.index_;
            if constexpr (Build) {
                Value v = std::move(build.back().container);
                build.pop_back();
                attach(build, result, std::move(v), policy, indexes);
            } else {
                brackets.pop_back();
            }
        };
        // Reads a key at the cursor (a quotation mark) and its colon.
        auto key = [&]() -> Result<void> {
            auto view = TRY(string(d.key_scratch_, strings));
            if constexpr (Build) {
                auto& top = build.back();
                top.key.assign(view);
                if (policy == DuplicateKeys::Refuse) {
                    auto& members = top.container.as_object().members();
                    if (find_member(top, members, indexes) != npos)
                        return std::unexpected(error_here(std::string("duplicate field `") + top.key + "`"));
                }
            }
            int c = skip_space();
            if (c < 0)
                return std::unexpected(error_peek(eof_object));
            if (c != ':')
                return std::unexpected(error_peek(expected_colon));
            ++d.index_;
            return {};
        };

        TRY(consume_colon());
        while (true) {
            // A value.
            int c = skip_space();
            if (c < 0)
                return std::unexpected(error_peek(eof_value));
            bool opened = false;
            switch (c) {
            case 'n':
                TRY(literal("null"));
                if constexpr (Build)
                    attach(build, result, Value(), policy, indexes);
                break;
            case 't':
                TRY(literal("true"));
                if constexpr (Build)
                    attach(build, result, Value(true), policy, indexes);
                break;
            case 'f':
                TRY(literal("false"));
                if constexpr (Build)
                    attach(build, result, Value(false), policy, indexes);
                break;
            case '"': {
                auto view = TRY(string(d.scratch_, strings));
                if constexpr (Build)
                    attach(build, result, Value(std::string(view)), policy, indexes);
                break;
            }
            case '[':
                TRY(open(false));
                opened = true;
                break;
            case '{':
                TRY(open(true));
                opened = true;
                break;
            default:
                if (c == '-' || is_digit(static_cast<unsigned char>(c))) {
                    auto number_value = TRY(number());
                    if constexpr (Build)
                        attach(build, result, Value(number_value), policy, indexes);
                    break;
                }
                return std::unexpected(error_peek(expected_value));
            }
            if (opened) {
                // First element or member, or the empty container.
                int e = skip_space();
                if (top_is_object()) {
                    if (e < 0)
                        return std::unexpected(error_peek(eof_object));
                    if (e == '}') {
                        close();
                    } else if (e == '"') {
                        TRY(key());
                        continue;
                    } else {
                        return std::unexpected(error_peek(key_must_be_string));
                    }
                } else {
                    if (e < 0)
                        return std::unexpected(error_peek(eof_list));
                    if (e == ']')
                        close();
                    else
                        continue;
                }
            }
            // After a value: a separator or the end of enclosing containers.
            bool next_value = false;
            while (!next_value) {
                if (depth() == 0)
                    return result;
                int e = skip_space();
                if (top_is_object()) {
                    if (e < 0)
                        return std::unexpected(error_peek(eof_object));
                    if (e == '}') {
                        close();
                    } else if (e == ',') {
                        ++d.index_;
                        int k = skip_space();
                        if (k == '"') {
                            TRY(key());
                            next_value = true;
                        } else if (k == '}') {
                            return std::unexpected(error_peek(trailing_comma));
                        } else if (k < 0) {
                            return std::unexpected(error_peek(eof_value));
                        } else {
                            return std::unexpected(error_peek(key_must_be_string));
                        }
                    } else {
                        return std::unexpected(error_peek(expected_object_comma));
                    }
                } else {
                    if (e < 0)
                        return std::unexpected(error_peek(eof_list));
                    if (e == ']') {
                        close();
                    } else if (e == ',') {
                        ++d.index_;
                        int k = skip_space();
                        if (k == ']')
                            return std::unexpected(error_peek(trailing_comma));
                        if (k < 0)
                            return std::unexpected(error_peek(eof_value));
                        next_value = true;
                    } else {
                        return std::unexpected(error_peek(expected_list_comma));
                    }
                }
            }
        }
    }
};

// ---- Decoder ----

Error Decoder::invalid_type(std::string_view expected) {
    auto kind = peek();
    if (!kind)
        return kind.error();
    std::string found;
    switch (*kind) {
    case Kind::Null: {
        auto r = read_null();
        if (!r)
            return r.error();
        found = "null";
        break;
    }
    case Kind::Bool: {
        auto r = read_bool();
        if (!r)
            return r.error();
        found = describe_bool(*r);
        break;
    }
    case Kind::Number: {
        auto r = read_number();
        if (!r)
            return r.error();
        found = r->describe();
        break;
    }
    case Kind::String: {
        auto r = read_string();
        if (!r)
            return r.error();
        found = describe_string(*r);
        break;
    }
    case Kind::Array:
        found = "sequence";
        break;
    case Kind::Object:
        found = "map";
        break;
    }
    return locate(json::invalid_type(found, expected));
}

Error Decoder::invalid_value(std::string_view found, std::string_view expected) const {
    return locate(json::invalid_value(found, expected));
}

// ---- TextDecoder ----

TextDecoder::TextDecoder(std::string_view text, ReadOptions options) : text_(text), options_(options) {
    if (options_.bom == Bom::Skip && text_.starts_with("\xEF\xBB\xBF"))
        text_.remove_prefix(3);
}

TextDecoder::~TextDecoder() = default;

Result<Kind> TextDecoder::peek() {
    TextDecoderAccess a{*this};
    unsigned char c = TRY(a.value_start());
    switch (c) {
    case 'n':
        return Kind::Null;
    case 't':
    case 'f':
        return Kind::Bool;
    case '"':
        return Kind::String;
    case '[':
        return Kind::Array;
    case '{':
        return Kind::Object;
    default:
        if (c == '-' || is_digit(c))
            return Kind::Number;
        return std::unexpected(a.error_peek(expected_value));
    }
}

Result<void> TextDecoder::read_null() {
    TextDecoderAccess a{*this};
    unsigned char c = TRY(a.value_start());
    if (c != 'n')
        return std::unexpected(invalid_type("unit"));
    return a.literal("null");
}

Result<bool> TextDecoder::read_bool() {
    TextDecoderAccess a{*this};
    unsigned char c = TRY(a.value_start());
    if (c == 't') {
        TRY(a.literal("true"));
        return true;
    }
    if (c == 'f') {
        TRY(a.literal("false"));
        return false;
    }
    return std::unexpected(invalid_type("a boolean"));
}

Result<Number> TextDecoder::read_number() {
    TextDecoderAccess a{*this};
    unsigned char c = TRY(a.value_start());
    if (c != '-' && !is_digit(c))
        return std::unexpected(invalid_type("a number"));
    return a.number();
}

Result<std::string_view> TextDecoder::read_string() {
    TextDecoderAccess a{*this};
    unsigned char c = TRY(a.value_start());
    if (c != '"')
        return std::unexpected(invalid_type("a string"));
    return a.string(scratch_, StringMode::Read);
}

Result<void> TextDecoder::begin_array() {
    TextDecoderAccess a{*this};
    unsigned char c = TRY(a.value_start());
    if (c != '[')
        return std::unexpected(invalid_type("a sequence"));
    TRY(a.enter());
    frames_.push_back(Frame{});
    return {};
}

Result<bool> TextDecoder::next_element() {
    TextDecoderAccess a{*this};
    int c = a.skip_space();
    if (c < 0)
        return std::unexpected(a.error_peek(eof_list));
    if (c == ']')
        return false;
    auto& frame = frames_.back();
    if (frame.first) {
        frame.first = false;
        return true;
    }
    if (c != ',')
        return std::unexpected(a.error_peek(expected_list_comma));
    ++index_;
    c = a.skip_space();
    if (c == ']')
        return std::unexpected(a.error_peek(trailing_comma));
    if (c < 0)
        return std::unexpected(a.error_peek(eof_value));
    return true;
}

Result<void> TextDecoder::end_array() {
    TextDecoderAccess a{*this};
    int c = a.skip_space();
    if (c == ']') {
        ++index_;
        frames_.pop_back();
        --depth_;
        return {};
    }
    if (c == ',') {
        ++index_;
        if (a.skip_space() == ']')
            return std::unexpected(a.error_peek(trailing_comma));
        return std::unexpected(a.error_peek(trailing_characters));
    }
    if (c < 0)
        return std::unexpected(a.error_peek(eof_list));
    return std::unexpected(a.error_peek(trailing_characters));
}

Result<void> TextDecoder::begin_object() {
    TextDecoderAccess a{*this};
    unsigned char c = TRY(a.value_start());
    if (c != '{')
        return std::unexpected(invalid_type("a map"));
    TRY(a.enter());
    frames_.push_back(Frame{});
    return {};
}

Result<std::optional<std::string_view>> TextDecoder::next_key() {
    TextDecoderAccess a{*this};
    // A member whose value the caller left untouched is skipped, as a parsed value's would be.
    if (colon_pending_)
        TRY(skip_value());
    int c = a.skip_space();
    if (c < 0)
        return std::unexpected(a.error_peek(eof_object));
    if (c == '}')
        return std::optional<std::string_view>{};
    auto& frame = frames_.back();
    if (frame.first) {
        frame.first = false;
        if (c != '"')
            return std::unexpected(a.error_peek(key_must_be_string));
    } else {
        if (c != ',')
            return std::unexpected(a.error_peek(expected_object_comma));
        ++index_;
        c = a.skip_space();
        if (c == '}')
            return std::unexpected(a.error_peek(trailing_comma));
        if (c < 0)
            return std::unexpected(a.error_peek(eof_value));
        if (c != '"')
            return std::unexpected(a.error_peek(key_must_be_string));
    }
    auto key = TRY(a.string(key_scratch_, StringMode::Read));
    colon_pending_ = true;
    return std::optional<std::string_view>{key};
}

Result<void> TextDecoder::end_object() {
    TextDecoderAccess a{*this};
    int c = a.skip_space();
    if (c == '}') {
        ++index_;
        frames_.pop_back();
        --depth_;
        return {};
    }
    if (c == ',')
        return std::unexpected(a.error_peek(trailing_comma));
    if (c < 0)
        return std::unexpected(a.error_peek(eof_object));
    return std::unexpected(a.error_peek(trailing_characters));
}

Result<void> TextDecoder::skip_value() {
    TextDecoderAccess a{*this};
    TRY((a.machine<false, false>()));
    return {};
}

Result<Value> TextDecoder::take_value() {
    TextDecoderAccess a{*this};
    return a.machine<true, true>();
}

Error TextDecoder::locate(Error error) const {
    if (!error.position)
        error.position = position_of(text_, index_);
    return error;
}

std::optional<Position> TextDecoder::position() const {
    return position_of(text_, index_);
}

Result<void> TextDecoder::finish() {
    TextDecoderAccess a{*this};
    if (a.skip_space() >= 0)
        return std::unexpected(a.error_peek(trailing_characters));
    return {};
}

bool TextDecoder::at_end() {
    TextDecoderAccess a{*this};
    return a.skip_space() < 0;
}

// ---- ValueDecoder ----

namespace {
Error no_value() {
    return custom_error("EOF while parsing a value");
}
} // namespace

ValueDecoder::ValueDecoder(Value const& root) : current_(&root) {}
ValueDecoder::~ValueDecoder() = default;

Result<Kind> ValueDecoder::peek() {
    if (!current_)
        return std::unexpected(no_value());
    return current_->kind();
}

Result<void> ValueDecoder::read_null() {
    if (!current_)
        return std::unexpected(no_value());
    if (!current_->is_null())
        return std::unexpected(invalid_type("unit"));
    current_ = nullptr;
    return {};
}

Result<bool> ValueDecoder::read_bool() {
    if (!current_)
        return std::unexpected(no_value());
    if (!current_->is_bool())
        return std::unexpected(invalid_type("a boolean"));
    bool b = current_->as_bool();
    current_ = nullptr;
    return b;
}

Result<Number> ValueDecoder::read_number() {
    if (!current_)
        return std::unexpected(no_value());
    if (!current_->is_number())
        return std::unexpected(invalid_type("a number"));
    Number n = current_->as_number();
    current_ = nullptr;
    return n;
}

Result<std::string_view> ValueDecoder::read_string() {
    if (!current_)
        return std::unexpected(no_value());
    if (!current_->is_string())
        return std::unexpected(invalid_type("a string"));
    std::string_view s = current_->as_string();
    current_ = nullptr;
    return s;
}

Result<void> ValueDecoder::begin_array() {
    if (!current_)
        return std::unexpected(no_value());
    if (!current_->is_array())
        return std::unexpected(invalid_type("a sequence"));
    frames_.push_back(Frame{current_, 0});
    current_ = nullptr;
    return {};
}

Result<bool> ValueDecoder::next_element() {
    auto& frame = frames_.back();
    auto const& array = frame.container->as_array();
    if (frame.next >= array.size()) {
        current_ = nullptr;
        return false;
    }
    current_ = &array[frame.next++];
    return true;
}

Result<void> ValueDecoder::end_array() {
    auto frame = frames_.back();
    auto size = frame.container->as_array().size();
    if (frame.next < size)
        return std::unexpected(invalid_length(size, "fewer elements in array"));
    frames_.pop_back();
    current_ = nullptr;
    return {};
}

Result<void> ValueDecoder::begin_object() {
    if (!current_)
        return std::unexpected(no_value());
    if (!current_->is_object())
        return std::unexpected(invalid_type("a map"));
    frames_.push_back(Frame{current_, 0});
    current_ = nullptr;
    return {};
}

Result<std::optional<std::string_view>> ValueDecoder::next_key() {
    auto& frame = frames_.back();
    auto const& members = frame.container->as_object().members();
    if (frame.next >= members.size()) {
        current_ = nullptr;
        return std::optional<std::string_view>{};
    }
    auto const& m = members[frame.next++];
    current_ = &m.value;
    return std::optional<std::string_view>{std::string_view(m.key)};
}

Result<void> ValueDecoder::end_object() {
    auto frame = frames_.back();
    auto size = frame.container->as_object().size();
    if (frame.next < size)
        return std::unexpected(invalid_length(size, "fewer elements in map"));
    frames_.pop_back();
    current_ = nullptr;
    return {};
}

Result<void> ValueDecoder::skip_value() {
    if (!current_)
        return std::unexpected(no_value());
    current_ = nullptr;
    return {};
}

Result<Value> ValueDecoder::take_value() {
    if (!current_)
        return std::unexpected(no_value());
    Value v = *current_;
    current_ = nullptr;
    return v;
}

// ---- Whole texts ----

Result<Value> parse(std::string_view text, ReadOptions options) {
    TextDecoder d(text, options);
    TextDecoderAccess a{d};
    auto value = TRY((a.machine<true, true>()));
    TRY(d.finish());
    return value;
}

Result<void> validate(std::string_view text, ReadOptions options) {
    if (options.duplicate_keys == DuplicateKeys::Refuse) {
        TRY(parse(text, options));
        return {};
    }
    TextDecoder d(text, options);
    TextDecoderAccess a{d};
    TRY((a.machine<false, true, true>()));
    return d.finish();
}

} // namespace roost::json

// ---- Externally tagged enumerations (declared in json_decode.hpp) ----

namespace roost::json::detail {

namespace {

std::size_t find_name(std::span<std::string_view const> names, std::string_view name) {
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name)
            return i;
    }
    return names.size();
}

} // namespace

Result<std::size_t> read_external(Decoder& d, std::span<std::string_view const> variants, ExternalThunk thunk,
                                  void* context) {
    if (d.source() == SourceKind::Value) {
        auto kind = TRY(d.peek());
        if (kind == Kind::String) {
            std::string name(TRY(d.read_string()));
            std::size_t index = find_name(variants, name);
            if (index == variants.size())
                return std::unexpected(unknown_variant(name, variants));
            TRY(thunk(context, d, index, VariantForm::Bare));
            return index;
        }
        if (kind != Kind::Object)
            return std::unexpected(d.invalid_type("string or map"));
        TRY(d.begin_object());
        auto key = TRY(d.next_key());
        if (!key)
            return std::unexpected(json::invalid_value("map", "map with a single key"));
        std::string name(*key);
        std::size_t index = find_name(variants, name);
        if (index == variants.size())
            return std::unexpected(unknown_variant(name, variants));
        TRY(thunk(context, d, index, VariantForm::Wrapped));
        if (TRY(d.next_key()))
            return std::unexpected(json::invalid_value("map", "map with a single key"));
        TRY(d.end_object());
        return index;
    }

    auto& text = static_cast<TextDecoder&>(d);
    TextDecoderAccess a{text};
    unsigned char c = TRY(a.value_start());
    if (c == '"') {
        auto view = TRY(a.string(a.scratch(), StringMode::Read));
        std::size_t index = find_name(variants, view);
        if (index == variants.size())
            return std::unexpected(d.locate(unknown_variant(view, variants)));
        TRY(thunk(context, d, index, VariantForm::Bare));
        return index;
    }
    if (c != '{')
        return std::unexpected(a.error_peek(expected_value));
    TRY(a.enter());
    a.push_frame(true);
    int k = a.skip_space();
    if (k < 0)
        return std::unexpected(a.error_peek(eof_object));
    if (k == '}')
        return std::unexpected(a.error_peek(expected_value));
    if (k != '"')
        return std::unexpected(a.error_peek(key_must_be_string));
    auto key = TRY(a.string(a.key_scratch(), StringMode::Read));
    std::size_t index = find_name(variants, key);
    if (index == variants.size())
        return std::unexpected(d.locate(unknown_variant(key, variants)));
    a.set_colon_pending();
    TRY(thunk(context, d, index, VariantForm::Wrapped));
    int e = a.skip_space();
    if (e < 0)
        return std::unexpected(a.error_here(eof_object));
    if (e != '}')
        return std::unexpected(a.error_here(expected_value));
    a.advance();
    a.pop_frame();
    return index;
}

} // namespace roost::json::detail
