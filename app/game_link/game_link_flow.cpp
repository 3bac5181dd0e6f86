/*
 * Carries one attempt to link a game account from the first local checks to the stored link. The
 * flow runs its stages in order: preflight, a Steam session, a trial ticket, the login queue, a
 * second ticket, the game login and the service link. Between stages it checks that the stored
 * state still belongs to the attempt, while a watch thread breaks off waits and transfers once the
 * attempt is dead. Files are touched only under the link lock and then the desktop core lock.
 * Errors travel up as failure kinds, and a superseded or cancelled attempt ends as cancelled.
 */
#include "app/game_link/game_link_flow.hpp"

#include "app/game_link/game_link_queue.hpp"
#include "app/game_link/game_link_unlink.hpp"
#include "app/game_link/game_process.hpp"
#include "app/game_link/game_steam_ticket.hpp"
#include "base/json_writer.hpp"
#include "base/log.hpp"

#include <fmt/format.h>

namespace roost {

namespace {

using Failure = GameLinkFailureKind;
using FailureKind = GameLinkFailureKind::Kind;

// A place read back from disk is given this delay before its first poll, since no delay is taken
// from the file. It lies within the 15 to 120 s that the queue loop allows.
constexpr std::uint64_t kResumedFirstDelayMs = 60'000;
constexpr std::uint64_t kPauseAfterFailureMs = 60'000;

std::unexpected<Failure> cancelled() {
    return std::unexpected(Failure::cancelled());
}
std::unexpected<Failure> failed(std::string_view code) {
    return std::unexpected(Failure::failed(code));
}

// The kind decides what the queue loop does: Temporary and Throttled keep the place and try again
// later, QueueExpired asks for a new place, and the rest end the attempt. Outside the queue loop
// each of these kinds ends the flow.
Failure protocol_failure(GameProtocolError error) {
    switch (error) {
    case GameProtocolError::Transport:
    case GameProtocolError::Timeout:
    case GameProtocolError::ServerError:
        return {FailureKind::Temporary, {}};
    case GameProtocolError::TooManyRequests:
        return {FailureKind::Throttled, {}};
    case GameProtocolError::Rejected:
        return {FailureKind::QueueExpired, {}};
    case GameProtocolError::Cancelled:
        return Failure::cancelled();
    default:
        return Failure::failed("protocol_error");
    }
}

// "Check": the stored state must still be the attempt's.
LinkResult<void> check(LinkFlowContext& context) {
    auto current = game_link_attempt_is_current(*context.runtime, context.attempt->identity);
    if (!current)
        return std::unexpected(current.error());
    if (!*current)
        return cancelled();
    return {};
}

// A setter's Ok(false) ends the flow as Cancelled.
LinkResult<void> applied(LinkResult<bool> result) {
    if (!result)
        return std::unexpected(result.error());
    if (!*result)
        return cancelled();
    return {};
}

// One step under the attempt watch: not started for a dead attempt, and its
// result thrown away when the attempt died meanwhile.
template <typename Step>
auto game_link_run_cancellable(LinkFlowContext& context, Step&& step) -> decltype(step()) {
    // The watch only looks once per tick, so the attempt is also checked directly here; a death
    // since the last tick is then noticed before the step starts.
    if (context.watch->fired() || !game_link_attempt_alive(context))
        return cancelled();
    auto result = step();
    if (context.watch->fired() || !game_link_attempt_alive(context))
        return cancelled();
    return result;
}

// The log line of a failed service request; one that the attempt's end
// abandoned (a cancel, an unlink, a sign-out) was cancelled, not failed.
void log_request_failure(LinkFlowContext const& context, std::string_view what, GameApiError const& error) {
    // Goes by the watch and not by the error, because a transfer broken off by the watch also
    // comes back as an error.
    if (context.watch->fired())
        append_app_log(fmt::format("game_link {} cancelled", what));
    else
        append_app_log(fmt::format("game_link {} failed: {}", what, game_api_error_debug(error)));
}

// A pause that ends early once the watch fires.
void game_link_wait(LinkFlowContext& context, std::uint64_t ms) {
    // Returns without a word on why the pause ended, so callers check the attempt again
    // afterwards.
    if (context.watch->fired())
        return;
    (void)context.runtime->env.sleeper->sleep_for(std::chrono::milliseconds(ms), context.watch->stop());
}

Path data_dir_of(LinkFlowContext const& context) {
    return context.runtime->env.resolved_data_dir();
}

GameLinkUnlinkOptions unlink_options_of(GameLinkRuntime const& runtime) {
    GameLinkUnlinkOptions options;
    options.data_dir = runtime.env.data_dir;
    options.api = runtime.env.api;
    return options;
}

// Has no success path: the result is always a failure, so wrapping the call in TRY leaves the
// calling function.
LinkResult<void> steam_failure(SteamTicketError error) {
    auto code = steam_ticket_link_code(error);
    append_app_log(
        fmt::format("game_link steam step failed: {} -> {}", steam_ticket_error_text(error), code));
    return failed(code);
}

// Whether an earlier refusal's pause still runs.
bool steam_refusal_pending(GameLinkRuntime& runtime) {
    // If the lock cannot be had, no pause is assumed and the helper may run. The pause is over at
    // the very moment retry_at is reached.
    auto backoff = runtime.steam_refusal.lock();
    return backoff && (*backoff)->retry_at && runtime.env.monotonic_clock->now() < *(*backoff)->retry_at;
}

// After a helper run: a refusal lengthens the pause, any other answer of
// Steam ends it.
void steam_refusal_note(GameLinkRuntime& runtime, bool refused) {
    auto backoff = runtime.steam_refusal.lock();
    if (!backoff)
        return;
    auto& state = **backoff;
    if (!refused) {
        // Clears the count together with the time, so the next refusal starts again from the
        // shortest pause.
        state = {};
        return;
    }
    // The count stops at 32, which keeps it from growing without end; beyond 8 it no longer
    // changes the pause.
    state.refusals = std::min<std::uint32_t>(state.refusals + 1, 32);
    std::chrono::seconds pause = kSteamRefusalPauseCap;
    // The pause doubles with each refusal: the first gives 1 times kSteamRefusalFirstPause, the
    // second 2 times, the fourth 8 times and the eighth 128 times, each cut to the cap. From the
    // ninth on the cap applies directly, so the shift never grows past 7 bits.
    if (state.refusals <= 8)
        pause = std::min(pause, kSteamRefusalFirstPause * (1 << (state.refusals - 1)));
    state.retry_at = runtime.env.monotonic_clock->now() + pause;
    append_app_log(
        fmt::format("game_link steam refused the connection; next helper run in {} s", pause.count()));
}

// The game client closed, through the environment's /proc.
LinkResult<void> game_client_closed(LinkFlowContext& context, bool log_as_steam_step) {
    // A check that fails is reported as its own error and not taken as "closed", so the flow does
    // not go on while the game may be running.
    auto running = game_process_check(is_game_client_process, context.runtime->env.proc_root);
    if (!running)
        return log_as_steam_step ? steam_failure(SteamTicketError::ProcessCheckFailed)
                                 : failed("process_check_failed");
    if (*running) {
        if (log_as_steam_step)
            return steam_failure(SteamTicketError::GameRunning);
        append_app_log("game_link preflight: game_running");
        return failed("game_running");
    }
    return {};
}

// With the link lock held and then the desktop core's: the attempt current,
// not cancelled, and its account still signed in. Runs `operation` there.
template <typename Operation>
LinkResult<bool> under_owner_locks(LinkFlowContext& context, Operation&& operation) {
    // The checks and the operation share one scope with both guards, so neither the link state nor
    // the signed-in account can change under these locks between the last check and the file
    // access. Keep the order link, then core: taking them the other way round elsewhere could
    // deadlock.
    auto& attempt = context.attempt->identity;
    auto link = context.runtime->link.lock();
    if (!link)
        return std::unexpected(Failure::storage());
    if (!game_link_is_current(**link, attempt) || context.attempt->cancelled.load())
        return cancelled();
    auto core = context.desktop->lock_desktop_core();
    if (!core)
        return cancelled();
    // The generation is compared as well as the id, so signing out and back in to the same account
    // still ends an attempt begun before it.
    if ((*core)->account_generation != attempt.account_generation || !(*core)->session_token ||
        !(*core)->account || (*core)->account->id != attempt.owner)
        return cancelled();
    // A false from the operation means the file step failed and becomes a storage failure. Success
    // is always true here, never false.
    if (!operation())
        return std::unexpected(Failure::storage());
    return true;
}

template <typename Operation>
LinkResult<bool> guarded_file_operation(LinkFlowContext& context, Operation&& operation) {
    // The stored state is checked before the locks are taken and again after they are released. A
    // write can therefore have reached the disk and the caller still gets cancelled, so a failure
    // does not prove that the file is unchanged.
    auto current = game_link_attempt_is_current(*context.runtime, context.attempt->identity);
    if (!current)
        return std::unexpected(current.error());
    if (!*current)
        return cancelled();
    auto done = under_owner_locks(context, operation);
    if (!done)
        return done;
    auto still = game_link_attempt_is_current(*context.runtime, context.attempt->identity);
    // Here even an error while reading the state counts as cancelled, unlike in the first check.
    if (!still || !*still)
        return cancelled();
    return true;
}

// A. The owner's saved place, read with both locks held.
LinkResult<std::optional<SavedQueue>> read_saved_place(LinkFlowContext& context) {
    // Filled from inside the locked operation, since that can only return success or failure. It
    // stays empty when the owner has no saved place.
    std::optional<SavedQueue> saved;
    auto read = under_owner_locks(context, [&] {
        auto file = game_queue_file_read_at(data_dir_of(context), context.attempt->identity.owner,
                                            game_link_now_ms(*context.runtime));
        if (!file)
            return false;
        saved = std::move(*file);
        return true;
    });
    if (!read)
        return std::unexpected(read.error());
    // The locks are gone by now, so the attempt is checked once more before the place is used.
    TRY(check(context));
    return saved;
}

// A queue place with the time its wait began. The status is replaced by each answer, while since
// is carried along, so the lifetime covers the whole wait and not just the latest token.
struct LoginQueuePlace {
    LoginQueueStatus status;
    std::uint64_t since = 0;
};

// Without a token this asks for a new place; with one it polls the place the token stands for.
// Protocol errors are turned into failure kinds here, so the queue loop only has to look at the
// kind.
LinkResult<LoginQueueStatus> queue_request(LinkFlowContext& context, std::optional<std::string_view> token) {
    return game_link_run_cancellable(context, [&]() -> LinkResult<LoginQueueStatus> {
        auto answer = token ? game_protocol_check_ticket(context.protocol, *token, context.watch->transfer())
                            : game_protocol_get_in_queue(context.protocol, context.watch->transfer());
        if (!answer)
            return std::unexpected(protocol_failure(answer.error()));
        return std::move(*answer);
    });
}

// The place is kept on disk before the status shows it, so that a Queued
// status always has its resume file.
LinkResult<void> record_place(LinkFlowContext& context, LoginQueuePlace const& place) {
    // If this fails the status is left alone, so it does not announce a place that could not be
    // resumed.
    auto saved = game_link_save_queue_if_current(context, place.status.token, place.since);
    if (!saved)
        return std::unexpected(saved.error());
    return applied(game_link_set_queued(*context.runtime, context.attempt->identity, place.status.position,
                                        place.status.eta_seconds, place.since));
}

bool queue_lifetime_over(LinkFlowContext& context, std::uint64_t since) {
    auto now = game_link_now_ms(*context.runtime);
    // A clock reading of 0, or one earlier than since, does not count as expired. The second test
    // also guards the unsigned subtraction: with since 1000 and now 900 it would wrap to a huge
    // age and end the wait at once.
    return now != 0 && now >= since && now - since >= kGameQueueLifetimeMs;
}

// The queue phase: ends with the place that admits the attempt.
LinkResult<LoginQueuePlace> queue_phase(LinkFlowContext& context, std::uint64_t info_time) {
    auto saved = TRY(read_saved_place(context));
    LoginQueuePlace place;
    bool resumed = false;
    // B.
    if (saved) {
        // A start later than the current time has no valid age, and the unsigned subtraction below
        // would wrap, so the attempt ends here.
        if (saved->started_at > info_time)
            return failed("invalid saved queue age");
        if (info_time - saved->started_at > kGameQueueLifetimeMs) {
            // The outdated file is removed before a new place is asked for; if that fails the
            // phase ends rather than going on with the old file in place.
            if (auto cleared = game_link_clear_queue_if_current(context); !cleared)
                return std::unexpected(cleared.error());
        } else {
            // Resuming keeps the saved token and start time, so a restart of the program neither
            // loses the place nor extends its lifetime.
            place.status =
                LoginQueueStatus{.token = saved->queue_token, .poll_delay_ms = kResumedFirstDelayMs};
            place.since = saved->started_at;
            resumed = true;
        }
    }
    // C.
    if (!resumed) {
        place.status = TRY(queue_request(context, std::nullopt));
        TRY(check(context));
        // Taken from the local clock after the answer arrived, so the time spent on the request
        // does not count towards the lifetime.
        place.since = game_link_now_ms(*context.runtime);
    }
    // D.
    TRY(record_place(context, place));
    // E.
    for (;;) {
        TRY(check(context));
        if (queue_lifetime_over(context, place.since))
            return std::unexpected(Failure{FailureKind::QueueExpired, {}});
        // Tested before the wait, so a new place that is admitted at once goes on without a poll.
        if (place.status.allowed_in)
            return place;
        // Holds the service's wish between 15 and 120 s: a delay of 5,000 becomes 15,000 and one
        // of 300,000 becomes 120,000.
        game_link_wait(context, std::clamp<std::uint64_t>(place.status.poll_delay_ms, 15'000, 120'000));
        TRY(check(context));
        // Repeated because the wait can last up to two minutes and may have carried the place past
        // its lifetime.
        if (queue_lifetime_over(context, place.since))
            return std::unexpected(Failure{FailureKind::QueueExpired, {}});
        auto answer = queue_request(context, place.status.token);
        // F.
        if (answer) {
            TRY(check(context));
            // The whole status is replaced, token included, so the next poll uses the newest
            // token. It is recorded again so that the resume file follows.
            place.status = std::move(*answer);
            TRY(record_place(context, place));
            continue;
        }
        auto kind = answer.error().kind;
        if (kind == FailureKind::Throttled || kind == FailureKind::Temporary) {
            // This pause comes on top of the poll delay, since continue leads back through the
            // wait above. With a poll delay of 15,000 the same token is sent again after about 75
            // s.
            game_link_wait(context, kPauseAfterFailureMs);
            TRY(check(context));
            continue;
        }
        if (kind != FailureKind::QueueExpired)
            return std::unexpected(answer.error());
        // G. The place is gone: a new one, keeping since.
        auto again = queue_request(context, std::nullopt);
        // A new place that is refused ends the phase and is not tried again here. The pause comes
        // before the return, so a caller that starts over at once does not press on a busy
        // service.
        if (!again) {
            auto k = again.error().kind;
            if (k == FailureKind::QueueExpired || k == FailureKind::Throttled || k == FailureKind::Temporary)
                game_link_wait(context, kPauseAfterFailureMs);
            return std::unexpected(again.error());
        }
        TRY(check(context));
        place.status = std::move(*again);
        TRY(record_place(context, place));
    }
}

std::string hex_of(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    // The loop variable is unsigned so that bytes from 0x80 up are not formatted as negative
    // numbers. The bytes 0x0a and 0xff give "0aff".
    for (unsigned char b : bytes)
        out += fmt::format("{:02x}", b);
    return out;
}

bool intent_id_ok(std::string_view id) {
    // The id comes from the service and is sent back in the link request, so any other length or
    // character is refused as an invalid answer.
    if (id.size() != 43)
        return false;
    for (char c : id)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '_'))
            return false;
    return true;
}

