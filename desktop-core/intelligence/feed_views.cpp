/*
 * Builds the answers of the market, server-status and leaderboard pages and writes them as JSON.
 * Server status and leaderboard go in two steps, a plain view struct first and then its writer,
 * while the market answer is written straight from the range's statistics. Each writer opens its
 * own object and puts the provenance first. Absent values are written as null, so the set of keys
 * stays the same whatever the feed left out.
 */
#include "desktop-core/intelligence/feed_views.hpp"

#include <limits>

namespace roost {

namespace {

// Writes the key in both cases, so an absent value reads as null and not as a missing member.
void optional_i64(json::Writer& w, std::string_view key, std::optional<std::int64_t> value) {
    w.key(key);
    if (value)
        w.i64(*value);
    else
        w.null();
}

// Signed overflow is undefined behaviour, so the builtin detects it and the result is clamped.
// Subtracting a negative b can only overflow upwards and a positive b only downwards, hence the
// choice by b's sign.
std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (__builtin_sub_overflow(a, b, &out))
        return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return out;
}

// The order of the checks matters: a snapshot without a time is unavailable even after a failed
// refresh, and a refresh error gives "saved" however recent the time is. Only then is the age
// looked at.
std::string observation(ServerStatusSnapshot const& snapshot, IntelProvenance const& provenance,
                        std::int64_t request_ms) {
    if (snapshot.fetched_at == 0)
        return "unavailable";
    if (provenance.refresh_error)
        return "saved";
    // Brings both units to milliseconds: 1'700'000'000 is below the limit and becomes
    // 1'700'000'000'000, while 1'700'000'000'000 is kept as it is.
    std::int64_t const fetched_ms =
        snapshot.fetched_at < 10'000'000'000 ? snapshot.fetched_at * 1000 : snapshot.fetched_at;
    // An age of exactly 900'000 ms is still fresh, and 900'001 is stale. A fetch time ahead of the
    // request gives a negative age, which counts as fresh too.
    if (saturating_sub(request_ms, fetched_ms) <= server_status_fresh_ms)
        return snapshot.totals.players == 0 ? "observed-zero" : "observed";
    return "stale";
}

} // namespace

void write_market_view(json::Writer& w, MarketSnapshot const& snapshot, IntelProvenance const& provenance,
                       MarketRange range) {
    // Points, minimum, maximum and change all come from this one result, so they describe the same
    // window.
    auto const stats = market_range_stats(snapshot, range);
    w.begin_object();
    serialize_intel_provenance(w, provenance);
    w.member("exchangeId", snapshot.exchange_id);
    w.member_i64("updatedAt", snapshot.updated_at);
    w.member("range", market_range_word(range));
    w.key("points");
    w.begin_array();
    for (auto const& point : stats.points) {
        w.begin_object();
        w.member_i64("timestamp", point.t);
        w.member_i64("price", point.price);
        w.end_object();
    }
    w.end_array();
    optional_i64(w, "current", stats.current);
    optional_i64(w, "minimum", stats.minimum);
    optional_i64(w, "maximum", stats.maximum);
    w.key("change");
    // Written by hand because the change is a floating-point value, which optional_i64 does not
    // take.
    if (stats.change)
        w.f64(*stats.change);
    else
        w.null();
    w.end_object();
}

ServerStatusView server_status_view(ServerStatusSnapshot const& snapshot, IntelProvenance const& provenance,
                                    std::int64_t request_ms) {
    ServerStatusView view;
    view.provenance = provenance;
    view.observation = observation(snapshot, provenance, request_ms);
    // Leaves the counts unset and the lists empty, so the page gets nulls where zeros could pass
    // for a measured result.
    if (snapshot.fetched_at == 0)
        return view;
    // Passed on in the feed's own unit; the conversion to milliseconds in observation() serves the
    // age check only.
    view.fetched_at = snapshot.fetched_at;
    view.players = snapshot.totals.players;
    view.capacity = snapshot.totals.capacity;
    view.servers = snapshot.totals.servers;
    view.queued = snapshot.totals.queued;
    view.regions = snapshot.regions;
    // A server without a capacity shows its max_players in that place. The row is filled by
    // position, so the values must follow the field order of ServerStatusRow.
    for (auto const& s : snapshot.servers)
        view.rows.push_back(ServerStatusRow{s.id, s.name, s.region, s.players,
                                            s.capacity ? s.capacity : s.max_players, s.queued, s.status});
    return view;
}

