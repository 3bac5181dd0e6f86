#pragma once

// The answers of the market, server-status and leaderboard pages, built from
// a checked feed and its provenance. Each writes the `data` object of its
// command's answer, compact, with the provenance first.

#include "app-native/intelligence/leaderboard_feed.hpp"
#include "app-native/intelligence/market_feed.hpp"
#include "app-native/intelligence/server_status_feed.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace roost {

// {provenance, exchangeId, updatedAt, range, points [{timestamp, price}],
// current, minimum, maximum, change}: the range's window only, never the
// feed's own stats.
void write_market_view(json::Writer& w, MarketSnapshot const& snapshot, IntelProvenance const& provenance,
                       MarketRange range);

struct ServerStatusRow {
    std::optional<std::string> id;
    std::optional<std::string> name;
    std::optional<std::string> region;
    std::optional<std::int64_t> players;
    std::optional<std::int64_t> capacity;
    std::optional<std::int64_t> queued;
    std::optional<std::string> status;
};

struct ServerStatusView {
    IntelProvenance provenance;
    // "observed", "observed-zero", "stale", "saved" or "unavailable".
    std::string observation;
    std::optional<std::int64_t> fetched_at;
    std::optional<std::int64_t> players;
    std::optional<std::int64_t> capacity;
    std::optional<std::int64_t> servers;
    std::optional<std::int64_t> queued;
    std::vector<ServerStatusRegion> regions;
    std::vector<ServerStatusRow> rows;
};

// A fetch time counts as fresh for 15 minutes.
inline constexpr std::int64_t server_status_fresh_ms = 900'000;

// The observation word: "unavailable" without a time, "saved" after a failed
// fetch, else "observed" (or "observed-zero" with no players) within 15
// minutes of `request_ms` (seconds below 10^10 are taken as seconds), else
// "stale". Nothing is shown of a snapshot without a time.
[[nodiscard]] ServerStatusView server_status_view(ServerStatusSnapshot const& snapshot,
                                                  IntelProvenance const& provenance, std::int64_t request_ms);
void write_server_status_view(json::Writer& w, ServerStatusView const& view);

struct LeaderboardRow {
    std::string stable_id;
    std::int64_t rank = 0;
    std::string display_name;
    std::optional<std::string> username;
    std::optional<std::string> ingame_name;
    std::optional<std::int64_t> total_level;
    std::optional<std::int64_t> total_xp;
    std::optional<std::int64_t> cash;
    std::optional<std::int64_t> gold_bars;
    std::optional<std::int64_t> unlock_count;
    std::optional<std::int64_t> role_infantry;
    std::optional<std::int64_t> role_medic;
    std::optional<std::int64_t> role_recon;
    std::optional<std::int64_t> role_support;
    std::optional<std::int64_t> role_driver;
    std::optional<std::int64_t> role_pilot;
    std::optional<std::string> captured_at;
};

struct LeaderboardView {
    IntelProvenance provenance;
    std::uint64_t generation = 0;
    std::string updated_at;
    std::optional<std::int64_t> season;
    std::vector<std::int64_t> seasons;
    std::string query;
    std::int64_t page = 1;
    std::int64_t total_pages = 1;
    std::int64_t total = 0;
    std::vector<LeaderboardRow> rows;
};

// The rows in the feed's order and ranks; page 1 of 1 without pagination.
[[nodiscard]] LeaderboardView leaderboard_view(LeaderboardFeed const& feed, IntelProvenance const& provenance,
                                               std::uint64_t generation);
void write_leaderboard_view(json::Writer& w, LeaderboardView const& view);
void serialize_leaderboard_rows(json::Writer& w, std::vector<LeaderboardRow> const& rows);

} // namespace roost
