/*
 * Drives the link state by hand, without Steam, network or tasks, and checks which changes are
 * accepted. Beginning an attempt yields an identity, and each later step presents it: a setter
 * acts only if that identity is still current and the stored state is the right predecessor. Some
 * functions take the runtime and lock it themselves, others take the state already locked, so the
 * tests hold the guard in narrow scopes when they mix the two. The status view is then read from
 * the runtime and compared as exact JSON.
 */
#include "app/game_link/game_link_runtime.hpp"
#include "base/json.hpp"

#include <gtest/gtest.h>

namespace roost {
namespace {

constexpr char const* kOwner = "76561190000000001";

// A runtime whose state belongs to kOwner at generation 3, with an attempt begun.
struct Begun {
    GameLinkRuntime runtime;
    LinkAttemptIdentity attempt;
    // The guard is a temporary, so the lock is free again once the statement ends and the tests
    // can call functions that lock for themselves.
    Begun() { attempt = game_link_begin_attempt(*runtime.link.lock().value(), kOwner, 3); }
    // Returns a copy taken under the lock, so a comparison doesn't hold the runtime locked.
    StoredLinkState state() { return runtime.link.lock().value()->state; }
};

TEST(GameLinkRuntime, StartsEmptyAndOperationIdsSkipZero) {
    GameLinkRuntime runtime;
    auto view = game_link_status_read(runtime).value();
    EXPECT_EQ(
        game_link_status_to_json(view),
        R"({"accountGeneration":0,"operationId":0,"signedIn":false,"busy":false,"state":{"state":"idle"},)"
        R"("unlinkPending":false,"steamRetryInMs":null})");
    EXPECT_EQ(next_game_link_operation_id(0), 1u);
    // The largest id plus one wraps to 0, which is skipped, giving 1.
    EXPECT_EQ(next_game_link_operation_id(UINT64_MAX), 1u);
    auto link = runtime.link.lock().value();
    // Beginning an attempt has to use the same rule, so the wrap is checked through the stored
    // counter as well.
    link->operation_id = UINT64_MAX;
    EXPECT_EQ(game_link_begin_attempt(*link, kOwner, 1).operation_id, 1u);
}

TEST(GameLinkRuntime, SettersFollowTheStepsOfTheFlowOnly) {
    Begun b;
    EXPECT_EQ(b.state(), StoredLinkState(LinkCheckingSteam{}));
    // Linking only follows Authenticating.
    EXPECT_EQ(game_link_set_linking(b.runtime, b.attempt), false);
    // The setters have three outcomes: true for a change made, false for a step refused, and an
    // error when the lock can't be taken.
    EXPECT_EQ(game_link_set_queued(b.runtime, b.attempt, 9, 90, 1000), true);
    EXPECT_EQ(game_link_set_linking(b.runtime, b.attempt), false);
    EXPECT_EQ(b.state(), StoredLinkState(LinkQueued{9, 90, 1000}));
    // Queued may follow Queued, which is how a new position replaces the old one, here with
    // position and wait time unknown.
    EXPECT_EQ(game_link_set_queued(b.runtime, b.attempt, std::nullopt, std::nullopt, 1000), true);
    EXPECT_EQ(game_link_is_queued_or_linked(b.runtime, b.attempt), true);
    EXPECT_EQ(game_link_set_authenticating(b.runtime, b.attempt), true);
    // Once authenticating, the flow can't fall back into the queue, nor can it jump to Linked
    // without passing Linking.
    EXPECT_EQ(game_link_set_queued(b.runtime, b.attempt, 1, 1, 1), false);
    EXPECT_EQ(game_link_set_linked(b.runtime, b.attempt, 5, "x"), false);
    EXPECT_EQ(game_link_set_linking(b.runtime, b.attempt), true);
    EXPECT_EQ(game_link_set_linked(b.runtime, b.attempt, std::nullopt, "Kestrel"), true);
    EXPECT_EQ(b.state(), StoredLinkState(LinkLinked{std::nullopt, "Kestrel"}));
    // An error is set only while an attempt is in progress.
    EXPECT_FALSE(game_link_set_error(*b.runtime.link.lock().value(), b.attempt, "x", "y"));
}

TEST(GameLinkRuntime, AnAttemptThatIsNotCurrentChangesNothing) {
    Begun b;
    std::uint64_t after_reset = 0;
    {
        // A reset for an unlink supersedes the attempt.
        auto link = b.runtime.link.lock().value();
        // Owner and generation stay the same, so it is the new operation id that makes the old
        // attempt stale.
        game_link_state_reset(*link, std::string(kOwner), 3);
        after_reset = link->operation_id;
    }
    EXPECT_EQ(game_link_attempt_is_current(b.runtime, b.attempt), false);
    EXPECT_EQ(game_link_set_queued(b.runtime, b.attempt, 1, 1, 1), false);
    EXPECT_EQ(b.state(), StoredLinkState(LinkIdle{}));
    // The guard is held from here on, since the calls below take the locked state directly.
    auto link = b.runtime.link.lock().value();
    EXPECT_EQ(link->operation_id, after_reset);
    // A refused cancel must leave the operation id alone, or a stale attempt could invalidate the
    // work that replaced it.
    EXPECT_FALSE(game_link_cancel_attempt_state(*link, b.attempt));
    EXPECT_FALSE(game_link_set_error(*link, b.attempt, "x", "y"));
    EXPECT_EQ(link->operation_id, after_reset);
}

TEST(GameLinkRuntime, APoisonedLinkLockIsStorage) {
    Begun b;
    b.runtime.link.poison();
    // A failed lock is an error and not false, so a caller can tell storage trouble from an
    // attempt that was superseded.
    EXPECT_EQ(game_link_attempt_is_current(b.runtime, b.attempt),
              std::unexpected(GameLinkFailureKind::storage()));
    EXPECT_EQ(game_link_status_read(b.runtime).error().code, "storage");
    EXPECT_EQ(game_link_status_read(b.runtime).error().message,
              "Local account connection data could not be updated.");
}

TEST(GameLinkRuntime, SnapshotStatesApplyOnlyFromRestToRestAndOnlyNewer) {
    GameLinkRuntime runtime;
    auto link = runtime.link.lock().value();
    // The reset leaves the state idle and sets the owner, generation and operation id that a
    // snapshot has to match.
    game_link_state_reset(*link, std::string(kOwner), 2);
    auto op = link->operation_id;
    std::optional<std::string> owner = kOwner;
    // The 5 is the request's place in the order of requests, and true says it began while no
    // attempt was running.
    EXPECT_TRUE(game_link_apply_snapshot_state(*link, owner, 2, op, 5, true, LinkNeedsRelink{}));
    // An older request answering late does not overwrite the newer one.
    EXPECT_FALSE(game_link_apply_snapshot_state(*link, owner, 2, op, 5, true, LinkIdle{}));
    // Both 5 again and 4 are refused: a request number has to be greater than the last one
    // applied.
    EXPECT_FALSE(game_link_apply_snapshot_state(*link, owner, 2, op, 4, true, LinkIdle{}));
    EXPECT_EQ(link->state, StoredLinkState(LinkNeedsRelink{}));
    // Not from a request that began while an attempt ran, nor into one, nor for another owner.
    EXPECT_FALSE(game_link_apply_snapshot_state(*link, owner, 2, op, 6, false, LinkIdle{}));
    EXPECT_FALSE(
        game_link_apply_snapshot_state(*link, std::string("76561190000000002"), 2, op, 6, true, LinkIdle{}));
    EXPECT_FALSE(game_link_apply_snapshot_state(*link, owner, 2, op + 1, 6, true, LinkIdle{}));
    // Number, owner and operation id all fit here, so the queued state alone causes the refusal.
    link->state = LinkQueued{};
    EXPECT_FALSE(game_link_apply_snapshot_state(*link, owner, 2, op, 6, true, LinkIdle{}));
    link->state = LinkIdle{};
    // An error can't be the target of a snapshot, even from idle.
    EXPECT_FALSE(game_link_apply_snapshot_state(*link, owner, 2, op, 6, true, LinkError{"a", "b"}));
    // Number 6 is accepted now although it was refused several times above, so a refusal doesn't
    // use up the number.
    EXPECT_TRUE(game_link_apply_snapshot_state(*link, owner, 2, op, 6, true, LinkLinked{7, "K"}));
}

TEST(GameLinkRuntime, TheStatusViewWritesEachStateWithItsMembers) {
    struct Case {
        StoredLinkState state;
        std::string json;
    };
    // Missing numbers are written as null instead of being left out, and an empty display name
    // stays an empty string. States without data carry only their name.
    Case const cases[] = {
        {LinkQueued{9, 90, 1700}, R"({"state":"queued","position":9,"etaSeconds":90,"since":1700})"},
        {LinkQueued{std::nullopt, std::nullopt, 5},
         R"({"state":"queued","position":null,"etaSeconds":null,"since":5})"},
        {LinkLinked{std::nullopt, "Connected account"},
         R"({"state":"linked","displayName":"Connected account","fetchedAt":null})"},
        {LinkLinked{12, ""}, R"({"state":"linked","displayName":"","fetchedAt":12})"},
        {LinkError{"steam_not_running", "Open Steam, then connect."},
         R"({"state":"error","code":"steam_not_running","message":"Open Steam, then connect."})"},
        {LinkCheckingSteam{}, R"({"state":"checkingSteam"})"},
        {LinkAuthenticating{}, R"({"state":"authenticating"})"},
        {LinkLinking{}, R"({"state":"linking"})"},
        {LinkNeedsRelink{}, R"({"state":"needsRelink"})"},
    };
    for (auto const& c : cases) {
        // The outer members are the same for every case, so a mismatch points to the state's own
        // part.
        GameLinkStatusView view{
            .account_generation = 3, .operation_id = 7, .signed_in = true, .state = c.state};
        EXPECT_EQ(game_link_status_to_json(view),
                  R"({"accountGeneration":3,"operationId":7,"signedIn":true,"busy":false,"state":)" + c.json +
                      R"(,"unlinkPending":false,"steamRetryInMs":null})");
    }
    // A removal still to be confirmed, and the time left of Steam's refusal pause.
    GameLinkStatusView pending{.signed_in = true, .unlink_pending = true, .steam_retry_in_ms = 110'000};
    EXPECT_EQ(
        game_link_status_to_json(pending),
        R"({"accountGeneration":0,"operationId":0,"signedIn":true,"busy":false,"state":{"state":"idle"},)"
        R"("unlinkPending":true,"steamRetryInMs":110000})");
}

TEST(GameLinkRuntime, BusyWhileAnAttemptRunsOrAnUnlinkIsInProgress) {
    Begun b;
    // The state is already LinkCheckingSteam, yet the view is not busy: that flag follows the
    // attempt slot and the unlink flag, not the state.
    EXPECT_FALSE(game_link_status_read(b.runtime)->busy);
    b.runtime.unlinking = true;
    EXPECT_TRUE(game_link_status_read(b.runtime)->busy);
    b.runtime.unlinking = false;
    // The slot and the test share this object, so the test can see the cancel mark that is set
    // through the runtime.
    auto attempt = std::make_shared<LinkAttempt>(b.attempt);
    **b.runtime.attempt.lock() = attempt;
    EXPECT_TRUE(game_link_status_read(b.runtime)->busy);
    // Cancelling marks the attempt; its task empties the slot.
    {
        auto link = b.runtime.link.lock().value();
        // Works on the guard held here; the scope closes before the checks below, which take the
        // link lock again.
        game_link_reset_for_unlink(b.runtime, *link, kOwner, 3);
    }
    EXPECT_TRUE(attempt->cancelled);
    EXPECT_EQ(game_link_attempt_is_current(b.runtime, b.attempt), false);
    EXPECT_TRUE(game_link_status_read(b.runtime)->busy);
}

TEST(GameLinkRuntime, FailureKindsPrintTheirVariant) {
    // Only a failure with a code prints it, in quotes; the other kinds print their bare name.
    EXPECT_EQ(game_link_failure_debug(GameLinkFailureKind::failed("steam_not_running")),
              "Failed(\"steam_not_running\")");
    EXPECT_EQ(game_link_failure_debug({GameLinkFailureKind::Kind::QueueExpired, {}}), "QueueExpired");
    EXPECT_EQ(game_link_failure_debug(GameLinkFailureKind::cancelled()), "Cancelled");
}

} // namespace
} // namespace roost
