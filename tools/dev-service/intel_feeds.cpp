/*
 * Answers four GET feeds under /api/tarnock/ and the control routes that change them. Market and
 * progression start from JSON built into the binary and are edited on each request, while the
 * leaderboard and server status are computed from generated values. One IntelState, shared by the
 * handlers through a shared_ptr, holds whole planted bodies and the smaller controls of the last
 * two feeds, and its mutex guards both. A GET looks for a planted body first and builds the feed
 * only when there is none, so a planted body hides the controls until it is deleted.
 */
#include "tools/dev-service/intel_feeds.hpp"

#include "base/json.hpp"
#include "base/json_record.hpp"
#include "base/text.hpp"
#include "tools/dev-service/service.hpp"

#include <chrono>
#include <fmt/format.h>
#include <map>
#include <mutex>

// The assembler copies both files into read-only data at build time, so their paths must resolve
// from where it runs or from its include paths, and the running program needs no files. Each zero
// byte lies after its end label and is therefore not part of the document's length. The closing
// .previous returns to the section the compiler was using.
asm(".section .rodata\n"
    ".balign 16\n"
    "roost_dev_intel_market_begin:\n"
    ".incbin \"frontend/data/market.json\"\n"
    "roost_dev_intel_market_end:\n"
    ".byte 0\n"
    ".balign 16\n"
    "roost_dev_intel_progression_begin:\n"
    ".incbin \"frontend/data/progression.json\"\n"
    "roost_dev_intel_progression_end:\n"
    ".byte 0\n"
    ".previous\n");

// C linkage keeps these names unmangled so that they match the assembler labels. Only their
// addresses matter; end minus begin is the document's size.
extern "C" const char roost_dev_intel_market_begin[];
extern "C" const char roost_dev_intel_market_end[];
extern "C" const char roost_dev_intel_progression_begin[];
extern "C" const char roost_dev_intel_progression_end[];

