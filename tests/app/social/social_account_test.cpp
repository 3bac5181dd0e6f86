// The social state following the desktop core's account: the reconcile after
// a sign-in, refresh or sign-out, the lease handed to the sign-out, the
// sign-out's own reset with the presence removal, and the two views they send.

#include "app/events.hpp"
#include "app/settings/settings.hpp"
#include "app/social/social_account.hpp"
#include "app/social/social_view.hpp"
#include "shell/headless_shell.hpp"
#include "tests/app/social/social_support.hpp"

#include <gtest/gtest.h>

namespace roost {
namespace {

using testing::SocialService;

// The service issues its token for this id in the sign-out tests and reports it back as the
// account of a deletion, so both sides must use the same text.
constexpr char const* kSid = "76561190000000201";

// One untouched page as the social view writes it. The friends, roster, incoming and outgoing
// parts of an idle view are all this same text.
std::string const kIdlePage = R"({"state":"idle","items":[],"nextCursor":null,"message":null})";

// Builds the exact text expected after a reset, so key order counts as much as the values. The
// request id is 0 again and there is no friendsVisible key, because the view writes that one when
// friends are hidden.
std::string idle_social_view(std::uint64_t generation, bool signed_in, bool visible) {
    return R"({"schemaVersion":1,"accountGeneration":)" + std::to_string(generation) +
           R"(,"requestId":0,"signedIn":)" + (signed_in ? "true" : "false") + R"(,"discovery":")" +
           (visible ? "visible" : "invisible") + R"(","status":"available","friends":)" + kIdlePage +
           R"(,"roster":)" + kIdlePage + R"(,"incoming":)" + kIdlePage + R"(,"outgoing":)" + kIdlePage +
           R"(,"message":null})";
}

// The squad post counterpart: browse view, both cursors null and the default filters. A leftover
// post, block or request id from an earlier account makes the comparison fail.
std::string idle_lfg_view(std::uint64_t generation, bool signed_in) {
    return R"({"schemaVersion":1,"accountGeneration":)" + std::to_string(generation) +
           R"(,"requestId":0,"signedIn":)" + (signed_in ? "true" : "false") +
           R"(,"view":"browse","state":"idle","posts":[],"blocks":[],"nextCursor":null,"blocksNextCursor":null,)"
           R"("filters":{"region":"Any","activity":"Any","micRequired":false},"message":null})";
}

// A post with awkward values: quotes in the owner's name that must be escaped, a negative creation
// time that must keep its sign, and fields left unset so that their defaults reach the text.
LfgPost sample_post() {
    LfgPost post;
    post.id = "p1";
    post.owner = {"76561190000000009", "Lead \"Q\""};
    post.title = "Night raid";
    post.region = "EU";
    post.language = "en";
    post.activity = "Tactical";
    post.status = "open";
    post.capacity = 4;
    post.member_count = 1;
    post.created_at = -5;
    post.updated_at = 2;
    post.expires_at = 3;
    post.revision = 7;
    // Present but empty, which is written as [] and not as null. The room code is left unset and
    // does come out as null.
    post.members = std::vector<std::string>{};
    post.requests.push_back({"p1", "76561190000000010", "Asker", "pending", 8, 9});
    return post;
}

