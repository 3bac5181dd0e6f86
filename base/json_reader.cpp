#include "base/json_reader.hpp"

#include "base/json_decode.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <span>
#include <type_traits>
#include <unordered_set>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The bytes that end a plain run of string text, found a block at a time: a
// mask with bit k set when byte k is a quotation mark, a reverse solidus, below
// 0x20 or (when `ascii_only`) at or above 0x80. Only the lowest set bit is
// exact in the portable form (a borrow can mark bytes above a real one), which
// is all the scanner uses.
#if defined(__SSE2__)
constexpr std::size_t block_size = 16;

inline std::uint32_t special_bytes(unsigned char const* p, bool ascii_only) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<__m128i const*>(p));
    __m128i quote = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
    __m128i backslash = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
    __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(v, _mm_set1_epi8(0x1F)), _mm_set1_epi8(0x1F));
    auto mask =
        static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(quote, backslash), control)));
    if (ascii_only)
        mask |= static_cast<std::uint32_t>(_mm_movemask_epi8(v));
    return mask;
}

inline std::size_t first_special(std::uint32_t mask) {
    return static_cast<std::size_t>(std::countr_zero(mask));
}
#else
constexpr std::size_t block_size = 8;

inline std::uint64_t special_bytes(unsigned char const* p, bool ascii_only) {
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    constexpr std::uint64_t highs = 0x8080808080808080ull;
    std::uint64_t w = load8(p);
    // Borrows run towards the high end: byte k of the text must be byte k of w.
    if constexpr (std::endian::native == std::endian::big)
        w = std::byteswap(w);
    auto has_zero = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
    std::uint64_t quote = has_zero(w ^ (ones * '"'));
    std::uint64_t backslash = has_zero(w ^ (ones * '\\'));
    std::uint64_t control = (w - ones * 0x20) & ~w & highs;
    std::uint64_t high = ascii_only ? (w & highs) : 0;
    return quote | backslash | control | high;
}

inline std::size_t first_special(std::uint64_t mask) {
    return static_cast<std::size_t>(std::countr_zero(mask)) / 8;
}
#endif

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

