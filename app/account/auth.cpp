#include "app/account/auth.hpp"

#include "app/builder/builder_commands.hpp"
#include "app/events.hpp"
#include "app/game_link/game_link_runtime.hpp"
#include "app/game_link/game_link_unlink.hpp"
#include "app/rooms/room_commands.hpp"
#include "app/social/social_account.hpp"
#include "app/social/social_state.hpp"
#include "base/json_writer.hpp"
#include "base/log.hpp"
#include "desktop-core/builder/core.hpp"
#include "desktop-core/rooms/room_state.hpp"
#include "desktop-core/service_account.hpp"
#include "desktop-core/service_library.hpp"

#include <thread>

namespace roost {

namespace {

GameLinkUnlinkOptions unlink_options(Shell& app) {
    AuthServices const& services = auth_services(app);
    GameLinkUnlinkOptions options;
    if (services.data_dir)
        options.data_dir = *services.data_dir;
    options.deadline = services.unlink_bound;
    options.api.http = services.service_http;
    return options;
}

class ServicePeers final : public AuthPeers {
public:
    void reconcile_account(Shell& app, DesktopState& desktop) override {
        if (auto social = app.states().find<SocialState>())
            social_reconcile_account(app, *social, desktop);
    }

    std::expected<void, CommandError> resume_pending_unlink(Shell& app, DesktopState& desktop) override {
        auto runtime = app.states().find<GameLinkRuntime>();
        auto core = app.states().find<DesktopState>();
        if (!runtime || !core || core.get() != &desktop)
            return {};
        return game_link_resume_pending_unlink(core, runtime, unlink_options(app));
    }

    RemoteCleanup sign_out_unlink(Shell& app, std::string_view service_base, std::string_view owner_id,
                                  std::string_view token) override {
        auto runtime = app.states().find<GameLinkRuntime>();
        if (!runtime)
            return RemoteCleanup::Unrecorded;
        return game_link_sign_out_unlink(*runtime, service_base, owner_id, token, unlink_options(app));
    }

    SignOutLease sign_out_social(Shell& app, std::uint64_t old_generation,
                                 std::uint64_t new_generation) override {
        auto social = app.states().find<SocialState>();
        if (!social)
            return {};
        return social_sign_out_reset(app, *social, old_generation, new_generation);
    }