// Compares the whole text, so a moved or renamed key fails. Unknown values are treated in two
// ways: a missing avatar, game or last-seen time is written as null, while a missing room code
// drops its key.
TEST(SocialViews, TheSocialViewKeepsItsKeyOrderAndLeavesOutWhatIsUnknown) {
    PresenceState presence;
    presence.account_generation = 3;
    presence.request_id = 9;
    presence.visible = true;
    presence.status = "in_squad";
    presence.friends.state = "ready";
    presence.friends.items.push_back({"1", "F", std::nullopt, 1, "Tarnock", true, "available", false});
    presence.roster.items.push_back({"2", "P", "https://a/b.png", "available", true, false, std::nullopt});
    // No room code here, so the expected text goes straight from status to createdAt. The outgoing
    // invite below has one and shows where the key belongs.
    presence.incoming.items.push_back(
        Invite{"i1", {"3", "S", std::nullopt}, {"4", "R", "a"}, "pending", std::nullopt, 1, 2, 3, 4});
    presence.outgoing.items.push_back(
        Invite{"i2", {"4", "R", std::nullopt}, {"3", "S", std::nullopt}, "pending", "AB12", 1, 2, 3, -4});
    presence.message = "Hi";
    std::string text = social_view_to_response(social_view_snapshot(presence, true));
    EXPECT_EQ(
        text,
        R"({"schemaVersion":1,"accountGeneration":3,"requestId":9,"signedIn":true,"discovery":"visible",)"
        R"("status":"in_squad","friends":{"state":"ready","items":[{"id":"1","name":"F","avatar":null,)"
        R"("steamState":1,"game":"Tarnock","appOnline":true,"appStatus":"available","isSelf":false}],)"
        R"("nextCursor":null,"message":null},"roster":{"state":"idle","items":[{"id":"2","name":"P",)"
        R"("avatar":"https://a/b.png","status":"available","isSelf":true,"online":false,"lastSeenAt":null}],)"
        R"("nextCursor":null,"message":null},"incoming":{"state":"idle","items":[{"id":"i1","sender":{"id":"3",)"
        R"("name":"S","avatar":null},"recipient":{"id":"4","name":"R","avatar":"a"},"status":"pending",)"
        R"("createdAt":1,"updatedAt":2,"expiresAt":3,"revision":4}],"nextCursor":null,"message":null},)"
        R"("outgoing":{"state":"idle","items":[{"id":"i2","sender":{"id":"4","name":"R","avatar":null},)"
        R"("recipient":{"id":"3","name":"S","avatar":null},"status":"pending","roomCode":"AB12","createdAt":1,)"
        R"("updatedAt":2,"expiresAt":3,"revision":-4}],"nextCursor":null,"message":null},"message":"Hi"})");

    // The full text above had no friendsVisible key. Once the flag is false the key appears
    // between friends and roster.
    presence.friends_visible = false;
    EXPECT_NE(social_view_to_response(social_view_snapshot(presence, true))
                  .find(R"(},"friendsVisible":false,"roster")"),
              std::string::npos);
}

// Unlike an invite, a post keeps its roomCode key when there is no code. The same holds for
// requestStatus, requestsNextCursor, a block's ownerName and the view's message.
TEST(SocialViews, TheSquadPostViewWritesEveryAbsentValueAsNull) {
    auto state = lfg_state_for_account(5);
    state.status = "ready";
    state.request_id = 2;
    state.posts.push_back(sample_post());
    state.blocks.push_back({"76561190000000011", std::nullopt, 12});
    state.next_cursor = "c2";
    EXPECT_EQ(
        lfg_view_to_response(lfg_view_snapshot(state, true)),
        R"({"schemaVersion":1,"accountGeneration":5,"requestId":2,"signedIn":true,"view":"browse","state":"ready",)"
        R"("posts":[{"id":"p1","owner":{"id":"76561190000000009","name":"Lead \"Q\""},"title":"Night raid",)"
        R"("description":"","region":"EU","language":"en","activity":"Tactical","micRequired":false,"capacity":4,)"
        R"("memberCount":1,"createdAt":-5,"updatedAt":2,"expiresAt":3,"status":"open","revision":7,)"
        R"("ownedByMe":false,"requestStatus":null,"members":[],"roomCode":null,"requests":[{"postId":"p1",)"
        R"("requesterSid":"76561190000000010","requesterName":"Asker","status":"pending","createdAt":8,)"
        R"("updatedAt":9}],"requestsNextCursor":null}],"blocks":[{"ownerSid":"76561190000000011",)"
        R"("ownerName":null,"createdAt":12}],"nextCursor":"c2","blocksNextCursor":null,)"
        R"("filters":{"region":"Any","activity":"Any","micRequired":false},"message":null})");

    // The state holds one cursor, and the view decides which list it pages. While browsing, "c2"
    // came out as nextCursor with blocksNextCursor null; in the blocked view the same "c2" is the
    // blocks' cursor.
    state.view = std::string(kLfgViewBlocked);
    auto blocked = lfg_view_snapshot(state, false);
    EXPECT_EQ(blocked.blocks_next_cursor, "c2");
    // Ties the helper to the real default state: generation 0 and signed out must give the idle
    // text used by the account tests below.
    EXPECT_EQ(lfg_view_to_response(lfg_view_snapshot(lfg_state_default(), false)), idle_lfg_view(0, false));
}

