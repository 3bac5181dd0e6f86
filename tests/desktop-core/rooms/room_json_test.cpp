// The page's room operations: what the page sends, the Op it decodes to, and the
// exact text that then goes to the room server; and every refusal with its
// message, as the command layer passes it on.

#include "base/json_reader.hpp"
#include "base/try.hpp"
#include "desktop-core/rooms/room_json.hpp"
#include "desktop-core/rooms/room_wire.hpp"

#include <gtest/gtest.h>
#include <limits>

namespace roost {
namespace {

// The command layer parses a payload with later repeated keys winning.
json::Value page_value(std::string_view text) {
    // The message after EXPECT_TRUE is evaluated only on failure, so error() is not touched when
    // the parse succeeds. A failed parse is recorded and a default value returned, which lets the
    // calling test run on.
    auto value = json::parse(text, {.duplicate_keys = json::DuplicateKeys::LastWins});
    EXPECT_TRUE(value) << text << ": " << value.error().to_string();
    return value ? std::move(*value) : json::Value{};
}

// Parsing and decoding are separate steps. Text that is not valid JSON already fails in
// page_value, so the errors compared below come from the operation decoder.
json::Result<Op> decode_page(std::string_view text) {
    return room_json_decode_op(page_value(text));
}

// The encoder fills `out` and reports success apart from it. After a failure the test is marked
// failed and whatever `out` holds is returned.
std::string wire_text(Op const& op) {
    std::string out;
    auto encoded = room_encode_op(op, out);
    EXPECT_TRUE(encoded) << encoded.error().message;
    return out;
}

// The marker for an accepted operation matches none of the expected messages, so input that should
// be refused but is not shows up as a plain text difference.
std::string page_error(std::string_view text) {
    auto op = decode_page(text);
    return op ? std::string("<accepted>") : op.error().to_string();
}

// Both views point at string literals, which live as long as the program, so the table can be
// constexpr and hold no copies.
struct Golden {
    // The page may send members in any order, even `op` last, so the decoder cannot rely on having
    // seen the tag first. Unknown members are dropped from operations, shapes, requests and
    // squads, but a plan refuses them. A name may be a string or a one-key object whose value is
    // null or an empty object, such as {"fuel":{}}.
    std::string_view page;
    // Keys come out in a fixed order whatever the page sent. Absent optional fields are left out,
    // except a plan's `map` and `zone`, the `map` of map.set and the `id` of zone.set, which are
    // written as null. Coordinates and widths always show that they are floating point, so 3
    // becomes 3.0, while timestamps stay integers. Plain notation holds for 0.00001 and for
    // 1000000000000000.0; beyond these, 0.000001 becomes 1e-6 and 1e16 becomes 1e+16.
    std::string_view wire;
};

// Every variant, both forms where a record has two.
constexpr Golden goldens[] = {
    // plan.import: the plan's object form, map and zone left out, u64 max.
    {R"({"op":"plan.import","requestId":"r-1","expectedSeq":18446744073709551615,)"
     R"("plan":{"shapes":[],"requests":[],"squads":[]}})",
     R"({"op":"plan.import","requestId":"r-1","expectedSeq":18446744073709551615,)"
     R"("plan":{"map":null,"shapes":[],"requests":[],"squads":[],"zone":null}})"},
    // plan.import: the array forms of the plan and of the records in it.
    {R"({"plan":["ozeti",[["line","s1",[[0,1]],"#efb74c",3,"",null,0]],)"
     R"([["q1","ammo",[0.5,0.25],null,"",0,"open",null,null,null,null,null,null,"t7"]],)"
     R"([["sq1","Alpha","#d7a53d",""]],"z1"],"expectedSeq":0,"requestId":"r-2","op":"plan.import"})",
     R"({"op":"plan.import","requestId":"r-2","expectedSeq":0,"plan":{"map":"ozeti",)"
     R"("shapes":[{"kind":"line","id":"s1","pts":[[0.0,1.0]],"color":"#efb74c","width":3.0,"by":"","ts":0}],)"
     R"("requests":[{"id":"q1","kind":"ammo","at":[0.5,0.25],"by":"","ts":0,"status":"open","towerId":"t7"}],)"
     R"("squads":[{"id":"sq1","name":"Alpha","color":"#d7a53d","leader":""}],"zone":"z1"}})"},
    // shape.put: "kind" last, an integral width, a null squad and an extra member dropped.
    {R"({"op":"shape.put","shape":{"id":"s2","pts":[[0.1,0.2],[1,2]],"color":"#efb74c","width":3,)"
     R"("by":"Ada","squad":null,"ts":1700000000000,"note":5,"kind":"line"}})",
     R"({"op":"shape.put","shape":{"kind":"line","id":"s2","pts":[[0.1,0.2],[1.0,2.0]],"color":"#efb74c",)"
     R"("width":3.0,"by":"Ada","ts":1700000000000}})"},
    // shape.put: the kind as its index, a squad kept.
    {R"({"op":"shape.put","shape":{"kind":1,"id":"a","pts":[],"color":"c","width":2.5,"by":"b",)"
     R"("squad":"sq","ts":-1}})",
     R"({"op":"shape.put","shape":{"kind":"arrow","id":"a","pts":[],"color":"c","width":2.5,"by":"b",)"
     R"("squad":"sq","ts":-1}})"},
    // shape.put: the string rule's escapes; the solidus, U+007F and é unescaped.
    {R"({"op":"shape.put","shape":{"kind":"text","id":"t","at":[0.5,0.5],)"
     R"("text":"say \"hi\" \\ / \n\t\b\f\r \u0001\u001f\u007f é","color":"#f5e8c9","by":"b","ts":0}})",
     "{\"op\":\"shape.put\",\"shape\":{\"kind\":\"text\",\"id\":\"t\",\"at\":[0.5,0.5],"
     "\"text\":\"say \\\"hi\\\" \\\\ / \\n\\t\\b\\f\\r \\u0001\\u001f\x7f \xC3\xA9\",\"color\":\"#f5e8c9\","
     "\"by\":\"b\",\"ts\":0}}"},
    // shape.put: a marker kind as a one-key object, a label kept.
    {R"({"op":"shape.put","shape":{"kind":"marker","id":"m","at":[0,0],"marker":{"vehicle":null},)"
     R"("label":"","by":"b","ts":3}})",
     R"({"op":"shape.put","shape":{"kind":"marker","id":"m","at":[0.0,0.0],"marker":"vehicle","label":"",)"
     R"("by":"b","ts":3}})"},
    // shape.put: the array form of a marker, its label and squad null.
    {R"({"op":"shape.put","shape":["marker","m2",[0.25,0.75],{"enemy_fob":{}},null,"b",null,4]})",
     R"({"op":"shape.put","shape":{"kind":"marker","id":"m2","at":[0.25,0.75],"marker":"enemy_fob","by":"b",)"
     R"("ts":4}})"},
    // shape.put: a danger zone without corners.
    {R"({"op":"shape.put","shape":{"kind":"danger","id":"d","pts":[],"color":"#d66a48","by":"","ts":0}})",
     R"({"op":"shape.put","shape":{"kind":"danger","id":"d","pts":[],"color":"#d66a48","by":"","ts":0}})"},
    // shape.put: the float forms at both ends of plain notation, and i64 min.
    {R"({"op":"shape.put","shape":{"kind":"arty","id":"y","gun":[1e16,1.5e-7],"target":[-0.0,0.00001],)"
     R"("by":"b","ts":-9223372036854775808}})",
     R"({"op":"shape.put","shape":{"kind":"arty","id":"y","gun":[1e+16,1.5e-7],"target":[-0.0,0.00001],)"
     R"("by":"b","ts":-9223372036854775808}})"},
    {R"({"op":"shape.put","shape":{"kind":"arty","id":"z","gun":[1000000000000000,0.000001],)"
     R"("target":[123.456,-2],"by":"b","ts":9223372036854775807}})",
     R"({"op":"shape.put","shape":{"kind":"arty","id":"z","gun":[1000000000000000.0,1e-6],)"
     R"("target":[123.456,-2.0],"by":"b","ts":9223372036854775807}})"},
    {R"({"op":"shape.del","id":"s1"})", R"({"op":"shape.del","id":"s1"})"},
    // req.put: only the six required keys.
    {R"({"op":"req.put","req":{"status":"open","ts":5,"by":"Ada","at":[0.5,0.5],"kind":"medical","id":"q"}})",
     R"({"op":"req.put","req":{"id":"q","kind":"medical","at":[0.5,0.5],"by":"Ada","ts":5,"status":"open"}})"},
    // req.put: every field, names as one-key objects, a null note.
    {R"({"op":"req.put","req":{"id":"q","kind":{"fuel":{}},"at":[1,0],"note":null,"by":"b","ts":1,)"
     R"("status":{"delivered":null},"claimedBy":"c","claimedTs":2,"acknowledgedBy":"a","acknowledgedTs":3,)"
     R"("deliveredBy":"d","deliveredTs":4,"towerId":"t","expiresAt":-6,"priority":{"x":[]}}})",
     R"({"op":"req.put","req":{"id":"q","kind":"fuel","at":[1.0,0.0],"by":"b","ts":1,"status":"delivered",)"
     R"("claimedBy":"c","claimedTs":2,"acknowledgedBy":"a","acknowledgedTs":3,"deliveredBy":"d",)"
     R"("deliveredTs":4,"towerId":"t","expiresAt":-6}})"},
    // req.put: the array form, stopping after its last required field.
    {R"({"op":"req.put","req":["q","other",[0,0],"n","b",0,"claimed"]})",
     R"({"op":"req.put","req":{"id":"q","kind":"other","at":[0.0,0.0],"note":"n","by":"b","ts":0,)"
     R"("status":"claimed"}})"},
    {R"({"op":"req.claim","ts":42,"by":"c1","id":"r1"})",
     R"({"op":"req.claim","id":"r1","by":"c1","ts":42})"},
    {R"({"op":"req.claim","id":"r1"})", R"({"op":"req.claim","id":"r1"})"},
    {R"({"op":"req.claim","id":"r1","by":null,"ts":null})", R"({"op":"req.claim","id":"r1"})"},
    {R"({"op":"req.ack","id":"r1","by":"c","ts":7})", R"({"op":"req.ack","id":"r1","by":"c","ts":7})"},
    {R"({"op":"req.deliver","id":"r1","ts":-5})", R"({"op":"req.deliver","id":"r1","ts":-5})"},
    {R"({"op":"req.del","note":true,"id":"r1"})", R"({"op":"req.del","id":"r1"})"},
    {R"({"op":"squad.put","squad":{"rank":1,"id":"sq","name":"A","color":"#d7a53d","leader":"Ada"}})",
     R"({"op":"squad.put","squad":{"id":"sq","name":"A","color":"#d7a53d","leader":"Ada"}})"},
    {R"({"op":"squad.put","squad":["sq","","",""]})",
     R"({"op":"squad.put","squad":{"id":"sq","name":"","color":"","leader":""}})"},
    {R"({"op":"squad.del","id":"sq"})", R"({"op":"squad.del","id":"sq"})"},
    // member.set: the three states of squad and loadout.
    {R"({"op":"member.set"})", R"({"op":"member.set"})"},
    {R"({"op":"member.set","view":"logistics"})", R"({"op":"member.set","view":"logistics"})"},
    {R"({"op":"member.set","squad":null})", R"({"op":"member.set","squad":null})"},
    {R"({"op":"member.set","squad":"sq"})", R"({"op":"member.set","squad":"sq"})"},
    {R"({"op":"member.set","cid":"c1","name":"Ada","view":{"battlefield":{}}})",
     R"({"op":"member.set","view":"battlefield","name":"Ada","cid":"c1"})"},
    {R"({"op":"member.set","cid":"c1","loadout":"kit","name":"Ada","view":"command"})",
     R"({"op":"member.set","view":"command","name":"Ada","loadout":"kit","cid":"c1"})"},
    {R"({"op":"member.set","cid":"c1","loadout":null,"squad":null,"view":null})",
     R"({"op":"member.set","squad":null,"loadout":null,"cid":"c1"})"},
    {R"({"op":"map.set"})", R"({"op":"map.set","map":null})"},
    {R"({"op":"map.set","map":null})", R"({"op":"map.set","map":null})"},
    {R"({"op":"map.set","map":"ozeti"})", R"({"op":"map.set","map":"ozeti"})"},
    {R"({"op":"map.set","map":{"bakurani":null}})", R"({"op":"map.set","map":"bakurani"})"},
    {R"({"op":"zone.set"})", R"({"op":"zone.set","id":null})"},
    {R"({"op":"zone.set","id":"tower-3"})", R"({"op":"zone.set","id":"tower-3"})"},
    {R"({"op":"round.new","note":"x"})", R"({"op":"round.new"})"},
    {R"({"op":"room.lock","locked":false})", R"({"op":"room.lock","locked":false})"},
    {R"({"op":"room.lock","locked":true})", R"({"op":"room.lock","locked":true})"},
    {R"({"op":"chat","text":"a \"quote\"\nline \u0001","clientId":"chat-1","extra":[1,2]})",
     R"({"op":"chat","text":"a \"quote\"\nline \u0001","clientId":"chat-1"})"},
    {R"({"op":"chat","text":""})", R"({"op":"chat","text":""})"},
    {R"({"op":"chat.msg","msg":{"id":"m1","by":"Ada","text":"hi","ts":9,"clientId":"chat-1"}})",
     R"({"op":"chat.msg","msg":{"id":"m1","by":"Ada","text":"hi","ts":9,"clientId":"chat-1"}})"},
    {R"({"op":"chat.msg","msg":["m1","Ada","hi",9]})",
     R"({"op":"chat.msg","msg":{"id":"m1","by":"Ada","text":"hi","ts":9}})"},
    {R"({"op":"chat.msg","msg":["m1","Ada","hi",9,null]})",
     R"({"op":"chat.msg","msg":{"id":"m1","by":"Ada","text":"hi","ts":9}})"},
};

