#pragma once

// The account part of the desktop core and the guards against stale work.
//
// Slow work (network fetches, long computations) never runs under the core
// lock. An operation copies what it needs under the lock (a ticket, an
// identity, a generation), releases it, works, locks again and runs the
// matching check before it applies anything: a result that outlived an
// account switch, or that a newer request of its kind replaced, is refused.
// Everything handed out is a copy, so serialising and emitting happen after
// the lock is released.

#include "app-native/auth.hpp"
#include "base/command_error.hpp"
#include "desktop-core/service.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace roost {

struct LinkIdentity {
    std::string steam_id;
    std::string session_token;
    std::uint64_t account_generation = 1;
    friend bool operator==(LinkIdentity const&, LinkIdentity const&) = default;
};

struct RequestTicket {
    std::uint64_t account_generation = 1;
    std::uint64_t request_generation = 1;
    friend bool operator==(RequestTicket const&, RequestTicket const&) = default;
};

// ---- account copies ----

[[nodiscard]] SessionView copy_account_snapshot(DesktopCore const& core);
[[nodiscard]] std::expected<SessionView, CommandError> current_account_snapshot(DesktopState& state);
// Absent unless both the account and its token are present.
[[nodiscard]] std::expected<std::optional<LinkIdentity>, CommandError>
account_link_identity(DesktopState& state);
[[nodiscard]] std::expected<std::optional<std::string>, CommandError>
account_session_token(DesktopState& state);

// ---- request staleness ----

// Advances (or enters at 1) the kind's newest generation and gives the ticket.
[[nodiscard]] std::expected<RequestTicket, CommandError> note_latest_request(DesktopState& state,
                                                                             std::string_view kind);
// Under the caller's lock: stale_account when the account switched since the
// ticket, else stale_request unless the ticket is the kind's newest.
[[nodiscard]] std::expected<void, CommandError>
stale_request_error(DesktopCore const& core, std::string_view kind, RequestTicket const& ticket);
// Under the caller's lock: stale_account when the account switched, else
// stale_operation unless the loadout's in-flight cloud entry carries the
// token; a matching entry is removed.
[[nodiscard]] std::expected<void, CommandError> stale_operation_error(DesktopCore& core,
                                                                      std::string_view loadout_id,
                                                                      std::uint64_t account_generation,
                                                                      std::uint64_t operation_token);
[[nodiscard]] CommandError invalid_request_error(std::string_view message);

// ---- the game account's guards ----

// Under the caller's lock: superseded "The signed-in account changed." unless
// the account generation still equals the expected one and the account with
// its token is still there (and, when a Steam id is given, is that account).
[[nodiscard]] std::expected<void, CommandError> account_unchanged(DesktopCore const& core,
                                                                  std::uint64_t expected_generation,
                                                                  std::optional<std::string_view> steam_id);

// Stores the observed progression built from a game-account result, unless
// the account changed since the request started.
[[nodiscard]] std::expected<void, CommandError> ensure_account_unchanged(DesktopState& state,
                                                                         std::uint64_t expected_generation,
                                                                         ObservedProgression observed);

// Runs the game link's step under the core lock, only for an unchanged account.
template <class Operation>
auto ensure_account_unchanged_start(DesktopState& state, std::string_view steam_id,
                                    std::uint64_t expected_generation, Operation&& begin)
    -> std::expected<std::invoke_result_t<Operation&, DesktopCore&>, CommandError> {
    auto core = TRY(state.lock_desktop_core());
    TRY(account_unchanged(*core, expected_generation, steam_id));
    if constexpr (std::is_void_v<std::invoke_result_t<Operation&, DesktopCore&>>) {
        begin(*core);
        return {};
    } else {
        return begin(*core);
    }
}

template <class Operation>
std::expected<void, CommandError>
ensure_account_unchanged_unlink(DesktopState& state, std::string_view steam_id,
                                std::uint64_t expected_generation, Operation&& reset) {
    auto core = TRY(state.lock_desktop_core());
    TRY(account_unchanged(*core, expected_generation, steam_id));
    reset(*core);
    return {};
}

// ---- avatar ----

// The text unchanged when it is an https URL whose host is the CDN domain or
// one of its subdomains (ASCII case ignored); absent otherwise.
[[nodiscard]] std::optional<std::string> check_avatar_url(std::string_view url, std::string_view cdn_domain);

// ---- room copy ----

[[nodiscard]] std::expected<RoomView, CommandError> core_room_snapshot(DesktopState& state);

// ---- account switch ----

// Under the caller's core lock: puts another owner's data in place. The room
// goes idle with a new room generation, the library changes owner and takes
// `loaded` (a failed load leaves an empty read-only library), the builder
// gets a fresh draft, the account generation advances and the room timeline
// is reset to the new generations, the request map and the optimizer's
// candidates are dropped, the observed progression starts over, and the
// owner's manual progression is loaded under
// the intelligence lock. The account and its token are the caller's to set.
// Gives the first deferred failure: a poisoned intelligence lock
// ("Intelligence state is unavailable."), else the library load's.
[[nodiscard]] std::optional<CommandError>
core_switch_account_data(DesktopState& state, DesktopCore& core, std::optional<std::string_view> owner,
                         std::expected<LibraryLoad, LibraryError> loaded);

} // namespace roost