// The account generation decides whether the setting is read at all: a new generation starts over,
// the current one is left alone.
TEST(SocialDiscovery, TheStoredChoiceIsTakenOncePerAccount) {
    PresenceState presence;
    // No stored choice counts as listed. A listed account gets a 24-character lease at once, but
    // no epoch yet.
    prepare_social_discovery(presence, 2, std::nullopt);
    EXPECT_EQ(presence.account_generation, 2u);
    EXPECT_EQ(presence.listed, true);
    EXPECT_TRUE(presence.visible);
    ASSERT_TRUE(presence.lease_id);
    EXPECT_EQ(presence.lease_id->size(), 24u);
    EXPECT_FALSE(presence.epoch);

    // The same account keeps its choice and its lease, whatever the setting says now.
    auto lease = presence.lease_id;
    presence.epoch = 7;
    // Still generation 2, so the false passed here is ignored. Making a new lease or clearing the
    // epoch at this point would lose the hold on the presence already in use.
    prepare_social_discovery(presence, 2, false);
    EXPECT_EQ(presence.lease_id, lease);
    EXPECT_EQ(presence.epoch, 7u);

    // Another account starts over.
    presence.roster.state = "ready";
    // Generation 3 takes the false: not listed, hence no lease, and the roster loaded for
    // generation 2 is back to idle.
    prepare_social_discovery(presence, 3, false);
    EXPECT_EQ(presence.listed, false);
    EXPECT_FALSE(presence.visible);
    EXPECT_FALSE(presence.lease_id);
    EXPECT_EQ(presence.roster.state, "idle");
}

// The two numbers passed are the generation expected to be leaving and the one to move to. The
// lease is handed over only if the first equals the presence's own.
TEST(SocialSignOutLease, OnlyTheExpectedGenerationHandsItsLeaseOver) {
    PresenceState presence;
    presence.account_generation = 4;
    presence.lease_id = "LEASE";
    presence.epoch = 11;
    presence.roster.state = "ready";

    // The presence is at 4 and 3 is expected, so the result is empty and the state keeps both its
    // generation and its lease.
    auto stale = social_take_lease_for_sign_out(presence, 3, 5);
    EXPECT_FALSE(stale.matched);
    EXPECT_FALSE(stale.lease_id);
    EXPECT_EQ(presence.account_generation, 4u);
    EXPECT_EQ(presence.lease_id, "LEASE");

    auto taken = social_take_lease_for_sign_out(presence, 4, 5);
    EXPECT_TRUE(taken.matched);
    EXPECT_EQ(taken.lease_id, "LEASE");
    EXPECT_EQ(taken.epoch, 11u);
    // Comparing with a whole default state, rather than field by field, also catches any loaded
    // page that survives the hand-over.
    auto expected = presence_state_default();
    expected.account_generation = 5;
    EXPECT_EQ(presence, expected);
}

// The data folders are redirected to the temporary root before the social and desktop states are
// made, so that making them works on the test's own folders.
struct SocialAccountTest : ::testing::Test {
    testing::EnvGuard env;
    testing::TempDir root;
    HeadlessShell shell;
    std::shared_ptr<SocialState> social;
    std::shared_ptr<DesktopState> desktop;

    void SetUp() override {
        testing::isolate_data_folders(env, root.path());
        auto made = social_state_new();
        ASSERT_TRUE(made);
        social = *made;
        desktop = testing::make_desktop("http://127.0.0.1:9");
        ASSERT_TRUE(desktop);
    }