// Checks three things for each entry: the page form decodes, the operation encodes to the exact
// bytes, and those bytes decode to an equal operation. The last step catches a state lost on the
// way, for example a squad cleared with null that came back as one left unchanged.
TEST(RoomPageOps, GoldensDecodeAndEncodeToTheWireBytes) {
    for (auto const& golden : goldens) {
        auto op = decode_page(golden.page);
        // An assertion rather than an expectation, because the next lines dereference `op`. It
        // ends the whole loop, so later entries are not tried after a failed decode.
        ASSERT_TRUE(op) << golden.page << ": " << op.error().to_string();
        EXPECT_EQ(wire_text(*op), golden.wire) << golden.page;
        // The wire text is the page form too: the page reads it as the same operation.
        auto again = decode_page(golden.wire);
        ASSERT_TRUE(again) << golden.wire;
        EXPECT_EQ(*again, *op) << golden.wire;
    }
}

// Marks the variant position of each decoded golden and then looks for positions left unmarked. A
// new operation with its tag in `op_tags` therefore fails here until the table has an entry for
// it.
TEST(RoomPageOps, EveryVariantHasAGolden) {
    // Sized by the tag list but indexed by the variant's index(), so the two must have the same
    // length and order. The empty braces start each entry as false.
    std::array<bool, op_tags.size()> seen{};
    for (auto const& golden : goldens)
        seen[MUST(decode_page(golden.page)).index()] = true;
    for (std::size_t i = 0; i < seen.size(); ++i)
        EXPECT_TRUE(seen[i]) << op_tags[i];
}