bool service_token_ok(std::string_view token) {
    // The size is bounded before the characters are looked at, so an oversized token is refused
    // without being scanned.
    if (token.empty() || token.size() > 16'384)
        return false;
    return game_protocol_token_ok(token);
}

// What the service reports about a finished link. fetched_at stays empty when the answer holds no
// number for it.
struct LinkedAccount {
    std::optional<std::uint64_t> fetched_at;
    std::string display_name;
};

// 14.2: the link intent and the link, with `unlink_lock` held by the caller.
LinkResult<LinkedAccount> service_link(LinkFlowContext& context, GameTokens const& tokens) {
    return game_link_run_cancellable(context, [&]() -> LinkResult<LinkedAccount> {
        auto intent = game_api_request(
            context.service,
            {.method = GameApiMethod::Post, .path = "link-intent", .cancel = context.watch->transfer()});
        if (!intent) {
            log_request_failure(context, "backend begin_link", intent.error());
            return failed(game_api_error_code(intent.error()));
        }
        auto const* id = intent->find("attemptId");
        auto const* expires = intent->find("expiresAt");
        // The number must be of the unsigned class, because it is read with unsigned_value below
        // and compared with the clock.
        if (!id || !id->is_string() || !intent_id_ok(id->as_string()) || !expires || !expires->is_number() ||
            expires->as_number().number_class() != json::NumberClass::Unsigned) {
            append_app_log("game_link backend begin_link failed: InvalidResponse");
            return failed("unavailable");
        }
        // An intent that has run out by the local clock is not used; the attempt then ends as
        // cancelled, not as a service failure.
        if (!game_link_attempt_alive(context) ||
            game_link_now_ms(*context.runtime) >= expires->as_number().unsigned_value())
            return cancelled();
        // Checked before settling begins, so that tokens of the wrong shape end the attempt while
        // no link request has been sent.
        if (!service_token_ok(tokens.game_token) || !service_token_ok(tokens.social_token)) {
            append_app_log("game_link backend link failed: Configuration");
            return failed("unavailable");
        }
        // From here the link request may change the account on the service. It therefore runs on
        // the settling transfer, while the watch cancels the ordinary one when the attempt dies;
        // the answer is awaited so that the outcome is known.
        if (!context.watch->begin_settling())
            return cancelled();
        auto view = game_account_snapshot_fetch(
            context.service, {.method = GameApiMethod::Post,
                              .path = "link",
                              .body = json::Value(json::Object{{"attemptId", id->as_string()},
                                                               {"pragmaGameToken", tokens.game_token},
                                                               {"pragmaSocialToken", tokens.social_token}}),
                              .cancel = context.watch->settling_transfer()});
        context.watch->end_settling();
        // An attempt that ended meanwhile, and a request that never had the
        // service's answer: the service may still link the account after
        // the removal that follows. The caller holds `unlink_lock`, under
        // which the mark is kept.
        bool const ended = context.watch->fired() || !game_link_attempt_alive(context);
        // All three conditions are needed: a live attempt reports its own failure, and an answer,
        // even a refusal, settles what the service did. Only a dead attempt without an answer
        // leaves that open.
        if (ended && !view && view.error().kind == GameApiError::Kind::Unavailable) {
            append_app_log("game_link backend link ended unanswered; the next unlink stays pending");
            context.runtime->unsettled_link_owner = context.attempt->identity.owner;
        }
        if (!view) {
            log_request_failure(context, "backend link", view.error());
            return failed(game_api_error_code(view.error()));
        }
        auto const* linked = view->find("linked");
        if (!linked || !linked->as_bool())
            return failed("invalid_response");
        LinkedAccount account;
        auto const* name = view->find("displayName");
        // A missing or non-text name does not fail the link; a fixed name takes its place.
        account.display_name = name && name->is_string() ? name->as_string() : "Connected account";
        if (auto const* fetched = view->find("fetchedAt"); fetched && fetched->is_number())
            account.fetched_at = fetched->as_number().unsigned_value();
        // The surrounding runner still drops this result if the attempt has died, so a link made
        // on the service can end here as cancelled.
        return account;
    });
}

// Hands out a shared pointer of its own, so the session lives on for the caller after the slot's
// lock is released, even if the slot is changed meanwhile.
LinkResult<std::shared_ptr<SteamTicketSession>> attempt_steam_session(LinkAttempt& attempt) {
    auto slot = attempt.steam_request.lock();
    if (!slot)
        return std::unexpected(Failure::storage());
    if (!**slot) {
        append_app_log("game_link steam step failed: session_missing -> steam_unavailable");
        return failed("steam_unavailable");
    }
    return **slot;
}

// 1. The preflight.
LinkResult<void> preflight(LinkFlowContext& context) {
    // The local checks come first and the health request last, so a running game or a missing
    // Steam is reported without asking the service.
    TRY(game_client_closed(context, false));
    auto steam = game_process_check(is_steam_client_process, context.runtime->env.proc_root);
    if (!steam)
        return failed("process_check_failed");
    if (!*steam) {
        // A Steam started afresh gets a helper run at once.
        steam_refusal_note(*context.runtime, false);
        append_app_log("game_link preflight: steam_not_running");
        return failed("steam_not_running");
    }
    // Steam refused the last helper run and its pause has not run out: no
    // library copy, no helper, no request.
    if (steam_refusal_pending(*context.runtime))
        return failed("steam_not_running");
    return game_link_run_cancellable(context, [&]() -> LinkResult<void> {
        auto health = game_api_request(
            context.service,
            {.method = GameApiMethod::Get, .path = "health", .cancel = context.watch->transfer()});
        if (!health) {
            log_request_failure(context, "preflight: health", health.error());
            return failed(game_api_error_code(health.error()));
        }
        // A key that is missing or not a boolean counts as off, so an answer of an unexpected
        // shape pauses the link instead of letting it pass.
        auto is_true = [&](std::string_view key) {
            auto const* v = health->find(key);
            return v && v->is_bool() && v->as_bool();
        };
        if (!health->is_object() || !is_true("enabled") || !is_true("keyConfigured")) {
            append_app_log("game_link preflight: service_paused (" + json::to_string(*health) + ")");
            return failed("service_paused");
        }
        return {};
    });
}

// 3. The Steam session step.
LinkResult<void> steam_session_step(LinkFlowContext& context) {
    auto result =
        game_link_run_cancellable(context, [&]() -> LinkResult<std::shared_ptr<SteamTicketSession>> {
            auto sdk = steam_sdk_prepare(data_dir_of(context));
            if (!sdk)
                return std::unexpected(Failure::storage());
            auto session = steam_ticket_request(context.attempt->identity.owner, std::move(*sdk),
                                                kSteamTicketSlotWait, context.watch->stop());
            // The TRY inside always leaves the lambda with the mapped failure, so the line after
            // this block is reached only with a session.
            if (!session) {
                TRY(steam_failure(session.error()));
            }
            return std::move(*session);
        });
    if (!result)
        return std::unexpected(result.error());
    {
        // The session is stored in the attempt so that the watch can advance its cancel counter
        // and the ticket step can find it. Until then only the stop token passed above reaches the
        // request.
        auto slot = context.attempt->steam_request.lock();
        if (!slot)
            return std::unexpected(Failure::storage());
        **slot = std::move(*result);
    }
    // The game may have been started while the session was being prepared, so it is looked for
    // again.
    return game_link_run_cancellable(context, [&] { return game_client_closed(context, true); });
}

} // namespace

