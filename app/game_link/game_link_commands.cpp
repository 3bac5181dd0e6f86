/*
 * Answers the front end's game-link commands by working on two shared objects, GameLinkRuntime and
 * DesktopState, and turns the results into JSON. A start puts one attempt into the runtime's slot
 * and spawns a task that runs the flow, records the outcome in the link state and empties the
 * slot; status and cancel work on that same state meanwhile. The account and server calls note the
 * link's identity before their request and compare it afterwards, so a late answer cannot
 * overwrite newer state. Where several locks are held together, the order is link, then attempt
 * slot, then desktop core.
 */
#include "app/game_link/game_link_commands.hpp"

#include "app/game_link/game_link_errors.hpp"
#include "app/game_link/game_link_flow.hpp"
#include "app/game_link/game_link_queue.hpp"
#include "app/game_link/game_link_unlink.hpp"
#include "app/game_link/game_process.hpp"
#include "app/game_link/game_steam_ticket.hpp"
#include "app/qa/game_link_qa.hpp"
#include "app/qa/qa_mode.hpp"
#include "base/json_writer.hpp"
#include "base/log.hpp"
#include "desktop-core/experience_intelligence.hpp"
#include "desktop-core/service_account.hpp"

#include <array>

namespace roost {

namespace {

CommandError signed_out_error() {
    return command_error_new("signed_out", "Sign in to TARNOCK ROOST with Steam first.");
}
// Covers refused overrides as well as a QA launch that gives none.
CommandError qa_configuration_error() {
    return command_error_new("qa_configuration",
                             "Game-link QA requires a disposable profile and all loopback overrides.");
}
CommandError unavailable_error() {
    return command_error_new("unavailable", kGameLinkDefaultMessage);
}
// Shares its code with account_changed_error; only the message tells the two apart.
CommandError replaced_error() {
    return command_error_new("superseded", "This account action was cancelled or replaced.");
}
CommandError account_changed_error() {
    return command_error_new("superseded", "The signed-in account changed.");
}

// The stored error of a failed attempt, by its kind.
std::pair<std::string, std::string> stored_error(GameLinkFailureKind const& kind) {
    using Kind = GameLinkFailureKind::Kind;
    // Cancelled yields two empty strings, which game_link_task does not store because it skips
    // that kind.
    switch (kind.kind) {
    case Kind::QueueExpired:
        return {"queue_expired", "The queue resume window expired. Connect again."};
    case Kind::Throttled:
        return {"rate_limited", "The game service is busy. Try connecting again shortly."};
    case Kind::Temporary:
        return {"unavailable", "The game service is temporarily unavailable."};
    // The code comes from the failure itself. The message holds only until step 7 of
    // game_link_task, which replaces it with the text game_link_error has for that code.
    case Kind::Failed:
        return {kind.code, "Game account connection failed"};
    case Kind::Storage:
        return {"storage", "Game account storage failed"};
    case Kind::Cancelled:
        break;
    }
    return {};
}

} // namespace

std::expected<GameLinkPreflight, CommandError> game_link_preflight(GameLinkRuntime& runtime) {
    auto const failed = std::unexpected(
        command_error_new("process_check_failed", "Could not check whether TARNOCK is running. Try again."));
    // Both looks must succeed. An error is reported as such and not taken for "not running", and a
    // failed look at the game returns before the Steam pause can be touched.
    auto game = game_process_check(is_game_client_process, runtime.env.proc_root);
    if (!game)
        return failed;
    auto steam = game_process_check(is_steam_client_process, runtime.env.proc_root);
    if (!steam)
        return failed;
    // Steam seen closed: once it runs again it gets a helper run at once,
    // whatever pause an earlier refusal began.
    if (!*steam)
        if (auto backoff = runtime.steam_refusal.lock())
            **backoff = {};
    // Failing to lock the pause does not fail the preflight: the pause then stays as it was and
    // the answer is still given.
    return GameLinkPreflight{*game, *steam};
}

std::expected<GameLinkProtocol, CommandError> game_link_protocol_client(GameLinkRuntime const& runtime,
                                                                        std::string_view service_base) {
    // 1.-2.
    auto qa = game_link_qa_config(service_base);
    // Three results are told apart: an error refuses the launch, an empty value means no
    // overrides, and a value carries the two QA bases.
    if (!qa)
        return std::unexpected(qa_configuration_error());
    // 3.
    if (!*qa) {
        // A QA launch without overrides must stop here, or it would go on to the ordinary bases
        // below.
        if (qa_mode_active())
            return std::unexpected(qa_configuration_error());
        // The inner function gives TRY something to return from: a base that does not parse ends
        // it with a GameProtocolError, which is then answered as "unavailable" like a failed build
        // of the client.
        auto client = runtime.env.protocol_bases
            ? [&]() -> std::expected<std::shared_ptr<GameProtocolClient>, GameProtocolError> {
            auto game = TRY(game_protocol_parse_base(runtime.env.protocol_bases->game_base));
            auto social = TRY(game_protocol_parse_base(runtime.env.protocol_bases->social_base));
            return game_protocol_client_new(game, social, runtime.env.protocol);
        }()
            : game_protocol_client_default(runtime.env.protocol);
        if (!client)
            return std::unexpected(unavailable_error());
        return GameLinkProtocol{std::move(*client), false};
    }
    // 4.
    auto game = loopback_url_parse((*qa)->game_base);
    auto social = loopback_url_parse((*qa)->social_base);
    // Each failure on this branch answers "qa_configuration", where the ordinary branch answers
    // "unavailable".
    if (!game || !social)
        return std::unexpected(qa_configuration_error());
    auto client = game_protocol_client_new(*game, *social, runtime.env.protocol);
    if (!client)
        return std::unexpected(qa_configuration_error());
    // The mark travels through game_link_start to game_link_task, which leaves the Steam step
    // unclosed when it is set.
    return GameLinkProtocol{std::move(*client), true};
}

// Identity, service client and protocol client are all obtained before the locks are taken, so a
// refusal up to there leaves no attempt behind. Only then is the slot filled and the task spawned.
std::expected<GameLinkStatusView, CommandError>
game_link_start(std::shared_ptr<DesktopState> const& desktop,
                std::shared_ptr<GameLinkRuntime> const& runtime) {
    auto options = game_link_unlink_options(*runtime);
    // 1.-2.
    TRY(game_link_resume_pending_unlink(desktop, runtime, options));
    auto identity = TRY(account_link_identity(*desktop));
    // Two different failures: TRY has already passed on an error in reading the identity, while an
    // empty identity means that nobody is signed in.
    if (!identity)
        return std::unexpected(signed_out_error());
    // 3.-4.
    auto service = game_api_client_new(desktop->service_base(), identity->session_token, runtime->env.api);
    if (!service)
        return std::unexpected(game_link_error(game_api_error_code(service.error())));
    auto protocol = TRY(game_link_protocol_client(*runtime, desktop->service_base()));
    // 5.-8. Two starts cannot both pass the busy check.
    std::shared_ptr<LinkAttempt> attempt;
    {
        // Link first, then the slot, as in game_link_cancel. Taking them the other way round
        // anywhere could deadlock the two commands.
        auto link = runtime->link.lock();
        if (!link)
            return std::unexpected(game_link_storage_error());
        auto slot = runtime->attempt.lock();
        if (!slot)
            return std::unexpected(game_link_storage_error());
        // A cancelled attempt still counts as busy, because its task empties the slot only as its
        // last step. An unlink in progress blocks a start in the same way.
        if (**slot || runtime->unlinking.load())
            return std::unexpected(game_link_error("busy"));
        // The account may have changed since its identity was read above, so the attempt is begun
        // from within the account check and not after it. If the check refuses, the slot stays
        // empty.
        auto begun = ensure_account_unchanged_start(
            *desktop, identity->steam_id, identity->account_generation, [&](DesktopCore&) {
                return game_link_begin_attempt(**link, identity->steam_id, identity->account_generation);
            });
        if (!begun)
            return std::unexpected(begun.error());
        // Shared between the slot, through which game_link_cancel reaches the attempt, and the
        // task that runs it.
        attempt = std::make_shared<LinkAttempt>(std::move(*begun));
        **slot = attempt;
    }
    // 9.
    runtime->spawn([desktop, runtime, attempt, service = std::make_shared<GameApiClient>(std::move(*service)),
                    client = protocol.client, qa = protocol.qa_mark]() mutable {
        // GameApiClient owns its HTTP client through a unique_ptr and cannot be copied; holding it
        // by shared_ptr keeps this closure copyable. The closure is mutable so that its pointers
        // can be moved into the task.
        game_link_task(std::move(desktop), std::move(runtime), std::move(attempt), std::move(service),
                       std::move(client), qa);
    });
    // 10.
    TRY(game_link_resume_pending_unlink(desktop, runtime, options));
    // Read after the task was spawned, so the view may already show progress made by it.
    return game_link_status_read(*runtime);
}

// Polling also carries a pending unlink forward, since each call tries to resume it before reading
// the state. If that fails, its error is answered in place of the view.
std::expected<GameLinkStatusView, CommandError>
game_link_status(std::shared_ptr<DesktopState> const& desktop,
                 std::shared_ptr<GameLinkRuntime> const& runtime) {
    TRY(game_link_resume_pending_unlink(desktop, runtime, game_link_unlink_options(*runtime)));
    return game_link_status_read(*runtime);
}

// With no attempt in the slot this changes nothing and answers the current status.
std::expected<GameLinkStatusView, CommandError>
game_link_cancel(std::shared_ptr<DesktopState> const& desktop,
                 std::shared_ptr<GameLinkRuntime> const& runtime) {
    auto options = game_link_unlink_options(*runtime);
    // 1.
    TRY(game_link_resume_pending_unlink(desktop, runtime, options));
    {
        // 2.-3.
        auto link = runtime->link.lock();
        if (!link)
            return std::unexpected(game_link_storage_error());
        // An attempt that has reached LinkLinking can no longer be cancelled. The link lock stays
        // held from this check to the end of the block, so the state cannot become LinkLinking
        // between the check and the cancelling.
        if (std::holds_alternative<LinkLinking>((*link)->state))
            return std::unexpected(game_link_error("finishing"));
        // 4.-5. The attempt stays in the slot until its task ends.
        auto slot = runtime->attempt.lock();
        if (!slot)
            return std::unexpected(game_link_storage_error());
        // Copies the shared pointer, so the attempt outlives its use here whoever else lets go of
        // it.
        if (auto attempt = **slot) {
            game_link_attempt_cancel(*attempt);
            game_link_cancel_attempt_state(**link, attempt->identity);
            // The attempt and the link state are already cancelled at this point; a storage error
            // here is about the queue file alone.
            if (!game_queue_file_remove_at(runtime->env.resolved_data_dir(), attempt->identity.owner))
                return std::unexpected(game_link_storage_error());
        }
    }
    // 6.
    TRY(game_link_resume_pending_unlink(desktop, runtime, options));
    return game_link_status_read(*runtime);
}

// Takes its pointers by value because the command that spawned it may have returned; the context
// borrows from them until the end. There is no early return, so a cancelled or failed attempt
// passes through the closing steps too. Emptying the slot comes last, as an empty slot is what
// lets game_link_start begin another attempt, and it happens only if the slot still holds this
// one.
void game_link_task(std::shared_ptr<DesktopState> desktop, std::shared_ptr<GameLinkRuntime> runtime,
                    std::shared_ptr<LinkAttempt> attempt, std::shared_ptr<GameApiClient> service,
                    std::shared_ptr<GameProtocolClient> protocol, bool qa_mark) {
    using Kind = GameLinkFailureKind::Kind;
    auto const& identity = attempt->identity;
    LinkFlowContext context{.service = *service,
                            .protocol = *protocol,
                            .desktop = desktop,
                            .runtime = runtime,
                            .attempt = attempt,
                            .qa_mark = qa_mark};
    // 1.-2.
    LinkResult<void> outcome;
    // The attempt may have been cancelled before this task got to run, so that is checked before
    // any work. An error from the check itself becomes the outcome and is recorded like a failure
    // of the flow.
    if (auto current = game_link_attempt_is_current(*runtime, identity); !current)
        outcome = std::unexpected(current.error());
    else if (!*current)
        outcome = std::unexpected(GameLinkFailureKind::cancelled());
    else {
        GameLinkWatch watch(context);
        context.watch = &watch;
        outcome = game_link_flow(context);
        // The watch ends with this block, while the context is used again in step 3; without this
        // line it would keep a dangling pointer.
        context.watch = nullptr;
    }
    // 3. A queue place survives a failure while queued, unless it expired.
    bool const expired = !outcome && outcome.error().kind == Kind::QueueExpired;
    // Asked before step 4, because storing an error replaces the queued state this looks for. A
    // Temporary failure while queued keeps the place; the same failure before queueing clears it,
    // as does a state that cannot be read. In each case the attempt must still be current, and a
    // failed check counts as not current, so a newer attempt's place is left alone.
    if (auto queued = game_link_is_queued_or_linked(*runtime, identity);
        (expired || !queued || !*queued) && game_link_attempt_is_current(*runtime, identity).value_or(false))
        (void)game_link_clear_queue_if_current(context);
    // 4.
    if (!outcome && outcome.error().kind != Kind::Cancelled)
        if (auto link = runtime->link.lock()) {
            auto [code, message] = stored_error(outcome.error());
            game_link_set_error(**link, identity, std::move(code), std::move(message));
        }
    // 5.
    if (!qa_mark)
        game_link_close_steam_step(*attempt);
    // 6.
    if (outcome) {
        // The question mark stays if the lock fails or the state is no longer LinkLinked by now.
        std::string name = "?";
        if (auto link = runtime->link.lock())
            if (auto const* linked = std::get_if<LinkLinked>(&(*link)->state))
                name = linked->display_name;
        append_app_log("game_link linked display=" + name);
    } else {
        append_app_log("game_link ended: " + game_link_failure_debug(outcome.error()));
    }
    // 7.
    if (!outcome && outcome.error().kind == Kind::Failed)
        if (auto link = runtime->link.lock(); link && game_link_is_current(**link, identity))
            if (auto* error = std::get_if<LinkError>(&(*link)->state))
                error->message = game_link_error(error->code).message;
    // 8.-9. The last holder of the session ends it, which frees the ticket slot.
    game_link_attempt_cancel(*attempt);
    if (auto slot = attempt->steam_request.lock())
        (*slot)->reset();
    // 10.
    if (auto slot = runtime->attempt.lock(); slot && **slot == attempt)
        (*slot)->reset();
}

// ---- the account and the server list ----

namespace {

// What the link looked like before a request went out, kept to be compared with the state once the
// answer is in.
struct CallIdentity {
    std::optional<std::string> owner;
    std::uint64_t generation = 0;
    // Compared for server lists too, unlike the other members.
    std::uint64_t operation_id = 0;
    // Numbers the calls in the order they began, not the order in which they were answered.
    std::uint64_t request_id = 0;
    // Whether the link state was at rest when the call began.
    bool resting = false;
};

// Turns a checked account view into the state to store. A `linked` that is missing, false or not a
// boolean gives LinkIdle, and "needs_relink" is tested before the name and time are read, so that
// state carries neither.
StoredLinkState link_state_of_view(json::Value const& view) {
    auto const* linked = view.find("linked");
    if (!linked || !linked->is_bool() || !linked->as_bool())
        return LinkIdle{};
    auto const* status = view.find("status");
    if (status && status->is_string() && status->as_string() == "needs_relink")
        return LinkNeedsRelink{};
    // Name and time are each optional: without a text name a general label stands in, and without
    // an unsigned `fetchedAt` the field keeps its default.
    LinkLinked state;
    auto const* name = view.find("displayName");
    state.display_name = name && name->is_string() ? name->as_string() : "Connected account";
    if (auto const* fetched = view.find("fetchedAt");
        fetched && fetched->is_number() && fetched->as_number().number_class() == json::NumberClass::Unsigned)
        state.fetched_at = fetched->as_number().unsigned_value();
    return state;
}

// Missing, null and text all pass; or_null later turns the missing ones into null.
bool optional_text_ok(json::Value const* value) {
    return !value || value->is_null() || value->is_string();
}
// Stricter than the optional texts: a missing or null count fails, and so does -1 or 2.5.
bool count_ok(json::Value const* value) {
    return value && value->is_number() && value->as_number().number_class() == json::NumberClass::Unsigned;
}
json::Value or_null(json::Value const* value) {
    return value ? *value : json::Value(nullptr);
}

} // namespace

bool game_server_region_ok(std::string_view region) {
    if (region.empty() || region.size() > 64)
        return false;
    // Explicit ranges keep the test independent of the locale, and an accented letter fails at its
    // first byte.
    for (char c : region)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '_'))
            return false;
    return true;
}