// For `squad` and `loadout` an absent key, a null and a string are three different requests: leave
// it, clear it, set it. A plain optional would merge the first two, and changing only the view
// would then also clear the squad.
TEST(RoomPageOps, MemberSetKeepsItsThreeStatesApart) {
    // std::get throws if the decoded operation is of another kind, so the fields are read only
    // from a real member.set.
    auto keep = std::get<MemberSetOp>(MUST(decode_page(R"({"op":"member.set","cid":"c"})")));
    EXPECT_EQ(keep.squad, TextChange::keep());
    EXPECT_EQ(keep.loadout, TextChange::keep());
    // Null in `squad` says nothing about `loadout`, whose key is absent and which therefore stays
    // as it is.
    auto clear = std::get<MemberSetOp>(MUST(decode_page(R"({"op":"member.set","squad":null})")));
    EXPECT_EQ(clear.squad, TextChange::clear());
    EXPECT_EQ(clear.loadout, TextChange::keep());
    auto set = std::get<MemberSetOp>(MUST(decode_page(R"({"op":"member.set","loadout":"kit"})")));
    EXPECT_EQ(set.squad, TextChange::keep());
    EXPECT_EQ(set.loadout, TextChange::set("kit"));
    // The `cid` has only two states, given or not. The same goes for `view`, where the goldens
    // show a null dropped in encoding just as if the key were absent.
    EXPECT_FALSE(set.cid);
}

