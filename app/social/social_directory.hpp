#pragma once

// The two reads of the player directory (GET /api/v2/players): a page of
// the listed players, 50 at a time behind an opaque cursor, and the entries
// of given players, asked for in batches of 300 ids one after the other.
// Neither touches the social state: storing and the account check after the
// wait are the caller's. Any thread.

#include "app/social/social_records.hpp"
#include "base/command_error.hpp"
#include "base/http.hpp"

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace roost {

inline constexpr std::size_t kRosterPageSize = 50;
inline constexpr std::size_t kPlayerDetailsBatch = 300;

// A given page cursor: 1 to 768 ASCII letters, digits, "_" and "-"; else
// `bad_cursor` "That page cursor is invalid. Reload the list.". None is fine.
[[nodiscard]] std::expected<void, CommandError> check_page_cursor(std::optional<std::string_view> cursor);

// GET /api/v2/players?limit=50[&cursor=…].
[[nodiscard]] std::expected<PlayersWire, CommandError>
load_roster_page(http::Client& client, std::string_view service_base, std::string_view token,
                 std::optional<std::string_view> cursor);

// The players of every batch of GET /api/v2/players?ids=a,b,… in the order
// received, without a cursor; the first failing batch fails the whole call.
// No ids: an empty page without a request.
[[nodiscard]] std::expected<PlayersWire, CommandError> load_player_details(http::Client& client,
                                                                           std::string_view service_base,
                                                                           std::string_view token,
                                                                           std::span<std::string const> ids);

// Each player replaces the entry of its id in place or is appended.
void merge_roster_players(std::vector<Player>& items, std::span<Player const> players);

// The JSON-reading send with the `PlayersWire` reader.
[[nodiscard]] std::expected<PlayersWire, CommandError> parse_players_page(http::Client& client,
                                                                          http::Request const& request);

} // namespace roost
