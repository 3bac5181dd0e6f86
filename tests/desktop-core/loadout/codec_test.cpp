/*
 * Fixes how a loadout document is written as JSON, how it is read back and what is reported when
 * reading fails. One filled document, one default document and their golden texts anchor both
 * directions. The decode helper calls the decoder directly and returns its structured error, while
 * error_of goes through the import call and yields the full message with line and column. Later
 * tests read documents embedded in a larger JSON text, and check the import path, where a size
 * limit applies before reading and the shape bounds after it.
 */
#include "base/json_reader.hpp"
#include "base/json_writer.hpp"
#include "desktop-core/loadout/bounds.hpp"
#include "desktop-core/loadout/decode.hpp"
#include "desktop-core/loadout/encode.hpp"

#include <gtest/gtest.h>

namespace roost {
namespace {

// Chosen to reach the different written forms: a location as a plain word, as a numbered sling and
// as free text, magazines with and without ammo, and placements both set and unset. Changing a
// value here means changing full_compact as well, since the two are compared in both directions.
LoadoutDocument full_document() {
    LoadoutDocument d;
    d.id = "doc-1";
    d.name = "Quote \" back \\ line\n \xC3\xA9\x01";
    d.tags = {"a", "b"};
    d.sourceVersion = "2026-09-07";
    d.revision = 7;
    d.createdAt = "epoch-ms:1";
    d.updatedAt = "epoch-ms:2";
    d.equipment = {
        EquipmentInstance{"gun",
                          "itm-rifle",
                          EquipmentLocation::plain(EquipmentLocationKind::primary),
                          {{"Sight", "itm-sight"}},
                          MagazineState{"itm-mag30", 30, 30, "itm-556"},
                          std::nullopt,
                          AmmoState{"itm-556", 1}},
        EquipmentInstance{"s", "x", EquipmentLocation::sling(3), {}, {}, {}, {}},
        EquipmentInstance{"o", "y", EquipmentLocation::other_text("Belt"), {}, {}, {}, {}},
    };
    d.stacks = {
        CarriedStack{"st", "itm-bandage", 5, Placement{"bp:0", 1, 2, false}, StackUnit::purchasebundle, {}},
        CarriedStack{"sp", "m", 1, {}, StackUnit::base, MagazineState{"m", 30, 0, {}}},
    };
    d.quickSlots = {{0, "st"}};
    // The cargo stack has a placement of its own and the cargo entry around it has another, left
    // unset here. The golden text must show both, one as an object and one as null.
    d.transport = TransportPlan{
        "car",
        "truck",
        {CargoStack{CarriedStack{"c", "crate", 2, Placement{"car:0", 0, 0, true}, StackUnit::base, {}}, {}}}};
    // The whole-number weight has to come out as 70.0, not 70, and the negative budget shows that
    // the field is signed.
    d.preferences = LoadoutPreferences{-5, 70.0, {{"a", 1}, {"b", 2}}, {"light"}};
    d.provenance = LoadoutProvenance{"import", "s1", "code", {"note"}};
    return d;
}

constexpr std::string_view full_compact =
    R"({"schemaVersion":2,"id":"doc-1","name":"Quote \" back \\ line\n )"
    "\xC3\xA9"
    R"(\u0001","description":"","tags":["a","b"],"sourceVersion":"2026-09-07","revision":7,)"
    R"("createdAt":"epoch-ms:1","updatedAt":"epoch-ms:2","equipment":[)"
    R"({"instance_id":"gun","item_id":"itm-rifle","location":"primary","attachments":[{"socket":"Sight","item_id":"itm-sight"}],)"
    R"("magazine":{"item_id":"itm-mag30","capacity":30,"loaded_rounds":30,"ammo_item_id":"itm-556"},"loaded_ammo":null,)"
    R"("chambered":{"item_id":"itm-556","rounds":1}},)"
    R"({"instance_id":"s","item_id":"x","location":{"sling":3},"attachments":[],"magazine":null,"loaded_ammo":null,"chambered":null},)"
    R"({"instance_id":"o","item_id":"y","location":{"other":"Belt"},"attachments":[],"magazine":null,"loaded_ammo":null,"chambered":null}],)"
    R"("stacks":[{"instance_id":"st","item_id":"itm-bandage","quantity":5,)"
    R"("placement":{"compartment_id":"bp:0","x":1,"y":2,"rotated":false},"unit":"purchasebundle","magazine":null},)"
    R"({"instance_id":"sp","item_id":"m","quantity":1,"placement":null,"unit":"base",)"
    R"("magazine":{"item_id":"m","capacity":30,"loaded_rounds":0,"ammo_item_id":null}}],)"
    R"("quickSlots":[{"slot":0,"instance_id":"st"}],)"
    R"("transport":{"instance_id":"car","item_id":"truck","cargo":[{"stack":{"instance_id":"c","item_id":"crate","quantity":2,)"
    R"("placement":{"compartment_id":"car:0","x":0,"y":0,"rotated":true},"unit":"base","magazine":null},"placement":null}]},)"
    R"("preferences":{"budget":-5,"weightTarget":70.0,"unlockLevels":{"a":1,"b":2},"goals":["light"]},)"
    R"("provenance":{"kind":"import","sourceId":"s1","originalCode":"code","diagnostics":["note"]}})";

// An unset transport is written as null, but an unset provenance leaves its key out altogether.
// Unset budget and weight target are null as well.
constexpr std::string_view default_compact =
    R"({"schemaVersion":2,"id":"","name":"","description":"","tags":[],"sourceVersion":"","revision":0,)"
    R"("createdAt":"","updatedAt":"","equipment":[],"stacks":[],"quickSlots":[],"transport":null,)"
    R"("preferences":{"budget":null,"weightTarget":null,"unlockLevels":{},"goals":[]}})";

// Applies no size limit and no shape bounds, so tests can read values such as a quantity of 0 that
// the import path would go on to refuse.
json::Result<LoadoutDocument> decode(std::string_view text) {
    json::TextDecoder decoder(text);
    auto document = loadout_json_decode_document(decoder);
    if (!document)
        return document;
    // Reading a document stops at its closing bracket. Without this call, a text with something
    // left over after the document would count as a success.
    if (auto end = decoder.finish(); !end)
        return std::unexpected(end.error());
    return document;
}

std::string error_of(std::string_view text) {
    auto const result = loadout_import_decode_text(text);
    // The marker makes a wrongly accepted input show up as a plain string mismatch, and avoids
    // asking a successful result for its error.
    return result ? std::string("<accepted>") : result.error();
}

TEST(LoadoutEncoding, CompactGoldens) {
    EXPECT_EQ(*loadout_json_encode_document(full_document()), full_compact);
    EXPECT_EQ(*loadout_json_encode_document(LoadoutDocument{}), default_compact);

    // The second entry point writes into a writer supplied by the caller and must produce the same
    // bytes as the one that returns a string.
    std::string out;
    json::Writer writer(out);
    ASSERT_TRUE(serialize_loadout_document_compact(full_document(), writer));
    EXPECT_EQ(out, full_compact);
}

TEST(LoadoutEncoding, GoldensReadBackAndRewriteByteForByte) {
    for (auto golden : {full_compact, default_compact}) {
        auto const document = decode(golden);
        ASSERT_TRUE(document) << document.error().to_string();
        // Comparing text after a read and a rewrite catches fields that are lost, reordered or
        // formatted differently on the way through.
        EXPECT_EQ(*loadout_json_encode_document(*document), golden);
    }
    // Compares values as well as text, since different values can share one written form: an
    // infinite weight target and an unset one are both null.
    EXPECT_EQ(*decode(full_compact), full_document());
}

// JSON has no way to write infinity, so a target that is set but not finite is written as null and
// reads back as unset.
TEST(LoadoutEncoding, WeightTargetThatIsNotFiniteIsNull) {
    LoadoutDocument d;
    d.preferences.weightTarget = std::numeric_limits<double>::infinity();
    EXPECT_NE(loadout_json_encode_document(d)->find(R"("weightTarget":null)"), std::string::npos);
}

TEST(LoadoutEncoding, LibraryRecordsIndented) {
    LoadoutRecord first;
    first.id = "rec-1";
    first.name = "Kit";
    first.document.stacks = {CarriedStack{"st", "b", 1, {}, StackUnit::base, {}}};
    first.owner_id = "guest";
    first.revision = 3;
    // Starts as a copy, so the name, owner and revision are shared, and the assignments that
    // follow are the differences the expected text has to show.
    LoadoutRecord second = first;
    second.id = "rec-2";
    second.document = LoadoutDocument{};
    // A provenance that is present but empty must be written as an object with empty fields,
    // unlike the first record, where the key is absent.
    second.document.provenance = LoadoutProvenance{};
    second.cloud_id = "cl-9";
    second.visibility = LoadoutVisibility::unlisted;
    second.sync_status = LoadoutSyncStatus::synced;
    // The token is written only for this record. In the first one the key is missing, whereas its
    // unset cloud id is still written as null.
    second.unlisted_token = "tok";

    std::string out;
    // The caller opens and closes the outer object and the array; the encoder adds just the record
    // elements. The indentation it uses must therefore follow from the writer's current depth.
    json::Writer w(out, json::WriteOptions{json::Layout::Pretty});
    w.begin_object();
    w.member_u64("schema_version", 1);
    w.key("records");
    w.begin_array();
    std::vector<LoadoutRecord> const records{first, second};
    ASSERT_TRUE(library_json_encode_record(records, w));
    w.end_array();
    w.end_object();

    // The ten leading document members that both records have in common. The text starts with a
    // line break and is indented by six spaces.
    std::string_view const document_body = R"(
      "schemaVersion": 2,
      "id": "",
      "name": "",
      "description": "",
      "tags": [],
      "sourceVersion": "",
      "revision": 0,
      "createdAt": "",
      "updatedAt": "",
      "equipment": [],)";
    std::string expected = R"({
  "schema_version": 1,
  "records": [
    {
      "id": "rec-1",
      "name": "Kit",
      "document": {)";
    expected += std::string(document_body).replace(0, 0, "");
    // Every line of the document sits two levels deeper inside a record.
    std::string body;
    // Starts at 1 to step over the leading line break. Each line then gets a new break and two
    // more spaces, taking the indentation from six to eight.
    for (std::size_t start = 1; start < document_body.size();) {
        auto end = document_body.find('\n', start);
        // The last line has no line break after it, so the end of the text closes it. Start then
        // moves past the size and the loop ends.
        if (end == std::string_view::npos)
            end = document_body.size();
        body += "\n  " + std::string(document_body.substr(start, end - start));
        start = end + 1;
    }
    // The shared body is inserted once for each record, and the texts differ from the stacks
    // member onwards. The record's name "Kit" is separate from the document's own name, which
    // stays empty.
    expected = R"({
  "schema_version": 1,
  "records": [
    {
      "id": "rec-1",
      "name": "Kit",
      "document": {)" +
               body + R"(
        "stacks": [
          {
            "instance_id": "st",
            "item_id": "b",
            "quantity": 1,
            "placement": null,
            "unit": "base",
            "magazine": null
          }
        ],
        "quickSlots": [],
        "transport": null,
        "preferences": {
          "budget": null,
          "weightTarget": null,
          "unlockLevels": {},
          "goals": []
        }
      },
      "owner_id": "guest",
      "cloud_id": null,
      "revision": 3,
      "visibility": "private",
      "sync_status": "local"
    },
    {
      "id": "rec-2",
      "name": "Kit",
      "document": {)" +
               body + R"(
        "stacks": [],
        "quickSlots": [],
        "transport": null,
        "preferences": {
          "budget": null,
          "weightTarget": null,
          "unlockLevels": {},
          "goals": []
        },
        "provenance": {
          "kind": "",
          "sourceId": "",
          "originalCode": "",
          "diagnostics": []
        }
      },
      "owner_id": "guest",
      "cloud_id": "cl-9",
      "revision": 3,
      "visibility": "unlisted",
      "sync_status": "synced",
      "unlisted_token": "tok"
    }
  ]
})";
    EXPECT_EQ(out, expected);
}

