/*
 * Holds the firing table's JSON inside the program and turns it into checked values. The stored
 * bytes are exposed as a view, parsing builds the nested weapon, trajectory and sample values, and
 * validation then accepts or rejects the result as a whole. Parsing settles only the shape and
 * types, so callers that need usable bounds and samples go through artillery_table_load, which
 * runs both steps in order.
 */
#include "desktop-core/artillery/artillery_table.hpp"

#include "base/json_decode.hpp"
#include "base/json_record.hpp"

#include <cmath>
#include <fmt/format.h>
#include <unordered_set>

// The stored table, assembled into the program's read-only data (the
// assembler finds the file through the include path, the source root).
asm(".section .rodata\n"
    ".balign 16\n"
    "roost_artillery_stored_begin:\n"
    ".incbin \"frontend/data/artillery.json\"\n"
    "roost_artillery_stored_end:\n"
    ".byte 0\n"
    ".previous\n");

// C linkage keeps these names equal to the assembler labels. The labels are not declared global,
// so the declarations must stay in the same source file as the asm block.
extern "C" const char roost_artillery_stored_begin[];
extern "C" const char roost_artillery_stored_end[];

namespace roost {

namespace {

using json::Decoder;
using json::Result;

// Each sample is a pair in fixed order, range first: [1000, 200] means 200 MIL at 1000 m.
Result<ArtillerySample> read_sample(Decoder& d) {
    ArtillerySample sample;
    int index = 0;
    TRY(json::read_fixed(d, 2, "an array of length 2", [&](Decoder& d) -> Result<void> {
        double const value = TRY(json::read_f64(d));
        (index++ == 0 ? sample.rangeM : sample.mil) = value;
        return {};
    }));
    return sample;
}

// A repeated key keeps its last value.
Result<std::map<std::string, std::string>> read_names(Decoder& d) {
    std::map<std::string, std::string> names;
    TRY(json::read_map(d, [&](Decoder& d, std::string_view key) -> Result<void> {
        std::string name = TRY(json::read_string(d));
        names.insert_or_assign(std::string(key), std::move(name));
        return {};
    }));
    return names;
}

// A repeated trajectory id replaces the earlier list whole; the samples are not merged.
Result<std::map<std::string, std::vector<ArtillerySample>>> read_trajectories(Decoder& d) {
    std::map<std::string, std::vector<ArtillerySample>> trajectories;
    TRY(json::read_map(d, [&](Decoder& d, std::string_view key) -> Result<void> {
        std::string id(key);
        auto samples = TRY(json::read_list(d, read_sample));
        trajectories.insert_or_assign(std::move(id), std::move(samples));
        return {};
    }));
    return trajectories;
}

// All seven keys are required here, but their values are not judged until
// artillery_table_validate.
constexpr auto weapon_record =
    json::record<WeaponTable>({"WeaponTable"}, json::required("id", &WeaponTable::id),
                              json::required("names", &WeaponTable::names, read_names),
                              json::required("minRangeKm", &WeaponTable::minRangeKm),
                              json::required("maxRangeKm", &WeaponTable::maxRangeKm),
                              json::required("minElevationMil", &WeaponTable::minElevationMil),
                              json::required("maxElevationMil", &WeaponTable::maxElevationMil),
                              json::required("ballistics", &WeaponTable::ballistics, read_trajectories));

constexpr auto table_record = json::record<ArtilleryTable>(
    {"ArtilleryTable"}, json::required("default", &ArtilleryTable::default_weapon),
    json::required("weapons", &ArtilleryTable::weapons, json::list_of(json::reader(weapon_record))));

Result<ArtilleryTable> read_table(Decoder& d) {
    return json::read_record(d, table_record);
}

// The finite test comes first because an infinite maximum would pass the ordering tests. A minimum
// of 0 is fine, but a minimum equal to its maximum is not.
bool bounds_ok(WeaponTable const& w) {
    for (double value : {w.minRangeKm, w.maxRangeKm, w.minElevationMil, w.maxElevationMil}) {
        if (!std::isfinite(value))
            return false;
    }
    return w.minElevationMil < w.maxElevationMil && w.minElevationMil >= 0 && w.minRangeKm < w.maxRangeKm &&
           w.minRangeKm >= 0;
}

bool finite_non_negative(double value) {
    return std::isfinite(value) && value >= 0;
}

} // namespace

// The length is the distance between the two labels, so the zero byte placed after the end label
// is not part of the view.
std::string_view artillery_stored_document() {
    return {roost_artillery_stored_begin,
            static_cast<std::size_t>(roost_artillery_stored_end - roost_artillery_stored_begin)};
}

std::expected<ArtilleryTable, std::string> artillery_table_parse(std::string_view text) {
    auto table = json::decode_text(text, read_table);
    // The reader's error is flattened to text so that parsing and validation fail with the same
    // type.
    if (!table)
        return std::unexpected(table.error().to_string());
    return std::move(*table);
}

// Takes the table by value and hands it back on success. Checks stop at the first failure, in the
// order of the weapons in the document and of the trajectory ids within each weapon.
std::expected<ArtilleryTable, std::string> artillery_table_validate(ArtilleryTable table) {
    // 1.
    if (table.default_weapon.empty() || table.weapons.empty() || table.weapons.size() > artillery_max_weapons)
        return std::unexpected(std::string("artillery table has an invalid weapon list"));
    // 2.
    std::unordered_set<std::string_view> seen;
    for (auto const& weapon : table.weapons) {
        // insert reports false for an id already seen. An empty or repeated id gives the same
        // message as bad bounds.
        if (weapon.id.empty() || !seen.insert(weapon.id).second || !bounds_ok(weapon))
            return std::unexpected(fmt::format("artillery weapon {} has invalid bounds", weapon.id));
        if (weapon.ballistics.empty() || weapon.ballistics.size() > artillery_max_trajectories)
            return std::unexpected(fmt::format("artillery weapon {} has invalid trajectories", weapon.id));
        for (auto const& [id, samples] : weapon.ballistics) {
            // Two samples are the least that the solver can interpolate between. Both limits are
            // inclusive, so 2 and 512 pass while 1 and 513 fail.
            if (id.empty() || samples.size() < artillery_min_samples ||
                samples.size() > artillery_max_samples)
                return std::unexpected(fmt::format("artillery trajectory {} has invalid coverage", id));
            for (auto const& sample : samples) {
                // Zero passes. A sample outside the weapon's bounds passes too, since those bounds
                // are not compared here.
                if (!finite_non_negative(sample.rangeM) || !finite_non_negative(sample.mil))
                    return std::unexpected(fmt::format("artillery trajectory {} has invalid samples", id));
            }
        }
    }
    // 3.
    for (auto const& weapon : table.weapons) {
        // The default must name a listed weapon by its exact id. This runs last, so a faulty
        // weapon is reported before a missing default.
        if (weapon.id == table.default_weapon)
            return table;
    }
    return std::unexpected(std::string("default artillery weapon is unavailable"));
}

std::expected<ArtilleryTable, std::string> artillery_table_load(std::string_view text) {
    // A parse failure returns from here with the reader's text, and validation does not run.
    auto table = TRY(artillery_table_parse(text));
    return artillery_table_validate(std::move(table));
}

} // namespace roost
