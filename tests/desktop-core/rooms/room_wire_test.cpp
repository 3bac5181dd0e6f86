// The room server's side: records and operations read from server text, with
// each refusal, and the exact bytes the writers produce for the server and the
// views.

#include "base/json_writer.hpp"
#include "base/try.hpp"
#include "desktop-core/rooms/room_wire.hpp"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace roost {
namespace {

// Parses the text with the project's own reader and hands the value to the decoder under test, so
// a test covers the same two steps in the same order. The return type is deduced because each
// decoder has a result type of its own. Parsing must succeed here; a text the parser itself
// rejects is a test failure, not a refusal.
template <class Decode>
auto wire(std::string_view text, Decode decode) {
    auto value = wire_json_buffer_value(text);
    EXPECT_TRUE(value) << text << ": " << value.error().to_string();
    // EXPECT only records a parse failure and carries on, and ASSERT cannot be used in a function
    // that returns a value. The decoder therefore gets a default value in that case, so an errored
    // result is not dereferenced.
    return decode(value ? std::move(*value) : json::Value{});
}

// Flattens a decode result to one string, so a table can compare outcomes directly. The marker
// `<accepted>` shows up in the failure output when a decoder takes a text it was expected to
// refuse, and the integer tests use it as the expected outcome for values just inside a range.
template <class Decode>
std::string refusal(std::string_view text, Decode decode) {
    auto result = wire(text, decode);
    return result ? std::string("<accepted>") : result.error().to_string();
}

// Runs the callback on a writer over a fresh string, with the room's own write options. Comparing
// the returned text whole pins key order, omitted members and number form at once.
template <class Write>
std::string written(Write write) {
    std::string out;
    json::Writer w(out, room_json_write_options());
    write(w);
    return out;
}

// A room in its view object, as the room view writes it.
std::string room_text(Room const& room) {
    return written([&](json::Writer& w) { room_encode_room(room, w); });
}

// The value is raw JSON text, with its quotes where it is a string, so it can be pasted into an
// object unescaped.
struct Entry {
    std::string_view key;
    std::string_view value;
};

// The nine keys a room needs.
constexpr Entry required_room[] = {{"code", "\"ABC234\""}, {"team", "\"Red\""}, {"round", "2"},
                                   {"shapes", "{}"},       {"requests", "{}"},  {"squads", "{}"},
                                   {"members", "{}"},      {"chat", "[]"},      {"seq", "7"}};

// The required keys but those left out, then `extra` members.
std::string room_with(std::string_view extra, std::initializer_list<std::string_view> without = {}) {
    // Keys are not merged: room_with("\"code\":\"again\"") gives an object with `code` twice,
    // which is how the duplicate cases are made. To replace a required value, name its key in
    // `without` and give the new member in `extra`.
    std::string text = "{";
    for (auto const& [key, value] : required_room) {
        if (std::find(without.begin(), without.end(), key) != without.end())
            continue;
        // Anything beyond the opening brace means a member is already there. Testing the text
        // rather than the loop index keeps the commas right when the first key, `code`, is among
        // those left out.
        if (text.size() > 1)
            text += ',';
        text += '"' + std::string(key) + "\":" + std::string(value);
    }
    // Extra members come last, so where one repeats a required key the decoder meets the required
    // one first.
    if (!extra.empty())
        text += (text.size() > 1 ? "," : "") + std::string(extra);
    return text + "}";
}

// The map test stores this one member under both "a" and "b", so in the second place its key and
// its cid differ.
constexpr std::string_view member_a =
    R"({"cid":"a","name":"Ada","view":"logistics","connected":true,"lastSeen":-1})";

TEST(RoomWireRoom, RequiredKeysAloneAndTheDefaults) {
    // Only the nine required keys are given. The other five, map, zone, locked, created and
    // touched, take their defaults, and the written form below has all fourteen.
    auto room = wire(room_with(""), room_wire_decode_room);
    ASSERT_TRUE(room) << room.error().to_string();
    EXPECT_EQ(room->code, "ABC234");
    EXPECT_EQ(room->round, 2u);
    EXPECT_EQ(room->seq, 7u);
    EXPECT_FALSE(room->map);
    EXPECT_FALSE(room->zone);
    EXPECT_FALSE(room->locked);
    EXPECT_EQ(room->created, 0);
    EXPECT_EQ(room->touched, 0);
    // Written whole, map and zone stand as null in their places.
    EXPECT_EQ(room_text(*room),
              R"({"code":"ABC234","team":"Red","map":null,"round":2,"shapes":{},"requests":{},)"
              R"("squads":{},"members":{},"chat":[],"zone":null,"locked":false,"seq":7,)"
              R"("created":0,"touched":0})");
}

TEST(RoomWireRoom, EveryFieldReadAndWrittenBack) {
    // The text has to be in the writer's own key order and number form, 1.0 rather than 1, because
    // it is compared byte for byte after the round trip. The integers sit at the ends of their
    // ranges: round at 2^32-1, lastSeen and the chat ts at the two ends of i64, seq at 2^64-1.
    std::string const text =
        R"({"code":"C","team":"T","map":"bakurani","round":4294967295,)"
        R"("shapes":{"s":{"kind":"danger","id":"s","pts":[[0.5,1.0]],"color":"#d66a48","by":"b","ts":1}},)"
        R"("requests":{"q":{"id":"q","kind":"vehicle","at":[0.0,0.0],"by":"b","ts":2,"status":"claimed",)"
        R"("claimedBy":"c","claimedTs":3}},"squads":{"sq":{"id":"sq","name":"A","color":"#d7a53d","leader":"Ada"}},)"
        R"("members":{"a":{"cid":"a","name":"Ada","view":"battlefield","squad":"sq","steam":{"sid":"7656","avatar":"av"},)"
        R"("loadout":"kit","connected":false,"lastSeen":9223372036854775807}},)"
        R"("chat":[{"id":"m","by":"Ada","text":"hi","ts":-9223372036854775808,"clientId":"chat-1"}],)"
        R"("zone":"z","locked":true,"seq":18446744073709551615,"created":-3,"touched":4})";
    auto room = wire(text, room_wire_decode_room);
    ASSERT_TRUE(room) << room.error().to_string();
    EXPECT_EQ(room->map, MapName::Bakurani);
    // A reader that went through a double would round this to 2^64 and lose it, so the check shows
    // that integers keep all 64 bits.
    EXPECT_EQ(room->seq, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(room->members.at("a").steam, (SteamRef{"7656", "av"}));
    EXPECT_EQ(room_text(*room), text);
}

TEST(RoomWireRoom, Refusals) {
    auto decode = room_wire_decode_room;
    // An absent `created` reads as 0, yet a null one is refused, so absent and null are not the
    // same for every field. A null does count as an occurrence: `map` given as null and then as a
    // name is a duplicate. When both team and seq are missing, only the first of them, team, is
    // named.
    std::vector<std::pair<std::string, std::string>> const cases = {
        {room_with(R"("created":null)"), "invalid type: null, expected i64"},
        {room_with(R"("touched":1.0)"), "invalid type: floating point `1.0`, expected i64"},
        {room_with("", {"team"}), "missing field `team`"},
        {room_with("", {"chat"}), "missing field `chat`"},
        {room_with("", {"team", "seq"}), "missing field `team`"},
        {room_with(R"("code":"again")"), "duplicate field `code`"},
        {room_with(R"("map":null,"map":"ozeti")"), "duplicate field `map`"},
        {room_with(R"("map":"Zesty")"),
         "unknown variant `Zesty`, expected one of `zesty`, `bakurani`, `ozeti`"},
        {room_with(R"("map":{"zesty":null})"), "invalid type: map, expected a string"},
        {room_with(R"("locked":null)"), "invalid type: null, expected a boolean"},
        {room_with(R"("zone":5)"), "invalid type: integer `5`, expected a string"},
        {"[]", "invalid type: sequence, expected struct Room"},
        {R"("room")", "invalid type: string \"room\", expected struct Room"},
    };
    // The input is streamed into the message because these tables share one assertion, and the
    // text is what tells the failing case apart.
    for (auto const& [text, message] : cases)
        EXPECT_EQ(refusal(text, decode), message) << text;
}

TEST(RoomWireRoom, IntegerRanges) {
    // `round` is left out of the required keys and supplied once with the tested value. Without
    // that the refusal would be about a duplicate field and the range would not be reached.
    auto with_round = [](std::string_view v) {
        return refusal(room_with(std::string(R"("round":)") + std::string(v), {"round"}),
                       room_wire_decode_room);
    };
    EXPECT_EQ(with_round("4294967295"), "<accepted>");
    // One past 2^32-1. The number is a valid JSON integer, so it is refused as an invalid value,
    // while 3.0 below is refused as an invalid type even though it is whole.
    EXPECT_EQ(with_round("4294967296"), "invalid value: integer `4294967296`, expected u32");
    EXPECT_EQ(with_round("-1"), "invalid value: integer `-1`, expected u32");
    EXPECT_EQ(with_round("3.0"), "invalid type: floating point `3.0`, expected u32");
    EXPECT_EQ(with_round("\"3\""), "invalid type: string \"3\", expected u32");
    auto with_seq = [](std::string_view v) {
        return refusal(room_with(std::string(R"("seq":)") + std::string(v), {"seq"}), room_wire_decode_room);
    };
    EXPECT_EQ(with_seq("18446744073709551615"), "<accepted>");
    EXPECT_EQ(with_seq("-1"), "invalid value: integer `-1`, expected u64");
    // The exponent alone makes this a floating point number, and the message shows it in the
    // reader's form, 1000.0, not as it was typed.
    EXPECT_EQ(with_seq("1e3"), "invalid type: floating point `1000.0`, expected u64");
    // A number beyond a double fails the text itself.
    EXPECT_EQ(wire_json_buffer_value(room_with(R"("created":1e999)")).error().message, "number out of range");
}

TEST(RoomWireRoom, UnknownKeysAreSkippedWhateverTheyHold) {
    // `theme` stands twice without being a duplicate, because only known keys are counted. The -1
    // under its inner `round` would be refused as the room's own round, so passing also shows that
    // skipped values are not searched for known names.
    auto room = wire(room_with(R"("theme":{"round":-1,"x":[null]},"theme":1e300)"), room_wire_decode_room);
    EXPECT_TRUE(room) << room.error().to_string();
}

TEST(RoomWireMembers, KeysAsGivenInByteOrderTheLaterOneWinning) {
    // Four members under three keys, given in the order b, a, B, B. Byte order puts capitals
    // first, 'B' being 0x42 and 'a' 0x61, so they come out as B, a, b.
    std::string const text =
        std::string(R"({"b":)") + std::string(member_a) + R"(,"a":)" + std::string(member_a) +
        R"(,"B":{"cid":"x","name":"first","view":"command","connected":true,"lastSeen":0},)"
        R"("B":{"cid":"b","name":"second","view":"command","connected":false,"lastSeen":0}})";
    auto members = wire(text, room_wire_decode_member_map);
    ASSERT_TRUE(members) << members.error().to_string();
    ASSERT_EQ(members->size(), 3u);
    EXPECT_EQ(members->at("B").name, "second");
    // Stored under its key, written with its own cid inside.
    EXPECT_EQ(members->at("b").cid, "a");
    EXPECT_EQ(
        written([&](json::Writer& w) {
            // serialize_room_members writes the name `members` together with its map, so it needs
            // an object already open around it, and the caller closes that object.
            w.begin_object();
            serialize_room_members(w, *members);
            w.end_object();
        }),
        R"({"members":{"B":{"cid":"b","name":"second","view":"command","connected":false,"lastSeen":0},)"
        R"("a":{"cid":"a","name":"Ada","view":"logistics","connected":true,"lastSeen":-1},)"
        R"("b":{"cid":"a","name":"Ada","view":"logistics","connected":true,"lastSeen":-1}}})");
}

TEST(RoomWireMembers, OptionalPartsAndRefusals) {
    // Splices the given fields in after the five required ones of a member stored under "m". A
    // field that repeats one of those five, such as `view` or `lastSeen`, therefore makes a
    // duplicate.
    auto one = [](std::string_view fields) {
        return wire(
            std::string(R"({"m":{"cid":"m","name":"n","view":"command","connected":true,"lastSeen":0)") +
                std::string(fields) + "}}",
            room_wire_decode_member_map);
    };
    auto member_text = [](Member const& m) {
        return written([&](json::Writer& w) { room_encode_member(m, w); });
    };
    // The expected text when steam, squad and loadout are all unset. Null and absent read alike
    // for these three, and both are written by leaving the key out, unlike the room's map and
    // zone, which are written as null.
    constexpr std::string_view bare =
        R"({"cid":"m","name":"n","view":"command","connected":true,"lastSeen":0})";
    EXPECT_EQ(member_text(MUST(one(R"(,"steam":null,"squad":null,"loadout":null)")).at("m")), bare);
    EXPECT_EQ(member_text(MUST(one("")).at("m")), bare);
    // The unknown member inside `steam` is dropped, and the avatar, which was not given, is not
    // written. Only `sid` is required there, as the first refusal below shows.
    EXPECT_EQ(member_text(MUST(one(R"(,"steam":{"sid":"1","extra":2})")).at("m")),
              R"({"cid":"m","name":"n","view":"command","steam":{"sid":"1"},"connected":true,"lastSeen":0})");

    auto error = [&](std::string_view fields) {
        auto r = one(fields);
        return r ? std::string("<accepted>") : r.error().to_string();
    };
    EXPECT_EQ(error(R"(,"steam":{"avatar":"a"})"), "missing field `sid`");
    EXPECT_EQ(error(R"(,"steam":{"sid":"1","sid":"2"})"), "duplicate field `sid`");
    EXPECT_EQ(error(R"(,"steam":"1")"), "invalid type: string \"1\", expected struct SteamRef");
    EXPECT_EQ(error(R"(,"view":"command")"), "duplicate field `view`");
    EXPECT_EQ(error(R"(,"lastSeen":1)"), "duplicate field `lastSeen`");
    // From here the members are spelled out in full, because `one` supplies the very fields these
    // cases leave out or spoil.
    EXPECT_EQ(
        refusal(R"({"m":{"cid":"m","name":"n","view":"command","lastSeen":0}})", room_wire_decode_member_map),
        "missing field `connected`");
    // 2^64-1 is read as an integer by the parser, so the refusal comes from the field's signed
    // range and names i64.
    EXPECT_EQ(
        refusal(
            R"({"m":{"cid":"m","name":"n","view":"command","connected":true,"lastSeen":18446744073709551615}})",
            room_wire_decode_member_map),
        "invalid value: integer `18446744073709551615`, expected i64");
    EXPECT_EQ(refusal(R"({"m":{"cid":"m","name":"n","view":{"command":null},"connected":true,"lastSeen":0}})",
                      room_wire_decode_member_map),
              "invalid type: map, expected a string");
    EXPECT_EQ(refusal(R"({"m":{"cid":"m","name":"n","view":"Command","connected":true,"lastSeen":0}})",
                      room_wire_decode_member_map),
              "unknown variant `Command`, expected one of `command`, `logistics`, `battlefield`");
    // An empty list is not taken for an empty map, although both hold nothing.
    EXPECT_EQ(refusal(R"([])", room_wire_decode_member_map), "invalid type: sequence, expected a map");
}

TEST(RoomWireChat, ListsAndMessages) {
    // The second message has its keys in another order; the writer puts them back in the fixed
    // order id, by, text, ts. Its clientId is optional and is written only where it was given.
    auto chat = MUST(wire(
        R"([{"id":"1","by":"a","text":"t","ts":0},{"ts":1,"text":"u","by":"b","id":"2","clientId":"c"}])",
        room_wire_decode_chat_list));
    EXPECT_EQ(
        written([&](json::Writer& w) {
            w.begin_object();
            serialize_room_chat(w, chat);
            // With no map set the field is still written, as null, so a receiver can tell a
            // cleared map from an update that does not mention the map.
            serialize_room_map_field(w, std::nullopt);
            w.end_object();
        }),
        R"({"chat":[{"id":"1","by":"a","text":"t","ts":0},{"id":"2","by":"b","text":"u","ts":1,"clientId":"c"}],)"
        R"("map":null})");
    // An empty chat is written as an empty list and not left out, and a set map as its lowercase
    // name.
    EXPECT_EQ(written([&](json::Writer& w) {
                  w.begin_object();
                  serialize_room_chat(w, {});
                  serialize_room_map_field(w, MapName::Zesty);
                  w.end_object();
              }),
              R"({"chat":[],"map":"zesty"})");
    EXPECT_EQ(refusal(R"([{"id":"1","by":"a","text":"t"}])", room_wire_decode_chat_list),
              "missing field `ts`");
    EXPECT_EQ(refusal(R"([{"id":"1","by":"a","text":"t","ts":0,"ts":0}])", room_wire_decode_chat_list),
              "duplicate field `ts`");
    EXPECT_EQ(refusal(R"({})", room_wire_decode_chat_list), "invalid type: map, expected a sequence");
    // A message given as a list of values in field order is refused. The same holds for the other
    // records here: an object is the only accepted form.
    EXPECT_EQ(refusal(R"([["1","a","t",0]])", room_wire_decode_chat_list),
              "invalid type: sequence, expected struct ChatMsg");
}

TEST(RoomWireShapes, FormsReadAndWritten) {
    // Reads a shape and writes it straight back, so each case states both what is accepted and
    // what survives. MUST stops a case whose text is refused.
    auto shape_text = [](std::string_view text) {
        return written(
            [&](json::Writer& w) { room_encode_shape(MUST(wire(text, room_wire_decode_shape)), w); });
    };
    // "kind" last reads as "kind" first; an extra member goes; null squad is absent; 3 is 3.0.
    EXPECT_EQ(shape_text(R"({"id":"l","pts":[[0,1]],"color":"c","width":3,"by":"b","squad":null,"ts":0,)"
                         R"("extra":{"kind":"arrow"},"kind":"line"})"),
              R"({"kind":"line","id":"l","pts":[[0.0,1.0]],"color":"c","width":3.0,"by":"b","ts":0})");
    // An empty squad stays; a marker without label and squad has exactly its six keys.
    EXPECT_EQ(
        shape_text(
            R"({"kind":"arrow","id":"a","pts":[],"color":"c","width":1.5,"by":"b","squad":"","ts":-5})"),
        R"({"kind":"arrow","id":"a","pts":[],"color":"c","width":1.5,"by":"b","squad":"","ts":-5})");
    EXPECT_EQ(
        shape_text(R"({"kind":"marker","id":"m","at":[0.1,0.9],"marker":"enemy_unit","by":"b","ts":0})"),
        R"({"kind":"marker","id":"m","at":[0.1,0.9],"marker":"enemy_unit","by":"b","ts":0})");
    // An empty label is kept just as an empty squad is: only an absent or null value leaves the
    // key out. The whole numbers 0,0 come back as 0.0,0.0.
    EXPECT_EQ(
        shape_text(
            R"({"kind":"marker","id":"m","at":[0,0],"marker":"rally","label":"","by":"b","squad":"s","ts":0})"),
        R"({"kind":"marker","id":"m","at":[0.0,0.0],"marker":"rally","label":"","by":"b","squad":"s","ts":0})");
    // `width` belongs to lines and arrows. On a text shape it is an unknown member, so it is
    // skipped rather than refused or kept.
    EXPECT_EQ(
        shape_text(R"({"kind":"text","id":"t","at":[1,1],"text":"x","color":"c","by":"b","ts":0,"width":7})"),
        R"({"kind":"text","id":"t","at":[1.0,1.0],"text":"x","color":"c","by":"b","ts":0})");
    // Very large and very small coordinates pin the exponent form, which has a plus sign: 1e16 is
    // written as 1e+16, while 1e-7 stays as it is.
    EXPECT_EQ(shape_text(R"({"kind":"arty","id":"g","gun":[0.25,0.5],"target":[1e16,1e-7],"by":"b","ts":1})"),
              R"({"kind":"arty","id":"g","gun":[0.25,0.5],"target":[1e+16,1e-7],"by":"b","ts":1})");
}

TEST(RoomWireShapes, Refusals) {
    auto decode = room_wire_decode_shape;
    std::string const kinds = "one of `line`, `arrow`, `text`, `marker`, `danger`, `arty`";
    // The kind is judged before the rest: `Line` is reported as an unknown variant though nearly
    // every other field is missing too. A point needs exactly two numbers, and too many and too
    // few give different messages. A ts of 1.7e12 is whole but still a floating point number, and
    // 9223372036854775808 is one past the largest i64.
    std::vector<std::pair<std::string, std::string>> const cases = {
        {R"({"kind":"Line","id":"l"})", "unknown variant `Line`, expected " + kinds},
        {R"({"kind":3,"id":"m"})", "invalid type: integer `3`, expected variant identifier"},
        {R"({"id":"l"})", "missing field `kind`"},
        {R"({"kind":"line","kind":"line"})", "duplicate field `kind`"},
        {R"(["line","l",[],"c",1,"b",null,0])",
         "invalid type: sequence, expected internally tagged enum Shape"},
        {R"({"kind":"line","id":"l","id":"m","pts":[],"color":"c","width":1,"by":"b","ts":0})",
         "duplicate field `id`"},
        {R"({"kind":"line","pts":[],"color":"c","width":1,"by":"b"})", "missing field `id`"},
        {R"({"kind":"marker","id":"m","at":[0,0],"marker":"Fob","by":"b","ts":0})",
         "unknown variant `Fob`, expected one of `fob`, `enemy_fob`, `enemy_unit`, `rally`, `objective`, "
         "`vehicle`"},
        {R"({"kind":"marker","id":"m","at":[0,0],"marker":{"fob":null},"by":"b","ts":0})",
         "invalid type: map, expected a string"},
        {R"({"kind":"text","id":"t","at":[0,0,0],"text":"","color":"","by":"","ts":0})",
         "invalid length 3, expected 2 elements in sequence"},
        {R"({"kind":"text","id":"t","at":[0],"text":"","color":"","by":"","ts":0})",
         "invalid length 1, expected an array of length 2"},
        {R"({"kind":"text","id":"t","at":["0",0],"text":"","color":"","by":"","ts":0})",
         "invalid type: string \"0\", expected f64"},
        {R"({"kind":"text","id":"t","at":[null,0],"text":"","color":"","by":"","ts":0})",
         "invalid type: null, expected f64"},
        {R"({"kind":"danger","id":"d","pts":[],"color":"","by":"","ts":1.7e12})",
         "invalid type: floating point `1700000000000.0`, expected i64"},
        {R"({"kind":"danger","id":"d","pts":[],"color":"","by":"","ts":9223372036854775808})",
         "invalid value: integer `9223372036854775808`, expected i64"},
    };
    for (auto const& [text, message] : cases)
        EXPECT_EQ(refusal(text, decode), message) << text;
}

TEST(RoomWireShapes, MapsKeepTheirKeysAndFailWhole) {
    // Both entries have the key "k", so the later one replaces the earlier. The shape is filed
    // under that key while its own id is "other"; the two are not required to agree.
    auto shapes = MUST(wire(R"({"k":{"kind":"danger","id":"first","pts":[],"color":"","by":"","ts":0},)"
                            R"("k":{"kind":"danger","id":"other","pts":[],"color":"","by":"","ts":1}})",
                            room_wire_decode_shape_map));
    ASSERT_EQ(shapes.size(), 1u);
    EXPECT_EQ(shape_id(shapes.at("k")), "other");
    EXPECT_EQ(
        written([&](json::Writer& w) {
            w.begin_object();
            room_view_encode_shapes(w, shapes);
            // An empty map is still written, as {}. The name `shapes` stands twice in this object
            // only because both calls share one writer; the result is compared as text and not
            // read again.
            room_view_encode_shapes(w, {});
            w.end_object();
        }),
        R"({"shapes":{"k":{"kind":"danger","id":"other","pts":[],"color":"","by":"","ts":1}},"shapes":{}})");
    // "a" is well formed, but the faulty "b" refuses the map as a whole, so a caller does not get
    // part of it. The message names the field and not the key of the entry.
    EXPECT_EQ(
        refusal(
            R"({"a":{"kind":"danger","id":"a","pts":[],"color":"","by":"","ts":0},"b":{"kind":"danger"}})",
            room_wire_decode_shape_map),
        "missing field `id`");
}

TEST(RoomWireShapes, NumbersThatAreNotFiniteAreWrittenAsNullAndDoNotReadAgain) {
    // An infinite coordinate and a NaN width. JSON has no form for either, so both become null,
    // and a plain shape write does not report the loss. Text written this way cannot be read back,
    // since a null is refused where a number is needed.
    LineShape line{"l", {{std::numeric_limits<double>::infinity(), 3}}, "c", std::nan(""), "b", {}, 0};
    std::string const text = written([&](json::Writer& w) { room_encode_shape(line, w); });
    EXPECT_EQ(text,
              R"({"kind":"line","id":"l","pts":[[null,3.0]],"color":"c","width":null,"by":"b","ts":0})");
    EXPECT_EQ(refusal(text, room_wire_decode_shape), "invalid type: null, expected f64");
}

TEST(RoomWireRequests, FormsReadAndWritten) {
    // Reads a request and writes it back, so the expected text shows the fixed key order whatever
    // order came in.
    auto request_text = [](std::string_view text) {
        return written([&](json::Writer& w) {
            room_encode_supply_request(MUST(wire(text, room_wire_decode_supply_request)), w);
        });
    };
    // The keys come in nearly reversed order. The null note is left out again, and the unknown
    // `priority` is skipped with all that is nested in it.
    EXPECT_EQ(
        request_text(R"({"status":"open","ts":-1,"by":"","at":[0,0],"kind":"ammo","id":"q","note":null,)"
                     R"("priority":{"deep":[1,{"x":null}]}})"),
        R"({"id":"q","kind":"ammo","at":[0.0,0.0],"by":"","ts":-1,"status":"open"})");
    // Each optional time is written only if it was given. Nothing ties the fields to each other: a
    // delivered request without claimedBy or claimedTs is accepted.
    EXPECT_EQ(
        request_text(R"({"id":"q","kind":"build","at":[1,2],"note":"n","by":"b","ts":0,"status":"delivered",)"
                     R"("deliveredTs":5,"expiresAt":6})"),
        R"({"id":"q","kind":"build","at":[1.0,2.0],"note":"n","by":"b","ts":0,"status":"delivered",)"
        R"("deliveredTs":5,"expiresAt":6})");

    auto decode = room_wire_decode_supply_request;
    // Repeats, ranges and variant names are refused as for shapes. The case without by and ts
    // names only by, the earlier of the two in field order.
    std::vector<std::pair<std::string, std::string>> const cases = {
        {R"({"id":"q","kind":"ammo","at":[0,0],"by":"b","ts":0,"status":"open","status":"open"})",
         "duplicate field `status`"},
        {R"({"id":"q","kind":"ammo","at":[0,0],"by":"b","ts":1.5,"status":"open"})",
         "invalid type: floating point `1.5`, expected i64"},
        {R"({"id":"q","kind":"ammo","at":[0,0],"by":"b","ts":18446744073709551615,"status":"open"})",
         "invalid value: integer `18446744073709551615`, expected i64"},
        {R"({"id":"q","kind":"Ammo","at":[0,0],"by":"b","ts":0,"status":"open"})",
         "unknown variant `Ammo`, expected one of `ammo`, `build`, `fuel`, `medical`, `vehicle`, `other`"},
        {R"({"id":"q","kind":"ammo","at":[0,0],"status":"open"})", "missing field `by`"},
        {R"({"id":"q","kind":"ammo","at":[0,0],"by":"b","ts":0,"status":"lost"})",
         "unknown variant `lost`, expected one of `open`, `claimed`, `delivered`"},
        {R"(["q","ammo",[0,0],null,"b",0,"open"])", "invalid type: sequence, expected struct SupplyRequest"},
    };
    for (auto const& [text, message] : cases)
        EXPECT_EQ(refusal(text, decode), message) << text;
}

TEST(RoomWireRequests, MapsAndSquads) {
    // Four entries under three keys: the second "b" replaces the first, whose id was "x". The
    // entry under "a" has the id "b", which must not make it collide with the entry whose key is
    // "b".
    auto requests = MUST(wire(R"({"b":{"id":"x","kind":"fuel","at":[0,0],"by":"","ts":0,"status":"open"},)"
                              R"("a":{"id":"b","kind":"fuel","at":[0,0],"by":"","ts":0,"status":"open"},)"
                              R"("B":{"id":"B","kind":"fuel","at":[0,0],"by":"","ts":0,"status":"open"},)"
                              R"("b":{"id":"b2","kind":"fuel","at":[0,0],"by":"","ts":0,"status":"open"}})",
                              room_wire_decode_request_map));
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests.at("b").id, "b2");
    EXPECT_EQ(requests.at("a").id, "b");
    // s2 is read before s1 but written after it, since the map orders by key. The unknown `rank`
    // is skipped.
    auto squads = MUST(wire(R"({"s2":{"id":"s2","name":"","color":"","leader":""},)"
                            R"("s1":{"leader":"L","color":"#d7a53d","name":"One","id":"s1","rank":3}})",
                            room_wire_decode_squad_map));
    EXPECT_EQ(written([&](json::Writer& w) {
                  w.begin_object();
                  serialize_room_requests(w, requests);
                  room_view_encode_squads(w, squads);
                  w.end_object();
              }),
              R"({"requests":{"B":{"id":"B","kind":"fuel","at":[0.0,0.0],"by":"","ts":0,"status":"open"},)"
              R"("a":{"id":"b","kind":"fuel","at":[0.0,0.0],"by":"","ts":0,"status":"open"},)"
              R"("b":{"id":"b2","kind":"fuel","at":[0.0,0.0],"by":"","ts":0,"status":"open"}},)"
              R"("squads":{"s1":{"id":"s1","name":"One","color":"#d7a53d","leader":"L"},)"
              R"("s2":{"id":"s2","name":"","color":"","leader":""}}})");
    // A squad without a leader has an empty string there, as s2 above does; null is refused, and
    // so is leaving the key out.
    EXPECT_EQ(refusal(R"({"s":{"id":"s","name":"","color":"","leader":null}})", room_wire_decode_squad_map),
              "invalid type: null, expected a string");
    EXPECT_EQ(refusal(R"({"s":{"id":"s","name":"","color":""}})", room_wire_decode_squad_map),
              "missing field `leader`");
}

TEST(RoomWirePlans, ReadAndRefused) {
    // Only the three lists are required. Without map and zone the plan equals a default one, and
    // it is written with both as null.
    auto plan = MUST(wire(R"({"shapes":[],"requests":[],"squads":[]})", room_wire_decode_room_plan));
    EXPECT_EQ(plan, RoomPlan{});
    EXPECT_EQ(written([&](json::Writer& w) { room_encode_plan(plan, w); }),
              R"({"map":null,"shapes":[],"requests":[],"squads":[],"zone":null})");
    // Two requests share the id "q" and both are kept in order, because a plan holds lists. In a
    // room's map, two entries under one key would leave only the later.
    auto twins = MUST(wire(R"({"map":null,"zone":null,"squads":[],"shapes":[],"requests":[)"
                           R"({"id":"q","kind":"ammo","at":[0,0],"by":"","ts":0,"status":"open"},)"
                           R"({"id":"q","kind":"fuel","at":[0,0],"by":"","ts":0,"status":"open"}]})",
                           room_wire_decode_room_plan));
    ASSERT_EQ(twins.requests.size(), 2u);
    EXPECT_EQ(twins.requests[1].kind, SupplyKind::Fuel);

    auto decode = room_wire_decode_room_plan;
    // A plan refuses an unknown key, where a room, a shape or a request skips it. An error inside
    // any entry refuses the whole plan: here the second request lacks its ts.
    std::vector<std::pair<std::string, std::string>> const cases = {
        {R"({"shapes":[],"requests":[],"squads":[],"extra":null})",
         "unknown field `extra`, expected one of `map`, `shapes`, `requests`, `squads`, `zone`"},
        {R"({"shapes":[],"requests":{},"squads":[]})", "invalid type: map, expected a sequence"},
        {R"({"shapes":[],"squads":[],"requests":[{"id":"q","kind":"ammo","at":[0,0],"by":"","ts":0,"status":"open"},)"
         R"({"id":"r","kind":"ammo","at":[0,0],"by":"","status":"open"}]})",
         "missing field `ts`"},
        {R"({"shapes":[],"requests":[]})", "missing field `squads`"},
        {R"({})", "missing field `shapes`"},
        {R"({"map":null,"map":null,"shapes":[],"requests":[],"squads":[]})", "duplicate field `map`"},
        {R"({"zone":[],"shapes":[],"requests":[],"squads":[]})", "invalid type: sequence, expected a string"},
        {R"([null,[],[],[],null])", "invalid type: sequence, expected struct RoomPlan"},
    };
    for (auto const& [text, message] : cases)
        EXPECT_EQ(refusal(text, decode), message) << text;
}

TEST(RoomWireOps, ReadInAnyOrderWithExtrasSkipped) {
    // `id` comes before `op`, so the decoder cannot rely on the tag being the first member.
    EXPECT_EQ(MUST(wire(R"({"id":"r1","op":"req.del","note":"x"})", room_wire_decode_op)),
              Op{ReqDelOp{"r1"}});
    // Compares two decoded operations instead of spelling out the fields: a null `by` or `ts` must
    // give the same operation as leaving them out.
    EXPECT_EQ(MUST(wire(R"({"op":"req.claim","id":"r","by":null,"ts":null})", room_wire_decode_op)),
              MUST(wire(R"({"op":"req.claim","id":"r"})", room_wire_decode_op)));
    EXPECT_EQ(MUST(wire(R"({"op":"map.set","map":null})", room_wire_decode_op)), Op{MapSetOp{}});
    EXPECT_EQ(MUST(wire(R"({"op":"map.set"})", room_wire_decode_op)), Op{MapSetOp{}});
    EXPECT_EQ(MUST(wire(R"({"op":"zone.set","id":null})", room_wire_decode_op)), Op{ZoneSetOp{}});
    // A null squad and an absent one mean different things. Null reads as clear, which removes the
    // value, and the other text field, absent here, reads as keep, which leaves it alone. A null
    // view is simply no view.
    EXPECT_EQ(MUST(wire(R"({"op":"member.set","view":null,"squad":null,"cid":"c"})", room_wire_decode_op)),
              (Op{MemberSetOp{std::nullopt, TextChange::clear(), std::nullopt, TextChange::keep(), "c"}}));
    // round.new has no fields, so `id` is an unknown member here and may even be repeated. On
    // req.del, where it is a field, the same repetition is refused.
    EXPECT_EQ(MUST(wire(R"({"op":"round.new","id":1,"id":2})", room_wire_decode_op)), Op{RoundNewOp{}});
    // The matcher gives the zero-based place in the list of names that the unknown-variant message
    // prints: plan.import is 0, req.del 7, squad.put 8 and squad.del 9.
    EXPECT_EQ(MUST(room_wire_match_op_tag(json::Value("squad.del"))), 9u);
}

TEST(RoomWireOps, Refusals) {
    auto decode = room_wire_decode_op;
    // Errors from nested values come through unchanged, with no mention of the operation they sat
    // in: a bad shape in shape.put or a bad message in chat.msg reads just as it does when decoded
    // alone. A claim's ts may be null, but 5.0 is still the wrong type.
    std::vector<std::pair<std::string, std::string>> const cases = {
        {R"({"op":"req.claim","id":"r","ts":5.0})", "invalid type: floating point `5.0`, expected i64"},
        {R"({"op":"req.claim","id":"r","ts":9223372036854775808})",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"op":"room.lock","locked":"true"})", "invalid type: string \"true\", expected a boolean"},
        {R"({"op":"Chat","text":"x"})",
         "unknown variant `Chat`, expected one of `plan.import`, `shape.put`, "
         "`shape.del`, `req.put`, `req.claim`, `req.ack`, `req.deliver`, `req.del`, "
         "`squad.put`, `squad.del`, `member.set`, `map.set`, `zone.set`, "
         "`round.new`, `room.lock`, `chat`, `chat.msg`"},
        {R"({"id":"r"})", "missing field `op`"},
        {R"({"op":"req.del","id":"r","id":"r"})", "duplicate field `id`"},
        {R"({"op":"req.del","op":"req.del","id":"r"})", "duplicate field `op`"},
        {R"({"op":"plan.import","requestId":"r","expectedSeq":-1,"plan":{"shapes":[],"requests":[],"squads":[]}})",
         "invalid value: integer `-1`, expected u64"},
        {R"({"op":"member.set","view":"Command"})",
         "unknown variant `Command`, expected one of `command`, `logistics`, `battlefield`"},
        {R"({"op":"map.set","map":{"ozeti":null}})", "invalid type: map, expected a string"},
        {R"({"op":"shape.put","shape":["line","l",[],"c",1,"b",null,0]})",
         "invalid type: sequence, expected internally tagged enum Shape"},
        {R"(["req.del","r"])", "invalid type: sequence, expected internally tagged enum Op"},
        {R"(null)", "invalid type: null, expected internally tagged enum Op"},
        {R"({"op":"chat.msg","msg":{"id":"m","by":"b","text":"t","ts":0,"clientId":5}})",
         "invalid type: integer `5`, expected a string"},
    };
    for (auto const& [text, message] : cases)
        EXPECT_EQ(refusal(text, decode), message) << text;
}

