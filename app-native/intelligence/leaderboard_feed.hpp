#pragma once

// The leaderboard feed: one page of the outside data service's player
// standings for a season (or the one the service picks), narrowed by a
// search text. Every query has a cache file of its own; a text is accepted
// only when it answers the query that was asked (the page, the season and
// the search it echoes).
//
// Entries keep the service's snake_case keys. Every record may also be given
// as an array of its values in declared order (a shorter one takes the
// defaults for its tail, a longer one is refused); unknown keys are skipped,
// a repeated key refuses the document.

#include "app-native/intelligence/intel_feed.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace roost {

struct LeaderboardEntry {
    std::optional<std::string> id;
    std::optional<std::string> player_id;
    std::optional<std::string> steam_id;
    std::int64_t rank = 0;
    std::optional<std::string> username;
    std::optional<std::string> ingame_name;
    std::optional<std::int64_t> season_number;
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

struct LeaderboardPagination {
    std::int64_t page = 0;
    std::int64_t limit = 0;
    std::int64_t total = 0;
    std::int64_t total_pages = 0;
};

struct LeaderboardFeed {
    std::string updated_at;
    std::vector<LeaderboardEntry> entries;
    std::optional<LeaderboardPagination> pagination;
    std::optional<std::string> sort_by;
    bool ascending = false;
    std::string q;
    std::optional<std::int64_t> season;
    std::vector<std::int64_t> seasons;
};

// The command's query, as the page sends it.
struct LeaderboardQuery {
    std::uint64_t generation = 0;
    std::optional<std::int64_t> season;
    std::int64_t page = 1;
    std::string query;
};

// Object form (any order, unknown keys skipped) or the array of the four
// values; `generation`, `page` and `query` are required.
[[nodiscard]] json::Result<void> json_decode(json::Decoder& d, LeaderboardQuery& query);

inline constexpr std::string_view leaderboard_feed_path = "/api/tarnock/leaderboard";
inline constexpr std::int64_t leaderboard_page_limit = 50;

[[nodiscard]] json::Result<std::vector<LeaderboardEntry>> leaderboard_decode_entries(json::Decoder& d);
[[nodiscard]] json::Result<std::optional<LeaderboardPagination>>
leaderboard_decode_pagination(json::Decoder& d);

// "leaderboard snapshot is invalid or exceeds supported bounds" unless
// updatedAt is not blank, at most 1,000 entries and seasons, every rank >= 1.
[[nodiscard]] std::optional<std::string> validate_leaderboard_snapshot(LeaderboardFeed const& feed);

[[nodiscard]] std::expected<LeaderboardFeed, std::string> parse_leaderboard_feed(std::string_view text);

[[nodiscard]] std::string_view leaderboard_stored_feed();

// "Leaderboard request is outside supported bounds" unless 1 <= page <=
// 100,000, the search text (untrimmed) is at most 96 bytes and a season is at
// least 1.
[[nodiscard]] std::optional<std::string> leaderboard_query_refusal(LeaderboardQuery const& query);

// The search text trimmed of Unicode white space, the rest as given.
[[nodiscard]] LeaderboardQuery leaderboard_normalise(LeaderboardQuery const& query);

// The search text in its request form (intel_percent_encode).
[[nodiscard]] std::string leaderboard_encode_search(std::string_view text);

// "leaderboard-s{season or 0}-p{page, at least 1}-q{16 hex digits of the
// FNV-1a hash of the trimmed search}".
[[nodiscard]] std::string leaderboard_cache_key(LeaderboardQuery const& normalised);

// base + "/api/tarnock/leaderboard?page={page}&limit=50[&season=][&q=]".
[[nodiscard]] std::string leaderboard_url(std::string_view base, LeaderboardQuery const& normalised);

// Nothing when the feed answers the normalised query, else why not.
[[nodiscard]] std::optional<std::string> leaderboard_answer_check(LeaderboardFeed const& feed,
                                                                  LeaderboardQuery const& normalised);

[[nodiscard]] std::string clone_leaderboard_text(LeaderboardFeed const& feed);

// "source:" and the first of id, player_id, steam_id that is not blank, else
// "composite:" and the hash of the entry's other fields.
[[nodiscard]] std::string leaderboard_stable_id(LeaderboardEntry const& entry);

// The username, else the in-game name, else "Unknown player" (untrimmed).
[[nodiscard]] std::string leaderboard_display_name(LeaderboardEntry const& entry);

} // namespace roost