// Here the operation is nested in a larger payload under its own `op` key, and the reader gets a
// decoder placed on the inner object. The outer and inner `op` are different things: the first is
// the argument, the second the tag.
TEST(RoomPageOps, CommandLayerReaderTakesTheValueAtTheCursor) {
    auto payload = page_value(R"({"op":{"op":"zone.set","id":"z"}})");
    // The decoder is built on a value inside `payload`, which is kept as a named local so that it
    // outlives the reading.
    json::ValueDecoder decoder(*payload.find("op"));
    auto op = room_json_read_op(decoder);
    ASSERT_TRUE(op) << op.error().to_string();
    EXPECT_EQ(*op, Op{ZoneSetOp{"z"}});
}

// A match gives the tag's position in the operation list, counted from 0.
TEST(RoomPageOps, TagMatchesByteForByte) {
    EXPECT_EQ(MUST(room_json_match_op_tag(json::Value("plan.import"))), 0u);
    // "chat" is also the start of "chat.msg", so the whole text has to be compared: a prefix match
    // could give 15 where 16 is right.
    EXPECT_EQ(MUST(room_json_match_op_tag(json::Value("chat"))), 15u);
    EXPECT_EQ(MUST(room_json_match_op_tag(json::Value("chat.msg"))), 16u);
    EXPECT_FALSE(room_json_match_op_tag(json::Value("Chat.Msg")));
    // Nothing is trimmed, so one trailing space is enough to miss.
    EXPECT_FALSE(room_json_match_op_tag(json::Value("chat ")));
    // 15 is the position of "chat", yet a number is not taken as a tag. Shape kinds differ: there
    // an index is accepted, and 1 means `arrow`.
    EXPECT_FALSE(room_json_match_op_tag(json::Value(15)));
}

// Written out by hand in tag order, so adding, renaming or moving an operation means changing this
// list too. The adjacent literals join into one string, which is why each piece but the last ends
// with a comma and a space.
constexpr std::string_view all_tags =
    "one of `plan.import`, `shape.put`, `shape.del`, `req.put`, `req.claim`, "
    "`req.ack`, `req.deliver`, `req.del`, `squad.put`, `squad.del`, "
    "`member.set`, `map.set`, `zone.set`, `round.new`, `room.lock`, `chat`, "
    "`chat.msg`";

struct Refusal {
    std::string_view page;
    std::string message;
};

