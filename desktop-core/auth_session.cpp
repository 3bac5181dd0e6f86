#include "desktop-core/auth_session.hpp"

#include "base/log.hpp"
#include "desktop-core/service_account.hpp"
#include "desktop-core/service_library.hpp"

#include <fmt/format.h>

namespace roost {

namespace {

CommandError intelligence_unavailable() {
    return command_error_new("state_unavailable", "Intelligence state is unavailable.");
}

// The saved session files as they were before an install touched them, so
// that a failure later in the install can put them back. A file that cannot
// be read (damaged, too large) holds nothing worth keeping and must not stop
// the new sign-in: it is left to the install to replace.
struct SessionFilesBefore {
    bool sealed_known = true;
    std::optional<std::string> sealed;
    bool marker = false;
};

SessionFilesBefore read_session_files(Path const& root) {
    SessionFilesBefore before;
    if (auto sealed = store_read_file(root, std::nullopt, session_file_name, session_file_limit))
        before.sealed = std::move(*sealed);
    else
        before.sealed_known = false;
    // A marker that cannot be read may still be there: put back on a failure,
    // it keeps the sign-out that it records.
    auto marker = store_read_file(root, std::nullopt, session_marker_name, session_marker_limit);
    before.marker = !marker || marker->has_value();
    return before;
}

void restore_session_files(Path const& root, SessionFilesBefore const& before) {
    std::expected<void, StoreError> restored;
    if (before.sealed_known)
        restored = before.sealed ? store_write_file(root, std::nullopt, session_file_name, *before.sealed,
                                                    session_file_limit)
                                 : store_remove_file(root, std::nullopt, session_file_name);
    if (!restored)
        append_app_log(fmt::format("session: previous saved sign-in could not be put back: {}",
                                   store_error_display(restored.error())));
    if (!before.marker)
        return;
    if (auto marked = store_write_file(root, std::nullopt, session_marker_name, "1", session_marker_limit);
        !marked)
        append_app_log(fmt::format("session: sign-out marker could not be put back: {}",
                                   store_error_display(marked.error())));
}

} // namespace

CommandError stale_auth_error() {
    return command_error_new("stale_auth", "A newer sign-in or sign-out replaced this response.");
}

std::expected<AuthAttempt, CommandError> begin_auth_attempt(DesktopState& desktop) {
    auto core = TRY(desktop.lock_desktop_core());
    core->sign_in_generation = next_generation(core->sign_in_generation);
    return AuthAttempt{core->session_token, core->sign_in_generation, core->session_cleanup_pending};
}

std::expected<SessionView, CommandError> install_signed_in_session(DesktopState& desktop,
                                                                   SessionProtector const& protector,
                                                                   std::uint64_t attempt, std::string token,
                                                                   SessionAccount account) {
    auto core = TRY(desktop.lock_desktop_core());
    // 1. Only the newest attempt installs.
    if (core->sign_in_generation != attempt)
        return std::unexpected(stale_auth_error());

    // 2. Another owner than the library's means an account switch.
    bool const switches = !core->library.owner || *core->library.owner != account.id;

    // 3. What can fail of the switch happens before anything of the previous
    // account is given up: the unsaved draft goes into its own library, and
    // the new owner's library must be readable. A draft that its library
    // cannot take does not hold the player back: it is kept for recovery once
    // the switch is sure to happen.
    std::optional<LibraryLoad> incoming;
    std::optional<CommandError> draft_unsaved;
    if (switches) {
        if (auto saved = save_dirty_draft(desktop, *core); !saved)
            draft_unsaved = std::move(saved.error());
        auto loaded = library_load(desktop.store_root(), account.id, desktop.catalog());
        if (!loaded)
            return std::unexpected(library_error_to_command_error(loaded.error()));
        incoming = std::move(*loaded);
        if (desktop.intelligence().is_poisoned())
            return std::unexpected(intelligence_unavailable());
    }

    // 4.-5. The token is saved and the sign-out marker and the legacy file
    // go; a failure puts the previous saved session back.
    SessionFilesBefore const before = read_session_files(desktop.store_root());
    if (auto saved = session_files_install(desktop.store_root(), protector, token); !saved) {
        restore_session_files(desktop.store_root(), before);
        return std::unexpected(saved.error());
    }
    // 6.
    core->session_cleanup_pending = false;

    // 7. The switch itself.
    if (switches) {
        if (draft_unsaved) {
            append_app_log(
                fmt::format("session: unsaved draft kept for recovery: {}", draft_unsaved->message));
            keep_unsaved_draft(*core, std::move(draft_unsaved->message));
        }
        if (auto deferred = core_switch_account_data(desktop, *core, account.id, std::move(*incoming)))
            append_app_log(fmt::format("session: account switch incomplete: {}", deferred->message));
    }
    // 8.-10.
    core->session_token = std::move(token);
    core->account = std::move(account);
    return copy_account_snapshot(*core);
}

std::expected<SessionOutcome, CommandError> clear_saved_session(DesktopState& desktop,
                                                                std::uint64_t attempt) {
    auto core = TRY(desktop.lock_desktop_core());
    // 1.
    if (core->sign_in_generation != attempt)
        return std::unexpected(stale_auth_error());

    SessionOutcome outcome;
    auto defer = [&](CommandError error) {
        if (!outcome.cleanup_error)
            outcome.cleanup_error = std::move(error);
    };
    // 2.
    if (core->account && core->session_token)
        outcome.remote = SignedOutAccount{core->account->id, *core->session_token, core->account_generation};

    // 3.-4. The marker, then the saved session. The session files go even
    // when the marker cannot be written, and the clean-up stays pending only
    // while one of them may still be on disk.
    SessionClearFiles files = session_files_clear(desktop.store_root());
    if (files.error)
        defer(std::move(*files.error));
    core->session_cleanup_pending = files.cleanup_pending;

    // 5. A draft that cannot be saved is kept for recovery, never dropped.
    if (auto kept = save_dirty_draft_or_keep(desktop, *core))
        defer(std::move(*kept));

    // 6.-12. Always signed out, on the guest's data.
    auto guest = library_load(desktop.store_root(), std::nullopt, desktop.catalog());
    core->account.reset();
    core->session_token.reset();
    if (auto deferred = core_switch_account_data(desktop, *core, std::nullopt, std::move(guest)))
        defer(std::move(*deferred));

    outcome.view = copy_account_snapshot(*core);
    return outcome;
}

std::expected<std::string, CommandError> load_saved_session(DesktopState& desktop,
                                                            SessionProtector const& protector) {
    // The legacy file's migration writes the saved session: under the core
    // lock, like install and clear, so a sign-out cannot remove the files in
    // between and then find them written again.
    auto core = TRY(desktop.lock_desktop_core());
    auto loaded = TRY(roost::load_saved_session(desktop.store_root(), protector));
    return loaded ? std::move(*loaded) : std::string();
}

std::expected<SessionView, CommandError> check_steam_session(std::string token, DesktopState& desktop,
                                                             SessionProtector const& protector,
                                                             std::uint64_t attempt,
                                                             ProfileCheckOptions const& options) {
    // 1. The form, before any traffic.
    TRY(invalid_token_error(token));
    // 2.-9. The profile check, with no lock held; its answer's time teaches
    // the desktop the services' clock.
    ProfileCheckOptions checked = options;
    if (!checked.service_clock)
        checked.service_clock = &desktop.service_clock();
    SteamUser user = TRY(fetch_steam_user(desktop.service_base(), token, checked));
    // 10.
    SessionAccount account;
    account.id = std::move(user.sid);
    account.name = std::move(user.name);
    if (user.avatar)
        account.avatar_url = check_avatar_url(*user.avatar, options.avatar_domain);
    account.expires_at = user.exp;
    // 11.
    auto view =
        TRY(install_signed_in_session(desktop, protector, attempt, std::move(token), std::move(account)));
    view.clock_offset = desktop.service_clock().offset();
    return view;
}

} // namespace roost
