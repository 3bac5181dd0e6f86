// The game-account client's checks and reply rules, the sign-out's unlink
// with its bound and its marker, and the retry that the realignment to a
// signed-in account starts. The 5 s bound is shortened for the tests; a held
// request stands for a service that does not answer.

#include "app/game_link/game_link_marker.hpp"
#include "app/game_link/game_link_queue.hpp"
#include "app/game_link/game_link_unlink.hpp"
#include "base/json_writer.hpp"
#include "tests/app/social/social_support.hpp"

#include <fstream>
#include <future>
#include <gtest/gtest.h>

namespace roost {
namespace {

using namespace std::chrono_literals;
using testing::SocialService;
using ApiKind = GameApiError::Kind;

// The owner id that tests sign in with; the marker and the queue file are kept under it, and the
// service finds it again from the token.
constexpr char const* kOwner = "76561190000000401";

// The factory checks its arguments before anything is sent. Plain http passes for loopback hosts,
// while https passes for other hosts too; user info, a query or a fragment is refused under https
// as well.
TEST(GameApiClient, TheBaseAndTheTokenAreCheckedFirst) {
    for (char const* base : {"http://127.0.0.1:1", "http://127.9.8.7:65000", "http://localhost:5",
                             "http://[::1]:7", "https://example.test", "https://example.test:8443/some/path"})
        EXPECT_TRUE(game_api_client_new(base, "a.b")) << base;
    for (char const* base :
         {"http://example.test", "http://10.0.0.1", "ftp://127.0.0.1", "https://u@example.test",
          "https://example.test?q", "https://example.test/#", "not a url", ""}) {
        auto refused = game_api_client_new(base, "a.b");
        // A fatal check, because reading error() from a result that holds a client would be
        // undefined.
        ASSERT_FALSE(refused) << base;
        EXPECT_EQ(refused.error().kind, ApiKind::Configuration);
        // Callers see a misconfigured client under the same code as a service that is down; the
        // kind tells them apart.
        EXPECT_EQ(game_api_error_code(refused.error()), "unavailable");
    }
    // 16384 characters is the longest token accepted; the first entry of the next list is one
    // longer.
    EXPECT_TRUE(game_api_client_new("https://example.test", std::string(16384, 'a')));
    // Besides the length, an empty token and control characters are refused: a newline, DEL (0x7f)
    // and U+0085, which takes two bytes in UTF-8.
    for (std::string token : {std::string(16385, 'a'), std::string(), std::string("a\nb"),
                              std::string("a\x7f"), std::string("a\xc2\x85")})
        EXPECT_FALSE(game_api_client_new("https://example.test", token));
    // Only scheme and authority are kept.
    EXPECT_EQ(game_api_client_new("https://example.test:8443/some/path", "a.b")->base(),
              "https://example.test:8443");
}

// For Coded errors the text comes from the service code, for the other kinds from the kind itself.
// The debug text is separate and spells out the enumerators.
TEST(GameApiClient, ErrorCodesAndTheirDebugText) {
    EXPECT_EQ(game_api_error_code({ApiKind::Coded, GameApiServiceCode::StorageUnavailable}), "unavailable");
    EXPECT_EQ(game_api_error_code({ApiKind::Coded, GameApiServiceCode::NeedsRelink}), "needs_relink");
    EXPECT_EQ(game_api_error_code({ApiKind::SignedOut}), "signed_out");
    EXPECT_EQ(game_api_error_code({ApiKind::Conflict}), "superseded");
    EXPECT_EQ(game_api_error_code({ApiKind::RateLimited}), "rate_limited");
    EXPECT_EQ(game_api_error_debug({ApiKind::Coded, GameApiServiceCode::NeedsRelink}), "Coded(NeedsRelink)");
    EXPECT_EQ(game_api_error_debug({ApiKind::InvalidResponse}), "InvalidResponse");
    // Codes are matched with their case, so "Busy" is an unknown code and yields no value.
    EXPECT_EQ(game_api_service_code_from_text("busy"), GameApiServiceCode::Busy);
    EXPECT_FALSE(game_api_service_code_from_text("Busy"));
}

// The service is one shared instance, so it is cleared before and after each test. The data folder
// and the token are made anew each time, which keeps markers and requests of one test out of the
// next.
struct GameLinkServiceTest : ::testing::Test {
    SocialService& service = SocialService::get();
    testing::EnvGuard env;
    testing::TempDir root;
    Path data;
    std::string token;