// Wraps a shape in an otherwise valid operation, so a refusal can only come from the shape. The
// text goes in as it is and must be JSON already.
std::string shape_op(std::string_view shape) {
    return std::string(R"({"op":"shape.put","shape":)") + std::string(shape) + "}";
}

std::string req_op(std::string_view req) {
    return std::string(R"({"op":"req.put","req":)") + std::string(req) + "}";
}

// Fills `requestId` and `expectedSeq` with valid values. Without them a missing-field message for
// the operation could take the place of the one about the plan.
std::string plan_op(std::string_view plan) {
    return std::string(R"({"op":"plan.import","requestId":"r","expectedSeq":1,"plan":)") + std::string(plan) +
           "}";
}

// The six required keys of a request, without the braces so that a case can place them. It serves
// as a complete first record in a plan whose second record lacks `by`, which shows that the
// records after the first are checked as well.
constexpr std::string_view six = R"("id":"q","kind":"ammo","at":[0,0],"by":"b","ts":0,"status":"open")";

// The messages are compared in full because the command layer passes them on as they are. A wrong
// value is reported before a missing key: {"id":"q","kind":"Ammo"} complains about `Ammo`, though
// `at` and others are absent too. Among several missing keys the first in field order is named, so
// a request without `id` and `by` reports `id`.
TEST(RoomPageOps, RefusalsNameWhatIsWrong) {
    // The order is also the index order, since a shape's kind may be given as a number: `line` is
    // 0 and `arty` is 5. So 6 is refused as an index out of range, while -1 and 1.0 are refused as
    // the wrong type.
    std::string const shape_kinds = "one of `line`, `arrow`, `text`, `marker`, `danger`, `arty`";
    std::string const markers = "one of `fob`, `enemy_fob`, `enemy_unit`, `rally`, `objective`, `vehicle`";
    // A line with everything but its points. It ends in a comma, so a case adds `pts` and the
    // closing brace, and only the points can be at fault.
    std::string const line_head = R"("kind":"line","id":"l","color":"c","width":1,"by":"b","ts":0,)";
    // In array forms the two length messages count differently. A short array reports the place of
    // the first required field it lacks, skipping optional ones: ["q","ammo",[0,0]] has three
    // elements, but place 3 is the optional note and place 4 is `by`, so the message says 4. An
    // array that is too long reports its real length. For shapes the leading kind is not counted,
    // so nine elements for a line give 8 against the 7 allowed. Integer cases use
    // 9223372036854775808, one above the largest i64.
    std::vector<std::pair<std::string, std::string>> const cases = {
        // the operation and its tag
        {"null", "invalid type: null, expected internally tagged enum Op"},
        {R"("chat")", "invalid type: string \"chat\", expected internally tagged enum Op"},
        {"[]", "invalid type: sequence, expected internally tagged enum Op"},
        {"{}", "missing field `op`"},
        {R"({"op":5})", "invalid type: integer `5`, expected variant identifier"},
        {R"({"op":null})", "invalid type: null, expected variant identifier"},
        {R"({"op":"Chat"})", "unknown variant `Chat`, expected " + std::string(all_tags)},
        {R"({"op":" chat"})", "unknown variant ` chat`, expected " + std::string(all_tags)},
        {R"({"op":"Chat.Msg"})", "unknown variant `Chat.Msg`, expected " + std::string(all_tags)},
        // operation fields
        {R"({"op":"plan.import","requestId":"r","plan":{"shapes":[],"requests":[],"squads":[]}})",
         "missing field `expectedSeq`"},
        {R"({"op":"plan.import","requestId":"r","expectedSeq":-1,"plan":{}})",
         "invalid value: integer `-1`, expected u64"},
        {R"({"op":"plan.import","requestId":"r","expectedSeq":3.0,"plan":{}})",
         "invalid type: floating point `3.0`, expected u64"},
        {R"({"op":"plan.import","requestId":"r","expectedSeq":"3","plan":{}})",
         "invalid type: string \"3\", expected u64"},
        {R"({"op":"plan.import","expectedSeq":1,"plan":{"shapes":[],"requests":[],"squads":[]}})",
         "missing field `requestId`"},
        {R"({"op":"req.deliver","id":"r","ts":9223372036854775808})",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"op":"req.claim","id":"r","ts":5.0})", "invalid type: floating point `5.0`, expected i64"},
        {R"({"op":"req.claim","id":"r","ts":"5"})", "invalid type: string \"5\", expected i64"},
        {R"({"op":"req.claim","id":"r","by":true})", "invalid type: boolean `true`, expected a string"},
        {R"({"op":"req.del"})", "missing field `id`"},
        {R"({"op":"shape.del","id":null})", "invalid type: null, expected a string"},
        {R"({"op":"chat","clientId":"c"})", "missing field `text`"},
        {R"({"op":"chat","text":null})", "invalid type: null, expected a string"},
        {R"({"op":"room.lock","locked":"true"})", "invalid type: string \"true\", expected a boolean"},
        {R"({"op":"room.lock","locked":null})", "invalid type: null, expected a boolean"},
        {R"({"op":"room.lock"})", "missing field `locked`"},
        {R"({"op":"map.set","map":"Zesty"})",
         "unknown variant `Zesty`, expected one of `zesty`, `bakurani`, `ozeti`"},
        {R"({"op":"map.set","map":1})", "invalid type: integer `1`, expected string or map"},
        {R"({"op":"member.set","view":1})", "invalid type: integer `1`, expected string or map"},
        {R"({"op":"member.set","view":"Command"})",
         "unknown variant `Command`, expected one of `command`, `logistics`, `battlefield`"},
        {R"({"op":"member.set","view":{"command":null,"logistics":null}})",
         "invalid value: map, expected map with a single key"},
        {R"({"op":"member.set","squad":5})", "invalid type: integer `5`, expected a string"},
        {R"({"op":"shape.put"})", "missing field `shape`"},
        {R"({"op":"req.put","req":null})", "invalid type: null, expected struct SupplyRequest"},
        {R"({"op":"squad.put","squad":"x"})", "invalid type: string \"x\", expected struct Squad"},
        {R"({"op":"chat.msg","msg":null})", "invalid type: null, expected struct ChatMsg"},
        {R"({"op":"plan.import","requestId":"r","expectedSeq":1,"plan":null})",
         "invalid type: null, expected struct RoomPlan"},
        // shapes
        {shape_op("5"), "invalid type: integer `5`, expected internally tagged enum Shape"},
        {shape_op(R"({"id":"l"})"), "missing field `kind`"},
        {shape_op("[]"), "missing field `kind`"},
        {shape_op(R"({"kind":"Marker"})"), "unknown variant `Marker`, expected " + shape_kinds},
        {shape_op(R"({"kind":6})"), "invalid value: integer `6`, expected variant index 0 <= i < 6"},
        {shape_op(R"({"kind":-1})"), "invalid type: integer `-1`, expected variant identifier"},
        {shape_op(R"({"kind":1.0})"), "invalid type: floating point `1.0`, expected variant identifier"},
        {shape_op(R"({"kind":null})"), "invalid type: null, expected variant identifier"},
        {shape_op(R"({"kind":true})"), "invalid type: boolean `true`, expected variant identifier"},
        {shape_op(R"({"kind":"text","id":"t","at":[0,0],"text":"x","by":"b","ts":0})"),
         "missing field `color`"},
        {shape_op(R"({"kind":"line","pts":[],"color":"c","width":1,"by":"b"})"), "missing field `id`"},
        {shape_op(R"(["marker","m",[0,0],"fob"])"),
         "invalid length 4, expected struct variant Shape::Marker with 7 elements"},
        {shape_op(R"(["arty","a",[0,0],[1,1],"b",5])"), "invalid type: integer `5`, expected a string"},
        {shape_op(R"(["danger","d",[],"c","b",null])"),
         "invalid length 5, expected struct variant Shape::Danger with 6 elements"},
        {shape_op(R"(["line","l",[],"c",1,"b",null,0,"more"])"),
         "invalid length 8, expected 7 elements in sequence"},
        {shape_op(R"({"kind":"line","id":"l","pts":[],"color":"c","width":1,"by":"b","ts":5.0})"),
         "invalid type: floating point `5.0`, expected i64"},
        {shape_op(
             R"({"kind":"line","id":"l","pts":[],"color":"c","width":1,"by":"b","ts":9223372036854775808})"),
         "invalid value: integer `9223372036854775808`, expected i64"},
        {shape_op(R"({"kind":"line","id":"l","pts":[],"color":"c","width":"3","by":"b","ts":0})"),
         "invalid type: string \"3\", expected f64"},
        {shape_op("{" + line_head + R"("pts":[[0.1,0.2,0.3]]})"),
         "invalid length 3, expected 2 elements in sequence"},
        {shape_op("{" + line_head + R"("pts":[[1]]})"), "invalid length 1, expected an array of length 2"},
        {shape_op("{" + line_head + R"("pts":[["a",1]]})"), "invalid type: string \"a\", expected f64"},
        {shape_op("{" + line_head + R"("pts":["x"]})"),
         "invalid type: string \"x\", expected an array of length 2"},
        {shape_op("{" + line_head + R"("pts":{}})"), "invalid type: map, expected a sequence"},
        {shape_op(R"({"kind":"marker","id":"m","at":[0,0],"marker":"Fob","by":"b","ts":0})"),
         "unknown variant `Fob`, expected " + markers},
        {shape_op(R"({"kind":"marker","id":"m","at":[0,0],"marker":{},"by":"b","ts":0})"),
         "invalid value: map, expected map with a single key"},
        {shape_op(R"({"kind":"marker","id":"m","at":[0,0],"marker":{"vehicle":1},"by":"b","ts":0})"),
         "invalid type: integer `1`, expected unit"},
        {shape_op(R"({"kind":"marker","id":"m","at":[0,0],"marker":{"tank":null},"by":"b","ts":0})"),
         "unknown variant `tank`, expected " + markers},
        {shape_op(R"({"kind":"marker","id":"m","at":[0,0],"marker":3,"by":"b","ts":0})"),
         "invalid type: integer `3`, expected string or map"},
        // supply requests
        {req_op("5"), "invalid type: integer `5`, expected struct SupplyRequest"},
        {req_op(R"({"id":null,"kind":"ammo"})"), "invalid type: null, expected a string"},
        {req_op(R"({"kind":"ammo","at":[0,0],"ts":0,"status":"open"})"), "missing field `id`"},
        {req_op(R"({"id":"q","kind":"ammo","at":[0,0],"by":"b","ts":0,"Status":"open"})"),
         "missing field `status`"},
        {req_op(R"({"id":"q","kind":"Ammo"})"),
         "unknown variant `Ammo`, expected one of `ammo`, `build`, `fuel`, `medical`, `vehicle`, `other`"},
        {req_op(R"({"id":"q","kind":{}})"), "invalid value: map, expected map with a single key"},
        {req_op(R"({"id":"q","kind":{"ammo":1}})"), "invalid type: integer `1`, expected unit"},
        {req_op(R"({"id":"q","kind":true})"), "invalid type: boolean `true`, expected string or map"},
        {req_op(R"({"id":"q","status":"Open"})"),
         "unknown variant `Open`, expected one of `open`, `claimed`, `delivered`"},
        {req_op(R"({"id":"q","ts":"5"})"), "invalid type: string \"5\", expected i64"},
        {req_op(R"({"id":"q","ts":5.0})"), "invalid type: floating point `5.0`, expected i64"},
        {req_op(R"({"id":"q","claimedTs":9223372036854775808})"),
         "invalid value: integer `9223372036854775808`, expected i64"},
        {req_op(R"({"id":"q","at":[0,0,0]})"), "invalid length 3, expected 2 elements in sequence"},
        {req_op(R"(["q","ammo",[0,0]])"), "invalid length 4, expected struct SupplyRequest with 15 elements"},
        {req_op(R"(["q","ammo",[0,0],null,"b"])"),
         "invalid length 5, expected struct SupplyRequest with 15 elements"},
        {req_op(R"(["q","ammo",[0,0],null,"b",0,"open",null,null,null,null,null,null,null,null,1])"),
         "invalid length 16, expected 15 elements in sequence"},
        // squads, chat messages, plans
        {R"({"op":"squad.put","squad":{"id":"s","name":"n","color":"c"}})", "missing field `leader`"},
        {R"({"op":"squad.put","squad":{"id":"s","name":"n","color":"c","leader":null}})",
         "invalid type: null, expected a string"},
        {R"({"op":"squad.put","squad":["s","n","c"]})",
         "invalid length 3, expected struct Squad with 4 elements"},
        {R"({"op":"squad.put","squad":["s","n","c","l","x"]})",
         "invalid length 5, expected 4 elements in sequence"},
        {R"({"op":"chat.msg","msg":{"id":"m","by":"b","text":"t","ts":1.5}})",
         "invalid type: floating point `1.5`, expected i64"},
        {R"({"op":"chat.msg","msg":{"id":"m","by":"b","ts":1}})", "missing field `text`"},
        {R"({"op":"chat.msg","msg":["m","b","t"]})",
         "invalid length 3, expected struct ChatMsg with 5 elements"},
        {R"({"op":"chat.msg","msg":["m","b","t",1,null,2]})",
         "invalid length 6, expected 5 elements in sequence"},
        {plan_op(R"({"shapes":[],"requests":[],"squads":[],"round":null})"),
         "unknown field `round`, expected one of `map`, `shapes`, `requests`, `squads`, `zone`"},
        {plan_op(R"({"shapes":[],"requests":[],"squads":{}})"), "invalid type: map, expected a sequence"},
        {plan_op(R"({"shapes":[],"requests":[]})"), "missing field `squads`"},
        {plan_op("{}"), "missing field `shapes`"},
        {plan_op(R"({"map":"Zesty","shapes":[],"requests":[],"squads":[]})"),
         "unknown variant `Zesty`, expected one of `zesty`, `bakurani`, `ozeti`"},
        {plan_op(R"({"zone":1,"shapes":[],"requests":[],"squads":[]})"),
         "invalid type: integer `1`, expected a string"},
        {plan_op(R"([null,[],[],[]])"), "invalid length 4, expected struct RoomPlan with 5 elements"},
        {plan_op(R"([null,[],[],[],null,null])"), "invalid length 6, expected 5 elements in sequence"},
        {plan_op(std::string(R"({"shapes":[],"squads":[],"requests":[{)") + std::string(six) +
                 R"(},{"id":"q2","kind":"ammo","at":[0,0],"ts":0,"status":"open"}]})"),
         "missing field `by`"},
        {plan_op(R"({"shapes":[{"kind":"line"}],"requests":[],"squads":[]})"), "missing field `id`"},
    };
    // Expectations, not assertions, so one wrong message does not hide the rows after it. The page
    // text is printed to tell which row failed.
    for (auto const& [page, message] : cases)
        EXPECT_EQ(page_error(page), message) << page;
}

