// The squad-post input: what the argument decoder refuses, the rules every
// create and update applies (lengths in Unicode scalar values of the text as
// received, blankness after trimming, exact words), and the body it becomes.

#include "app/squad_posts/lfg_input.hpp"
#include "base/json.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace roost {
namespace {

// Passes every rule, with room code, revision and status left unset. Each case below changes one
// field, so a refusal can only come from that field.
LfgPostInput valid() {
    return {.title = "Night push",
            .description = "",
            .region = "EU",
            .language = "en",
            .activity = "Tactical",
            .mic_required = false,
            .capacity = 4,
            .expires_hours = 4};
}

// Counts pieces, not bytes: 80 times a two-byte character gives 160 bytes.
std::string repeat(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

TEST(LfgPostInputRules, EachRuleAtItsEdges) {
    struct Case {
        char const* what;
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*change)(LfgPostInput&);
        bool passes;
    };
    // Pairs sit on both sides of a limit: capacity 2 to 12, expiry 1 to 24, title 80 characters,
    // description 600. The 600 euro signs take 1800 bytes and still pass, so bytes are not what is
    // counted. The blank title ends in U+3000, a space outside ASCII. The last room code is six
    // bytes but five characters, so a check of byte length alone would let it through. Status is
    // not judged here at all.
    Case const cases[] = {
        {"80 two-byte characters", [](LfgPostInput& in) { in.title = repeat("\xc3\xa9", 80); }, true},
        {"81 characters", [](LfgPostInput& in) { in.title = std::string(81, 't'); }, false},
        {"81st is a trailing space", [](LfgPostInput& in) { in.title = std::string(80, 't') + " "; }, false},
        {"white space only", [](LfgPostInput& in) { in.title = " \t\xe3\x80\x80"; }, false},
        {"surrounding spaces", [](LfgPostInput& in) { in.title = "  Raid  "; }, true},
        {"description of 600", [](LfgPostInput& in) { in.description = repeat("\xe2\x82\xac", 600); }, true},
        {"description of 601", [](LfgPostInput& in) { in.description = std::string(601, 'd'); }, false},
        {"region in another case", [](LfgPostInput& in) { in.region = "eu"; }, false},
        {"region OCE", [](LfgPostInput& in) { in.region = "OCE"; }, true},
        {"activity in another case", [](LfgPostInput& in) { in.activity = "casual"; }, false},
        {"activity Any", [](LfgPostInput& in) { in.activity = "Any"; }, true},
        {"language pt-BR", [](LfgPostInput& in) { in.language = "pt-BR"; }, true},
        {"language of one letter", [](LfgPostInput& in) { in.language = "e"; }, false},
        {"language with an underscore", [](LfgPostInput& in) { in.language = "en_GB"; }, false},
        {"language with a space", [](LfgPostInput& in) { in.language = "en GB"; }, false},
        {"language of 13", [](LfgPostInput& in) { in.language = "abcdefghijklm"; }, false},
        {"capacity 1", [](LfgPostInput& in) { in.capacity = 1; }, false},
        {"capacity 2", [](LfgPostInput& in) { in.capacity = 2; }, true},
        {"capacity 12", [](LfgPostInput& in) { in.capacity = 12; }, true},
        {"capacity 13", [](LfgPostInput& in) { in.capacity = 13; }, false},
        {"expiry 0", [](LfgPostInput& in) { in.expires_hours = 0; }, false},
        {"expiry 1", [](LfgPostInput& in) { in.expires_hours = 1; }, true},
        {"expiry 24", [](LfgPostInput& in) { in.expires_hours = 24; }, true},
        {"expiry 25", [](LfgPostInput& in) { in.expires_hours = 25; }, false},
        {"room code of mixed case and digits", [](LfgPostInput& in) { in.room_code = "aB3dE9"; }, true},
        {"room code of 5", [](LfgPostInput& in) { in.room_code = "ABCDE"; }, false},
        {"room code of 7", [](LfgPostInput& in) { in.room_code = "ABCDEFG"; }, false},
        {"room code with a hyphen", [](LfgPostInput& in) { in.room_code = "ABC-DE"; }, false},
        {"room code with a non-ASCII letter", [](LfgPostInput& in) { in.room_code = "ABCD\xc3\xa9"; }, false},
        {"revision -1", [](LfgPostInput& in) { in.expected_revision = -1; }, false},
        {"revision 0", [](LfgPostInput& in) { in.expected_revision = 0; }, true},
        {"any status", [](LfgPostInput& in) { in.status = "whatever"; }, true},
    };
    for (auto const& c : cases) {
        // A fresh copy for each case, so that one change cannot leak into the next.
        auto in = valid();
        c.change(in);
        auto judged = validate_lfg_post_input(in);
        EXPECT_EQ(judged.has_value(), c.passes) << c.what;
        // The error is read only when there is one; a case that wrongly passes has already been
        // reported above. Every broken rule gives the same code and message.
        if (!judged) {
            EXPECT_EQ(judged.error(),
                      command_error_new("bad_post", "Review the squad title, filters, capacity, expiry, and "
                                                    "room code."));
        }
    }
}

TEST(LfgPostInputDecoding, TypesAndPresenceAreTheArgumentLayersBusiness) {
    auto decode = [](std::string const& text) { return json::decode_text(text, decode_lfg_post_input); };
    // Has no outer braces, starts with the title and ends with capacity and expiry, so the cases
    // below can cut off either end or append a key.
    std::string const base = R"("title":"  T  ","description":"","region":"EU","language":"en",)"
                             R"("activity":"Any","micRequired":true,"capacity":4,"expiresHours":2)";
    // A null room code reads as unset, an unknown key is skipped, and the revision of -1 gets
    // through although the rules refuse it: the decoder checks form, not meaning.
    auto read = decode("{" + base + R"(,"roomCode":null,"expectedRevision":-1,"extra":[1,{"x":2}]})");
    // Must be an assertion that stops the test, since the lines below dereference the result.
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_EQ(read->title, "  T  ");
    EXPECT_FALSE(read->room_code);
    EXPECT_EQ(read->expected_revision, -1);
    EXPECT_FALSE(read->status);

    // Cutting after the first comma drops the title, whose value holds no comma. The rest are a
    // repeated key, a null title, a capacity of 300 that is refused already at decoding, a
    // fraction, text for a boolean, a revision one above the largest signed 64-bit integer, and a
    // number for the room code.
    std::string const refused[] = {
        "{" + base.substr(base.find(',') + 1) + "}", // no title
        "{" + base + R"(,"title":"again"})",
        std::string(R"({"title":null,)") + base.substr(base.find(',') + 1) + "}",
        "{" + base.substr(0, base.find("\"capacity\"")) + R"("capacity":300,"expiresHours":2})",
        "{" + base.substr(0, base.find("\"capacity\"")) + R"("capacity":2.5,"expiresHours":2})",
        "{" + base.substr(0, base.find("\"micRequired\"")) +
            R"("micRequired":"yes","capacity":4,"expiresHours":2})",
        "{" + base + R"(,"expectedRevision":9223372036854775808})",
        "{" + base + R"(,"roomCode":5})",
    };
    for (auto const& text : refused)
        EXPECT_FALSE(decode(text)) << text;
}

TEST(LfgPostInputBody, KeysInByteOrderWithTheTwoNullsAndNoStatus) {
    auto in = valid();
    in.title = " Raid ";
    // Unset room code and revision are written as null, while an unset status leaves no key. The
    // title keeps its outer spaces, as trimming serves only the blankness check.
    EXPECT_EQ(
        json::to_string(lfg_post_input_to_value(in)),
        R"({"activity":"Tactical","capacity":4,"description":"","expectedRevision":null,"expiresHours":4,)"
        R"("language":"en","micRequired":false,"region":"EU","roomCode":null,"title":" Raid "})");
    in.room_code = "abc234";
    in.expected_revision = 7;
    in.status = "closed";
    auto body = json::to_string(lfg_post_input_to_value(in));
    EXPECT_NE(body.find(R"("expectedRevision":7)"), std::string::npos);
    // Once set, status appears in its sorted place between roomCode and title; the pattern stops
    // at the title's key because its value was checked above.
    EXPECT_NE(body.find(R"("roomCode":"abc234","status":"closed","title")"), std::string::npos);
}

} // namespace
} // namespace roost