    void SetUp() override {
        ASSERT_TRUE(service.ok()) << service.error();
        testing::isolate_data_folders(env, root.path());
        data = root.path() / "data";
        std::filesystem::create_directories(data);
        // Besides the options, the process itself is pointed at this folder; the log that a later
        // test reads is written there.
        env.set("BASTION_DATA_DIR", data.string());
        service.clear();
        token = service.new_token(kOwner);
        ASSERT_FALSE(token.empty());
    }
    void TearDown() override { service.clear(); }

    // The path "/ignored" must have no effect, since the client keeps scheme and authority alone.
    // value() throws if the factory refuses, so a broken setup cannot pass unnoticed.
    GameApiClient client() { return game_api_client_new(service.base() + "/ignored", token).value(); }
    // The deadline is the knob of these tests: 5 s where the service answers, 300 ms or 50 ms
    // where it has to run out, and 20 s where the test needs time to act during the request.
    GameLinkUnlinkOptions options(std::chrono::milliseconds deadline = 5s) {
        return {.data_dir = data, .deadline = deadline, .api = {}};
    }
    // Counts what reached the service since it was last cleared, so it also proves that nothing
    // was sent.
    std::size_t deletions() { return service.requests("DELETE", "/api/v2/game/link").size(); }
};

// First the plain deletion, then one faulted answer per row, to show how status, body and service
// code are weighed into one GameApiError.
TEST_F(GameLinkServiceTest, TheDeletionAndItsAnswers) {
    auto c = client();
    ASSERT_TRUE(game_api_delete_link(c));
    auto sent = service.requests("DELETE", "/api/v2/game/link");
    ASSERT_EQ(sent.size(), 1u);
    // The call is given no owner: the service derives the account from the token, which is why the
    // right token matters more than any id on the client's side.
    EXPECT_EQ(sent[0].find("account")->as_string(), kOwner);
    EXPECT_EQ(json::to_string(*sent[0].find("bodySize")), "0");

    // The whole error is compared, kind and service code together, so a row without a code also
    // demands that none was set.
    struct Case {
        char const* name;
        std::string rule;
        GameApiError expected;
    };
    // Ends in a comma so that each row can append its own fields and the closing brace.
    std::string const path = R"("path":"/api/v2/game/link",)";
    // The three 403 rows show the order of the checks. With "needs_relink" in the body the result
    // is Coded; with the unknown "other" the status decides and gives SignedOut; a body of 5000
    // bytes exceeds 4096, is not searched for a code, and the status decides again.
    std::vector<Case> const cases = {
        {"200 is no success for a deletion",
         "{" + path + R"("status":200,"body":"null"})",
         {ApiKind::InvalidResponse}},
        {"a recognised code beats the status",
         "{" + path + R"("status":403,"body":"{\"error\":\"needs_relink\"}"})",
         {ApiKind::Coded, GameApiServiceCode::NeedsRelink}},
        {"an unknown code",
         "{" + path + R"("status":403,"body":"{\"error\":\"other\"}"})",
         {ApiKind::SignedOut}},
        {"an error body over 4096 bytes is set aside",
         "{" + path + R"("status":403,"bodySize":5000})",
         {ApiKind::SignedOut}},
        {"a conflict", "{" + path + R"("status":409})", {ApiKind::Conflict}},
        {"rate limited", "{" + path + R"("status":429})", {ApiKind::RateLimited}},
        {"unavailable", "{" + path + R"("status":503,"body":"<html>"})", {ApiKind::Unavailable}},
        {"not found without a code", "{" + path + R"("status":404})", {ApiKind::InvalidResponse}},
        {"a redirect is not followed",
         "{" + path + R"("status":302,"headers":{"Location":"/elsewhere"}})",
         {ApiKind::InvalidResponse}},
        {"no answer", "{" + path + R"("drop":true,"persist":true})", {ApiKind::Unavailable}},
    };
    // Clearing first removes the rule of the previous row, which could otherwise answer this one.
    // fault() returns the id of the new rule; an empty id means that it was not accepted, and the
    // row would then test the normal answer.
    for (auto const& c2 : cases) {
        SCOPED_TRACE(c2.name);
        service.clear();
        ASSERT_FALSE(service.fault(c2.rule).empty());
        auto result = game_api_delete_link(c);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c2.expected);
    }
}

