#include "app/game_link/game_link_unlink.hpp"

#include "app/game_link/game_link_errors.hpp"
#include "app/game_link/game_link_marker.hpp"
#include "app/game_link/game_link_queue.hpp"
#include "app/social/social_client.hpp"
#include "base/log.hpp"
#include "desktop-core/service_account.hpp"

namespace roost {

namespace {

Path data_dir_of(GameLinkUnlinkOptions const& options) {
    return options.data_dir ? *options.data_dir : resolve_data_dir();
}

// Whether a link request of `owner` was abandoned before the service answered
// it, so that the service may link the account again after this unlink; the
// mark is taken. The caller holds `unlink_lock`.
bool take_unsettled_link(GameLinkRuntime& runtime, std::string_view owner) {
    if (runtime.unsettled_link_owner != owner)
        return false;
    runtime.unsettled_link_owner.reset();
    return true;
}

} // namespace

CommandError game_link_storage_error() {
    return command_error_new("storage", "Local account connection data could not be updated.");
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

        // 6. An unreadable marker starts nothing; it waits for a later realignment.
        if (owner)
            if (auto marker = pending_unlink_marker_read(data_dir, *owner); marker && *marker)
                pending = true;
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
    runtime.unlinking.store(false);
    // 8. After a failure or the deadline the marker stays for a later realignment.
    if (confirmed)
        (void)pending_unlink_marker_remove(data_dir_of(options), owner);
}

RemoteCleanup game_link_sign_out_unlink(GameLinkRuntime& runtime, std::string_view service_base,
                                        std::string_view owner, std::string_view token,
                                        GameLinkUnlinkOptions const& options) {
    auto data_dir = data_dir_of(options);
    // 1. The intent first, so that a removal the service never hears of is retried.
    auto marked_at = pending_unlink_marker_write(data_dir, owner);
    if (!marked_at)
        append_app_log("game_link: sign-out unlink intent could not be recorded: " +
                       marked_at.error().text());
    auto const unconfirmed = marked_at ? RemoteCleanup::Pending : RemoteCleanup::Unrecorded;

    // 2.
    auto client = game_api_client_new(service_base, token, options.api);
    if (!client)
        return unconfirmed;

    // 3. The deadline runs from the moment the lock is ours. A link request
    // that was abandoned unanswered may still bind the account after the
    // removal: the intent stays recorded for the next sign-in.
    bool confirmed = false;
    {
        auto permit = runtime.unlink_lock.lock();
        confirmed = game_api_delete_link(*client, options.deadline).has_value();
        if (take_unsettled_link(runtime, owner))
            confirmed = false;
    }
    if (!confirmed)
        return unconfirmed;

    // 4. Only our own intent: a later sign-out's marker stays.
    if (marked_at)
        if (auto cleared = pending_unlink_marker_clear(data_dir, owner, *marked_at); !cleared)
            append_app_log("game_link: completed unlink marker could not be cleared: " +
                           cleared.error().text());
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
    auto removed = game_queue_file_remove_at(data_dir_of(options), identity->steam_id);
    // 10.-12.
    std::expected<void, GameApiError> deleted;
    bool overtaken = false;
    {
        auto permit = runtime->unlink_lock.lock();
        deleted = game_api_delete_link(*client);
        overtaken = take_unsettled_link(*runtime, identity->steam_id);
    }
    runtime->unlinking.store(false);
    // The abandoned link request may land after the removal: the next
    // sign-in of the owner asks the service again.
    if (overtaken)
        if (auto marked = pending_unlink_marker_write(data_dir_of(options), identity->steam_id); !marked)
            append_app_log("game_link: unlink intent could not be recorded: " + marked.error().text());
    // 13.
    if (!deleted)
        return std::unexpected(game_link_error(game_api_error_code(deleted.error())));
    if (!removed)
        return std::unexpected(game_link_storage_error());
    TRY(game_link_resume_pending_unlink(desktop, runtime, options));
    return game_link_status_read(*runtime);
}

} // namespace roost