// Keys are matched exactly, so "schema_version" and "SchemaVersion" are unknown and skipped, and
// the version keeps its default of 2. A document given as an array may stop early, with the
// remaining fields left at their defaults.
TEST(LoadoutDecoding, AcceptedForms) {
    auto const defaults = LoadoutDocument{};
    for (auto text : {"{}", "[]", "[2]", " \t\r\n{}", R"({"schema_version":1})", R"({"SchemaVersion":3})",
                      R"({"transport":null,"provenance":null})"}) {
        auto const document = decode(text);
        ASSERT_TRUE(document) << text << ": " << document.error().to_string();
        EXPECT_EQ(*document, defaults) << text;
    }

    // The array form holds the fifteen values in declaration order.
    std::string array = "[";
    auto const full = *loadout_json_encode_document(full_document());
    // Members are wanted as the encoder wrote them, because position is the only thing that
    // identifies a field once the keys are removed.
    auto const value = json::parse(full, {json::DuplicateKeys::KeepAll});
    ASSERT_TRUE(value);
    bool first = true;
    for (auto const& member : value->as_object()) {
        // Only the top-level keys are dropped. Nested records keep their object form, so this also
        // shows that the two forms can be mixed in one text.
        array += first ? "" : ",";
        array += json::to_string(
            member.value, {json::Layout::Compact, json::FloatFormat::Shortest, json::KeyOrder::AsStored});
        first = false;
    }
    array += "]";
    EXPECT_EQ(*decode(array), full_document());

    // Keys in any order, escapes resolved in keys and words.
    auto const reordered =
        decode(R"({"revision":4,"na\u006de":"X","schemaVersion":65535,)"
               R"("equipment":[{"location":"\u0076est","item_id":"b","instance_id":"a"}]})");
    ASSERT_TRUE(reordered) << reordered.error().to_string();
    EXPECT_EQ(reordered->name, "X");
    EXPECT_EQ(reordered->revision, 4u);
    EXPECT_EQ(reordered->schemaVersion, 65535);
    EXPECT_EQ(reordered->equipment.at(0).location, EquipmentLocation::plain(EquipmentLocationKind::vest));

    // This is 2^64 - 1, which a double cannot hold exactly, so the number must be read as an
    // integer throughout.
    EXPECT_EQ(decode(R"({"revision":18446744073709551615})")->revision, 18446744073709551615u);
}