// Success is more than the status: the body must be one complete JSON document of bounded size,
// and anything else becomes InvalidResponse.
TEST_F(GameLinkServiceTest, ASuccessfulAnswerIsParsedAndBounded) {
    auto c = client();
    service.fault(R"({"path":"/api/v2/game/me","status":200,"body":"{\"linked\":false}"})");
    // The path is relative; the client puts /api/v2/game/ before it, as the fault rule for
    // /api/v2/game/me shows.
    auto me = game_api_request(c, {.method = GameApiMethod::Get, .path = "me"});
    ASSERT_TRUE(me);
    EXPECT_EQ(me->find("linked")->as_bool(), false);
    service.clear();
    // 1048577 is 1024 * 1024 + 1, one byte more than 1 MiB.
    service.fault(R"({"path":"/api/v2/game/me","status":200,"bodySize":1048577})");
    EXPECT_EQ(game_api_request(c, {.method = GameApiMethod::Get, .path = "me"}).error().kind,
              ApiKind::InvalidResponse);
    service.clear();
    // A valid document followed by more text is refused, so the parser may not stop after the
    // first value.
    service.fault(R"({"path":"/api/v2/game/me","status":200,"body":"{} x"})");
    EXPECT_EQ(game_api_request(c, {.method = GameApiMethod::Get, .path = "me"}).error().kind,
              ApiKind::InvalidResponse);
}

// The marker records the intent to unlink and goes away when the service has confirmed, so Done
// and an absent marker belong together.
TEST_F(GameLinkServiceTest, AConfirmedSignOutUnlinkClearsItsMarker) {
    GameLinkRuntime runtime;
    EXPECT_EQ(game_link_sign_out_unlink(runtime, service.base(), kOwner, token, options()),
              RemoteCleanup::Done);
    EXPECT_EQ(deletions(), 1u);
    // The read has two layers: the outer result fails on an I/O error, the inner optional is empty
    // when there is no marker. value() makes sure that a failed read does not pass for an absent
    // marker.
    EXPECT_EQ(pending_unlink_marker_read(data, kOwner).value(), std::nullopt);
}

// When the deadline ends the wait, the outcome at the service is unknown. The marker therefore has
// to stay, so that a later sign-in of the same owner can try again.
TEST_F(GameLinkServiceTest, AnUnansweredSignOutUnlinkLeavesTheMarkerPending) {
    GameLinkRuntime runtime;
    auto rule = service.fault(R"({"path":"/api/v2/game/link","method":"DELETE","hold":true})");
    auto started = std::chrono::steady_clock::now();
    // The deadline of 300 ms runs out while the request is held. The limit of 20 s below is
    // generous for a slow machine, yet well under the client's own timeout.
    EXPECT_EQ(game_link_sign_out_unlink(runtime, service.base(), kOwner, token, options(300ms)),
              RemoteCleanup::Pending);
    // Bounded by the deadline, not by the client's 45 s.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
    auto marker = pending_unlink_marker_read(data, kOwner);
    // Both layers are checked: the read worked, and there is a marker.
    ASSERT_TRUE(marker && *marker);
    // The lock is free again for the next unlink.
    EXPECT_TRUE(runtime.unlink_lock.try_lock());
    // Lets the held request finish, so that it does not linger in the service shared with the next
    // test.
    service.control(http::Method::Post, "/__control/faults/" + rule + "/release");
}

