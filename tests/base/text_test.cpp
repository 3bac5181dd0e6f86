/*
 * Pins down the text helpers with fixed inputs and exact expected bytes: UTF-8, white space, case
 * mapping, percent-encoding, Base64 and hashing. Many tests walk a table, so a new case is usually
 * one more row. Non-ASCII text is mostly written as byte escapes, which keeps malformed sequences
 * expressible and shows the length of each character. Where strict and lenient decoders both
 * exist, the same kind of broken input is given to each to show how they differ.
 */
#include "base/text.hpp"
#include "base/unicode_tables.hpp"

#include <gtest/gtest.h>

namespace roost {
namespace {

using namespace std::string_literals;

const std::string R = "\xEF\xBF\xBD"; // U+FFFD in UTF-8

// One input with the results expected from five functions. The error holds the index of the first
// bad byte and the length of the bad sequence; a missing length means the input ended inside a
// character. The scalar count includes each replacement character as one.
struct Utf8Case {
    const char* name;
    std::string bytes;
    std::optional<Utf8Error> error; // empty: valid
    std::string lossy;
    std::size_t scalars;
};

class Utf8Cases : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Cases, ValidationLossyDecodingAndCounting) {
    auto const& c = GetParam();
    auto const result = utf8_validate(c.bytes);
    if (c.error) {
        // Must stop the test here, since the next line reads an error that exists only on failure.
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), *c.error);
    } else {
        EXPECT_TRUE(result.has_value());
    }
    EXPECT_EQ(is_valid_utf8(c.bytes), !c.error.has_value());
    EXPECT_EQ(utf8_decode_lossy(c.bytes), c.lossy);
    EXPECT_EQ(utf8_scalar_count(c.bytes), c.scalars);
    EXPECT_EQ(utf8_to_scalars(c.bytes).size(), c.scalars);
    // Lossy output has to be valid UTF-8 whatever went in.
    EXPECT_TRUE(is_valid_utf8(utf8_decode_lossy(c.bytes)));
}

// A sequence that starts correctly and then breaks off becomes one replacement: E2 82 before x
// gives an error of length 2 and one U+FFFD. A byte that cannot follow its lead splits them: E0 80
// 80 gives three, because E0 needs A0 to BF next. In the last row the bytes divide as 61, F1 80
// 80, E1 80, C2, 62, 80, 63, 80, BF, 64, which makes 10 scalars. The row names become test names,
// so they must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, Utf8Cases,
    ::testing::Values(Utf8Case{"empty", "", std::nullopt, "", 0},
                      Utf8Case{"ascii", "abc", std::nullopt, "abc", 3},
                      Utf8Case{"two_byte", "\xC3\xA9", std::nullopt, "\xC3\xA9", 1},
                      Utf8Case{"four_byte", "\xF0\x9F\x98\x80", std::nullopt, "\xF0\x9F\x98\x80", 1},
                      Utf8Case{"largest_scalar", "\xF4\x8F\xBF\xBF", std::nullopt, "\xF4\x8F\xBF\xBF", 1},
                      Utf8Case{"nul_byte", "a\0b"s, std::nullopt, "a\0b"s, 3},
                      Utf8Case{"overlong_two_byte", "\xC0\x80", Utf8Error{0, 1}, R + R, 2},
                      Utf8Case{"overlong_c1", "\xC1\xBF", Utf8Error{0, 1}, R + R, 2},
                      Utf8Case{"overlong_three_byte", "\xE0\x80\x80", Utf8Error{0, 1}, R + R + R, 3},
                      Utf8Case{"overlong_four_byte", "\xF0\x80\x80\x80", Utf8Error{0, 1}, R + R + R + R, 4},
                      Utf8Case{"surrogate_high", "\xED\xA0\x80", Utf8Error{0, 1}, R + R + R, 3},
                      Utf8Case{"surrogate_low", "x\xED\xBF\xBF", Utf8Error{1, 1}, "x" + R + R + R, 4},
                      Utf8Case{"above_max", "\xF4\x90\x80\x80", Utf8Error{0, 1}, R + R + R + R, 4},
                      Utf8Case{"lead_f5", "\xF5\x80", Utf8Error{0, 1}, R + R, 2},
                      Utf8Case{"byte_ff", "\xFF", Utf8Error{0, 1}, R, 1},
                      Utf8Case{"lone_continuation", "ab\x80", Utf8Error{2, 1}, "ab" + R, 3},
                      Utf8Case{"truncated_at_end", "a\xE2\x82", Utf8Error{1, std::nullopt}, "a" + R, 2},
                      Utf8Case{"truncated_four_at_end", "\xF0\x9F\x98", Utf8Error{0, std::nullopt}, R, 1},
                      Utf8Case{"lead_alone_at_end", "abc\xC3", Utf8Error{3, std::nullopt}, "abc" + R, 4},
                      Utf8Case{"truncated_then_ascii", "\xE2\x82x", Utf8Error{0, 2}, R + "x", 2},
                      Utf8Case{"truncated_four_then_ascii", "\xF0\x9F\x98x", Utf8Error{0, 3}, R + "x", 2},
                      Utf8Case{"truncated_then_lead", "\xE2\x82\xE2\x82\xAC", Utf8Error{0, 2},
                               R + "\xE2\x82\xAC", 2},
                      // The example of maximal subparts in the Unicode standard (chapter 3).
                      Utf8Case{"standard_example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
                               Utf8Error{1, 3}, "a" + R + R + R + "b" + R + "c" + R + R + "d", 10}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Utf8, ErrorMessagesNameTheSequenceAndIndex) {
    // The index counts bytes from 0. Without a length the message says incomplete, since more
    // input could still finish the character.
    EXPECT_EQ(utf8_error_message(Utf8Error{1, 3}), "invalid utf-8 sequence of 3 bytes from index 1");
    EXPECT_EQ(utf8_error_message(Utf8Error{7, std::nullopt}), "incomplete utf-8 byte sequence from index 7");
}