TEST(LoadoutDecoding, SkippedValuesAreHeldToTheNestingLimit) {
    // Arrays or objects, a skipped value may nest as deep as a read one...
    auto arrays = [](int depth) {
        return R"({"extra":)" + std::string(depth, '[') + std::string(depth, ']') + R"(,"name":"kept"})";
    };
    // Each level adds one object and the innermost value is 1, so the braces closed at the end
    // have to match the depth.
    auto objects = [](int depth) {
        std::string text = R"({"extra":)";
        for (int i = 0; i < depth; ++i)
            text += R"({"a":)";
        return text + "1" + std::string(depth, '}') + R"(,"name":"kept"})";
    };
    // The name after the skipped value shows that skipping stops exactly at its end and that
    // reading then carries on with the next key.
    for (auto const& text : {arrays(100), objects(100)}) {
        auto const document = decode(text);
        ASSERT_TRUE(document) << document.error().to_string();
        EXPECT_EQ(document->name, "kept");
    }
    // ... and no deeper: the whole document is refused.
    for (auto const& text : {arrays(500), objects(500)}) {
        auto const document = decode(text);
        ASSERT_FALSE(document);
        EXPECT_EQ(document.error().message, "recursion limit exceeded");
    }

    // The missing quote makes the string swallow the closing brace. The text is 23 bytes long, and
    // the error is placed at its last byte.
    EXPECT_EQ(error_of(R"({"extra":"unterminated})"), "EOF while parsing a string at line 1 column 23");
}