// All or nothing: the first bad row refuses the whole list, so the caller never gets a shortened
// one.
std::expected<json::Value, GameApiError> server_rows_to_display(json::Value const& servers) {
    auto const invalid = std::unexpected(GameApiError{.kind = GameApiError::Kind::InvalidResponse});
    // Exactly 4096 rows still pass; 4097 do not.
    if (!servers.is_array() || servers.as_array().size() > 4096)
        return invalid;
    json::Array rows;
    rows.reserve(servers.as_array().size());
    for (auto const& row : servers.as_array()) {
        if (!row.is_object())
            return invalid;
        auto const* id = row.find("id");
        auto const* official = row.find("official");
        auto const* zone = row.find("zone");
        // May be missing, null or a boolean; the first two both come out as null.
        auto const* persist = row.find("persistProgression");
        if (!id || !id->is_string() || !official || !official->is_bool() || !zone || !zone->is_string())
            return invalid;
        for (auto key : {"name", "map", "variant", "experience", "sky", "cl"})
            if (!optional_text_ok(row.find(key)))
                return invalid;
        for (auto key : {"players", "maxPlayers", "reserved", "levelMin", "levelMax"})
            if (!count_ok(row.find(key)))
                return invalid;
        auto const* passworded = row.find("passworded");
        if (!passworded || !passworded->is_bool() || (persist && !persist->is_null() && !persist->is_bool()))
            return invalid;
        // Copies named keys only, so members the service adds are dropped, and absent optional
        // ones are written as null. Each row therefore has the same keys in the same order.
        json::Object out;
        for (auto key :
             {"cl", "experience", "id", "levelMax", "levelMin", "map", "maxPlayers", "name", "official",
              "passworded", "persistProgression", "players", "reserved", "sky", "variant", "zone"})
            out.members().push_back({key, or_null(row.find(key))});
        rows.emplace_back(std::move(out));
    }
    return json::Value(std::move(rows));
}