std::uint64_t game_link_now_ms(GameLinkRuntime const& runtime) {
    return unix_millis(runtime.env.wall_clock->now());
}

bool game_link_attempt_alive(LinkFlowContext const& context) {
    // The cheapest test comes first: a cancelled attempt is dead without touching a file or a
    // lock.
    if (context.attempt->cancelled.load())
        return false;
    // More than a query: each call also gives a pending unlink the chance to go on, and a false
    // ends the attempt. It runs before the link lock is taken below, so it is not called with that
    // lock held.
    if (!game_link_resume_pending_unlink(context.desktop, context.runtime,
                                         unlink_options_of(*context.runtime)))
        return false;
    auto link = context.runtime->link.lock();
    return link && game_link_is_current(**link, context.attempt->identity);
}

// The thread is started in the body, after every member is initialised, because run() uses them at
// once.
GameLinkWatch::GameLinkWatch(LinkFlowContext& context) : m_context(context) {
    m_thread = std::thread([this] { run(); });
}

GameLinkWatch::~GameLinkWatch() {
    // The flag is set before the wake-up, so the woken thread finds it and returns. Without the
    // wake-up the join could last until the next tick. The join also means that context must
    // outlive the watch.
    m_done.store(true);
    m_context.attempt->notify_watch();
    m_thread.join();
}