// The limit covers the brackets already open around a document, not just its own. With 123 outer
// arrays the deepest level is 123 + 5 = 128, which is accepted; with 124 it is 129, which is
// refused.
TEST(LoadoutDecoding, NestingIsCountedFromTheRootOfTheWholeInput) {
    auto wrapped = [](int depth) {
        return std::string(depth, '[') +
               R"({"transport":{"instance_id":"t","item_id":"v","cargo":[{"stack":["a","b",1]}]}})" +
               std::string(depth, ']');
    };
    // The cargo's stack array is the fifth level the document opens.
    for (int depth : {123, 124}) {
        auto const text = wrapped(depth);
        json::TextDecoder decoder(text);
        // The outer arrays are opened by hand on the same decoder that then reads the document, so
        // the depth count has to live in the decoder. A count restarted for each document would
        // accept both texts.
        for (int i = 0; i < depth; ++i) {
            ASSERT_TRUE(decoder.begin_array());
            ASSERT_TRUE(*decoder.next_element());
        }
        auto const document = loadout_cloud_decode_document(decoder);
        if (depth == 123) {
            EXPECT_TRUE(document) << document.error().to_string();
        } else {
            ASSERT_FALSE(document);
            EXPECT_EQ(document.error().message, "recursion limit exceeded");
        }
    }
}

// One input text and the full message expected for it. The position is part of the contract, so a
// change in when a problem is noticed fails a case even if the wording stays the same.
struct ErrorCase {
    char const* input;
    // Columns count bytes from 1. For a bad number it is the last digit: the value 65536 follows
    // 17 bytes and ends at column 22. A repeated key is reported at its own closing quote, column
    // 34 in the schemaVersion cases, before its value is read, which is why an unreadable value
    // there gives the same error.
    char const* error;
};

class LoadoutDecodingError : public ::testing::TestWithParam<ErrorCase> {};

// Goes through error_of, so the compared string is what the import text call returns, and an input
// that is accepted by mistake shows as "<accepted>".
TEST_P(LoadoutDecodingError, MessageAndPosition) {
    EXPECT_EQ(error_of(GetParam().input), GetParam().error);
}

// clang-format off
ErrorCase const document_errors[] = {
    {"", "EOF while parsing a value at line 1 column 0"},
    {"  \n ", "EOF while parsing a value at line 2 column 1"},
    {"null", "invalid type: null, expected struct LoadoutDocument at line 1 column 4"},
    {"\"doc\"", "invalid type: string \"doc\", expected struct LoadoutDocument at line 1 column 5"},
    {R"({"schemaVersion":2,"schemaVersion":2})", "duplicate field `schemaVersion` at line 1 column 34"},
    {R"({"schemaVersion":2,"schemaVersion":x})", "duplicate field `schemaVersion` at line 1 column 34"},
    {R"({"schemaVersion":65536})", "invalid value: integer `65536`, expected u16 at line 1 column 22"},
    {R"({"schemaVersion":-1})", "invalid value: integer `-1`, expected u16 at line 1 column 19"},
    {R"({"schemaVersion":2.0})", "invalid type: floating point `2.0`, expected u16 at line 1 column 20"},
    {R"({"schemaVersion":"2"})", "invalid type: string \"2\", expected u16 at line 1 column 20"},
    {R"({"schemaVersion":null})", "invalid type: null, expected u16 at line 1 column 21"},
    {R"({"revision":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 14"},
    {R"({"revision":null})", "invalid type: null, expected u64 at line 1 column 16"},
    {R"({"name":null})", "invalid type: null, expected a string at line 1 column 12"},
    {R"({"tags":null})", "invalid type: null, expected a sequence at line 1 column 12"},
    {R"({"tags":[null]})", "invalid type: null, expected a string at line 1 column 13"},
    {R"({"stacks":null})", "invalid type: null, expected a sequence at line 1 column 14"},
    {R"({"preferences":null})", "invalid type: null, expected struct LoadoutPreferences at line 1 column 19"},
    {"[2,]", "trailing comma at line 1 column 4"},
    {R"([2,"","","",[],"",0,"","",[],[],[],null,{},null,1])", "trailing characters at line 1 column 49"},
    {R"({"name":"a",})", "trailing comma at line 1 column 13"},
    {"{1:2}", "key must be a string at line 1 column 2"},
    {R"({"name" "a"})", "expected `:` at line 1 column 9"},
    {R"({"extra" 1})", "expected `:` at line 1 column 10"},
    {R"({"name":"a" "id":"b"})", "expected `,` or `}` at line 1 column 13"},
    {R"({"name":"a")", "EOF while parsing an object at line 1 column 11"},
    {"[2", "EOF while parsing a list at line 1 column 2"},
    {"[2 3]", "expected `,` or `]` at line 1 column 4"},
    {"{\"name\":\"a\x01\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 11"},
    {"{\"extra\":[1,]}", "trailing comma at line 1 column 13"},
    {"{}\n{}", "trailing characters at line 2 column 1"},
    {"{\n\"id\": \"a\",\n\"id\": \"b\"}", "duplicate field `id` at line 3 column 4"},
};

