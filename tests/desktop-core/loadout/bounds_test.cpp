/*
 * Checks the limits on a loadout document's contents and the exact messages reported when they are
 * broken. Each table case edits a default document, which passes by itself, and a single
 * parameterised test compares the full message list, so wording, order, repeats and extra messages
 * all count. The small builders give a stack and a piece of equipment that are within bounds,
 * which lets a case break one rule at a time. Separate tests cover the rule for ids and the
 * joining of messages into one line of text.
 */
#include "desktop-core/loadout/bounds.hpp"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>

namespace roost {
namespace {

using Messages = std::vector<std::string>;

// The default quantity is 1 because 0 is itself out of bounds. Placement and magazine stay unset,
// so a case that needs them assigns them afterwards.
CarriedStack stack(std::string id, std::uint32_t quantity = 1) {
    return CarriedStack{std::move(id), "item", quantity, {}, StackUnit::base, {}};
}

// The four empty braces are attachments, magazine, loaded ammo and chambered round. Ids may be
// varied freely, while the item id and location stay the same.
EquipmentInstance equipped(std::string id) {
    return EquipmentInstance{
        std::move(id), "item", EquipmentLocation::plain(EquipmentLocationKind::primary), {}, {}, {}, {}};
}

TEST(IdentityRule, BytesAndCharacters) {
    EXPECT_FALSE(loadout_identity_ok(""));
    EXPECT_TRUE(loadout_identity_ok("a b"));
    // The limit is 128 bytes inclusive, so 129 is the first length refused.
    EXPECT_TRUE(loadout_identity_ok(std::string(128, 'x')));
    EXPECT_FALSE(loadout_identity_ok(std::string(129, 'x')));
    EXPECT_FALSE(loadout_identity_ok("tab\there"));
    EXPECT_FALSE(loadout_identity_ok("del\x7F"));
    // U+0085 is a control character stored as two bytes, neither of which is an ASCII control
    // code. The rule therefore has to look at decoded characters, not single bytes.
    EXPECT_FALSE(loadout_identity_ok("next\xC2\x85line")); // U+0085
    // U+00A0 lies just past the control range U+0080 to U+009F and is accepted. The literal is
    // split because the b of "break" is a hex digit and would otherwise be read as part of the
    // \xA0 escape.
    EXPECT_TRUE(loadout_identity_ok("no\xC2\xA0"
                                    "break")); // U+00A0
    EXPECT_TRUE(loadout_identity_ok("\xC3\xA9t\xC3\xA9"));
}

TEST(ShapeBounds, EmptyDocumentPasses) {
    EXPECT_EQ(loadout_document_check_bounds(LoadoutDocument{}), Messages{});
}

struct BoundsCase {
    // Also becomes the test name once cleaned up at the instantiation, so names must still differ
    // after punctuation and spaces turn into underscores.
    char const* name;
    // Receives a fresh default document. The table's generic lambdas are instantiated for
    // LoadoutDocument when they are stored here.
    std::function<void(LoadoutDocument&)> edit;
    // The complete expected list in reporting order; an empty list means the edited document
    // passes.
    Messages messages;
};

class ShapeBoundsCase : public ::testing::TestWithParam<BoundsCase> {};

TEST_P(ShapeBoundsCase, Messages) {
    LoadoutDocument document;
    GetParam().edit(document);
    EXPECT_EQ(loadout_document_check_bounds(document), GetParam().messages);
}

constexpr char const* identity = "physical instance identity is empty or exceeds bounds";
constexpr char const* carried = "carried stack exceeds bounds";
constexpr char const* quantity = "stack quantity is outside bounds";
constexpr char const* placement = "placement is outside bounds";
constexpr char const* equipment = "equipment configuration exceeds bounds";

// clang-format off
BoundsCase const bounds_cases[] = {
    {"provenance kind", [](auto& d) { d.provenance = LoadoutProvenance{std::string(33, 'k'), "", "", {}}; },
     {"migration provenance exceeds bounds"}},
    {"provenance diagnostics", [](auto& d) { d.provenance = LoadoutProvenance{"", "", "", {std::string(513, 'd')}}; },
     {"migration provenance exceeds bounds"}},
    {"provenance at its limits", [](auto& d) {
         d.provenance = LoadoutProvenance{std::string(32, 'k'), std::string(128, 's'), std::string(131072, 'c'),
                                          std::vector<std::string>(64, std::string(512, 'd'))}; }, {}},
    {"empty stack id", [](auto& d) { d.stacks = {stack("")}; }, {identity, carried}},
    {"equipment id", [](auto& d) { d.equipment = {equipped(std::string(129, 'e'))}; }, {identity}},
    {"timestamps", [](auto& d) { d.updatedAt.assign(65, 't'); }, {"source or timestamp exceeds bounds"}},
    {"source version", [](auto& d) { d.sourceVersion.assign(129, 's'); }, {"source or timestamp exceeds bounds"}},
    {"quick slots", [](auto& d) { d.quickSlots = {{0, ""}}; }, {"quick-slot references exceed bounds"}},
    {"too many quick slots", [](auto& d) { d.quickSlots.assign(65, {0, "a"}); }, {"quick-slot references exceed bounds"}},
    {"other location key", [](auto& d) { d.equipment = {equipped("e")};
         d.equipment[0].location = EquipmentLocation::other_text(std::string(129, 'o')); }, {equipment}},
    {"other location of 128 bytes", [](auto& d) { d.equipment = {equipped("e")};
         d.equipment[0].location = EquipmentLocation::other_text(std::string(128, 'o')); }, {}},
    {"socket U+0085", [](auto& d) { d.equipment = {equipped("e")};
         // Socket names follow the same character boundary as ids: U+0085 is refused here and
         // U+00A0 passes in the next case.
         d.equipment[0].attachments = {{"so\xC2\x85", "att"}}; }, {equipment}},
    {"socket U+00A0", [](auto& d) { d.equipment = {equipped("e")};
         d.equipment[0].attachments = {{"so\xC2\xA0", "att"}}; }, {}},
    {"loaded rounds zero", [](auto& d) { d.equipment = {equipped("e")};
         // Zero rounds is refused for an ammo state that is present; having no ammo is expressed
         // by leaving the state unset.
         d.equipment[0].loaded_ammo = AmmoState{"a", 0}; }, {equipment}},
    {"chambered over a million", [](auto& d) { d.equipment = {equipped("e")};
         d.equipment[0].chambered = AmmoState{"a", 1'000'001}; }, {equipment}},
    {"magazine empty and overfull pass", [](auto& d) { d.equipment = {equipped("e"), equipped("f")};
         d.equipment[0].magazine = MagazineState{"m", 0, 0, {}};
         // 20 rounds in a magazine of capacity 10 pass, so the bounds limit the size of the
         // numbers and do not compare them with each other.
         d.equipment[1].magazine = MagazineState{"m", 10, 20, "a"}; }, {}},
    {"magazine over a million", [](auto& d) { d.equipment = {equipped("e")};
         d.equipment[0].magazine = MagazineState{"m", 1'000'001, 0, {}}; }, {equipment}},
    {"quantity zero", [](auto& d) { d.stacks = {stack("s", 0)}; }, {carried, quantity}},
    {"quantity a million", [](auto& d) { d.stacks = {stack("s", 1'000'000)}; }, {}},
    {"quantity over a million", [](auto& d) { d.stacks = {stack("s", 1'000'001)}; }, {carried, quantity}},
    {"placement x 65", [](auto& d) { d.stacks = {stack("s")}; d.stacks[0].placement = Placement{"c", 65, 0, false}; },
     {carried, placement}},
    {"compartment of 100 bytes", [](auto& d) { d.stacks = {stack("s")};
         // Two separate checks look at the compartment id. At 100 bytes only the placement check
         // objects, while the tab in the next case trips only the carried stack check.
         d.stacks[0].placement = Placement{std::string(100, 'c'), 0, 0, false}; }, {placement}},
    {"compartment with a tab", [](auto& d) { d.stacks = {stack("s")};
         d.stacks[0].placement = Placement{"compartment\tnineteen", 0, 0, false}; }, {carried}},
    {"three stacks at y 70", [](auto& d) {
         d.stacks = {stack("a"), stack("b"), stack("c")};
         // The carried stack message appears once for the three bad stacks, but the placement
         // message appears once for each of them.
         for (auto& s : d.stacks) s.placement = Placement{"c", 0, 70, false}; },
     {carried, placement, placement, placement}},
    {"cargo quantity zero", [](auto& d) { d.transport = TransportPlan{"t", "v", {CargoStack{stack("c", 0), {}}}}; },
     {"transport configuration exceeds bounds"}},
    {"cargo placement of 100 bytes", [](auto& d) {
         // The same 100-byte compartment id that fails on a carried stack passes on a cargo entry,
         // so the tighter placement limit is not applied there.
         d.transport = TransportPlan{"t", "v", {CargoStack{stack("c"), Placement{std::string(100, 'c'), 0, 0, false}}}}; }, {}},
    {"transport identity", [](auto& d) { d.transport = TransportPlan{"", "v", {}}; }, {"transport configuration exceeds bounds"}},
    {"schema 3", [](auto& d) { d.schemaVersion = 3; }, {"unsupported schemaVersion 3"}},
    {"schema 0", [](auto& d) { d.schemaVersion = 0; }, {"unsupported schemaVersion 0"}},
    {"name 256", [](auto& d) { d.name.assign(256, 'n'); }, {}},
    {"name 257", [](auto& d) { d.name.assign(257, 'n'); }, {"document text exceeds bounds"}},
    {"description", [](auto& d) { d.description.assign(8193, 'd'); }, {"document text exceeds bounds"}},
    {"tag 64", [](auto& d) { d.tags = {std::string(64, 't')}; }, {}},
    {"tag 65", [](auto& d) { d.tags = {std::string(65, 't')}; }, {"tags exceed bounds"}},
    {"33 empty tags", [](auto& d) { d.tags.assign(33, ""); }, {"tags exceed bounds"}},
    {"512 instances", [](auto& d) {
         for (int i = 0; i < 300; ++i) d.equipment.push_back(equipped(std::string("e").append(std::to_string(i))));
         // Equipment and stacks share one limit: 300 + 212 = 512 passes, and one more stack in the
         // next case makes 513 and fails.
         for (int i = 0; i < 212; ++i) d.stacks.push_back(stack(std::string("s").append(std::to_string(i)))); }, {}},
    {"513 instances", [](auto& d) {
         for (int i = 0; i < 300; ++i) d.equipment.push_back(equipped(std::string("e").append(std::to_string(i))));
         for (int i = 0; i < 213; ++i) d.stacks.push_back(stack(std::string("s").append(std::to_string(i)))); }, {"instance count exceeds bounds"}},
    {"33 attachments", [](auto& d) { d.equipment = {equipped("e")};
         d.equipment[0].attachments.assign(33, {"s", "a"}); }, {"attachment count exceeds bounds"}},
    {"513 cargo", [](auto& d) { d.transport = TransportPlan{"t", "v", std::vector<CargoStack>(513, CargoStack{stack("c"), {}})}; },
     {"cargo count exceeds bounds"}},
    {"65 levels", [](auto& d) { for (int i = 0; i < 65; ++i) d.preferences.unlockLevels[std::string("r").append(std::to_string(i))] = 1; },
     {"preference count exceeds bounds"}},
    {"33 goals", [](auto& d) { d.preferences.goals.assign(33, "g"); }, {"preference count exceeds bounds"}},
    {"64 levels and 32 goals", [](auto& d) {
         // Levels and goals are counted apart. Their sum here is 96 and passes, although 65 levels
         // alone or 33 goals alone are refused with the same message.
         for (int i = 0; i < 64; ++i) d.preferences.unlockLevels[std::string("r").append(std::to_string(i))] = 1;
         d.preferences.goals.assign(32, "g"); }, {}},
    {"weight zero", [](auto& d) { d.preferences.weightTarget = 0.0; }, {}},
    {"weight negative zero", [](auto& d) { d.preferences.weightTarget = -0.0; }, {}},
    {"weight negative", [](auto& d) { d.preferences.weightTarget = -0.5; }, {"weight target is invalid"}},
    {"weight infinite", [](auto& d) { d.preferences.weightTarget = INFINITY; }, {"weight target is invalid"}},
    {"weight nan", [](auto& d) { d.preferences.weightTarget = NAN; }, {"weight target is invalid"}},
    {"byte limit", [](auto& d) { d.provenance = LoadoutProvenance{"", "", std::string(131072, '\x01'), {}}; },
     {"document exceeds byte limit"}},
    {"every check in order", [](auto& d) {
         d.provenance = LoadoutProvenance{std::string(33, 'k'), "", "", {}};
         d.stacks = {stack("")};
         // This one stack breaks several rules: the empty id gives the identity and carried
         // messages, and x = 65 gives carried again, reported once, plus placement. The placement
         // message comes only after the schema and tag messages.
         d.stacks[0].placement = Placement{"c", 65, 0, false};
         d.schemaVersion = 1;
         d.tags.assign(33, "");
         // A negative target is refused, while -0.0 passes in its own case because it does not
         // compare as less than zero.
         d.preferences.weightTarget = -1.0; },
     {"migration provenance exceeds bounds", identity, carried, "unsupported schemaVersion 1", "tags exceed bounds",
      placement, "weight target is invalid"}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Checks, ShapeBoundsCase, ::testing::ValuesIn(bounds_cases), [](auto const& info) {
    // GoogleTest accepts only letters, digits and underscores in these names, so "placement x 65"
    // becomes "placement_x_65". The cast to unsigned char matters because isalnum is undefined for
    // negative values.
    std::string name;
    for (char c : std::string(info.param.name))
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
});

TEST(ShapeBounds, JoinedForTheUser) {
    Messages const messages{"tags exceed bounds", "weight target is invalid"};
    // The separator goes between messages only, with nothing after the last one.
    EXPECT_EQ(loadout_bounds_join(messages), "tags exceed bounds; weight target is invalid");
}

} // namespace
} // namespace roost
