/*
 * Checks how the desktop core ties running work to the account it began under. A request or
 * operation keeps the account generation, and often a counter or token, from its start; when its
 * answer arrives, these are compared with the core and an outdated answer is refused. Switching
 * accounts raises the generation and replaces the room, library, draft and intelligence data.
 * Functions given only the state are called here while no core handle is held, and those given the
 * core work on the handle the test holds.
 */
#include "desktop-core/service_account.hpp"
#include "desktop-core/service_library.hpp"
#include "tests/desktop-core/desktop_fixture.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <limits>

namespace roost {
namespace {

namespace fs = std::filesystem;

// The last value of the counter, used to show what follows it.
constexpr std::uint64_t max_u64 = std::numeric_limits<std::uint64_t>::max();

using test::read_raw;
using test::write_raw;

class Account : public test::DesktopStateTest {
protected:
    // Sets the account and token straight in the core without a real switch, so the generation
    // stays at 1 and no data is replaced. The handle is given up on return, which lets the caller
    // use the state-only functions next.
    void sign_in_fields(std::optional<std::string> token) {
        auto c = core();
        c->account = SessionAccount{"7656", "Hawk", std::nullopt, 1'900'000'000};
        c->session_token = std::move(token);
    }
};

TEST_F(Account, CopiesOfTheAccountPart) {
    auto guest = current_account_snapshot(*state);
    ASSERT_TRUE(guest);
    EXPECT_FALSE(guest->signed_in);
    EXPECT_FALSE(guest->account);
    EXPECT_EQ(guest->account_generation, 1u);
    // Two layers: the outer result tells whether the state could be read, the inner optional
    // whether there is an identity. Signed out is therefore an empty value and not an error.
    EXPECT_EQ(*account_link_identity(*state), std::nullopt);

    // An account without its token is signed in for the view, but offers no identity.
    sign_in_fields(std::nullopt);
    EXPECT_TRUE(current_account_snapshot(*state)->signed_in);
    EXPECT_EQ(*account_link_identity(*state), std::nullopt);
    EXPECT_EQ(*account_session_token(*state), std::nullopt);

    sign_in_fields("abc.def");
    // Raised by hand, so that the identity and the view below are shown to carry the current
    // generation and not the initial 1.
    core()->account_generation = 4;
    auto identity = account_link_identity(*state);
    ASSERT_TRUE(identity && *identity);
    EXPECT_EQ(**identity, (LinkIdentity{"7656", "abc.def", 4}));
    EXPECT_EQ(*account_session_token(*state), "abc.def");
    auto view = current_account_snapshot(*state);
    EXPECT_EQ(view->account->name, "Hawk");
    EXPECT_EQ(view->account_generation, 4u);
}

TEST_F(Account, OnlyTheNewestRequestOfAKindSucceeds) {
    // Each kind counts for itself: two requests for the comparison get 1 and 2, and the first one
    // for the market starts again at 1.
    auto first = note_latest_request(*state, "equipment-compare");
    auto second = note_latest_request(*state, "equipment-compare");
    auto other = note_latest_request(*state, "intelligence-market");
    ASSERT_TRUE(first && second && other);
    EXPECT_EQ(first->request_generation, 1u);
    EXPECT_EQ(second->request_generation, 2u);
    EXPECT_EQ(other->request_generation, 1u);

    auto c = core();
    EXPECT_EQ(stale_request_error(*c, "equipment-compare", *first).error(),
              command_error_new("stale_request", "A newer request replaced this response."));
    EXPECT_TRUE(stale_request_error(*c, "equipment-compare", *second));
    EXPECT_TRUE(stale_request_error(*c, "intelligence-market", *other));
    // A kind never noted: stale_request, unless the account moved, which is tested first.
    EXPECT_EQ(stale_request_error(*c, "equipment-tier", *second).error().code, "stale_request");
    // `second` was taken under generation 1 and is still the newest of its kind. Moving the
    // account makes it stale all the same, with the account error.
    c->account_generation = 2;
    EXPECT_EQ(stale_request_error(*c, "equipment-tier", *second).error(),
              command_error_new("stale_account", "Account changed while the operation was running."));
    EXPECT_EQ(stale_request_error(*c, "equipment-compare", *second).error().code, "stale_account");
}

TEST_F(Account, RequestGenerationAfterTheLargestIsOne) {
    // Adding one to this value would wrap to 0. The counter goes to 1 instead, and the ticket it
    // hands out is accepted as the newest.
    core()->latest_requests["equipment-sniper"] = max_u64;
    auto ticket = note_latest_request(*state, "equipment-sniper");
    ASSERT_TRUE(ticket);
    EXPECT_EQ(ticket->request_generation, 1u);
    EXPECT_TRUE(stale_request_error(*core(), "equipment-sniper", *ticket));
}

TEST_F(Account, LoadoutOperationTokens) {
    {
        auto c = core();
        // The entry is filed under the loadout id with token 7. An answer has to match the account
        // generation, 1 here, and then this token; with generation 2 the account error comes first
        // even though the token is right.
        c->library.pending_cloud_ops["L1"] = PendingCloudOp{.token = 7, .kind = "publish"};
        EXPECT_EQ(stale_operation_error(*c, "L1", 2, 7).error().code, "stale_account");
        EXPECT_EQ(stale_operation_error(*c, "L1", 1, 8).error(),
                  command_error_new("stale_operation", "A newer loadout operation replaced this response."));
        // Another token leaves the entry in place for its own answer.
        EXPECT_EQ(c->library.pending_cloud_ops.count("L1"), 1u);
        // A match removes the entry, so an answer can be taken only once: the same call again
        // finds nothing pending and is refused as stale_operation.
        EXPECT_TRUE(stale_operation_error(*c, "L1", 1, 7));
        EXPECT_EQ(c->library.pending_cloud_ops.count("L1"), 0u);
        EXPECT_EQ(stale_operation_error(*c, "L1", 1, 7).error().code, "stale_operation");
    }
    EXPECT_EQ(invalid_request_error("Role is unknown."),
              command_error_new("invalid_request", "Role is unknown."));
}

TEST_F(Account, GameAccountGuards) {
    ObservedProgression observed{1'700'000'000'000, "available", "pragma.PlayerDataServiceRpc.GetV1", {}};
    auto const superseded = command_error_new("superseded", "The signed-in account changed.");
    // Signed out, and signed in without a token, both count as changed.
    EXPECT_EQ(ensure_account_unchanged(*state, 1, observed).error(), superseded);
    sign_in_fields(std::nullopt);
    EXPECT_EQ(ensure_account_unchanged(*state, 1, observed).error(), superseded);
    sign_in_fields("abc.def");
    EXPECT_EQ(ensure_account_unchanged(*state, 2, observed).error(), superseded);
    // The three refused calls must have left the stored progression as it was. Only the accepted
    // call that follows replaces it.
    EXPECT_EQ(core()->observed_progression, initial_progression_status());
    EXPECT_TRUE(ensure_account_unchanged(*state, 1, observed));
    EXPECT_EQ(core()->observed_progression, observed);

    int runs = 0;
    // The callback's return value becomes the result of the guarded start, here generation 1.
    // `runs` counts the callbacks across both guards: one accepted start and one accepted unlink
    // give 2, so the refused calls did not run theirs.
    auto begin = [&](DesktopCore& c) {
        ++runs;
        return c.account_generation;
    };
    EXPECT_EQ(ensure_account_unchanged_start(*state, "7656", 1, begin), 1u);
    EXPECT_EQ(ensure_account_unchanged_start(*state, "9999", 1, begin).error(), superseded);
    EXPECT_EQ(ensure_account_unchanged_start(*state, "7656", 0, begin).error(), superseded);
    EXPECT_TRUE(ensure_account_unchanged_unlink(*state, "7656", 1, [&](DesktopCore&) { ++runs; }));
    EXPECT_EQ(ensure_account_unchanged_unlink(*state, "7656", 3, [&](DesktopCore&) { ++runs; }).error(),
              superseded);
    EXPECT_EQ(runs, 2);
}

TEST(AvatarUrl, OnlySchemeAndHostAreJudged) {
    constexpr std::string_view cdn = "avatars.example.net";
    struct Case {
        std::string_view url;
        bool kept;
    };
    // The host must equal the given one, ignoring case, or end with it after a dot.
    // `evilavatars.example.net` has the same ending but no dot before it, and
    // `avatars.example.net.evil.org` only begins with it. User info, port and path make no
    // difference; a scheme other than https or an empty host does.
    Case const cases[] = {
        {"https://avatars.example.net/a/b.jpg", true},
        {"https://AVATARS.Example.NET/a.jpg", true},
        {"https://cdn.eu.avatars.example.net/a.jpg", true},
        {"https://user:pw@avatars.example.net:8443/a.jpg", true},
        {"http://avatars.example.net/a.jpg", false},
        {"https://evilavatars.example.net/a.jpg", false},
        {"https://avatars.example.net.evil.org/a.jpg", false},
        {"https:///a.jpg", false},
        {"avatars.example.net/a.jpg", false},
        {"not a url", false},
        {"", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.url));
        auto kept = check_avatar_url(c.url, cdn);
        EXPECT_EQ(kept.has_value(), c.kept);
        if (kept) {
            EXPECT_EQ(*kept, c.url); // the given text, not a normalised form
        }
    }
}

TEST_F(Account, PoisonedCoreAnswersEveryOperationTheSame) {
    state->poison_core_for_test();
    auto const unavailable = command_error_new("state_unavailable", "Desktop state is unavailable.");
    // The second round shows that the first failed access does not clear the poisoned state, so
    // the answer stays the same.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(current_account_snapshot(*state).error(), unavailable);
        EXPECT_EQ(account_link_identity(*state).error(), unavailable);
        EXPECT_EQ(account_session_token(*state).error(), unavailable);
        EXPECT_EQ(note_latest_request(*state, "equipment-tier").error(), unavailable);
        EXPECT_EQ(core_room_snapshot(*state).error(), unavailable);
    }
}

TEST_F(Account, SwitchPutsTheNewOwnersDataInPlace) {
    // A guest value that must be gone after the switch. The lock lasts only for this statement,
    // which matters because the switch works on the intelligence state itself.
    MUST(state->intelligence().lock())->levels["medic"] = 40;
    // The caller loads the new owner's library and passes it in. Here it is built in memory, so
    // the record that turns up in the core can only have come from this argument.
    LibraryLoad loaded;
    LoadoutRecord record;
    record.id = "rec-1";
    record.name = "From the account";
    record.document = loadout_new_draft(state->catalog(), "From the account");
    record.document.id = "rec-1";
    loaded.records.push_back(record);
    std::string old_draft;
    {
        auto c = core();
        old_draft = c->builder.document.id;
        // Every part that belongs to the old account gets a value other than its default, so that
        // a part the switch forgot would show up below.
        c->room.state = "online";
        c->room.code = "ABCD";
        c->room.generation = 5;
        c->room.failed_plan_import = FailedPlanImport{"r1", "refused"};
        c->latest_requests["equipment-tier"] = 3;
        c->optimizer_candidates = OptimizerCandidates{1, 3, std::nullopt};
        c->observed_progression.status = "available";
        c->observed_progression.roles.push_back(ObservedRoleProgress{"medic", "1200", 4});
        std::uint64_t const revision_before = c->room_timeline.revision;

        EXPECT_EQ(core_switch_account_data(*state, *c, "7656", loaded), std::nullopt);

        // Everything in the room is back to its default except the generation, which goes on from
        // 5 to 6. Starting again at 0 could let an answer meant for the old room match a later
        // one.
        EXPECT_EQ(c->room, (RoomState{.generation = 6}));
        EXPECT_EQ(c->account_generation, 2u);
        EXPECT_EQ(c->room_timeline.account_generation, 2u);
        EXPECT_EQ(c->room_timeline.room_generation, 6u);
        EXPECT_GT(c->room_timeline.revision, revision_before);
        EXPECT_TRUE(c->latest_requests.empty());
        EXPECT_FALSE(c->optimizer_candidates);
        EXPECT_EQ(c->observed_progression, initial_progression_status());
        EXPECT_EQ(c->library.owner, "7656");
        ASSERT_EQ(c->library.library.records.size(), 1u);
        EXPECT_EQ(c->library.library.records[0].id, "rec-1");
        EXPECT_NE(c->builder.document.id, old_draft);
        EXPECT_EQ(c->builder.document.name, "Untitled loadout");
        EXPECT_EQ(c->builder.status, "Private draft \u00b7 not yet saved");
    }
    // The account starts from its own (here: no) manual levels, never the guest's.
    auto intel = MUST(state->intelligence().lock());
    EXPECT_EQ(intel->owner_key, "7656");
    EXPECT_TRUE(intel->levels.empty());
    EXPECT_TRUE(intel->goals.empty());
    EXPECT_EQ(intel->goal_level, 10);
}

TEST_F(Account, SwitchToAnUnreadableLibraryLeavesItEmptyAndReadOnly) {
    std::string const damaged = "{ not json";
    Path const file = dir.path() / "accounts" / "7656" / "library.json";
    // Put where the library of account 7656 is looked for, so that library_load below meets a file
    // it cannot parse.
    write_raw(file, damaged);
    auto c = core();
    c->library.library.records.push_back(LoadoutRecord{.id = "guest-rec"});
    auto failure = core_switch_account_data(*state, *c, "7656",
                                            library_load(state->store_root(), "7656", state->catalog()));
    // The failure is returned, but the switch still takes effect: the library is emptied, marked
    // read-only and given the failure's message.
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code, "storage_error");
    EXPECT_TRUE(c->library.read_only);
    EXPECT_TRUE(c->library.library.records.empty()); // the guest's records do not follow
    EXPECT_EQ(c->library.message, failure->message);

    // A dirty draft is refused rather than written over the damaged file.
    c->builder.dirty = true;
    // The save answers with the same error the load gave. The draft stays dirty, so the unsaved
    // edit is not taken for saved, and the file keeps its bytes.
    EXPECT_EQ(save_dirty_draft(*state, *c).error(), *failure);
    EXPECT_TRUE(c->builder.dirty);
    EXPECT_EQ(read_raw(file), damaged);
}

TEST_F(Account, SwitchWithAPoisonedIntelligenceLockReportsIt) {
    state->poison_intelligence_for_test();
    auto c = core();
    auto failure = core_switch_account_data(*state, *c, std::nullopt, LibraryLoad{});
    EXPECT_EQ(failure, command_error_new("state_unavailable", "Intelligence state is unavailable."));
    // The generation has moved from 1 to 2 although a failure is reported, so work begun under the
    // earlier account is stale in this case too.
    EXPECT_EQ(c->account_generation, 2u);
}

} // namespace
} // namespace roost
