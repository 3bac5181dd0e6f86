/*
 * Reads a players fixture from disk and lays it over the presence state in loopback runs.
 * load_social_qa_fixture tests the switch, reads the file and has parse_qa_state_file check it as
 * a whole, so the later steps can rely on known modes, known states and well-formed ids.
 * qa_roster_page_result then stands in for a directory answer, and commit_social_qa_fixture writes
 * the page states and the friends list. The functions that change the state take it by reference
 * and lock nothing, so the caller must hold the presence lock.
 */
#include "app/social/social_qa.hpp"

#include "app/links/deep_link_url.hpp"
#include "app/social/social_friends.hpp"
#include "base/fs.hpp"
#include "base/json_record.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <cstdlib>
#include <cstring>

namespace roost {

namespace {

// Only "friends-only" changes what the code here does, in commit_social_qa_fixture; the other
// modes just have to be known for the file to pass.
constexpr std::array<std::string_view, 7> qa_modes = {"empty",   "error",     "stale",       "cache",
                                                      "private", "directory", "friends-only"};
constexpr std::array<std::string_view, 4> qa_friends_states = {"ready", "stale", "error", "private"};
// Unlike the friends list, the roster cannot be "private"; a file that says so is refused.
constexpr std::array<std::string_view, 3> qa_roster_states = {"ready", "stale", "error"};

// The fixture is small; anything near this is not one.
constexpr std::uint64_t qa_file_limit = 4 * 1024 * 1024;

// A page may stand as an array that leaves off its last members.
template <class Page, class ReadItems>
consteval auto qa_page_record(std::string_view type_name, ReadItems read_items) {
    // Only the state must be given: the array ["ready"] reads as a ready page with no message and
    // no items.
    return json::record<Page>({.type_name = type_name, .short_array = json::ShortArray::TrailingDefaults},
                              json::required("state", &Page::state),
                              json::optional("message", &Page::message),
                              json::defaulted("items", &Page::items, read_items));
}

constexpr auto friends_page_record =
    qa_page_record<QaFriendsPage>("QaFriendsPage", deserialize_steam_friends);
constexpr auto roster_page_record = qa_page_record<QaRosterPage>("QaRosterPage", deserialize_player);

constexpr auto qa_file_record = json::record<QaStateFile>(
    {"QaStateFile"}, json::required("schemaVersion", &QaStateFile::schema_version),
    json::required("mode", &QaStateFile::mode),
    json::required("friends", &QaStateFile::friends, json::reader(friends_page_record)),
    json::required("roster", &QaStateFile::roster, json::reader(roster_page_record)));

bool one_of(std::string_view word, std::span<std::string_view const> words) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

bool is_loopback_fixture_host(std::string_view host) {
    if (host == "127.0.0.1" || host == "localhost")
        return true;
    // The size test comes first because front() and back() need a non-empty string, and a lone
    // bracket would make the length below wrap around. "[::1]" has size 5 and leaves the three
    // characters "::1".
    if (host.size() < 2 || host.front() != '[' || host.back() != ']')
        return false;
    // Any spelling of the IPv6 loopback.
    std::string inner(host.substr(1, host.size() - 2));
    in6_addr address{};
    // Comparing the 16 parsed bytes rather than the text lets "::1" and "0:0:0:0:0:0:0:1" both
    // match. inet_pton needs the terminating null, hence the std::string copy above.
    return inet_pton(AF_INET6, inner.c_str(), &address) == 1 &&
           std::memcmp(&address, &in6addr_loopback, sizeof address) == 0;
}

} // namespace

bool social_qa_fixtures_enabled(std::string_view service_base) {
    char const* flag = std::getenv("TARNOCKROOST_QA_FIXTURES");
    // An unset variable and values such as "true" both leave the fixtures off.
    if (!flag || std::string_view(flag) != "1")
        return false;
    auto url = parse_absolute_url(service_base);
    return url && url->scheme == "http" && url->host && is_loopback_fixture_host(*url->host);
}

std::optional<QaStateFile> parse_qa_state_file(std::string_view text) {
    auto file = json::decode_record(text, qa_file_record);
    if (!file)
        return std::nullopt;
    // The ids are checked whatever the page state, so a bad id in an "error" page still rejects
    // the whole file. Empty item lists pass.
    bool valid =
        file->schema_version == 1 && one_of(file->mode, qa_modes) &&
        one_of(file->friends.state, qa_friends_states) && one_of(file->roster.state, qa_roster_states) &&
        !friends_contain_invalid_id(file->friends.items) && !players_contain_invalid_id(file->roster.items);
    if (!valid)
        return std::nullopt;
    return std::move(*file);
}

std::optional<QaStateFile> load_social_qa_fixture(std::string_view service_base) {
    // The switch is tested before anything else, so without it neither the data folder nor the
    // file is looked at.
    if (!social_qa_fixtures_enabled(service_base))
        return std::nullopt;
    char const* dir = std::getenv("BASTION_DATA_DIR");
    // A relative path would depend on the working directory, so it counts as no folder.
    if (!dir || !Path(dir).is_absolute())
        return std::nullopt;
    auto text = read_file_bounded(Path(dir) / kQaStateFileName, qa_file_limit);
    if (!text)
        return std::nullopt;
    return parse_qa_state_file(*text);
}

std::expected<PlayersWire, CommandError> qa_roster_page_result(QaRosterPage const& page) {
    // Only "error" becomes a failure. A "stale" page still answers with its players, and its state
    // reaches the view through commit_social_qa_fixture.
    if (page.state == "error")
        return std::unexpected(command_error_new(
            "social_offline", page.message.value_or("The player directory is unavailable.")));
    return PlayersWire{.players = page.items, .next_cursor = std::nullopt};
}

void commit_social_qa_fixture(PresenceState& presence, QaStateFile const& fixture,
                              std::expected<PlayersWire, CommandError> const& friend_details) {
    // The roster's items are not written here; only the state and message are.
    if (fixture.mode != "friends-only") {
        presence.roster.state = fixture.roster.state;
        presence.roster.message = fixture.roster.message;
    }
    auto& friends = presence.friends;
    friends.state = fixture.friends.state;
    friends.message = fixture.friends.message;
    friends.next_cursor.reset();
    friends.items.clear();
    // The in-app fields are not in the fixture's wire entries, so they start at their defaults
    // until the merge below.
    for (auto const& wire : fixture.friends.items)
        friends.items.push_back(FriendEntry{wire.id, wire.name, wire.avatar, wire.steam_state, wire.game});
    // Three outcomes: "private" gives false, "ready" gives true, and "stale" or "error" clears the
    // value, since neither tells whether the list is visible.
    if (fixture.friends.state == "private")
        presence.friends_visible = false;
    else if (fixture.friends.state == "ready")
        presence.friends_visible = true;
    else
        presence.friends_visible.reset();
    // Must follow the rebuild of the list above, which would wipe merged values. When the details
    // failed, the friends stay without in-app presence.
    if (friend_details)
        merge_app_presence_into_friends(friends.items, friend_details->players);
}

void add_synthetic_steam_friend(PresenceState& presence) {
    // Both conditions are needed: a list that loaded and came back empty is no longer idle and
    // must stay empty.
    if (!presence.friends.items.empty() || presence.friends.state != kSocialPageIdle)
        return;
    auto other = std::find_if(presence.roster.items.begin(), presence.roster.items.end(),
                              [](Player const& player) { return !player.is_self; });
    // A roster that is empty or holds only the player leaves everything unchanged.
    if (other == presence.roster.items.end())
        return;
    FriendEntry entry{other->id, other->name, other->avatar, 1, std::string("TARNOCK")};
    entry.app_online = other->online;
    // An offline player keeps app_status unset, whatever status the roster gives.
    if (other->online)
        entry.app_status = other->status;
    presence.friends.state = "ready";
    presence.friends.message = "Synthetic Steam friend used by the disposable loopback capture.";
    presence.friends.next_cursor.reset();
    presence.friends.items = {std::move(entry)};
    presence.friends_visible = true;
}

} // namespace roost
