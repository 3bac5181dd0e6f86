#include "app-native/intelligence/leaderboard_feed.hpp"

#include "base/text.hpp"

namespace roost {

namespace {

constexpr json::Field entry_fields[] = {
    {"id"},           {"player_id"},     {"steam_id"},      {"rank"},       {"username"},
    {"ingame_name"},  {"season_number"}, {"total_level"},   {"total_xp"},   {"cash"},
    {"gold_bars"},    {"unlock_count"},  {"role_infantry"}, {"role_medic"}, {"role_recon"},
    {"role_support"}, {"role_driver"},   {"role_pilot"},    {"captured_at"}};
constexpr json::Field pagination_fields[] = {{"page"}, {"limit"}, {"total"}, {"totalPages"}};
constexpr json::Field feed_fields[] = {{"updatedAt"}, {"entries"}, {"pagination"}, {"sortBy"},
                                       {"ascending"}, {"q"},       {"season"},     {"seasons"}};
constexpr json::Field query_fields[] = {{"generation", json::Presence::Required},
                                        {"season"},
                                        {"page", json::Presence::Required},
                                        {"query", json::Presence::Required}};

constexpr json::ShortArray tail_defaults = json::ShortArray::TrailingDefaults;

json::Result<std::optional<std::string>> optional_text(json::Decoder& d) {
    return json::json_read_optional_string(d);
}

json::Result<std::optional<std::int64_t>> optional_i64(json::Decoder& d) {
    return json::read_optional(d, [](json::Decoder& d) { return json::read_i64(d); });
}

json::Result<LeaderboardEntry> read_entry(json::Decoder& d) {
    LeaderboardEntry e;
    std::optional<std::string>* texts[] = {&e.id,   &e.player_id, &e.steam_id,
                                           nullptr, &e.username,  &e.ingame_name};
    std::optional<std::int64_t>* numbers[] = {
        &e.season_number, &e.total_level, &e.total_xp,   &e.cash,         &e.gold_bars,   &e.unlock_count,
        &e.role_infantry, &e.role_medic,  &e.role_recon, &e.role_support, &e.role_driver, &e.role_pilot};
    TRY(json::read_record(d, {"LeaderboardEntry", entry_fields, json::UnknownFields::Ignore, tail_defaults},
                          [&](json::Decoder& d, std::size_t i) -> json::Result<void> {
                              if (i == 3)
                                  e.rank = TRY(json::read_i64(d));
                              else if (i < 6)
                                  *texts[i] = TRY(optional_text(d));
                              else if (i < 18)
                                  *numbers[i - 6] = TRY(optional_i64(d));
                              else
                                  e.captured_at = TRY(optional_text(d));
                              return {};
                          }));
    return e;
}

json::Result<LeaderboardFeed> read_feed(json::Decoder& d) {
    LeaderboardFeed f;
    TRY(json::read_record(d, {"LeaderboardFeed", feed_fields, json::UnknownFields::Ignore, tail_defaults},
                          [&](json::Decoder& d, std::size_t i) -> json::Result<void> {
                              switch (i) {
                              case 0:
                                  f.updated_at = TRY(json::read_string(d));
                                  break;
                              case 1:
                                  f.entries = TRY(leaderboard_decode_entries(d));
                                  break;
                              case 2:
                                  f.pagination = TRY(leaderboard_decode_pagination(d));
                                  break;
                              case 3:
                                  f.sort_by = TRY(optional_text(d));
                                  break;
                              case 4:
                                  f.ascending = TRY(json::read_bool(d));
                                  break;
                              case 5:
                                  f.q = TRY(json::read_string(d));
                                  break;
                              case 6:
                                  f.season = TRY(optional_i64(d));
                                  break;
                              case 7: {
                                  auto seasons = TRY(json::read_optional(d, [](json::Decoder& d) {
                                      return json::read_list(
                                          d, [](json::Decoder& d) { return json::read_i64(d); });
                                  }));
                                  f.seasons = seasons.value_or(std::vector<std::int64_t>{});
                                  break;
                              }
                              }
                              return {};
                          }));
    return f;
}

// Writes an optional member of the composite text: None, Some(n) or Some("t").
void composite_number(std::string& out, std::optional<std::int64_t> value) {
    out += value ? "Some(" + std::to_string(*value) + ")" : "None";
}

void composite_text(std::string& out, std::optional<std::string> const& value) {
    if (!value) {
        out += "None";
        return;
    }
    out += "Some(\"";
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

bool present(std::optional<std::string> const& text) {
    return text && !is_blank(*text);
}

} // namespace

json::Result<void> json_decode(json::Decoder& d, LeaderboardQuery& query) {
    return json::read_record(d, {"LeaderboardQuery", query_fields},
                             [&](json::Decoder& d, std::size_t i) -> json::Result<void> {
                                 switch (i) {
                                 case 0:
                                     query.generation = TRY(json::read_u64(d));
                                     break;
                                 case 1:
                                     query.season = TRY(optional_i64(d));
                                     break;
                                 case 2:
                                     query.page = TRY(json::read_i64(d));
                                     break;
                                 case 3:
                                     query.query = TRY(json::read_string(d));
                                     break;
                                 }
                                 return {};
                             });
}

json::Result<std::vector<LeaderboardEntry>> leaderboard_decode_entries(json::Decoder& d) {
    return json::read_list(d, read_entry);
}

json::Result<std::optional<LeaderboardPagination>> leaderboard_decode_pagination(json::Decoder& d) {
    return json::read_optional(d, [](json::Decoder& d) -> json::Result<LeaderboardPagination> {
        LeaderboardPagination p;
        std::int64_t* values[] = {&p.page, &p.limit, &p.total, &p.total_pages};
        TRY(json::read_record(
            d, {"LeaderboardPagination", pagination_fields, json::UnknownFields::Ignore, tail_defaults},
            [&](json::Decoder& d, std::size_t i) -> json::Result<void> {
                *values[i] = TRY(json::read_i64(d));
                return {};
            }));
        return p;
    });
}

std::optional<std::string> validate_leaderboard_snapshot(LeaderboardFeed const& feed) {
    bool valid = !is_blank(feed.updated_at) && feed.entries.size() <= 1000 && feed.seasons.size() <= 1000;
    for (auto const& entry : feed.entries)
        valid = valid && entry.rank >= 1;
    if (valid)
        return std::nullopt;
    return std::string("leaderboard snapshot is invalid or exceeds supported bounds");
}

std::expected<LeaderboardFeed, std::string> parse_leaderboard_feed(std::string_view text) {
    return intel_parse_frame<LeaderboardFeed>(text, read_feed, validate_leaderboard_snapshot);
}

std::optional<std::string> leaderboard_query_refusal(LeaderboardQuery const& query) {
    if (query.page < 1 || query.page > 100'000 || query.query.size() > 96 ||
        (query.season && *query.season < 1))
        return std::string("Leaderboard request is outside supported bounds");
    return std::nullopt;
}

LeaderboardQuery leaderboard_normalise(LeaderboardQuery const& query) {
    LeaderboardQuery normalised = query;
    normalised.query = std::string(trim_white_space(query.query));
    return normalised;
}

std::string leaderboard_encode_search(std::string_view text) {
    return intel_percent_encode(text);
}

std::string leaderboard_cache_key(LeaderboardQuery const& normalised) {
    return fmt::format("leaderboard-s{}-p{}-q{}", normalised.season.value_or(0),
                       std::max<std::int64_t>(normalised.page, 1), hex16(fnv1a_64(normalised.query)));
}

std::string leaderboard_url(std::string_view base, LeaderboardQuery const& normalised) {
    std::string url = fmt::format("{}{}?page={}&limit={}", base, leaderboard_feed_path, normalised.page,
                                  leaderboard_page_limit);
    if (normalised.season)
        url += fmt::format("&season={}", *normalised.season);
    if (!normalised.query.empty())
        url += "&q=" + leaderboard_encode_search(normalised.query);
    return url;
}

std::optional<std::string> leaderboard_answer_check(LeaderboardFeed const& feed,
                                                    LeaderboardQuery const& normalised) {
    if (!feed.pagination)
        return std::string("response omitted remote pagination");
    std::int64_t const expected = std::max<std::int64_t>(normalised.page, 1);
    if (feed.pagination->page != expected)
        return fmt::format("response page {} did not match requested page {}", feed.pagination->page,
                           expected);
    if (normalised.season) {
        bool matches = feed.season == normalised.season;
        for (auto const& entry : feed.entries)
            matches = matches && (!entry.season_number || entry.season_number == normalised.season);
        if (!matches)
            return std::string("response did not match the requested season");
    }
    if (trim_white_space(feed.q) != trim_white_space(normalised.query))
        return std::string("response did not match the requested search");
    return std::nullopt;
}

std::string clone_leaderboard_text(LeaderboardFeed const& feed) {
    return feed.updated_at;
}

std::string leaderboard_stable_id(LeaderboardEntry const& entry) {
    for (auto const* id : {&entry.id, &entry.player_id, &entry.steam_id})
        if (present(*id))
            return "source:" + **id;
    std::string composite;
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
    for (auto const* value : {&entry.total_xp, &entry.total_level, &entry.cash, &entry.gold_bars,
                              &entry.unlock_count, &entry.role_infantry, &entry.role_medic, &entry.role_recon,
                              &entry.role_support, &entry.role_driver, &entry.role_pilot})
        part(*value);
    return "composite:" + hex16(fnv1a_64(composite));
}

std::string leaderboard_display_name(LeaderboardEntry const& entry) {
    if (present(entry.username))
        return *entry.username;
    if (present(entry.ingame_name))
        return *entry.ingame_name;
    return "Unknown player";
}

} // namespace roost