namespace roost::dev {

namespace {

constexpr std::int64_t day_ms = 86'400'000;
// 16 MiB plus 1 KiB, that is 16,778,240 bytes, so a plant can go slightly beyond a 16 MiB body.
constexpr std::size_t pad_limit = 16 * 1024 * 1024 + 1024;

std::string_view market_document() {
    return {roost_dev_intel_market_begin,
            static_cast<std::size_t>(roost_dev_intel_market_end - roost_dev_intel_market_begin)};
}

std::string_view progression_document() {
    return {roost_dev_intel_progression_begin,
            static_cast<std::size_t>(roost_dev_intel_progression_end - roost_dev_intel_progression_begin)};
}

// The stored market moved on by a day: the oldest point dropped, a new one
// after the newest.
std::string live_market() {
    // Parsed afresh on each call, so the shift always starts from the stored document and does not
    // add up over requests.
    auto doc = json::parse(market_document()).value();
    auto& points = doc.find("points")->as_array();
    // Dropping one point for the one added keeps the length the same. The stored list needs at
    // least two points, because back() is read after this erase.
    points.erase(points.begin());
    // A copy, not a reference, so it does not depend on the array that push_back may reallocate.
    auto last = points.back();
    // The times are in milliseconds, as day_ms is. The same t is written to updatedAt below, so
    // the document's stamp agrees with its newest point.
    std::int64_t const t = last.find("t")->as_number().signed_value() + day_ms;
    std::int64_t const price = last.find("price")->as_number().signed_value() + 1'375;
    json::Object point;
    point.set("t", json::Value(json::Number::from_signed(t)));
    point.set("price", json::Value(json::Number::from_signed(price)));
    points.push_back(json::Value(std::move(point)));
    *doc.find("updatedAt") = json::Value(json::Number::from_signed(t));
    return json::to_string(doc);
}

std::string live_progression() {
    std::string text(progression_document());
    // Matched byte for byte, with no space after the colon. If the stored file is formatted
    // differently or carries another date, the text is returned unchanged.
    constexpr std::string_view stored = R"("generatedAt":"2026-09-07")";
    if (auto at = text.find(stored); at != std::string::npos)
        text.replace(at, stored.size(), R"("generatedAt":"2026-09-14")");
    return text;
}

// ---- leaderboard players ----

struct Player {
    std::string id;
    std::string name;
    std::int64_t season = 0;
    std::int64_t total_level = 0;
};

// Entries must be non-empty and start with a lowercase letter, because season_players turns the
// first letter into a capital by arithmetic.
constexpr std::string_view syllables[] = {"ash", "bre", "cor", "dun", "el",  "fal", "gra", "hol",  "ir",
                                          "jas", "kor", "lum", "mor", "nes", "ost", "pel", "quin", "rav",
                                          "sol", "tor", "ul",  "ver", "wen", "yar", "zol"};

// Builds the same standings on every run, since the generator is seeded from the season alone. The
// order of the next() calls is part of the result: adding or moving one changes the names and
// levels that follow. Players come out in rank order, as the level never rises from one to the
// next.
std::vector<Player> season_players(std::int64_t season, int count) {
    std::vector<Player> players;
    std::uint32_t state = static_cast<std::uint32_t>(season) * 2'654'435'761u;
    auto next = [&] {
        state = state * 1'664'525u + 1'013'904'223u;
        // The arithmetic wraps at 32 bits. The low bits of such a generator repeat after short
        // cycles, and the small remainders taken below would show that, so the lowest eight are
        // dropped.
        return state >> 8;
    };
    // Season 1 starts from 660 and season 2 from 620. Each player then loses 0 to 3 levels against
    // the one before, so ties occur.
    std::int64_t level = 700 - season * 40;
    for (int i = 0; i < count; ++i) {
        std::string name;
        int parts = 2 + static_cast<int>(next() % 2);
        for (int p = 0; p < parts; ++p)
            name += syllables[next() % std::size(syllables)];
        name[0] = static_cast<char>(name[0] - 'a' + 'A');
        // About one player in three gets a second, uncapitalised word, which gives names with a
        // space in them.
        if (next() % 3 == 0)
            name += " " + std::string(syllables[next() % std::size(syllables)]);
        level -= static_cast<std::int64_t>(next() % 4);
        players.push_back(Player{fmt::format("s{}-{:04}", season, i + 1), std::move(name), season, level});
    }
    return players;
}

// The echo values change only what the answer claims to have served; the rows still follow the
// request. With echo_page 7, a request for page 1 returns the rows of page 1 labelled as page 7.
struct LeaderboardControl {
    std::optional<std::int64_t> echo_page;
    std::optional<std::int64_t> echo_season;
    std::optional<std::string> echo_query;
    bool drop_pagination = false;
};

// An unset age counts as zero, which means fetched just now. The presence of players matters, not
// its value: a planted 0 also empties the server rows.
struct StatusControl {
    std::optional<std::int64_t> fetched_at_age_ms;
    bool milliseconds = false;
    std::optional<std::int64_t> players;
};

struct IntelState {
    // Guards planted, leaderboard and status. The two season lists are filled at construction and
    // only read afterwards, so they are used without the lock.
    std::mutex mutex;
    // Exact bytes per feed, served until removed.
    std::map<std::string, Response, std::less<>> planted;
    LeaderboardControl leaderboard;
    StatusControl status;
    // At 50 rows a page, 131 players make three pages with 31 on the last, and 222 make five with
    // 22 on the last.
    std::vector<Player> season1 = season_players(1, 131);
    std::vector<Player> season2 = season_players(2, 222);
};

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Gives nullopt for a missing, malformed or out-of-range number alike, so callers need only a
// default.
std::optional<std::int64_t> integer_param(Request const& request, std::string_view key) {
    auto text = request.query_param(key);
    if (!text)
        return std::nullopt;
    try {
        std::size_t used = 0;
        auto value = std::stoll(*text, &used);
        // stoll stops at the first character it cannot use, so "12x" would pass as 12; comparing
        // the used length rejects it. Empty or too large text throws and ends in the catch below.
        if (used != text->size())
            return std::nullopt;
        return value;
    } catch (...) {
        return std::nullopt;
    }
}

Response leaderboard(IntelState& state, Request const& request) {
    auto page = integer_param(request, "page").value_or(1);
    auto season = integer_param(request, "season").value_or(2);
    // Trimmed before use, so a query of spaces alone becomes empty and matches everyone.
    std::string query(trim_white_space(request.query_param("q").value_or("")));
    LeaderboardControl control;
    {
        // Copies the controls and lets go of the lock, so the answer is built from one consistent
        // set without holding up other requests.
        std::lock_guard lock(state.mutex);
        control = state.leaderboard;
    }
    // The empty-vector branch makes the whole expression a temporary, so this is a copy of the
    // season that the reference keeps alive until the function returns. The pointers in matching
    // and the rank subtraction both refer to this copy and must not be mixed with the vectors in
    // state. An unknown season gives an empty list.
    auto const& all = season == 1 ? state.season1 : season == 2 ? state.season2 : std::vector<Player>{};
    std::vector<Player const*> matching;
    std::string const needle = ascii_lowercase(query);
    for (auto const& player : all)
        if (needle.empty() || ascii_lowercase(player.name).find(needle) != std::string::npos)
            matching.push_back(&player);
    std::int64_t const total = static_cast<std::int64_t>(matching.size());
    // Rounds up: 131 matches give 180 / 50 = 3 pages. No matches still count as one page.
    std::int64_t const total_pages = std::max<std::int64_t>(1, (total + 49) / 50);
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.member("updatedAt", "2026-09-15T06:30:00.000+00:00");
    w.key("entries");
    w.begin_array();
    // Page 3 of 131 rows covers i from 100 to 130. Page 0 starts at -50 and fails the first test,
    // and a page past the end fails the second; both give an empty list with status 200.
    for (std::int64_t i = (page - 1) * 50; i >= 0 && i < std::min(total, page * 50); ++i) {
        auto const& p = *matching[static_cast<std::size_t>(i)];
        // A search narrows the standings; each player keeps their own rank.
        auto const rank = static_cast<std::int64_t>(&p - all.data()) + 1;
        w.begin_object();
        w.member("player_id", p.id);
        w.member_i64("rank", rank);
        w.member("username", p.name);
        w.member("ingame_name", ascii_uppercase(p.name));
        w.member_i64("season_number", p.season);
        w.member_i64("total_level", p.total_level);
        // The figures from here to unlock_count are derived from the level, so they fall in the
        // same order as the ranks.
        w.member_i64("total_xp", p.total_level * 5'650);
        w.member_i64("cash", 50'000 + p.total_level * 997);
        w.member_i64("unlock_count", 40 + p.total_level / 4);
        w.member("captured_at", "2026-09-15T06:00:00.000+00:00");
        w.end_object();
    }
    w.end_array();
    if (!control.drop_pagination) {
        w.key("pagination");
        w.begin_object();
        w.member_i64("page", control.echo_page.value_or(page));
        w.member_i64("limit", 50);
        w.member_i64("total", total);
        w.member_i64("totalPages", total_pages);
        w.end_object();
    }
    w.member("sortBy", "total_level");
    w.member_bool("ascending", false);
    w.member("q", control.echo_query.value_or(query));
    w.member_i64("season", control.echo_season.value_or(season));
    w.key("seasons");
    w.begin_array();
    w.i64(2);
    w.i64(1);
    w.end_array();
    w.end_object();
    return Response::json(200, std::move(out));
}

Response server_status(IntelState& state) {
    StatusControl control;
    {
        std::lock_guard lock(state.mutex);
        control = state.status;
    }
    std::int64_t const at_ms = now_ms() - control.fetched_at_age_ms.value_or(0);
    // Whole seconds by default; the milliseconds control sends the same moment in the other unit.
    std::int64_t const fetched_at = control.milliseconds ? at_ms : at_ms / 1000;
    struct Region {
        char const* id;
        char const* name;
        int servers;
    };
    Region const regions[] = {{"eu-west", "Europe West", 3},
                              {"na-east", "North America East", 2},
                              {"ap-south", "Asia Pacific South", 1}};
    std::int64_t players_total = 0, capacity_total = 0, queued_total = 0, servers_total = 0;
    std::string servers_json, regions_json, queues_json;
    {
        // One pass over the regions fills three separate arrays, because a single writer could not
        // interleave them. Their strings are inserted raw into the final object once this scope
        // has closed.
        json::Writer sw(servers_json), rw(regions_json), qw(queues_json);
        sw.begin_array();
        rw.begin_array();
        qw.begin_array();
        int index = 0;
        for (auto const& region : regions) {
            std::int64_t region_players = 0, region_capacity = 0, region_queued = 0;
            // index runs on across regions while s restarts, so ids count from 1 within a region
            // but the player figures differ between regions.
            for (int s = 0; s < region.servers; ++s, ++index) {
                std::int64_t const capacity = 100;
                // The six servers show 38, 55, 72, 89, 44 and 61 players, 359 in all against a
                // capacity of 600. With a planted player count each row shows 0 instead.
                std::int64_t players = control.players ? 0 : 38 + (index * 17) % 62;
                std::int64_t queued = players >= 95 ? 6 : 0;
                sw.begin_object();
                sw.member("id", fmt::format("{}-{}", region.id, s + 1));
                sw.member("name", fmt::format("{} #{}", region.name, s + 1));
                sw.member("region", region.id);
                sw.member("status", players >= 95 ? "full" : "online");
                sw.member_i64("players", players);
                // Some servers publish only their player limit.
                if (index % 2 == 0)
                    sw.member_i64("capacity", capacity);
                else
                    sw.member_i64("max_players", capacity);
                sw.member_i64("queued", queued);
                sw.end_object();
                if (queued > 0) {
                    qw.begin_object();
                    qw.member("id", fmt::format("q-{}-{}", region.id, s + 1));
                    qw.member("region", region.id);
                    qw.member("server", fmt::format("{}-{}", region.id, s + 1));
                    qw.member_i64("queued", queued);
                    qw.end_object();
                }
                region_players += players;
                region_capacity += capacity;
                region_queued += queued;
            }
            rw.begin_object();
            rw.member("id", region.id);
            rw.member("name", region.name);
            rw.member_i64("players", region_players);
            rw.member_i64("capacity", region_capacity);
            rw.member_i64("servers", region.servers);
            rw.member_i64("queued", region_queued);
            rw.end_object();
            players_total += region_players;
            capacity_total += region_capacity;
            queued_total += region_queued;
            servers_total += region.servers;
        }
        sw.end_array();
        rw.end_array();
        qw.end_array();
    }
    // Replaces the sum after the loop, so the total carries the planted number while the region
    // and server rows stay at zero.
    if (control.players)
        players_total = *control.players;
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.member_i64("fetched_at", fetched_at);
    w.key("regions");
    w.raw(regions_json);
    w.key("servers");
    w.raw(servers_json);
    w.key("queues");
    w.raw(queues_json);
    w.key("totals");
    w.begin_object();
    w.member_i64("players", players_total);
    w.member_i64("capacity", capacity_total);
    w.member_i64("servers", servers_total);
    w.member_i64("queued", queued_total);
    w.end_object();
    w.end_object();
    return Response::json(200, std::move(out));
}

// The decoded body of a control POST. pad_to and chunked take effect only together with a body,
// and the other fields only for the feed they belong to.
struct Plant {
    std::optional<std::string> body;
    std::optional<std::size_t> pad_to;
    bool chunked = false;
    std::optional<std::int64_t> fetched_at_age_ms;
    std::optional<std::string> unit;
    std::optional<std::int64_t> players;
    LeaderboardControl leaderboard;
};

// Lets a flat key of the control body land in a member of the nested leaderboard struct.
template <class V>
constexpr auto board(V LeaderboardControl::*member) {
    return json::nested(&Plant::leaderboard, member);
}

// Binary bodies travel as Base64.
json::Result<std::optional<std::string>> read_base64_body(json::Decoder& d) {
    auto bytes = base64_decode(TRY(json::read_string(d)));
    if (!bytes)
        return std::unexpected(json::custom_error("bodyBase64 is not Base64"));
    return std::move(*bytes);
}

// Unknown keys are refused, so a misspelt control gives a 400 instead of being silently ignored.
// "body" and "bodyBase64" are two spellings of one field and fill the same member.
constexpr auto plant_record = json::record<Plant>(
    {.type_name = "IntelPlant", .unknown = json::UnknownFields::Refuse},
    json::defaulted("body", &Plant::body, json::as<std::string>),
    json::defaulted("bodyBase64", &Plant::body, read_base64_body),
    json::defaulted("padTo", &Plant::pad_to, [](json::Decoder& d) { return json::read_usize(d); }),
    json::defaulted("chunked", &Plant::chunked), json::optional("fetchedAtAgeMs", &Plant::fetched_at_age_ms),
    json::defaulted("unit", &Plant::unit, json::as<std::string>), json::optional("players", &Plant::players),
    json::optional("echoPage", board(&LeaderboardControl::echo_page)),
    json::optional("echoSeason", board(&LeaderboardControl::echo_season)),
    json::optional("echoQuery", board(&LeaderboardControl::echo_query)),
    json::defaulted("dropPagination", board(&LeaderboardControl::drop_pagination)));

json::Result<Plant> read_plant(std::string_view text) {
    return json::decode_record(text, plant_record);
}

// These names are the keys of the planted map as well, so they must equal the names passed to
// serve() below; otherwise a plant would be stored but not found.
constexpr std::string_view feeds[] = {"market", "progression", "server-status", "leaderboard"};

bool known_feed(std::string_view feed) {
    return std::find(std::begin(feeds), std::end(feeds), feed) != std::end(feeds);
}

} // namespace

void register_intel_routes(ServiceContext& context) {
    // The handlers each hold a copy of this pointer, so the state lives as long as any route does.
    auto state = std::make_shared<IntelState>();
    // A planted body answers instead of the feed.
    auto serve = [state](std::string_view feed, auto&& make) {
        // The handler outlives this call, so it keeps the feed name as its own string rather than
        // a view.
        return [state, feed = std::string(feed), make](Request& request) -> Response {
            {
                // The inner scope ends the lock before make() runs. The leaderboard and
                // server-status builders take the same mutex, which is not recursive, so holding
                // it here would deadlock.
                std::lock_guard lock(state->mutex);
                if (auto it = state->planted.find(feed); it != state->planted.end())
                    return it->second;
            }
            return make(request);
        };
    };
    context.routes.add("GET", "/api/tarnock/market",
                       serve("market", [](Request&) { return Response::json(200, live_market()); }));
    context.routes.add("GET", "/api/tarnock/progression", serve("progression", [](Request&) {
                           return Response::json(200, live_progression());
                       }));
    context.routes.add("GET", "/api/tarnock/server-status",
                       serve("server-status", [state](Request&) { return server_status(*state); }));
    context.routes.add("GET", "/api/tarnock/leaderboard",
                       serve("leaderboard", [state](Request& r) { return leaderboard(*state, r); }));

    context.control_routes.add("POST", "/__control/intel/{feed}", [state](Request& request) {
        auto const& feed = request.param("feed");
        if (!known_feed(feed))
            return Response::error(404, "not_found", "No such feed.");
        auto plant = read_plant(request.body);
        if (!plant)
            return Response::error(400, "invalid_request", plant.error().to_string());
        // Checked before anything is stored, so a refused plant leaves the earlier state
        // untouched.
        if (plant->pad_to && *plant->pad_to > pad_limit)
            return Response::error(400, "invalid_request", "padTo is larger than 16 MiB and 1 KiB.");
        std::lock_guard lock(state->mutex);
        // Without a body, a body planted earlier stays in place and keeps answering.
        if (plant->body) {
            Response planted = Response::json(200, *plant->body);
            // Trailing spaces are valid JSON whitespace, so padding changes the size but not the
            // meaning: "{}" with padTo 10 gets eight spaces. A padTo at or below the body's length
            // does nothing.
            if (plant->pad_to && *plant->pad_to > planted.body.size())
                planted.body.append(*plant->pad_to - planted.body.size(), ' ');
            planted.chunked = plant->chunked;
            state->planted[feed] = std::move(planted);
        }
        // The controls are replaced as a whole, not merged: a field left out of this POST returns
        // to its default, even when the POST came only to plant a body. Any unit other than "ms"
        // means seconds.
        if (feed == "server-status")
            state->status = StatusControl{plant->fetched_at_age_ms, plant->unit == "ms", plant->players};
        if (feed == "leaderboard")
            state->leaderboard = plant->leaderboard;
        return Response::json(200, R"({"ok":true})");
    });
    // With a name, resets that feed's controls and planted body; with nullopt, resets everything.
    // An unknown or unplanted name changes nothing, and the route still answers 204.
    auto forget = [state](std::optional<std::string> feed) {
        std::lock_guard lock(state->mutex);
        if (!feed || *feed == "server-status")
            state->status = {};
        if (!feed || *feed == "leaderboard")
            state->leaderboard = {};
        if (feed)
            state->planted.erase(*feed);
        else
            state->planted.clear();
    };
    context.control_routes.add("DELETE", "/__control/intel/{feed}", [forget](Request& request) {
        forget(request.param("feed"));
        return Response::no_content();
    });
    context.control_routes.add("DELETE", "/__control/intel", [forget](Request&) {
        forget(std::nullopt);
        return Response::no_content();
    });
}

} // namespace roost::dev