std::expected<json::Value, GameApiError> game_servers_read(json::Value const& answer,
                                                           std::string_view region) {
    auto const invalid = std::unexpected(GameApiError{.kind = GameApiError::Kind::InvalidResponse});
    if (!answer.is_object())
        return invalid;
    auto const* servers = answer.find("servers");
    auto const* answered_region = answer.find("region");
    auto const* fetched = answer.find("fetchedAt");
    auto const* cached = answer.find("cached");
    if (!servers || !servers->is_array() || !answered_region || !answered_region->is_string() ||
        !count_ok(fetched) || !cached || !cached->is_bool())
        return invalid;
    // An answer for another region is refused even if well formed. The time must stay below 2^53,
    // within which a double holds each integer exactly: 9007199254740991 passes, 9007199254740992
    // does not. count_ok above has already ruled out a missing `fetchedAt`, which is dereferenced
    // here.
    if (answered_region->as_string() != region || fetched->as_number().unsigned_value() >= (1ULL << 53))
        return invalid;
    auto rows = server_rows_to_display(*servers);
    if (!rows)
        return std::unexpected(rows.error());
    return json::Value(json::Object{{"cached", *cached},
                                    {"fetchedAt", *fetched},
                                    {"region", std::string(region)},
                                    {"servers", std::move(*rows)}});
}

