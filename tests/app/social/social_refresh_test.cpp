// The background refresh on manual clocks against the stand-in service: its
// waits by the windows on screen and its back-off, what one cycle stores and
// sends, the presence lease it renews until the service refuses it, the
// roster's quiet and stale states, and cycles that are dropped because the
// ground moved while their requests ran.

#include "app/social/players_window.hpp"
#include "app/social/social_refresh.hpp"
#include "app/social/social_view.hpp"
#include "tests/app/social/social_app.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace roost {
namespace {

using namespace std::chrono_literals;
using std::chrono::seconds;
using testing::kAlice;
using testing::kBruno;
using testing::kCarla;
using testing::kDmitri;
using testing::SocialApp;
using testing::text_of;
using testing::u64_of;

struct SocialRefreshTest : ::testing::Test {
    testing::EnvGuard env;
    testing::TempDir root;
    testing::SocialWorld world;
    std::unique_ptr<SocialApp> alice;
    std::jthread ui;

    void SetUp() override {
        testing::isolate_data_folders(env, root.path());
        env.set("BASTION_DATA_DIR", (root.path() / "data").string());
        ASSERT_TRUE(world.service.ok()) << world.service.error();
        world.reset();
        alice = std::make_unique<SocialApp>(world.service.base());
        alice->sign_in_as(kAlice, world.service.new_token(kAlice, "Alice"));
        // The window questions go to the UI thread.
        ui = std::jthread([shell = &alice->shell] { shell->run(); });
    }
    void TearDown() override {
        stop_social_refresh_task(alice->shell);
        alice->shell.exit(0);
        ui.join();
        world.reset();
    }

