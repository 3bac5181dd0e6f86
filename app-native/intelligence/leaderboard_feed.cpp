/*
 * Turns a leaderboard query into a request address and a cache name, and turns the answer's text
 * into a checked record. On the way out, a query is tested for its bounds and trimmed, and the
 * trimmed form feeds the address, the cache name and the later comparison. On the way back, the
 * text is decoded through the record tables and checked for its bounds; a separate check then
 * compares the record with the query. The remaining functions derive an identity and a shown name
 * for a single entry.
 */
#include "app-native/intelligence/leaderboard_feed.hpp"

#include "base/json_record.hpp"
#include "base/text.hpp"

namespace roost {

namespace {

// Feed records may stand as arrays that stop early.
constexpr json::RecordRules feed_rules(std::string_view type_name) {
    return {.type_name = type_name, .short_array = json::ShortArray::TrailingDefaults};
}

using E = LeaderboardEntry;
// The order of the members is the order of values in the array form, so moving one changes how
// such input is read. An entry given as ["a"] sets only the id and leaves rank at 0, which the
// bounds check then refuses.
constexpr auto entry_record = json::record<E>(
    feed_rules("LeaderboardEntry"), json::optional("id", &E::id), json::optional("player_id", &E::player_id),
    json::optional("steam_id", &E::steam_id), json::defaulted("rank", &E::rank),
    json::optional("username", &E::username), json::optional("ingame_name", &E::ingame_name),
    json::optional("season_number", &E::season_number), json::optional("total_level", &E::total_level),
    json::optional("total_xp", &E::total_xp), json::optional("cash", &E::cash),
    json::optional("gold_bars", &E::gold_bars), json::optional("unlock_count", &E::unlock_count),
    json::optional("role_infantry", &E::role_infantry), json::optional("role_medic", &E::role_medic),
    json::optional("role_recon", &E::role_recon), json::optional("role_support", &E::role_support),
    json::optional("role_driver", &E::role_driver), json::optional("role_pilot", &E::role_pilot),
    json::optional("captured_at", &E::captured_at));

using P = LeaderboardPagination;
constexpr auto pagination_record =
    json::record<P>(feed_rules("LeaderboardPagination"), json::defaulted("page", &P::page),
                    json::defaulted("limit", &P::limit), json::defaulted("total", &P::total),
                    json::defaulted("totalPages", &P::total_pages));

using F = LeaderboardFeed;
constexpr auto feed_record = json::record<F>(
    feed_rules("LeaderboardFeed"), json::defaulted("updatedAt", &F::updated_at),
    json::defaulted("entries", &F::entries, leaderboard_decode_entries),
    json::optional("pagination", &F::pagination, leaderboard_decode_pagination),
    json::optional("sortBy", &F::sort_by), json::defaulted("ascending", &F::ascending),
    json::defaulted("q", &F::q), json::optional("season", &F::season),
    // A null list is none.
    json::defaulted("seasons", &F::seasons, [](json::Decoder& d) -> json::Result<std::vector<std::int64_t>> {
        auto seasons = TRY(json::read<std::optional<std::vector<std::int64_t>>>(d));
        return seasons.value_or(std::vector<std::int64_t>{});
    }));

using Q = LeaderboardQuery;
constexpr auto query_record = json::record<Q>(
    {"LeaderboardQuery"}, json::required("generation", &Q::generation), json::optional("season", &Q::season),
    json::required("page", &Q::page), json::required("query", &Q::query));

json::Result<LeaderboardFeed> read_feed(json::Decoder& d) {
    return json::read_record(d, feed_record);
}

// Writes an optional member of the composite text: None, Some(n) or Some("t").
void composite_number(std::string& out, std::optional<std::int64_t> value) {
    // An absent number and a zero stay apart: None against Some(0).
    out += value ? "Some(" + std::to_string(*value) + ")" : "None";
}

void composite_text(std::string& out, std::optional<std::string> const& value) {
    if (!value) {
        out += "None";
        return;
    }
    out += "Some(\"";
    // Escaping keeps a quote inside the value from looking like its end: a"b becomes Some("a\"b").
    // The loop variable is unsigned so that UTF-8 bytes from 0x80 up do not turn negative and pass
    // the control character test below. These forms feed the hash in leaderboard_stable_id, so
    // changing one changes the ids of entries that contain it.
    for (unsigned char c : *value) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\0':
            out += "\\0";
            break;
        default:
            if (c < 0x20 || c == 0x7f)
                out += fmt::format("\\u{{{:x}}}", c);
            else
                out += static_cast<char>(c);
        }
    }
    out += "\")";
}

// A text of nothing but white space counts as missing.
bool present(std::optional<std::string> const& text) {
    return text && !is_blank(*text);
}

} // namespace

json::Result<void> json_decode(json::Decoder& d, LeaderboardQuery& query) {
    return json::read_record(d, query_record, query);
}

json::Result<std::vector<LeaderboardEntry>> leaderboard_decode_entries(json::Decoder& d) {
    return json::read_list(d, json::reader(entry_record));
}

json::Result<std::optional<LeaderboardPagination>> leaderboard_decode_pagination(json::Decoder& d) {
    return json::read_optional(d, json::reader(pagination_record));
}

std::optional<std::string> validate_leaderboard_snapshot(LeaderboardFeed const& feed) {
    // An empty entry list passes, so a search without hits is still a valid feed.
    bool valid = !is_blank(feed.updated_at) && feed.entries.size() <= 1000 && feed.seasons.size() <= 1000;
    // A missing rank decodes as 0, so one entry without a rank refuses the whole feed.
    for (auto const& entry : feed.entries)
        valid = valid && entry.rank >= 1;
    if (valid)
        return std::nullopt;
    return std::string("leaderboard snapshot is invalid or exceeds supported bounds");
}

