// The presence and directory commands through the dispatcher against the
// stand-in service: discovery on and off with the saved choice, the status,
// roster pages, the friends refresh, and what hostile or late answers do to
// each (an error, and lists that keep their items).

#include "app/social/social_friends.hpp"
#include "app/social/social_view.hpp"
#include "tests/app/social/social_app.hpp"
#include "tests/base/helpers/raw_file.hpp"

#include <fstream>
#include <gtest/gtest.h>

namespace roost {
namespace {

using testing::kAlice;
using testing::kBruno;
using testing::kCarla;
using testing::kDmitri;
using testing::SocialApp;
using testing::text_of;
using namespace std::chrono_literals;

// A body that is not JSON comes back as it is, so a failed comparison prints what really arrived.
// The reply's kind is not looked at here: a command that wrongly succeeds shows up as a code that
// does not match.
std::string code_of(HeadlessShell::Reply const& reply) {
    auto value = json::decode_text<json::Value>(reply.body);
    return value ? text_of(*value, "code") : reply.body;
}

std::string message_of(HeadlessShell::Reply const& reply) {
    auto value = json::decode_text<json::Value>(reply.body);
    return value ? text_of(*value, "message") : reply.body;
}

// The kind is checked with EXPECT because this function returns a value, which gtest's fatal
// ASSERT does not allow. A rejected reply therefore fails the test but is still parsed, and its
// body is printed beside the failure.
json::Value view_of(HeadlessShell::Reply const& reply) {
    EXPECT_EQ(reply.kind, ReplyKind::Resolve) << reply.body;
    auto value = json::decode_text<json::Value>(reply.body);
    return value ? std::move(*value) : json::Value();
}

// The view must hold roster.items as an array. The ids keep the order of the view, which the
// paging test relies on when it looks at the last one.
std::vector<std::string> roster_ids(json::Value const& view) {
    std::vector<std::string> ids;
    for (auto const& item : view.find("roster")->find("items")->as_array())
        ids.push_back(text_of(item, "id"));
    return ids;
}

// Members are destroyed in reverse order, so the app goes first, then the service it talks to, the
// folder it writes in, and the environment guard last. Keep alice at the end when adding members.
struct SocialPresenceTest : ::testing::Test {
    testing::EnvGuard env;
    testing::TempDir root;
    testing::SocialWorld world;
    std::unique_ptr<SocialApp> alice;

    void SetUp() override {
        testing::isolate_data_folders(env, root.path());
        // This has to come before the app is made and signed in. The settings file is later looked
        // for under this very folder, and one test points the variable elsewhere to make the write
        // fail.
        env.set("BASTION_DATA_DIR", (root.path() / "data").string());
        // A fatal failure here makes gtest skip the test body, so no test runs with alice still
        // null. TearDown runs all the same.
        ASSERT_TRUE(world.service.ok()) << world.service.error();
        world.reset();
        alice = app_for(kAlice, "Alice");
    }
    void TearDown() override { world.reset(); }

    std::unique_ptr<SocialApp> app_for(std::string const& sid, std::string const& name) {
        auto app = std::make_unique<SocialApp>(world.service.base());
        app->sign_in_as(sid, world.service.new_token(sid, name));
        return app;
    }

