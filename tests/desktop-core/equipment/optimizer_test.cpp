/*
 * Feeds small hand-made catalogs to the loadout optimizer and checks the candidates, their order
 * and the reason given when there are none. The item builders fill `kit_items`, `make_catalog`
 * turns the list into a catalog, and `optimize` runs a request against it with the stored
 * ballistics. Tests change single items by their index before building the catalog, so the order
 * of the kit matters and a later change needs a new catalog.
 */
#include "desktop-core/equipment/equipment_fixture.hpp"
#include "desktop-core/equipment/optimizer.hpp"
#include "desktop-core/loadout/bounds.hpp"
#include "desktop-core/store/loadout_library.hpp"
#include "desktop-core/validation/fixture.hpp"

#include <algorithm>
#include <gtest/gtest.h>

namespace roost {
namespace {

using testing::make_catalog;
using testing::make_item;
using testing::stored_ballistics;

// The rifle is complete enough to be picked: it takes a magazine, names its load by slug and can
// be worn as a primary. Tests remove or replace single fields to see what the optimizer does then.
Item rifle(std::string id, std::string slug, std::int64_t price) {
    auto item = make_item(std::move(id), std::move(slug), "Rifle", "weapons");
    item.subcategory = "Assault Rifle";
    item.calibre = "556mm";
    item.equip_slots = {{"Primary", "Secondary"}};
    item.slots = {{"Magazine"}};
    item.ammo_slug = "556mm-fmj";
    item.price = price;
    item.weight = 3.4;
    item.grid_size = CellList{5, 2};
    item.max_stack = 1;
    return item;
}

// `fits` lists weapon slugs, not IDs, so a test that renames a rifle's slug has to change this
// list as well.
Item magazine(std::string id, std::string slug, std::int64_t price, std::int64_t capacity,
              std::vector<std::string> fits) {
    auto item = make_item(std::move(id), std::move(slug), "Magazine", "attachments");
    item.slot = "Magazine";
    item.capacity = capacity;
    item.calibre = "556mm";
    item.fits = std::move(fits);
    item.max_stack = 1;
    item.price = price;
    item.weight = 0.3;
    item.grid_size = CellList{1, 2};
    return item;
}

// Ammunition is offered through its vendor categories, so the plain vendor flag is cleared. It
// shares the calibre of the rifles and magazines above.
Item ammunition(std::string id, std::string slug, std::string calibre = "556mm") {
    auto item = make_item(std::move(id), std::move(slug), "FMJ", "ammunition");
    item.in_vendor = std::nullopt;
    item.vendor_categories = {{"Ammunition"}};
    item.calibre = std::move(calibre);
    item.round_type = "Standard (FMJ)";
    item.price = 1;
    item.weight = 0.01;
    item.grid_size = CellList{1, 1};
    item.max_stack = 120;
    return item;
}

// The weight is optional so that a test can have a pack of unlisted weight. The default grid of 4
// by 4 has room for the spare magazine of 1 by 2 and the medical item of 1 by 1.
Item backpack(std::string id, std::int64_t price, std::optional<double> weight, CellList grid = {4, 4}) {
    auto item = make_item(id, id, "Pack", "equipment");
    item.equip_slots = {{"Backpack"}};
    item.compartments = {{grid}};
    item.price = price;
    item.weight = weight;
    return item;
}

// The subcategory marks the item as a medical supply; the test of empty reasons erases these items
// by that same word.
Item medical(std::string id, std::int64_t price) {
    auto item = make_item(id, id, "Bandage", "equipment");
    item.subcategory = "Medical";
    item.grid_size = CellList{1, 1};
    item.max_stack = 10;
    item.price = price;
    item.weight = 0.1;
    return item;
}

// The M4 and the HK416 of the stored ballistics, one magazine each, the two
// FMJ loads, a backpack and two medical supplies.
std::vector<Item> kit_items() {
    // Tests rely on these positions: 0 and 1 are the rifles, 2 the magazine, 3 the load, 4 the
    // backpack, 5 and 6 the medical supplies. New items belong at the end.
    return {rifle("Id.Item.M4", "m4", 3100),
            rifle("Id.Item.HK416", "hk416", 3600),
            magazine("Id.Mag.Stanag", "stanag-30", 50, 30, {"m4", "hk416"}),
            ammunition("Id.Ammo.556", "556mm-fmj"),
            backpack("pack", 500, 1.0),
            medical("bandage", 20),
            medical("kit", 80)};
}

// The arguments are in another order than the request's members: the weight comes last here
// because few tests need it, but second in the struct.
OptimizerRequest request(std::int64_t budget, std::string role = "Any", std::string goal = "value",
                         std::optional<double> weight = std::nullopt) {
    return OptimizerRequest{budget, weight, std::move(role), std::move(goal)};
}

// The stored ballistics are read once and shared by all calls; the catalog differs from test to
// test.
std::expected<OptimizerResult, std::string> optimize(Catalog const& catalog, OptimizerRequest const& r) {
    static Ballistics const data = stored_ballistics();
    return optimizer_request_validate(catalog, data, r);
}

TEST(Optimizer, BuildsACompleteCheckedStarterPerWeapon) {
    Catalog const catalog = make_catalog(kit_items());
    // This is the highest budget a request may have, so here the money does not decide which kit
    // is built.
    auto result = optimize(catalog, request(1'000'000, "Any", "fastest"));
    ASSERT_TRUE(result) << result.error();
    ASSERT_EQ(result->candidates.size(), 2u);
    EXPECT_EQ(result->emptyReason, std::nullopt);
    EXPECT_EQ(result->qualification, optimizer_qualification);
    // The HK416 fires faster: 850 rounds a minute against 800.
    auto const& best = result->candidates[0];
    EXPECT_EQ(best.title, "Rifle starter");
    // Both rifles are named "Rifle", so the titles are equal and only the ID, made from the slug,
    // tells the candidates apart.
    EXPECT_EQ(best.document.id, "optimizer-preview-hk416");
    EXPECT_EQ(best.validation, ValidationState::referenceChecked);
    EXPECT_EQ(best.assumptions, optimizer_no_prerequisite);
    EXPECT_TRUE(best.totals.costComplete);
    EXPECT_LT(best.modeledTtkSeconds, result->candidates[1].modeledTtkSeconds);

    LoadoutDocument const& d = best.document;
    EXPECT_EQ(d.sourceVersion, catalog.generated_at());
    EXPECT_EQ(d.preferences.budget, 1'000'000);
    EXPECT_EQ(
        d.preferences.goals,
        (std::vector<std::string>{"Source-compatible primary, FMJ, loaded spare, backpack and medical supply",
                                  "Selected role prerequisite: Any"}));
    // The worn items are the rifle and the backpack. The spare magazine and the medical supply are
    // carried, so they are found among the stacks.
    ASSERT_EQ(d.equipment.size(), 2u);
    EXPECT_EQ(d.equipment[0].instance_id, "optimizer-primary");
    // The magazine holds 30 rounds and is full, and the weapon records the same load and count in
    // `loaded_ammo`.
    EXPECT_EQ(d.equipment[0].magazine, (MagazineState{"Id.Mag.Stanag", 30, 30, "Id.Ammo.556"}));
    EXPECT_EQ(d.equipment[0].loaded_ammo, (AmmoState{"Id.Ammo.556", 30}));
    EXPECT_EQ(d.equipment[1].item_id, "pack");
    ASSERT_EQ(d.stacks.size(), 2u);
    // The result of the search is dereferenced at once, so the lambda must be asked only for an ID
    // that is among the stacks.
    auto stack = [&](std::string_view id) {
        return *std::find_if(d.stacks.begin(), d.stacks.end(),
                             [&](CarriedStack const& s) { return s.instance_id == id; });
    };
    EXPECT_EQ(stack("optimizer-spare-magazine").magazine,
              (MagazineState{"Id.Mag.Stanag", 30, 30, "Id.Ammo.556"}));
    EXPECT_EQ(stack("optimizer-medical").item_id, "bandage"); // the cheaper supply
    // Each carried stack needs a place in a container; a kit that could not be packed would not be
    // a usable loadout.
    for (auto const& stack : d.stacks) {
        EXPECT_TRUE(stack.placement) << stack.instance_id;
        EXPECT_EQ(stack.unit, StackUnit::purchasebundle);
    }
    // An empty list means that no bound was exceeded.
    EXPECT_TRUE(loadout_document_check_bounds(d).empty());

    std::string out;
    json::Writer w(out);
    ASSERT_TRUE(write_optimizer_result(w, *result));
    EXPECT_NE(out.find(R"("costComplete":true,)"), std::string::npos);
    EXPECT_NE(
        out.find(R"("validation":"reference-checked","assumptions":"No unmet source level prerequisite"})"),
        std::string::npos);
    // `emptyReason` is written last and as null when there are candidates, rather than being left
    // out.
    EXPECT_TRUE(out.ends_with(R"("emptyReason":null})")) << out;
}

// The two kits differ only in the rifle, 3100 against 3600, so the M4 is the cheaper one.
TEST(Optimizer, GoalsRankTheCandidates) {
    Catalog const catalog = make_catalog(kit_items());
    auto cheapest = optimize(catalog, request(1'000'000, "Any", "cheapest"));
    ASSERT_EQ(cheapest->candidates.size(), 2u);
    EXPECT_EQ(cheapest->candidates[0].document.id, "optimizer-preview-m4");
    EXPECT_LT(cheapest->candidates[0].totals.knownCost, cheapest->candidates[1].totals.knownCost);
    auto value = optimize(catalog, request(1'000'000, "Any", "value"));
    ASSERT_EQ(value->candidates.size(), 2u);
    // The "value" goal ranks by the modelled time to kill multiplied by the known cost, and the
    // lower product comes first. The check allows a tie.
    auto score = [](OptimizerCandidate const& c) { return c.modeledTtkSeconds * double(c.totals.knownCost); };
    EXPECT_LE(score(value->candidates[0]), score(value->candidates[1]));
}

TEST(Optimizer, CheaperMagazineWinsAndTracerFallbackIsSkipped) {
    auto items = kit_items();
    // At 10 against 50 this magazine is the cheaper fit for the M4. The HK416 is not in its list
    // and has a cheap magazine of its own.
    items.push_back(magazine("Id.Mag.Cheap", "cheap-30", 10, 30, {"m4"}));
    items.push_back(magazine("Id.Mag.Extended", "ext-60", 10, 60, {"hk416"}));
    // The HK416 names no load of its own: the tracer is passed over.
    items[1].ammo_slug.clear();
    // The tracer goes to the front, so taking the first load of the right calibre would pick it.
    // Its round type is the same as the plain load's. The insertion moves the other items up by
    // one, which is why the HK416 is at index 2 further down.
    items.insert(items.begin(), ammunition("Id.Ammo.Tracer", "556mm-fmj-t"));
    Catalog const catalog = make_catalog(items);
    auto result = optimize(catalog, request(1'000'000, "Any", "cheapest"));
    ASSERT_EQ(result->candidates.size(), 2u);
    for (auto const& c : result->candidates) {
        if (c.document.id == "optimizer-preview-m4") {
            EXPECT_EQ(c.document.equipment[0].magazine->item_id, "Id.Mag.Cheap");
        } else {
            EXPECT_EQ(c.document.equipment[0].magazine->ammo_item_id, "Id.Ammo.556");
        }
    }
    // A weapon that names the tracer itself takes it.
    items[2].ammo_slug = "556mm-fmj-t";
    // The catalog is built anew, because the first one was made before the load was named.
    Catalog const tracer = make_catalog(items);
    auto named = optimize(tracer, request(1'000'000, "Any", "cheapest"));
    ASSERT_EQ(named->candidates.size(), 2u);
    for (auto const& c : named->candidates) {
        if (c.document.id == "optimizer-preview-hk416") {
            EXPECT_EQ(c.document.equipment[0].magazine->ammo_item_id, "Id.Ammo.Tracer");
        }
    }
}

// An item's own role decides first, and a role of "None" or an empty one hands the question to the
// unlock. An Infantry item is open to Assault but not to Medic.
TEST(Optimizer, RoleTest) {
    auto item = make_item("x", "x", "X", "weapons");
    EXPECT_TRUE(optimizer_role_allows(item, "Any"));
    item.role = "Infantry";
    EXPECT_TRUE(optimizer_role_allows(item, "Assault"));
    EXPECT_FALSE(optimizer_role_allows(item, "Medic"));
    item.role = "None";
    // A "Career" unlock does not tie the item to a role, so Medic may use it; with "Recon" in its
    // place, Medic is refused.
    item.unlock = Unlock{"Career", 5, std::nullopt};
    EXPECT_TRUE(optimizer_role_allows(item, "Medic"));
    item.unlock->role = "Recon";
    EXPECT_FALSE(optimizer_role_allows(item, "Medic"));
    EXPECT_TRUE(optimizer_role_allows(item, "Recon"));
    // An empty role behaves like "None": the Infantry unlock now lets Assault in.
    item.role.clear();
    item.unlock->role = "Infantry";
    EXPECT_TRUE(optimizer_role_allows(item, "Assault"));
}

// The limits themselves are allowed: a budget of 1 or 1,000,000 and a weight target of 0.1 or 500
// pass. A budget of 1 buys nothing, but the request is still valid and gives a result without
// candidates.
TEST(Optimizer, RequestChecks) {
    Catalog const catalog = make_catalog(kit_items());
    struct Case {
        OptimizerRequest request;
        std::optional<std::string> message;
    };
    std::string const budget = "Budget must be between 1 and 1,000,000";
    std::string const weight = "Weight target must be between 0.1 and 500 kg";
    // Roles and goals are matched exactly, including case. "Infantry" is a role of items, not one
    // that a request may name.
    Case const cases[] = {
        {request(0), budget},
        {request(1'000'001), budget},
        {request(-5), budget},
        {request(1), std::nullopt},
        {request(1'000'000), std::nullopt},
        {request(10, "Any", "value", 0.1), std::nullopt},
        {request(10, "Any", "value", 500), std::nullopt},
        {request(10, "Any", "value", 0.09), weight},
        {request(10, "Any", "value", 500.01), weight},
        {request(10, "Any", "value", 0), weight},
        {request(10, "Any", "value", -1), weight},
        {request(10, "any"), "Unsupported role"},
        {request(10, "Infantry"), "Unsupported role"},
        {request(10, "Any", "Value"), "Unsupported optimization goal"},
    };
    for (auto const& c : cases) {
        auto result = optimize(catalog, c.request);
        // A success becomes an empty optional and a failure its message, so one comparison serves
        // both sorts of rows.
        EXPECT_EQ(result ? std::nullopt : std::optional(result.error()), c.message) << c.request.budget;
    }
    // Decoding checks the shape only. A fractional budget or a missing goal is refused, while a
    // budget of -2 is decoded and left to the range check above. A null weight target reads as
    // none.
    auto decode = [](std::string_view text) {
        return json::decode_value<OptimizerRequest>(MUST(json::parse(text)));
    };
    EXPECT_FALSE(decode(R"({"budget":2.5,"role":"Any","goal":"value"})"));
    EXPECT_FALSE(decode(R"({"budget":2,"role":"Any"})"));
    EXPECT_EQ(decode(R"({"budget":2,"weightTarget":null,"role":"Any","goal":"value"})")->weightTarget,
              std::nullopt);
    EXPECT_EQ(decode(R"({"budget":-2,"weightTarget":7,"role":"Any","goal":"value"})")->weightTarget, 7.0);
}

TEST(Optimizer, EmptyReasons) {
    auto items = kit_items();
    Catalog const catalog = make_catalog(items);
    struct Case {
        std::string name;
        OptimizerRequest request;
        std::string reason;
    };
    // A budget of 100 is below the price of either rifle, and a target of 1 kg is below the 3.4 kg
    // of one. A target of 400 kg does not bind, so that row must blame the budget alone.
    Case const cases[] = {
        {"budget", request(100), "increaseBudget"},
        {"budget under a weight target", request(100, "Any", "value", 400), "increaseBudget"},
        {"weight", request(1'000'000, "Any", "value", 1), "relaxWeightTarget"},
        {"both", request(100, "Any", "value", 1), "increaseBudgetOrWeightTarget"},
    };
    for (auto const& c : cases) {
        auto result = optimize(catalog, c.request);
        ASSERT_TRUE(result) << c.name;
        EXPECT_TRUE(result->candidates.empty()) << c.name;
        EXPECT_EQ(result->emptyReason, c.reason) << c.name;
    }
    // Weapons of another role leave nothing to pick from.
    auto infantry = items;
    // The rifles are changed in a copy, so the next step still starts from the unchanged kit.
    infantry[0].role = infantry[1].role = "Infantry";
    EXPECT_EQ(optimize(make_catalog(infantry), request(1'000'000, "Pilot"))->emptyReason, "noRoleWeapons");
    // Without a medical supply nothing fits, whatever the budget.
    std::erase_if(items, [](Item const& item) { return item.subcategory == "Medical"; });
    auto none = optimize(make_catalog(items), request(1'000'000));
    // Neither limit is to blame here, and the reason that names both is the one given.
    EXPECT_EQ(none->emptyReason, "increaseBudgetOrWeightTarget");
}

// The Assault request may use the Infantry rifle and backpack but not the Recon rifle, so one
// candidate is left.
TEST(Optimizer, RolesAndPrerequisites) {
    auto items = kit_items();
    items[0].role = "Infantry";
    items[0].unlock = Unlock{"Infantry", 3, std::nullopt};
    items[4].unlock = Unlock{"Infantry", 25, std::nullopt}; // the backpack
    items[1].role = "Recon";
    Catalog const catalog = make_catalog(items);
    auto assault = optimize(catalog, request(1'000'000, "Assault"));
    ASSERT_EQ(assault->candidates.size(), 1u);
    EXPECT_EQ(assault->candidates[0].document.id, "optimizer-preview-m4");
    // The prerequisites are listed with the weapon's first and the backpack's after it, and the
    // lower level is not folded into the higher one.
    EXPECT_EQ(assault->candidates[0].assumptions,
              "Source prerequisites: Infantry level 3, Infantry level 25");
    EXPECT_EQ(assault->candidates[0].document.preferences.goals[1], "Selected role prerequisite: Assault");
    // Neither rifle is open to Medic, so the reason names the role and not the budget.
    auto medic = optimize(catalog, request(1'000'000, "Medic"));
    EXPECT_EQ(medic->emptyReason, "noRoleWeapons");
}

TEST(Optimizer, LongNamesAreCutToWhatTheLibrarySaves) {
    auto items = kit_items();
    // The ID stays as it was, and the rifle still gets a candidate although its slug is new. The
    // magazine has to follow the new slug to keep fitting it.
    items[0].slug = std::string(120, 's');
    items[2].fits = {{items[0].slug, "hk416"}};
    // Cut at 96 characters, whatever their bytes.
    struct Case {
        std::string weapon;
        std::string name;
    };
    // The first name has 97 characters and loses one, although the 96 that stay take 98 bytes. The
    // second is 90 characters plus " starter", 98 in all, so the last two letters go.
    std::vector<Case> const cases = {
        {std::string(94, 'n') + "\u00e9\u00e9\u00e9", std::string(94, 'n') + "\u00e9\u00e9"},
        {std::string(90, 'n'), std::string(90, 'n') + " start"},
        {"Rifle", "Rifle starter"},
    };
    for (auto const& c : cases) {
        items[0].name = c.weapon;
        Catalog const catalog = make_catalog(items);
        auto result = optimize(catalog, request(1'000'000, "Any", "cheapest"));
        ASSERT_FALSE(result->candidates.empty());
        LoadoutDocument const& d = result->candidates[0].document;
        // The prefix has 18 characters, so 110 of the slug's 120 are kept and the ID ends at 128.
        EXPECT_EQ(d.id, "optimizer-preview-" + std::string(110, 's'));
        EXPECT_EQ(d.name, c.name);
        EXPECT_EQ(library_validate_name(d.name), d.name) << "an adopted candidate saves under its name";
        EXPECT_TRUE(loadout_document_check_bounds(d).empty());
        EXPECT_EQ(result->candidates[0].title, d.name);
    }
}

TEST(Optimizer, UnlistedPricesExcludeAndUnlistedWeightsDoNotCount) {
    auto items = kit_items();
    items[4].weight.reset();
    Catalog const light = make_catalog(items);
    // The listed weights of the rifle, two magazines and a bandage make 3.4 + 0.6 + 0.1 = 4.1 kg.
    // A pack counted at its usual 1.0 kg would push the kit over the target of 5.
    auto result = optimize(light, request(1'000'000, "Any", "value", 5));
    ASSERT_FALSE(result->candidates.empty()) << *result->emptyReason;
    // The pack is counted as an unknown weight, which also marks the weight total as incomplete.
    EXPECT_GE(result->candidates[0].totals.unknownWeight, 1u);
    EXPECT_FALSE(result->candidates[0].totals.weightComplete);
    // Both medical supplies lose their price. A kit needs one of them, and an item without a price
    // is not treated as free, so no candidate is left.
    items[5].price.reset();
    items[6].price.reset();
    auto priceless = optimize(make_catalog(items), request(1'000'000));
    EXPECT_TRUE(priceless->candidates.empty());
}

} // namespace
} // namespace roost