// The counterpart of the refusals: unusual forms that must be accepted, passed straight to the
// decoders of the single records without an operation around them.
TEST(RoomPageOps, ArraysAndNamesAcceptedInTheirPageForms) {
    // A plan's map and zone must fill their places in the array form, as null.
    auto plan = MUST(room_json_decode_room_plan(page_value(R"([null,[],[],[],null])")));
    // Five places are filled and the result equals a default plan, so null for the map and zone
    // means the same as leaving them unset.
    EXPECT_EQ(plan, RoomPlan{});
    // The arty array with its squad place null: 5 stands in `ts`.
    auto arty = MUST(room_json_decode_shape(page_value(R"(["arty","a",[0,0],[1,2],"b",null,5])")));
    // Without that null the 5 would move into the squad's place and be refused as not a string, as
    // the refusal table shows.
    EXPECT_EQ(arty, (Shape{ArtyShape{"a", {0, 0}, {1, 2}, "b", std::nullopt, 5}}));
    // A kind index names the same kind as its name.
    auto marker = MUST(room_json_decode_shape(
        page_value(R"({"kind":3,"id":"m","at":[0,0],"marker":"fob","by":"b","ts":0})")));
    // Counting from 0, `line`, `arrow` and `text` come first, so 3 is the marker.
    EXPECT_EQ(shape_kind(marker), ShapeKind::Marker);
    // A request array of eight to fifteen elements fills the optional fields by place.
    auto req = MUST(
        room_json_decode_supply_request(page_value(R"(["q","build",[1,2],null,"b",-1,"open","claimer",7])")));
    // The array has nine elements. The seven up to the status are places 0 to 6, so "claimer" at
    // place 7 is `claimedBy` and 7 at place 8 is `claimedTs`.
    EXPECT_EQ(req.claimedBy, "claimer");
    EXPECT_EQ(req.claimedTs, 7);
    EXPECT_EQ(req.ts, -1);
    // The page sent the integers 1 and 2; coordinates accept them and hold them as doubles.
    EXPECT_EQ(req.at, (MapPoint{1.0, 2.0}));
    // The array stops at place 8, so the fields after it stay unset instead of causing a length
    // error.
    EXPECT_FALSE(req.acknowledgedBy);
    // A chat message of four elements has no client id.
    EXPECT_EQ(MUST(room_json_decode_chat_msg(page_value(R"(["m","b","t",0])"))).clientId, std::nullopt);
    // The two ends of the range. The upper one is 2^64 - 1, about twice the largest i64, so it
    // would not survive a signed integer on the way.
    EXPECT_EQ(MUST(room_content_to_u64(page_value("0"))), 0u);
    EXPECT_EQ(MUST(room_content_to_u64(page_value("18446744073709551615"))),
              std::numeric_limits<std::uint64_t>::max());
}

