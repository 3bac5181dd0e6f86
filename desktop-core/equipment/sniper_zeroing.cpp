/*
 * Works out how far a bullet falls below the line of a chosen zero at a ladder of ranges.
 * equipment_sniper_zeroing finds the catalog item, then its ballistics record, collects the zero
 * distances the item declares, and computes rows only if effective range, muzzle velocity and an
 * accepted zero are all present. The model is plain gravity over a constant-speed flight, without
 * air drag. The write functions turn the result into JSON.
 */
#include "desktop-core/equipment/sniper_zeroing.hpp"

#include "base/json_record.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace roost {

namespace {

constexpr auto sniper_record =
    json::record<SniperRequest>({"SniperRequest"}, json::required("weaponId", &SniperRequest::weaponId),
                                json::required("zeroM", &SniperRequest::zeroM));

// Half of 9.81 m/s², the factor in the fall distance ½·g·t².
constexpr double half_gravity = 4.905;
constexpr double mils_per_radian = 1000;
// One mil is 0.001 radian, about 3.438 minutes of arc.
constexpr double moa_per_mil = 3.438;
constexpr double max_endpoint_m = 10'000;
// From 1 m upwards, neighbouring doubles are at least this far apart, so there only equal values
// count as duplicates.
constexpr double endpoint_tolerance = std::numeric_limits<double>::epsilon();
constexpr double first_ladder_m = 50;
constexpr double max_ladder_m = 10'000;

// The whole list is searched by id before any slug is tried, so a slug match early in the list
// cannot win over an id match later on. The pointer returned belongs to the data set.
WeaponB const* ballistics_weapon_for(Ballistics const& data, Item const& item) {
    for (auto const& weapon : data.weapons) {
        if (weapon.id == item.id)
            return &weapon;
    }
    for (auto const& weapon : data.weapons) {
        if (weapon.slug == item.slug)
            return &weapon;
    }
    return nullptr;
}

// Turns zero, negative and non-finite values into an absent one, which also keeps a zero velocity
// from being used as a divisor.
std::optional<double> positive(double value) {
    if (std::isfinite(value) && value > 0)
        return value;
    return std::nullopt;
}

} // namespace

json::Result<void> json_decode(json::Decoder& d, SniperRequest& request) {
    return json::read_record(d, sniper_record, request);
}

// Rungs start at 50 m, and the step depends on the top: 500 gives 50, 100, 150 up to 500, while
// 600 gives 50, 100, 200 up to 600. A top below 50 or not finite gives no rungs, and a top between
// rungs is not added itself.
std::vector<double> range_ladder_metres(double top) {
    std::vector<double> ladder;
    if (!std::isfinite(top) || top < first_ladder_m)
        return ladder;
    double const capped = std::min(top, max_ladder_m);
    ladder.push_back(first_ladder_m);
    if (capped >= 100) {
        double const step = capped <= 500 ? 50 : 100;
        for (double x = 100; x <= capped; x += step)
            ladder.push_back(x);
    }
    return ladder;
}

// Merges the zeroing list with the two range attributes, sorted and without duplicates. A list of
// 300 and 100 with attributes 100 and 300 gives 100, 300.
std::vector<double> sniper_zero_endpoints(Item const& item) {
    std::vector<double> values;
    if (item.zeroing)
        values = *item.zeroing;
    for (char const* name : {"MinZeroingRange", "MaxZeroingRange"}) {
        if (auto found = item.attributes.find(name); found != item.attributes.end())
            values.push_back(found->second);
    }
    // Must come before the sort: the negated test also removes NaN, which has no place in an
    // ordering.
    std::erase_if(values, [](double value) { return !(value > 0 && value <= max_endpoint_m); });
    std::ranges::sort(values);
    std::vector<double> kept;
    for (double value : values) {
        if (kept.empty() || !(std::fabs(value - kept.back()) < endpoint_tolerance))
            kept.push_back(value);
    }
    return kept;
}