void write_server_status_view(json::Writer& w, ServerStatusView const& view) {
    w.begin_object();
    serialize_intel_provenance(w, view.provenance);
    w.member("observation", view.observation);
    optional_i64(w, "fetchedAt", view.fetched_at);
    optional_i64(w, "players", view.players);
    optional_i64(w, "capacity", view.capacity);
    optional_i64(w, "servers", view.servers);
    optional_i64(w, "queued", view.queued);
    w.key("regions");
    // The regions array, like the rows below, is written even when empty, as happens for a
    // snapshot without a time.
    w.begin_array();
    for (auto const& r : view.regions) {
        w.begin_object();
        w.member_or_null("id", r.id);
        w.member_or_null("name", r.name);
        optional_i64(w, "players", r.players);
        optional_i64(w, "capacity", r.capacity);
        optional_i64(w, "servers", r.servers);
        optional_i64(w, "queued", r.queued);
        w.end_object();
    }
    w.end_array();
    w.key("rows");
    w.begin_array();
    for (auto const& r : view.rows) {
        w.begin_object();
        w.member_or_null("id", r.id);
        w.member_or_null("name", r.name);
        w.member_or_null("region", r.region);
        optional_i64(w, "players", r.players);
        optional_i64(w, "capacity", r.capacity);
        optional_i64(w, "queued", r.queued);
        w.member_or_null("status", r.status);
        w.end_object();
    }
    w.end_array();
    w.end_object();
}

LeaderboardView leaderboard_view(LeaderboardFeed const& feed, IntelProvenance const& provenance,
                                 std::uint64_t generation) {
    LeaderboardView view;
    view.provenance = provenance;
    // Carried through unchanged to the answer; it is separate from the request generation in the
    // envelope.
    view.generation = generation;
    view.updated_at = clone_leaderboard_text(feed);
    view.season = feed.season;
    view.seasons = feed.seasons;
    view.query = feed.q;
    if (feed.pagination) {
        view.page = feed.pagination->page;
        view.total_pages = feed.pagination->total_pages;
        view.total = feed.pagination->total;
    } else {
        // Without pagination the entries are taken as the whole list: 40 entries give a total of
        // 40, and page and total_pages keep their default of 1.
        view.total = static_cast<std::int64_t>(feed.entries.size());
    }
    // Filled by position, so this list must follow the field order of LeaderboardRow. Many
    // neighbouring fields share a type, and two swapped values would compile without a word and
    // show under the wrong key.
    for (auto const& e : feed.entries)
        view.rows.push_back(LeaderboardRow{
            leaderboard_stable_id(e), e.rank, leaderboard_display_name(e), e.username, e.ingame_name,
            e.total_level, e.total_xp, e.cash, e.gold_bars, e.unlock_count, e.role_infantry, e.role_medic,
            e.role_recon, e.role_support, e.role_driver, e.role_pilot, e.captured_at});
    return view;
}

// Writes a key and its array, not a whole value, so the caller must have an object open, as
// write_leaderboard_view does.
void serialize_leaderboard_rows(json::Writer& w, std::vector<LeaderboardRow> const& rows) {
    w.key("rows");
    w.begin_array();
    for (auto const& r : rows) {
        w.begin_object();
        w.member("stableId", r.stable_id);
        w.member_i64("rank", r.rank);
        w.member("displayName", r.display_name);
        w.member_or_null("username", r.username);
        w.member_or_null("ingameName", r.ingame_name);
        optional_i64(w, "totalLevel", r.total_level);
        optional_i64(w, "totalXp", r.total_xp);
        optional_i64(w, "cash", r.cash);
        optional_i64(w, "goldBars", r.gold_bars);
        optional_i64(w, "unlockCount", r.unlock_count);
        optional_i64(w, "roleInfantry", r.role_infantry);
        optional_i64(w, "roleMedic", r.role_medic);
        optional_i64(w, "roleRecon", r.role_recon);
        optional_i64(w, "roleSupport", r.role_support);
        optional_i64(w, "roleDriver", r.role_driver);
        optional_i64(w, "rolePilot", r.role_pilot);
        w.member_or_null("capturedAt", r.captured_at);
        w.end_object();
    }
    w.end_array();
}

void write_leaderboard_view(json::Writer& w, LeaderboardView const& view) {
    w.begin_object();
    serialize_intel_provenance(w, view.provenance);
    w.member_u64("generation", view.generation);
    w.member("updatedAt", view.updated_at);
    optional_i64(w, "season", view.season);
    w.key("seasons");
    w.begin_array();
    for (auto season : view.seasons)
        w.i64(season);
    w.end_array();
    w.member("query", view.query);
    w.member_i64("page", view.page);
    w.member_i64("totalPages", view.total_pages);
    w.member_i64("total", view.total);
    serialize_leaderboard_rows(w, view.rows);
    w.end_object();
}

} // namespace roost
