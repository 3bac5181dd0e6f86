/*
 * Decodes and checks a price history, and derives from it the series and figures for a chosen time
 * range. Text passes through the record tables and then the bounds check, which refuses the whole
 * snapshot for a single bad point or change. The range functions translate between the short
 * words, the enum and a window in milliseconds. The statistics first put the points in order, then
 * cut them to the window, and compute from what is left.
 */
#include "app-native/intelligence/market_feed.hpp"

#include "base/json_record.hpp"
#include "base/text.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace roost {

namespace {

constexpr std::string_view bounds_refusal = "market snapshot is empty, invalid or exceeds supported bounds";

// Feed records may stand as arrays that stop early.
constexpr json::RecordRules feed_rules(std::string_view type_name) {
    return {.type_name = type_name, .short_array = json::ShortArray::TrailingDefaults};
}

constexpr auto point_record =
    json::record<MarketPoint>(feed_rules("MarketPoint"), json::defaulted("t", &MarketPoint::t),
                              json::defaulted("price", &MarketPoint::price));

// A repeated change keeps the later figure.
json::Result<void> read_changes(json::Decoder& d, std::map<std::string, double>& changes) {
    return json::read_map(d, [&](json::Decoder& d, std::string_view key) -> json::Result<void> {
        changes[std::string(key)] = TRY(json::read_f64(d));
        return {};
    });
}

constexpr auto stats_record = json::record<MarketStats>(
    feed_rules("MarketStats"), json::optional("current", &MarketStats::current),
    json::optional("min", &MarketStats::min), json::optional("max", &MarketStats::max),
    json::defaulted("changes", &MarketStats::changes, read_changes));

constexpr auto snapshot_record = json::record<MarketSnapshot>(
    feed_rules("MarketSnapshot"), json::defaulted("exchangeId", &MarketSnapshot::exchange_id),
    json::defaulted("updatedAt", &MarketSnapshot::updated_at),
    json::defaulted("points", &MarketSnapshot::points, market_decode_points),
    json::defaulted("stats", &MarketSnapshot::stats, market_decode_stats));

json::Result<MarketSnapshot> read_snapshot(json::Decoder& d) {
    return json::read_record(d, snapshot_record);
}

} // namespace

json::Result<std::vector<MarketPoint>> market_decode_points(json::Decoder& d) {
    return json::read_list(d, json::reader(point_record));
}

json::Result<MarketStats> market_decode_stats(json::Decoder& d) {
    return json::read_record(d, stats_record);
}

std::optional<std::string> validate_market_snapshot(MarketSnapshot const& snapshot) {
    // Members missing from the text reach this check as defaults, so it also catches a feed
    // without an exchange id or without points. A price of 0 is allowed, which the change computed
    // in market_range_stats has to allow for.
    bool valid = !is_blank(snapshot.exchange_id) && snapshot.updated_at > 0 && !snapshot.points.empty() &&
                 snapshot.points.size() <= market_max_points;
    for (auto const& point : snapshot.points)
        valid = valid && point.t > 0 && point.price >= 0;
    for (auto const& [key, change] : snapshot.stats.changes)
        valid = valid && std::isfinite(change);
    if (valid)
        return std::nullopt;
    return std::string(bounds_refusal);
}

std::expected<MarketSnapshot, std::string> parse_market_feed(std::string_view text) {
    return intel_parse_frame<MarketSnapshot>(text, read_snapshot, validate_market_snapshot);
}

// The match is exact, so "1M" or "1m " is refused. A new word needs its counterpart in
// market_range_word and a length in market_range_window_ms.
std::expected<MarketRange, std::string> market_range_parse(std::string_view text) {
    if (text == "1m")
        return MarketRange::Month;
    if (text == "3m")
        return MarketRange::Quarter;
    if (text == "1y")
        return MarketRange::Year;
    if (text == "all")
        return MarketRange::All;
    return std::unexpected(std::string("Unsupported market range"));
}

std::string_view market_range_word(MarketRange range) {
    switch (range) {
    case MarketRange::Month:
        return "1m";
    case MarketRange::Quarter:
        return "3m";
    case MarketRange::Year:
        return "1y";
    case MarketRange::All:
        break;
    }
    return "all";
}

std::optional<std::int64_t> market_range_window_ms(MarketRange range) {
    // The 64-bit type matters: 30 days are 2,592,000,000 ms, more than a 32-bit signed integer
    // holds.
    constexpr std::int64_t day = 86'400'000;
    switch (range) {
    case MarketRange::Month:
        return 30 * day;
    case MarketRange::Quarter:
        return 90 * day;
    case MarketRange::Year:
        return 365 * day;
    case MarketRange::All:
        break;
    }
    // No window means no cut, so the full series is kept.
    return std::nullopt;
}

// Gives the points in rising time with one point for each time; for a repeated time, the one later
// in the feed wins. The points (5, 10), (3, 7), (5, 12) become (3, 7), (5, 12). The sort must be
// stable, or which of the equal times comes last would be left open.
std::vector<MarketPoint> market_sorted_points(MarketSnapshot const& snapshot) {
    std::vector<MarketPoint> sorted = snapshot.points;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](MarketPoint const& a, MarketPoint const& b) { return a.t < b.t; });
    std::vector<MarketPoint> series;
    for (auto const& point : sorted) {
        if (!series.empty() && series.back().t == point.t)
            series.back().price = point.price;
        else
            series.push_back(point);
    }
    return series;
}

MarketRangeStats market_range_stats(MarketSnapshot const& snapshot, MarketRange range) {
    MarketRangeStats stats;
    auto series = market_sorted_points(snapshot);
    if (auto window = market_range_window_ms(range)) {
        // The window ends at the newest point and not at the present time, so an old saved or
        // bundled feed still fills its range.
        std::int64_t const anchor = series.empty() ? snapshot.updated_at : series.back().t;
        // Subtracting the window from a time near the lowest 64-bit value would overflow, so the
        // cut stops at that value.
        std::int64_t const cut = anchor < std::numeric_limits<std::int64_t>::min() + *window
                                     ? std::numeric_limits<std::int64_t>::min()
                                     : anchor - *window;
        // A point exactly on the cut stays. With the newest point at 10,000,000,000 and the 1m
        // range, the cut is 7,408,000,000. The newest point itself is never removed.
        std::erase_if(series, [&](MarketPoint const& point) { return point.t < cut; });
    }
    if (!series.empty()) {
        stats.current = series.back().price;
        auto [low, high] = std::minmax_element(
            series.begin(), series.end(), [](auto const& a, auto const& b) { return a.price < b.price; });
        stats.minimum = low->price;
        stats.maximum = high->price;
        // The change is a fraction of the first price left in the range, not a percentage: from
        // 200 to 250 gives 0.25. A first price of 0 would mean dividing by zero, so the change is
        // then left unset.
        std::int64_t const first = series.front().price;
        if (first != 0)
            stats.change = static_cast<double>(series.back().price - first) / static_cast<double>(first);
    }
    // The series is moved out last, because the figures above are read from it.
    stats.points = std::move(series);
    return stats;
}

} // namespace roost