// Looks at the attempt once per tick, or at once when woken by a cancel. It fires at most once and
// then ends; the flow learns of it through the fired state.
void GameLinkWatch::run() {
    auto& attempt = *m_context.attempt;
    for (;;) {
        if (m_done.load())
            return;
        if (!game_link_attempt_alive(m_context)) {
            fire();
            if (m_settling.load())
                append_app_log(
                    "game_link backend link outlived its attempt; waiting for the service's answer");
            return;
        }
        std::unique_lock lock(attempt.wake_mutex);
        // The timeout matters as much as the wake-up: an attempt can also die through a change of
        // the stored state, which sets neither of these flags.
        attempt.wake.wait_for(lock, m_context.runtime->env.watch_tick,
                              [&] { return m_done.load() || attempt.cancelled.load(); });
    }
}

bool GameLinkWatch::begin_settling() {
    // Settling is set before m_fired is read, and the watch sets m_fired before it reads
    // m_settling. So at least one side sees the other: either this call refuses, or the watch
    // knows that a link request is under way.
    m_settling.store(true);
    if (!m_fired.load())
        return true;
    // The watch fired first, so settling is taken back and the caller sends no link request.
    end_settling();
    return false;
}

void GameLinkWatch::end_settling() {
    m_settling.store(false);
}

