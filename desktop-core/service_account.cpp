/*
 * Hands out copies of the account state and decides whether the result of slow work may still be
 * applied. Work notes a generation or token when it begins, and the checks compare it with the
 * core's present values when it comes back. An account switch replaces the owner's data and
 * advances the account generation, which is what makes earlier tickets fail. Functions given only
 * a DesktopState take the core lock themselves and must not be called with it held; those given a
 * DesktopCore rely on the caller's lock.
 */
#include "desktop-core/service_account.hpp"

#include "base/text.hpp"
#include "desktop-core/service_library.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/scheme.hpp>

namespace roost {

namespace {

CommandError plain_error(std::string_view code, std::string_view message) {
    return command_error_new(code, message);
}

} // namespace

// signed_in follows from the account alone, not from the token. The clock offset is left to the
// caller, because it is not part of the core.
SessionView copy_account_snapshot(DesktopCore const& core) {
    SessionView view;
    view.account = core.account;
    view.account_generation = core.account_generation;
    view.signed_in = core.account.has_value();
    return view;
}

std::expected<SessionView, CommandError> current_account_snapshot(DesktopState& state) {
    auto core = TRY(state.lock_desktop_core());
    SessionView view = copy_account_snapshot(*core);
    view.clock_offset = state.service_clock().offset();
    return view;
}

std::expected<std::optional<LinkIdentity>, CommandError> account_link_identity(DesktopState& state) {
    auto core = TRY(state.lock_desktop_core());
    // Having no identity is a success with an empty value, distinct from the error of a poisoned
    // core.
    if (!core->account || !core->session_token)
        return std::optional<LinkIdentity>();
    return std::optional<LinkIdentity>(
        LinkIdentity{core->account->id, *core->session_token, core->account_generation});
}

std::expected<std::optional<std::string>, CommandError> account_session_token(DesktopState& state) {
    auto core = TRY(state.lock_desktop_core());
    return core->session_token;
}

// The first call for a kind gives request generation 1 and the next gives 2, from which point the
// ticket holding 1 is stale.
std::expected<RequestTicket, CommandError> note_latest_request(DesktopState& state, std::string_view kind) {
    auto core = TRY(state.lock_desktop_core());
    auto [entry, inserted] = core->latest_requests.try_emplace(std::string(kind), 1);
    // try_emplace leaves an existing entry as it was, so only that case advances; a new entry
    // already holds its 1.
    if (!inserted)
        entry->second = next_generation(entry->second);
    return RequestTicket{core->account_generation, entry->second};
}

std::expected<void, CommandError> stale_request_error(DesktopCore const& core, std::string_view kind,
                                                      RequestTicket const& ticket) {
    // The request number alone is not enough: a switch empties latest_requests and numbering
    // restarts at 1. A ticket with account generation 3 and request 1 could then match a new entry
    // of 1, and only 3 against 4 tells them apart.
    if (ticket.account_generation != core.account_generation)
        return std::unexpected(
            plain_error("stale_account", "Account changed while the operation was running."));
    auto const newest = core.latest_requests.find(std::string(kind));
    // A kind with no entry counts as stale. Equality is tested rather than order, so the wrap from
    // the largest value to 1 does no harm.
    if (newest == core.latest_requests.end() || newest->second != ticket.request_generation)
        return std::unexpected(plain_error("stale_request", "A newer request replaced this response."));
    return {};
}

std::expected<void, CommandError> stale_operation_error(DesktopCore& core, std::string_view loadout_id,
                                                        std::uint64_t account_generation,
                                                        std::uint64_t operation_token) {
    // Tested before the lookup, so a response for the previous account cannot use up an entry of
    // the present one.
    if (account_generation != core.account_generation)
        return std::unexpected(
            plain_error("stale_account", "Account changed while the operation was running."));
    // A match consumes the entry, so this check succeeds once per token; repeating it for the same
    // operation would report stale_operation.
    if (!cloud_pending_op_lookup(core.library, loadout_id, operation_token))
        return std::unexpected(
            plain_error("stale_operation", "A newer loadout operation replaced this response."));
    return {};
}

CommandError invalid_request_error(std::string_view message) {
    return plain_error("invalid_request", message);
}

std::expected<void, CommandError> account_unchanged(DesktopCore const& core,
                                                    std::uint64_t expected_generation,
                                                    std::optional<std::string_view> steam_id) {
    // A matching generation is not enough: the token and the account must both still be there.
    // Without a Steam id only the id comparison is skipped.
    bool const unchanged = expected_generation == core.account_generation && core.session_token &&
                           core.account && (!steam_id || core.account->id == *steam_id);
    if (!unchanged)
        return std::unexpected(plain_error("superseded", "The signed-in account changed."));
    return {};
}

// The check and the store share one hold of the lock, so no account switch can slip in between
// them.
std::expected<void, CommandError> ensure_account_unchanged(DesktopState& state,
                                                           std::uint64_t expected_generation,
                                                           ObservedProgression observed) {
    auto core = TRY(state.lock_desktop_core());
    TRY(account_unchanged(*core, expected_generation, std::nullopt));
    core->observed_progression = std::move(observed);
    return {};
}

std::optional<std::string> check_avatar_url(std::string_view url, std::string_view cdn_domain) {
    // 1. Parse.
    auto parsed = boost::urls::parse_uri(url);
    if (!parsed)
        return std::nullopt;
    // 2. Host, folded.
    if (!parsed->has_authority())
        return std::nullopt;
    // Host names ignore ASCII case, so both sides are folded before they are compared.
    std::string const host = ascii_lowercase(parsed->host());
    if (host.empty())
        return std::nullopt;
    // 3. Scheme.
    if (parsed->scheme_id() != boost::urls::scheme::https)
        return std::nullopt;
    // 4. The domain itself, or a subdomain of it at any depth.
    std::string const domain = ascii_lowercase(cdn_domain);
    // Every text ends with an empty one, so an empty domain has to be refused before the suffix
    // test.
    if (domain.empty())
        return std::nullopt;
    bool const same = host == domain;
    // The dot keeps out hosts that merely end in the same letters. For the domain cdn.example (11
    // characters), a.cdn.example (13) has its dot at index 13 - 11 - 1 = 1 and passes, while
    // mycdn.example has "y" there and fails. The size test keeps the index in range and asks for
    // at least one character before the dot.
    bool const below = host.size() > domain.size() + 1 && host.ends_with(domain) &&
                       host[host.size() - domain.size() - 1] == '.';
    if (!same && !below)
        return std::nullopt;
    // 5. The given text, not the normalised URL.
    return std::string(url);
}

// The room view is built while the guard is held, and the caller gets it after the lock is
// released.
std::expected<RoomView, CommandError> core_room_snapshot(DesktopState& state) {
    auto core = TRY(state.lock_desktop_core());
    return room_view(core->room);
}

// The library records arrive already loaded. `state` serves for the catalog, the store root and
// the intelligence lock; locking the core through it here would block on the caller's own lock.
std::optional<CommandError> core_switch_account_data(DesktopState& state, DesktopCore& core,
                                                     std::optional<std::string_view> owner,
                                                     std::expected<LibraryLoad, LibraryError> loaded) {
    // a. The room goes idle under a new generation.
    core.room_sender.reset();
    room_state_reset_idle(core.room);
    // b. The library changes owner and takes the new owner's records.
    library_switch_owner(core.library, owner);
    // A failure is kept and not returned at once, so that the draft, generations and requests of
    // the previous owner are still replaced.
    std::optional<CommandError> library_failure = library_install_load(core.library, std::move(loaded));
    // c. A fresh draft.
    core.builder = builder_session_new_draft(state.catalog());
    // d. Generations.
    core.account_generation = next_generation(core.account_generation);
    // Has to follow both the room reset and the account generation's advance, or the timeline
    // would be bound to outdated numbers.
    room_timeline_reset(core.room_timeline, core.account_generation, core.room.generation);
    // e. Work of the previous account.
    core.latest_requests.clear();
    core.optimizer_candidates.reset();
    // f.
    core.observed_progression = initial_progression_status();
    // g. Manual progression of the new owner, inside the core lock.
    auto intelligence = state.intelligence().lock();
    // The intelligence lock is taken inside the core lock; code taking the two in the opposite
    // order could deadlock with this. A poisoned lock hides any library failure, and the steps
    // above stay applied.
    if (!intelligence)
        return command_error_new("state_unavailable", "Intelligence state is unavailable.");
    intel_manual_progress_load(**intelligence, owner, state.store_root());
    return library_failure;
}

} // namespace roost
