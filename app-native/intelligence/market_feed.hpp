#pragma once

// The market feed: the price history of one exchange item of the game, as
// the outside data service publishes it ("Attribute.Meta.Currency.GoldBars"
// in the stored snapshot).
//
// The document is an object {exchangeId, updatedAt, points, stats} (or an
// array of those four in that order, trailing ones left out); a point is
// {t, price} or [t, price], a missing member reading as 0. Unknown keys are
// skipped, a repeated key or a null member refuses the whole text. Every
// integer is a signed 64-bit JSON integer (2.0 is refused).

#include "app-native/intelligence/intel_feed.hpp"

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace roost {

struct MarketPoint {
    std::int64_t t = 0;
    std::int64_t price = 0;
    friend bool operator==(MarketPoint const&, MarketPoint const&) = default;
};

// The service's own summary: read and checked, never shown.
struct MarketStats {
    std::optional<std::int64_t> current;
    std::optional<std::int64_t> min;
    std::optional<std::int64_t> max;
    std::map<std::string, double> changes;
};

struct MarketSnapshot {
    std::string exchange_id;
    std::int64_t updated_at = 0;
    std::vector<MarketPoint> points;
    MarketStats stats;
};

inline constexpr std::string_view market_feed_key = "market";
inline constexpr std::string_view market_feed_path = "/api/tarnock/market";
inline constexpr std::size_t market_max_points = 20'000;

[[nodiscard]] json::Result<std::vector<MarketPoint>> market_decode_points(json::Decoder& d);
[[nodiscard]] json::Result<MarketStats> market_decode_stats(json::Decoder& d);

// "market snapshot is empty, invalid or exceeds supported bounds" unless the
// id is not blank, updatedAt > 0, 1 to 20,000 points each with t > 0 and
// price >= 0, and every change finite.
[[nodiscard]] std::optional<std::string> validate_market_snapshot(MarketSnapshot const& snapshot);

// The parse frame with the market's record and bounds check.
[[nodiscard]] std::expected<MarketSnapshot, std::string> parse_market_feed(std::string_view text);

// The stored snapshot.
[[nodiscard]] std::string_view market_stored_feed();

enum class MarketRange : std::uint8_t { Month, Quarter, Year, All };

// Exactly "1m", "3m", "1y" or "all"; else "Unsupported market range".
[[nodiscard]] std::expected<MarketRange, std::string> market_range_parse(std::string_view text);
[[nodiscard]] std::string_view market_range_word(MarketRange range);
// The window in milliseconds; none for "all".
[[nodiscard]] std::optional<std::int64_t> market_range_window_ms(MarketRange range);

// The points ordered by time (ties in feed order), one per time with the
// price listed last in the feed.
[[nodiscard]] std::vector<MarketPoint> market_sorted_points(MarketSnapshot const& snapshot);

struct MarketRangeStats {
    std::optional<std::int64_t> current;
    std::optional<std::int64_t> minimum;
    std::optional<std::int64_t> maximum;
    std::optional<double> change;
    // The kept points, oldest first.
    std::vector<MarketPoint> points;
};

// The window counted back from the newest point (inclusive start), and its
// figures; `change` is absent when the oldest kept price is 0.
[[nodiscard]] MarketRangeStats market_range_stats(MarketSnapshot const& snapshot, MarketRange range);

} // namespace roost