// Pending and Unrecorded differ in what survives: after Pending a marker is on disk and a retry is
// possible, after Unrecorded there is nothing to retry from.
TEST_F(GameLinkServiceTest, ARefusedOrUnrecordedSignOutUnlink) {
    GameLinkRuntime runtime;
    service.fault(R"({"path":"/api/v2/game/link","status":503,"persist":true})");
    EXPECT_EQ(game_link_sign_out_unlink(runtime, service.base(), kOwner, token, options()),
              RemoteCleanup::Pending);
    EXPECT_TRUE(pending_unlink_marker_read(data, kOwner).value());

    // The data folder is a regular file: the intent cannot be recorded.
    std::ofstream(root.path() / "plain") << "x";
    auto unrecorded = options();
    // A path through a regular file cannot hold a marker, whatever rights the test runs with;
    // taking away write permission would not stop root.
    unrecorded.data_dir = root.path() / "plain";
    EXPECT_EQ(game_link_sign_out_unlink(runtime, service.base(), kOwner, token, unrecorded),
              RemoteCleanup::Unrecorded);
    // The log lies in the folder named by BASTION_DATA_DIR, not in the data_dir of the options, so
    // it can be read although that one is unusable here.
    std::ifstream log(data / "tarnockroost.log");
    std::string text((std::istreambuf_iterator<char>(log)), {});
    // Only the fixed part of the message is looked for, as the reason behind it comes from the
    // system.
    EXPECT_NE(
        text.find(
            "game_link: sign-out unlink intent could not be recorded: pending-unlink marker I/O failed: "),
        std::string::npos)
        << text;

    // A base the client refuses sends nothing.
    service.clear();
    // The refusal comes after the intent could be recorded, hence Pending and not Unrecorded.
    EXPECT_EQ(game_link_sign_out_unlink(runtime, "http://example.test", kOwner, token, options()),
              RemoteCleanup::Pending);
    EXPECT_EQ(deletions(), 0u);
}

// Two sign-outs of the same owner may overlap. The older one may remove the marker it wrote
// itself, but not a newer one, or the second unlink would be forgotten.
TEST_F(GameLinkServiceTest, AnOlderSignOutDoesNotClearANewerIntent) {
    GameLinkRuntime runtime;
    // The service confirms only after a newer marker was written meanwhile.
    auto rule = service.fault(R"({"path":"/api/v2/game/link","method":"DELETE","hold":true})");
    // Runs on a thread of its own because the call blocks until the release below. The 20 s keep
    // the deadline from running out before that, which would give Pending.
    std::thread signing_out([&] {
        EXPECT_EQ(game_link_sign_out_unlink(runtime, service.base(), kOwner, token, options(20s)),
                  RemoteCleanup::Done);
    });
    // Once the request is held, the sign-out has already written its own marker, so the one
    // written next is sure to be the newer.
    ASSERT_TRUE(service.wait_held(rule));
    auto newer = pending_unlink_marker_write(data, kOwner).value();
    service.control(http::Method::Post, "/__control/faults/" + rule + "/release");
    signing_out.join();
    // The write returned its mark, and the surviving marker still carries it: the confirmed
    // sign-out reported Done and left the newer intent alone.
    EXPECT_EQ(pending_unlink_marker_read(data, kOwner).value()->marked_at, newer);
}

// Adds a signed-in desktop state and a runtime whose background tasks are collected instead of
// run. The tests can thus look at the state between the start of a retry and its work, without a
// race.
struct GameLinkRealignTest : GameLinkServiceTest {
    std::shared_ptr<DesktopState> desktop;
    std::shared_ptr<GameLinkRuntime> runtime = std::make_shared<GameLinkRuntime>();
    std::vector<std::move_only_function<void()>> spawned;

    void SetUp() override {
        GameLinkServiceTest::SetUp();
        desktop = testing::make_desktop(service.base());
        ASSERT_TRUE(desktop);
        // Must be set before the first resume or sign-out, since both hand their follow-up work to
        // spawn_task.
        runtime->spawn_task = [this](std::move_only_function<void()> task) {
            spawned.push_back(std::move(task));
        };
    }
    // Runs the tasks on the test's own thread. The list is moved out first, so a task that spawns
    // another does not change the vector being walked; the new one waits for the next call.
    void run_spawned() {
        auto tasks = std::move(spawned);
        // A moved-from vector is valid but its content is unspecified, so it is emptied
        // explicitly.
        spawned.clear();
        for (auto& task : tasks)
            task();
    }
};

