/*
 * Decodes JSON into builder actions and compares whole results. An action comes either as an
 * object tagged by `type` or as an array with the tag first and the fields after it in a fixed
 * order. Both tables run through `decode`, which parses the text and hands the value to
 * `builder_action_decode`. Accepted texts are compared with complete actions and refused ones with
 * the complete message, so the wording and the choice of which fault is reported are held as well.
 */
#include "base/json.hpp"
#include "desktop-core/builder/action.hpp"

#include <gtest/gtest.h>

namespace roost {
namespace {

using A = BuilderAction;

// Callers must pass well-formed JSON, even for refused cases: a parse failure is recorded here,
// but the helper does not return on it.
json::Result<BuilderAction> decode(std::string_view text) {
    auto value = json::parse(text);
    EXPECT_TRUE(value) << text;
    return builder_action_decode(*value);
}

TEST(BuilderActionDecode, AcceptsBothFormsAndEveryKindAtItsLimits) {
    struct Case {
        char const* text;
        BuilderAction expected;
    };
    // Unknown keys are ignored, and repeated tags are kept. In an object an optional field may be
    // absent or null; in an array its place must be filled, so `["setTransport",null]` is right.
    // The numbers sit at the ends of their types: 4294967295 is the largest u32, 65535 the largest
    // u16 and 255 the largest u8. `budget` may be negative, and a whole `weightTarget` such as 20
    // is taken as 20.0.
    Case const cases[] = {
        {R"({"type":"undo","extra":1})", {A::Undo{}}},
        {R"(["undo"])", {A::Undo{}}},
        {R"(["redo"])", {A::Redo{}}},
        {R"({"type":"setTransport"})", {A::SetTransport{}}},
        {R"(["setTransport",null])", {A::SetTransport{}}},
        {R"({"type":"setName","name":"Kit","description":"ignored"})", {A::SetName{"Kit"}}},
        {R"({"type":"setName","name":""})", {A::SetName{""}}},
        {R"({"type":"setTags","tags":["a","a"]})", {A::SetTags{{"a", "a"}}}},
        {R"({"type":"setEquipment","location":"sling0","itemId":"x"})", {A::SetEquipment{"sling0", "x"}}},
        {R"({"type":"setMagazine","equipmentId":"e"})", {A::SetMagazine{"e", std::nullopt}}},
        {R"({"type":"setLoadedAmmo","equipmentId":"e","itemId":null,"rounds":0})",
         {A::SetLoadedAmmo{"e", std::nullopt, 0}}},
        {R"(["setAttachment","e","Muzzle","m"])", {A::SetAttachment{"e", "Muzzle", "m"}}},
        {R"({"type":"addStack","itemId":"i","quantity":4294967295,"cargo":true})",
         {A::AddStack{"i", 4294967295u, true}}},
        {R"({"type":"addStack","itemId":"i","quantity":0,"cargo":false})", {A::AddStack{"i", 0, false}}},
        {R"(["setStackQuantity","s",3,true])", {A::SetStackQuantity{"s", 3, true}}},
        {R"({"type":"removeStack","instanceId":"s","cargo":false})", {A::RemoveStack{"s", false}}},
        {R"({"type":"setSpareMagazineAmmo","instanceId":"s","rounds":5,"cargo":false})",
         {A::SetSpareMagazineAmmo{"s", std::nullopt, 5, false}}},
        {R"({"type":"placeStack","instanceId":"s","compartmentId":null,"x":65535,"y":0})",
         {A::PlaceStack{"s", std::nullopt, 65535, 0}}},
        {R"({"type":"setQuickSlot","instanceId":"s","slot":255})", {A::SetQuickSlot{"s", 255}}},
        {R"({"type":"setQuickSlot","instanceId":"s","slot":null})", {A::SetQuickSlot{"s", std::nullopt}}},
        {R"({"type":"setQuickSlot","instanceId":"s"})", {A::SetQuickSlot{"s", std::nullopt}}},
        {R"({"type":"transferStack","instanceId":"s","toCargo":true})", {A::TransferStack{"s", true}}},
        {R"({"type":"setPreferences","budget":-5,"weightTarget":20,"unlockLevels":{"b":1,"a":4294967295},"goals":[]})",
         {A::SetPreferences{-5, 20.0, {{"a", 4294967295u}, {"b", 1}}, {}}}},
        {R"({"type":"setPreferences","weightTarget":12.5,"unlockLevels":{},"goals":["g"]})",
         {A::SetPreferences{std::nullopt, 12.5, {}, {"g"}}}},
        {R"(["setPreferences",null,null,{},[]])", {A::SetPreferences{}}},
    };
    for (auto const& c : cases) {
        auto decoded = decode(c.text);
        // Fatal, because the next line reads the decoded action; a mismatch there is not fatal, so
        // the remaining cases still run.
        ASSERT_TRUE(decoded) << c.text << ": " << decoded.error().to_string();
        EXPECT_EQ(*decoded, c.expected) << c.text;
    }
}

TEST(BuilderActionDecode, RefusesTheFirstFaultWithWhatItFound) {
    struct Case {
        char const* text;
        char const* message;
    };
    // Lengths leave out the tag, so `["setName","a","b"]` has length 2. Keys match by case, which
    // makes `instanceid` a missing `instanceId`. For a required field, null is a wrong type while
    // absence is a missing field. A whole number out of range is an invalid value, as 65536 is for
    // u16 and 9223372036854775808, one past the largest i64, is for `budget`; 2.0 is an invalid
    // type, although it is whole. Neither 0 nor "false" is turned into a boolean, and
    // `unlockLevels` and `goals` must be present even when they hold nothing.
    Case const cases[] = {
        {R"(null)", "invalid type: null, expected a BuilderAction object or array"},
        {R"("undo")", "invalid type: string \"undo\", expected a BuilderAction object or array"},
        {R"({})", "missing field `type`"},
        {R"([])", "missing field `type`"},
        {R"({"Type":"undo"})", "missing field `type`"},
        {R"({"type":7})", "invalid type: integer `7`, expected a string"},
        {R"(["undo",1])", "invalid length 1, expected struct variant BuilderAction::Undo with 0 elements"},
        {R"(["setTransport"])",
         "invalid length 0, expected struct variant BuilderAction::SetTransport with 1 elements"},
        {R"(["setName","a","b"])",
         "invalid length 2, expected struct variant BuilderAction::SetName with 1 elements"},
        {R"({"type":"setName"})", "missing field `name`"},
        {R"({"type":"setName","name":null})", "invalid type: null, expected a string"},
        {R"({"type":"placeStack","instanceid":"s","x":0,"y":0})", "missing field `instanceId`"},
        {R"({"type":"placeStack","instanceId":"s","compartmentId":null})", "missing field `x`"},
        {R"({"type":"placeStack","instanceId":"s","x":65536,"y":0})",
         "invalid value: integer `65536`, expected u16"},
        {R"({"type":"addStack","itemId":"i","quantity":4294967296,"cargo":true})",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"type":"addStack","itemId":"i","quantity":-1,"cargo":true})",
         "invalid value: integer `-1`, expected u32"},
        {R"({"type":"addStack","itemId":"i","quantity":2.0,"cargo":true})",
         "invalid type: floating point `2.0`, expected u32"},
        {R"({"type":"addStack","itemId":"i","quantity":"2","cargo":true})",
         "invalid type: string \"2\", expected u32"},
        {R"({"type":"addStack","quantity":1,"cargo":true})", "missing field `itemId`"},
        {R"({"type":"addStack","itemId":"i","quantity":1,"cargo":0})",
         "invalid type: integer `0`, expected a boolean"},
        {R"({"type":"transferStack","instanceId":"s","toCargo":"false"})",
         "invalid type: string \"false\", expected a boolean"},
        {R"({"type":"removeStack","instanceId":"s","cargo":null})", "invalid type: null, expected a boolean"},
        {R"({"type":"setQuickSlot","instanceId":"s","slot":256})",
         "invalid value: integer `256`, expected u8"},
        {R"({"type":"setPreferences","budget":9223372036854775808,"unlockLevels":{},"goals":[]})",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"type":"setPreferences","budget":12.5,"unlockLevels":{},"goals":[]})",
         "invalid type: floating point `12.5`, expected i64"},
        {R"({"type":"setPreferences","goals":[]})", "missing field `unlockLevels`"},
        {R"({"type":"setPreferences","unlockLevels":{}})", "missing field `goals`"},
        {R"({"type":"setPreferences","unlockLevels":{"a":-1},"goals":[]})",
         "invalid value: integer `-1`, expected u32"},
        {R"({"type":"setTags","tags":null})", "invalid type: null, expected a sequence"},
        {R"({"type":"setTags","tags":["a",1]})", "invalid type: integer `1`, expected a string"},
        {R"({"type":"setEquipment","location":{"sling":0},"itemId":"x"})",
         "invalid type: map, expected a string"},
        {R"({"type":"setLoadedAmmo","equipmentId":"e","itemId":null})", "missing field `rounds`"},
    };
    for (auto const& c : cases) {
        auto decoded = decode(c.text);
        ASSERT_FALSE(decoded) << c.text;
        // Compares the full message, so a change of wording in the decoder has to be made in this
        // table too.
        EXPECT_EQ(decoded.error().to_string(), c.message) << c.text;
    }
}

TEST(BuilderActionDecode, AnUnknownTagListsTheEighteenInOrder) {
    // The tag differs from a real one only in its first letter. Length messages do spell the
    // variant `SetName`, but that spelling is not accepted as a tag.
    auto decoded = decode(R"({"type":"SetName","name":"x"})");
    ASSERT_FALSE(decoded);
    // The whole list is compared, so adding, renaming or moving a kind in the decoder's list means
    // changing this text as well.
    EXPECT_EQ(decoded.error().to_string(),
              "unknown variant `SetName`, expected one of `setName`, `setDescription`, `setTags`, "
              "`setEquipment`, `setMagazine`, `setLoadedAmmo`, `setAttachment`, `addStack`, "
              "`setStackQuantity`, `removeStack`, `setSpareMagazineAmmo`, `placeStack`, `setQuickSlot`, "
              "`setTransport`, `transferStack`, `setPreferences`, `undo`, `redo`");
}

} // namespace
} // namespace roost
