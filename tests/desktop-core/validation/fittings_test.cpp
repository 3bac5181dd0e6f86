/*
 * Checks carry_validate_equipment_fittings against a small catalog built for it, pinning the
 * finding codes, their order and their wording. The table-driven test validates one equipment
 * instance per row and compares codes alone; the other test compares message texts and the
 * instance id. The expected lists also fix which checks end early and which let later ones run, so
 * a row can fail through a changed order as well as a changed rule.
 */
#include "desktop-core/validation/fittings.hpp"
#include "desktop-core/validation/fixture.hpp"

#include <gtest/gtest.h>

namespace roost {
namespace {

using namespace roost::testing;

// The Galil has no Underbarrel or Magazine socket, and the A-91 has no Sight socket although the
// sight lists it in fits. Entries in fits are slugs such as m4, not item ids.
Catalog fittings_catalog() {
    auto m4 = make_item("itm-m4", "m4", "M4", "weapons");
    m4.slots = {{"Muzzle", "Sight", "Magazine", "Underbarrel"}};
    auto galil = make_item("itm-galil", "galil", "Galil", "weapons");
    galil.slots = {{"Muzzle", "Sight"}};
    auto a91 = make_item("itm-a91", "a-91", "A-91", "weapons");
    a91.slots = {{"Magazine", "Muzzle"}};

    auto sight = make_item("itm-sight", "sight", "Sight", "attachments");
    sight.slot = "Sight";
    sight.subcategory = "Sights";
    sight.fits = {{"a-91", "m4"}};
    auto mag = make_item("itm-stanag", "stanag", "STANAG", "attachments");
    mag.slot = "Magazine";
    mag.subcategory = "Magazines";
    mag.fits = {{"m4", "a-91"}};
    auto muzzle = make_item("itm-brake", "brake", "Brake", "attachments");
    muzzle.slot = "Muzzle";
    muzzle.subcategory = "Muzzles";
    muzzle.fits_any = true;
    // Shares its name with the item above but spells its slot in lower case and has no
    // subcategory. In the rule table it passes, while itm-brake on the M4 is left unresolved.
    auto muzzle_lower = make_item("itm-brake-lower", "brake-lower", "Brake", "attachments");
    muzzle_lower.slot = "muzzle";
    muzzle_lower.fits_any = true;
    auto grip = make_item("itm-grip", "grip", "Grip", "attachments");
    grip.slot = "Underbarrel";
    grip.fits_any = true;
    // Sets neither fits nor fits_any, so nothing says what it fits; on the M4 this gives
    // compatibility_unresolved, not incompatible_attachment.
    auto strap = make_item("itm-strap", "strap", "Strap", "attachments");
    strap.slot = "Underbarrel";
    auto patch = make_item("itm-patch", "patch", "Patch", "equipment");
    return make_catalog({m4, galil, a91, sight, mag, muzzle, muzzle_lower, grip, strap, patch});
}

// The instance id is fixed to w, which the message test looks for. The braces fill the struct by
// position, so a reordered member must be matched here.
EquipmentInstance with(std::string base, std::vector<AttachmentInstance> attachments) {
    return EquipmentInstance{"w",
                             std::move(base),
                             EquipmentLocation::plain(EquipmentLocationKind::primary),
                             std::move(attachments),
                             {},
                             {},
                             {}};
}

// Keeps order and duplicates, so a comparison also checks the sequence and number of findings.
std::vector<std::string> codes(std::vector<FittingFinding> const& findings) {
    std::vector<std::string> out;
    for (auto const& f : findings)
        out.push_back(f.code);
    return out;
}

// The rows together fix the order of the checks. An absent base yields one finding whatever the
// attachments hold. A repeated socket is reported without a word on its item, as MUZZLE with an
// absent item shows, and an absent item hides its unknown socket. An unknown socket lets later
// checks run: the sight on the Galil's Underbarrel gives three codes.
TEST(EquipmentFittings, Rules) {
    auto const catalog = fittings_catalog();
    struct Case {
        char const* name;
        EquipmentInstance instance;
        std::vector<std::string> codes;
    };
    using V = std::vector<std::string>;
    // clang-format off
    Case const cases[] = {
        {"no attachments", with("itm-m4", {}), V{}},
        {"explicit fit", with("itm-m4", {{"sight", "itm-sight"}}), V{}},
        {"missing base wins", with("gone", {{"Sight", "gone"}, {"Sight", "gone"}}), V{"missing_item"}},
        {"duplicate socket ignores case", with("itm-m4", {{"Muzzle", "itm-brake-lower"}, {"MUZZLE", "gone"}}),
         V{"duplicate_socket"}},
        {"missing attachment stops", with("itm-m4", {{"Nowhere", "gone"}}), V{"missing_attachment"}},
        {"unknown socket goes on", with("itm-galil", {{"Underbarrel", "itm-grip"}}), V{"unknown_socket"}},
        {"attachment outside the attachments tab", with("itm-m4", {{"Sight", "itm-patch"}}),
         V{"unknown_socket", "compatibility_unresolved"}},
        {"magazine as attachment", with("itm-m4", {{"Magazine", "itm-stanag"}}), V{"duplicate_magazine_model"}},
        {"a-91 magazine passes rule e", with("itm-a91", {{"Magazine", "itm-stanag"}}), V{"duplicate_magazine_model"}},
        {"a-91 other mod stops", with("itm-a91", {{"Muzzle", "itm-brake"}}), V{"a91_attachment_unsupported"}},
        {"socket mismatch", with("itm-m4", {{"Muzzle", "itm-sight"}}), V{"socket_mismatch"}},
        {"several findings in order", with("itm-galil", {{"Underbarrel", "itm-sight"}}),
         V{"unknown_socket", "socket_mismatch", "incompatible_attachment"}},
        {"universal underbarrel", with("itm-m4", {{"Underbarrel", "itm-grip"}}), V{}},
        {"universal Muzzle is unresolved", with("itm-m4", {{"Muzzle", "itm-brake"}}), V{"compatibility_unresolved"}},
        {"universal lowercase muzzle passes", with("itm-m4", {{"muzzle", "itm-brake-lower"}}), V{}},
        {"no fitsAny", with("itm-m4", {{"Underbarrel", "itm-strap"}}), V{"compatibility_unresolved"}},
        {"base named by slug", with("m4", {{"Sight", "itm-sight"}}), V{}},
    };
    // clang-format on
    for (auto const& c : cases)
        EXPECT_EQ(codes(carry_validate_equipment_fittings(catalog, c.instance)), c.codes) << c.name;
}

TEST(EquipmentFittings, Messages) {
    auto const catalog = fittings_catalog();
    // Three attachments give five findings in attachment order: three for the sight, one for the
    // repeated UNDERBARREL although x is not in the catalog, and one for the brake.
    auto const findings = carry_validate_equipment_fittings(
        catalog,
        with("itm-galil", {{"Underbarrel", "itm-sight"}, {"UNDERBARREL", "x"}, {"Muzzle", "itm-brake"}}));
    // A wrong count ends the test here, before the indexing below could read past the end.
    ASSERT_EQ(findings.size(), 5u);
    EXPECT_EQ(findings[0].message, "Attachment must name a supported socket on this equipment.");
    EXPECT_EQ(findings[1].message, "attachment slot Sight does not match socket Underbarrel");
    EXPECT_EQ(findings[2].message, "attachment itm-sight does not fit itm-galil");
    EXPECT_EQ(findings[3].message, "socket UNDERBARREL is assigned more than once");
    EXPECT_EQ(findings[4].message, "Explicit compatibility is required for itm-brake. Universal muzzle "
                                   "calibre compatibility is unresolved.");
    for (auto const& f : findings)
        EXPECT_EQ(f.instance_id, "w");

    auto const base = carry_validate_equipment_fittings(catalog, with("gone", {}));
    ASSERT_EQ(base.size(), 1u);
    EXPECT_EQ(base[0].message, "base equipment is absent from the catalog");
    auto const missing = carry_validate_equipment_fittings(catalog, with("itm-m4", {{"Sight", "gone"}}));
    EXPECT_EQ(missing[0].message, "attachment gone is absent from the catalog");
    auto const a91 = carry_validate_equipment_fittings(catalog, with("itm-a91", {{"Muzzle", "itm-brake"}}));
    EXPECT_EQ(a91[0].message,
              "A-91 accepts explicit magazine compatibility; optional non-magazine mods remain unsupported");
    // The socket is in lower case here, and the magazine finding still comes first.
    auto const mag = carry_validate_equipment_fittings(catalog, with("itm-m4", {{"magazine", "itm-stanag"}}));
    EXPECT_EQ(mag[0].message, "Configure the magazine in the magazine control, not as a second attachment.");
}

} // namespace
} // namespace roost
