// Reading and validating the ballistics document.

#include "app-native/data.hpp"

#include "base/json.hpp"

#include <cmath>
#include <unordered_set>

namespace roost {

namespace {

using json::Decoder;
using json::Field;
using json::Result;

constexpr std::size_t max_weapons = 10'000;
constexpr std::size_t max_calibres = 10'000;
constexpr std::size_t max_hit_locations = 64;

json::RecordShape shape(std::string_view name, std::span<const Field> fields) {
    return {name, fields, json::UnknownFields::Ignore, json::ShortArray::TrailingDefaults};
}

Result<std::string> read_text(Decoder& d) {
    return json::read_string(d);
}

Result<std::optional<double>> read_number_or_null(Decoder& d) {
    return json::read_optional(d, json::read_f64);
}

Result<std::vector<std::string>> read_texts(Decoder& d) {
    return json::read_list(d, read_text);
}

// A map of numbers; a repeated key keeps the later value.
Result<std::unordered_map<std::string, double>> read_number_map(Decoder& d) {
    std::unordered_map<std::string, double> map;
    TRY(json::read_map(d, [&](Decoder& d, std::string_view key) -> Result<void> {
        std::string name(key);
        map.insert_or_assign(std::move(name), TRY(json::read_f64(d)));
        return {};
    }));
    return map;
}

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

constexpr Field key_label_fields[] = {{"key"}, {"label"}};

template <typename T>
Result<T> read_key_label(Decoder& d, std::string_view type_name) {
    T record;
    TRY(json::read_record(d, shape(type_name, key_label_fields),
                          [&](Decoder& d, std::size_t index) -> Result<void> {
                              if (index == 0)
                                  record.key = TRY(read_text(d));
                              else
                                  record.label = TRY(read_text(d));
                              return {};
                          }));
    return record;
}

Result<HitLocation> read_hit_location(Decoder& d) {
    return read_key_label<HitLocation>(d, "HitLocation");
}

Result<RoundDef> read_round(Decoder& d) {
    return read_key_label<RoundDef>(d, "RoundDef");
}

constexpr Field combat_fields[] = {{"bare"}, {"penScalar"}, {"vsTier"}};

Result<RoundCombat> read_combat(Decoder& d) {
    RoundCombat combat;
    TRY(json::read_record(d, shape("RoundCombat", combat_fields),
                          [&](Decoder& d, std::size_t index) -> Result<void> {
                              switch (index) {
                              case 0:
                                  combat.bare = TRY(json::read_f64(d));
                                  break;
                              case 1:
                                  combat.pen_scalar = TRY(json::read_f64(d));
                                  break;
                              case 2:
                                  combat.vs_tier = TRY(read_number_map(d));
                                  break;
                              }
                              return {};
                          }));
    return combat;
}

constexpr Field calibre_fields[] = {{"key"},       {"label"},   {"baseDamage"}, {"mass"},  {"diameter"},
                                    {"dragModel"}, {"pellets"}, {"loads"},      {"combat"}};

Result<Calibre> read_calibre(Decoder& d) {
    Calibre calibre;
    TRY(json::read_record(d, shape("Calibre", calibre_fields),
                          [&](Decoder& d, std::size_t index) -> Result<void> {
                              switch (index) {
                              case 0:
                                  calibre.key = TRY(read_text(d));
                                  break;
                              case 1:
                                  calibre.label = TRY(read_text(d));
                                  break;
                              case 2:
                                  calibre.base_damage = TRY(json::read_f64(d));
                                  break;
                              case 3:
                                  calibre.mass = TRY(read_number_or_null(d));
                                  break;
                              case 4:
                                  calibre.diameter = TRY(read_number_or_null(d));
                                  break;
                              case 5:
                                  calibre.drag_model = TRY(read_text(d));
                                  break;
                              case 6:
                                  calibre.pellets = TRY(read_number_or_null(d));
                                  break;
                              case 7:
                                  calibre.loads = TRY(read_texts(d));
                                  break;
                              case 8:
                                  calibre.combat = TRY(read_record_map<RoundCombat>(d, read_combat));
                                  break;
                              }
                              return {};
                          }));
    return calibre;
}

constexpr Field armour_fields[] = {{"id"},   {"name"},      {"slug"},       {"icon"},  {"slot"},
                                   {"tier"}, {"reduction"}, {"durability"}, {"covers"}};

Result<ArmourPiece> read_armour(Decoder& d) {
    ArmourPiece piece;
    TRY(json::read_record(d, shape("ArmourPiece", armour_fields),
                          [&](Decoder& d, std::size_t index) -> Result<void> {
                              switch (index) {
                              case 0:
                                  piece.id = TRY(read_text(d));
                                  break;
                              case 1:
                                  piece.name = TRY(read_text(d));
                                  break;
                              case 2:
                                  piece.slug = TRY(read_text(d));
                                  break;
                              case 3:
                                  piece.icon = TRY(read_text(d));
                                  break;
                              case 4:
                                  piece.slot = TRY(read_text(d));
                                  break;
                              case 5:
                                  piece.tier = TRY(read_text(d));
                                  break;
                              case 6:
                                  piece.reduction = TRY(json::read_f64(d));
                                  break;
                              case 7:
                                  piece.durability = TRY(json::read_f64(d));
                                  break;
                              case 8:
                                  piece.covers = TRY(read_texts(d));
                                  break;
                              }
                              return {};
                          }));
    return piece;
}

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

constexpr Field weapon_fields[] = {{"id"},
                                   {"slug"},
                                   {"name"},
                                   {"subcategory"},
                                   {"weaponClass"},
                                   {"calibre"},
                                   {"roundsPerMinute"},
                                   {"fireModes"},
                                   {"muzzleVelocity"},
                                   {"effectiveRange"},
                                   {"accuracyMoa"},
                                   {"falloff"},
                                   {"damageMult"},
                                   {"shells"}};

Result<WeaponB> read_weapon(Decoder& d) {
    WeaponB weapon;
    TRY(json::read_record(d, shape("WeaponB", weapon_fields),
                          [&](Decoder& d, std::size_t index) -> Result<void> {
                              switch (index) {
                              case 0:
                                  weapon.id = TRY(read_text(d));
                                  break;
                              case 1:
                                  weapon.slug = TRY(read_text(d));
                                  break;
                              case 2:
                                  weapon.name = TRY(read_text(d));
                                  break;
                              case 3:
                                  weapon.subcategory = TRY(read_text(d));
                                  break;
                              case 4:
                                  weapon.weapon_class = TRY(read_text(d));
                                  break;
                              case 5:
                                  weapon.calibre = TRY(read_text(d));
                                  break;
                              case 6:
                                  weapon.rounds_per_minute = TRY(json::read_f64(d));
                                  break;
                              case 7:
                                  weapon.fire_modes = TRY(read_texts(d));
                                  break;
                              case 8:
                                  weapon.muzzle_velocity = TRY(json::read_f64(d));
                                  break;
                              case 9:
                                  weapon.effective_range = TRY(read_number_or_null(d));
                                  break;
                              case 10:
                                  weapon.accuracy_moa = TRY(read_number_or_null(d));
                                  break;
                              case 11:
                                  weapon.falloff = TRY(json::read_list(d, read_falloff_point));
                                  break;
                              case 12:
                                  weapon.damage_mult = TRY(read_number_or_null(d));
                                  break;
                              case 13:
                                  weapon.shells = TRY(read_texts(d));
                                  break;
                              }
                              return {};
                          }));
    return weapon;
}

constexpr Field ballistics_fields[] = {{"generatedAt"}, {"assumedHealth"}, {"hitLocations"}, {"hitboxes"},
                                       {"rounds"},      {"armour"},        {"calibres"},     {"weapons"}};

Result<Ballistics> read_ballistics(Decoder& d) {
    Ballistics data = ballistics_dataset_new();
    TRY(json::read_record(d, shape("Ballistics", ballistics_fields),
                          [&](Decoder& d, std::size_t index) -> Result<void> {
                              switch (index) {
                              case 0:
                                  data.generated_at = TRY(read_text(d));
                                  break;
                              case 1:
                                  data.assumed_health = TRY(json::read_f64(d));
                                  break;
                              case 2:
                                  data.hit_locations = TRY(json::read_list(d, read_hit_location));
                                  break;
                              case 3:
                                  data.hitboxes = TRY(read_record_map<HitboxTable>(d, read_number_map));
                                  break;
                              case 4:
                                  data.rounds = TRY(json::read_list(d, read_round));
                                  break;
                              case 5:
                                  data.armour = TRY(json::read_list(d, read_armour));
                                  break;
                              case 6:
                                  data.calibres = TRY(read_record_map<Calibre>(d, read_calibre));
                                  break;
                              case 7:
                                  data.weapons = TRY(json::read_list(d, read_weapon));
                                  break;
                              }
                              return {};
                          }));
    return data;
}

} // namespace

Ballistics ballistics_dataset_new() {
    return Ballistics{};
}

BallisticsResult<Ballistics> ballistics_read_document(std::string_view text) {
    auto data = json::decode_text(text, read_ballistics);
    if (!data)
        return std::unexpected(BallisticsError{data.error().to_string()});
    return std::move(*data);
}

BallisticsResult<void> ballistics_snapshot_validate(const Ballistics& data) {
    bool in_bounds = !data.generated_at.empty() && !data.weapons.empty() &&
                     data.weapons.size() <= max_weapons && !data.calibres.empty() &&
                     data.calibres.size() <= max_calibres && !data.hit_locations.empty() &&
                     data.hit_locations.size() <= max_hit_locations && std::isfinite(data.assumed_health) &&
                     data.assumed_health > 0;
    if (!in_bounds)
        return std::unexpected(BallisticsError{std::string(ballistics_bounds_message)});

    std::unordered_set<std::string_view> ids;
    ids.reserve(data.weapons.size());
    for (const auto& weapon : data.weapons) {
        if (weapon.id.empty() || weapon.slug.empty() || !ids.insert(weapon.id).second)
            return std::unexpected(BallisticsError{std::string(ballistics_identity_message)});
    }
    return {};
}

BallisticsResult<Ballistics> ballistics_read_builtin(std::string_view document) {
    auto data = ballistics_read_document(document);
    if (!data)
        return data;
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

extern "C" const char roost_ballistics_builtin_begin[];
extern "C" const char roost_ballistics_builtin_end[];

std::string_view ballistics_builtin_document() {
    return {roost_ballistics_builtin_begin,
            static_cast<std::size_t>(roost_ballistics_builtin_end - roost_ballistics_builtin_begin)};
}

} // namespace roost
