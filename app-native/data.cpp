// Reading and validating the ballistics document.

#include "app-native/data.hpp"

#include "base/json.hpp"

#include <cmath>
#include <unordered_set>

namespace roost {

namespace {

using json::Decoder;
using json::Result;

// The three limits are inclusive and are applied by ballistics_snapshot_validate once the document
// has been read, not while it is being read: 10'000 weapons pass, 10'001 do not.
constexpr std::size_t max_weapons = 10'000;
constexpr std::size_t max_calibres = 10'000;
constexpr std::size_t max_hit_locations = 64;

// Every record of the document may stand as an array that stops early.
constexpr json::RecordRules rules(std::string_view name) {
    return {.type_name = name, .short_array = json::ShortArray::TrailingDefaults};
}

// A map of numbers; a repeated key keeps the later value.
Result<std::unordered_map<std::string, double>> read_number_map(Decoder& d) {
    std::unordered_map<std::string, double> map;
    TRY(json::read_map(d, [&](Decoder& d, std::string_view key) -> Result<void> {
        // The key arrives as a view, so it is copied into a string the map can own before the
        // value is read.
        std::string name(key);
        map.insert_or_assign(std::move(name), TRY(json::read_f64(d)));
        return {};
    }));
    return map;
}

// Same scheme as read_number_map, with the value reader passed in. The first value that fails ends
// the whole read through TRY, and the entries gathered so far are dropped with the local map.
template <typename T, typename F>
Result<std::unordered_map<std::string, T>> read_record_map(Decoder& d, F read_value) {
    std::unordered_map<std::string, T> map;
    TRY(json::read_map(d, [&](Decoder& d, std::string_view key) -> Result<void> {
        std::string name(key);
        map.insert_or_assign(std::move(name), TRY(read_value(d)));
        return {};
    }));
    return map;
}

// The returned reader holds the record by reference, so the record must outlive it. The records
// passed here are constants at namespace scope and meet that; a temporary would leave the reader
// dangling.
template <typename T, typename... E>
constexpr auto map_of(json::Record<T, E...> const& rec) {
    return [&rec](Decoder& d) { return read_record_map<T>(d, json::reader(rec)); };
}

// The order of the entries matters in this and the other records, because the array form has no
// keys and goes by position: ["head"] sets key and leaves label empty. Inserting or swapping
// entries changes what such arrays mean.
constexpr auto hit_location_record =
    json::record<HitLocation>(rules("HitLocation"), json::defaulted("key", &HitLocation::key),
                              json::defaulted("label", &HitLocation::label));
constexpr auto round_record = json::record<RoundDef>(
    rules("RoundDef"), json::defaulted("key", &RoundDef::key), json::defaulted("label", &RoundDef::label));

constexpr auto combat_record =
    json::record<RoundCombat>(rules("RoundCombat"), json::defaulted("bare", &RoundCombat::bare),
                              json::defaulted("penScalar", &RoundCombat::pen_scalar),
                              json::defaulted("vsTier", &RoundCombat::vs_tier, read_number_map));

// The optional fields keep "not given" apart from zero: without mass the field stays empty, while
// without baseDamage the figure is 0.
constexpr auto calibre_record = json::record<Calibre>(
    rules("Calibre"), json::defaulted("key", &Calibre::key), json::defaulted("label", &Calibre::label),
    json::defaulted("baseDamage", &Calibre::base_damage), json::optional("mass", &Calibre::mass),
    json::optional("diameter", &Calibre::diameter), json::defaulted("dragModel", &Calibre::drag_model),
    json::optional("pellets", &Calibre::pellets), json::defaulted("loads", &Calibre::loads),
    json::defaulted("combat", &Calibre::combat, map_of(combat_record)));

constexpr auto armour_record = json::record<ArmourPiece>(
    rules("ArmourPiece"), json::defaulted("id", &ArmourPiece::id),
    json::defaulted("name", &ArmourPiece::name), json::defaulted("slug", &ArmourPiece::slug),
    json::defaulted("icon", &ArmourPiece::icon), json::defaulted("slot", &ArmourPiece::slot),
    json::defaulted("tier", &ArmourPiece::tier), json::defaulted("reduction", &ArmourPiece::reduction),
    json::defaulted("durability", &ArmourPiece::durability), json::defaulted("covers", &ArmourPiece::covers));

// Reads a point written as a two-element array, distance first. The counter picks the target
// field, so [100, 0.8] gives distance 100 and multiplier 0.8. Neither the range of the values nor
// the order of the points is checked here.
Result<FalloffPoint> read_falloff_point(Decoder& d) {
    FalloffPoint point;
    int index = 0;
    TRY(json::read_fixed(d, 2, "a pair", [&](Decoder& d) -> Result<void> {
        double value = TRY(json::read_f64(d));
        (index++ == 0 ? point.distance : point.multiplier) = value;
        return {};
    }));
    return point;
}

constexpr auto weapon_record = json::record<WeaponB>(
    rules("WeaponB"), json::defaulted("id", &WeaponB::id), json::defaulted("slug", &WeaponB::slug),
    json::defaulted("name", &WeaponB::name), json::defaulted("subcategory", &WeaponB::subcategory),
    json::defaulted("weaponClass", &WeaponB::weapon_class), json::defaulted("calibre", &WeaponB::calibre),
    json::defaulted("roundsPerMinute", &WeaponB::rounds_per_minute),
    json::defaulted("fireModes", &WeaponB::fire_modes),
    json::defaulted("muzzleVelocity", &WeaponB::muzzle_velocity),
    json::optional("effectiveRange", &WeaponB::effective_range),
    json::optional("accuracyMoa", &WeaponB::accuracy_moa),
    json::defaulted("falloff", &WeaponB::falloff, json::list_of(read_falloff_point)),
    json::optional("damageMult", &WeaponB::damage_mult), json::defaulted("shells", &WeaponB::shells));

// The hitboxes are a map of maps, so the inner reader is read_number_map: {"rifle": {"head": 2}}
// ends up as hitboxes["rifle"]["head"] == 2.
constexpr auto ballistics_record = json::record<Ballistics>(
    rules("Ballistics"), json::defaulted("generatedAt", &Ballistics::generated_at),
    json::defaulted("assumedHealth", &Ballistics::assumed_health),
    json::defaulted("hitLocations", &Ballistics::hit_locations,
                    json::list_of(json::reader(hit_location_record))),
    json::defaulted("hitboxes", &Ballistics::hitboxes,
                    [](Decoder& d) { return read_record_map<HitboxTable>(d, read_number_map); }),
    json::defaulted("rounds", &Ballistics::rounds, json::list_of(json::reader(round_record))),
    json::defaulted("armour", &Ballistics::armour, json::list_of(json::reader(armour_record))),
    json::defaulted("calibres", &Ballistics::calibres, map_of(calibre_record)),
    json::defaulted("weapons", &Ballistics::weapons, json::list_of(json::reader(weapon_record))));

// Fills a fresh default data set in place. Since each field of the record is defaulted or
// optional, even {} reads without an error; it is ballistics_snapshot_validate that refuses it,
// for its empty generated_at.
Result<Ballistics> read_ballistics(Decoder& d) {
    Ballistics data = ballistics_dataset_new();
    TRY(json::read_record(d, ballistics_record, data));
    return data;
}

} // namespace

Ballistics ballistics_dataset_new() {
    return Ballistics{};
}

// Success means only that the text could be decoded. Whoever calls this has to run
// ballistics_snapshot_validate before using the result.
BallisticsResult<Ballistics> ballistics_read_document(std::string_view text) {
    auto data = json::decode_text(text, read_ballistics);
    if (!data)
        return std::unexpected(BallisticsError{data.error().to_string()});
    return std::move(*data);
}

BallisticsResult<void> ballistics_snapshot_validate(const Ballistics& data) {
    // The isfinite test is needed beside the comparison, because positive infinity is also greater
    // than 0. Hitboxes, rounds and armour are not looked at, so a data set without them passes.
    bool in_bounds = !data.generated_at.empty() && !data.weapons.empty() &&
                     data.weapons.size() <= max_weapons && !data.calibres.empty() &&
                     data.calibres.size() <= max_calibres && !data.hit_locations.empty() &&
                     data.hit_locations.size() <= max_hit_locations && std::isfinite(data.assumed_health) &&
                     data.assumed_health > 0;
    if (!in_bounds)
        return std::unexpected(BallisticsError{std::string(ballistics_bounds_message)});

    // The set holds views into the weapons' own id strings, which saves copying them and works
    // because data is not changed while the set exists.
    std::unordered_set<std::string_view> ids;
    ids.reserve(data.weapons.size());
    for (const auto& weapon : data.weapons) {
        // insert reports false for an id already present, so the second of two weapons with id "a"
        // fails the check. A slug must only be non-empty; two weapons may share one.
        if (weapon.id.empty() || weapon.slug.empty() || !ids.insert(weapon.id).second)
            return std::unexpected(BallisticsError{std::string(ballistics_identity_message)});
    }
    return {};
}

BallisticsResult<Ballistics> ballistics_read_builtin(std::string_view document) {
    auto data = ballistics_read_document(document);
    if (!data)
        return data;
    // The validation result carries no data set, so its error has to be wrapped again to fit this
    // function's return type.
    if (auto valid = ballistics_snapshot_validate(*data); !valid)
        return std::unexpected(std::move(valid.error()));
    return data;
}

// The built-in copy, assembled into the program's read-only data (the
// assembler finds the file through the include path, the source root).
asm(".section .rodata\n"
    ".balign 16\n"
    "roost_ballistics_builtin_begin:\n"
    ".incbin \"frontend/data/ballistics.json\"\n"
    "roost_ballistics_builtin_end:\n"
    ".byte 0\n"
    ".previous\n");

// The names must match the assembler labels exactly, hence the C linkage. They are declared as
// arrays because a label is an address; declared as pointers, the first bytes of the document
// would be read as one.
extern "C" const char roost_ballistics_builtin_begin[];
extern "C" const char roost_ballistics_builtin_end[];

// The length is the distance between the two labels, so the zero byte placed after the end label
// is not part of the view. The view stays valid for the whole run.
std::string_view ballistics_builtin_document() {
    return {roost_ballistics_builtin_begin,
            static_cast<std::size_t>(roost_ballistics_builtin_end - roost_ballistics_builtin_begin)};
}

} // namespace roost