// The way back from a pending unlink: a marker from an earlier sign-out, then a sign-in of the
// same owner, a realignment that starts one task, and the task that deletes and clears the marker.
TEST_F(GameLinkRealignTest, MeetingTheOwnerAgainRetriesItsPendingUnlink) {
    ASSERT_TRUE(pending_unlink_marker_write(data, kOwner));
    // The last argument is the account generation; the realignment compares it with the one stored
    // in the link to see whether the account has changed.
    testing::sign_in(*desktop, kOwner, token, 5);
    ASSERT_TRUE(game_link_resume_pending_unlink(desktop, runtime, options()));
    {
        // The guard holds the link lock, so it is kept in a block of its own; the next resume
        // takes the same lock.
        auto link = runtime->link.lock().value();
        EXPECT_EQ(link->owner, kOwner);
        EXPECT_EQ(link->account_generation, 5u);
        EXPECT_EQ(link->operation_id, 1u);
        EXPECT_EQ(link->state, StoredLinkState(LinkIdle{}));
    }
    ASSERT_EQ(spawned.size(), 1u);
    // The cheap path: nothing moved, nothing more is started.
    ASSERT_TRUE(game_link_resume_pending_unlink(desktop, runtime, options()));
    // An unchanged operation id shows that the link was not reset a second time; a real
    // realignment would have made it 2.
    EXPECT_EQ(runtime->link.lock().value()->operation_id, 1u);
    EXPECT_EQ(spawned.size(), 1u);

    run_spawned();
    EXPECT_EQ(deletions(), 1u);
    EXPECT_EQ(pending_unlink_marker_read(data, kOwner).value(), std::nullopt);
    // The flag that keeps two unlinks apart must be down again, or no later retry could start.
    EXPECT_FALSE(runtime->unlinking.load());
}

// A link request in flight holds the unlink lock until its answer. The
// sign-out waits for it no longer than its own deadline, with the intent on
// disk from the start; the removal then goes out behind that request.
TEST_F(GameLinkRealignTest, ASignOutWaitsForALinkRequestInFlightOneDeadlineAtMost) {
    // Stands for the link request in flight: whoever wants to unlink has to wait for this guard.
    auto link_request = runtime->unlink_lock.lock();
    auto signing_out = std::async(std::launch::async, [&] {
        return game_link_sign_out_unlink(*runtime, service.base(), kOwner, token, options(50ms));
    });
    // The guard must be released before the test gives up. The future of std::async waits for its
    // thread when destroyed, so a sign-out stuck on this lock would hang the whole program.
    if (signing_out.wait_for(20s) != std::future_status::ready) {
        link_request.release();
        FAIL() << "the sign-out waited on the link request past its deadline";
    }
    EXPECT_EQ(signing_out.get(), RemoteCleanup::Pending);
    EXPECT_TRUE(pending_unlink_marker_read(data, kOwner).value());
    EXPECT_EQ(deletions(), 0u) << "nothing overtakes the link request";

    link_request.release();
    // The sign-out that gave up has left one task behind to do the removal. It runs after the
    // release, so the deletion arrives behind the link request and is the one that clears the
    // marker.
    ASSERT_EQ(spawned.size(), 1u);
    run_spawned();
    EXPECT_EQ(deletions(), 1u);
    EXPECT_EQ(pending_unlink_marker_read(data, kOwner).value(), std::nullopt);
}

