/*
 * Pins down the squad handoff record in two layers. The pure functions are tried on plain values
 * first: the intent counter, the move to another account generation, the JSON text, the verdict on
 * a post and the storing of a result. Then the snapshot, dismiss and preview commands run through
 * a dispatcher on a headless shell. There a deep link fills the shared HandoffState, commands
 * change its record, and the tests compare replies, record and events. Tests that register no
 * account source see generation 0.
 */
#include "app/dispatcher.hpp"
#include "app/events.hpp"
#include "app/links/deep_link.hpp"
#include "app/links/handoff.hpp"
#include "shell/headless_shell.hpp"
#include "tests/app/links/handoff_fake_account.hpp"

#include <gtest/gtest.h>
#include <limits>

namespace roost {
namespace {

// The top value of the unsigned 64-bit intent id. It marks the wrap point and also checks that the
// JSON form prints all twenty digits, which a detour through a double would round.
constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();

// A post that passes the checks at any time before 2000. Tests change a fresh copy, so a refusal
// can be traced to the field they changed.
LfgPost open_post() {
    LfgPost post;
    post.id = "AbCd_12-z";
    post.owner = {"76561190000000002", "Squad Lead"};
    post.title = "Night raid";
    post.status = "open";
    post.expires_at = 2'000;
    post.revision = 7;
    post.room_code = "AB12CD";
    return post;
}

// An untouched record carries id 0, so the step after the maximum skips it and lands on 1.
TEST(HandoffIntent, AdvancesByOneAndWrapsToOne) {
    EXPECT_EQ(advance_intent_id(0), 1u);
    EXPECT_EQ(advance_intent_id(41), 42u);
    EXPECT_EQ(advance_intent_id(kMax - 1), kMax);
    EXPECT_EQ(advance_intent_id(kMax), 1u);
}

TEST(HandoffRecord, RebasingOnANewGenerationDropsThePreviewAndKeepsThePost) {
    HandoffView record;
    record.state = std::string(kHandoffReady);
    record.account_generation = 3;
    record.post_id = "AbCd_12-z";
    record.preview = HandoffPreview{"AbCd_12-z", "t", "o", 5, 6};
    record.message = "x";
    // Starting at the maximum shows that a rebase advances the id by the wrapping rule: the
    // expected id below is 1.
    record.intent_id = kMax;

    // The same generation must change nothing, the id included; otherwise a repeated call would
    // make the result of a running preview look stale.
    auto same = record;
    reset_handoff_for_account(same, 3);
    EXPECT_EQ(same, record);

    reset_handoff_for_account(record, 4);
    // The post is still wanted but its preview belonged to the old account, so ready falls back to
    // pending.
    EXPECT_EQ(record.state, kHandoffPending);
    EXPECT_EQ(record.account_generation, 4u);
    EXPECT_EQ(record.post_id, "AbCd_12-z");
    EXPECT_FALSE(record.preview);
    EXPECT_FALSE(record.message);
    EXPECT_EQ(record.intent_id, 1u);

    // Without a post id nothing is waiting, so the same call ends in idle instead of pending. The
    // id still moves, from 0 to 1.
    HandoffView idle;
    idle.state = std::string(kHandoffError);
    idle.message = "old";
    reset_handoff_for_account(idle, 9);
    EXPECT_EQ(idle.state, kHandoffIdle);
    EXPECT_FALSE(idle.message);
    EXPECT_EQ(idle.intent_id, 1u);
}

// The whole text is compared, so the key order and the explicit nulls are part of what must not
// change.
TEST(HandoffRecord, JsonFormKeepsEveryKeyInOrder) {
    EXPECT_EQ(
        handoff_view_to_json(HandoffView{}),
        R"({"state":"idle","accountGeneration":0,"postId":null,"preview":null,"message":null,"intentId":0})");
    HandoffView view;
    view.state = "ready";
    view.account_generation = 2;
    view.post_id = "AbCd_12-z";
    // Awkward values for a writer: a quote that needs escaping, a negative time, and the largest
    // signed 64-bit revision, which a double cannot hold exactly.
    view.preview = HandoffPreview{"AbCd_12-z", "Ni\"ght", "Lead", -5, 9'223'372'036'854'775'807};
    view.intent_id = kMax;
    EXPECT_EQ(
        handoff_view_to_json(view),
        R"({"state":"ready","accountGeneration":2,"postId":"AbCd_12-z","preview":{"postId":"AbCd_12-z",)"
        R"("title":"Ni\"ght","ownerName":"Lead","expiresAt":-5,"expectedRevision":9223372036854775807},)"
        R"("message":null,"intentId":18446744073709551615})");
}