// Covers the nested records. A missing field is noticed at the closing brace, so for an empty
// equipment object it is column 16, and an array that is too short is reported at its closing
// bracket with the number of values found. Locations and units report most malformed shapes as
// "expected value", even a trailing comma, which has its own message elsewhere. A plain location
// may be a word or an object holding null, but a sling needs its number, so the bare word is
// refused.
ErrorCase const record_errors[] = {
    {R"({"equipment":[null]})", "invalid type: null, expected struct EquipmentInstance at line 1 column 18"},
    {R"({"equipment":[{}]})", "missing field `instance_id` at line 1 column 16"},
    {R"({"equipment":[{"item_id":"b"}]})", "missing field `instance_id` at line 1 column 29"},
    {R"({"equipment":[["a","b"]]})", "invalid length 2, expected struct EquipmentInstance with 7 elements at line 1 column 23"},
    {R"({"equipment":[["a","b","primary",[],null,null,null,1]]})", "trailing characters at line 1 column 52"},
    {R"({"equipment":[{"instance_id":"a","location":"vest","location":"vest"}]})",
     "duplicate field `location` at line 1 column 61"},
    {R"({"equipment":[["a","b","Primary"]]})",
     "unknown variant `Primary`, expected one of `primary`, `sidearm`, `specialist`, `helmet`, `armor`, `vest`, "
     "`backpack`, `traversal`, `sling`, `other` at line 1 column 32"},
    {R"({"equipment":[["a","b"," vest"]]})",
     "unknown variant ` vest`, expected one of `primary`, `sidearm`, `specialist`, `helmet`, `armor`, `vest`, "
     "`backpack`, `traversal`, `sling`, `other` at line 1 column 30"},
    {R"({"equipment":[["a","b",null]]})", "expected value at line 1 column 23"},
    {R"({"equipment":[["a","b",7]]})", "expected value at line 1 column 23"},
    {R"({"equipment":[["a","b",["vest"]]]})", "expected value at line 1 column 23"},
    {R"({"equipment":[["a","b",{}]]})", "expected value at line 1 column 24"},
    {R"({"equipment":[["a","b",{"helmet":null,"vest":null}]]})", "expected value at line 1 column 44"},
    {R"({"equipment":[["a","b",{"sling":1,}]]})", "expected value at line 1 column 35"},
    {R"({"equipment":[["a","b",{"helmet":null,}]]})", "expected value at line 1 column 39"},
    {R"({"equipment":[["a","b",{"other":"x" , }]]})", "expected value at line 1 column 39"},
    {R"({"equipment":[["a","b",{"sling":1,2}]]})", "expected value at line 1 column 35"},
    {R"({"equipment":[["a","b",{"sling":1,)", "expected value at line 1 column 34"},
    {R"({"equipment":[["a","b",{"sling":1)", "EOF while parsing an object at line 1 column 33"},
    {R"({"equipment":[["a","b","sling"]]})", "invalid type: unit variant, expected newtype variant at line 1 column 30"},
    {R"({"equipment":[["a","b",{"sling":256}]]})", "invalid value: integer `256`, expected u8 at line 1 column 35"},
    {R"({"equipment":[["a","b",{"helmet":true}]]})", "invalid type: boolean `true`, expected unit at line 1 column 37"},
    {R"({"equipment":[["a","b",{"other":1}]]})", "invalid type: integer `1`, expected a string at line 1 column 33"},
    {R"({"equipment":[["a","b",{"belt":null}]]})",
     "unknown variant `belt`, expected one of `primary`, `sidearm`, `specialist`, `helmet`, `armor`, `vest`, "
     "`backpack`, `traversal`, `sling`, `other` at line 1 column 30"},
    {R"({"equipment":[["a","b","vest",null]]})", "invalid type: null, expected a sequence at line 1 column 34"},
    {R"({"equipment":[["a","b","vest",[{}]]]})", "missing field `socket` at line 1 column 33"},
    {R"({"stacks":[{"instance_id":"a","item_id":"b","quantity":1,"unit":"bundle"}]})",
     "unknown variant `bundle`, expected `base` or `purchasebundle` at line 1 column 72"},
    {R"({"stacks":[["a","b",1,null,null]]})", "expected value at line 1 column 27"},
    {R"({"stacks":[["a","b",1,null,{"base":1}]]})", "invalid type: integer `1`, expected unit at line 1 column 36"},
    {R"({"stacks":[["a","b",1,null,{}]]})", "expected value at line 1 column 28"},
    {"{\"stacks\":[[\"a\",\"b\",1,null,{\"base\":null,\n}]]}", "expected value at line 2 column 1"},
    {R"({"stacks":[{"instance_id":"a","item_id":"b","quantity":1,"unit":{"purchasebundle":null,}}]})",
     "expected value at line 1 column 88"},
    {R"({"stacks":[["a","b",4294967296]]})", "invalid value: integer `4294967296`, expected u32 at line 1 column 30"},
    {R"({"stacks":["x"]})", "invalid type: string \"x\", expected struct CarriedStack at line 1 column 14"},
    {R"({"stacks":[{}]})", "missing field `instance_id` at line 1 column 13"},
    {R"({"quickSlots":[["a",1]]})", "invalid type: string \"a\", expected u8 at line 1 column 19"},
    {R"({"quickSlots":[[256,"a"]]})", "invalid value: integer `256`, expected u8 at line 1 column 19"},
    {R"({"quickSlots":[{}]})", "missing field `slot` at line 1 column 17"},
    {R"({"equipment":[["a","b","vest",[],null,{"item_id":"x","rounds":1,"rounds":2}]]})",
     "duplicate field `rounds` at line 1 column 72"},
    {R"({"equipment":[["a","b","vest",[],null,{}]]})", "missing field `item_id` at line 1 column 40"},
    {R"({"equipment":[["a","b","vest",[],["m",1]]]})", "invalid length 2, expected struct MagazineState with 4 elements at line 1 column 40"},
    {R"({"stacks":[["a","b",1,{"compartment_id":"c","x":65536,"y":0}]]})",
     "invalid value: integer `65536`, expected u16 at line 1 column 53"},
    {R"({"stacks":[["a","b",1,{"compartment_id":"c","x":3.0,"y":0}]]})",
     "invalid type: floating point `3.0`, expected u16 at line 1 column 51"},
    {R"({"stacks":[["a","b",1,{"compartment_id":"c","X":1,"y":0}]]})", "missing field `x` at line 1 column 56"},
    {R"({"stacks":[["a","b",1,["c",0,0,1]]]})", "invalid type: integer `1`, expected a boolean at line 1 column 32"},
    {R"({"stacks":[["a","b",1,{}]]})", "missing field `compartment_id` at line 1 column 24"},
    {R"({"transport":{"instance_id":"t","item_id":"v","cargo":[{"stack":null}]}})",
     "invalid type: null, expected struct CarriedStack at line 1 column 68"},
    {R"({"transport":{"instance_id":"t","item_id":"v","cargo":[{}]}})", "missing field `stack` at line 1 column 57"},
    {R"({"transport":{"instance_id":"t","item_id":"v","cargo":null}})", "invalid type: null, expected a sequence at line 1 column 58"},
    {R"({"transport":{"item_id":"v"}})", "missing field `instance_id` at line 1 column 28"},
    {R"({"transport":["t"]})", "invalid length 1, expected struct TransportPlan with 3 elements at line 1 column 18"},
    {R"({"provenance":{}})", "missing field `kind` at line 1 column 16"},
    {R"({"provenance":{"kind":"","sourceId":"","originalCode":""}})", "missing field `diagnostics` at line 1 column 57"},
    {R"({"provenance":["a","b"]})", "invalid length 2, expected struct LoadoutProvenance with 4 elements at line 1 column 23"},
    {R"({"preferences":{"budget":250000.0}})", "invalid type: floating point `250000.0`, expected i64 at line 1 column 33"},
    {R"({"preferences":{"budget":2.5e5}})", "invalid type: floating point `250000.0`, expected i64 at line 1 column 30"},
    {R"({"preferences":{"budget":9223372036854775808}})",
     "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 44"},
    {R"({"preferences":{"weightTarget":1e400}})", "number out of range at line 1 column 36"},
    {R"({"preferences":{"weightTarget":"x"}})", "invalid type: string \"x\", expected f64 at line 1 column 34"},
    {R"({"preferences":{"unlockLevels":null}})", "invalid type: null, expected a map at line 1 column 35"},
    {R"({"preferences":{"unlockLevels":{"a":-1}}})", "invalid value: integer `-1`, expected u32 at line 1 column 38"},
    {R"({"preferences":{"goals":null}})", "invalid type: null, expected a sequence at line 1 column 28"},
    {R"({"preferences":[null,null,{},[],1]})", "trailing characters at line 1 column 33"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Document, LoadoutDecodingError, ::testing::ValuesIn(document_errors));
// Both tables run through the same test, and the prefixes keep their names apart. No name function
// is given, so cases are named by index, and inserting one in the middle renames those after it.
INSTANTIATE_TEST_SUITE_P(Records, LoadoutDecodingError, ::testing::ValuesIn(record_errors));

// An integer field refuses a number that was read as floating point, whatever its value. That
// applies to 2^64, which no longer fits 64 bits, to -0, and to 1e2, although the last equals 100.
TEST(LoadoutDecoding, FloatingPointInIntegerFieldsIsAType) {
    for (auto text : {R"({"revision":18446744073709551616})", R"({"revision":-0})", R"({"revision":1e2})"}) {
        auto const error = error_of(text);
        // Only the start and the end of the message are compared, which leaves open how the
        // floating point number itself is printed.
        EXPECT_TRUE(error.starts_with("invalid type: floating point `")) << error;
        EXPECT_NE(error.find("`, expected u64 at line 1 column "), std::string::npos) << error;
    }
    // The signed field treats -0 the same way. By contrast, 2^63 in the table above is still
    // reported as an integer, because it fits an unsigned 64-bit number, and fails as an invalid
    // value.
    auto const budget = error_of(R"({"preferences":{"budget":-0}})");
    EXPECT_TRUE(budget.starts_with("invalid type: floating point `")) << budget;
}

TEST(LoadoutDecoding, RecordForms) {
    auto const object = decode(R"({"equipment":[{"instance_id":"a","item_id":"b","location":"primary"}]})");
    // The array stops after the location, and the four fields left out get the same defaults as
    // the keys missing from the object.
    auto const array = decode(R"({"equipment":[["a","b","primary"]]})");
    ASSERT_TRUE(object && array);
    EXPECT_EQ(*object, *array);
    EXPECT_EQ(object->equipment.at(0),
              (EquipmentInstance{
                  "a", "b", EquipmentLocation::plain(EquipmentLocationKind::primary), {}, {}, {}, {}}));

    // The first stack leaves out its unit and gets base. The third mixes forms: its placement is
    // an array without the rotated flag, which then reads as false, and its unit is an object
    // holding null, equal to the plain word.
    auto const stacks = decode(R"({"stacks":[{"instance_id":"a","item_id":"b","quantity":0},)"
                               R"(["c","d",4294967295,null,"purchasebundle"],)"
                               R"(["e","f",1,["g",65535,0],{"purchasebundle":null},["m",30,31]]]})");
    ASSERT_TRUE(stacks) << stacks.error().to_string();
    // Quantity 0 is accepted here, as are 4294967295, the largest 32-bit value, and 31 rounds in a
    // magazine of 30. Reading checks that values fit their types and leaves limits to the bounds
    // check.
    EXPECT_EQ(stacks->stacks[0], (CarriedStack{"a", "b", 0, {}, StackUnit::base, {}}));
    EXPECT_EQ(stacks->stacks[1], (CarriedStack{"c", "d", 4294967295u, {}, StackUnit::purchasebundle, {}}));
    EXPECT_EQ(stacks->stacks[2], (CarriedStack{"e", "f", 1, Placement{"g", 65535, 0, false},
                                               StackUnit::purchasebundle, MagazineState{"m", 30, 31, {}}}));

    // A sling number of 255 is the largest that fits its 8 bits; 256 is an error in the table
    // above. Empty free text is kept as it is, and spaces inside the one-key object make no
    // difference.
    auto const locations = decode(R"({"equipment":[["a","b",{"sling":255}],["c","d",{"other":""}],)"
                                  R"(["e","f",{"helmet":null}],["g","h",{ "vest" : null }]]})");
    ASSERT_TRUE(locations) << locations.error().to_string();
    EXPECT_EQ(locations->equipment[0].location, EquipmentLocation::sling(255));
    EXPECT_EQ(locations->equipment[1].location, EquipmentLocation::other_text(""));
    EXPECT_EQ(locations->equipment[2].location, EquipmentLocation::plain(EquipmentLocationKind::helmet));
    EXPECT_EQ(locations->equipment[3].location, EquipmentLocation::plain(EquipmentLocationKind::vest));

    // The same slot in both forms, with the object's keys in reverse order. In an array the
    // position decides, in an object the key does.
    auto const quick = decode(R"({"quickSlots":[[3,"a"],{"instance_id":"a","slot":3}]})");
    ASSERT_TRUE(quick);
    EXPECT_EQ(quick->quickSlots[0], quick->quickSlots[1]);

    // The second cargo entry is an array whose only value is itself an array: the outer one is the
    // entry and the inner one its stack. Its placement is left out, which reads the same as the
    // explicit null in the first entry.
    auto const cargo = decode(
        R"({"transport":{"instance_id":"t","item_id":"v","cargo":[{"stack":["a","b",1],"placement":null},[["c","d",1]]]}})");
    ASSERT_TRUE(cargo) << cargo.error().to_string();
    EXPECT_FALSE(cargo->transport->cargo[0].placement);
    EXPECT_FALSE(cargo->transport->cargo[1].placement);
    // Two of the three values are enough because a missing cargo list reads as empty. With just
    // one value the item id is missing too, and the table above expects an error.
    EXPECT_EQ(*decode(R"({"transport":["t","v"]})")->transport, (TransportPlan{"t", "v", {}}));
}

TEST(LoadoutDecoding, Preferences) {
    auto const empty = decode(R"({"preferences":[]})");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->preferences, LoadoutPreferences{});

    // A weight written as the integer 12 is accepted for a floating point field. The repeated "x"
    // is allowed because these are map keys, where the last value wins, whereas a repeated field
    // name of a record is an error.
    auto const p = decode(
        R"({"preferences":{"budget":-5,"weightTarget":12,"unlockLevels":{"b":1,"a":2,"B":3,"ab":4,"x":3,"x":5},"goals":["g"]}})");
    ASSERT_TRUE(p) << p.error().to_string();
    EXPECT_EQ(p->preferences.budget, std::optional<std::int64_t>(-5));
    EXPECT_EQ(p->preferences.weightTarget, std::optional<double>(12.0));
    // Copied into a list so that the order is compared as well as the contents. Keys come out in
    // byte order, which puts "B" before "a" because uppercase letters have the lower codes.
    std::vector<std::pair<std::string, std::uint32_t>> const levels(p->preferences.unlockLevels.begin(),
                                                                    p->preferences.unlockLevels.end());
    std::vector<std::pair<std::string, std::uint32_t>> const expected{
        {"B", 3}, {"a", 2}, {"ab", 4}, {"b", 1}, {"x", 5}};
    EXPECT_EQ(levels, expected);
    EXPECT_EQ(decode(R"({"preferences":{"budget":250000}})")->preferences.budget,
              std::optional<std::int64_t>(250000));
}