// Works in three stages: note the account and link identity, make the blocking request with no
// link lock held, then lock the link and apply the answer only if the identity still fits.
std::expected<GameBackendEnvelope, CommandError>
game_backend_call(std::shared_ptr<DesktopState> const& desktop,
                  std::shared_ptr<GameLinkRuntime> const& runtime, GameBackendMode const& mode) {
    using ModeKind = GameBackendMode::Kind;
    // A server list does not touch the link state, so it skips the owner, order and resting checks
    // and the two updates.
    bool const account_mode = mode.kind != ModeKind::Servers;
    // 1.-2.
    TRY(game_link_resume_pending_unlink(desktop, runtime, game_link_unlink_options(*runtime)));
    auto identity = TRY(account_link_identity(*desktop));
    if (!identity)
        return std::unexpected(signed_out_error());
    // 3.-4.
    CallIdentity call;
    // fetch_add returns the old value, so a counter at 0 gives request 1. Drawn before the
    // request, so a larger number means a later call.
    call.request_id = runtime->request_counter.fetch_add(1) + 1;
    {
        // The lock ends with this block; held across the request, it would stall status and cancel
        // for as long as the service takes to answer.
        auto link = runtime->link.lock();
        if (!link)
            return std::unexpected(game_link_storage_error());
        call.owner = (*link)->owner;
        call.generation = (*link)->account_generation;
        call.operation_id = (*link)->operation_id;
        call.resting = link_state_resting((*link)->state);
    }
    // 5.
    auto client = game_api_client_new(desktop->service_base(), identity->session_token, runtime->env.api);
    if (!client)
        return std::unexpected(game_link_error(game_api_error_code(client.error())));
    // 6.-7.
    std::optional<CommandError> answer_error;
    // Only a starting value, since expected needs one; each case below replaces it.
    std::expected<json::Value, GameApiError> data = std::unexpected(GameApiError{});
    switch (mode.kind) {
    case ModeKind::Me:
        data = game_account_me_fetch(*client);
        break;
    case ModeKind::Sync:
        data = game_account_snapshot_fetch(*client, {.method = GameApiMethod::Post, .path = "sync"});
        if (!data && data.error().kind == GameApiError::Kind::Coded &&
            data.error().code == GameApiServiceCode::NeedsRelink) {
            // The view is fetched all the same, so that the stored state is brought up to date
            // before step 15 answers "needs_relink". If this fetch fails as well, its own error is
            // answered instead.
            data = game_account_me_fetch(*client);
            answer_error = game_link_error("needs_relink");
        }
        break;
    case ModeKind::Servers:
        // A bad region is refused here without any request being sent.
        if (!game_server_region_ok(mode.region)) {
            data = std::unexpected(GameApiError{.kind = GameApiError::Kind::Configuration});
            break;
        }
        data = game_api_request(*client,
                                {.method = GameApiMethod::Get, .path = "servers", .region = mode.region});
        if (data)
            data = game_servers_read(*data, mode.region);
        break;
    }
    if (!data)
        return std::unexpected(game_link_error(game_api_error_code(data.error())));
    // 8.-10.
    auto link = runtime->link.lock();
    if (!link)
        return std::unexpected(game_link_storage_error());
    // A different operation number means the link has moved on to other work since the call began,
    // so the answer is dropped in all modes.
    if ((*link)->operation_id != call.operation_id)
        return std::unexpected(replaced_error());
    // Calls can overtake each other: with snapshot_sequence at 8, request 7 is refused while 8 and
    // 9 pass. The last test drops a call that began during an attempt if the state has since come
    // to rest, as its view may predate the attempt's result.
    if (account_mode && ((*link)->owner != call.owner || (*link)->account_generation != call.generation ||
                         call.request_id < (*link)->snapshot_sequence ||
                         (!call.resting && link_state_resting((*link)->state))))
        return std::unexpected(replaced_error());
    // 11.-13.
    {
        // Generation, token and Steam id must all still match the identity the request was made
        // with. The core lock ends with this block, but the link lock is held until the function
        // returns, so the state compared above cannot change before it is updated.
        auto core = TRY(desktop->lock_desktop_core());
        if ((*core).account_generation != identity->account_generation || !core->session_token ||
            !core->account || core->account->id != identity->steam_id)
            return std::unexpected(account_changed_error());
    }
    // Runs even when answer_error is set, which is how a sync refused with "needs_relink" still
    // updates the stored state.
    if (account_mode)
        game_link_apply_snapshot_state(**link, call.owner, call.generation, call.operation_id,
                                       call.request_id, call.resting, link_state_of_view(*data));
    // 14.
    if (account_mode)
        TRY(ensure_account_unchanged(*desktop, identity->account_generation,
                                     observed_progression_view(*data)));
    // 15.
    if (answer_error)
        return std::unexpected(*answer_error);
    // The data is moved out only here, after the link state and the progression view have been
    // read from it.
    return GameBackendEnvelope{identity->account_generation, call.request_id, std::move(*data)};
}

