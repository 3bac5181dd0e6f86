#pragma once

// The players fixture of loopback capture runs. When the switch holds for
// the service base of a refresh cycle, the cycle reads
// `players-qa-state.json` from the data folder named by `BASTION_DATA_DIR`
// afresh, so an outside driver may rewrite it between cycles. A file that is
// missing or breaks any rule gives no fixture for that cycle, silently.
//
// Pure functions and one bounded file read; any thread.

#include "app/social/social_records.hpp"
#include "app/social/social_state.hpp"
#include "base/command_error.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace roost {

inline constexpr std::string_view kQaStateFileName = "players-qa-state.json";

struct QaRosterPage {
    std::string state;
    std::optional<std::string> message;
    std::vector<Player> items;
};

struct QaFriendsPage {
    std::string state;
    std::optional<std::string> message;
    std::vector<SteamFriendWire> items;
};

struct QaStateFile {
    std::uint8_t schema_version = 0;
    std::string mode;
    QaFriendsPage friends;
    QaRosterPage roster;
};

// True only when `TARNOCKROOST_QA_FIXTURES` is exactly "1" and the base is
// an http:// URL of 127.0.0.1, localhost or [::1] (any port and path).
[[nodiscard]] bool social_qa_fixtures_enabled(std::string_view service_base);

// The file's text as a fixture: an object of the four keys (or an array of
// them in the order schemaVersion, mode, friends, roster), then the rules
// in order: version 1, a known mode, known page states, every item id a
// Steam id. Nothing when any of it fails.
[[nodiscard]] std::optional<QaStateFile> parse_qa_state_file(std::string_view text);

// The cycle's fixture: nothing unless the switch holds and `BASTION_DATA_DIR`
// is an absolute path holding a valid file.
[[nodiscard]] std::optional<QaStateFile> load_social_qa_fixture(std::string_view service_base);

// The fixture's roster page as a directory answer: its players without a
// cursor, or for the state "error" `social_offline` with the page's message
// ("The player directory is unavailable." without one).
[[nodiscard]] std::expected<PlayersWire, CommandError> qa_roster_page_result(QaRosterPage const& page);

// What a cycle under a fixture commits over its own lists: the directory's
// state and message (unless only the friends come from the file) and the
// whole friends list, whose in-app presence comes from `friend_details`.
void commit_social_qa_fixture(PresenceState& presence, QaStateFile const& fixture,
                              std::expected<PlayersWire, CommandError> const& friend_details);

// A loopback capture without a fixture still shows one Steam friend: while
// the friends list was never loaded and is empty, the directory's first
// other player becomes it.
void add_synthetic_steam_friend(PresenceState& presence);

} // namespace roost