    // Goes through the real command instead of setting the state by hand, so the app and the
    // service both hold the listing. It also leaves an epoch read and a heartbeat in the service's
    // request log, which tests that count requests must allow for.
    json::Value list(SocialApp& app) {
        return view_of(app.call("roost_social_set_discovery", R"({"visible":true})"));
    }
};

TEST_F(SocialPresenceTest, DiscoveryListsAndUnlistsThePlayerAndKeepsTheChoice) {
    auto view = list(*alice);
    EXPECT_EQ(text_of(view, "discovery"), "visible");
    EXPECT_EQ(text_of(view, "status"), "available");
    EXPECT_EQ((*alice->settings->lock())->presence_visibility, true);
    // The file is searched as raw text, so this also fixes the spelling of the key and the space
    // after the colon. Memory and disk are checked apart because a failed write leaves them
    // different.
    EXPECT_NE(test::read_raw(root.path() / "data" / "settings.json").find(R"("presenceVisibility": true)"),
              std::string::npos);

    // A fresh lease read against the service's epoch, then one heartbeat.
    auto epochs = world.service.requests("GET", "/api/v2/presence/epoch");
    auto beats = world.service.requests("PUT", "/api/v2/presence");
    ASSERT_EQ(epochs.size(), 1u);
    ASSERT_EQ(beats.size(), 1u);
    // The lock guard is a temporary that ends with this statement, so the id is copied out and the
    // next command can take the lock again.
    std::string lease = *alice->social->presence.lock()->lease_id;
    EXPECT_EQ(lease.size(), 24u);
    // The whole body is compared as text: an added key, another key order or another spacing fails
    // here, not just a wrong value.
    EXPECT_EQ(text_of(beats[0], "body"),
              R"({"epoch":1,"leaseId":")" + lease + R"(","rapid":true,"status":"available"})");

    // Listing again makes a new lease every time.
    list(*alice);
    // The new id is kept for the check further down that the DELETE names the latest lease and not
    // the first one.
    EXPECT_NE(*alice->social->presence.lock()->lease_id, lease);
    lease = *alice->social->presence.lock()->lease_id;

    // Off: the invitations and the own roster entry go at once, then the lease
    // is given up at the service.
    {
        // The block gives the lock back before the command runs, since the command works on the
        // same state. Of the two flags the first is is_self: Alice's entry has it set and must
        // vanish, Carla's does not and must stay.
        auto presence = alice->social->presence.lock();
        presence->roster.items.push_back(
            {kAlice, "Alice", std::nullopt, "available", true, true, std::nullopt});
        presence->roster.items.push_back(
            {kCarla, "Carla", std::nullopt, "available", false, true, std::nullopt});
        // Set away from "idle" so that finding "idle" after the command proves a reset and not an
        // untouched default.
        presence->incoming.state = "ready";
    }
    // The listings above sent events too. Without this the count of two below would not be the off
    // command's alone.
    alice->shell.clear_events();
    view = view_of(alice->call("roost_social_set_discovery", R"({"visible":false})"));
    EXPECT_EQ(text_of(view, "discovery"), "invisible");
    EXPECT_EQ(roster_ids(view), std::vector<std::string>{kCarla});
    EXPECT_EQ(text_of(*view.find("incoming"), "state"), "idle");
    EXPECT_EQ(alice->social_events().size(), 2u);
    auto ends = world.service.requests("DELETE", "/api/v2/presence");
    // One DELETE for two listings: the second listing replaced the first lease without giving it
    // up at the service, and only the lease held last is ended.
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(text_of(ends[0], "body"), R"({"epoch":1,"leaseId":")" + lease + R"("})");
    EXPECT_EQ((*alice->settings->lock())->presence_visibility, false);

    // Off without a lease asks nothing of the service.
    view_of(alice->call("roost_social_set_discovery", R"({"visible":false})"));
    // The count is still the one DELETE of the first switch-off.
    EXPECT_EQ(world.count("DELETE", "/api/v2/presence"), 1u);
}

TEST_F(SocialPresenceTest, DiscoveryReportsEachFailureAndDropsALeaseTheServiceRefused) {
    // Refused lease: unlisted with the notice, while the setting keeps the choice.
    world.service.fault(
        R"({"path":"/api/v2/presence","method":"PUT","status":409,"body":"{\"error\":\"stale_lease\",\"message\":\"Overtaken.\"}"})");
    auto reply = alice->call("roost_social_set_discovery", R"({"visible":true})");
    // Code and message are the service's own, taken from its JSON error body. The notice checked
    // below is the client's text and travels in the event, not in the reply.
    EXPECT_EQ(code_of(reply), "stale_lease");
    EXPECT_EQ(message_of(reply), "Overtaken.");
    auto last = json::decode_text<json::Value>(alice->social_events().back().payload);
    EXPECT_EQ(text_of(*last, "message"), "Discovery changed; choose Listed again.");
    EXPECT_EQ(text_of(*last, "discovery"), "invisible");
    EXPECT_EQ((*alice->settings->lock())->presence_visibility, true);
    EXPECT_FALSE(alice->social->presence.lock()->lease_id);

    // An epoch that cannot be read drops the new lease with its own notice.
    world.service.fault(R"({"path":"/api/v2/presence/epoch","status":503,"body":"<html>busy</html>"})");
    reply = alice->call("roost_social_set_discovery", R"({"visible":true})");
    // An HTML body carries no error code to pass on, so the reply falls back to a general one,
    // unlike the 409 above.
    EXPECT_EQ(code_of(reply), "request_rejected");
    last = json::decode_text<json::Value>(alice->social_events().back().payload);
    EXPECT_EQ(text_of(*last, "message"), "Discovery could not be enabled; choose Listed again.");

    // A heartbeat answered "not visible" keeps the lease, unlisted.
    world.service.fault(
        R"({"path":"/api/v2/presence","method":"PUT","body":"{\"visible\":false,\"status\":\"available\",\"expiresAt\":1}"})");
    // The 503 on the epoch must be used up by now: a fault without "persist" answers one request.
    // If it still stood, this call would end in request_rejected before any heartbeat was sent.
    EXPECT_EQ(code_of(alice->call("roost_social_set_discovery", R"({"visible":true})")), "presence_rejected");
    {
        // Three separate facts are kept: the lease held, what the service last said (visible), and
        // what was chosen (listed). Here the first and last stand while the middle one is false.
        auto presence = alice->social->presence.lock();
        EXPECT_TRUE(presence->lease_id);
        EXPECT_FALSE(presence->visible);
        EXPECT_EQ(presence->listed, true);
    }

    // The settings: a file that cannot be written (the choice stays in memory
    // and older work is outdated all the same), then a poisoned lock.
    auto revision = alice->social->presence_revision.load();
    // A plain file takes the place of the parent folder. Nothing can be created below a file, so
    // the write fails whatever rights the test runs with.
    test::write_raw(root.path() / "blocked", "x");
    env.set("BASTION_DATA_DIR", (root.path() / "blocked" / "data").string());
    EXPECT_EQ(code_of(alice->call("roost_social_set_discovery", R"({"visible":false})")), "settings_write");
    EXPECT_EQ((*alice->settings->lock())->presence_visibility, false);
    // Exactly one step, although the command reported an error.
    EXPECT_EQ(alice->social->presence_revision.load(), revision + 1);
    // The lock stays poisoned from here on, so checks that read the settings belong above this
    // line.
    alice->settings->poison();
    EXPECT_EQ(code_of(alice->call("roost_social_set_discovery", R"({"visible":false})")),
              "settings_unavailable");

    testing::sign_out(*alice->desktop, 9);
    // The settings are still poisoned, so getting signed_out instead of settings_unavailable shows
    // that the account is looked at first.
    EXPECT_EQ(code_of(alice->call("roost_social_set_discovery", R"({"visible":true})")), "signed_out");
}

TEST_F(SocialPresenceTest, ANewerDiscoveryChangeOvertakesOneThatWaitsOnTheNetwork) {
    // Only the first epoch read is held. The fault is spent on it, so the second listing passes
    // straight through.
    auto held = world.service.fault(R"({"path":"/api/v2/presence/epoch","hold":true})");
    auto first = alice->shell.invoke("roost_social_set_discovery", R"({"visible":true})");
    // Without this wait the second command could run before the first had reached the network, and
    // there would be nothing to overtake.
    ASSERT_TRUE(world.service.wait_held(held));
    auto second = view_of(alice->call("roost_social_set_discovery", R"({"visible":true})"));
    EXPECT_EQ(text_of(second, "discovery"), "visible");
    // Copied while the first call is still held, so the comparison at the end would notice if the
    // late answer had replaced the lease.
    auto lease = *alice->social->presence.lock()->lease_id;
    world.release(held);
    auto reply = alice->shell.wait_reply(first, 40s);
    ASSERT_TRUE(reply);
    EXPECT_EQ(code_of(*reply), "stale_request");
    EXPECT_EQ(message_of(*reply), "Presence changed while reading its epoch.");
    // Only the second listing's lease survives, still listed.
    auto presence = alice->social->presence.lock();
    EXPECT_EQ(presence->lease_id, lease);
    EXPECT_TRUE(presence->visible);
}

TEST_F(SocialPresenceTest, TheStatusIsTheRoomsWhateverThePageAsks) {
    // Wrong case, a space for the underscore, and an empty word. Alice is not listed yet, so these
    // also show that the word is checked before the listing: otherwise the answer would be
    // "invisible". The bad values bring their own quotes, and the doubled braces are fmt's escape
    // for single ones.
    for (auto const* bad : {R"("AVAILABLE")", R"("in squad")", R"("")"})
        EXPECT_EQ(code_of(alice->call("roost_social_set_status", fmt::format(R"({{"status":{}}})", bad))),
                  "invalid_status")
            << bad;
    EXPECT_EQ(code_of(alice->call("roost_social_set_status", R"({"status":"available"})")), "invisible");
    {
        // Listed by the refresh task, the epoch not read yet.
        auto presence = alice->social->presence.lock();
        // Puts the state between choosing to be listed and knowing the epoch, which a command run
        // to its end would not leave behind. A status change cannot go out from there.
        prepare_social_discovery(*presence, alice->generation, std::nullopt);
    }
    EXPECT_EQ(code_of(alice->call("roost_social_set_status", R"({"status":"available"})")),
              "presence_unavailable");

    list(*alice);
    {
        // The member's key, its cid and room.you must all be "me", as that is how the user is
        // found among the members. Having a squad is what turns the requested "available" into
        // "in_squad". The block frees the core before the command needs it.
        auto core = MUST(alice->desktop->lock_desktop_core());
        Room room;
        room.code = "ABCDEF";
        room.members["me"] = Member{.cid = "me", .name = "Alice", .squad = "s1"};
        core->room.room = room;
        core->room.you = "me";
    }
    // A status change takes one request id, so the view below must carry exactly this number plus
    // one.
    auto before = alice->social->presence.lock()->request_id;
    auto view = view_of(alice->call("roost_social_set_status", R"({"status":"available"})"));
    EXPECT_EQ(text_of(view, "status"), "in_squad");
    EXPECT_EQ(testing::u64_of(view, "requestId"), before + 1);
    // The listing sent a heartbeat as well, so the last one is the status change's.
    EXPECT_NE(text_of(world.service.requests("PUT", "/api/v2/presence").back(), "body")
                  .find(R"("status":"in_squad")"),
              std::string::npos);

    testing::sign_out(*alice->desktop, 9);
    // Signed out and with an unknown word at once: the word is refused first, before the account
    // is looked at.
    EXPECT_EQ(code_of(alice->call("roost_social_set_status", R"({"status":"Busy"})")), "invalid_status");
}

TEST_F(SocialPresenceTest, RosterPagesMergeByIdAndLeaveTheOwnEntryOutWhileUnlisted) {
    // The directory holds 61 players: 60 generated ones and Bruno, who lists himself below. Alice
    // is not listed and so does not count. With pages of 50, the first brings 50 and the second
    // the other 11.
    world.control(R"({"generatePlayers":60})");
    auto bruno = app_for(kBruno, "Bruno");
    list(*bruno);
    auto view = view_of(alice->call("roost_social_list_roster", R"({"cursor":null})"));
    EXPECT_EQ(roster_ids(view).size(), 50u);
    auto cursor = text_of(*view.find("roster"), "nextCursor");
    ASSERT_FALSE(cursor.empty());
    // A null cursor adds no cursor to the address at all.
    EXPECT_EQ(text_of(world.service.requests("GET", "/api/v2/players").back(), "target"),
              "/api/v2/players?limit=50");

    auto next = view_of(alice->call("roost_social_list_roster", fmt::format(R"({{"cursor":"{}"}})", cursor)));
    auto ids = roster_ids(next);
    // 50 kept from the first page and 11 added. Bruno comes last because new entries are appended
    // after those already held.
    EXPECT_EQ(ids.size(), 61u);
    EXPECT_EQ(ids.back(), kBruno);
    EXPECT_EQ(testing::u64_of(next, "requestId"), testing::u64_of(view, "requestId") + 1);
    EXPECT_TRUE(next.find("roster")->find("nextCursor")->is_null());

    // A first page again replaces the items instead of adding to them.
    EXPECT_EQ(roster_ids(view_of(alice->call("roost_social_list_roster", "{}"))).size(), 50u);

    // Bruno's own entry: shown while he is listed, left out once he is not.
    auto own = [](json::Value const& v) {
        for (auto const& item : v.find("roster")->find("items")->as_array())
            if (item.find("isSelf")->as_bool())
                return true;
        return false;
    };
    auto cursor_for_bruno = R"({"cursor":"pl50"})";
    EXPECT_TRUE(own(view_of(bruno->call("roost_social_list_roster", cursor_for_bruno))));
    {
        // Only the app's state changes. The service still lists Bruno and still sends his entry,
        // so it is the client that leaves it out, including the copy merged in by the call before.
        auto presence = bruno->social->presence.lock();
        presence->visible = false;
    }
    EXPECT_FALSE(own(view_of(bruno->call("roost_social_list_roster", cursor_for_bruno))));
}

TEST_F(SocialPresenceTest, ABadCursorIsRefusedBeforeAnyRequest) {
    auto before = world.count("GET", "/api/v2/players");
    // One character over the limit of 768, then an empty cursor, then two characters outside the
    // allowed set. An empty string is not the same as no cursor: null or a missing key asks for
    // the first page.
    for (auto const& cursor :
         {std::string(769, 'a'), std::string(""), std::string("a=b"), std::string("a b")}) {
        auto reply = alice->call("roost_social_list_roster", fmt::format(R"({{"cursor":"{}"}})", cursor));
        EXPECT_EQ(code_of(reply), "bad_cursor") << cursor;
        EXPECT_EQ(message_of(reply), "That page cursor is invalid. Reload the list.");
    }
    EXPECT_EQ(world.count("GET", "/api/v2/players"), before);
    // 768 allowed characters go out (the service, not the client, refuses them).
    auto reply =
        alice->call("roost_social_list_roster", fmt::format(R"({{"cursor":"{}"}})", std::string(768, 'Z')));
    EXPECT_EQ(code_of(reply), "bad_cursor");
    // The service answers with the same code the client uses, so the count is what proves that
    // this request really went out.
    EXPECT_EQ(world.count("GET", "/api/v2/players"), before + 1);
}

TEST_F(SocialPresenceTest, HostileDirectoryAnswersGiveTheirErrorsAndTheRosterKeepsItsItems) {
    world.seed_players({{kCarla, "Carla"}, {kDmitri, "Dmitri"}});
    auto loaded = view_of(alice->call("roost_social_list_roster", "{}"));
    // Fatal, because every case below compares against these two items and would prove nothing
    // with an empty roster.
    ASSERT_EQ(roster_ids(loaded).size(), 2u);

    // The rule is the rest of the fault's JSON object without path or braces, which the loop adds.
    // It also names the case when a check fails.
    struct Case {
        std::string rule;
        std::string code;
        bool retryable;
    };
    // 2 MiB is 2 * 1024 * 1024 = 2097152, so the first two answers are one byte too long. Trying
    // again is offered for broken connections, 503 and 429, but not for an oversized answer, a
    // malformed one or a 409. A key given twice makes an answer malformed even when both values
    // are equal.
    for (auto const& c : {
             Case{R"("status":200,"bodySize":2097153)", "response_too_large", false},
             Case{R"("status":200,"chunkedBytes":2097153)", "response_too_large", false},
             Case{R"("truncateAt":10)", "social_offline", true},
             Case{R"("status":503,"contentType":"text/html","body":"<html><body>down</body></html>")",
                  "request_rejected", true},
             Case{R"("status":429,"body":"{\"error\":\"rate_limited\",\"message\":\"Slow down.\"}")",
                  "rate_limited", true},
             Case{R"("status":409,"body":"{\"error\":\"busy\",\"message\":\"Not now.\"}")", "busy", false},
             Case{R"("status":200,"body":"{\"players\":[],\"players\":[]}")", "bad_service_response", false},
             Case{R"("status":200,"body":"")", "bad_service_response", false},
             // A reused connection that drops is retried once by the transport.
             Case{R"("drop":true,"persist":true)", "social_offline", true},
         }) {
        world.service.fault(R"({"path":"/api/v2/players",)" + c.rule + "}");
        auto reply = alice->call("roost_social_list_roster", "{}");
        EXPECT_EQ(code_of(reply), c.code) << c.rule;
        auto error = json::decode_text<json::Value>(reply.body);
        ASSERT_TRUE(error) << reply.body;
        EXPECT_EQ(error->find("retryable")->as_bool(), c.retryable) << c.rule;
        EXPECT_EQ(alice->social->presence.lock()->roster.items.size(), 2u) << c.rule;
        // Removes a fault that persists or was not used up, so that the next case meets only its
        // own.
        world.service.clear();
    }
    // Exactly 2 MiB is still read.
    world.service.fault(R"({"path":"/api/v2/players","status":200,"bodySize":2097152})");
    // Only the kind is checked: the size alone must not get the answer refused.
    EXPECT_EQ(alice->call("roost_social_list_roster", "{}").kind, ReplyKind::Resolve);
}

TEST_F(SocialPresenceTest, ARosterAnswerThatOutlivesItsAccountIsDropped) {
    world.seed_players({{kCarla, "Carla"}});
    auto held = world.service.fault(R"({"path":"/api/v2/players","hold":true})");
    auto call = alice->shell.invoke("roost_social_list_roster", "{}");
    ASSERT_TRUE(world.service.wait_held(held));
    // The account must change after the request is out and before its answer arrives, hence the
    // hold. Signing in while nothing is under way would not make any answer stale.
    testing::sign_in(*alice->desktop, kDmitri, "other.token", alice->generation + 1);
    world.release(held);
    auto reply = alice->shell.wait_reply(call, 40s);
    ASSERT_TRUE(reply);
    EXPECT_EQ(code_of(*reply), "stale_account");
    EXPECT_EQ(message_of(*reply), "Account changed while loading players.");
    EXPECT_TRUE(alice->social->presence.lock()->roster.items.empty());
    // The dropped answer is told only to its caller. The page gets no event, as nothing in the
    // view changed.
    EXPECT_TRUE(alice->social_events().empty());
}

TEST_F(SocialPresenceTest, AFriendsRefreshLoadsNowOrTakesTheOutcomeOfTheLoadAlreadyRunning) {
    EXPECT_EQ(code_of(alice->call("roost_social_refresh_friends")), "poller_not_running");
    // Only the flag is set and no refresh task is started. The test plays that task itself further
    // down, so no load runs that it did not ask for.
    alice->social->refresh_started = true;

    world.control(fmt::format(R"({{"friends":{{"of":"{}","visible":false,"friends":[]}}}})", kAlice));
    auto before = alice->social->presence.lock()->request_id;
    auto view = view_of(alice->call("roost_social_refresh_friends"));
    EXPECT_EQ(text_of(*view.find("friends"), "state"), "private");
    EXPECT_EQ(text_of(*view.find("friends"), "message"), "Your Steam friends list is private.");
    EXPECT_FALSE(view.find("friendsVisible")->as_bool());
    // Unlike a roster page or a status change, a friends refresh takes no request id.
    EXPECT_EQ(testing::u64_of(view, "requestId"), before);

    // A failed load: the page turns stale with the error, and no view is sent.
    alice->shell.clear_events();
    world.service.fault(
        R"({"path":"/api/v2/players/friends","status":503,"body":"{\"error\":\"upstream_unavailable\",\"message\":\"Steam is down.\"}"})");
    auto reply = alice->call("roost_social_refresh_friends");
    EXPECT_EQ(code_of(reply), "upstream_unavailable");
    EXPECT_EQ(alice->social->presence.lock()->friends.state, "stale");
    EXPECT_EQ(alice->social->presence.lock()->friends.message, "Steam is down.");
    EXPECT_TRUE(alice->social_events().empty());

    // Another load (the refresh task's) begins after the refresh cleared the
    // minute and before its own load looks at it: the refresh makes no request
    // and answers that load's outcome.
    alice->social->presence.lock()->friends_requested_ms = 12345;
    // Held so that the refresh stops before its own load, leaving room to play the other load.
    auto loading = alice->social->friends_load_lock.lock();
    auto loads = world.count("GET", "/api/v2/players/friends");
    auto call = alice->shell.invoke("roost_social_refresh_friends");
    auto deadline = std::chrono::steady_clock::now() + 20s;
    // The presence lock is taken and freed on each turn, as the command needs it to clear the
    // value. The deadline keeps a command that never does so from hanging the test.
    while (alice->social->presence.lock()->friends_requested_ms != 0 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    // fetch_add returns the number from before, so one is added to get the generation this load
    // publishes under.
    auto generation = alice->social->friends_generation.fetch_add(1) + 1;
    alice->social->presence.lock()->friends_requested_ms = alice->social->clocks.monotonic_ms();
    // Must come after the time is set. If the refresh got the lock while the value was still 0, it
    // would start a request of its own.
    loading.release();
    publish_friends_result(
        *alice->social, generation,
        std::unexpected(command_error_new("stale_account", "Sign-in changed; try again.")));
    reply = alice->shell.wait_reply(call, 40s).value();
    // Alice's sign-in never changed, so this code can only come from the outcome published above.
    EXPECT_EQ(code_of(reply), "stale_account");
    EXPECT_EQ(world.count("GET", "/api/v2/players/friends"), loads);
}

TEST_F(SocialPresenceTest, TheSnapshotFollowsTheCoresAccount) {
    auto view = view_of(alice->call("roost_social_snapshot"));
    EXPECT_TRUE(view.find("signedIn")->as_bool());
    EXPECT_EQ(testing::u64_of(view, "accountGeneration"), alice->generation);
    EXPECT_EQ(testing::u64_of(view, "schemaVersion"), 1u);
    // Given a value so that the 0 after signing out shows a reset.
    alice->social->presence.lock()->request_id = 5;
    testing::sign_out(*alice->desktop, 20);
    view = view_of(alice->call("roost_social_snapshot"));
    EXPECT_FALSE(view.find("signedIn")->as_bool());
    EXPECT_EQ(testing::u64_of(view, "accountGeneration"), 20u);
    EXPECT_EQ(testing::u64_of(view, "requestId"), 0u);
    // The log is not cleared in this test, so the two events cover both snapshots and the sign-out
    // together.
    EXPECT_EQ(alice->social_events().size(), 2u);
}

} // namespace
} // namespace roost