// Built by hand around data that is already JSON; generation 3 and request 8 give
// {"accountGeneration":3,"requestId":8,"data":…}. The numbers let the receiver tell which account
// and call an answer belongs to.
std::string game_backend_envelope_to_response(GameBackendEnvelope const& envelope) {
    return "{\"accountGeneration\":" + std::to_string(envelope.account_generation) +
           ",\"requestId\":" + std::to_string(envelope.request_id) +
           ",\"data\":" + json::to_string(envelope.data) + "}";
}

// ---- registration ----

namespace {

// Looks up both shared states by name and runs the body only if both are found; otherwise the
// lookup's error is the answer.
template <typename F>
CommandResult with_states(CommandArgs& args, F&& body) {
    auto desktop = TRY(args.state<DesktopState>("state"));
    auto runtime = TRY(args.state<GameLinkRuntime>("runtime"));
    return body(desktop, runtime);
}

CommandResult status_answer(std::expected<GameLinkStatusView, CommandError> view) {
    if (!view)
        return std::unexpected(Rejection(view.error()));
    return game_link_status_to_json(*view);
}

CommandResult envelope_answer(std::expected<GameBackendEnvelope, CommandError> envelope) {
    if (!envelope)
        return std::unexpected(Rejection(envelope.error()));
    return game_backend_envelope_to_response(*envelope);
}

} // namespace

