/*
 * Reads player entries from the service and folds them into an existing list. Both loaders send a
 * GET to the same path and decode it with the same reader: one asks for a single page behind a
 * checked cursor, the other splits its ids into batches and joins the answers. Nothing is kept
 * between calls, and the merge touches only the vector it is given.
 */
#include "app/social/social_directory.hpp"

#include "app/social/social_client.hpp"
#include "base/text.hpp"

#include <algorithm>
#include <unordered_map>

namespace roost {

std::expected<void, CommandError> check_page_cursor(std::optional<std::string_view> cursor) {
    if (!cursor)
        return {};
    // A cursor that is present but empty is refused, whereas an absent one has already passed. The
    // ranges are spelled out, so the result does not depend on the locale.
    bool ok = !cursor->empty() && cursor->size() <= 768;
    for (char c : *cursor)
        ok = ok && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '-');
    if (!ok)
        return std::unexpected(
            command_error_new("bad_cursor", "That page cursor is invalid. Reload the list."));
    return {};
}

// Known players keep their position and new ones go to the end: items A, B merged with a page B2,
// C, where B2 has the id of B, become A, B2, C.
void merge_roster_players(std::vector<Player>& items, std::span<Player const> players) {
    // Where each id stands (its first entry), so a page merges in one pass.
    std::unordered_map<std::string, std::size_t> at;
    at.reserve(items.size() + players.size());
    for (std::size_t i = 0; i < items.size(); ++i)
        at.emplace(items[i].id, i);
    for (auto const& player : players) {
        // The size is read before push_back, so it is the index the new player is about to get. An
        // id repeated within the page therefore finds that index, and its later entry overwrites
        // the earlier one.
        auto [place, added] = at.emplace(player.id, items.size());
        if (added)
            items.push_back(player);
        else
            items[place->second] = player;
    }
}

std::expected<PlayersWire, CommandError> parse_players_page(http::Client& client,
                                                            http::Request const& request) {
    return social_send_json(client, request, read_players_wire);
}

std::expected<PlayersWire, CommandError> load_roster_page(http::Client& client, std::string_view service_base,
                                                          std::string_view token,
                                                          std::optional<std::string_view> cursor) {
    // Checked before the URL is built, so a bad cursor costs no request.
    TRY(check_page_cursor(cursor));
    auto url = TRY(social_service_url(service_base, "/api/v2/players"));
    url += "?limit=" + std::to_string(kRosterPageSize);
    if (cursor)
        url += "&cursor=" + form_urlencode(*cursor);
    return parse_players_page(client,
                              social_build_request(http::Method::Get, std::move(url), token, std::nullopt));
}

std::expected<PlayersWire, CommandError> load_player_details(http::Client& client,
                                                             std::string_view service_base,
                                                             std::string_view token,
                                                             std::span<std::string const> ids) {
    PlayersWire all;
    for (std::size_t start = 0; start < ids.size(); start += kPlayerDetailsBatch) {
        // The minimum keeps the last batch inside the span: 650 ids give batches starting at 0,
        // 300 and 600 with 300, 300 and 50 ids.
        auto batch = ids.subspan(start, std::min(kPlayerDetailsBatch, ids.size() - start));
        std::string joined;
        for (auto const& id : batch) {
            if (!joined.empty())
                joined += ',';
            joined += id;
        }
        auto url = TRY(social_service_url(service_base, "/api/v2/players"));
        url += "?ids=" + form_urlencode(joined);
        auto page = TRY(parse_players_page(
            client, social_build_request(http::Method::Get, std::move(url), token, std::nullopt)));
        for (auto& player : page.players)
            all.players.push_back(std::move(player));
    }
    return all;
}

} // namespace roost