// The powers of ten a double holds exactly.
constexpr double exact_powers_of_ten[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                          1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                          1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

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

// A copy of `text` as a std::string. Keys and most values fit the string's own
// buffer; those are copied with a few fixed-size moves instead of a library call.
inline std::string make_string(std::string_view text) {
    std::string out;
    std::size_t n = text.size();
    if (n > 15) {
        out.assign(text);
        return out;
    }
    out.resize_and_overwrite(n, [&](char* to, std::size_t) {
        char const* from = text.data();
        if (n >= 8) {
            std::memcpy(to, from, 8);
            std::memcpy(to + n - 8, from + n - 8, 8);
        } else if (n >= 4) {
            std::memcpy(to, from, 4);
            std::memcpy(to + n - 4, from + n - 4, 4);
        } else if (n > 0) {
            to[0] = from[0];
            to[n / 2] = from[n / 2];
            to[n - 1] = from[n - 1];
        }
        return n;
    });
    return out;
}

// A member's key, made straight into the member (no temporary string to move).
struct KeyText {
    std::string_view text;
    operator std::string() const { return make_string(text); }
};

// The 64-bit product of a and b folded to 64 bits: one multiply mixes every bit.
inline std::uint64_t fold_multiply(std::uint64_t a, std::uint64_t b) {
    auto m = static_cast<unsigned __int128>(a) * b;
    return static_cast<std::uint64_t>(m) ^ static_cast<std::uint64_t>(m >> 64);
}

// A 64-bit hash of a member key, for the repeated-key check. Keys are short, so
// it reads whole words (overlapping at the tail) rather than bytes.
inline std::uint64_t key_hash(std::string_view key) {
    auto const* p = reinterpret_cast<unsigned char const*>(key.data());
    std::size_t n = key.size();
    constexpr std::uint64_t k0 = 0xA0761D6478BD642Full;
    constexpr std::uint64_t k1 = 0xE7037ED1A0B428DBull;
    std::uint64_t seed = k0 ^ n;
    std::uint64_t lo = 0;
    std::uint64_t hi = 0;
    if (n > 16) {
        std::size_t i = 0;
        for (; i + 16 < n; i += 16)
            seed = fold_multiply(load8(p + i) ^ k1, load8(p + i + 8) ^ seed);
        lo = load8(p + n - 16);
        hi = load8(p + n - 8);
    } else if (n >= 8) {
        lo = load8(p);
        hi = load8(p + n - 8);
    } else if (n >= 4) {
        std::uint32_t a, b;
        std::memcpy(&a, p, 4);
        std::memcpy(&b, p + n - 4, 4);
        lo = a;
        hi = b;
    } else if (n > 0) {
        lo = (std::uint64_t{p[0]} << 16) | (std::uint64_t{p[n / 2]} << 8) | p[n - 1];
    }
    return fold_multiply(lo ^ k1, hi ^ seed);
}

// Builds Values for parse() and take_value().
//
// Each container is filled in place: a member is made (key and value together)
// straight into its object, and a container opens with room for as many entries
// as the last two of its kind held (its kind: its depth, array or object, and
// the name of the member it is the value of), so a run of records of one shape
// costs one allocation per container and moves nothing.
//
// The repeated-key check keeps each open object's key hashes on one stack. A
// record whose keys arrive in the order of the previous object at its depth
// needs no lookup at all: while its hashes match that object's, which were
// pairwise distinct, its own are too. Otherwise a small object scans its hashes
// and a wide one gets an open-addressed table from a pool that every object of
// the parse reuses, so no member costs an allocation of its own.
class ValueBuilder {
public:
    explicit ValueBuilder(DuplicateKeys policy) : policy_(policy) {}

    [[nodiscard]] std::size_t depth() const { return frames_.size(); }
    [[nodiscard]] bool in_object() const { return frames_.back().members != nullptr; }

    void open(bool object) {
        std::size_t depth = frames_.size();
        Frame frame;
        // Records nest alike: the container under a member named as before is
        // likely as long as it was.
        frame.kind = (depth * 2 + object) * 0x9E3779B97F4A7C15ull;
        if (depth > 0 && frames_.back().members && policy_ != DuplicateKeys::KeepAll &&
            frames_.back().replace == npos)
            frame.kind ^= hashes_.back();
        std::size_t room = guess(frame.kind);
        if (object) {
            frame.members = &place(Object{}).as_object().members();
            frame.members->reserve(room);
            frame.hash_start = hashes_.size();
            if (shapes_.size() <= depth)
                shapes_.resize(depth + 1);
            // Only this object's own close changes the shape at its depth.
            Shape const& shape = shapes_[depth];
            if (shape.distinct)
                frame.shape = std::span<std::uint64_t const>(shape.hashes);
        } else {
            frame.elements = &place(Array{}).as_array();
            frame.elements->reserve(room);
        }
        frames_.push_back(frame);
    }

    // Takes the key of the innermost object's next member, unless it is a
    // repeat: then Refuse returns false, LastWins aims the coming value at the
    // earlier member and KeepAll keeps both. The member itself is made with its
    // value, so `key` must stay valid until then (a scalar's read leaves it be).
    [[nodiscard]] bool key(std::string_view key) {
        Frame& top = frames_.back();
        top.replace = npos;
        top.key = key;
        if (policy_ == DuplicateKeys::KeepAll)
            return true;
        std::uint64_t h = key_hash(key);
        std::size_t count = hashes_.size() - top.hash_start;
        if (top.in_shape)
            top.in_shape = count < top.shape.size() && top.shape[count] == h;
        if (!top.in_shape) {
            std::size_t found = find(top, key, h);
            if (found != npos) {
                if (policy_ == DuplicateKeys::Refuse)
                    return false;
                top.replace = found;
                return true;
            }
        }
        hashes_.push_back(h);
        if (top.table != no_table)
            index_last(top);
        return true;
    }

    template <class T>
    void put(T&& scalar) {
        place(std::forward<T>(scalar));
    }

    void close() {
        Frame top = frames_.back();
        frames_.pop_back();
        std::size_t depth = frames_.size();
        std::size_t size = top.members ? top.members->size() : top.elements->size();
        std::size_t room = top.members ? top.members->capacity() : top.elements->capacity();
        remember(top.kind, size);
        // A guess far too large for this one gives the room back.
        if (size < room / 2) {
            if (top.members)
                top.members->shrink_to_fit();
            else
                top.elements->shrink_to_fit();
        }
        if (top.members) {
            Shape& shape = shapes_[depth];
            std::size_t count = hashes_.size() - top.hash_start;
            // An object that kept to the shape throughout is that shape again.
            if (!top.in_shape || count != shape.hashes.size()) {
                shape.hashes.assign(hashes_.begin() + static_cast<std::ptrdiff_t>(top.hash_start),
                                    hashes_.end());
                shape.distinct = top.distinct;
            }
            hashes_.resize(top.hash_start);
            if (top.table != no_table)
                --tables_used_;
        }
    }

    [[nodiscard]] Value take() { return std::move(result_); }

private:
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
    static constexpr std::uint32_t no_table = static_cast<std::uint32_t>(-1);
    // Members past which an object's keys are looked up in a table, not scanned.
    static constexpr std::size_t scan_limit = 16;
    // The most room a container opens with: a long one grows from there, and a
    // short one after a long one reserves little it does not use.
    static constexpr std::size_t max_guess = 1024;

    struct Frame {
        std::vector<Member>* members = nullptr; // an object's, or
        Array* elements = nullptr;              // an array's
        std::size_t hash_start = 0;             // the object's first key hash in hashes_
        std::size_t replace = npos;             // LastWins: the member the coming value replaces
        std::string_view key;                   // the coming member's, until it is made
        std::uint64_t kind = 0;                 // what guess() files it under
        std::uint32_t table = no_table;
        std::span<std::uint64_t const> shape; // the previous object's at this depth, when usable
        bool in_shape = true;                 // every key so far matched the shape
        bool distinct = true;                 // no two key hashes alike
    };

    // The key hashes of the last object closed at a depth.
    struct Shape {
        std::vector<std::uint64_t> hashes;
        bool distinct = false;
    };

    // Puts the next value where it goes: the root, a new element, a new member
    // (made in place from its key and the value) or the member it replaces.
    template <class T>
    Value& place(T&& value) {
        if (frames_.empty()) {
            result_ = Value(std::forward<T>(value));
            return result_;
        }
        Frame const& top = frames_.back();
        if (top.elements)
            return top.elements->emplace_back(std::forward<T>(value));
        if (top.replace != npos) {
            Value& earlier = (*top.members)[top.replace].value;
            earlier = Value(std::forward<T>(value));
            return earlier;
        }
        return top.members->emplace_back(KeyText{top.key}, std::forward<T>(value)).value;
    }

    // Room for a new container: the larger of the last two of its kind.
    std::size_t guess(std::uint64_t kind) const {
        auto const& sizes = sizes_[(kind >> 32) % sizes_.size()];
        return std::max(sizes[0], sizes[1]);
    }

    void remember(std::uint64_t kind, std::size_t size) {
        auto& sizes = sizes_[(kind >> 32) % sizes_.size()];
        sizes[1] = sizes[0];
        sizes[0] = static_cast<std::uint16_t>(std::min(size, max_guess));
    }

    // The member of the innermost object named `key`, or npos. Its table, when it
    // is wide enough to want one, is made here, on its first lookup.
    std::size_t find(Frame& top, std::string_view key, std::uint64_t h) {
        auto const& members = *top.members;
        std::size_t count = hashes_.size() - top.hash_start;
        if (top.table == no_table && count > scan_limit) {
            if (tables_used_ == tables_.size())
                tables_.emplace_back();
            top.table = tables_used_++;
            rehash(top, std::bit_ceil(std::max<std::size_t>(64, count * 4)));
        }
        if (top.table == no_table) {
            for (std::size_t i = 0; i < count; ++i) {
                if (hashes_[top.hash_start + i] == h) {
                    if (members[i].key == key)
                        return i;
                    top.distinct = false;
                }
            }
            return npos;
        }
        auto const& table = tables_[top.table];
        std::size_t mask = table.size() - 1;
        for (std::size_t slot = h & mask; table[slot] != 0; slot = (slot + 1) & mask) {
            std::size_t i = table[slot] - 1;
            if (hashes_[top.hash_start + i] == h) {
                if (members[i].key == key)
                    return i;
                top.distinct = false;
            }
        }
        return npos;
    }

    // Enters the key hash just pushed in the object's table, growing it to stay
    // at most half full.
    void index_last(Frame const& top) {
        auto& table = tables_[top.table];
        std::size_t count = hashes_.size() - top.hash_start;
        if (count * 2 > table.size())
            rehash(top, table.size() * 2);
        else
            insert(table, hashes_.back(), count);
    }

    void rehash(Frame const& top, std::size_t size) {
        auto& table = tables_[top.table];
        table.assign(size, 0);
        for (std::size_t i = top.hash_start; i < hashes_.size(); ++i)
            insert(table, hashes_[i], i - top.hash_start + 1);
    }

    static void insert(std::vector<std::uint32_t>& table, std::uint64_t h, std::size_t entry) {
        std::size_t mask = table.size() - 1;
        std::size_t slot = h & mask;
        while (table[slot] != 0)
            slot = (slot + 1) & mask;
        table[slot] = static_cast<std::uint32_t>(entry);
    }

    DuplicateKeys policy_;
    std::vector<Frame> frames_;
    std::vector<std::uint64_t> hashes_; // the open objects' key hashes, unless every member is kept
    std::vector<Shape> shapes_;         // by depth
    std::vector<std::vector<std::uint32_t>> tables_; // [0, tables_used_) belong to open objects
    std::uint32_t tables_used_ = 0;
    std::array<std::array<std::uint16_t, 2>, 256> sizes_{}; // by kind: entries of the last two closed
    Value result_;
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
    [[gnu::always_inline]] int skip_space() {
        // Compact text has no space between tokens.
        if (d.index_ < d.text_.size()) {
            auto c = static_cast<unsigned char>(d.text_[d.index_]);
            if (c > ' ')
                return c;
        }
        return skip_space_run();
    }

    // Pretty-printed text puts a line break and an indent between tokens: the
    // run is passed a block at a time.
    int skip_space_run() {
        auto const* p = reinterpret_cast<unsigned char const*>(d.text_.data());
        std::size_t n = d.text_.size();
        std::size_t i = d.index_;
#if defined(__SSE2__)
        for (; i + block_size <= n; i += block_size) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<__m128i const*>(p + i));
            __m128i space = _mm_or_si128(
                _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))),
                _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\t')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\r'))));
            auto other = static_cast<std::uint32_t>(~_mm_movemask_epi8(space)) & 0xFFFFu;
            if (other != 0) {
                i += static_cast<std::size_t>(std::countr_zero(other));
                d.index_ = i;
                return p[i];
            }
        }
