#include "app/game_link/game_link_unlink.hpp"

#include "app/game_link/game_link_errors.hpp"
#include "app/game_link/game_link_marker.hpp"
#include "app/game_link/game_link_queue.hpp"
#include "app/social/social_client.hpp"
#include "base/log.hpp"
#include "desktop-core/service_account.hpp"

#include <fmt/format.h>

namespace roost {

namespace {

Path data_dir_of(GameLinkUnlinkOptions const& options) {
    return options.data_dir ? *options.data_dir : resolve_data_dir();
}

// Whether a link request of `owner` ended without the service's answer, so
// that the service may link the account again after this unlink; the mark is
// taken. The caller holds `unlink_lock`.
bool take_unsettled_link(GameLinkRuntime& runtime, std::string_view owner) {
    if (runtime.unsettled_link_owner != owner)
        return false;
    runtime.unsettled_link_owner.reset();
    return true;
}

// The removal's intent, recorded before anything waits, so that whatever
// ends the program from here on leaves it to the next start or sign-in.
std::optional<std::uint64_t> record_removal(GameLinkRuntime& runtime, Path const& data_dir,
                                            std::string_view owner, std::string_view what) {
    auto marked_at = pending_unlink_marker_write(data_dir, owner);
    if (!marked_at)
        append_app_log(fmt::format("game_link: {} unlink intent could not be recorded: {}", what,
                                   marked_at.error().text()));
    game_link_note_removal(runtime, data_dir);
    if (!marked_at)
        return std::nullopt;
    return *marked_at;
}

// After a confirmed removal: the intent it wrote, and only that one.
void clear_removal(GameLinkRuntime& runtime, Path const& data_dir, std::string_view owner,
                   std::optional<std::uint64_t> marked_at) {
    if (marked_at)
        if (auto cleared = pending_unlink_marker_clear(data_dir, owner, *marked_at); !cleared)
            append_app_log("game_link: completed unlink marker could not be cleared: " +
                           cleared.error().text());
    game_link_note_removal(runtime, data_dir);
}

// The DELETE under `unlink_lock`, held by the caller: confirmed when the
// service removed the link and no link request of the owner ended
// unanswered before it (that one may still bind the account afterwards).
bool delete_link_locked(GameLinkRuntime& runtime, GameApiClient& client, std::string_view owner,
                        std::optional<std::chrono::milliseconds> deadline) {
    bool confirmed = game_api_delete_link(client, deadline).has_value();
    if (take_unsettled_link(runtime, owner))
        confirmed = false;
    return confirmed;
}

struct PendingRemoval {
    GameApiClient client;
    std::string owner;
    std::optional<std::uint64_t> marked_at;
    Path data_dir;
    std::chrono::milliseconds deadline;
    // The unlink command's own removal, whose `unlinking` ends with it.
    bool ends_unlinking = false;
};

// A removal that stopped waiting for a link request in flight: it goes out
// as soon as that request has its answer (the request holds `unlink_lock`
// until then, and the client bounds it).
void finish_pending_removal(GameLinkRuntime& runtime, PendingRemoval removal) {
    bool confirmed = false;
    {
        auto permit = runtime.unlink_lock.lock();
        confirmed = delete_link_locked(runtime, removal.client, removal.owner, removal.deadline);
    }
    if (removal.ends_unlinking)
        runtime.unlinking.store(false);
    if (confirmed)
        clear_removal(runtime, removal.data_dir, removal.owner, removal.marked_at);
    append_app_log(confirmed ? "game_link pending unlink done once the link request had its answer"
                             : "game_link pending unlink left for the next sign-in");
}

} // namespace

void game_link_note_removal(GameLinkRuntime& runtime, Path const& data_dir) {
    auto link = runtime.link.lock();
    if (!link)
        return;
    std::optional<std::string_view> owner;
    if ((*link)->owner)
        owner = *(*link)->owner;
    (*link)->removal_pending = pending_unlink_marker_present(data_dir, owner);
}

void game_link_drop_removal_before(GameLinkRuntime& runtime, Path const& data_dir, std::string_view owner,
                                   std::uint64_t before_ms) {
    auto marker = pending_unlink_marker_read(data_dir, owner);
    if (marker && *marker && (*marker)->marked_at < before_ms)
        (void)pending_unlink_marker_clear(data_dir, owner, (*marker)->marked_at);
    game_link_note_removal(runtime, data_dir);
}

std::optional<GameLinkCredentials> game_link_owner_credentials(DesktopState& desktop,
                                                               std::string_view owner) {
    auto core = desktop.lock_desktop_core_now();
    if (!core)
        return std::nullopt;
    auto const& account = (*core)->account;
    auto const& token = (*core)->session_token;
    if (!account || !token || account->id != owner)
        return std::nullopt;
    return GameLinkCredentials{.service_base = desktop.service_base(), .token = *token};
}

std::expected<void, CommandError>
game_link_resume_pending_unlink(std::shared_ptr<DesktopState> const& desktop,
                                std::shared_ptr<GameLinkRuntime> const& runtime,
                                GameLinkUnlinkOptions const& options) {
    bool pending = false;
    std::optional<std::string> owner;
    {
        // 1.
        auto link = runtime->link.lock();
        if (!link)
            return std::unexpected(game_link_storage_error());

        // 2.
        auto account = TRY(social_account_snapshot(*desktop));
        if (account.signed_in)
            owner = account.steam_id;

        // 3. The common, cheap path.
        if (owner == (*link)->owner && account.account_generation == (*link)->account_generation)
            return {};

        // 4. Realign: whatever ran for the previous account is superseded.
        auto previous = (*link)->owner;
        {
            auto attempt = runtime->attempt.lock();
            if (!attempt)
                return std::unexpected(game_link_storage_error());
            if (**attempt)
                game_link_attempt_cancel(***attempt);
        }
        game_link_state_reset(**link, owner, account.account_generation);

        auto data_dir = data_dir_of(options);
        // 5. The previous owner's queue place is no use to the next one.
        if (previous)
            if (auto removed = game_queue_file_remove_at(data_dir, *previous); !removed)
                return std::unexpected(game_link_storage_error());

        // 6. An unreadable marker starts nothing; it waits for a later
        // realignment. Signed out, any account's marker is a removal that
        // waits for its sign-in.
        if (owner)
            if (auto marker = pending_unlink_marker_read(data_dir, *owner); marker && *marker)
                pending = true;
        std::optional<std::string_view> looked_for;
        if (owner)
            looked_for = *owner;
        (*link)->removal_pending = pending || pending_unlink_marker_present(data_dir, looked_for);
    }

    // 7. Without waiting for it.
    if (pending) {
        runtime->spawn([desktop, runtime, owner = *owner, options] {
            game_link_remote_unlink_task(*desktop, *runtime, owner, options);
        });
    }
    return {};
}

void game_link_remote_unlink_task(DesktopState& desktop, GameLinkRuntime& runtime, std::string const& owner,
                                  GameLinkUnlinkOptions const& options) {
    // 1.
    auto credentials = game_link_owner_credentials(desktop, owner);
    if (!credentials)
        return;
    // 2. A running link attempt or another unlink keeps the marker for later.
    {
        auto attempt = runtime.attempt.lock();
        if (!attempt || **attempt)
            return;
        if (runtime.unlinking.exchange(true))
            return;
    }
    // 3.
    auto client = game_api_client_new(credentials->service_base, credentials->token, options.api);
    if (!client) {
        runtime.unlinking.store(false);
        return;
    }
    // 4.-7.
    bool confirmed = false;
    {
        auto permit = runtime.unlink_lock.lock();
        if (game_link_owner_credentials(desktop, owner))
            confirmed = game_api_delete_link(*client, options.deadline).has_value() &&
                        !take_unsettled_link(runtime, owner);
    }
    // 8. After a failure or the deadline the marker stays for a later realignment.
    if (confirmed)
        (void)pending_unlink_marker_remove(data_dir_of(options), owner);
    game_link_note_removal(runtime, data_dir_of(options));
    // Busy until the status says how the removal ended.
    runtime.unlinking.store(false);
}

RemoteCleanup game_link_sign_out_unlink(GameLinkRuntime& runtime, std::string_view service_base,
                                        std::string_view owner, std::string_view token,
                                        GameLinkUnlinkOptions const& options) {
    auto data_dir = data_dir_of(options);
    // 1. The intent first, so that a removal the service never hears of is retried.
    auto marked_at = record_removal(runtime, data_dir, owner, "sign-out");
    auto const unconfirmed = marked_at ? RemoteCleanup::Pending : RemoteCleanup::Unrecorded;

    // 2.
    auto client = game_api_client_new(service_base, token, options.api);
    if (!client)
        return unconfirmed;

    // 3. One wait for all of it: for the lock, which a link request in
    // flight holds, and the DELETE after it. A link request that outlasts
    // the wait has the removal go out behind it, as soon as it has its answer.
    auto const started = std::chrono::steady_clock::now();
    auto permit = runtime.unlink_lock.lock_for(options.deadline);
    if (!permit) {
        append_app_log(
            "game_link sign-out unlink waits for the link request's answer; the removal is pending");
        runtime.spawn([&runtime, removal = PendingRemoval{std::move(*client), std::string(owner), marked_at,
                                                          data_dir, options.deadline}]() mutable {
            finish_pending_removal(runtime, std::move(removal));
        });
        return unconfirmed;
    }
    auto const left = std::max(std::chrono::milliseconds(1),
                               options.deadline - std::chrono::duration_cast<std::chrono::milliseconds>(
                                                      std::chrono::steady_clock::now() - started));
    bool const confirmed = delete_link_locked(runtime, *client, owner, left);
    permit->release();
    if (!confirmed) {
        game_link_note_removal(runtime, data_dir);
        return unconfirmed;
    }

    // 4. Only our own intent: a later sign-out's marker stays.
    clear_removal(runtime, data_dir, owner, marked_at);
    return RemoteCleanup::Done;
}

GameLinkUnlinkOptions game_link_unlink_options(GameLinkRuntime const& runtime) {
    GameLinkUnlinkOptions options;
    options.data_dir = runtime.env.data_dir;
    options.api = runtime.env.api;
    return options;
}

std::expected<GameLinkStatusView, CommandError>
game_link_unlink(std::shared_ptr<DesktopState> const& desktop,
                 std::shared_ptr<GameLinkRuntime> const& runtime, bool confirmed) {
    // 1.
    if (!confirmed)
        return std::unexpected(command_error_new(
            "confirmation_required", "Confirm that Unlink deletes the saved game credentials and snapshot."));
    auto options = game_link_unlink_options(*runtime);
    // 2.-3.
    TRY(game_link_resume_pending_unlink(desktop, runtime, options));
    auto identity = TRY(account_link_identity(*desktop));
    if (!identity)
        return std::unexpected(command_error_new("signed_out", "Sign in to TARNOCK ROOST with Steam first."));
    // 4.
    auto client = game_api_client_new(desktop->service_base(), identity->session_token, options.api);
    if (!client)
        return std::unexpected(game_link_error(game_api_error_code(client.error())));
    // 5.-8. A running attempt does not hold the unlink up: it is cancelled here.
    {
        auto link = runtime->link.lock();
        if (!link)
            return std::unexpected(game_link_storage_error());
        {
            auto attempt = runtime->attempt.lock();
            if (!attempt)
                return std::unexpected(game_link_storage_error());
            if (runtime->unlinking.exchange(true))
                return std::unexpected(game_link_error("busy"));
        }
        auto reset = ensure_account_unchanged_unlink(
            *desktop, identity->steam_id, identity->account_generation, [&](DesktopCore&) {
                game_link_reset_for_unlink(*runtime, **link, identity->steam_id,
                                           identity->account_generation);
            });
        if (!reset) {
            runtime->unlinking.store(false);
            return std::unexpected(reset.error());
        }
    }
    // 9.
    auto data_dir = data_dir_of(options);
    auto removed = game_queue_file_remove_at(data_dir, identity->steam_id);
    // 10. The intent is on disk before anything waits: an end of the program
    // during the wait leaves the removal to the next start or sign-in.
    auto marked_at = record_removal(*runtime, data_dir, identity->steam_id, "unlink");
    // 11.-12. A link request the service may be handling holds the lock until
    // its answer. Past the bound the removal is pending: it goes out behind
    // that request, and `unlinking` stays until it has.
    auto permit = runtime->unlink_lock.lock_for(runtime->env.link_settle_bound);
    if (!permit) {
        append_app_log("game_link unlink waits for the link request's answer; the removal is pending");
        runtime->spawn([runtime, removal = PendingRemoval{std::move(*client), identity->steam_id, marked_at,
                                                          data_dir, options.deadline, true}]() mutable {
            finish_pending_removal(*runtime, std::move(removal));
        });
        if (!removed)
            return std::unexpected(game_link_storage_error());
        TRY(game_link_resume_pending_unlink(desktop, runtime, options));
        return game_link_status_read(*runtime);
    }
    std::expected<void, GameApiError> deleted = game_api_delete_link(*client);
    bool const overtaken = take_unsettled_link(*runtime, identity->steam_id);
    permit->release();
    // 13. A removal the service did not confirm, or that an unanswered link
    // request may undo, keeps its marker: the next sign-in of the owner asks
    // the service again.
    if (deleted && !overtaken)
        clear_removal(*runtime, data_dir, identity->steam_id, marked_at);
    else
        game_link_note_removal(*runtime, data_dir);
    // Busy until the status says how the removal ended.
    runtime->unlinking.store(false);
    if (!deleted)
        return std::unexpected(game_link_error(game_api_error_code(deleted.error())));
    if (!removed)
        return std::unexpected(game_link_storage_error());
    TRY(game_link_resume_pending_unlink(desktop, runtime, options));
    return game_link_status_read(*runtime);
}

} // namespace roost
