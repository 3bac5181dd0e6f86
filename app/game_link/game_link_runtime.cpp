/*
 * Moves the shared link state from step to step on behalf of one attempt, and turns it into the
 * status view and its JSON. An attempt is known by owner, account generation and operation id; a
 * change is made only while all three still match and the present state allows it. Beginning,
 * cancelling or resetting moves the operation id, so late results of older work are dropped
 * without having to be tracked down. Functions that take the runtime and an identity lock `link`
 * themselves, while those given a LinkState rely on the caller for that. Cancelling also reaches
 * the attempt's Steam session and wakes its watch.
 */
#include "app/game_link/game_link_runtime.hpp"

#include "app/game_link/game_steam_ticket.hpp"
#include "base/json_writer.hpp"

#include <fmt/format.h>
#include <thread>

namespace roost {

namespace {

template <typename... T>
bool holds_one_of(StoredLinkState const& state) {
    return (std::holds_alternative<T>(state) || ...);
}

// The current check and a further condition, then the change, under `link`.
template <typename Condition, typename Change>
LinkResult<bool> set_if(GameLinkRuntime& runtime, LinkAttemptIdentity const& attempt, Condition condition,
                        Change change) {
    // Held from the check to the end of the change, so no cancel or new attempt can slip in
    // between. An error means the lock could not be had; false means the attempt is stale or in
    // the wrong state, and nothing was changed.
    auto link = runtime.link.lock();
    if (!link)
        return std::unexpected(GameLinkFailureKind::storage());
    if (!game_link_is_current(**link, attempt) || !condition((*link)->state))
        return false;
    change(**link);
    return true;
}

} // namespace

CommandError game_link_storage_error() {
    return command_error_new("storage", "Local account connection data could not be updated.");
}

// The states in which no attempt is under way and a snapshot may replace what is shown. LinkError
// is not among them, so a snapshot does not wipe out an error.
bool link_state_resting(StoredLinkState const& state) {
    return holds_one_of<LinkIdle, LinkLinked, LinkNeedsRelink>(state);
}

std::string_view link_state_tag(StoredLinkState const& state) {
    // Indexed by the variant's position, so the order here must follow the alternatives of
    // StoredLinkState; a new alternative needs its tag at the same place.
    static constexpr std::string_view tags[] = {"idle",    "checkingSteam", "queued", "authenticating",
                                                "linking", "linked",        "error",  "needsRelink"};
    return tags[state.index()];
}

void LinkAttempt::notify_watch() {
    // Taking the mutex keeps the wake-up from falling between a waiter's look at its condition and
    // its going to sleep, where it would be lost.
    std::lock_guard lock(wake_mutex);
    wake.notify_all();
}

std::string game_link_failure_debug(GameLinkFailureKind const& kind) {
    using Kind = GameLinkFailureKind::Kind;
    switch (kind.kind) {
    case Kind::Cancelled:
        return "Cancelled";
    case Kind::QueueExpired:
        return "QueueExpired";
    case Kind::Throttled:
        return "Throttled";
    case Kind::Temporary:
        return "Temporary";
    case Kind::Failed:
        return fmt::format("Failed(\"{}\")", kind.code);
    case Kind::Storage:
        return "Storage";
    }
    return {};
}

Path GameLinkEnvironment::resolved_data_dir() const {
    return data_dir ? *data_dir : resolve_data_dir();
}

// Without a `spawn_task` the work runs on a detached thread that nobody joins, so the task must
// itself keep alive whatever it uses.
void GameLinkRuntime::spawn(std::move_only_function<void()> task) {
    if (spawn_task)
        spawn_task(std::move(task));
    else
        std::thread(std::move(task)).detach();
}

// With no owner signed in, no attempt is current, whatever the numbers say.
bool game_link_is_current(LinkState const& link, LinkAttemptIdentity const& attempt) {
    return link.owner && *link.owner == attempt.owner &&
           link.account_generation == attempt.account_generation && link.operation_id == attempt.operation_id;
}

LinkResult<bool> game_link_attempt_is_current(GameLinkRuntime& runtime, LinkAttemptIdentity const& attempt) {
    // A condition that always holds and an empty change make this a pure question. The answer can
    // be out of date once the lock is released, so a change must go through a setter that checks
    // again.
    return set_if(
        runtime, attempt, [](auto const&) { return true; }, [](LinkState&) {});
}

LinkResult<bool> game_link_set_queued(GameLinkRuntime& runtime, LinkAttemptIdentity const& attempt,
                                      std::optional<std::uint64_t> position,
                                      std::optional<std::uint64_t> eta_seconds, std::uint64_t since) {
    // LinkQueued is accepted as a starting point too, so that each new position or estimate can
    // overwrite the last.
    return set_if(
        runtime, attempt, [](auto const& s) { return holds_one_of<LinkCheckingSteam, LinkQueued>(s); },
        [&](LinkState& link) {
            link.state = LinkQueued{position, eta_seconds, since};
        });
}

LinkResult<bool> game_link_set_authenticating(GameLinkRuntime& runtime, LinkAttemptIdentity const& attempt) {
    // Reached straight from the Steam check when there was no queue to wait in, otherwise from the
    // queue.
    return set_if(
        runtime, attempt, [](auto const& s) { return holds_one_of<LinkCheckingSteam, LinkQueued>(s); },
        [](LinkState& link) { link.state = LinkAuthenticating{}; });
}

LinkResult<bool> game_link_set_linking(GameLinkRuntime& runtime, LinkAttemptIdentity const& attempt) {
    return set_if(
        runtime, attempt, [](auto const& s) { return holds_one_of<LinkAuthenticating>(s); },
        [](LinkState& link) { link.state = LinkLinking{}; });
}

LinkResult<bool> game_link_set_linked(GameLinkRuntime& runtime, LinkAttemptIdentity const& attempt,
                                      std::optional<std::uint64_t> fetched_at, std::string display_name) {
    // Only LinkLinking leads here, so an answer that arrives after a cancel or an error cannot
    // show the account as linked.
    return set_if(
        runtime, attempt, [](auto const& s) { return holds_one_of<LinkLinking>(s); },
        [&](LinkState& link) {
            link.state = LinkLinked{fetched_at, std::move(display_name)};
        });
}

LinkResult<bool> game_link_is_queued_or_linked(GameLinkRuntime& runtime, LinkAttemptIdentity const& attempt) {
    return set_if(
        runtime, attempt, [](auto const& s) { return holds_one_of<LinkQueued, LinkLinked>(s); },
        [](LinkState&) {});
}

bool game_link_set_error(LinkState& link, LinkAttemptIdentity const& attempt, std::string code,
                         std::string message) {
    // Resting states and an earlier error are left alone: the first error reported for an attempt
    // stays.
    if (!game_link_is_current(link, attempt) ||
        !holds_one_of<LinkCheckingSteam, LinkQueued, LinkAuthenticating, LinkLinking>(link.state))
        return false;
    link.state = LinkError{std::move(code), std::move(message)};
    return true;
}

LinkAttemptIdentity game_link_begin_attempt(LinkState& link, std::string owner, std::uint64_t generation) {
    // The new id is what makes the identities handed to earlier attempts stale. The identity
    // returned here must accompany every later change of this attempt.
    link.operation_id = next_game_link_operation_id(link.operation_id);
    link.owner = owner;
    link.account_generation = generation;
    link.state = LinkCheckingSteam{};
    return {std::move(owner), generation, link.operation_id};
}

bool game_link_cancel_attempt_state(LinkState& link, LinkAttemptIdentity const& attempt) {
    if (!game_link_is_current(link, attempt))
        return false;
    // Going idle alone would not be enough: game_link_attempt_is_current would still answer true
    // for the cancelled attempt.
    link.operation_id = next_game_link_operation_id(link.operation_id);
    link.state = LinkIdle{};
    return true;
}

// Unlike the cancel above, this asks for no identity and replaces owner and generation as well. An
// empty owner stands for nobody signed in.
void game_link_state_reset(LinkState& link, std::optional<std::string> owner, std::uint64_t generation) {
    link.operation_id = next_game_link_operation_id(link.operation_id);
    link.owner = std::move(owner);
    link.account_generation = generation;
    link.state = LinkIdle{};
}

void game_link_reset_for_unlink(GameLinkRuntime& runtime, LinkState& link, std::string owner,
                                std::uint64_t generation) {
    // `attempt` is taken while the caller works on the link state, the same order as in
    // game_link_status_read; taking them the other way round elsewhere could deadlock. If this
    // lock fails, the reset below still makes the attempt stale.
    if (auto attempt = runtime.attempt.lock(); attempt && **attempt)
        game_link_attempt_cancel(***attempt);
    game_link_state_reset(link, std::move(owner), generation);
}

bool game_link_apply_snapshot_state(LinkState& l, std::optional<std::string> const& owner,
                                    std::uint64_t generation, std::uint64_t operation_id,
                                    std::uint64_t sequence, bool resting, StoredLinkState new_state) {
    // The operation id shows that no attempt began and no reset happened since the snapshot was
    // asked for. The sequence must be strictly higher: after 7 was applied, 6 and another 7 are
    // refused and 8 is taken. A refused snapshot leaves the stored sequence as it was.
    if (!resting || !owner || !l.owner || *owner != *l.owner || l.account_generation != generation ||
        l.operation_id != operation_id || l.snapshot_sequence >= sequence || !link_state_resting(l.state) ||
        !link_state_resting(new_state))
        return false;
    l.snapshot_sequence = sequence;
    l.state = std::move(new_state);
    return true;
}

void game_link_attempt_cancel(LinkAttempt& attempt) {
    // The flag is set before the watch is woken, so that the watch finds it on waking. There may
    // be no Steam session yet, and then only the flag and the wake-up count.
    attempt.cancelled.store(true);
    if (auto session = attempt.steam_request.lock(); session && **session)
        (**session)->advance_cancel_counter();
    attempt.notify_watch();
}

std::expected<GameLinkStatusView, CommandError> game_link_status_read(GameLinkRuntime& runtime) {
    auto link = runtime.link.lock();
    if (!link)
        return std::unexpected(game_link_storage_error());
    // The link lock stays held until the return, so the copied state and `busy` belong to the same
    // moment.
    GameLinkStatusView view{.account_generation = (*link)->account_generation,
                            .operation_id = (*link)->operation_id,
                            .signed_in = (*link)->owner.has_value(),
                            .state = (*link)->state,
                            .unlink_pending = (*link)->removal_pending};
    auto attempt = runtime.attempt.lock();
    if (!attempt)
        return std::unexpected(game_link_storage_error());
    view.busy = **attempt != nullptr || runtime.unlinking.load();
    // The wait is an extra: if its lock fails, the view goes out without it, whereas a failure of
    // the two locks above is an error.
    if (auto backoff = runtime.steam_refusal.lock(); backoff && (*backoff)->retry_at) {
        auto const now = runtime.env.monotonic_clock->now();
        // Rounded up, so a wait still running never shows as 0: with 0.2 ms left the view says 1.
        // Once the time is reached the field stays empty.
        if (now < *(*backoff)->retry_at)
            view.steam_retry_in_ms = static_cast<std::uint64_t>(
                std::chrono::ceil<std::chrono::milliseconds>(*(*backoff)->retry_at - now).count());
    }
    return view;
}

std::string game_link_status_to_json(GameLinkStatusView const& view) {
    std::string out;
    json::Writer w(out);
    // An absent value is written as null, so the key is there either way.
    auto optional_u64 = [&](std::string_view key, std::optional<std::uint64_t> value) {
        if (value)
            w.member_u64(key, *value);
        else
            w.member_null(key);
    };
    w.begin_object();
    w.member_u64("accountGeneration", view.account_generation);
    w.member_u64("operationId", view.operation_id);
    w.member_bool("signedIn", view.signed_in);
    w.member_bool("busy", view.busy);
    w.key("state");
    w.begin_object();
    w.member("state", link_state_tag(view.state));
    // Only these three states carry further fields; the others are written as their tag alone.
    if (auto const* queued = std::get_if<LinkQueued>(&view.state)) {
        optional_u64("position", queued->position);
        optional_u64("etaSeconds", queued->eta_seconds);
        w.member_u64("since", queued->since);
    } else if (auto const* linked = std::get_if<LinkLinked>(&view.state)) {
        w.member("displayName", linked->display_name);
        optional_u64("fetchedAt", linked->fetched_at);
    } else if (auto const* error = std::get_if<LinkError>(&view.state)) {
        w.member("code", error->code);
        w.member("message", error->message);
    }
    w.end_object();
    w.member_bool("unlinkPending", view.unlink_pending);
    optional_u64("steamRetryInMs", view.steam_retry_in_ms);
    w.end_object();
    return out;
}

} // namespace roost