    // Starts the loop and waits for its first cycle to end.
    void start() {
        start_social_refresh_task(alice->shell);
        ASSERT_TRUE(alice->sleeper.wait_for_sleeps(2));
    }
    // Lets the current wait pass; answers the wait the next cycle chose.
    seconds cycle() {
        auto done = alice->sleeper.count();
        EXPECT_TRUE(alice->monotonic.wait_for_sleepers(1, 30s));
        alice->monotonic.advance(alice->sleeper.waits().back());
        EXPECT_TRUE(alice->sleeper.wait_for_sleeps(done + 1)) << "the cycle did not end";
        return alice->sleeper.waits().back();
    }
    json::Value last_view() {
        auto events = alice->social_events();
        EXPECT_FALSE(events.empty());
        return events.empty() ? json::Value() : json::decode_text<json::Value>(events.back().payload).value();
    }
    std::string page_state(std::string_view page) { return text_of(*last_view().find(page), "state"); }
    std::string page_message(std::string_view page) { return text_of(*last_view().find(page), "message"); }
};

TEST_F(SocialRefreshTest, TheLoopWaitsByTheWindowsOnScreenAndBacksOffAfterDirectoryFailures) {
    ASSERT_TRUE(alice->shell.create_window(players_window_config()));
    start();
    EXPECT_EQ(alice->sleeper.waits(), (std::vector<seconds>{0s, 2s}));
    // Starting it again starts nothing.
    start_social_refresh_task(alice->shell);

    // The Players window alone on screen keeps the short wait; both away, the long one.
    ASSERT_TRUE(alice->shell.minimise("main"));
    EXPECT_EQ(cycle(), 2s);
    ASSERT_TRUE(alice->shell.hide(kPlayersWindowLabel));
    EXPECT_EQ(cycle(), 10s);

    // The first roster page failing: 4, 8, 15, 15 with a window, 10, 10, 15 without.
    ASSERT_TRUE(alice->shell.show(kPlayersWindowLabel));
    auto failing =
        world.service.fault(R"({"path":"/api/v2/players","query":"limit=50","status":503,"persist":true})");
    std::vector<seconds> waits;
    for (int i = 0; i < 4; ++i)
        waits.push_back(cycle());
    EXPECT_EQ(waits, (std::vector<seconds>{4s, 8s, 15s, 15s}));
    world.service.control(http::Method::Delete, "/__control/faults/" + failing);
    EXPECT_EQ(cycle(), 2s);

    ASSERT_TRUE(alice->shell.hide(kPlayersWindowLabel));
    failing =
        world.service.fault(R"({"path":"/api/v2/players","query":"limit=50","status":503,"persist":true})");
    waits.clear();
    for (int i = 0; i < 3; ++i)
        waits.push_back(cycle());
    EXPECT_EQ(waits, (std::vector<seconds>{10s, 10s, 15s}));
}

// A member of the joined room is in a squad, whether a squad of the room
// holds them or not, listed or not: the own status follows the room.
TEST_F(SocialRefreshTest, TheOwnStatusFollowsTheJoinedRoomListedOrNot) {
    start();
    EXPECT_EQ(text_of(last_view(), "status"), "available");
    auto join = [&](bool member) {
        auto core = MUST(alice->desktop->lock_desktop_core());
        Room room;
        room.code = "ABCDEF";
        room.members["other"] = Member{.cid = "other", .name = "Bruno", .squad = "s1"};
        if (member)
            room.members["me"] = Member{.cid = "me", .name = "Alice"};
        core->room.room = room;
        core->room.you = "me";
    };
    join(true);
    cycle();
    EXPECT_EQ(text_of(last_view(), "status"), "in_squad");
    EXPECT_NE(text_of(world.service.requests("PUT", "/api/v2/presence").back(), "body")
                  .find(R"("status":"in_squad")"),
              std::string::npos);

    auto hidden = alice->call_json("roost_social_set_discovery", R"({"visible":false})");
    EXPECT_EQ(text_of(hidden, "discovery"), "invisible");
    cycle();
    EXPECT_EQ(text_of(last_view(), "status"), "in_squad");

    // A room that does not list the local member, then no room at all.
    join(false);
    cycle();
    EXPECT_EQ(text_of(last_view(), "status"), "available");
    join(true);
    cycle();
    EXPECT_EQ(text_of(last_view(), "status"), "in_squad");
    MUST(alice->desktop->lock_desktop_core())->room.room.reset();
    cycle();
    EXPECT_EQ(text_of(last_view(), "status"), "available");
}

TEST_F(SocialRefreshTest, OneCycleStoresTheListsAndMarksFriendsWhoAreInTheApp) {
    world.seed_players({{kCarla, "Carla"}, {kDmitri, "Dmitri"}});
    world.control(
        fmt::format(R"({{"friends":{{"of":"{}","friends":[{{"id":"{}","name":"Carla","steamState":1}},)"
                    R"({{"id":"{}","name":"Nobody","steamState":0}}]}}}})",
                    kAlice, kCarla, kBruno));
    start();
    auto view = last_view();
    EXPECT_EQ(text_of(view, "discovery"), "visible");
    EXPECT_EQ(u64_of(view, "requestId"), 1u);
    EXPECT_EQ(page_state("roster"), "ready");
    std::vector<std::string> roster;
    for (auto const& item : view.find("roster")->find("items")->as_array())
        roster.push_back(text_of(item, "id"));
    // The first page goes out beside the first heartbeat, so the player's own
    // entry may come only with the next cycle.
    roster.resize(2);
    EXPECT_EQ(roster, (std::vector<std::string>{kCarla, kDmitri}));
    auto const& friends = view.find("friends")->find("items")->as_array();
    ASSERT_EQ(friends.size(), 2u);
    EXPECT_TRUE(friends[0].find("appOnline")->as_bool());
    EXPECT_EQ(text_of(friends[0], "appStatus"), "available");
    EXPECT_FALSE(friends[1].find("appOnline")->as_bool());
    EXPECT_EQ(page_state("incoming"), "ready");
    // The heartbeat renewed the lease under the epoch it read.
    EXPECT_EQ(world.count("GET", "/api/v2/presence/epoch"), 1u);
    EXPECT_EQ(world.count("PUT", "/api/v2/presence"), 1u);

    // Friends wait their minute; everything else comes again.
    auto friend_loads = world.count("GET", "/api/v2/players/friends");
    cycle();
    auto later = last_view();
    auto const& listed = later.find("roster")->find("items")->as_array();
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(text_of(listed[2], "id"), kAlice);
    EXPECT_EQ(world.count("GET", "/api/v2/players/friends"), friend_loads);
    EXPECT_EQ(world.count("PUT", "/api/v2/presence"), 2u);
    EXPECT_EQ(u64_of(last_view(), "requestId"), 2u);
    alice->monotonic.advance(60s);
    cycle();
    EXPECT_EQ(world.count("GET", "/api/v2/players/friends"), friend_loads + 1);
}

TEST_F(SocialRefreshTest, AnUnlistedPlayerSendsNoHeartbeatAndSeesNeitherInvitationsNorTheirOwnEntry) {
    (*alice->settings->lock())->presence_visibility = false;
    world.seed_players({{kAlice, "Alice"}, {kCarla, "Carla"}});
    start();
    cycle();
    EXPECT_EQ(world.count("PUT", "/api/v2/presence"), 0u);
    EXPECT_EQ(world.count("GET", "/api/v2/presence/epoch"), 0u);
    auto view = last_view();
    EXPECT_EQ(text_of(view, "discovery"), "invisible");
    EXPECT_EQ(page_state("incoming"), "idle");
    EXPECT_EQ(page_state("outgoing"), "idle");
    auto const& roster = view.find("roster")->find("items")->as_array();
    ASSERT_EQ(roster.size(), 1u);
    EXPECT_EQ(text_of(roster[0], "id"), kCarla);
}

TEST_F(SocialRefreshTest, TheLeaseIsRenewedUntilTheServiceRefusesIt) {
    // An epoch that cannot be read: one view with the notice, no other request.
    auto dropping = world.service.fault(R"({"path":"/api/v2/presence/epoch","drop":true,"persist":true})");
    start();
    EXPECT_EQ(text_of(last_view(), "message"), "Presence refresh is unavailable; reconnecting.");
    EXPECT_EQ(alice->social_events().size(), 1u);
    EXPECT_EQ(world.count("GET", "/api/v2/players"), 0u);
    world.service.control(http::Method::Delete, "/__control/faults/" + dropping);

    cycle();
    EXPECT_EQ(text_of(last_view(), "discovery"), "visible");
    EXPECT_TRUE(last_view().find("message")->is_null());
    auto beats = world.count("PUT", "/api/v2/presence");
    EXPECT_EQ(beats, 1u);

    // Another device of the same account takes the listing over.
    auto other = http::Client::create({}).value();
    auto taken = other->send(
        http::Request::with_json(
            http::Method::Put, world.service.base() + "/api/v2/presence",
            R"({"epoch":1,"leaseId":"another-device-lease-00","rapid":true,"status":"available"})")
            .bearer(alice->token));
    ASSERT_TRUE(taken);
    ASSERT_EQ(taken->status, 200) << taken->body;
    cycle();
    auto view = last_view();
    EXPECT_EQ(text_of(view, "message"), "Discovery changed; choose Listed again.");
    EXPECT_EQ(text_of(view, "discovery"), "invisible");
    // Later cycles do not renew it (the other device's and the refused one
    // are the only heartbeats since).
    cycle();
    cycle();
    EXPECT_EQ(world.count("PUT", "/api/v2/presence"), beats + 2);
}

TEST_F(SocialRefreshTest, TheRosterStaysAsItWasThroughAShortOutageThenTurnsStale) {
    world.seed_players({{kCarla, "Carla"}, {kDmitri, "Dmitri"}});
    start();
    ASSERT_EQ(page_state("roster"), "ready");

    // Only the details, rate limited: three quiet cycles, stale at the fourth.
    auto limited =
        world.service.fault(R"({"path":"/api/v2/players","query":"ids=*","status":429,"persist":true,)"
                            R"("body":"{\"error\":\"rate_limited\",\"message\":\"Slow down.\"}"})");
    for (int i = 0; i < 3; ++i) {
        cycle();
        EXPECT_EQ(page_state("roster"), "ready") << i;
        EXPECT_EQ(page_message("roster"), "") << i;
    }
    cycle();
    EXPECT_EQ(page_state("roster"), "stale");
    EXPECT_EQ(page_message("roster"), "Player details are catching up after a burst of refreshes.");
    world.service.control(http::Method::Delete, "/__control/faults/" + limited);
    cycle();
    EXPECT_EQ(page_state("roster"), "ready");

    // The first page down: quiet within 10 s of the last success (2 s, then
    // 6 s after it), stale after (14 s).
    auto down =
        world.service.fault(R"({"path":"/api/v2/players","query":"limit=50","drop":true,"persist":true})");
    EXPECT_EQ(cycle(), 4s);
    EXPECT_EQ(page_state("roster"), "ready");
    EXPECT_EQ(cycle(), 8s);
    EXPECT_EQ(page_state("roster"), "ready");
    cycle();
    EXPECT_EQ(page_state("roster"), "stale");
    EXPECT_EQ(page_message("roster"), "The player directory is unreachable; reconnecting.");
    EXPECT_EQ(last_view().find("roster")->find("items")->as_array().size(), 3u);

    // A failure with nothing to show is "unavailable" at once.
    alice->social->presence.lock()->roster.items.clear();
    cycle();
    EXPECT_EQ(page_state("roster"), "unavailable");
    world.service.control(http::Method::Delete, "/__control/faults/" + down);
}

TEST_F(SocialRefreshTest, FailedListsKeepTheirItems) {
    world.control(
        fmt::format(R"({{"friends":{{"of":"{}","friends":[{{"id":"{}","name":"Carla","steamState":1}}]}}}})",
                    kAlice, kCarla));
    start();
    {
        auto presence = alice->social->presence.lock();
        presence->incoming.items.push_back(Invite{"i1",
                                                  {kBruno, "Bruno", std::nullopt},
                                                  {kAlice, "Alice", std::nullopt},
                                                  "pending",
                                                  "ABCDEF",
                                                  1,
                                                  2,
                                                  3,
                                                  1});
        presence->friends_requested_ms = 0;
    }
    world.service.fault(
        R"({"path":"/api/v2/presence/invites","query":"box=incoming*","status":503,"persist":true})");
    world.service.fault(
        R"({"path":"/api/v2/players/friends","status":200,"body":"{\"friendsVisible\":true,\"friends\":[{\"id\":\"1\",\"name\":\"x\",\"steamState\":300}]}"})");
    world.service.fault(R"({"path":"/api/v2/players","query":"ids=*","status":500,"persist":true})");
    cycle();
    auto view = last_view();
    EXPECT_EQ(page_state("incoming"), "stale");
    EXPECT_EQ(view.find("incoming")->find("items")->as_array().size(), 1u);
    EXPECT_EQ(page_state("outgoing"), "ready");
    EXPECT_EQ(page_state("friends"), "stale");
    EXPECT_EQ(page_message("friends"), "Steam friend activity is temporarily unavailable.");
    EXPECT_EQ(view.find("friends")->find("items")->as_array().size(), 1u);
}

TEST_F(SocialRefreshTest, ACycleOvertakenByAChangeStoresNothingAndTellsAWaitingRefreshItsFriendsAreLost) {
    world.control(R"({"generatePlayers":60})");
    // The first cycle's friends load is held while discovery changes.
    auto held = world.service.fault(R"({"path":"/api/v2/players/friends","hold":true})");
    start_social_refresh_task(alice->shell);
    ASSERT_TRUE(world.service.wait_held(held));
    alice->social->presence_revision.fetch_add(1);
    world.release(held);
    ASSERT_TRUE(alice->sleeper.wait_for_sleeps(2));
    EXPECT_TRUE(alice->social_events().empty());
    auto lost = alice->social->friends_watch.borrow().value;
    EXPECT_EQ(lost.generation, 1u);
    ASSERT_TRUE(lost.result);
    ASSERT_FALSE(*lost.result);
    EXPECT_EQ(lost.result->error().code, "stale_account");
    EXPECT_EQ(lost.result->error().message, "Sign-in changed; try again.");

    // Paging the roster while a cycle is in flight makes that cycle store nothing.
    cycle();
    held = world.service.fault(R"({"path":"/api/v2/players","query":"limit=50","hold":true})");
    auto done = alice->sleeper.count();
    ASSERT_TRUE(alice->monotonic.wait_for_sleepers(1, 30s));
    alice->monotonic.advance(alice->sleeper.waits().back());
    ASSERT_TRUE(world.service.wait_held(held));
    ASSERT_EQ(alice->call("roost_social_list_roster", R"({"cursor":"pl50"})").kind, ReplyKind::Resolve);
    auto events = alice->social_events().size();
    world.release(held);
    ASSERT_TRUE(alice->sleeper.wait_for_sleeps(done + 1));
    EXPECT_EQ(alice->social_events().size(), events);
    // The next cycle reloads the paged-to page beside the first.
    auto paged = [&] {
        std::size_t count = 0;
        for (auto const& request : world.service.requests("GET", "/api/v2/players"))
            count += text_of(request, "target") == "/api/v2/players?limit=50&cursor=pl50";
        return count;
    };
    auto before = paged();
    cycle();
    EXPECT_EQ(alice->social_events().size(), events + 1);
    EXPECT_EQ(paged(), before + 1);
}

// A loopback capture's players fixture stands in for the directory and the
// Steam friends of each cycle: the requests it answers are not sent, and the
// lists take the file's states; with only the friends in the file the
// directory comes from the service again. Presence and invitations go on.
TEST_F(SocialRefreshTest, APlayersFixtureAnswersTheDirectoryAndFriendsOfEachCycle) {
    env.set("TARNOCKROOST_QA_FIXTURES", "1");
    world.seed_players({{kCarla, "Carla"}});
    auto const file = root.path() / "data" / "players-qa-state.json";
    auto write_fixture = [&](std::string_view mode, std::string_view friends_state) {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << fmt::format(
            R"({{"schemaVersion":1,"mode":"{}","friends":{{"state":"{}","items":[{{"id":"{}","name":"Bruno","steamState":1}}]}},)"
            R"("roster":{{"state":"stale","message":"Kept from before","items":[{{"id":"{}","name":"Dmitri","status":"in_squad","isSelf":false,"online":true}}]}}}})",
            mode, friends_state, kBruno, kDmitri);
    };
    write_fixture("directory", "private");
    start();
    EXPECT_EQ(world.count("GET", "/api/v2/players"), 0u);
    EXPECT_EQ(world.count("GET", "/api/v2/players/friends"), 0u);
    EXPECT_EQ(world.count("PUT", "/api/v2/presence"), 1u);
    EXPECT_EQ(world.count("GET", "/api/v2/presence/invites"), 2u);
    auto view = last_view();
    EXPECT_EQ(page_state("roster"), "stale");
    EXPECT_EQ(page_message("roster"), "Kept from before");
    auto const& roster = view.find("roster")->find("items")->as_array();
    ASSERT_EQ(roster.size(), 1u);
    EXPECT_EQ(text_of(roster[0], "id"), kDmitri);
    EXPECT_EQ(page_state("friends"), "private");
    EXPECT_EQ(json::to_string(*view.find("friendsVisible")), "false");
    ASSERT_EQ(view.find("friends")->find("items")->as_array().size(), 1u);

    write_fixture("friends-only", "ready");
    cycle();
    EXPECT_GT(world.count("GET", "/api/v2/players"), 0u);
    EXPECT_EQ(world.count("GET", "/api/v2/players/friends"), 0u);
    EXPECT_EQ(page_state("roster"), "ready");
    EXPECT_EQ(page_state("friends"), "ready");
    auto later = last_view();
    EXPECT_EQ(text_of(later.find("friends")->find("items")->as_array()[0], "id"), kBruno);
    EXPECT_EQ(json::to_string(*later.find("friendsVisible")), "true");

    // A broken file is no fixture: the cycle asks the service for everything.
    std::ofstream(file) << R"({"schemaVersion":2})";
    alice->monotonic.advance(60s);
    cycle();
    EXPECT_EQ(world.count("GET", "/api/v2/players/friends"), 1u);
}

TEST_F(SocialRefreshTest, NobodySignedInMeansNoRequestAndNoView) {
    testing::sign_out(*alice->desktop, 30);
    start();
    cycle();
    EXPECT_EQ(world.service_requests(), 0u);
    EXPECT_TRUE(alice->social_events().empty());
}

TEST(SocialRefreshWait, TheBackOffIsCappedAndNeverShorterThanTheBaseWait) {
    EXPECT_EQ(social_refresh_wait(true, 0), 2s);
    EXPECT_EQ(social_refresh_wait(false, 0), 10s);
    EXPECT_EQ(social_refresh_wait(true, 4'000'000'000u), 15s);
    EXPECT_EQ(next_social_request_id(UINT64_MAX), 1u);
}

} // namespace
} // namespace roost