void register_game_link_commands(Dispatcher& dispatcher) {
    // Needs the runtime alone, so it does not go through with_states.
    dispatcher.add("game_link_preflight", [](CommandArgs& args) -> CommandResult {
        auto runtime = TRY(args.state<GameLinkRuntime>("runtime"));
        auto preflight = game_link_preflight(*runtime);
        if (!preflight)
            return std::unexpected(Rejection(preflight.error()));
        std::string out;
        json::Writer w(out);
        w.begin_object();
        w.member_bool("gameRunning", preflight->game_running);
        w.member_bool("steamRunning", preflight->steam_running);
        w.end_object();
        return out;
    });
    dispatcher.add("game_link_start", [](CommandArgs& args) {
        return with_states(args, [](auto& d, auto& r) { return status_answer(game_link_start(d, r)); });
    });
    dispatcher.add("game_link_status", [](CommandArgs& args) {
        return with_states(args, [](auto& d, auto& r) { return status_answer(game_link_status(d, r)); });
    });
    dispatcher.add("game_link_cancel", [](CommandArgs& args) {
        return with_states(args, [](auto& d, auto& r) { return status_answer(game_link_cancel(d, r)); });
    });
    dispatcher.add("game_link_unlink", [](CommandArgs& args) -> CommandResult {
        // Read before the states, so a call without this argument is refused before any work
        // begins. The decision on its value is left to game_link_unlink.
        auto confirmed = TRY(args.required<bool>("confirmed"));
        return with_states(
            args, [&](auto& d, auto& r) { return status_answer(game_link_unlink(d, r, confirmed)); });
    });
    dispatcher.add("game_account_me", [](CommandArgs& args) {
        return with_states(args, [](auto& d, auto& r) {
            return envelope_answer(game_backend_call(d, r, {.kind = GameBackendMode::Kind::Me}));
        });
    });
    dispatcher.add("game_account_sync", [](CommandArgs& args) {
        return with_states(args, [](auto& d, auto& r) {
            return envelope_answer(game_backend_call(d, r, {.kind = GameBackendMode::Kind::Sync}));
        });
    });
    dispatcher.add("game_servers", [](CommandArgs& args) -> CommandResult {
        auto region = TRY(args.required<std::string>("region"));
        // Capturing `region` by reference holds because with_states runs the body before it
        // returns.
        return with_states(args, [&](auto& d, auto& r) {
            return envelope_answer(
                game_backend_call(d, r, {.kind = GameBackendMode::Kind::Servers, .region = region}));
        });
    });
}

} // namespace roost