    // Puts the choice into settings managed by the shell, which is where the reconcile finds it.
    // It must therefore run before the reconcile it is meant to affect.
    void set_discovery(std::optional<bool> choice) {
        auto settings = settings_default();
        settings.presence_visibility = choice;
        shell.manage(std::make_shared<SettingsState>(std::move(settings)));
    }

    // The two events of one reconcile, in order.
    std::vector<HeadlessShell::RecordedEvent> social_events() {
        std::vector<HeadlessShell::RecordedEvent> out;
        for (auto const& e : shell.events())
            if (e.event == event_names::kSocial || e.event == event_names::kLfg)
                out.push_back(e);
        return out;
    }
};

// Only an explicit false keeps the player off the list. A setting without a choice and a shell
// with no settings registered both list the player.
TEST_F(SocialAccountTest, ASignInListsThePlayerUnlessTheSettingSaysOtherwise) {
    struct Case {
        std::optional<bool> setting;
        bool registered;
        bool listed;
    };
    for (auto const& c : {Case{std::nullopt, true, true}, Case{true, true, true}, Case{false, true, false},
                          Case{std::nullopt, false, true}}) {
        // The shell is new for each case, but the social state is shared and every case signs in
        // at generation 6. The unlisted third case follows a listed one, so the reconcile has to
        // read the choice again even when the generation number repeats.
        HeadlessShell fresh;
        shell.clear_events();
        if (c.registered) {
            auto settings = settings_default();
            settings.presence_visibility = c.setting;
            fresh.manage(std::make_shared<SettingsState>(std::move(settings)));
        }
        testing::sign_in(*desktop, kSid, "a.b", 6);
        social_reconcile_account(fresh, *social, *desktop);
        // This lock lasts to the end of the loop body, so it is released before the next case
        // reconciles the same state.
        auto presence = social->presence.lock();
        EXPECT_EQ(presence->account_generation, 6u);
        EXPECT_EQ(presence->listed, c.listed);
        EXPECT_EQ(presence->visible, c.listed);
        EXPECT_EQ(presence->lease_id.has_value(), c.listed);
        // An unlisted account has no lease; the 24-character filler lets the length check pass for
        // it, while a real lease is still measured.
        EXPECT_EQ(presence->lease_id.value_or(std::string(24, 'x')).size(), 24u);
        auto events = fresh.events();
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[0].event, event_names::kSocial);
        EXPECT_EQ(events[0].payload, idle_social_view(6, true, c.listed));
        EXPECT_EQ(events[1].event, event_names::kLfg);
        EXPECT_EQ(events[1].payload, idle_lfg_view(6, true));
    }
}

TEST_F(SocialAccountTest, AReconcileReplacesWhatTheLastAccountLoadedAndAdvancesTheRevision) {
    set_discovery(std::nullopt);
    testing::sign_in(*desktop, kSid, "a.b", 2);
    // The scope below fills both states as if pages had been loaded. It ends before the next
    // reconcile so that both locks are free by then.
    social_reconcile_account(shell, *social, *desktop);
    {
        auto presence = social->presence.lock();
        presence->roster.state = "ready";
        presence->roster.items.push_back({"2", "P", std::nullopt, "available", false, true, 5});
        presence->request_id = 4;
        auto lfg = social->lfg_state.lock();
        lfg->status = "ready";
        lfg->posts.push_back(sample_post());
        lfg->request_id = 3;
    }
    auto revision = social->presence_revision.load();
    shell.clear_events();

    // Two sign-ins in a row: the second shows empty pages for the new account.
    testing::sign_in(*desktop, "76561190000000202", "c.d", 3);
    social_reconcile_account(shell, *social, *desktop);
    // One reconcile moves the revision by exactly one, counted from the value read after the first
    // sign-in.
    EXPECT_EQ(social->presence_revision.load(), revision + 1);
    auto events = social_events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].payload, idle_social_view(3, true, true));
    EXPECT_EQ(events[1].payload, idle_lfg_view(3, true));
    EXPECT_TRUE(social->lfg_state.lock()->posts.empty());

    // A sign-out: nobody's views, not listed.
    shell.clear_events();
    // The setting still has no choice, which would list a signed-in player. Signed out, the result
    // is unlisted all the same.
    testing::sign_out(*desktop, 4);
    social_reconcile_account(shell, *social, *desktop);
    events = social_events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].payload, idle_social_view(4, false, false));
    EXPECT_EQ(events[1].payload, idle_lfg_view(4, false));
    EXPECT_FALSE(social->presence.lock()->listed);
}