void GameLinkWatch::fire() {
    // Set first, so that a step whose transfer or wait is broken off below already finds the watch
    // fired and reports a cancel. The three calls that follow reach different waits: network
    // transfers, sleeps and lock waits, and the Steam helper.
    m_fired.store(true);
    m_transfer.cancel();
    m_stop.request_stop();
    if (auto session = m_context.attempt->steam_request.lock(); session && **session)
        (**session)->advance_cancel_counter();
}

// Advancing the counter ends a run that remembered the earlier value. The session stays in its
// slot, and a later ticket reads the counter afresh, so the second ticket of the flow is not
// affected.
void game_link_close_steam_step(LinkAttempt& attempt) {
    // An attempt that ended before its Steam step has no session to close,
    // which is no failure.
    if (auto slot = attempt.steam_request.lock(); slot && **slot)
        (**slot)->advance_cancel_counter();
}

LinkResult<bool> game_link_save_queue_if_current(LinkFlowContext& context, std::string_view queue_token,
                                                 std::uint64_t since) {
    return guarded_file_operation(context, [&] {
        return game_queue_file_write_at(data_dir_of(context), context.attempt->identity.owner, queue_token,
                                        since, game_link_now_ms(*context.runtime))
            .has_value();
    });
}

LinkResult<bool> game_link_clear_queue_if_current(LinkFlowContext& context) {
    // Goes through the same owner checks as a write, so an attempt that was replaced cannot delete
    // the file its successor has just saved.
    return guarded_file_operation(context, [&] {
        return game_queue_file_remove_at(data_dir_of(context), context.attempt->identity.owner).has_value();
    });
}