TEST(RoomWireOps, ListsAreAllOrNothing) {
    auto ops = MUST(wire(R"([{"op":"round.new"},{"op":"chat","text":"x"}])", room_wire_decode_op_list));
    EXPECT_EQ(ops, (std::vector<Op>{RoundNewOp{}, ChatOp{"x", std::nullopt}}));
    // The operations before and after the faulty one are valid, yet none is returned, so a batch
    // cannot be applied in part.
    EXPECT_EQ(
        refusal(R"([{"op":"round.new"},{"op":"req.del"},{"op":"round.new"}])", room_wire_decode_op_list),
        "missing field `id`");
    EXPECT_EQ(refusal(R"({"op":"round.new"})", room_wire_decode_op_list),
              "invalid type: map, expected a sequence");
}

TEST(RoomWireOps, EncoderRefusesANumberThatIsNotFiniteAndWritesNothing) {
    // The string starts with text of its own, so the test can tell an untouched output from one
    // that was cleared or partly written.
    std::string out = "kept";
    // Only the second coordinate is NaN. The plain record writers would turn it into null, which
    // the reader refuses, whereas an operation is refused before anything is written.
    ReqPutOp put{
        SupplyRequest{"q", SupplyKind::Ammo, {0, std::numeric_limits<double>::quiet_NaN()}, {}, "b", 0}};
    auto refused = room_encode_op(put, out);
    ASSERT_FALSE(refused);
    EXPECT_EQ(out, "kept");
    EXPECT_FALSE(
        room_op_is_finite(ShapePutOp{LineShape{"l", {}, "c", std::numeric_limits<double>::infinity()}}));
    // The check has to look inside the plan's shapes too: here the only bad number is the first
    // coordinate of an arty target.
    RoomPlan plan;
    plan.shapes.push_back(ArtyShape{"a", {0, 0}, {-std::numeric_limits<double>::infinity(), 0}});
    EXPECT_FALSE(room_op_is_finite(PlanImportOp{"r", 0, plan}));
    EXPECT_TRUE(room_op_is_finite(RoundNewOp{}));
    // On success the operation is added to the end of the string, so a caller that reuses a buffer
    // has to clear it first.
    EXPECT_TRUE(room_encode_op(RoundNewOp{}, out));
    EXPECT_EQ(out, R"(kept{"op":"round.new"})");
}

TEST(RoomWireWriters, ViewsKeepTheRoomFloatFormWhateverTheWriterUses) {
    std::string out;
    json::Writer w(out); // the default float form writes 1e16
    w.begin_object();
    ShapeMap shapes;
    shapes.emplace("a", ArtyShape{"a", {1e16, 0.5}, {2, -1e-7}, "b", {}, 0});
    // The other writer tests pass room_json_write_options and so could not show this. Here the
    // writer has the default options, and the shapes must still come out in the room's form, 1e+16
    // and 2.0.
    room_view_encode_shapes(w, shapes);
    w.end_object();
    EXPECT_EQ(
        out,
        R"({"shapes":{"a":{"kind":"arty","id":"a","gun":[1e+16,0.5],"target":[2.0,-1e-7],"by":"b","ts":0}}})");
}

} // namespace
} // namespace roost