TEST_F(SocialAccountTest, AnUnreadableAccountChangesNothing) {
    set_discovery(std::nullopt);
    testing::sign_in(*desktop, kSid, "a.b", 2);
    social_reconcile_account(shell, *social, *desktop);
    // Copies the state while the temporary lock is held; the lock is gone at the end of the
    // statement, before the reconcile runs.
    auto before = *social->presence.lock();
    shell.clear_events();
    desktop->poison_core_for_test();
    social_reconcile_account(shell, *social, *desktop);
    EXPECT_EQ(*social->presence.lock(), before);
    EXPECT_TRUE(social_events().empty());
}

// Starts each test from a listed account at generation 7, with a lease and a token that the
// service issued. The service is shared between tests, so its recorded requests and faults are
// cleared both before and after.
struct SocialSignOutTest : SocialAccountTest {
    SocialService& service = SocialService::get();
    std::string token;

    void SetUp() override {
        SocialAccountTest::SetUp();
        ASSERT_TRUE(service.ok()) << service.error();
        service.clear();
        token = service.new_token(kSid);
        set_discovery(std::nullopt);
        testing::sign_in(*desktop, kSid, token, 7);
        social_reconcile_account(shell, *social, *desktop);
        // Drops the two events of the sign-in, so that the counts in the tests start at the
        // sign-out.
        shell.clear_events();
    }
    void TearDown() override { service.clear(); }
};

TEST_F(SocialSignOutTest, TheLeaseOfTheAccountThatLeftIsGivenUpWithItsToken) {
    std::string lease;
    {
        auto presence = social->presence.lock();
        // Copied now because the reset empties the presence; the copy is compared with what the
        // service receives.
        lease = *presence->lease_id;
        presence->epoch = 31;
        social->lfg_state.lock()->status = "ready";
    }
    auto revision = social->presence_revision.load();
    testing::sign_out(*desktop, 8);

    // Resets the state from generation 7 to 8, sends both views and returns the lease. The removal
    // is a separate second step that works from this returned value, not from the state.
    auto taken = social_sign_out_reset(shell, *social, 7, 8);
    EXPECT_EQ(social->presence_revision.load(), revision + 1);
    auto removed = social_sign_out_unlist(*social, service.base(), token, taken);
    // The result has two layers: the outer one is empty when there was nothing to remove, the
    // inner one tells whether the attempted removal succeeded.
    ASSERT_TRUE(removed);
    EXPECT_TRUE(*removed) << removed->error().message;

    auto events = social_events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].event, event_names::kSocial);
    EXPECT_EQ(events[0].payload, idle_social_view(8, false, false));
    EXPECT_EQ(events[1].event, event_names::kLfg);
    EXPECT_EQ(events[1].payload, idle_lfg_view(8, false));

    auto sent = service.requests("DELETE", "/api/v2/presence");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].find("body")->as_string(), R"({"epoch":31,"leaseId":")" + lease + R"("})");
    EXPECT_EQ(sent[0].find("account")->as_string(), kSid);
}