TEST(HandoffOutcome, OpenUnexpiredPostsWithARoomBecomePreviews) {
    // Expiry is exclusive: 1999 is still before 2000 and passes, while the case with now at 2000
    // is refused.
    auto preview = handoff_preview_outcome(open_post(), 1'999);
    ASSERT_TRUE(preview);
    EXPECT_EQ(*preview, (HandoffPreview{"AbCd_12-z", "Night raid", "Squad Lead", 2'000, 7}));

    struct Case {
        char const* name;
        std::function<void(LfgPost&)> change;
        std::int64_t now;
        char const* code;
        char const* message;
    };
    char const* closed = "That squad post is closed or expired.";
    char const* no_room = "That squad has no room attached yet.";
    // Status and expiry are judged before the room: the post that is both full and without a room
    // gets post_expired. Where now is 0, expiry cannot be the reason. The status must match
    // exactly, so "Open" fails, and a room code needs six characters, with lower case and a dash
    // refused.
    for (auto const& c : std::vector<Case>{
             {"expires now", [](LfgPost&) {}, 2'000, "post_expired", closed},
             {"closed", [](LfgPost& p) { p.status = "closed"; }, 0, "post_expired", closed},
             {"Open", [](LfgPost& p) { p.status = "Open"; }, 0, "post_expired", closed},
             {"closed without room", [](LfgPost& p) { p.status = "full", p.room_code.reset(); }, 0,
              "post_expired", closed},
             {"no room", [](LfgPost& p) { p.room_code.reset(); }, 0, "invite_unavailable", no_room},
             {"lower case", [](LfgPost& p) { p.room_code = "ab12cd"; }, 0, "invite_unavailable", no_room},
             {"five", [](LfgPost& p) { p.room_code = "AB12C"; }, 0, "invite_unavailable", no_room},
             {"seven", [](LfgPost& p) { p.room_code = "AB12CDE"; }, 0, "invite_unavailable", no_room},
             {"dash", [](LfgPost& p) { p.room_code = "AB-2CD"; }, 0, "invite_unavailable", no_room},
         }) {
        auto post = open_post();
        c.change(post);
        auto outcome = handoff_preview_outcome(post, c.now);
        // Stops here on an unexpected success, because error() may not be read from an outcome
        // that holds a value.
        ASSERT_FALSE(outcome) << c.name;
        EXPECT_EQ(outcome.error().code, c.code) << c.name;
        EXPECT_EQ(outcome.error().message, c.message) << c.name;
    }
}

TEST(HandoffOutcome, StoredOnlyWhileGenerationIntentAndPostMatch) {
    HandoffView base;
    base.state = "loading";
    base.account_generation = 2;
    base.post_id = "AbCd_12-z";
    base.intent_id = 5;
    HandoffOutcome preview = HandoffPreview{"AbCd_12-z", "t", "o", 1, 2};
    HandoffOutcome failure =
        std::unexpected(command_error_new("handoff_offline", "The squad service is unavailable."));

    // Each triple differs from the record's 2, 5 and "AbCd_12-z" in one place, so each of the
    // three comparisons is shown to matter by itself.
    for (auto [generation, intent, post] :
         std::initializer_list<std::tuple<std::uint64_t, std::uint64_t, char const*>>{
             {3, 5, "AbCd_12-z"}, {2, 6, "AbCd_12-z"}, {2, 5, "Other-post"}}) {
        auto record = base;
        EXPECT_FALSE(apply_handoff_preview_result(record, generation, intent, post, preview));
        // A refused result has to leave the whole record alone, not just its preview.
        EXPECT_EQ(record, base);
    }
    auto without_post = base;
    without_post.post_id.reset();
    EXPECT_FALSE(apply_handoff_preview_result(without_post, 2, 5, "AbCd_12-z", preview));

    auto ready = base;
    ASSERT_TRUE(apply_handoff_preview_result(ready, 2, 5, "AbCd_12-z", preview));
    EXPECT_EQ(ready.state, kHandoffReady);
    EXPECT_EQ(ready.preview, *preview);

    // The same triple is accepted again because storing a result does not advance the intent id.
    // The failure then replaces the preview, and its message is kept for the page.
    ASSERT_TRUE(apply_handoff_preview_result(ready, 2, 5, "AbCd_12-z", failure));
    EXPECT_EQ(ready.state, kHandoffError);
    EXPECT_FALSE(ready.preview);
    EXPECT_EQ(ready.message, "The squad service is unavailable.");
    EXPECT_EQ(ready.intent_id, 5u);
}

// Wires the commands to a shell without an account source; tests that need one manage the fake
// themselves. The dispatcher refers to the runtime, so it is declared after it and destroyed
// before it.
struct HandoffCommandTest : ::testing::Test {
    HeadlessShell shell;
    AsyncRuntime runtime{AsyncRuntime::Sizes{2, 1}};
    Dispatcher dispatcher{runtime, DispatcherOptions{}};
    std::shared_ptr<testing::FakeAccount> account = std::make_shared<testing::FakeAccount>();

    HandoffCommandTest() {
        shell.set_invoke_handler(dispatcher.invoke_handler());
        register_handoff_commands(dispatcher);
        shell.manage(std::make_shared<HandoffState>());
    }
    // Joined before the members go, so that no command still runs once the dispatcher and the
    // shell are being destroyed.
    ~HandoffCommandTest() override { runtime.join(); }

    // Makes the asynchronous command look synchronous. A missing reply fails the test but still
    // returns a rejection, so the caller never reads an empty optional.
    HeadlessShell::Reply call(std::string name, std::string payload = "{}") {
        auto id = shell.invoke(std::move(name), std::move(payload));
        auto reply = shell.wait_reply(id);
        EXPECT_TRUE(reply) << "no answer in time";
        return reply.value_or(HeadlessShell::Reply{ReplyKind::RejectText, "<none>"});
    }

    // The copy is made while the lock is held, so callers can compare it without racing a command.
    HandoffView record() {
        auto state = shell.state<HandoffState>();
        std::lock_guard lock(state->mutex);
        return state->record;
    }
};

TEST_F(HandoffCommandTest, SnapshotRightAfterStartIsIdleAtGenerationZero) {
    auto reply = call("roost_handoff_snapshot");
    EXPECT_EQ(reply.kind, ReplyKind::Resolve);
    EXPECT_EQ(
        reply.body,
        R"({"state":"idle","accountGeneration":0,"postId":null,"preview":null,"message":null,"intentId":0})");
}

TEST_F(HandoffCommandTest, SnapshotFollowsTheAccountGeneration) {
    // The cast registers the fake under the interface type rather than under its own.
    shell.manage(std::static_pointer_cast<AccountSessionSource>(account));
    account->generation = 1;
    handle_deep_link(shell, "tarnock://squad/AbCd_12-z");
    {
        auto state = shell.state<HandoffState>();
        // The block ends the lock before the command is called, since the command needs the same
        // mutex.
        std::lock_guard lock(state->mutex);
        state->record.state = "error";
        state->record.message = "The squad service is unavailable.";
    }
    account->set_generation(2);
    auto reply = call("roost_handoff_snapshot");
    // The link moved the id from 0 to 1 and the new generation moves it to 2. The error and its
    // message are gone, the post stays.
    EXPECT_EQ(reply.body, R"({"state":"pending","accountGeneration":2,"postId":"AbCd_12-z","preview":null,)"
                          R"("message":null,"intentId":2})");

    // A snapshot that fails reads as generation 0, which is a change too.
    account->fail_snapshot = true;
    EXPECT_EQ(call("roost_handoff_snapshot").body,
              R"({"state":"pending","accountGeneration":0,"postId":"AbCd_12-z","preview":null,)"
              R"("message":null,"intentId":3})");
}

TEST_F(HandoffCommandTest, DismissWithTheCurrentIntentOnly) {
    handle_deep_link(shell, "tarnock://squad/AbCd_12-z");
    shell.clear_events();
    // The link left the id at 1, so 0 is stale. That is answered with the current view, not with a
    // rejection.
    auto stale = call("roost_handoff_dismiss", R"({"expectedIntentId":0})");
    EXPECT_EQ(stale.kind, ReplyKind::Resolve);
    EXPECT_EQ(record().post_id, "AbCd_12-z");
    EXPECT_EQ(record().intent_id, 1u);

    auto done = call("roost_handoff_dismiss", R"({"expectedIntentId":1})");
    EXPECT_EQ(
        done.body,
        R"({"state":"idle","accountGeneration":0,"postId":null,"preview":null,"message":null,"intentId":2})");
    // Repeated with the old id: nothing moves.
    auto again = call("roost_handoff_dismiss", R"({"expectedIntentId":1})");
    EXPECT_EQ(again.body, done.body);
    // A dismissal is reported through its reply alone; the link's own event was cleared above.
    EXPECT_TRUE(shell.events_named(event_names::kHandoff).empty());
}

TEST_F(HandoffCommandTest, DismissRefusesABadIntentIdBeforeTheBodyRuns) {
    handle_deep_link(shell, "tarnock://squad/AbCd_12-z");
    for (auto payload :
         {"{}", R"({"expectedIntentId":-1})", R"({"expectedIntentId":1.5})", R"({"expectedIntentId":"1"})"}) {
        auto reply = call("roost_handoff_dismiss", payload);
        EXPECT_EQ(reply.kind, ReplyKind::RejectText) << payload;
        // A dismissal would have made the id 2, so 1 shows that the record was not reached.
        EXPECT_EQ(record().intent_id, 1u) << payload;
    }
    // 1.0 equals the current id as a number but is still refused: the id must be written as an
    // integer.
    EXPECT_EQ(call("roost_handoff_dismiss", R"({"expectedIntentId":1.0})").kind, ReplyKind::RejectText);
}

TEST_F(HandoffCommandTest, PreviewWithNothingPendingAnswersTheIdleView) {
    shell.manage(std::static_pointer_cast<AccountSessionSource>(account));
    account->token = "token";
    auto reply = call("roost_handoff_preview");
    EXPECT_EQ(reply.kind, ReplyKind::Resolve);
    // No link was opened here; the id is 1 because the record moved from generation 0 to the
    // account's generation 1.
    EXPECT_EQ(
        reply.body,
        R"({"state":"idle","accountGeneration":1,"postId":null,"preview":null,"message":null,"intentId":1})");
}

TEST_F(HandoffCommandTest, PreviewWhileSignedOutAsksToSignInAndSendsNothing) {
    shell.manage(std::static_pointer_cast<AccountSessionSource>(account));
    handle_deep_link(shell, "tarnock://squad/AbCd_12-z");
    shell.clear_events();
    auto reply = call("roost_handoff_preview");
    EXPECT_EQ(reply.kind, ReplyKind::Resolve);
    EXPECT_EQ(reply.body, R"({"state":"pending","accountGeneration":1,"postId":"AbCd_12-z","preview":null,)"
                          R"("message":"Sign in with Steam to review this squad invitation.","intentId":1})");
    // Loading is announced by an event, so silence shows that the command stopped before that
    // step. The post stays pending for a later try.
    EXPECT_TRUE(shell.events().empty());
}

TEST_F(HandoffCommandTest, PreviewRejectsOnlyWhenTheDesktopStateCannotBeRead) {
    shell.manage(std::static_pointer_cast<AccountSessionSource>(account));
    handle_deep_link(shell, "tarnock://squad/AbCd_12-z");
    // A token that cannot be read is not the same as having none: the first rejects the command,
    // the second resolves with a request to sign in.
    account->fail_token = true;
    auto reply = call("roost_handoff_preview");
    EXPECT_EQ(reply.kind, ReplyKind::RejectJson);
    EXPECT_EQ(reply.body,
              R"({"code":"state_unavailable","message":"Desktop state is unavailable.","retryable":false})");
}

TEST_F(HandoffCommandTest, PreviewAgainstAnUnusableServiceBaseStoresItsError) {
    shell.manage(std::static_pointer_cast<AccountSessionSource>(account));
    account->token = "token";
    handle_deep_link(shell, "tarnock://squad/AbCd_12-z");
    account->base = "not a url";
    auto reply = call("roost_handoff_preview");
    EXPECT_EQ(reply.kind, ReplyKind::Resolve);
    EXPECT_EQ(record().state, kHandoffError);
    EXPECT_EQ(record().message, "The squad service URL is invalid.");
    // The loading step was announced.
    auto events = shell.events_named(event_names::kHandoff);
    ASSERT_FALSE(events.empty());
    // The last event is still the loading one, so the error reaches the page through the reply and
    // the record.
    EXPECT_NE(events.back().payload.find(R"("state":"loading")"), std::string::npos);
}

TEST_F(HandoffCommandTest, PreviewWithoutTheAccountSourceIsRefusedByTheDispatcher) {
    handle_deep_link(shell, "tarnock://squad/AbCd_12-z");
    EXPECT_EQ(call("roost_handoff_preview").kind, ReplyKind::RejectText);
}

} // namespace
} // namespace roost
