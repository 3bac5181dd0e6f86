// Fuzz target for the four intelligence feed parsers, in libFuzzer form: the
// first byte chooses the feed ("m" market, "s" server status, "l" leaderboard,
// "p" progression, anything else the market), the rest is the feed's text.
// Beyond "never crash", for each feed:
//  - a refusal says why, and an accepted feed passes its own bounds check;
//  - market: every range's window is ordered, within the series, holds the
//    newest point and its figures are in order;
//  - server status: the view says one of the five observation words, shows
//    nothing without a time and one row per server otherwise;
//  - leaderboard: every row has a stable identifier of one of the two forms
//    and a display name, and the acceptance of a query never crashes;
//  - progression: the six role tracks once each, with 101 rows of rising XP;
//  - every answer written is JSON.

#include "app-native/intelligence/progression_feed.hpp"
#include "base/json_reader.hpp"
#include "desktop-core/intelligence/feed_views.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

namespace {

using namespace roost;

[[noreturn]] void broken(char const* what) {
    std::fprintf(stderr, "intelligence fuzz invariant broken: %s\n", what);
    std::abort();
}

void fuzz_market(std::string_view text) {
    auto const snapshot = parse_market_feed(text);
    if (!snapshot) {
        if (snapshot.error().empty())
            broken("refusal without a message");
        return;
    }
    if (validate_market_snapshot(*snapshot))
        broken("accepted feed out of bounds");
    auto const series = market_sorted_points(*snapshot);
    for (auto range : {MarketRange::Month, MarketRange::Quarter, MarketRange::Year, MarketRange::All}) {
        auto const stats = market_range_stats(*snapshot, range);
        if (stats.points.empty() || stats.points.size() > series.size() ||
            stats.points.back() != series.back())
            broken("window without the newest point");
        for (std::size_t i = 1; i < stats.points.size(); ++i)
            if (stats.points[i - 1].t >= stats.points[i].t)
                broken("window out of order");
        if (*stats.minimum > *stats.current || *stats.current > *stats.maximum)
            broken("figures out of order");
        std::string out;
        json::Writer w(out);
        write_market_view(w, *snapshot, IntelProvenance{}, range);
        if (!json::validate(out))
            broken("answer is not JSON");
    }
    return;
}

void fuzz_server_status(std::string_view text) {
    auto const snapshot = parse_server_status_feed(text);
    if (!snapshot) {
        if (snapshot.error().empty())
            broken("refusal without a message");
        return;
    }
    if (validate_server_status_snapshot(*snapshot))
        broken("accepted feed out of bounds");
    static std::set<std::string> const words = {"observed", "observed-zero", "stale", "saved", "unavailable"};
    IntelProvenance saved;
    saved.refresh_error = "The server answered with status 503.";
    for (auto const& provenance : {IntelProvenance{}, saved}) {
        for (std::int64_t now : {std::int64_t{0}, std::int64_t{1'788'652'800'000}, INT64_MAX, INT64_MIN}) {
            auto const view = server_status_view(*snapshot, provenance, now);
            if (!words.contains(view.observation))
                broken("unknown observation word");
            bool const timed = snapshot->fetched_at != 0;
            if (timed != view.fetched_at.has_value() ||
                (!timed && (!view.rows.empty() || !view.regions.empty())))
                broken("a snapshot without a time shows figures");
            if (timed && view.rows.size() != snapshot->servers.size())
                broken("not one row per server");
            std::string out;
            json::Writer w(out);
            write_server_status_view(w, view);
            if (!json::validate(out))
                broken("answer is not JSON");
        }
    }
    return;
}

void fuzz_leaderboard(std::string_view text) {
    auto const feed = parse_leaderboard_feed(text);
    if (!feed) {
        if (feed.error().empty())
            broken("refusal without a message");
        return;
    }
    if (validate_leaderboard_snapshot(*feed))
        broken("accepted feed out of bounds");
    for (auto const& query : {LeaderboardQuery{0, std::nullopt, 1, ""}, LeaderboardQuery{0, 2, 3, " a b "}})
        (void)leaderboard_answer_check(*feed, leaderboard_normalise(query));
    auto const view = leaderboard_view(*feed, IntelProvenance{}, 7);
    if (view.rows.size() != feed->entries.size())
        broken("not one row per entry");
    for (auto const& row : view.rows) {
        bool const source = row.stable_id.starts_with("source:") && row.stable_id.size() > 7;
        bool const composite = row.stable_id.starts_with("composite:") && row.stable_id.size() == 26;
        if (!source && !composite)
            broken("row identifier of neither form");
        if (row.display_name.empty())
            broken("row without a display name");
    }
    std::string out;
    json::Writer w(out);
    write_leaderboard_view(w, view);
    if (!json::validate(out))
        broken("answer is not JSON");
    return;
}

void fuzz_progression(std::string_view text) {
    auto const feed = parse_progression_feed(text);
    if (!feed) {
        if (feed.error().empty())
            broken("refusal without a message");
        return;
    }
    if (validate_progression_snapshot(*feed))
        broken("accepted feed fails its checks");
    std::set<std::string> ids;
    for (auto const& track : feed->roles) {
        ids.insert(track.id);
        if (track.levels.size() != 101 || track.levels.back().total_xp != track.total_xp_to_max)
            broken("track without its 101 rows");
        for (std::size_t k = 1; k < track.levels.size(); ++k)
            if (track.levels[k].total_xp < track.levels[k - 1].total_xp)
                broken("falling XP");
    }
    if (ids.size() != 6 || feed->roles.size() != 6)
        broken("not the six tracks once each");
    return;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    if (size == 0)
        return 0;
    std::string_view const text(reinterpret_cast<char const*>(data) + 1, size - 1);
    switch (data[0]) {
    case 's':
        fuzz_server_status(text);
        break;
    case 'l':
        fuzz_leaderboard(text);
        break;
    case 'p':
        fuzz_progression(text);
        break;
    default:
        fuzz_market(text);
        break;
    }
    return 0;
}