LinkResult<std::string> game_link_mint_ticket(LinkFlowContext& context) {
    // 1.
    if (context.qa_mark) {
        // This path takes no Steam step that would notice a dead attempt, so it is checked here.
        if (!game_link_attempt_alive(context))
            return cancelled();
        return std::string(kGameLinkQaTicket);
    }
    // 2.
    auto session = TRY(attempt_steam_session(*context.attempt));
    auto& env = context.runtime->env;
    // 3.
    auto ticket = game_link_run_cancellable(context, [&]() -> LinkResult<std::string> {
        auto const& counter = *session->cancel_counter();
        auto const& flag = *session->cancel_flag();
        // Read before the wait for the permit. A cancel that comes during the wait then changes
        // the counter and is noticed below; read afterwards, it would pass unseen.
        auto expected = counter.load();
        // The 24 hours are only an upper bound; in practice the stop token of the watch ends a
        // wait that is no longer wanted.
        auto permit = session->mint_permit().lock_for(std::chrono::hours(24), context.watch->stop());
        if (!permit)
            return cancelled();
        // Called on the spot, so that its early returns meet in one place, where the Steam error
        // is logged and mapped.
        auto run = [&]() -> std::expected<std::string, SteamTicketError> {
            // Checked for each ticket, since the player may have started the game during the long
            // wait in the queue.
            auto running = game_process_check(is_game_client_process, env.proc_root);
            if (!running)
                return std::unexpected(SteamTicketError::ProcessCheckFailed);
            if (*running)
                return std::unexpected(SteamTicketError::GameRunning);
            HelperCancel cancel{&counter, expected, &flag};
            if (cancel.cancelled())
                return std::unexpected(SteamTicketError::Cancelled);
            auto bytes = steam_ticket_run(session->owner(), session->sdk()->library_path(), cancel,
                                          {.executable = env.helper_executable,
                                           .proc_root = env.proc_root,
                                           .deadline = env.helper_deadline});
            // Tested before the refusal is noted, so a run broken off by a cancel neither
            // lengthens nor clears the pause.
            if (cancel.cancelled())
                return std::unexpected(SteamTicketError::Cancelled);
            // Only SteamNotRunning counts as a refusal. A ticket, or a run that failed in another
            // way, clears the pause.
            steam_refusal_note(*context.runtime,
                               !bytes && bytes.error() == SteamTicketError::SteamNotRunning);
            return bytes;
        }();
        if (!run) {
            TRY(steam_failure(run.error()));
        }
        return hex_of(*run);
    });
    return ticket;
}