std::expected<LeaderboardFeed, std::string> parse_leaderboard_feed(std::string_view text) {
    return intel_parse_frame<LeaderboardFeed>(text, read_feed, validate_leaderboard_snapshot);
}

// The limit counts bytes, not characters: 96 ASCII letters pass, but only 48 letters of two bytes
// each. It applies before trimming, so outer spaces use up the allowance.
std::optional<std::string> leaderboard_query_refusal(LeaderboardQuery const& query) {
    if (query.page < 1 || query.page > 100'000 || query.query.size() > 96 ||
        (query.season && *query.season < 1))
        return std::string("Leaderboard request is outside supported bounds");
    return std::nullopt;
}

// With the trimmed copy, " ace " and "ace" lead to the same address and the same cache name.
LeaderboardQuery leaderboard_normalise(LeaderboardQuery const& query) {
    LeaderboardQuery normalised = query;
    normalised.query = std::string(trim_white_space(query.query));
    return normalised;
}

std::string leaderboard_encode_search(std::string_view text) {
    return intel_percent_encode(text);
}

// Season 0 can stand for no season because leaderboard_query_refusal turns away seasons below 1.
// Hashing the search gives a file name of bounded length without any character from the user's
// text. Should two searches share a hash, leaderboard_answer_check still compares the search
// itself.
std::string leaderboard_cache_key(LeaderboardQuery const& normalised) {
    return fmt::format("leaderboard-s{}-p{}-q{}", normalised.season.value_or(0),
                       std::max<std::int64_t>(normalised.page, 1), hex16(fnv1a_64(normalised.query)));
}

// The path begins with a slash, so base is expected without one at its end. An absent season or an
// empty search leaves its parameter out altogether. Encoding keeps the search inside its own
// parameter: a&b is sent as a%26b.
std::string leaderboard_url(std::string_view base, LeaderboardQuery const& normalised) {
    std::string url = fmt::format("{}{}?page={}&limit={}", base, leaderboard_feed_path, normalised.page,
                                  leaderboard_page_limit);
    if (normalised.season)
        url += fmt::format("&season={}", *normalised.season);
    if (!normalised.query.empty())
        url += "&q=" + leaderboard_encode_search(normalised.query);
    return url;
}

// The pagination is optional to the decoder and the bounds check, but required here, since without
// it the page cannot be confirmed.
std::optional<std::string> leaderboard_answer_check(LeaderboardFeed const& feed,
                                                    LeaderboardQuery const& normalised) {
    if (!feed.pagination)
        return std::string("response omitted remote pagination");
    std::int64_t const expected = std::max<std::int64_t>(normalised.page, 1);
    if (feed.pagination->page != expected)
        return fmt::format("response page {} did not match requested page {}", feed.pagination->page,
                           expected);
    // When a season was asked for, the feed must name it, and an entry may leave its season out
    // but not name a different one. Without a requested season, whichever one the feed carries is
    // accepted.
    if (normalised.season) {
        bool matches = feed.season == normalised.season;
        for (auto const& entry : feed.entries)
            matches = matches && (!entry.season_number || entry.season_number == normalised.season);
        if (!matches)
            return std::string("response did not match the requested season");
    }
    // Both sides are trimmed, so outer white space makes no difference, while a difference in
    // letter case refuses the answer.
    if (trim_white_space(feed.q) != trim_white_space(normalised.query))
        return std::string("response did not match the requested search");
    return std::nullopt;
}

std::string clone_leaderboard_text(LeaderboardFeed const& feed) {
    return feed.updated_at;
}

// The two prefixes keep an id given by the service from ever equalling a computed one.
std::string leaderboard_stable_id(LeaderboardEntry const& entry) {
    for (auto const* id : {&entry.id, &entry.player_id, &entry.steam_id})
        if (present(*id))
            return "source:" + **id;
    // Without a usable id, the text to hash is built from the season, capture time, rank and
    // figures. With only season 3 and rank 5 set, it starts Some(3)|None|5 and goes on with |None
    // for each figure. The names take no part, so a changed name alone keeps the id, while a
    // changed rank or figure gives a new one.
    std::string composite;
    // The separator depends on the text so far being non-empty, which holds from the second part
    // on, as even an absent value writes None.
    auto part = [&](auto const& value) {
        if (!composite.empty())
            composite += '|';
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, std::optional<std::string>>)
            composite_text(composite, value);
        else
            composite_number(composite, value);
    };
    part(entry.season_number);
    part(entry.captured_at);
    composite += "|" + std::to_string(entry.rank);
    // The order is part of the hashed text, and total_xp stands before total_level, unlike in the
    // struct. Reordering the list would change the composite ids.
    for (auto const* value : {&entry.total_xp, &entry.total_level, &entry.cash, &entry.gold_bars,
                              &entry.unlock_count, &entry.role_infantry, &entry.role_medic, &entry.role_recon,
                              &entry.role_support, &entry.role_driver, &entry.role_pilot})
        part(*value);
    return "composite:" + hex16(fnv1a_64(composite));
}

// A blank username falls through to the in-game name instead of being shown as an empty label.
std::string leaderboard_display_name(LeaderboardEntry const& entry) {
    if (present(entry.username))
        return *entry.username;
    if (present(entry.ingame_name))
        return *entry.ingame_name;
    return "Unknown player";
}

} // namespace roost