// Only an unknown item or a missing ballistics record is an error. A requested zero that is not
// exactly one of the endpoints leaves selectedZeroM empty, and the answer comes back without rows.
std::expected<SniperZeroing, std::string>
equipment_sniper_zeroing(Catalog const& catalog, Ballistics const& data, SniperRequest const& request) {
    // 1.
    Item const* item = catalog.find_by_id(request.weaponId);
    if (!item)
        item = catalog.find_by_slug(request.weaponId);
    if (!item)
        return std::unexpected(std::string("Weapon is not present in this catalog snapshot"));
    // 2.
    WeaponB const* weapon = ballistics_weapon_for(data, *item);
    if (!weapon)
        return std::unexpected(std::string("This item has no supported ballistics record"));

    SniperZeroing out;
    out.itemId = item->id;
    out.slug = item->slug;
    out.name = item->name;
    out.qualification = std::string(sniper_qualification);
    // 3.
    out.sourceZeroEndpoints = sniper_zero_endpoints(*item);
    // 4.
    if (std::isfinite(request.zeroM) &&
        std::ranges::find(out.sourceZeroEndpoints, request.zeroM) != out.sourceZeroEndpoints.end())
        out.selectedZeroM = request.zeroM;
    // 5.
    out.muzzleVelocity = positive(weapon->muzzle_velocity);
    if (weapon->effective_range)
        out.effectiveRange = positive(*weapon->effective_range);
    // Zero is allowed here, unlike for velocity and range, since nothing divides by it.
    if (weapon->accuracy_moa && std::isfinite(*weapon->accuracy_moa) && *weapon->accuracy_moa >= 0)
        out.accuracyMoa = *weapon->accuracy_moa;
    // 6.
    if (!out.effectiveRange || !out.selectedZeroM || !out.muzzleVelocity)
        return out;
    double const v = *out.muzzleVelocity;
    double const z = *out.selectedZeroM;
    // At 800 m/s, 400 m takes 0.5 s and the drop is 4.905 × 0.25 = 1.226 m.
    auto drop = [&](double x) {
        double const t = x / v;
        return half_gravity * (t * t);
    };
    // Written as d(z) × (x / z), so the row at x = z holds exactly 0.
    auto row_at = [&](double x) {
        SniperRow row;
        row.rangeM = x;
        row.dropM = drop(x);
        // The drop at the zero is scaled along the sight line and subtracted. With the same 800
        // m/s and a 100 m zero, that is 1.226 − 0.0766 × 4 = 0.920 m at 400 m, or about 2.30 mils.
        // Ranges short of the zero come out negative.
        row.holdoverM = row.dropM - drop(z) * (x / z);
        row.holdoverMils = row.holdoverM / x * mils_per_radian;
        row.holdoverMoa = moa_per_mil * row.holdoverMils;
        return row;
    };
    // An extremely small velocity can overflow the squared time, and such a row is left out rather
    // than written.
    auto finite = [](SniperRow const& r) {
        return std::isfinite(r.rangeM) && std::isfinite(r.dropM) && std::isfinite(r.holdoverM) &&
               std::isfinite(r.holdoverMils) && std::isfinite(r.holdoverMoa);
    };
    for (double x : range_ladder_metres(*out.effectiveRange)) {
        SniperRow row = row_at(x);
        if (finite(row))
            out.rows.push_back(row);
    }
    // Adds the zero itself when it lies past the last rung, so rows stay in ascending order. With
    // an effective range of 450 and a zero of 600, the rows run from 50 to 450 and then 600. A
    // zero between two rungs gets no row of its own.
    if (!out.rows.empty() && z > out.rows.back().rangeM) {
        SniperRow row = row_at(z);
        if (finite(row))
            out.rows.push_back(row);
    }
    return out;
}

// Writes a key and its array, so the caller must already have an object open.
void serialize_sniper_rows(json::Writer& w, std::vector<SniperRow> const& rows) {
    w.key("rows");
    w.begin_array();
    for (auto const& row : rows) {
        w.begin_object();
        w.member_f64("rangeM", row.rangeM);
        w.member_f64("dropM", row.dropM);
        w.member_f64("holdoverM", row.holdoverM);
        w.member_f64("holdoverMils", row.holdoverMils);
        w.member_f64("holdoverMoa", row.holdoverMoa);
        w.end_object();
    }
    w.end_array();
}

void write_sniper_zeroing(json::Writer& w, SniperZeroing const& zeroing) {
    // A missing value is written as null, so its key is present in every answer.
    auto number = [&](std::string_view key, std::optional<double> value) {
        if (value)
            w.member_f64(key, *value);
        else
            w.member_null(key);
    };
    w.begin_object();
    w.member("itemId", zeroing.itemId);
    w.member("slug", zeroing.slug);
    w.member("name", zeroing.name);
    number("muzzleVelocity", zeroing.muzzleVelocity);
    number("effectiveRange", zeroing.effectiveRange);
    number("accuracyMoa", zeroing.accuracyMoa);
    w.key("sourceZeroEndpoints");
    w.begin_array();
    for (double value : zeroing.sourceZeroEndpoints)
        w.f64(value);
    w.end_array();
    number("selectedZeroM", zeroing.selectedZeroM);
    serialize_sniper_rows(w, zeroing.rows);
    w.member("qualification", zeroing.qualification);
    w.end_object();
}

} // namespace roost