    void sign_out_unlist(Shell& app, std::string_view service_base, std::string_view token,
                         SignOutLease const& lease) override {
        if (auto social = app.states().find<SocialState>())
            (void)social_sign_out_unlist(*social, service_base, token, lease);
    }
};

// ---- the views sent after a change ----

void emit_session(Shell& app, SessionView const& view) {
    (void)emit_text_event(app, event_names::kSession, session_view_to_response(view));
}

std::expected<void, CommandError> emit_builder(Shell& app, DesktopState& desktop) {
    (void)emit_builder_event(app, TRY(core_builder_snapshot(desktop)));
    return {};
}

std::expected<void, CommandError> emit_library(Shell& app, DesktopState& desktop) {
    auto view = TRY(library_search(desktop, ""));
    (void)emit_text_event(app, event_names::kLibrary, library_view_to_response(view));
    return {};
}

// The room state after an account change; what goes wrong here is not the
// command's answer.
void publish_room(Shell& app, DesktopState&) {
    (void)publish_room_state(app, false);
}

// Session, builder, library and room, in that order; the first failed read
// answers. `ended` says why the session view is signed out, when it was not
// the user's doing.
std::expected<void, CommandError> emit_account_views(Shell& app, DesktopState& desktop,
                                                     std::optional<SessionEnd> ended = std::nullopt) {
    SessionView session = TRY(current_account_snapshot(desktop));
    if (!session.signed_in)
        session.ended = ended;
    emit_session(app, session);
    TRY(emit_builder(app, desktop));
    TRY(emit_library(app, desktop));
    publish_room(app, desktop);
    return {};
}

std::uint64_t outcome_old_generation(SessionOutcome const& outcome) {
    return outcome.remote ? outcome.remote->account_generation : 0;
}

} // namespace

std::shared_ptr<AuthPeers> default_auth_peers() {
    return std::make_shared<ServicePeers>();
}

std::expected<SessionView, CommandError> steam_sign_in(Shell& app, DesktopState& desktop) {
    AuthServices& services = auth_services(app);
    // 1.-2.
    SessionView const before = TRY(current_account_snapshot(desktop));
    AuthAttempt const attempt = TRY(begin_auth_attempt(desktop));
    // 3.-7. The browser part: listener, login page, callback. A newer
    // sign-in, refresh or sign-out makes this one stale whatever the browser
    // brings back, so the wait ends as soon as one starts.
    SignInListenerOptions listener = services.listener;
    listener.give_up = [&desktop, generation = attempt.generation]() -> std::optional<CommandError> {
        auto core = desktop.lock_desktop_core();
        if (!core)
            return core.error();
        if ((*core)->sign_in_generation != generation)
            return stale_auth_error();
        return std::nullopt;
    };
    std::string token =
        TRY(obtain_token_through_browser(desktop.service_base(), services.open_in_browser, listener));
    // 8.
    SessionView const installed = TRY(check_steam_session(std::move(token), desktop, *services.protector,
                                                          attempt.generation, services.profile_check));
    // 9. The social state follows only an account change nobody has overtaken.
    SessionView const now = TRY(current_account_snapshot(desktop));
    if (installed.account_generation != before.account_generation &&
        installed.account_generation == now.account_generation)
        services.peers->reconcile_account(app, desktop);
    // 10.-13.
    SessionView const current = TRY(current_account_snapshot(desktop));
    emit_session(app, current);
    TRY(emit_builder(app, desktop));
    TRY(emit_library(app, desktop));
    publish_room(app, desktop);
    return current;
}

namespace {

std::expected<SessionView, CommandError> refresh_session(Shell& app, DesktopState& desktop,
                                                         std::optional<SessionEnd> ended) {
    AuthServices& services = auth_services(app);
    // 1.-2.
    SessionView const before = TRY(current_account_snapshot(desktop));
    AuthAttempt const attempt = TRY(begin_auth_attempt(desktop));

    // 3. The service part.
    auto verify = [&](std::string token) -> std::expected<SessionView, CommandError> {
        auto checked = check_steam_session(std::move(token), desktop, *services.protector, attempt.generation,
                                           services.profile_check);
        if (checked || checked.error().code != "unauthorized")
            return checked;
        // The service rejected the token: it is cleared.
        auto cleared = TRY(clear_saved_session(desktop, attempt.generation));
        if (cleared.cleanup_error)
            return std::unexpected(std::move(*cleared.cleanup_error));
        return checked;
    };
    auto service_part = [&]() -> std::expected<SessionView, CommandError> {
        if (attempt.token && !attempt.token->empty())
            return verify(*attempt.token);
        if (attempt.cleanup_pending)
            return std::unexpected(command_error_new("session_cleanup_required",
                                                     "The saved sign-in could not be removed. Retry sign-out "
                                                     "or sign in again before refreshing."));
        std::string saved = TRY(load_saved_session(desktop, *services.protector));
        if (!saved.empty())
            return verify(std::move(saved));
        // Nothing saved and nothing to clean up: the page reloads and asks
        // again on every window load, so this changes nothing.
        return current_account_snapshot(desktop);
    };
    auto result = service_part();

    // 4. A view.
    if (result) {
        SessionView const now = TRY(current_account_snapshot(desktop));
        if (result->account_generation != before.account_generation &&
            now.account_generation == result->account_generation)
            services.peers->reconcile_account(app, desktop);
        SessionView const current = TRY(current_account_snapshot(desktop));
        emit_session(app, current);
        if (result->account_generation != before.account_generation)
            publish_room(app, desktop);
        return current;
    }

    // 5. An error: the pages hear of it only when the account was signed out meanwhile.
    SessionView const now = TRY(current_account_snapshot(desktop));
    if (now.signed_in || now.account_generation == before.account_generation)
        return std::unexpected(std::move(result.error()));
    services.peers->reconcile_account(app, desktop);
    TRY(emit_account_views(app, desktop, ended));
    return std::unexpected(std::move(result.error()));
}

} // namespace

std::expected<SessionView, CommandError> auth_refresh(Shell& app, DesktopState& desktop) {
    return refresh_session(app, desktop, std::nullopt);
}

void end_refused_session(Shell& app, DesktopState& desktop, std::uint64_t generation) {
    AuthServices& services = auth_services(app);
    auto const current = current_account_snapshot(desktop);
    if (!current || !current->signed_in || current->account_generation != generation)
        return;
    SessionRefusalGuard& guard = *services.refusals;
    {
        std::lock_guard lock(guard.mutex);
        if (guard.checking)
            return;
        if (guard.kept_generation == generation &&
            services.monotonic->now() - guard.kept_at < services.recheck_after)
            return;
        guard.checking = true;
    }
    // The refresh asks the service about the token once more; a refusal
    // there clears the session and sends the views, this one marked.
    auto checked = refresh_session(app, desktop, SessionEnd::Expired);
    if (!checked && checked.error().code == "unauthorized") {
        // As a sign-out leaves it: the game link let go of the account too.
        (void)services.peers->resume_pending_unlink(app, desktop);
        append_app_log("auth: the service ended the session; signed out");
    }
    std::lock_guard lock(guard.mutex);
    guard.checking = false;
    if (checked && checked->signed_in && checked->account_generation == generation) {
        guard.kept_generation = generation;
        guard.kept_at = services.monotonic->now();
    }
}

std::expected<SignOutView, CommandError> auth_sign_out(Shell& app, DesktopState& desktop) {
    AuthServices& services = auth_services(app);
    // 1.-2.
    AuthAttempt const attempt = TRY(begin_auth_attempt(desktop));
    SessionOutcome outcome = TRY(clear_saved_session(desktop, attempt.generation));
    std::uint64_t const old_generation = outcome_old_generation(outcome);
    std::uint64_t const new_generation = outcome.view.account_generation;

    // 3.
    auto resumed = services.peers->resume_pending_unlink(app, desktop);

    // 4.
    emit_session(app, outcome.view);
    TRY(emit_builder(app, desktop));
    TRY(emit_library(app, desktop));
    publish_room(app, desktop);

    // 5.-6. The service-side clean-up of the account that left: its presence
    // and its game-link removal side by side, neither waiting for the other.
    // The account is unlisted whatever the unlink waits for, and the
    // removal's intent is on disk at once, however long the presence takes,
    // so that no end of the program during either wait leaves the account
    // listed or the removal unrecorded. Its lease is taken at once: a
    // sign-in that follows takes the social state over, and the account that
    // left must still be unlisted with its own session.
    RemoteCleanup cleanup = RemoteCleanup::Done;
    if (outcome.remote) {
        SignOutLease const lease = services.peers->sign_out_social(app, old_generation, new_generation);
        std::string const base = desktop.service_base();
        std::jthread const unlisting(
            [&] { services.peers->sign_out_unlist(app, base, outcome.remote->token, lease); });
        cleanup = services.peers->sign_out_unlink(app, base, outcome.remote->owner_id, outcome.remote->token);
    }

    // 7.
    SessionView const now = TRY(current_account_snapshot(desktop));
    if (!now.signed_in && now.account_generation == new_generation)
        services.peers->reconcile_account(app, desktop);
    // 8.
    SessionView const current = TRY(current_account_snapshot(desktop));
    emit_session(app, current);
    TRY(emit_builder(app, desktop));
    TRY(emit_library(app, desktop));

    // 9.
    if (outcome.cleanup_error)
        return std::unexpected(std::move(*outcome.cleanup_error));
    if (!resumed)
        return std::unexpected(std::move(resumed.error()));
    return SignOutView{current, cleanup};
}

void register_auth_commands(Dispatcher& dispatcher) {
    dispatcher.add("roost_auth_begin", [](CommandArgs& args) -> CommandResult {
        auto state = TRY(args.state<DesktopState>("state"));
        (void)TRY(args.state<SocialState>("socialState"));
        auto view = steam_sign_in(args.app(), *state);
        if (!view)
            return std::unexpected(Rejection(view.error()));
        return session_view_to_response(std::move(*view));
    });
    dispatcher.add("roost_auth_refresh", [](CommandArgs& args) -> CommandResult {
        auto state = TRY(args.state<DesktopState>("state"));
        (void)TRY(args.state<SocialState>("socialState"));
        auto view = auth_refresh(args.app(), *state);
        if (!view)
            return std::unexpected(Rejection(view.error()));
        return session_view_to_response(std::move(*view));
    });
    dispatcher.add("roost_auth_sign_out", [](CommandArgs& args) -> CommandResult {
        auto state = TRY(args.state<DesktopState>("state"));
        (void)TRY(args.state<SocialState>("socialState"));
        auto view = auth_sign_out(args.app(), *state);
        if (!view)
            return std::unexpected(Rejection(view.error()));
        return sign_out_view_to_response(view->session, view->remote_cleanup);
    });
}

} // namespace roost
