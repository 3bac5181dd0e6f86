// Kits a player would really build, against the catalog stored in the
// program: each must be carried without a single issue.

#include "desktop-core/catalog/catalog.hpp"
#include "desktop-core/validation/arrangement.hpp"
#include "desktop-core/validation/carry.hpp"

#include <gtest/gtest.h>

namespace roost {
namespace {

// Parses the built-in JSON on the first call and keeps the result for the whole run. A parse
// failure is recorded and the process aborts, since the kits cannot be built without a catalog.
Catalog const& stored() {
    static Catalog const catalog = [] {
        auto parsed = catalog_parse_json(catalog_stored_document());
        if (!parsed) {
            ADD_FAILURE() << catalog_error_message(parsed.error());
            std::abort();
        }
        return std::move(*parsed);
    }();
    return catalog;
}

// Builds a document step by step: the constructor names it and ties it to the stored catalog, and
// the other methods append to its lists. Instance ids are strings chosen by the caller.
// Compartments such as pack:0 and quick slots refer to them, and nothing here checks that they
// exist or are unique.
struct Kit {
    LoadoutDocument document;

    explicit Kit(std::string name) {
        // Must come before the next line, which moves name away.
        document.id = "kit-" + name;
        document.name = std::move(name);
        // Read from the catalog itself, so the versions still agree when the stored data is
        // replaced.
        document.sourceVersion = stored().generated_at();
    }

    // The returned reference points into the vector, and the next equip may reallocate it. Set the
    // magazine and attachments before equipping anything else, as rifleman does.
    EquipmentInstance& equip(std::string id, std::string item, EquipmentLocation location) {
        document.equipment.push_back({std::move(id), std::move(item), std::move(location), {}, {}, {}, {}});
        return document.equipment.back();
    }

    EquipmentInstance& equip(std::string id, std::string item, EquipmentLocationKind kind) {
        return equip(std::move(id), std::move(item), EquipmentLocation::plain(kind));
    }

    // As with equip, the reference is good only until the next carry.
    CarriedStack& carry(std::string id, std::string item, std::uint32_t quantity, std::string compartment,
                        std::uint16_t x, std::uint16_t y) {
        document.stacks.push_back({std::move(id),
                                   std::move(item),
                                   quantity,
                                   Placement{std::move(compartment), x, y, false},
                                   StackUnit::base,
                                   {}});
        return document.stacks.back();
    }

    void spare_magazine(std::string id, std::string item, std::uint32_t rounds, std::string ammo,
                        std::string compartment, std::uint16_t x, std::uint16_t y) {
        // item is copied, not moved, because the next line needs it again: the carried stack and
        // its magazine state name the same item.
        auto& stack = carry(std::move(id), item, 1, std::move(compartment), x, y);
        stack.magazine = MagazineState{std::move(item), rounds, rounds, std::move(ammo)};
    }

