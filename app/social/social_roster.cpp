/*
 * Answers direct requests for the social view, for a roster page and for a fresh Steam friends
 * list. The two that call the service do so without the presence lock, then check the account
 * again before they change the shared presence. The lists and failure counts are shared with the
 * background loop, which also reloads the page remembered here. A friends refresh that finds
 * another load under way waits for its published outcome.
 */
#include "app/social/social_roster.hpp"

#include "app/social/social_account.hpp"
#include "app/social/social_client.hpp"
#include "app/social/social_directory.hpp"
#include "app/social/social_friends.hpp"

#include <algorithm>

namespace roost {

namespace {

constexpr std::string_view kRosterAction = "loading players";
constexpr std::string_view kFriendsAction = "refreshing friends";

// The outcome of the newest load begun up to now, once it is published; no
// error when the watch closes first (the service is shutting down).
std::expected<void, CommandError> await_friends_outcome(SocialState& social) {
    // With load 5 begun and outcome 4 published, this waits; outcome 5 or a later one ends it.
    auto target = social.friends_generation.load();
    auto seen = social.friends_watch.borrow();
    while (seen.value.generation < target) {
        // Every load publishes its outcome, so this wait ends; the bound only
        // keeps each wait finite.
        auto next = social.friends_watch.wait_changed(seen.version, std::chrono::minutes(1));
        if (!next) {
            // `seen.version` is unchanged after a timeout, so the next wait is for the same
            // change.
            if (next.error() == WatchWaitError::TimedOut)
                continue;
            return {};
        }
        seen = std::move(*next);
    }
    return seen.value.result.value_or(std::expected<void, CommandError>{});
}

} // namespace

std::expected<SocialView, CommandError> social_snapshot(Shell& app, DesktopState& desktop,
                                                        SocialState& social) {
    // Taken before the account is read, so no other holder changes the presence between that read
    // and the reset.
    auto presence = social.presence.lock();
    auto account = TRY(social_account_snapshot(desktop));
    reset_social_for_account(*presence, account.account_generation);
    auto view = social_view_snapshot(*presence, account.signed_in);
    (void)emit_social_event(app, view);
    return view;
}

std::expected<SocialView, CommandError> social_list_roster(Shell& app, DesktopState& desktop,
                                                           SocialState& social,
                                                           std::optional<std::string> cursor) {
    // 1.-4.
    auto session = TRY(social_require_session(desktop));
    // The view points into `cursor`, which is therefore moved away only after the request.
    auto page = TRY(load_roster_page(social.social_client(), session.service_base, session.token,
                                     cursor ? std::optional<std::string_view>(*cursor) : std::nullopt));
    TRY(social_check_account(desktop, session.account_generation, kRosterAction));
    auto presence = social.presence.lock();
    // The account can change while this call waits for the lock, so the check before it is not
    // enough.
    TRY(social_check_account(desktop, session.account_generation, kRosterAction));
    // 5.-10.
    reset_social_for_account(*presence, session.account_generation);
    advance_social_request_id(*presence);
    presence->message.reset();
    auto& roster = presence->roster;
    // No cursor means the first page, which starts the list over; a later page is merged into it.
    if (!cursor)
        roster.items.clear();
    merge_roster_players(roster.items, page.players);
    if (!presence->visible)
        std::erase_if(roster.items, [](Player const& player) { return player.is_self; });
    roster.state = "ready";
    roster.message.reset();
    // A page loaded here shows that the directory answers, so the loop's backoff and its count
    // towards a stale list start over.
    presence->refresh_failures = 0;
    presence->roster_failures = 0;
    presence->roster_ok_ms = social.clocks.monotonic_ms();
    roster.next_cursor = std::move(page.next_cursor);
    // The loop reloads this page in its cycles, and a cycle under way with a different cursor
    // drops its answers.
    presence->loaded_cursor = std::move(cursor);
    // 11. Emitted under the lock, so it is ordered with the other holders.
    auto view = social_view_snapshot(*presence, true);
    (void)emit_social_event(app, view);
    return view;
}

std::expected<SocialView, CommandError> social_refresh_friends(Shell& app, DesktopState& desktop,
                                                               SocialState& social) {
    // 1.-2.
    auto session = TRY(social_require_session(desktop));
    if (!social.refresh_started.load())
        return std::unexpected(
            command_error_new("poller_not_running",
                              "Friends could not be refreshed because presence updates are not running."));
    // 3. The saved choice is read before the presence lock, never inside it.
    auto choice = stored_discovery_choice(app);
    {
        auto presence = social.presence.lock();
        TRY(social_check_account(desktop, session.account_generation, kFriendsAction));
        prepare_social_discovery(*presence, session.account_generation, choice);
        // Lifts the once-a-minute limit that the loop's own friends request follows.
        presence->friends_requested_ms = 0;
    }
    // 4.
    auto load = load_steam_friends(social, session.service_base, session.token);
    if (load) {
        auto presence = social.presence.lock();
        if (load->answer) {
            // The account may have changed during the request. Nothing is stored then, but the
            // outcome is still published, as a waiter would otherwise go on waiting for it.
            if (presence->account_generation == session.account_generation) {
                apply_friends_result(*presence, *load->answer, social.clocks.wall_ms());
                // The roster already held supplies the friends' app presence without another
                // request.
                auto roster = presence->roster.items;
                merge_app_presence_into_friends(presence->friends.items, roster);
            }
            publish_friends_result(social, load->generation, {});
        } else {
            if (presence->account_generation == session.account_generation) {
                presence->friends.state = "stale";
                presence->friends.message = load->answer.error().message;
            }
            publish_friends_result(social, load->generation, std::unexpected(load->answer.error()));
            return std::unexpected(std::move(load->answer.error()));
        }
    } else {
        // Another load began after this one cleared the minute: its outcome
        // is this refresh's.
        TRY(await_friends_outcome(social));
    }
    // 5.
    SocialView view;
    {
        auto presence = social.presence.lock();
        // Turns a change of account that was passed over above into an error for the caller.
        TRY(social_check_account(desktop, session.account_generation, kFriendsAction));
        view = social_view_snapshot(*presence, true);
    }
    (void)emit_social_event(app, view);
    return view;
}

} // namespace roost