// Returns success only after the linked state is stored and the queue file is gone. A failure goes
// back to the caller as it is and is not written to the state here.
LinkResult<void> game_link_flow(LinkFlowContext& context) {
    auto& runtime = *context.runtime;
    auto& attempt = context.attempt->identity;
    // 1.-2.
    if (!context.qa_mark)
        TRY(preflight(context));
    TRY(check(context));
    // 3.-4.
    if (context.qa_mark) {
        if (!game_link_attempt_alive(context))
            return cancelled();
    } else {
        TRY(steam_session_step(context));
    }
    TRY(check(context));
    // 5. The first ticket proves that Steam and the helper work.
    (void)TRY(game_link_mint_ticket(context));
    // The trial ticket has been thrown away; closing the step next keeps no helper run alive
    // through the queue, which may last long.
    TRY(check(context));
    // 6.
    if (!context.qa_mark)
        game_link_close_steam_step(*context.attempt);
    TRY(check(context));
    // 7.-8.
    auto shard = TRY(game_link_run_cancellable(context, [&]() -> LinkResult<std::string> {
        auto info = game_protocol_get_info(context.protocol, context.watch->transfer());
        if (!info)
            return std::unexpected(protocol_failure(info.error()));
        return std::move(*info);
    }));
    TRY(check(context));
    // The age of a saved place is measured against this time, taken before any queue request.
    auto info_time = game_link_now_ms(runtime);
    // 9.
    auto place = TRY(queue_phase(context, info_time));
    // 10.-11.
    TRY(check(context));
    // A new ticket is made only once the queue admits the attempt, so its age does not include the
    // wait.
    auto ticket = TRY(game_link_mint_ticket(context));
    TRY(check(context));
    TRY(applied(game_link_set_authenticating(runtime, attempt)));
    // 12.-13.
    auto tokens = TRY(game_link_run_cancellable(context, [&]() -> LinkResult<GameTokens> {
        // Joins what the earlier stages gathered: the new ticket, the shard from the info request
        // and the token of the admitted place.
        auto answer = game_protocol_authenticate(context.protocol, ticket, shard, place.status.token,
                                                 context.watch->transfer());
        if (!answer)
            return std::unexpected(protocol_failure(answer.error()));
        return std::move(*answer);
    }));
    ticket.clear();
    TRY(check(context));
    // The pass is spent: the place cannot be taken again, and its token does
    // not stay on disk through the service link (a kill there would leave it).
    TRY(applied(game_link_clear_queue_if_current(context)));
    TRY(applied(game_link_set_linking(runtime, attempt)));
    // 14. No remote unlink between the intent and the link.
    LinkResult<LinkedAccount> linked = cancelled();
    {
        // Held over both service requests and the unsettled mark, and released before the local
        // state is written. The result starts as cancelled because a default one would count as a
        // successful link with an empty account.
        auto permit = runtime.unlink_lock.lock();
        linked = service_link(context, tokens);
    }
    if (!linked)
        return std::unexpected(linked.error());
    // 15.-16.
    TRY(check(context));
    // The system clock, as the markers have it: a removal recorded before
    // this link is superseded by it, one recorded afterwards is not.
    auto const linked_at = unix_millis(system_wall_clock().now());
    // The linked state is stored before the older removal record is dropped, so an attempt that
    // turns out to be replaced here leaves that record in place.
    TRY(applied(game_link_set_linked(runtime, attempt, linked->fetched_at, std::move(linked->display_name))));
    game_link_drop_removal_before(runtime, data_dir_of(context), attempt.owner, linked_at);
    auto cleared = game_link_clear_queue_if_current(context);
    if (!cleared)
        return std::unexpected(cleared.error());
    return {};
}

} // namespace roost
