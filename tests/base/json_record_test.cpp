/*
 * Checks that a record declared as a table of entries decodes JSON as a hand-written field
 * callback does, and that shape options, nested members and word lists behave as declared. The
 * central test runs a table of inputs through both readers of Note, comparing accepted values,
 * refusal messages with their positions, and messages from the value path. Smaller records then
 * vary one rule at a time and pin the exact error text. Compile-time checks at the end cover
 * refused declarations and the field list built from the entries, so part of the coverage is a
 * successful build.
 */
#include "base/helpers/json_error_text.hpp"
#include "base/json.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace json = roost::json;

namespace {

using roost::test::text_error;
using roost::test::value_error;

// A nested record with its own json_decode.
struct Pin {
    double x = 0;
    double y = 0;
    bool operator==(Pin const&) const = default;
};

// Entry order is also the order of the array form: `[1,2]` gives x = 1, y = 2, while the object
// `{"y":2,"x":1}` gives the same Pin because members are matched by name.
constexpr auto pin_record =
    json::record<Pin>({"Pin"}, json::required("x", &Pin::x), json::required("y", &Pin::y));

json::Result<void> json_decode(json::Decoder& d, Pin& p) {
    return json::read_record(d, pin_record, p);
}

// Kept in place: a field the input leaves out keeps what the outer record set.
struct Style {
    // Differs on purpose from the "blue", 2 that Note sets. Reading `{"width":5}` into Note's
    // style must give {"blue", 5}; a reader that began from a fresh Style would give {"red", 5}.
    std::string color = "red";
    std::uint32_t width = 1;
    bool operator==(Style const&) const = default;
};

constexpr auto style_record = json::record<Style>({"Style"}, json::defaulted("color", &Style::color),
                                                  json::defaulted("width", &Style::width));

json::Result<void> json_decode(json::Decoder& d, Style& s) {
    return json::read_record(d, style_record, s);
}

struct Note {
    std::string id{};                  // required
    std::uint16_t port = 80;           // defaulted, its own reader (a caller-named integer)
    std::optional<std::string> text{}; // optional
    std::optional<Pin> at{};           // optional nested record, may be null
    std::vector<Pin> path{};           // defaulted list of records
    Style style{"blue", 2};            // defaulted, read in place
    std::string span{};                // "a-b" from a two-element array: read into the whole record
    // Compares every member, so a test that expects one field to change also notices when another
    // one moved off its default.
    bool operator==(Note const&) const = default;
};

// Holds the field names, their presence and their readers in one constant. The order of the
// entries is what the seven-element array form follows, so moving one changes which position feeds
// which member.
constexpr auto note_record = json::record<Note>(
    {"Note"}, json::required("id", &Note::id),
    json::defaulted("port", &Note::port,
                    [](json::Decoder& d) -> json::Result<std::uint16_t> {
                        // The bound passed to the reader is what makes the narrowing lossless:
                        // 70000 is refused with "expected a port number" before the cast, which
                        // alone would wrap it to 4464.
                        return static_cast<std::uint16_t>(
                            TRY(json::read_unsigned(d, 65535, "a port number")));
                    }),
    json::optional("text", &Note::text), json::optional("at", &Note::at),
    json::defaulted("path", &Note::path), json::defaulted("style", &Note::style, json::in_place),
    json::defaulted("span", [](json::Decoder& d, Note& n) -> json::Result<void> {
        // The extra parentheses keep the comma inside the template arguments from splitting the
        // macro call into two arguments. The reader insists on two elements, so `[3,4]` becomes
        // "3-4" and `[1]` is refused.
        auto parts = TRY((json::read<std::array<std::int32_t, 2>>(d)));
        n.span = std::to_string(parts[0]) + "-" + std::to_string(parts[1]);
        return {};
    }));

json::Result<void> json_decode(json::Decoder& d, Note& n) {
    return json::read_record(d, note_record, n);
}

// The same record written out with the callback form: the declared form must
// read every input as it does.
constexpr json::Field note_fields[] = {
    {"id", json::Presence::Required}, {"port"}, {"text"}, {"at"}, {"path"}, {"style"}, {"span"}};

// Starts from a Note with its member initializers and fills in the fields that occur, so a field
// left out keeps its default. Any failure returns through TRY before the Note is handed back.
json::Result<Note> read_note_by_hand(json::Decoder& d) {
    Note n;
    TRY(json::read_record(
        d, {"Note", note_fields}, [&](json::Decoder& d, std::size_t i) -> json::Result<void> {
            // The index is the position in note_fields, so the cases and that array must be
            // changed together; a reorder of just one would send a value to the wrong member.
            switch (i) {
            case 0:
                n.id = TRY(json::read_string(d));
                break;
            case 1:
                n.port = static_cast<std::uint16_t>(TRY(json::read_unsigned(d, 65535, "a port number")));
                break;
            case 2:
                // Reads the whole optional rather than a string, which is how `null` is accepted
                // and leaves the field empty.
                n.text = TRY(json::read<std::optional<std::string>>(d));
                break;
            case 3:
                n.at = TRY(json::read<std::optional<Pin>>(d));
                break;
            case 4:
                n.path = TRY(json::read<std::vector<Pin>>(d));
                break;
            case 5:
                // Decodes into the style already held by n. Assigning a newly read Style here
                // would lose the "blue", 2 set by Note for whatever the input omits.
                TRY(json_decode(d, n.style));
                break;
            case 6: {
                auto parts = TRY((json::read<std::array<std::int32_t, 2>>(d)));
                n.span = std::to_string(parts[0]) + "-" + std::to_string(parts[1]);
                break;
            }
            }
            return {};
        }));
    return n;
}

TEST(JsonRecord, EachPresenceReadsAsTheHandWrittenReader) {
    struct Case {
        std::string text;
        std::optional<Note> note; // accepted as
        std::string text_error;   // refused with (the value path drops the position)
    };
    // Beyond id, this carries the member initializers: port 80, style {"blue", 2}, and the rest
    // empty.
    Note const defaults{.id = "n"};
    std::vector<Case> const cases = {
        // Only the required member: the rest keep their values.
        {R"({"id":"n"})", defaults, ""},
        {R"({"port":8080,"id":"n","text":null,"at":null})", Note{.id = "n", .port = 8080}, ""},
        {R"({"id":"n","text":"t","at":{"y":2,"x":1},"path":[{"x":1,"y":2},{"x":3,"y":4}]})",
         Note{.id = "n", .text = "t", .at = Pin{1, 2}, .path = {{1, 2}, {3, 4}}}, ""},
        // In place: the nested record keeps what the outer one set for a field it leaves out.
        {R"({"id":"n","style":{"width":5}})", Note{.id = "n", .style = {"blue", 5}}, ""},
        {R"({"id":"n","span":[3,4],"other":{"deep":[1]}})", Note{.id = "n", .span = "3-4"}, ""},
        // The array form, in declaration order.
        {R"(["n",1,"t",[1,2],[],{},[0,1]])",
         Note{.id = "n", .port = 1, .text = "t", .at = Pin{1, 2}, .style = {"blue", 2}, .span = "0-1"}, ""},
        {R"({"text":"t"})", std::nullopt, "missing field `id` at line 1 column 12"},
        {R"({"id":"n","id":"m"})", std::nullopt, "duplicate field `id` at line 1 column 14"},
        {R"({"id":"n","port":70000})", std::nullopt,
         "invalid value: integer `70000`, expected a port number at line 1 column 22"},
        {R"({"id":"n","at":{"x":1}})", std::nullopt, "missing field `y` at line 1 column 22"},
        {R"({"id":"n","path":{"x":1}})", std::nullopt,
         "invalid type: map, expected a sequence at line 1 column 17"},
        {R"({"id":"n","style":{"width":-1}})", std::nullopt,
         "invalid value: integer `-1`, expected u32 at line 1 column 29"},
        {R"({"id":"n","span":[1]})", std::nullopt,
         "invalid length 1, expected an array of length 2 at line 1 column 20"},
        {R"(["n"])", std::nullopt,
         "invalid length 1, expected struct Note with 7 elements at line 1 column 5"},
        {"7", std::nullopt, "invalid type: integer `7`, expected struct Note at line 1 column 1"},
    };
    // A case with a note must be accepted by both readers; one without must be refused by both
    // with the same message, down to the column.
    for (auto const& c : cases) {
        auto declared = json::decode_text<Note>(c.text);
        auto by_hand = json::decode_text(c.text, read_note_by_hand);
        if (c.note) {
            // Stops the test on failure, since the next line dereferences the result.
            ASSERT_TRUE(declared.has_value()) << c.text << ": " << declared.error().to_string();
            EXPECT_EQ(*declared, *c.note) << c.text;
            ASSERT_TRUE(by_hand.has_value()) << c.text;
            EXPECT_EQ(*by_hand, *declared) << c.text;
        } else {
            EXPECT_EQ(text_error(c.text, json::read<Note>), c.text_error) << c.text;
            EXPECT_EQ(text_error(c.text, read_note_by_hand), c.text_error) << c.text;
        }
        // Runs for accepted and refused cases alike. The two readers are compared with each other
        // because c.text_error includes a position that the value path doesn't report.
        EXPECT_EQ(value_error(c.text, json::read<Note>), value_error(c.text, read_note_by_hand)) << c.text;
    }
}

TEST(JsonRecord, RulesOfTheShapeApply) {
    struct Pair {
        std::int32_t a = 0;
        std::int32_t b = 7;
        bool operator==(Pair const&) const = default;
    };
    // Without this option an unknown member is skipped, as the "other" member in the table above
    // shows.
    constexpr auto strict = json::record<Pair>({.type_name = "Pair", .unknown = json::UnknownFields::Refuse},
                                               json::required("a", &Pair::a), json::defaulted("b", &Pair::b));
    // Lets an array end early as long as what is missing is defaulted: `[1]` gives {1, 7}, but
    // `[]` still fails because a is required.
    constexpr auto lenient_array =
        json::record<Pair>({.type_name = "Pair", .short_array = json::ShortArray::TrailingDefaults},
                           json::required("a", &Pair::a), json::defaulted("b", &Pair::b));
    constexpr auto object_only =
        json::record<Pair>({.type_name = "Pair", .array_form = json::ArrayForm::Refused},
                           json::required("a", &Pair::a), json::defaulted("b", &Pair::b));
    constexpr auto named = json::record<Pair>({.type_name = "Pair", .expected = "struct variant Op::Pair"},
                                              json::required("a", &Pair::a), json::defaulted("b", &Pair::b));
    // Turns a record into a reader function. The closure keeps a reference, so the record must
    // outlive it; here they are locals of the same test.
    auto with = [](auto const& rec) {
        return [&rec](json::Decoder& d) { return json::read_record(d, rec); };
    };

    EXPECT_EQ(text_error(R"({"a":1,"c":2})", with(strict)),
              "unknown field `c`, expected `a` or `b` at line 1 column 10");
    EXPECT_EQ(json::decode_text("[1]", with(lenient_array)).value(), (Pair{1, 7}));
    EXPECT_EQ(text_error("[]", with(lenient_array)),
              "invalid length 0, expected struct Pair with 2 elements at line 1 column 2");
    EXPECT_EQ(json::decode_text(R"({"a":1})", with(object_only)).value(), (Pair{1, 7}));
    // Column 0 because a wrong container is reported at the position before its bracket, here the
    // very start of the text.
    EXPECT_EQ(text_error("[1,2]", with(object_only)),
              "invalid type: sequence, expected struct Pair at line 1 column 0");
    EXPECT_EQ(value_error("[1,2]", with(object_only)), "invalid type: sequence, expected struct Pair");
    // An empty string means the input was accepted: the expected text changes the wording of
    // errors, not the shapes that are taken.
    EXPECT_EQ(text_error("[1,2]", with(named)), "");
    EXPECT_EQ(text_error("true", with(named)),
              "invalid type: boolean `true`, expected struct variant Op::Pair at line 1 column 4");
}

TEST(JsonRecord, MembersOfMembersWordsAndValuesThatMustBeGiven) {
    // Enumerators and the words below pair up by position, so both lists must keep the same order:
    // "high" is at index 1 and reads as High.
    enum class Tone : std::uint8_t { Low, High };
    static constexpr std::string_view tones[] = {"low", "high"};
    struct Inner {
        std::string owner;
        std::uint64_t at = 0;
    };
    struct Outer {
        Inner inner;
        Tone tone = Tone::Low;
        std::optional<std::string> method; // absent by default; given, never null
    };
    // The JSON is flat while the struct isn't: owner and at sit beside tone in the input but land
    // in inner. Static storage lets the captureless lambda below use the record.
    static constexpr auto outer_record =
        json::record<Outer>({"Outer"}, json::required("owner", json::nested(&Outer::inner, &Inner::owner)),
                            json::defaulted("at", json::nested(&Outer::inner, &Inner::at)),
                            json::defaulted("tone", &Outer::tone, json::word_of<Tone>(tones)),
                            json::defaulted("method", &Outer::method, json::as<std::string>));
    auto read = [](json::Decoder& d) { return json::read_record(d, outer_record); };

    auto both = json::decode_text(R"({"at":7,"owner":"o","tone":"high","method":"GET"})", read);
    ASSERT_TRUE(both.has_value()) << both.error().to_string();
    EXPECT_EQ(both->inner.owner, "o");
    EXPECT_EQ(both->inner.at, 7u);
    EXPECT_EQ(both->tone, Tone::High);
    EXPECT_EQ(both->method, "GET");
    auto bare = json::decode_text(R"({"owner":"o"})", read);
    ASSERT_TRUE(bare.has_value());
    EXPECT_EQ(bare->tone, Tone::Low);
    EXPECT_FALSE(bare->method.has_value());

    EXPECT_EQ(text_error(R"({"at":7})", read), "missing field `owner` at line 1 column 8");
    // Reading the member as a plain string is what refuses null here; leaving the member out is
    // the way to get an empty optional.
    EXPECT_EQ(text_error(R"({"owner":"o","method":null})", read),
              "invalid type: null, expected a string at line 1 column 26");
    EXPECT_EQ(text_error(R"({"owner":"o","tone":"mid"})", read),
              "unknown variant `mid`, expected `low` or `high` at line 1 column 25");
}

// A field named twice would leave its second entry unread: such a record is no
// constant, so its declaration does not compile.
struct Twice {
    // Both members share a type, so the mismatched entries below are well typed and can be
    // rejected only for the repeated name.
    std::int32_t a = 0;
    std::int32_t b = 0;
};

// True when calling Make is a constant expression. A failed evaluation makes the template argument
// invalid, which turns the requirement false instead of stopping the build.
template <auto Make>
constexpr bool makes_a_record = requires {
    typename std::bool_constant<(Make(), true)>;
};

static_assert(makes_a_record<[]() consteval {
    return json::record<Twice>({"Twice"}, json::required("a", &Twice::a), json::required("b", &Twice::b));
}>);
static_assert(!makes_a_record<[]() consteval {
    return json::record<Twice>({"Twice"}, json::required("a", &Twice::a), json::required("a", &Twice::b));
}>);
// The repeated name is separated by another entry and differs in presence, so comparing neighbours
// alone would miss it.
static_assert(!makes_a_record<[]() consteval {
    return json::record<Twice>({"Twice"}, json::required("a", &Twice::a), json::defaulted("b", &Twice::b),
                               json::defaulted("a", &Twice::b));
}>);

// Each entry is the one place a field is named: the list the reader matches is
// made from the entries, in their order and with their presence.
constexpr auto twice_record =
    json::record<Twice>({"Twice"}, json::defaulted("b", &Twice::b), json::required("a", &Twice::a));
// The entries are declared as b, then a, the reverse of the struct, to show that the list follows
// the declaration of the record and not the member layout.
static_assert(twice_record.fields.size() == 2);
static_assert(twice_record.fields[0].name == "b" &&
              twice_record.fields[0].presence == json::Presence::Optional);
static_assert(twice_record.fields[1].name == "a" &&
              twice_record.fields[1].presence == json::Presence::Required);

} // namespace