// The lease is taken at the sign-out, before its slow steps: an account that
// signs in meanwhile gets a presence of its own, and the one that left is
// still unlisted with its own token.
TEST_F(SocialSignOutTest, TheLeaseTakenAtSignOutIsGivenUpWhateverSignInFollows) {
    std::string const lease = *social->presence.lock()->lease_id;
    auto taken = social_sign_out_reset(shell, *social, 7, 8);
    EXPECT_EQ(taken.lease_id, lease);

    constexpr char const* kNext = "76561190000000202";
    std::string const next_token = service.new_token(kNext);
    testing::sign_in(*desktop, kNext, next_token, 9);
    social_reconcile_account(shell, *social, *desktop);
    std::string const next_lease = *social->presence.lock()->lease_id;
    // With equal leases the checks below could not tell whose presence was removed.
    ASSERT_NE(next_lease, lease);

    auto removed = social_sign_out_unlist(*social, service.base(), token, taken);
    ASSERT_TRUE(removed);
    EXPECT_TRUE(*removed) << removed->error().message;
    auto sent = service.requests("DELETE", "/api/v2/presence");
    ASSERT_EQ(sent.size(), 1u);
    // No epoch was set in this test, so the body carries the lease alone instead of a null epoch.
    EXPECT_EQ(sent[0].find("body")->as_string(), R"({"leaseId":")" + lease + R"("})");
    EXPECT_EQ(sent[0].find("account")->as_string(), kSid);
    EXPECT_EQ(social->presence.lock()->lease_id, next_lease) << "the new account's presence stays";
    EXPECT_EQ(social->presence.lock()->account_generation, 9u);
}

TEST_F(SocialSignOutTest, WithoutALeaseOrWithAnotherGenerationNothingIsSent) {
    // Not listed: the views go out, no deletion.
    {
        auto presence = social->presence.lock();
        // The generation still matches, so the reset goes ahead and sends both views. Only the
        // lease is missing, which makes the removal return empty without a request.
        presence->lease_id.reset();
        presence->listed = false;
    }
    auto none = social_sign_out_reset(shell, *social, 7, 8);
    EXPECT_TRUE(none.matched);
    EXPECT_FALSE(social_sign_out_unlist(*social, service.base(), token, none));
    EXPECT_EQ(social_events().size(), 2u);

    // A presence of another generation is not the leaving account's: nothing
    // is taken or emitted.
    shell.clear_events();
    {
        auto presence = social->presence.lock();
        presence->account_generation = 9;
        presence->lease_id = "LEASE";
    }
    // The presence is at 9 and 8 is expected. The squad post state did move to 8 in the first
    // reset and would match, yet no event goes out: a presence mismatch stops the whole reset.
    auto other = social_sign_out_reset(shell, *social, 8, 10);
    EXPECT_FALSE(other.matched);
    EXPECT_FALSE(social_sign_out_unlist(*social, service.base(), token, other));
    EXPECT_TRUE(social_events().empty());
    EXPECT_EQ(social->presence.lock()->lease_id, "LEASE");
    EXPECT_TRUE(service.requests("DELETE", "/api/v2/presence").empty());
}

TEST_F(SocialSignOutTest, ASquadPostStateOfAnotherAccountStays) {
    // The squad post state is checked on its own generation. At 12 it does not match 7, so it is
    // neither reset nor sent, while the presence still gives up its lease and sends its view.
    social->lfg_state.lock()->account_generation = 12;
    EXPECT_TRUE(social_sign_out_reset(shell, *social, 7, 8).lease_id);
    auto events = social_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event, event_names::kSocial);
    EXPECT_EQ(social->lfg_state.lock()->account_generation, 12u);
}

TEST_F(SocialSignOutTest, AFailedRemovalIsAnsweredAndChangesNothingElse) {
    // The reset runs first, as an argument of the removal, so the presence is already at 8 when
    // the service answers 503. The error comes back marked retryable and the reset is not undone.
    service.fault(R"({"path":"/api/v2/presence","status":503,"body":"x"})");
    auto removed =
        social_sign_out_unlist(*social, service.base(), token, social_sign_out_reset(shell, *social, 7, 8));
    ASSERT_TRUE(removed);
    ASSERT_FALSE(*removed);
    EXPECT_TRUE(removed->error().retryable);
    EXPECT_EQ(social->presence.lock()->account_generation, 8u);

    // An unusable base sends nothing.
    testing::sign_in(*desktop, kSid, token, 9);
    // The first reset took the lease, so a new sign-in is needed to have one again. Without a
    // lease the removal would return empty before the base matters.
    social_reconcile_account(shell, *social, *desktop);
    removed =
        social_sign_out_unlist(*social, "not a url", token, social_sign_out_reset(shell, *social, 9, 10));
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->error().code, "bad_service_url");
}

} // namespace
} // namespace roost