TEST(RoomPageOps, NumbersBeyondADoubleNeverReachTheDecoder) {
    // The command layer's reader refuses them before any operation exists.
    auto parsed = json::parse(R"({"op":"shape.put","shape":{"kind":"text","at":[1e999,0]}})");
    // Stops the test if the parse succeeded, since there would then be no error to read below.
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().message, "number out of range");
    // And a value built in memory with one is refused too.
    json::Array point{json::Value(std::numeric_limits<double>::infinity()), json::Value(0.0)};
    auto refused = room_json_decode_point(json::Value(std::move(point)));
    ASSERT_FALSE(refused);
    // The kind of error is an invalid value, not an invalid type: infinity is a floating point
    // number, but not one that a coordinate may hold.
    EXPECT_EQ(refused.error().message, "invalid value: floating point `inf`, expected f64");
}

// The positions are those of the array form of a chat message, so ["m1","Ada","hi",9] fills places
// 0 to 3 and leaves `clientId` at 4 unset.
TEST(RoomPageOps, ChatMessageKeyPositions) {
    EXPECT_EQ(match_chat_msg_field("id"), 0u);
    EXPECT_EQ(match_chat_msg_field("by"), 1u);
    EXPECT_EQ(match_chat_msg_field("text"), 2u);
    EXPECT_EQ(match_chat_msg_field("ts"), 3u);
    EXPECT_EQ(match_chat_msg_field("clientId"), 4u);
    // 5 is one past the last field and means no match. Case counts, so "clientid" is an unknown
    // key and not a spelling of `clientId`.
    EXPECT_EQ(match_chat_msg_field("clientid"), 5u);
    // An empty key is not a special case and gives the same no-match result.
    EXPECT_EQ(match_chat_msg_field(""), 5u);
}

} // namespace
} // namespace roost
