/*
 * Keeps the social view current from a background loop. A cycle copies what it needs under the
 * presence lock, sends its main batch of requests in parallel without the lock, and stores the
 * answers under the lock again only if the account, the revision and the paged-to cursor still
 * match. The answers travel in one struct with a field per request. The loop sleeps, runs a cycle
 * and derives the next sleep from the first-page failures that a completed cycle reports. One
 * helper pool lives as long as the loop and serves its cycles.
 */
#include "app/social/social_refresh.hpp"

#include "app/social/players_window.hpp"
#include "app/social/social_account.hpp"
#include "app/social/social_client.hpp"
#include "app/social/social_directory.hpp"
#include "app/social/social_friends.hpp"
#include "app/social/social_invites.hpp"
#include "app/social/social_presence.hpp"
#include "app/social/social_qa.hpp"
#include "app/social/social_refresh_task.hpp"
#include "app/social/social_state.hpp"
#include "app/social/social_view.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string_view>
#include <unordered_set>

namespace roost {

// ---- the fan-out ----

struct RequestFanOut::Shared {
    // Guards `queue` and `running`. It is not held while a job runs, so helpers and the caller can
    // work side by side.
    std::mutex mutex;
    // The `_any` variant is needed because a plain condition variable has no wait that takes a
    // stop token.
    std::condition_variable_any work;
    std::condition_variable done;
    // Pointers into the span given to `run`, not copies: they stay valid because `run` waits until
    // `running` is back at 0.
    std::deque<std::function<void()>*> queue;
    // Jobs queued plus jobs in progress, without the caller's own first job. With 8 jobs it starts
    // at 7, and an empty queue alone does not mean the work has ended.
    std::size_t running = 0;
};

RequestFanOut::RequestFanOut(std::size_t helpers) : m_shared(std::make_shared<Shared>()) {
    for (std::size_t i = 0; i < helpers; ++i) {
        m_threads.emplace_back([shared = m_shared](std::stop_token stop) {
            std::unique_lock lock(shared->mutex);
            // On a stop request the wait returns the predicate's value, so a helper still works
            // off queued jobs and leaves only once the queue is empty.
            while (shared->work.wait(lock, stop, [&] { return !shared->queue.empty(); })) {
                auto* job = shared->queue.front();
                shared->queue.pop_front();
                lock.unlock();
                (*job)();
                lock.lock();
                // Counted down after the job has ended and under the mutex, so the waiting `run`
                // cannot miss the last wake-up.
                if (--shared->running == 0)
                    shared->done.notify_all();
            }
        });
    }
}

RequestFanOut::~RequestFanOut() {
    // All are told to stop before the first join, so they wind down together rather than one after
    // another.
    for (auto& thread : m_threads)
        thread.request_stop();
    m_threads.clear();
}

void RequestFanOut::run(std::span<std::function<void()>> jobs) {
    if (jobs.empty())
        return;
    {
        std::lock_guard lock(m_shared->mutex);
        for (auto& job : jobs.subspan(1))
            m_shared->queue.push_back(&job);
        // Raised in the same locked section as the queueing; otherwise a helper could finish a job
        // and count it down before it was counted.
        m_shared->running += jobs.size() - 1;
    }
    // One helper woken per job: the others sleep on.
    for (std::size_t i = 1; i < jobs.size(); ++i)
        m_shared->work.notify_one();
    jobs.front()();
    std::unique_lock lock(m_shared->mutex);
    // A job no helper has taken yet runs here instead of waiting for one.
    while (!m_shared->queue.empty()) {
        auto* job = m_shared->queue.front();
        m_shared->queue.pop_front();
        lock.unlock();
        (*job)();
        lock.lock();
        // No notify is needed: the thread that waits on `done` is this one.
        --m_shared->running;
    }
    // The queue is empty here, but helpers may still be inside jobs that use the caller's data.
    m_shared->done.wait(lock, [&] { return m_shared->running == 0; });
}

namespace {

using std::chrono::seconds;

constexpr std::string_view kRefreshAction = "refreshing players";
// Age of the last good first page, on the monotonic clock, from which a failed refresh no longer
// leaves the list's state untouched.
constexpr std::uint64_t kRosterFreshMs = 10'000;
constexpr std::uint32_t kRosterQuietFailures = 3;
// Seven of the eight requests of a cycle run on helpers.
constexpr std::size_t kFanOutHelpers = 7;

// Stays at the maximum instead of wrapping to 0, which would read as no failures at all.
std::uint32_t saturating_increment(std::uint32_t value) {
    return value == UINT32_MAX ? value : value + 1;
}

// What the cycle read under the presence lock before its requests.
struct CycleSnapshot {
    // Roster and friend ids together, sorted and without duplicates, so a friend who is also in
    // the roster is asked for once.
    std::vector<std::string> detail_ids;
    // Friends alone, in list order; their details are merged into the friends list rather than the
    // roster.
    std::vector<std::string> friend_ids;
    std::optional<std::string> lease_id;
    std::optional<std::string> loaded_cursor;
    bool visible = false;
    std::optional<std::uint64_t> epoch;
    std::uint64_t revision = 0;
    bool friends_due = false;
};

// The answers of one cycle's requests.
struct CycleAnswers {
    // Empty means no heartbeat was sent, which differs from one that failed. The fields that are
    // not optional start as errors, so one that is never filled cannot pass for an empty page.
    std::optional<std::expected<HeartbeatWire, CommandError>> heartbeat;
    std::expected<PlayersWire, CommandError> first_page = std::unexpected(CommandError{});
    std::expected<PlayersWire, CommandError> details = std::unexpected(CommandError{});
    std::optional<std::expected<PlayersWire, CommandError>> loaded_page;
    std::optional<FriendsLoad> friends;
    std::expected<PlayersWire, CommandError> friend_details = std::unexpected(CommandError{});
    std::expected<InvitesWire, CommandError> incoming = std::unexpected(CommandError{});
    std::expected<InvitesWire, CommandError> outgoing = std::unexpected(CommandError{});
};

CycleSnapshot take_snapshot(PresenceState const& presence, SocialState& social) {
    CycleSnapshot snapshot;
    for (auto const& player : presence.roster.items)
        snapshot.detail_ids.push_back(player.id);
    for (auto const& entry : presence.friends.items) {
        snapshot.detail_ids.push_back(entry.id);
        snapshot.friend_ids.push_back(entry.id);
    }
    std::sort(snapshot.detail_ids.begin(), snapshot.detail_ids.end());
    // `unique` drops only equal neighbours, hence the sort before it.
    snapshot.detail_ids.erase(std::unique(snapshot.detail_ids.begin(), snapshot.detail_ids.end()),
                              snapshot.detail_ids.end());
    snapshot.lease_id = presence.lease_id;
    snapshot.loaded_cursor = presence.loaded_cursor;
    snapshot.visible = presence.visible;
    snapshot.epoch = presence.epoch;
    // Read together with the fields it vouches for; the cycle compares it again before it stores.
    snapshot.revision = social.presence_revision.load();
    snapshot.friends_due = friends_load_due(presence, social.clocks.monotonic_ms());
    return snapshot;
}

std::string_view roster_message(CommandError const& error, bool first_page_failed) {
    if (error.code == "rate_limited")
        return first_page_failed ? "The player directory is catching up after a burst of refreshes."
                                 : "Player details are catching up after a burst of refreshes.";
    if (error.code == "social_offline")
        return first_page_failed ? "The player directory is unreachable; reconnecting."
                                 : "Some player details are unreachable; reconnecting.";
    return first_page_failed ? "The player directory is temporarily unavailable."
                             : "Some player details are temporarily unavailable.";
}

// With both answers good the list is brought in line with them; otherwise the players already
// shown are kept. `refresh_failures` counts cycles where either request failed, `roster_failures`
// those where the first page did, and only the latter lengthens the loop's wait.
void store_roster(PresenceState& presence, CycleAnswers const& answers, std::uint64_t now) {
    auto& roster = presence.roster;
    if (answers.first_page && answers.details) {
        presence.refresh_failures = 0;
        presence.roster_failures = 0;
        presence.roster_ok_ms = now;
        // Views into `answers`, which outlives this set, so no id is copied.
        std::unordered_set<std::string_view> listed;
        for (auto const* page : {&*answers.first_page, &*answers.details})
            for (auto const& player : page->players)
                listed.insert(player.id);
        // Removal needs both answers: with one missing, an absent player may simply not have been
        // reported. The details cover players already shown, so those from later pages stay if the
        // directory still returns them.
        std::erase_if(roster.items, [&](Player const& player) { return !listed.contains(player.id); });
        merge_roster_players(roster.items, answers.first_page->players);
        merge_roster_players(roster.items, answers.details->players);
        // Filled only when empty, so a player who has paged on keeps the cursor of the next page
        // instead of going back to the second.
        if (!roster.next_cursor)
            roster.next_cursor = answers.first_page->next_cursor;
        roster.state = "ready";
        roster.message.reset();
        return;
    }
    bool first_failed = !answers.first_page;
    // When both requests failed, the first page's error is the one reported.
    auto const& error = first_failed ? answers.first_page.error() : answers.details.error();
    presence.refresh_failures = saturating_increment(presence.refresh_failures);
    if (first_failed) {
        presence.roster_failures = saturating_increment(presence.roster_failures);
    } else {
        presence.roster_failures = 0;
        presence.roster_ok_ms = now;
        merge_roster_players(roster.items, answers.first_page->players);
    }
    auto message = std::string(roster_message(error, first_failed));
    // There is no list to keep on screen, so the quiet period does not apply.
    if (roster.items.empty()) {
        roster.state = "unavailable";
        roster.message = std::move(message);
        return;
    }
    // A short outage keeps a full list as it is.
    bool fresh = presence.roster_ok_ms == 0 ||
                 (now > presence.roster_ok_ms ? now - presence.roster_ok_ms : 0) < kRosterFreshMs;
    // If only the details fail, the age is 0 and the count decides alone: failures 1 to 3 return
    // here, the 4th marks the list stale. If the first page fails, an age of 10,000 ms is enough,
    // even at failure 1.
    if (presence.refresh_failures <= kRosterQuietFailures && fresh)
        return;
    roster.state = "stale";
    roster.message = std::move(message);
}

// A good answer replaces the box whole; a failure keeps the invitations already shown and changes
// only the state.
void store_invitations(SocialPage<Invite>& page, std::expected<InvitesWire, CommandError> const& answer) {
    if (answer) {
        page.state = "ready";
        page.items = answer->invites;
        page.next_cursor = answer->next_cursor;
        page.message.reset();
        return;
    }
    page.state = page.items.empty() ? "unavailable" : "stale";
}

// 11. Every answer in its order.
void store_cycle(SocialState& social, PresenceState& presence, CycleSnapshot const& snapshot,
                 CycleAnswers const& answers, std::string const& status) {
    auto now = social.clocks.monotonic_ms();
    // The own status follows the room, listed or not; a heartbeat's answer
    // (the service's echo of it) has the last word.
    presence.status = status;
    if (answers.heartbeat) {
        // An answer is applied, a refused lease is given up, and any other error keeps the lease
        // but clears its expiry.
        if (*answers.heartbeat)
            apply_heartbeat(presence, **answers.heartbeat);
        else if (is_lease_refusal(answers.heartbeat->error()))
            drop_presence_lease(presence, kDiscoveryChangedMessage);
        else {
            presence.lease_expires_at.reset();
            presence.message = answers.heartbeat->error().message;
        }
    }

    // Saved because `store_roster` fills an empty cursor from the first page. A player who reached
    // the last page has none; unless that is put back below, the list would offer the second page
    // again.
    auto cursor_before = presence.roster.next_cursor;
    store_roster(presence, answers, now);
    if (answers.loaded_page) {
        if (*answers.loaded_page) {
            merge_roster_players(presence.roster.items, (*answers.loaded_page)->players);
        } else {
            // This can mark a list stale that `store_roster` has just called ready.
            presence.roster.state = "stale";
            presence.roster.message = "The loaded player page is temporarily unavailable.";
        }
        presence.roster.next_cursor = cursor_before;
    }

    // Stamped whenever a load was due, even if it failed, so a failing service is not asked again
    // in the very next cycle.
    if (snapshot.friends_due)
        presence.friends_requested_ms = now;
    if (answers.friends) {
        if (answers.friends->answer) {
            apply_friends_result(presence, *answers.friends->answer, social.clocks.wall_ms());
            // Published after the friends are stored and while the lock is held: a waiting refresh
            // that then takes the lock finds them in place.
            publish_friends_result(social, answers.friends->generation, {});
        } else {
            presence.friends.state = "stale";
            presence.friends.message = answers.friends->answer.error().message;
            publish_friends_result(social, answers.friends->generation,
                                   std::unexpected(answers.friends->answer.error()));
        }
    }
    if (answers.friend_details) {
        merge_app_presence_into_friends(presence.friends.items, answers.friend_details->players);
    } else if (!presence.friends.items.empty()) {
        presence.friends.state = "stale";
        presence.friends.message = "Steam friend activity is temporarily unavailable.";
    }

    store_invitations(presence.incoming, answers.incoming);
    store_invitations(presence.outgoing, answers.outgoing);
    // Done last, so nothing stored above leaves invitations or the player's own entry on show
    // while the player is not listed.
    if (!presence.visible) {
        presence.incoming = SocialPage<Invite>{};
        presence.outgoing = SocialPage<Invite>{};
        std::erase_if(presence.roster.items, [](Player const& player) { return player.is_self; });
    }
}

// The epoch could not be read: no other request goes out this cycle.
void epoch_failure_cycle(Shell& app, SocialState& social, std::uint64_t generation,
                         std::optional<std::string> const& lease_id, CommandError const& error) {
    // Filled while the lock is held and sent after its block, so the event goes out without the
    // lock.
    std::optional<SocialView> view;
    {
        auto presence = social.presence.lock();
        // The epoch request ran without the lock. If the account or the lease changed meanwhile,
        // the error belongs to the old one.
        if (presence->account_generation != generation || presence->lease_id != lease_id)
            return;
        if (is_lease_refusal(error))
            drop_presence_lease(*presence, kDiscoveryChangedMessage);
        else
            presence->message = "Presence refresh is unavailable; reconnecting.";
        presence->lease_expires_at.reset();
        view = social_view_snapshot(*presence, true);
    }
    (void)emit_social_event(app, *view);
}

// An early exit returns this empty, and the loop then keeps its plain wait of 2 or 10 s.
struct CycleEnd {
    // Set when the cycle ran to its end: the roster failures it left.
    std::optional<std::uint32_t> roster_failures;
};

bool refused_session(CycleAnswers const& answers) {
    auto refused = [](auto const& answer) { return !answer && is_session_refusal(answer.error()); };
    return refused(answers.first_page) || refused(answers.details) || refused(answers.friend_details) ||
           refused(answers.incoming) || refused(answers.outgoing) ||
           (answers.heartbeat && refused(*answers.heartbeat)) ||
           (answers.loaded_page && refused(*answers.loaded_page)) ||
           (answers.friends && refused(answers.friends->answer));
}

// The service no longer knows the session: nothing of this cycle is kept,
// and the sign-in side decides whether the account stays signed in. No
// further request goes out with that token once it has signed it out.
CycleEnd session_refused(Shell& app, SocialState& social, DesktopState& desktop, std::uint64_t generation) {
    if (social.session_refused)
        social.session_refused(app, desktop, generation);
    return {};
}

// Runs one pass of the loop. It returns an empty result wherever the snapshot can no longer be
// relied on, and reports roster failures only after the answers were stored.
CycleEnd refresh_cycle(Shell& app, RequestFanOut& fan_out) {
    // 1.-3.
    auto social_state = app.state<SocialState>();
    auto desktop_state = app.state<DesktopState>();
    auto& social = *social_state;
    auto& desktop = *desktop_state;
    auto session = social_require_session(desktop);
    if (!session)
        return {};
    auto choice = stored_discovery_choice(app);

    // 4.-5.
    CycleSnapshot snapshot;
    {
        auto presence = social.presence.lock();
        if (!social_check_account(desktop, session->account_generation, kRefreshAction))
            return {};
        prepare_social_discovery(*presence, session->account_generation, choice);
        if (presence->account_generation != session->account_generation)
            return {};
        snapshot = take_snapshot(*presence, social);
    }
    // 6.
    if (!social_check_account(desktop, session->account_generation, kRefreshAction) ||
        social.presence_revision.load() != snapshot.revision)
        return {};

    // 7.
    bool listed = snapshot.visible;
    // A listed player without a lease has nothing to renew, and the cycle ends before any request
    // is sent.
    if (listed && !snapshot.lease_id)
        return {};
    // The heartbeat carries the epoch, so a missing one is fetched ahead of the batch.
    if (listed && !snapshot.epoch) {
        auto epoch = read_presence_epoch(desktop, social, session->service_base, session->token,
                                         *snapshot.lease_id, session->account_generation, snapshot.revision);
        if (!epoch) {
            if (is_session_refusal(epoch.error()))
                return session_refused(app, social, desktop, session->account_generation);
            epoch_failure_cycle(app, social, session->account_generation, snapshot.lease_id, epoch.error());
            return {};
        }
        snapshot.epoch = *epoch;
    }

    // 8. The capture harness's players fixture, read afresh each cycle: it
    // stands in for the directory and the Steam friends of this cycle.
    auto status = derive_presence_status(desktop);
    auto fixture = load_social_qa_fixture(session->service_base);
    // In `friends-only` mode the directory is still asked; only the Steam friends come from the
    // fixture.
    bool const fixture_lists = fixture && fixture->mode != "friends-only";

    // 9. All eight at once.
    auto& client = social.social_client();
    // Views into `session`, which lives until the function returns and so outlasts the jobs.
    std::string_view base = session->service_base;
    std::string_view token = session->token;
    CycleAnswers answers;
    std::vector<std::function<void()>> jobs;
    // The most a cycle adds. An unlisted player who has not paged on, with no friends load due and
    // no fixture, gives 5: first page, details, friend details and the two invitation boxes.
    jobs.reserve(8);
    if (fixture_lists) {
        answers.first_page = qa_roster_page_result(fixture->roster);
        // The same page serves as both answers, so `store_roster` sees two good ones and removes
        // everyone who is not in the fixture.
        answers.details = answers.first_page;
        answers.friend_details = PlayersWire{};
    } else {
        // Each job writes a field of its own, so `answers` needs no lock. Capturing locals by
        // reference works because `run` returns only after the jobs have ended.
        jobs.emplace_back([&] { answers.first_page = load_roster_page(client, base, token, std::nullopt); });
        jobs.emplace_back(
            [&] { answers.details = load_player_details(client, base, token, snapshot.detail_ids); });
        if (snapshot.loaded_cursor)
            jobs.emplace_back([&] {
                answers.loaded_page = load_roster_page(client, base, token, *snapshot.loaded_cursor);
            });
        if (snapshot.friends_due && !fixture)
            jobs.emplace_back([&] { answers.friends = load_steam_friends(social, base, token); });
        jobs.emplace_back(
            [&] { answers.friend_details = load_player_details(client, base, token, snapshot.friend_ids); });
    }
    if (listed)
        jobs.emplace_back([&] {
            answers.heartbeat =
                put_presence(client, base, token, *snapshot.lease_id, status, *snapshot.epoch, true);
        });
    jobs.emplace_back(
        [&] { answers.incoming = list_invitations(client, base, token, "incoming", std::nullopt); });
    jobs.emplace_back(
        [&] { answers.outgoing = list_invitations(client, base, token, "outgoing", std::nullopt); });
    fan_out.run(jobs);

    // 10. A late cycle stores nothing; a waiting friends refresh learns that
    // this load's result is lost.
    auto drop = [&]() -> CycleEnd {
        if (answers.friends) {
            publish_friends_result(
                social, answers.friends->generation,
                std::unexpected(command_error_new("stale_account", "Sign-in changed; try again.")));
        }
        return {};
    };
    // Asked before the second friend request, after it, and once more under the lock. Only the
    // last one protects the store, since the state can move right after the others.
    auto current = [&] {
        return social_check_account(desktop, session->account_generation, kRefreshAction) &&
               social.presence_revision.load() == snapshot.revision;
    };
    // Tested before `current`, so a refused session is reported even when the revision has moved
    // in the meantime.
    if (refused_session(answers)) {
        drop();
        return session_refused(app, social, desktop, session->account_generation);
    }
    if (!current())
        return drop();
    // The batch asked about the friends known before this load. If those were A and B and the new
    // list is B and C, C would have no details, so the new ids are asked for.
    if (answers.friends && answers.friends->answer) {
        std::vector<std::string> ids;
        for (auto const& entry : answers.friends->answer->friends)
            ids.push_back(entry.id);
        answers.friend_details = load_player_details(client, base, token, ids);
    } else if (fixture && !fixture_lists) {
        std::vector<std::string> ids;
        for (auto const& entry : fixture->friends.items)
            ids.push_back(entry.id);
        answers.friend_details = load_player_details(client, base, token, ids);
    }
    if (!current())
        return drop();

    SocialView view;
    std::uint32_t roster_failures = 0;
    {
        auto presence = social.presence.lock();
        // `social_list_roster` sets `loaded_cursor` under this same lock. If the player paged on
        // during the requests, the answers belong to the earlier page and are dropped.
        if (!current() || presence->account_generation != session->account_generation ||
            presence->loaded_cursor != snapshot.loaded_cursor)
            return drop();
        // 11.-12.
        store_cycle(social, *presence, snapshot, answers, status);
        if (fixture)
            commit_social_qa_fixture(*presence, *fixture, answers.friend_details);
        else if (social_qa_fixtures_enabled(session->service_base))
            add_synthetic_steam_friend(*presence);
        advance_social_request_id(*presence);
        roster_failures = presence->roster_failures;
        view = social_view_snapshot(*presence, true);
    }
    (void)emit_social_event(app, view);
    return CycleEnd{.roster_failures = roster_failures};
}

} // namespace

// With a window shown, 0 failures give 2 s, 1 gives 4, 2 gives 8, and 3 gives 16, cut to 15.
// Hidden, the 10 s base wins until the 3rd failure gives 15. Limiting the shift to 4 keeps a large
// count from overflowing it.
seconds social_refresh_wait(bool window_shown, std::uint32_t roster_failures) {
    seconds base = window_shown ? seconds(2) : seconds(10);
    seconds backoff = std::min(seconds(2 << std::min<std::uint32_t>(roster_failures, 4)), seconds(15));
    return std::max(base, backoff);
}

void social_refresh_task(Shell& app, std::stop_token stop) {
    auto social = app.state<SocialState>();
    Sleeper& sleeper = *social->clocks.sleeper;
    // The loop holds no reference of its own between cycles; each cycle takes one. The sleeper
    // stays in use, so the registered state must outlive the loop.
    social.reset();
    RequestFanOut fan_out(kFanOutHelpers);
    // The first cycle runs at once.
    seconds wait{0};
    while (!stop.stop_requested()) {
        if (sleeper.sleep_for(wait, stop) == SleepResult::Stopped)
            return;
        bool shown = any_main_window_shown(app, stop);
        // Stands when the cycle ends early; a completed one replaces it below.
        wait = shown ? seconds(2) : seconds(10);
        auto end = refresh_cycle(app, fan_out);
        // The window is looked up again because it may have opened or closed during the cycle's
        // requests.
        if (end.roster_failures)
            wait = social_refresh_wait(any_main_window_shown(app, stop), *end.roster_failures);
    }
}

void start_social_refresh_task(Shell& app) {
    auto social = app.state<SocialState>();
    bool expected = false;
    // Only one caller can turn the flag. `stop_social_refresh_task` leaves it set, so a start
    // after a stop returns here too.
    if (!social->refresh_started.compare_exchange_strong(expected, true))
        return;
    social->refresh_task = std::make_unique<SocialRefreshTask>(
        [&app](std::stop_token stop) { social_refresh_task(app, std::move(stop)); });
}

void stop_social_refresh_task(Shell& app) {
    // Destroying the task joins the loop, so this can block until a cycle in progress has finished
    // its requests.
    if (auto social = app.states().find<SocialState>())
        social->refresh_task.reset();
}

} // namespace roost