// An unknown key is read past and not kept, so writing the document again loses it.
TEST(LoadoutDecoding, UnknownKeysAreDropped) {
    auto const document = decode(
        R"({"stacks":[{"instance_id":"a","item_id":"b","quantity":1,"note":{"deep":[1,{"x":null}]}}]})");
    ASSERT_TRUE(document) << document.error().to_string();
    EXPECT_EQ(loadout_json_encode_document(*document)->find("note"), std::string::npos);
    // A value that will be dropped is still parsed in full: the trailing comma inside the unknown
    // key's array makes the whole document fail.
    EXPECT_FALSE(
        decode(R"({"stacks":[{"instance_id":"a","item_id":"b","quantity":1,"note":{"deep":[1,}}]})"));
}

// Repeated entries and repeated ids are neither merged nor refused on reading. This differs from
// repeated keys in a record, which are an error.
TEST(LoadoutDecoding, RepeatsInListsAreKept) {
    auto const document =
        decode(R"({"quickSlots":[[1,"a"],[1,"a"]],"equipment":[["a","b","vest"],["a","b","vest"]]})");
    ASSERT_TRUE(document);
    EXPECT_EQ(document->quickSlots.size(), 2u);
    EXPECT_EQ(document->equipment.size(), 2u);
}

// Walks a larger JSON object by hand and hands the decoder over wherever a document starts. This
// works only if each read consumes exactly one value, since the loop then asks the same decoder
// for the next key.
TEST(CloudInput, DocumentInsideAnAnswer) {
    std::string const answer =
        R"({"id":"c1","document":{"name":"Kit"},"cards":[{"document":null},{"document":{"id":"x"}}]})";
    json::TextDecoder decoder(answer);
    ASSERT_TRUE(decoder.begin_object());
    std::optional<LoadoutDocument> main_document;
    std::vector<std::optional<LoadoutDocument>> cards;
    // The outer result carries a read error and the inner optional is empty at the end of the
    // object, which is what ends the loop.
    while (auto key = *decoder.next_key()) {
        if (*key == "document") {
            auto document = loadout_cloud_decode_document(decoder);
            ASSERT_TRUE(document) << document.error().to_string();
            main_document = *document;
        } else if (*key == "cards") {
            ASSERT_TRUE(decoder.begin_array());
            while (*decoder.next_element()) {
                ASSERT_TRUE(decoder.begin_object());
                ASSERT_EQ(**decoder.next_key(), "document");
                // This reader accepts null and returns an empty optional, as for the first card.
                // The plain document reader treats null as a type error.
                auto card = loadout_json_read_optional_document(decoder);
                ASSERT_TRUE(card) << card.error().to_string();
                cards.push_back(*card);
                // Asking for another key and getting none moves the decoder to the closing brace,
                // so it has to come before end_object.
                ASSERT_FALSE(*decoder.next_key());
                ASSERT_TRUE(decoder.end_object());
            }
            ASSERT_TRUE(decoder.end_array());
        } else {
            // The value of an unwanted key has to be consumed too; otherwise the next call would
            // meet the value where it expects a comma or the closing brace.
            ASSERT_TRUE(decoder.skip_value());
        }
    }
    ASSERT_TRUE(decoder.end_object());
    ASSERT_TRUE(decoder.finish());
    EXPECT_EQ(main_document->name, "Kit");
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_FALSE(cards[0]);
    EXPECT_EQ(cards[1]->id, "x");

    // The byte 0xFF does not occur in valid UTF-8, so the string is refused while it is read,
    // instead of reaching the document's name.
    std::string const bad = "{\"name\":\"\xFF\"}";
    json::TextDecoder invalid(bad);
    auto const refused = loadout_cloud_decode_document(invalid);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "invalid unicode code point");

    // The first letter n commits the reader to null. A text that ends too soon is reported as
    // such, while a wrong letter, as in "nux" below, gives "expected ident".
    json::TextDecoder word("nul");
    EXPECT_EQ(loadout_json_read_optional_document(word).error().message, "EOF while parsing a value");
    json::TextDecoder ident("nux");
    EXPECT_EQ(loadout_json_read_optional_document(ident).error().message, "expected ident");
}

