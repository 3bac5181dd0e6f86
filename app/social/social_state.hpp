#pragma once

// The shared state of the social service, registered once at start and taken
// by type by every social and squad-post command.
//
// It always describes one account generation of the desktop core: the
// presence state (discovery choice, status, lease, epoch, the friends,
// roster and invitation pages) and the squad-post state each carry the
// generation they belong to and are replaced whole, never patched, when the
// account changes. Work that waits on the network captures
// `presence_revision` and the account generation first and compares both
// after the wait, under the presence lock, before it stores anything; every
// account change and every discovery change advances the revision, so a late
// answer is dropped.
//
// Lock order: `presence` before `lfg_state`; the desktop core's lock and the
// settings lock are taken only briefly inside them, never the other way
// round. The two asynchronous mutexes may be held across a wait by their
// owners; the data-less locks serialise whole loads.

#include "app/social/social_client.hpp"
#include "app/squad_posts/lfg_state.hpp"
#include "base/command_error.hpp"
#include "base/http.hpp"
#include "base/sync.hpp"
#include "base/time.hpp"
#include "desktop-core/service.hpp"

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace roost {

class Shell;

// ---- records the web service sends ----

struct Player {
    std::string id;
    std::string name;
    std::optional<std::string> avatar;
    std::string status;
    bool is_self = false;
    bool online = false;
    std::optional<std::int64_t> last_seen_at;

    friend bool operator==(Player const&, Player const&) = default;
};

struct FriendEntry {
    std::string id;
    std::string name;
    std::optional<std::string> avatar;
    std::uint8_t steam_state = 0;
    std::optional<std::string> game;
    bool app_online = false;
    std::optional<std::string> app_status;
    bool is_self = false;

    friend bool operator==(FriendEntry const&, FriendEntry const&) = default;
};

struct InvitePerson {
    std::string id;
    std::string name;
    std::optional<std::string> avatar;

    friend bool operator==(InvitePerson const&, InvitePerson const&) = default;
};

struct Invite {
    std::string id;
    InvitePerson sender;
    InvitePerson recipient;
    std::string status;
    std::optional<std::string> room_code;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
    std::int64_t expires_at = 0;
    std::int64_t revision = 0;

    friend bool operator==(Invite const&, Invite const&) = default;
};

// ---- the presence state ----

inline constexpr std::string_view kSocialPageIdle = "idle";

template <typename Item>
struct SocialPage {
    std::string state{kSocialPageIdle};
    std::vector<Item> items;
    std::optional<std::string> next_cursor;
    std::optional<std::string> message;

    friend bool operator==(SocialPage const&, SocialPage const&) = default;
};

struct PresenceState {
    std::uint64_t account_generation = 0;
    // Shown as `requestId`; wraps past the largest value to 1, never 0.
    std::uint64_t request_id = 0;
    // The discovery choice for this account: none until it is taken from
    // the `presenceVisibility` setting.
    std::optional<bool> listed;
    bool visible = false;
    std::string status{"available"};
    std::optional<std::string> lease_id;
    std::optional<std::uint64_t> epoch;
    std::optional<std::int64_t> lease_expires_at;
    std::optional<std::string> loaded_cursor;
    SocialPage<FriendEntry> friends;
    std::optional<bool> friends_visible;
    SocialPage<Player> roster;
    SocialPage<Invite> incoming;
    SocialPage<Invite> outgoing;
    std::optional<std::string> message;
    // Unix milliseconds of the last stored friends answer.
    std::uint64_t friends_updated_ms = 0;
    // The two interval marks are read off the monotonic clock (milliseconds
    // since its epoch, at least 1), so a wall clock set back never holds a
    // load off; 0 means never.
    std::uint64_t friends_requested_ms = 0;
    std::uint64_t roster_ok_ms = 0;
    std::uint32_t refresh_failures = 0;
    std::uint32_t roster_failures = 0;

    friend bool operator==(PresenceState const&, PresenceState const&) = default;
};

[[nodiscard]] PresenceState presence_state_default();

// The newest Steam friends outcome and the load generation it belongs to.
struct FriendsOutcome {
    std::optional<std::expected<void, CommandError>> result;
    std::uint64_t generation = 0;
};

// The time sources of the social service: the wall clock for what the
// service's times are compared with (invitation expiry), the monotonic clock
// for intervals (the friends minute, the roster's ten seconds, the refresh
// waits) and the sleeper between refresh cycles. Tests inject manual ones.
struct SocialClocks {
    WallClock const* wall = &system_wall_clock();
    MonotonicClock const* monotonic = &system_monotonic_clock();
    Sleeper* sleeper = &system_sleeper();

    // Milliseconds of the monotonic clock, never 0 (0 stands for never).
    [[nodiscard]] std::uint64_t monotonic_ms() const;
    [[nodiscard]] std::uint64_t wall_ms() const { return unix_millis_now(*wall); }
};

class SocialRefreshTask;

// Told, on the worker that saw it, that the web service refused a call of
// the account of `generation` as an unknown or expired session (the sign-in
// side checks it and ends the session). Blocks.
using SessionRefused = std::function<void(Shell& app, DesktopState& desktop, std::uint64_t generation)>;

struct SocialStateOptions {
    // Settings of the social client other than its time-out and cap
    // (trusted CA files in tests).
    http::ClientOptions http;
    SocialClocks clocks;
    SessionRefused session_refused;
};

class SocialState {
public:
    // `social_unavailable` "Social service could not start." when the HTTP
    // client cannot be built.
    [[nodiscard]] static std::expected<std::shared_ptr<SocialState>, CommandError>
    create(SocialStateOptions options = {});

    SocialState(SocialState const&) = delete;
    SocialState& operator=(SocialState const&) = delete;
    // Stops the refresh task if it still runs.
    ~SocialState();

    // Shared and safe to use from many tasks at once.
    [[nodiscard]] http::Client& social_client() { return *m_client; }

    Watch<FriendsOutcome> friends_watch;
    // Serialises the compare-and-store of `publish_friends_result`.
    std::mutex friends_publish_lock;
    AsyncLock lfg_load_lock;
    AsyncMutex<PresenceState> presence{presence_state_default()};
    AsyncMutex<LfgState> lfg_state{lfg_state_default()};
    std::atomic<std::uint64_t> presence_revision{1};
    AsyncLock friends_load_lock;
    std::atomic<std::uint64_t> friends_generation{0};
    std::atomic<bool> refresh_started{false};
    SocialClocks const clocks;
    SessionRefused const session_refused;
    // The running refresh task (start_social_refresh_task); set once by its starter.
    std::unique_ptr<SocialRefreshTask> refresh_task;

private:
    SocialState(std::unique_ptr<http::Client> client, SocialClocks clocks, SessionRefused session_refused);
    std::unique_ptr<http::Client> m_client;
};

// The setup hook's constructor.
[[nodiscard]] std::expected<std::shared_ptr<SocialState>, CommandError>
social_state_new(SocialStateOptions options = {});

// Fine while the desktop core's account generation still equals
// `expected_generation` (signed in or not); otherwise `stale_account`
// "Account changed while <action>.". The lock error passes through.
[[nodiscard]] std::expected<void, CommandError>
social_check_account(DesktopState& desktop, std::uint64_t expected_generation, std::string_view action);

// Replaces the state by its defaults for `generation` unless it already
// belongs to it. The caller holds the presence lock.
void reset_social_for_account(PresenceState& presence, std::uint64_t generation);

// Settles the discovery choice once per account: a state of another
// generation is reset first; a choice already taken stays; otherwise the
// stored `presenceVisibility` is taken (none counts as listed), and a listed
// choice makes a fresh lease id, clears the epoch and sets `visible`.
// The caller holds the presence lock.
void prepare_social_discovery(PresenceState& presence, std::uint64_t account_generation,
                              std::optional<bool> stored_choice);

// Hands a session refusal among a command's errors to `session_refused`,
// for the account signed in now. Other errors change nothing. Blocks.
void social_note_refusal(Shell& app, DesktopState& desktop, SocialState& social, CommandError const& error);

// What every stored change does to the view counter.
void advance_social_request_id(PresenceState& presence);

// "in_squad" while the user is a member of the joined room (the room names
// the local member and lists it), squad assigned or not; else (no room, not
// listed, a poisoned core) "available".
[[nodiscard]] std::string derive_presence_status(DesktopState& desktop);

// Folds `invitations` into `items` in their order: an item of the same id
// is replaced in place, any other invitation is appended.
void upsert_invitations(std::vector<Invite>& items, std::span<Invite const> invitations);

// Plus 1; after the largest value comes 1, never 0.
[[nodiscard]] constexpr std::uint64_t next_social_request_id(std::uint64_t value) {
    return value == UINT64_MAX ? 1 : value + 1;
}

} // namespace roost
