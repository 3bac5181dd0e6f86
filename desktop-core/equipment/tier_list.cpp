/*
 * Ranks weapons for one combat scenario and writes the ranking as JSON. The scenario is checked
 * first, then the supported weapons go through the time-to-kill model, and the rows that get a
 * time are sorted fastest first and cut into bands by position. A letter therefore depends on a
 * weapon's rank among the others, not on fixed time limits. The finished list owns copies of its
 * rows and keeps no pointer into the data set.
 */
#include "desktop-core/equipment/tier_list.hpp"

#include "base/json_record.hpp"

#include <algorithm>
#include <cmath>

namespace roost {

namespace {

constexpr auto tier_record = json::record<TierRequest>(
    {.type_name = "TierRequest", .short_array = json::ShortArray::TrailingDefaults},
    json::defaulted("scenario", &TierRequest::scenario, equipment_json_decode_request_scenario));

constexpr std::array<double, 4> cut_shares = {0.12, 0.34, 0.62, 0.84};
constexpr std::array<std::string_view, 5> tier_letters = {"S", "A", "B", "C", "D"};

} // namespace

json::Result<void> json_decode(json::Decoder& d, TierRequest& request) {
    return json::read_record(d, tier_record, request);
}

// For n = 10 the products 1.2, 3.4, 6.2 and 8.4 give cuts 1, 3, 6 and 8, so the bands hold 1, 2,
// 3, 2 and 2 rows. The shares ascend, so the cuts never decrease.
std::array<std::size_t, 4> tier_cut_points(std::size_t n) {
    std::array<std::size_t, 4> cuts{};
    for (std::size_t i = 0; i < cuts.size(); ++i) {
        // std::round takes halves away from zero: 8.5 becomes 9.
        auto const rounded = static_cast<std::size_t>(std::round(cut_shares[i] * static_cast<double>(n)));
        cuts[i] = std::min(rounded, n);
    }
    return cuts;
}

std::expected<TierList, std::string> equipment_tier_list(Ballistics const& data,
                                                         CombatScenario const& scenario) {
    // 1.
    if (auto refused = combat_scenario_validate(data, scenario))
        return std::unexpected(std::move(*refused));
    TierList list;
    list.generatedAt = data.generated_at;
    // 2.
    std::vector<TtkRow> rows;
    for (WeaponB const* weapon : equipment_supported_weapons(data)) {
        TtkRow row = ttk_row_for_weapon(data, *weapon, scenario);
        // A supported weapon can still get no time, for instance when its calibre lacks the round.
        // Dropping it here lets the sort and the bands dereference ttkSeconds.
        if (row.ttkSeconds)
            rows.push_back(std::move(row));
    }
    std::size_t const n = rows.size();
    std::size_t const total = data.weapons.size();
    // 3.
    if (n == 0) {
        list.qualification = std::string(tier_empty_qualification);
        list.excludedCount = total;
        return list;
    }
    // 4. std::string compares bytes as unsigned values, a proper prefix first.
    std::ranges::stable_sort(rows, [](TtkRow const& a, TtkRow const& b) {
        // Row times are finite, so this is a consistent order; the id settles equal times.
        if (*a.ttkSeconds != *b.ttkSeconds)
            return *a.ttkSeconds < *b.ttkSeconds;
        return a.itemId < b.itemId;
    });
    // 5-7.
    auto const cuts = tier_cut_points(n);
    std::array<std::size_t, 6> bounds = {0, cuts[0], cuts[1], cuts[2], cuts[3], n};
    for (std::size_t band = 0; band < tier_letters.size(); ++band) {
        std::size_t const begin = bounds[band];
        std::size_t const end = std::max(begin, bounds[band + 1]);
        // Short lists leave bands empty: one row gives bounds 0, 0, 0, 1, 1, 1 and fills B alone.
        // The skip also keeps rows[end - 1] inside the band.
        if (begin >= end)
            continue;
        TierGroup group;
        group.tier = std::string(tier_letters[band]);
        group.minimumSeconds = *rows[begin].ttkSeconds;
        group.maximumSeconds = *rows[end - 1].ttkSeconds;
        group.weapons.assign(rows.begin() + std::ptrdiff_t(begin), rows.begin() + std::ptrdiff_t(end));
        list.tiers.push_back(std::move(group));
    }
    // 8.
    list.qualification = std::string(tier_qualification);
    // Counts unsupported weapons as well as supported ones without a time.
    list.excludedCount = total > n ? total - n : 0;
    return list;
}

void write_tier_list(json::Writer& w, TierList const& list) {
    w.begin_object();
    w.member("generatedAt", list.generatedAt);
    w.key("tiers");
    w.begin_array();
    for (auto const& group : list.tiers) {
        w.begin_object();
        w.member("tier", group.tier);
        w.member_f64("minimumSeconds", group.minimumSeconds);
        w.member_f64("maximumSeconds", group.maximumSeconds);
        serialize_ttk_rows(w, "weapons", group.weapons);
        w.end_object();
    }
    w.end_array();
    w.member_u64("excludedCount", list.excludedCount);
    w.member("qualification", list.qualification);
    w.end_object();
}

} // namespace roost