TEST(LoadoutImport, SizeLimitComesBeforeReading) {
    std::string text = "{}";
    // Pads the document with spaces to exactly the limit, which is still accepted. Padding counts
    // towards the size even though it carries no content.
    text.resize(loadout_import_byte_limit, ' ');
    EXPECT_TRUE(loadout_import_decode(text));
    text.push_back(' ');
    auto const refused = loadout_import_decode(text);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "loadout document exceeds byte limit");
    // If this text were read, its brackets would break the nesting limit or run into the end of
    // the input. Getting the size message shows that the length is checked first.
    EXPECT_EQ(loadout_import_decode(std::string(loadout_import_byte_limit + 1, '[')).error().message,
              "loadout document exceeds byte limit");
}

TEST(LoadoutImport, OutcomesInOrder) {
    // White space after the document is allowed, while a second value on the next line of the test
    // is reported as trailing characters at the column where it starts.
    EXPECT_TRUE(loadout_import_decode("{\"name\":\"Kit\"}\n  \t"));
    EXPECT_EQ(loadout_import_decode("{} {}").error().message, "trailing characters at line 1 column 4");
    EXPECT_EQ(loadout_import_decode("null").error().message,
              "invalid type: null, expected struct LoadoutDocument at line 1 column 4");
    EXPECT_EQ(loadout_import_decode("").error().message, "EOF while parsing a value at line 1 column 0");
    // The text is well formed and reads without error, so the refusal comes from the bounds check
    // that follows. Reading errors keep their detailed message; a bounds failure gives one fixed
    // sentence.
    EXPECT_EQ(loadout_import_decode(R"({"schemaVersion":3})").error().message,
              "loadout document fails shape bounds");
    // The stack has an empty id and a quantity of 0, which break more than one bound, yet the
    // message is the same and does not list them.
    EXPECT_EQ(loadout_import_decode(R"({"stacks":[["","b",0]],"tags":[""],"name":"x"})").error().message,
              "loadout document fails shape bounds");
}

} // namespace
} // namespace roost
