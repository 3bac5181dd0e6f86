/*
 * Pins down the text form of the settings record and the small helpers around it. Records are
 * written indented or compact, and the indented text is parsed back to prove that nothing is lost.
 * Two tables then set the limits of the parser: what it accepts, with absent keys taking their
 * defaults, and what makes it refuse the whole text. The remaining tests cover hotkey comparison,
 * turning a WebSocket base into an HTTP one, recognising loopback bases and generating client ids.
 */
#include "app/settings/settings.hpp"
#include "config/build_settings.hpp"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <set>

namespace roost {
namespace {

// The whole file as bytes: two-space indent, fixed key order and no newline after the last brace.
// Only wsBase depends on the build, so it is spliced in from the build settings.
std::string const kDefaultFile = std::string("{\n"
                                             "  \"wsBase\": \"") +
                                 std::string(build::kServiceOrigin) +
                                 "\",\n"
                                 "  \"tileBase\": \"tiles://\",\n"
                                 "  \"cid\": \"\",\n"
                                 "  \"name\": \"\",\n"
                                 "  \"unitName\": \"\",\n"
                                 "  \"inkIndex\": 0,\n"
                                 "  \"reducedMotion\": false,\n"
                                 "  \"presenceOptIn\": false,\n"
                                 "  \"presenceVisibility\": null,\n"
                                 "  \"revision\": 1,\n"
                                 "  \"hotkeys\": {\n"
                                 "    \"toggleOverlay\": \"F8\",\n"
                                 "    \"clickThrough\": \"F7\",\n"
                                 "    \"opacityCycle\": \"F6\"\n"
                                 "  },\n"
                                 "  \"overlayOpacity\": 1.0,\n"
                                 "  \"overlayRect\": {\n"
                                 "    \"x\": 1380,\n"
                                 "    \"y\": 60,\n"
                                 "    \"w\": 520,\n"
                                 "    \"h\": 720\n"
                                 "  },\n"
                                 "  \"clickThrough\": false,\n"
                                 "  \"configured\": false,\n"
                                 "  \"room\": null,\n"
                                 "  \"nativeSettingsImported\": false\n"
                                 "}";

TEST(SettingsFile, DefaultsAreWrittenInTheExactForm) {
    EXPECT_EQ(write_settings_json(settings_default()), kDefaultFile);
}

// Uses values at the edges of their types and text that needs escaping. The record must survive
// the round trip, and writing it again must give the same bytes.
TEST(SettingsFile, AFullRecordRoundTripsAndKeepsItsBytes) {
    auto s = settings_default();
    s.cid = "AB23CD45";
    s.name = "Vex \"the\" \\ ölf\n";
    s.unit_name = "1st";
    s.ink_index = -3;
    s.presence_visibility = false;
    // The largest 64-bit value, 2^64 - 1. A double cannot hold it exactly, so a parser that went
    // through floating point would fail the comparison below.
    s.revision = 18446744073709551615u;
    s.overlay_opacity = 0.35;
    // The position is signed, since a second screen may lie left of or above the first, while the
    // width here is the largest unsigned 32-bit value.
    s.overlay_rect = {-1920, -5, 4294967295u, 0};
    s.room = RoomRef{"ABCD", "Night \u00e9", "map"};
    s.configured = true;
    auto text = write_settings_json(s);
    EXPECT_NE(
        text.find("  \"room\": {\n    \"code\": \"ABCD\",\n    \"name\": \"Night \u00e9\",\n    \"view\": "
                  "\"map\"\n  },\n"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find("\"name\": \"Vex \\\"the\\\" \\\\ ölf\\n\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"overlayOpacity\": 0.35,"), std::string::npos);
    EXPECT_NE(text.find("\"x\": -1920,"), std::string::npos);
    EXPECT_TRUE(text.ends_with("}"));
    auto back = parse_settings_json(text);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, s);
    EXPECT_EQ(write_settings_json(*back), text);
}

// Only the white space differs from the indented form. The opacity still prints as 1.0, not 1.
TEST(SettingsFile, CompactFormHasTheSameKeysInOrder) {
    auto s = settings_default();
    s.cid = "AAAAAAAA";
    EXPECT_EQ(
        write_settings_compact(s),
        std::string(R"({"wsBase":")") + std::string(build::kServiceOrigin) +
            R"(","tileBase":"tiles://","cid":"AAAAAAAA","name":"","unitName":"","inkIndex":0,)"
            R"("reducedMotion":false,"presenceOptIn":false,"presenceVisibility":null,"revision":1,)"
            R"("hotkeys":{"toggleOverlay":"F8","clickThrough":"F7","opacityCycle":"F6"},"overlayOpacity":1.0,)"
            R"("overlayRect":{"x":1380,"y":60,"w":520,"h":720},"clickThrough":false,"configured":false,)"
            R"("room":null,"nativeSettingsImported":false})");
}

// Each case states only how the result differs from the defaults, so an empty change means that
// the text had no effect. Out-of-range values, such as an opacity of 7 or an ink index of -3, are
// kept as they are: the parser checks types and does not clamp.
TEST(SettingsFile, AcceptedShapes) {
    auto defaults = settings_default();
    struct Case {
        char const* name;
        std::string text;
        std::function<void(Settings&)> expect;
    };
    std::vector<Case> cases = {
        {"empty object", "{}", [](Settings&) {}},
        {"only cid", R"({"cid":"X"})", [](Settings& s) { s.cid = "X"; }},
        {"white space around", " \t\r\n{}\n\n ", [](Settings&) {}},
        {"byte-order mark", "\xEF\xBB\xBF{\"name\":\"a\"}", [](Settings& s) { s.name = "a"; }},
        {"case-different key ignored", R"({"WsBase":"x"})", [](Settings&) {}},
        {"callsign is not name", R"({"callsign":"x"})", [](Settings&) {}},
        {"unknown keys of any kind", R"({"z":[1,{"a":null}],"y":{"q":[]}})", [](Settings&) {}},
        {"rect with extra key", R"({"overlayRect":{"x":-4,"y":2,"w":3,"h":4,"d":9}})",
         [](Settings& s) {
             s.overlay_rect = {-4, 2, 3, 4};
         }},
        {"visibility null", R"({"presenceVisibility":null})", [](Settings&) {}},
        {"visibility true", R"({"presenceVisibility":true})",
         [](Settings& s) { s.presence_visibility = true; }},
        {"integer opacity", R"({"overlayOpacity":1})", [](Settings& s) { s.overlay_opacity = 1.0; }},
        {"opacity out of range kept", R"({"overlayOpacity":7})",
         [](Settings& s) { s.overlay_opacity = 7.0; }},
        {"negative ink kept", R"({"inkIndex":-3})", [](Settings& s) { s.ink_index = -3; }},
        {"revision zero", R"({"revision":0})", [](Settings& s) { s.revision = 0; }},
        {"room null", R"({"room":null})", [](Settings&) {}},
        {"room", R"({"room":{"code":"a","name":"b","view":"c"}})",
         [](Settings& s) {
             s.room = RoomRef{"a", "b", "c"};
         }},
        {"hotkeys", R"({"hotkeys":{"toggleOverlay":"A","clickThrough":"B","opacityCycle":"C"}})",
         [](Settings& s) {
             s.hotkeys = {"A", "B", "C"};
         }},
    };
    for (auto& c : cases) {
        // A fresh copy for each case, so one case's change cannot leak into the next.
        auto want = defaults;
        c.expect(want);
        auto got = parse_settings_json(c.text);
        ASSERT_TRUE(got) << c.name << ": " << got.error().message;
        EXPECT_EQ(*got, want) << c.name;
    }
}

// One bad part refuses the whole text, with no fallback to defaults for that key. A byte-order
// mark is allowed once and only as the very first bytes, and duplicate keys are refused inside
// nested objects too. Integers must be written as integers, so 1.0 and 1e2 fail. Null is accepted
// for room and presenceVisibility but not for overlayRect, overlayOpacity or wsBase.
TEST(SettingsFile, RefusedShapes) {
    for (
        auto text : {
            "",
            "   ",
            "null",
            "[]",
            R"(["ws://x"])",
            R"({} {})",
            R"({},)",
            "{}x",
            "\xEF\xBB\xBF\xEF\xBB\xBF{}",
            " \xEF\xBB\xBF{}",
            "{\"a\":1}\xEF\xBB\xBF",
            R"({"name":"a","name":"b"})",
            R"({"overlayRect":null})",
            R"({"room":{"code":"a","name":"b"}})",
            R"({"hotkeys":{"toggleOverlay":"F8"}})",
            R"({"hotkeys":{"toggleOverlay":"F8","clickThrough":"F7","opacityCycle":"F6","opacityCycle":"F5"}})",
            R"({"inkIndex":1.0})",
            R"({"inkIndex":2147483648})",
            R"({"revision":-1})",
            R"({"revision":1e2})",
            R"({"wsBase":null})",
            R"({"name":5})",
            R"({"reducedMotion":"true"})",
            R"({"presenceVisibility":0})",
            R"({"overlayOpacity":null})",
            R"({"overlayRect":{"x":0,"y":0,"w":-1,"h":0}})",
            R"({"overlayRect":[0,0,1,1]})",
            R"({"room":"ABCD"})",
            R"({"cid":"a",})",
        }) {
        EXPECT_FALSE(parse_settings_json(text)) << text;
    }
}

// JSON has no NaN, so null is written in its place, and null is no valid opacity. An opacity must
// therefore be finite when written if the file is to load again.
TEST(SettingsFile, NonFiniteOpacityIsWrittenAsNullWhichDoesNotReadBack) {
    auto s = settings_default();
    s.overlay_opacity = std::nan("");
    auto text = write_settings_json(s);
    EXPECT_NE(text.find("\"overlayOpacity\": null,"), std::string::npos);
    EXPECT_FALSE(parse_settings_json(text));
}

// Case and trailing spaces count, and a difference in one of the three keys is enough.
TEST(Hotkeys, EqualityIsByteForByte) {
    EXPECT_TRUE(hotkeys_equal(default_hotkeys(), {"F8", "F7", "F6"}));
    EXPECT_FALSE(hotkeys_equal(default_hotkeys(), {"f8", "F7", "F6"}));
    EXPECT_FALSE(hotkeys_equal(default_hotkeys(), {"F8", "F7 ", "F6"}));
    EXPECT_FALSE(hotkeys_equal(default_hotkeys(), {"F8", "F7", "F5"}));
}

TEST(ServiceBase, HttpBaseFromWsBase) {
    struct Case {
        char const* in;
        char const* out;
    };
    for (auto [in, out] : std::initializer_list<Case>{
             {"wss://roost.example//", "https://roost.example"},
             {"wss://roost.example/api/", "https://roost.example/api"},
             {"ws://127.0.0.1:8787", "http://127.0.0.1:8787"},
             // Trailing slashes go first, so the bare schemes lose theirs.
             {"wss://", "wss:"},
             {"ws://", "ws:"},
             {"wss://x", "https://x"},
             {"ws://x", "http://x"},
             {"ws:/", "ws:"},
             {"WSS://x", "WSS://x"},
             {"https://x/", "https://x"},
             {" ws://x", " ws://x"},
             {"", ""},
             {"///", ""},
         }) {
        EXPECT_EQ(http_base_from_ws_base(in), out) << in;
    }
}

// The accepted forms show what is tolerated: outer white space, trailing slashes, a host in any
// case, ::1 with or without brackets, and a single plus sign before the port.
TEST(ServiceBase, LoopbackWsBase) {
    for (auto ok :
         {"ws://localhost", "wss://localhost:8443/", "ws://LOCALHOST", "ws://127.0.0.1:+80",
          "ws://[::1]:9000", "ws://::1", "  ws://localhost:1//  ", "ws://[::1]", "wss://127.0.0.1:65535"})
        EXPECT_TRUE(is_loopback_ws_base(ok)) << ok;
    for (auto bad : {"WS://localhost",
                     "http://localhost",
                     "ws://localhost:",
                     "ws://localhost:0",
                     "ws://localhost:65536",
                     "ws://127.0.0.2",
                     "ws://localhost/api",
                     "ws://user@localhost",
                     "ws://[::1",
                     "ws://",
                     "ws://localhost:80a",
                     "ws://localhost:++80",
                     "ws://local host",
                     "ws://localhost?x",
                     "ws://localhost#x",
                     "ws://[::1]x",
                     "ws://[]:80",
                     "ws://localhost.example",
                     "ws://:80",
                     "ws://localhost:99999999999"})
        EXPECT_FALSE(is_loopback_ws_base(bad)) << bad;
}

// Checks the length and the alphabet of each id, then that 200 of them are all different.
TEST(ClientId, EightSymbolsOfTheAlphabetFromAGoodSource) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        auto id = generate_client_id();
        ASSERT_EQ(id.size(), 8u);
        for (char c : id)
            EXPECT_NE(kClientIdAlphabet.find(c), std::string_view::npos) << id;
        seen.insert(id);
    }
    // 200 ids form 19900 pairs, so with 2^40 possible ids a chance repeat has odds of about 2 in
    // 100 million, and this check will not fail at random in practice.
    EXPECT_EQ(seen.size(), 200u); // 2^40 ids: a repeat here means the source is not random
}

} // namespace
} // namespace roost
