#include "app-native/intelligence/market_feed.hpp"

#include "base/text.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace roost {

namespace {

constexpr std::string_view bounds_refusal = "market snapshot is empty, invalid or exceeds supported bounds";

constexpr json::Field point_fields[] = {{"t"}, {"price"}};
constexpr json::Field stats_fields[] = {{"current"}, {"min"}, {"max"}, {"changes"}};
constexpr json::Field snapshot_fields[] = {{"exchangeId"}, {"updatedAt"}, {"points"}, {"stats"}};

json::Result<MarketPoint> read_point(json::Decoder& d) {
    MarketPoint point;
    TRY(json::read_record(
        d, {"MarketPoint", point_fields, json::UnknownFields::Ignore, json::ShortArray::TrailingDefaults},
        [&](json::Decoder& d, std::size_t i) -> json::Result<void> {
            (i == 0 ? point.t : point.price) = TRY(json::read_i64(d));
            return {};
        }));
    return point;
}

json::Result<std::optional<std::int64_t>> read_optional_i64(json::Decoder& d) {
    return json::read_optional(d, [](json::Decoder& d) { return json::read_i64(d); });
}

json::Result<MarketSnapshot> read_snapshot(json::Decoder& d) {
    MarketSnapshot snapshot;
    TRY(json::read_record(
        d,
        {"MarketSnapshot", snapshot_fields, json::UnknownFields::Ignore, json::ShortArray::TrailingDefaults},
        [&](json::Decoder& d, std::size_t i) -> json::Result<void> {
            switch (i) {
            case 0:
                snapshot.exchange_id = TRY(json::read_string(d));
                break;
            case 1:
                snapshot.updated_at = TRY(json::read_i64(d));
                break;
            case 2:
                snapshot.points = TRY(market_decode_points(d));
                break;
            case 3:
                snapshot.stats = TRY(market_decode_stats(d));
                break;
            }
            return {};
        }));
    return snapshot;
}

} // namespace

json::Result<std::vector<MarketPoint>> market_decode_points(json::Decoder& d) {
    return json::read_list(d, read_point);
}

json::Result<MarketStats> market_decode_stats(json::Decoder& d) {
    MarketStats stats;
    TRY(json::read_record(
        d, {"MarketStats", stats_fields, json::UnknownFields::Ignore, json::ShortArray::TrailingDefaults},
        [&](json::Decoder& d, std::size_t i) -> json::Result<void> {
            switch (i) {
            case 0:
                stats.current = TRY(read_optional_i64(d));
                break;
            case 1:
                stats.min = TRY(read_optional_i64(d));
                break;
            case 2:
                stats.max = TRY(read_optional_i64(d));
                break;
            case 3:
                TRY(json::read_map(d, [&](json::Decoder& d, std::string_view key) -> json::Result<void> {
                    stats.changes[std::string(key)] = TRY(json::read_f64(d));
                    return {};
                }));
                break;
            }
            return {};
        }));
    return stats;
}

std::optional<std::string> validate_market_snapshot(MarketSnapshot const& snapshot) {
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
    return std::nullopt;
}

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
        std::int64_t const anchor = series.empty() ? snapshot.updated_at : series.back().t;
        std::int64_t const cut = anchor < std::numeric_limits<std::int64_t>::min() + *window
                                     ? std::numeric_limits<std::int64_t>::min()
                                     : anchor - *window;
        std::erase_if(series, [&](MarketPoint const& point) { return point.t < cut; });
    }
    if (!series.empty()) {
        stats.current = series.back().price;
        auto [low, high] = std::minmax_element(
            series.begin(), series.end(), [](auto const& a, auto const& b) { return a.price < b.price; });
        stats.minimum = low->price;
        stats.maximum = high->price;
        std::int64_t const first = series.front().price;
        if (first != 0)
            stats.change = static_cast<double>(series.back().price - first) / static_cast<double>(first);
    }
    stats.points = std::move(series);
    return stats;
}

} // namespace roost