// A change of account, here to signed out, must leave nothing of the previous owner at work: the
// running attempt is cancelled and the saved queue place removed.
TEST_F(GameLinkRealignTest, AnAccountChangeCancelsTheAttemptAndDropsThePreviousQueuePlace) {
    testing::sign_in(*desktop, kOwner, token, 5);
    // This first call binds the link to the owner. Without it the next one would have no previous
    // owner to clean up after.
    ASSERT_TRUE(game_link_resume_pending_unlink(desktop, runtime, options()));
    auto attempt = std::make_shared<LinkAttempt>(LinkAttemptIdentity{});
    *runtime->attempt.lock().value() = attempt;
    std::ofstream(game_queue_file_path(data, kOwner)) << "{}";

    testing::sign_out(*desktop, 6);
    ASSERT_TRUE(game_link_resume_pending_unlink(desktop, runtime, options()));
    EXPECT_TRUE(attempt->cancelled.load());
    EXPECT_FALSE(std::filesystem::exists(game_queue_file_path(data, kOwner)));
    auto link = runtime->link.lock().value();
    EXPECT_EQ(link->owner, std::nullopt);
    EXPECT_EQ(link->account_generation, 6u);
    // Two realignments, two operation ids: 1 for the sign-in, 2 for the sign-out. Nobody is signed
    // in now, so no retry is started either.
    EXPECT_EQ(link->operation_id, 2u);
    EXPECT_TRUE(spawned.empty());
}

TEST_F(GameLinkRealignTest, StorageFailuresOfTheRealignment) {
    testing::sign_in(*desktop, kOwner, token, 5);
    ASSERT_TRUE(game_link_resume_pending_unlink(desktop, runtime, options()));
    // The previous owner's queue place cannot be removed: the reset stays.
    std::filesystem::create_directory(game_queue_file_path(data, kOwner));
    // The non-empty owner in the link is what sends the next resume to the blocked path, where the
    // removal fails on a directory.
    testing::sign_out(*desktop, 6);
    EXPECT_EQ(game_link_resume_pending_unlink(desktop, runtime, options()).error(),
              game_link_storage_error());
    // The error is reported after the link has moved to generation 6, so a failed removal does not
    // keep the old account's state alive.
    EXPECT_EQ(runtime->link.lock().value()->account_generation, 6u);

    // A poisoned lock cannot be taken normally. The resume turns that into an ordinary command
    // error instead of throwing.
    runtime->link.poison();
    EXPECT_EQ(game_link_resume_pending_unlink(desktop, runtime, options()).error(),
              command_error_new("storage", "Local account connection data could not be updated."));
}

// Calls the task directly, without the realignment, to reach each condition under which it steps
// back. The marker outlives them, so a later retry stays possible.
TEST_F(GameLinkRealignTest, TheRetryWaitsForARunningAttemptAndKeepsItsBound) {
    ASSERT_TRUE(pending_unlink_marker_write(data, kOwner));
    testing::sign_in(*desktop, kOwner, token, 5);

    // A link attempt is running: nothing is sent, the marker stays.
    *runtime->attempt.lock().value() = std::make_shared<LinkAttempt>(LinkAttemptIdentity{});
    game_link_remote_unlink_task(*desktop, *runtime, kOwner, options());
    EXPECT_EQ(deletions(), 0u);
    // Empties the shared slot, so that the running attempt is not what stops the next call.
    runtime->attempt.lock().value()->reset();

    // Another owner signed in: nothing either.
    game_link_remote_unlink_task(*desktop, *runtime, "76561190000000402", options());
    EXPECT_EQ(deletions(), 0u);

    // A service that does not answer within the bound keeps the marker.
    auto rule = service.fault(R"({"path":"/api/v2/game/link","method":"DELETE","hold":true})");
    game_link_remote_unlink_task(*desktop, *runtime, kOwner, options(300ms));
    // The flag is lowered after a timeout too, not just after a confirmed deletion.
    EXPECT_FALSE(runtime->unlinking.load());
    EXPECT_TRUE(pending_unlink_marker_read(data, kOwner).value());
    service.control(http::Method::Post, "/__control/faults/" + rule + "/release");

    // Another unlink in progress: this one does nothing.
    service.clear();
    runtime->unlinking.store(true);
    game_link_remote_unlink_task(*desktop, *runtime, kOwner, options());
    EXPECT_EQ(deletions(), 0u);
    // The task that found the flag raised must leave it up, since it belongs to the other unlink.
    EXPECT_TRUE(runtime->unlinking.load());
}

} // namespace
} // namespace roost
