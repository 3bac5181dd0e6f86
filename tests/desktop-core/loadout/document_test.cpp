/*
 * Checks how equipment locations turn into keys and how loadout documents are compared and copied.
 * The location tests build keys from values and match words back to kinds. The document tests
 * start from the same small sample, change one part of a fresh copy and compare it with an
 * unedited one, so an entry that still compares equal shows that the comparison misses that part.
 */
#include "desktop-core/loadout/document.hpp"

#include <cmath>
#include <gtest/gtest.h>

namespace roost {
namespace {

TEST(EquipmentLocation, Keys) {
    EXPECT_EQ(equipment_location_key(EquipmentLocation::plain(EquipmentLocationKind::primary)), "primary");
    EXPECT_EQ(equipment_location_key(EquipmentLocation::plain(EquipmentLocationKind::traversal)),
              "traversal");
    // The index follows the word in decimal with no separator, and 0 and 255 are the two ends of
    // its one-byte range.
    EXPECT_EQ(equipment_location_key(EquipmentLocation::sling(0)), "sling0");
    EXPECT_EQ(equipment_location_key(EquipmentLocation::sling(255)), "sling255");
    // Other text becomes the key unchanged, so an empty text gives an empty key.
    EXPECT_EQ(equipment_location_key(EquipmentLocation::other_text("")), "");
    EXPECT_EQ(equipment_location_key(EquipmentLocation::other_text("Belt loop")), "Belt loop");
}

TEST(EquipmentLocation, WordsMatchExactly) {
    EXPECT_EQ(equipment_location_from_str("primary"), EquipmentLocationKind::primary);
    EXPECT_EQ(equipment_location_from_str("sling"), EquipmentLocationKind::sling);
    EXPECT_EQ(equipment_location_from_str("other"), EquipmentLocationKind::other);
    // Words are neither trimmed nor case-folded, and an indexed key such as "sling0" does not
    // count as a kind word.
    for (auto word : {"Primary", "PRIMARY", " primary", "primary ", "", "sling0"})
        EXPECT_FALSE(equipment_location_from_str(word)) << word;
}

TEST(EquipmentLocation, EqualityLooksAtTheIndexAndTextOnlyWhereTheyMean) {
    EXPECT_EQ(EquipmentLocation::sling(1), EquipmentLocation::sling(1));
    EXPECT_NE(EquipmentLocation::sling(1), EquipmentLocation::sling(2));
    EXPECT_NE(EquipmentLocation::other_text("a"), EquipmentLocation::other_text("A"));
    // A vest uses neither the index nor the text, so leftovers in those fields must not make two
    // vests differ.
    auto stray = EquipmentLocation::plain(EquipmentLocationKind::vest);
    stray.sling_index = 9;
    stray.other = "junk";
    EXPECT_EQ(stray, EquipmentLocation::plain(EquipmentLocationKind::vest));
}

// The two stacks have different contents, so swapping them is a visible change.
LoadoutDocument sample() {
    LoadoutDocument d;
    d.id = "doc";
    d.stacks = {CarriedStack{"a", "x", 2, {}, StackUnit::base, {}},
                CarriedStack{"b", "y", 1, {}, StackUnit::base, {}}};
    return d;
}

TEST(LoadoutDocument, EqualityIsStructuralOverEveryField) {
    struct Case {
        char const* name;
        void (*edit)(LoadoutDocument&);
    };
    // The lambdas capture nothing, which lets them convert to the plain function pointer in Case.
    // An engaged but empty provenance must differ from an absent one.
    Case const differing[] = {
        {"revision", [](LoadoutDocument& d) { d.revision = 1; }},
        {"updatedAt", [](LoadoutDocument& d) { d.updatedAt = "later"; }},
        {"stack order", [](LoadoutDocument& d) { std::swap(d.stacks[0], d.stacks[1]); }},
        {"empty provenance", [](LoadoutDocument& d) { d.provenance = LoadoutProvenance{}; }},
        {"unit", [](LoadoutDocument& d) { d.stacks[0].unit = StackUnit::purchasebundle; }},
        {"cargo placement",
         [](LoadoutDocument& d) {
             d.transport = TransportPlan{"t", "v", {CargoStack{d.stacks[0], Placement{"t:0", 0, 0, false}}}};
         }},
        {"nan weight", [](LoadoutDocument& d) { d.preferences.weightTarget = std::nan(""); }},
    };
    for (auto const& c : differing) {
        auto changed = sample();
        c.edit(changed);
        EXPECT_FALSE(loadout_document_eq(sample(), changed)) << c.name;
    }

    // Weights compare as numbers: -0.0 equals 0.0 although their bits differ, so a bytewise
    // comparison would fail here.
    auto zero = sample();
    zero.preferences.weightTarget = 0.0;
    auto negative_zero = sample();
    negative_zero.preferences.weightTarget = -0.0;
    EXPECT_TRUE(loadout_document_eq(zero, negative_zero));

    // NaN is unequal to itself, so this document is unequal even to itself. A shortcut that
    // compares addresses first would break this.
    auto nan = sample();
    nan.preferences.weightTarget = std::nan("");
    EXPECT_FALSE(loadout_document_eq(nan, nan));
}

TEST(LoadoutDocument, CloneIsDeep) {
    auto const source = sample();
    auto copy = loadout_document_clone(source);
    EXPECT_TRUE(loadout_document_eq(source, copy));
    // If the copy shared its stacks with the source, the source would read 99 here instead of 2.
    copy.stacks[0].quantity = 99;
    EXPECT_EQ(source.stacks[0].quantity, 2u);
    EXPECT_FALSE(loadout_part_equals(source.stacks[0], copy.stacks[0]));
    EXPECT_TRUE(loadout_part_equals(source.stacks[1], carried_stack_clone(copy.stacks[1])));
}

} // namespace
} // namespace roost