#endif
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

    // The common number, an integer of at most 18 digits, read inline; false
    // leaves the cursor for number() to read anything else.
    [[gnu::always_inline]] bool plain_integer(Number& out) {
        auto const* p = reinterpret_cast<unsigned char const*>(d.text_.data());
        std::size_t n = d.text_.size();
        std::size_t i = d.index_;
        bool negative = p[i] == '-';
        i += negative;
        std::size_t first = i;
        std::uint64_t value = 0;
        while (i < n && is_digit(p[i]) && i - first < 18)
            value = value * 10 + (p[i++] - '0');
        std::size_t digits = i - first;
        // Left to number(): no digits, a leading zero, -0, more digits, a fraction or an exponent.
        if (digits == 0 || (p[first] == '0' && (digits > 1 || negative)))
            return false;
        if (i < n && (is_digit(p[i]) || p[i] == '.' || p[i] == 'e' || p[i] == 'E'))
            return false;
        out =
            negative ? Number::from_signed(-static_cast<std::int64_t>(value)) : Number::from_unsigned(value);
        d.index_ = i;
        return true;
    }

    // A number at the cursor (its first byte is '-' or a digit).
    [[gnu::noinline]] Result<Number> number() {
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
        // The fraction's digits continue the significand while it stays exact.
        bool digits_exact = !overflow;
        long long fraction_digits = 0;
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
                if (digits_exact) {
                    if (significand > (std::numeric_limits<std::uint64_t>::max() - 9) / 10)
                        digits_exact = false;
                    else
                        significand = significand * 10 + (p[i] - '0');
                    ++fraction_digits;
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
        // A significand and a power of ten that doubles hold exactly give the
        // correctly rounded value in one multiplication or division.
        long long scale = exponent - fraction_digits;
        if (digits_exact && significand <= (std::uint64_t{1} << 53) && scale >= -22 && scale <= 22) {
            double exact = static_cast<double>(significand);
            exact = scale < 0 ? exact / exact_powers_of_ten[-scale] : exact * exact_powers_of_ten[scale];
            return Number::from_float(negative ? -exact : exact);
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

    // The common string, plain text closed within a few blocks, read without the
    // full scanner's setup; false leaves the cursor for string() to read it.
    [[gnu::always_inline]] bool plain_string(std::string_view& out, StringMode mode) {
        auto const* p = reinterpret_cast<unsigned char const*>(d.text_.data());
        std::size_t n = d.text_.size();
        std::size_t start = d.index_ + 1;
        for (std::size_t i = start; i + block_size <= n && i - start < 4 * block_size; i += block_size) {
            auto mask = special_bytes(p + i, mode == StringMode::Read);
            if (mask != 0) {
                i += first_special(mask);
                if (p[i] != '"')
                    return false;
                d.index_ = i + 1;
                out = std::string_view(d.text_.data() + start, i - start);
                return true;
            }
        }
        return false;
    }

    // A string whose opening quote is at the cursor. Read: escapes resolved into
    // `scratch` when there are any (the view points into the text otherwise) and
    // UTF-8 checked; Skip: only the syntax is checked.
    [[gnu::noinline]] Result<std::string_view> string(std::string& scratch, StringMode mode) {
        auto const* p = reinterpret_cast<unsigned char const*>(d.text_.data());
        std::size_t n = d.text_.size();
        std::size_t i = d.index_ + 1;
        std::size_t run = i;
        bool validate = mode == StringMode::Read;
        bool escaped = false;
        bool bad_utf8 = false;
        while (true) {
            while (true) {
                if (i + block_size > n) {
                    while (i < n && string_table.cls[p[i]] == 0)
                        ++i;
                    break;
                }
                auto mask = special_bytes(p + i, validate);
                if (mask != 0) {
                    i += first_special(mask);
                    break;
                }
                i += block_size;
            }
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

    // What the machine keeps when it builds nothing: the open brackets and,
    // when repeated keys are refused, the key hashes of the open objects. A
    // hash met twice in one object is no verdict yet (two keys may share
    // one): the caller reads the value again in full.
    struct Brackets {
        explicit Brackets(DuplicateKeys policy) : hash_keys(policy == DuplicateKeys::Refuse) {}
        std::string open;
        bool hash_keys;
        struct Keys {
            std::size_t start; // the object's first hash in `hashes`
            std::size_t table; // its set in `tables` once it is wide, else npos
        };
        std::vector<std::uint64_t> hashes;
        std::vector<Keys> objects;
        std::vector<std::unordered_set<std::uint64_t>> tables; // [0, tables_used) belong to open objects
        std::size_t tables_used = 0;
        static constexpr std::size_t npos = static_cast<std::size_t>(-1);
        // Keys past which an object's hashes are looked up in a set, not scanned.
        static constexpr std::size_t scan_limit = 16;

        void begin_object() { objects.push_back({hashes.size(), npos}); }
        void end_object() {
            Keys const top = objects.back();
            objects.pop_back();
            hashes.resize(top.start);
            if (top.table != npos)
                --tables_used;
        }
        // False when the innermost object already holds a key of this hash.
        [[nodiscard]] bool key(std::uint64_t h) {
            Keys& top = objects.back();
            if (top.table == npos) {
                for (std::size_t i = top.start; i < hashes.size(); ++i) {
                    if (hashes[i] == h)
                        return false;
                }
                hashes.push_back(h);
                if (hashes.size() - top.start > scan_limit) {
                    if (tables_used == tables.size())
                        tables.emplace_back();
                    top.table = tables_used++;
                    auto& table = tables[top.table];
                    table.clear();
                    table.insert(hashes.begin() + static_cast<std::ptrdiff_t>(top.start), hashes.end());
                }
                return true;
            }
            return tables[top.table].insert(h).second;
        }
    };

    // Set by a skip that met one key hash twice in an object.
    bool repeated_hash = false;

    // Build: make the Value; CountDepth: spend the depth budget; Check: strings
    // fully checked (UTF-8, surrogates) even when not built.
    template <bool Build, bool CountDepth, bool Check = Build>
    Result<Value> machine() {
        constexpr StringMode strings = Build || Check ? StringMode::Read : StringMode::Skip;
        std::conditional_t<Build, ValueBuilder, Brackets> build(d.options_.duplicate_keys);
        auto& brackets = build;
        std::uint32_t const base_depth = d.depth_;
        auto depth = [&]() -> std::size_t {
            if constexpr (Build)
                return build.depth();
            else
                return brackets.open.size();
        };
        auto top_is_object = [&]() {
            if constexpr (Build)
                return build.in_object();
            else
                return brackets.open.back() == '{';
        };
        auto open = [&](bool object) -> Result<void> {
            if constexpr (CountDepth) {
                if (base_depth + depth() >= d.options_.depth_limit)
                    return std::unexpected(error_peek(recursion_limit));
            }
            ++d.index_;
            if constexpr (Build) {
                build.open(object);
            } else {
                brackets.open.push_back(object ? '{' : '[');
                if (object && brackets.hash_keys)
                    brackets.begin_object();
            }
            return {};
        };
        auto close = [&]() {
            ++d.index_;
            if constexpr (Build) {
                build.close();
            } else {
                if (brackets.open.back() == '{' && brackets.hash_keys)
                    brackets.end_object();
                brackets.open.pop_back();
            }
        };
        // Reads a key at the cursor (a quotation mark) and its colon.
        auto key = [&]() -> Result<void> {
            std::string_view view;
            if (!plain_string(view, strings))
                view = TRY(string(d.key_scratch_, strings));
            if constexpr (Build) {
                if (!build.key(view))
                    return std::unexpected(
                        error_here(std::string("duplicate field `").append(view).append("`")));
            } else {
                if (brackets.hash_keys && !brackets.key(key_hash(view))) {
                    repeated_hash = true;
                    return std::unexpected(error_here("repeated key hash"));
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
                    build.put(nullptr);
                break;
            case 't':
                TRY(literal("true"));
                if constexpr (Build)
                    build.put(true);
                break;
            case 'f':
                TRY(literal("false"));
                if constexpr (Build)
                    build.put(false);
                break;
            case '"': {
                std::string_view view;
                if (!plain_string(view, strings))
                    view = TRY(string(d.scratch_, strings));
                if constexpr (Build)
                    build.put(view);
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
                    Number number_value;
                    if (!plain_integer(number_value))
                        number_value = TRY(number());
                    if constexpr (Build)
                        build.put(number_value);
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
                if (depth() == 0) {
                    if constexpr (Build)
                        return build.take();
                    else
                        return Value();
                }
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
    // Checked as validate() checks it (UTF-8, escapes, surrogates, the depth
    // from the root, repeated keys when they are refused), so a text that
    // validate() refuses is never taken because the bad part was skipped.
    std::size_t const start = index_;
    bool const colon = colon_pending_;
    auto skipped = a.machine<false, true, true>();
    if (skipped)
        return {};
    if (!a.repeated_hash)
        return std::unexpected(std::move(skipped.error()));
    // Two keys of one hash in one object: a read in full tells a repeated
    // key, with its own error, from two keys that only share a hash.
    index_ = start;
    colon_pending_ = colon;
    TRY((a.machine<true, true>()));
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