    void quick(std::uint8_t slot, std::string id) { document.quickSlots.push_back({slot, std::move(id)}); }
};

// Puts rounds in both counts of the state, so a partly filled magazine has to be written out by
// hand.
MagazineState loaded(char const* magazine, std::uint32_t rounds, char const* ammo) {
    return MagazineState{magazine, rounds, rounds, std::string(ammo)};
}

// Names items by long ids, while the kits below use short names such as m4, so validation has to
// resolve both forms.
Kit a91_kit() {
    Kit kit("A-91 kit");
    kit.equip("a91", "Id.Item.A91", EquipmentLocationKind::primary).magazine =
        loaded("Id.Item.STANAG20RNDMagazine", 20, "Id.Item.556mmStandardFMJ");
    kit.equip("pack", "Id.Item.FieldBackpack", EquipmentLocationKind::backpack);
    kit.carry("bandages", "Id.Item.Bandage", 5, "pack:0", 0, 0);
    return kit;
}

Kit rifleman() {
    Kit kit("Rifleman");
    auto& rifle = kit.equip("m4", "m4", EquipmentLocationKind::primary);
    // The magazine belongs in this field. Listed among the attachments, it would be reported as
    // duplicate_magazine_model.
    rifle.magazine = loaded("stanag-30", 30, "556mm-fmj");
    rifle.attachments = {
        {"Sight", "holo-standard"}, {"Muzzle", "5-56mm-compensator"}, {"Underbarrel", "vertical-grip"}};
    kit.equip("glock", "glock-17", EquipmentLocationKind::sidearm).magazine =
        loaded("glock-17-rnd", 17, "9mm-fmj");
    kit.equip("helmet", "level-2-helmet", EquipmentLocationKind::helmet);
    kit.equip("armor", "level-2-armor", EquipmentLocationKind::armor);
    kit.equip("vest", "tactical-vest", EquipmentLocationKind::vest);
    kit.equip("pack", "assault-pack", EquipmentLocationKind::backpack);
    // The stacks in pack:0 start side by side in columns 0 to 4, so those in columns 0 to 3 must
    // be one cell wide. A larger grid size in the stored catalog would make them overlap.
    kit.spare_magazine("mag-1", "stanag-30", 30, "556mm-fmj", "pack:0", 0, 0);
    kit.spare_magazine("mag-2", "stanag-30", 30, "556mm-fmj", "pack:0", 1, 0);
    kit.carry("rounds", "556mm-fmj", 60, "pack:0", 2, 0);
    kit.carry("bandages", "bandage", 4, "pack:0", 3, 0);
    kit.carry("frags", "m67-frag", 2, "pack:0", 4, 0);
    kit.carry("smoke", "smoke-white", 2, "pack:1", 0, 0);
    // Quick slots point at carried stacks by instance id, so these ids must match the carry calls
    // above.
    kit.quick(0, "frags");
    kit.quick(1, "bandages");
    kit.quick(2, "smoke");
    return kit;
}

Kit medic() {
    Kit kit("Medic");
    auto& smg = kit.equip("mp5", "mp5", EquipmentLocationKind::primary);
    smg.magazine = loaded("mp5-30", 30, "9mm-fmj");
    smg.attachments = {{"Sight", "red-dot-compact"}};
    kit.equip("m9", "m9", EquipmentLocationKind::sidearm).magazine = loaded("m9-15", 15, "9mm-fmj");
    kit.equip("helmet", "level-1-helmet", EquipmentLocationKind::helmet);
    kit.equip("armor", "level-1-armor", EquipmentLocationKind::armor);
    kit.equip("vest", "medic-vest", EquipmentLocationKind::vest);
    kit.equip("pack", "medic-pack", EquipmentLocationKind::backpack);
    kit.carry("medkits", "medkit", 2, "pack:0", 0, 0);
    // Positions depend on item sizes: with bandages at 4,0 and painkillers at 2,1, this stack has
    // room for two columns and one row.
    kit.carry("first-aid", "first-aid-kit", 3, "pack:0", 2, 0);
    kit.carry("bandages", "bandage", 10, "pack:0", 4, 0);
    kit.carry("morphine", "morphine-injector", 6, "pack:0", 4, 1);
    kit.carry("painkillers", "painkillers", 12, "pack:0", 2, 1);
    kit.carry("splints", "splint", 6, "pack:1", 0, 0);
    kit.carry("blood", "blood-bag", 4, "pack:1", 1, 0);
    kit.carry("defib", "defibrillator", 1, "pack:2", 0, 0);
    // Starts at row 2 of the same column as the defibrillator, which may therefore be at most two
    // rows tall.
    kit.spare_magazine("mag-1", "mp5-30", 30, "9mm-fmj", "pack:2", 0, 2);
    kit.carry("rounds", "9mm-fmj", 90, "pack:2", 1, 2);
    kit.quick(0, "bandages");
    kit.quick(1, "morphine");
    kit.quick(2, "medkits");
    kit.quick(3, "first-aid");
    return kit;
}

Kit marksman() {
    Kit kit("Marksman");
    auto& rifle = kit.equip("svd", "svd", EquipmentLocationKind::primary);
    rifle.magazine = loaded("svd-10", 10, "762x54mm-fmj");
    rifle.attachments = {
        {"Sight", "marksman-pso-1"}, {"Muzzle", "7-62x54mm-suppressor"}, {"Underbarrel", "bipod"}};
    kit.equip("glock", "glock-17", EquipmentLocationKind::sidearm).magazine =
        loaded("glock-17-rnd", 17, "9mm-fmj");
    kit.equip("helmet", "level-1-helmet", EquipmentLocationKind::helmet);
    kit.equip("vest", "recon-vest", EquipmentLocationKind::vest);
    // The instance is called bag, so its compartments are bag:0 and bag:1 rather than pack:0 and
    // pack:1.
    kit.equip("bag", "sniper-drag-bag", EquipmentLocationKind::backpack);
    kit.spare_magazine("mag-1", "svd-10", 10, "762x54mm-fmj", "bag:0", 0, 0);
    kit.spare_magazine("mag-2", "svd-10", 10, "762x54mm-fmj", "bag:0", 1, 0);
    kit.spare_magazine("mag-3", "svd-10", 10, "762x54mm-fmj", "bag:0", 2, 0);
    kit.carry("rounds", "762x54mm-fmj", 60, "bag:0", 3, 0);
    kit.carry("binoculars", "binoculars", 1, "bag:0", 4, 0);
    kit.carry("rangefinder", "laser-rangefinder", 1, "bag:0", 4, 1);
    kit.carry("bandages", "bandage", 3, "bag:1", 0, 0);
    kit.carry("smoke", "smoke-white", 2, "bag:1", 1, 0);
    kit.quick(0, "smoke");
    kit.quick(1, "bandages");
    return kit;
}

Kit vehicle_crew() {
    Kit kit("Vehicle crew");
    kit.equip("m4", "m4", EquipmentLocationKind::primary).magazine = loaded("pmag-30", 30, "556mm-fmj");
    kit.equip("helmet", "level-1-helmet", EquipmentLocationKind::helmet);
    kit.equip("vest", "chest-rig", EquipmentLocationKind::vest);
    kit.equip("pack", "daypack", EquipmentLocationKind::backpack);
    kit.carry("repair", "repair-kit", 1, "pack:0", 0, 0);
    kit.carry("toolkit", "toolkit", 1, "pack:0", 2, 0);
    kit.carry("bandages", "bandage", 4, "pack:0", 2, 1);
    kit.carry("rounds", "556mm-fmj", 30, "pack:0", 3, 1);
    kit.quick(0, "repair");
    kit.quick(1, "bandages");

    TransportPlan truck{"truck", "supply-truck", {}};
    // Writes the placement both in the carried stack and in the cargo entry around it, so the two
    // agree. It works on truck by reference, so all calls must come before truck is moved into the
    // document.
    auto cargo = [&](std::string id, std::string item, std::uint32_t quantity, std::uint16_t x,
                     std::uint16_t y) {
        Placement const place{"truck:0", x, y, false};
        truck.cargo.push_back(
            {CarriedStack{std::move(id), std::move(item), quantity, place, StackUnit::base, {}}, place});
    };
    cargo("ammo-box", "deployable-ammo-box", 2, 0, 0);
    // These 240 rounds are the whole vehicleReserveRounds figure expected below; the 30 in the
    // backpack do not count towards it.
    cargo("crate-rounds", "556mm-fmj", 240, 2, 0);
    cargo("station", "field-medical-station", 1, 3, 0);
    cargo("spare-repair", "repair-kit", 3, 5, 0);
    kit.document.transport = std::move(truck);
    return kit;
}

// Text for failed expectations: the state word, then an indented line per issue, with a dash in
// the brackets when the issue names no instance.
std::string describe(CarryValidation const& result) {
    std::string out = std::string(validation_state_word(result.validationState)) + "\n";
    for (auto const& issue : result.issues)
        out += "  " + issue.code + " [" + issue.instanceId.value_or("-") + "] " + issue.message + "\n";
    return out;
}

TEST(StoredCatalogKits, ValidateWithoutAnyIssue) {
    // Built inside the test body, so a catalog that fails to parse is reported while a test is
    // running.
    std::pair<char const*, Kit> const kits[] = {
        {"A-91 kit", a91_kit()},  {"rifleman", rifleman()},         {"medic", medic()},
        {"marksman", marksman()}, {"vehicle crew", vehicle_crew()},
    };
    for (auto const& [name, kit] : kits) {
        auto const result = carry_validate_document(stored(), kit.document);
        EXPECT_EQ(result.validationState, ValidationState::referenceChecked)
            << name << ": " << describe(result);
        // Unmet prerequisites are not issues: A91KitFigures expects two of them for a kit that
        // must pass here with an empty list.
        EXPECT_TRUE(result.issues.empty()) << name << ": " << describe(result);
        EXPECT_TRUE(result.publicationReady) << name;
        EXPECT_TRUE(result.numericalComplete) << name;
    }
}

TEST(StoredCatalogKits, VehicleCrewTransportFigures) {
    auto const result = carry_validate_document(stored(), vehicle_crew().document);
    EXPECT_TRUE(result.totals.transportCostComplete);
    EXPECT_TRUE(result.totals.transportWeightComplete);
    EXPECT_EQ(result.totals.vehicleReserveRounds, 240u);
}

TEST(StoredCatalogKits, A91KitFigures) {
    auto const result = carry_validate_document(stored(), a91_kit().document);
    // A-91 2900, magazine 30, rounds 20 of a 30-round box 60, backpack 450,
    // bandages 5 in boxes of 4: two boxes of 20.
    EXPECT_EQ(result.totals.knownCost, 2900 + 30 + 60 + 450 + 40);
    EXPECT_EQ(result.totals.loadedRounds, 20u);
    // The unlock cash adds up to 5100 and stays out of knownCost, which comes to 3480.
    EXPECT_EQ(result.totals.unlockCost, std::optional<std::int64_t>(4500 + 600));
    EXPECT_EQ(result.unmetPrerequisites, (std::vector<std::string>{"Infantry level 6", "Career level 3"}));
}

TEST(StoredCatalogKits, AutoPackFitsTheRiflemanStacks) {
    auto kit = rifleman();
    // Clears the hand-chosen positions, so the packer has to find places of its own.
    for (auto& stack : kit.document.stacks)
        stack.placement.reset();
    auto const arranged =
        carry_arrange_in_compartments(stored(), kit.document.stacks, "pack", "assault-pack");
    EXPECT_TRUE(arranged.overflow_ids.empty());
    EXPECT_TRUE(arranged.findings.empty());
    // Only the stacks are replaced. The quick slots stay as they were, so the instance ids they
    // name must survive the packing.
    kit.document.stacks = arranged.stacks;
    auto const result = carry_validate_document(stored(), kit.document);
    EXPECT_EQ(result.validationState, ValidationState::referenceChecked) << describe(result);
}

} // namespace
} // namespace roost