TEST(Utf8, PrefixCutsOnScalarBoundaries) {
    std::string const text = "a\xC3\xA9\xF0\x9F\x98\x80z"; // a é 😀 z
    // The limit counts scalars, not bytes: 2 keeps three bytes and 3 keeps seven. A limit beyond
    // the end returns the whole text.
    EXPECT_EQ(utf8_prefix(text, 0), "");
    EXPECT_EQ(utf8_prefix(text, 2), "a\xC3\xA9");
    EXPECT_EQ(utf8_prefix(text, 3), "a\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(utf8_prefix(text, 99), text);
}

TEST(Utf8, EncodeRoundTripsAndRefusesNonScalars) {
    // Covers each encoded length from one to four bytes, with the lowest and the highest scalar as
    // the ends of the range.
    for (char32_t scalar : {U'\0', U'A', U'\u00E9', U'\u20AC', U'\U0001F600', U'\U0010FFFF'}) {
        auto const encoded = utf8_encode(scalar);
        auto const decoded = utf8_decode_at(encoded, 0);
        EXPECT_TRUE(decoded.valid);
        EXPECT_EQ(decoded.scalar, scalar);
        EXPECT_EQ(decoded.length, encoded.size());
    }
    // A surrogate and the first value past U+10FFFF have no UTF-8 form, so both are encoded as
    // U+FFFD.
    EXPECT_EQ(utf8_encode(0xD800), R);
    EXPECT_EQ(utf8_encode(0x110000), R);
}

TEST(WhiteSpace, TrimsUnicodeWhiteSpaceOnly) {
    struct Case {
        std::string in;
        std::string out;
    };
    // Only the ends are trimmed, so " a b " keeps its inner space. Multi-byte spaces must be
    // removed whole, and a text made of nothing else becomes empty.
    Case const cases[] = {
        {"", ""},
        {"  x  ", "x"},
        {"\t\n\v\f\r x", "x"},
        {"\xC2\xA0x\xC2\xA0", "x"},                                 // U+00A0 no-break space
        {"\xE3\x80\x80x\xE3\x80\x80", "x"},                         // U+3000 ideographic space
        {"\xE2\x80\xA8x\xE2\x80\xA9", "x"},                         // U+2028 / U+2029
        {"\xC2\x85x\xC2\x85", "x"},                                 // U+0085 next line
        {"\xE1\x9A\x80x\xE2\x80\xAF\xE2\x81\x9F", "x"},             // U+1680, U+202F, U+205F
        {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"}, // U+200B is not white space
        {"\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},                         // nor is U+FEFF
        {"\xE1\xA0\x8Ex", "\xE1\xA0\x8Ex"},                         // nor U+180E since Unicode 6.3
        {" a b ", "a b"},
        {" \xA0 ", "\xA0"}, // a stray byte is kept, never taken for U+00A0
        {"\xC2\xA0\xC2\xA0", ""},
    };
    for (auto const& c : cases)
        EXPECT_EQ(trim_white_space(c.in), c.out) << c.in;

    EXPECT_EQ(trim_white_space_start(" \xC2\xA0x "), "x ");
    EXPECT_EQ(trim_white_space_end(" x\xE3\x80\x80"), " x");
}

TEST(WhiteSpace, SplitsOnRunsAndKnowsBlankTexts) {
    using Words = std::vector<std::string_view>;
    EXPECT_EQ(split_white_space(""), Words{});
    EXPECT_EQ(split_white_space(" \xC2\xA0 "), Words{});
    // Two spaces count as one gap, U+3000 separates like a space, and the trailing line break adds
    // no empty word.
    EXPECT_EQ(split_white_space("GET  /auth/done?x=1\xE3\x80\x80HTTP/1.1\r\n"),
              (Words{"GET", "/auth/done?x=1", "HTTP/1.1"}));
    EXPECT_EQ(split_white_space("a\xE2\x80\x8B b"), (Words{"a\xE2\x80\x8B", "b"}));

    // An empty text is blank too, while a zero width space counts as content.
    EXPECT_TRUE(is_blank(""));
    EXPECT_TRUE(is_blank(" \t\xE2\x80\xA8"));
    EXPECT_FALSE(is_blank(" \xE2\x80\x8B "));
}

TEST(WhiteSpace, PropertyTableMatchesTheStandardList) {
    std::u32string const expected =
        U"\u0009\u000A\u000B\u000C\u000D\u0020\u0085\u00A0\u1680\u2000\u2001\u2002"
        U"\u2003\u2004\u2005\u2006\u2007\u2008\u2009\u200A\u2028\u2029\u202F\u205F"
        U"\u3000";
    std::u32string found;
    // Visits every code point, so a wrongly added character fails the test as surely as a missing
    // one. The expected list has to stay in ascending order, because found is filled that way.
    for (char32_t c = 0; c < 0x110000; ++c)
        if (is_white_space(c))
            found.push_back(c);
    EXPECT_EQ(found, expected);
}

TEST(AsciiCase, FoldsOnlyAsciiLetters) {
    EXPECT_EQ(ascii_lowercase("AbC-\xC3\x89"), "abc-\xC3\x89");
    EXPECT_EQ(ascii_uppercase("aBc-\xC3\xA9"), "ABC-\xC3\xA9");
    EXPECT_TRUE(ascii_equal_ignoring_case("Secondary", "secondary"));
    // É and é end in 89 and A9, which differ only in the bit that separates ASCII cases. A
    // comparison that ignored this bit in every byte would call them equal.
    EXPECT_FALSE(ascii_equal_ignoring_case("\xC3\x89", "\xC3\xA9"));
    EXPECT_FALSE(ascii_equal_ignoring_case("ab", "abc"));
}

// Full mapping may change the length: one character can become two or three. The word with ß is
// split into two literals because the following e is a hex digit and would be read as part of the
// escape.
TEST(UnicodeCase, FullUppercase) {
    struct Case {
        std::string in;
        std::string out;
    };
    Case const cases[] = {
        {"zone-towers-1", "ZONE-TOWERS-1"},
        {"stra\xC3\x9F"
         "e",
         "STRASSE"},                              // ß → SS
        {"\xC7\x86", "\xC7\x84"},                 // U+01C6 → U+01C4
        {"\xC7\x85", "\xC7\x84"},                 // U+01C5 (title case) → U+01C4
        {"i", "I"},                               // no language rules
        {"\xC5\x89", "\xCA\xBCN"},                // U+0149 → U+02BC N
        {"\xCE\x90", "\xCE\x99\xCC\x88\xCC\x81"}, // U+0390 → three characters
        {"\xEF\xAC\x83", "FFI"},                  // U+FB03
        {"\xCF\x83\xCF\x82", "\xCE\xA3\xCE\xA3"}, // σς → ΣΣ
        {"\xE1\xBE\x80", "\xE1\xBC\x88\xCE\x99"}, // U+1F80 → U+1F08 U+0399
        {"\xE2\x85\xB0", "\xE2\x85\xA0"},         // small roman numeral one
        {"\xF0\x90\x90\xA8", "\xF0\x90\x90\x80"}, // Deseret, outside the BMP
        {"12 \xE4\xB8\xAD", "12 \xE4\xB8\xAD"},   // caseless
        {"\xFF", R},                              // invalid input is decoded lossily
    };
    for (auto const& c : cases)
        EXPECT_EQ(to_uppercase(c.in), c.out) << c.in;
}

TEST(UnicodeCase, LowercaseAndFolding) {
    EXPECT_EQ(to_lowercase("\xC4\xB0"), "i\xCC\x87");                // U+0130 → i + U+0307
    EXPECT_EQ(to_lowercase("\xCE\x91\xCE\xA3"), "\xCE\xB1\xCF\x83"); // no final-sigma rule
    EXPECT_EQ(to_lowercase("ABC\xC3\x89"), "abc\xC3\xA9");
    // The simple functions return exactly one scalar for one scalar. That is why ß stays as it is
    // here, while to_uppercase() above turns it into SS.
    EXPECT_EQ(simple_lowercase(U'\u1E9E'), U'\u00DF');
    EXPECT_EQ(simple_uppercase(U'\u00DF'), U'\u00DF'); // no one-to-one mapping
    EXPECT_EQ(simple_uppercase(U'\u01C5'), U'\u01C4');
    EXPECT_EQ(simple_case_fold(U'\u212A'), U'k');      // Kelvin sign
    EXPECT_EQ(simple_case_fold(U'\u1E9E'), U'\u00DF'); // status S
    EXPECT_EQ(simple_case_fold(U'\u00DF'), U'\u00DF');
    // The text form folds both capital sigma and final sigma to the ordinary small sigma, so the
    // two compare equal after folding.
    EXPECT_EQ(simple_case_fold("\xCE\xA3\xCF\x82"), "\xCF\x83\xCF\x83");
}

TEST(UnicodeCase, TablesHoldTheUnicode17Sets) {
    // SpecialCasing 17.0 gives 102 characters an unconditional upper-case
    // mapping of two or three characters.
    std::size_t multi = 0;
    // Entries that map to a single character may be in this table too; they are left out of the
    // count.
    for (auto const& entry : unicode::special_upper_mappings())
        multi += entry.count > 1 ? 1 : 0;
    EXPECT_EQ(multi, 102u);
    // Ascending order of from is what a binary search over such a table needs, so a new entry has
    // to go in at its sorted place.
    for (auto table : {unicode::simple_upper_mappings(), unicode::simple_lower_mappings(),
                       unicode::simple_fold_mappings()})
        EXPECT_TRUE(std::is_sorted(table.begin(), table.end(),
                                   [](auto const& a, auto const& b) { return a.from < b.from; }));
}

TEST(PercentEncoding, ComponentAndFormEncoding) {
    EXPECT_EQ(percent_encode_component("AZaz09-._~"), "AZaz09-._~");
    // A space becomes %20 here and a plus in the form encoding below. Escapes use upper-case hex
    // digits.
    EXPECT_EQ(percent_encode_component("a b/c?d#e&f=g+h%"), "a%20b%2Fc%3Fd%23e%26f%3Dg%2Bh%25");
    EXPECT_EQ(percent_encode_component("http://127.0.0.1:"), "http%3A%2F%2F127.0.0.1%3A");
    // Encoding works byte by byte, so the two bytes of ü give two escapes.
    EXPECT_EQ(percent_encode_component("\xC3\xBC\x7F\x01"), "%C3%BC%7F%01");

    EXPECT_EQ(form_urlencode("a b"), "a+b");
    EXPECT_EQ(form_urlencode("w1,w2"), "w1%2Cw2");
    // The two encodings differ in more than the space: the form variant leaves the asterisk alone
    // but escapes the tilde.
    EXPECT_EQ(form_urlencode("*-._~"), "*-._%7E");
    EXPECT_EQ(form_urlencode("a+b=c&d"), "a%2Bb%3Dc%26d");
    EXPECT_EQ(form_urlencode("\xC3\xA9"), "%C3%A9");
    EXPECT_EQ(form_urlencode(""), "");
}

TEST(PercentEncoding, DecodeRefusesBrokenEscapes) {
    // Lower-case hex digits are accepted, although the encoders do not produce them.
    EXPECT_EQ(percent_decode("a%20b%2f%C3%A9"), "a b/\xC3\xA9");
    EXPECT_EQ(percent_decode("a+b"), "a+b");
    EXPECT_EQ(percent_decode("a+b", PlusIsSpace::Yes), "a b");
    // The text travels as x+y%2C%2B%7E. The plus must be turned into a space without touching the
    // one that comes out of %2B, or the round trip would lose it.
    EXPECT_EQ(percent_decode(form_urlencode("x y,+~"), PlusIsSpace::Yes), "x y,+~");
    EXPECT_EQ(percent_decode("%"), std::nullopt);
    EXPECT_EQ(percent_decode("%4"), std::nullopt);
    EXPECT_EQ(percent_decode("%zz"), std::nullopt);
    // A broken escape rejects the whole text; the good part before it is not returned.
    EXPECT_EQ(percent_decode("ab%4"), std::nullopt);
}

TEST(PercentEncoding, LenientDecodeKeepsBrokenEscapesAndQueryValuesUseIt) {
    // A percent sign without two hex digits after it is copied as it stands, and decoding goes on
    // behind it.
    EXPECT_EQ(percent_decode_lenient("a%20b%zz%4%"), "a b%zz%4%");
    EXPECT_EQ(percent_decode_lenient("%41%4"), "A%4");
    EXPECT_EQ(percent_decode_lenient("a+b"), "a+b");

    struct Case {
        std::string_view query, key;
        std::optional<std::string> value;
    };
    // The first pair with the key wins, but a bare name without an equals sign is passed over, so
    // flag&flag=on gives on. An empty value is distinct from a missing key. Keys are compared
    // undecoded, so k%65y does not match key, while values are decoded leniently with plus as
    // space.
    Case const cases[] = {
        {"to=http%3A%2F%2F127.0.0.1%3A9&x=1", "to", "http://127.0.0.1:9"},
        {"a=1&a=2", "a", "1"},
        {"q=a+b%2B", "q", "a b+"},
        {"flag&flag=on", "flag", "on"},
        {"key=", "key", ""},
        {"bad=%zz", "bad", "%zz"},
        {"k%65y=1", "key", std::nullopt},
        {"", "key", std::nullopt},
    };
    for (auto const& c : cases)
        EXPECT_EQ(form_query_value(c.query, c.key), c.value) << c.query;
}

TEST(Base64, EncodesAndDecodesTheStandardAlphabetStrictly) {
    // The byte of f is 01100110, cut into 011001 and 100000, that is 25 and 32, or Z and g; two
    // padding signs fill the group of four. The last pair reaches values 62 and 63, where the
    // standard and URL alphabets differ.
    std::pair<std::string, std::string> const vectors[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foobar", "Zm9vYmFy"}, {"\xFB\xFF", "+/8="},
    };
    for (auto const& [bytes, text] : vectors) {
        EXPECT_EQ(base64_encode(bytes), text);
        EXPECT_EQ(base64_decode(text), bytes);
    }
    // In turn: missing padding, letters of the URL alphabet, a foreign character, and data after
    // the padding.
    for (std::string_view bad : {"Zg", "-_8=", "Zm9v!", "Zg==Zg=="})
        EXPECT_EQ(base64_decode(bad), std::nullopt) << bad;
}

TEST(Base64url, EncodesTheRfcVectors) {
    std::pair<std::string, std::string> const vectors[] = {
        {"", ""},           {"f", "Zg"},          {"fo", "Zm8"},          {"foo", "Zm9v"},
        {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"}, {"foobar", "Zm9vYmFy"}, {"\xFB\xFF", "-_8"},
    };
    for (auto const& [bytes, text] : vectors) {
        EXPECT_EQ(base64url_encode(bytes), text);
        EXPECT_EQ(base64url_decode(text), bytes);
        // On clean unpadded input the lenient decoder must agree with the strict one.
        EXPECT_EQ(base64url_decode_until_padding(text), bytes);
    }
    EXPECT_EQ(base64url_encode("f", Base64Padding::Yes), "Zg==");
    EXPECT_EQ(base64url_decode("Zg==", Base64Padding::Yes), "f");
    // 18 bytes are 144 bits, which is exactly 24 characters of 6 bits, so nothing is left over.
    EXPECT_EQ(base64url_encode(std::string(18, '\x5A')).size(), 24u);
}

TEST(Base64url, StrictAndLenientDecoding) {
    // The h stands for 100001, of which the byte f needs only the first two bits; the leftover
    // 0001 would be lost without notice.
    EXPECT_EQ(base64url_decode("Zh"), std::nullopt);   // non-zero leftover bits
    EXPECT_EQ(base64url_decode("Z"), std::nullopt);    // impossible length
    EXPECT_EQ(base64url_decode("Zg=="), std::nullopt); // padding where none belongs
    EXPECT_EQ(base64url_decode("Zm+v"), std::nullopt); // standard alphabet
    EXPECT_EQ(base64url_decode("Zm9v "), std::nullopt);

    // The lenient form drops leftover bits, stops at the first padding sign and ignores what
    // follows it. A single character holds only 6 bits and so gives no byte. A letter outside the
    // URL alphabet is still refused.
    EXPECT_EQ(base64url_decode_until_padding("Zh"), "f");
    EXPECT_EQ(base64url_decode_until_padding("Zg==junk!"), "f");
    EXPECT_EQ(base64url_decode_until_padding("Z"), "");
    EXPECT_EQ(base64url_decode_until_padding("Zm+v"), std::nullopt);
}

TEST(Fnv1a64, KnownVectors) {
    // Checked while compiling, which also requires the function to stay constexpr. With no input
    // the result is the starting value itself.
    static_assert(fnv1a_64("") == 0xcbf29ce484222325ULL);
    EXPECT_EQ(fnv1a_64("a"), 0xaf63dc4c8601ec8cULL);
    EXPECT_EQ(fnv1a_64("foobar"), 0x85944171f73967e8ULL);
    // The second argument replaces the starting value, so the same text gives a different hash.
    EXPECT_EQ(fnv1a_64("a", 0x84222325cbf29ce4ULL), 0x789e3e398d3ff5ffULL);
    // A zero byte is hashed like any other, so the length of the text counts and not a terminator.
    EXPECT_EQ(fnv1a_64("\0"s), fnv1a_64(std::string_view("\0", 1)));
    EXPECT_NE(fnv1a_64("\0"s), fnv1a_64(""));
    // Lower-case digits, padded with zeros to 16 places, so each 64-bit value gives a text of the
    // same length.
    EXPECT_EQ(hex16(0xaf63dc4c8601ec8cULL), "af63dc4c8601ec8c");
    EXPECT_EQ(hex16(1), "0000000000000001");
}

} // namespace
} // namespace roost
