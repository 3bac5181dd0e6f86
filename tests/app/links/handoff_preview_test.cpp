// The hand-off preview against the loopback service: each answer the squad
// service can give, the body cap, and outcomes that arrive too late.

#include "app/dispatcher.hpp"
#include "app/events.hpp"
#include "app/links/deep_link.hpp"
#include "app/links/handoff.hpp"
#include "base/http.hpp"
#include "base/json_decode.hpp"
#include "base/json_writer.hpp"
#include "shell/headless_shell.hpp"
#include "support/dev_service_control.hpp"
#include "tests/app/env_guard.hpp"
#include "tests/app/links/handoff_fake_account.hpp"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace roost {
namespace {

using namespace std::chrono_literals;

constexpr char const* kPostId = "AbCd_12-z";
// Not the owner's id in post_json, so this account sees the room code only through its accepted
// request.
constexpr char const* kJoinerSid = "76561190000000009";

using ServiceFixture = test::SharedDevService;

// Reads the real system clock, not SkewedClock, so expiry times built from it are unaffected by a
// test's skew.
std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string post_json(std::string const& id, std::string const& status, std::int64_t expires_at,
                      std::optional<std::string> room_code) {
    // Without a room code the field is left out altogether rather than written as null.
    std::string room = room_code ? R"(,"roomCode":")" + *room_code + "\"" : "";
    return R"({"id":")" + id +
           R"(","owner":{"id":"76561190000000002","name":"Squad Lead"},"title":"Night raid",)"
           R"("description":"","region":"eu","language":"en","activity":"raid","micRequired":false,"status":")" +
           status + R"(","capacity":4,"memberCount":1,"createdAt":1,"updatedAt":2,"expiresAt":)" +
           std::to_string(expires_at) + R"(,"revision":7)" + room + "}";
}

// The machine's clock, set off by what a test asks.
struct SkewedClock final : WallClock {
    // Atomic, because the clock may be read on a runtime thread while the test thread sets the
    // skew.
    std::atomic<std::int64_t> skew_ms{0};
    WallTime now() const override {
        return std::chrono::system_clock::now() + std::chrono::milliseconds(skew_ms.load());
    }
};

struct HandoffPreviewTest : ::testing::Test {
    ServiceFixture& service = ServiceFixture::get();
    // HandoffState keeps a pointer to this clock. Members are destroyed in reverse order, so
    // declaring it ahead of the shell keeps it alive for as long as the shell manages that state.
    SkewedClock local;
    HeadlessShell shell;
    AsyncRuntime runtime{AsyncRuntime::Sizes{2, 1}};
    Dispatcher dispatcher{runtime, DispatcherOptions{}};
    std::shared_ptr<testing::FakeAccount> account = std::make_shared<testing::FakeAccount>();

    void SetUp() override {
        ASSERT_TRUE(service.ok()) << service.error();
        // The service is shared between tests, so faults and posts left by an earlier one are
        // removed before this one begins.
        service.control(http::Method::Delete, "/__control/faults");
        service.control(http::Method::Delete, "/__control/lfg/posts");
        shell.set_invoke_handler(dispatcher.invoke_handler());
        register_handoff_commands(dispatcher);
        shell.manage(std::make_shared<HandoffState>(HandoffOptions{.clock = &local}));
        // The cast makes the shell manage the account under the interface type, which is the type
        // the hand-off asks for, and not as FakeAccount.
        shell.manage(std::static_pointer_cast<AccountSessionSource>(account));
        account->sign_in(service.new_token(kJoinerSid, "Joiner"), 3);
        // The fake returns the base unchanged, so these requests are built from a base ending in a
        // slash.
        account->base = service.base() + "/";
        ASSERT_FALSE(account->token->empty());
    }
    void TearDown() override {
        service.control(http::Method::Delete, "/__control/faults");
        // Joined here, while the shell, the account and the dispatcher that running tasks may use
        // still exist.
        runtime.join();
    }

    // The joiner's request on it is accepted: the service shows a room code
    // to the owner and accepted requesters only.
    void seed(std::string const& post) {
        service.control(http::Method::Post, "/__control/lfg/posts", post);
        // The id is taken from the post itself, so the accepted request cannot refer to a
        // different one. Malformed JSON makes value() throw.
        auto id = json::decode_text<json::Value>(post).value().find("id")->as_string();
        service.control(http::Method::Post, "/__control/lfg/requests",
                        R"({"postId":")" + id + R"(","requesterSid":")" + kJoinerSid +
                            R"(","status":"accepted"})");
    }
    // Answers the rule's id.
    std::string fault(std::string const& rule) {
        auto answer = service.control(http::Method::Post, "/__control/faults", rule);
        auto value = json::decode_text<json::Value>(answer.body);
        // An empty string stands for an answer that is not JSON or carries no id.
        return value && value->find("id") ? value->find("id")->as_string() : std::string();
    }

    // Waits (with a watchdog) until the service holds a request under `rule`.
    bool wait_held(std::string const& rule) {
        auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            auto stats = service.control(http::Method::Get, "/__control/faults/" + rule);
            if (stats.body.find(R"("held":1)") != std::string::npos)
                return true;
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }

    HandoffView record() {
        auto state = shell.state<HandoffState>();
        // Copied under the state's lock, since a preview may be changing the record on a runtime
        // thread.
        std::lock_guard lock(state->mutex);
        return state->record;
    }

    // Runs the preview command and answers the view it resolved with.
    std::string preview() {
        auto id = shell.invoke("roost_handoff_preview");
        auto reply = shell.wait_reply(id, 30s);
        EXPECT_TRUE(reply) << "no answer in time";
        if (!reply)
            return {};
        // A failed preview resolves as well: its error is stored in the view, and the command
        // itself is not rejected.
        EXPECT_EQ(reply->kind, ReplyKind::Resolve) << reply->body;
        return reply->body;
    }
};

TEST_F(HandoffPreviewTest, AnOpenPostWithARoomIsReady) {
    auto expires = now_ms() + 3'600'000;
    seed(post_json(kPostId, "open", expires, "AB12CD"));
    handle_deep_link(shell, std::string("tarnock://squad/") + kPostId);
    // Drops the event sent by the link, so the count below covers the preview alone.
    shell.clear_events();

    // The numbers can be traced to their sources: generation 3 comes from sign_in in SetUp,
    // revision 7 from post_json, and intent 1 from this being the first link.
    auto body = preview();
    EXPECT_EQ(
        body,
        R"({"state":"ready","accountGeneration":3,"postId":"AbCd_12-z","preview":{"postId":"AbCd_12-z",)"
        R"("title":"Night raid","ownerName":"Squad Lead","expiresAt":)" +
            std::to_string(expires) + R"(,"expectedRevision":7},"message":null,"intentId":1})");
    // One event for the start of loading; none for the result.
    auto events = shell.events_named(event_names::kHandoff);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_NE(events[0].payload.find(R"("state":"loading")"), std::string::npos);
}

// A computer clock two hours ahead does not close a post that has an hour
// left by the service's time, which the desktop learnt from its answers.
TEST_F(HandoffPreviewTest, APostsEndIsReadOnTheServicesClock) {
    seed(post_json(kPostId, "open", now_ms() + 3'600'000, "AB12CD"));
    local.skew_ms = 7'200'000;
    // With the real time T, the post ends at T+1h and the skewed clock reads T+2h, which alone
    // would make it expired. service_time takes two hours off again and gives T, leaving an hour.
    account->service_offset = -std::chrono::hours(2);
    handle_deep_link(shell, std::string("tarnock://squad/") + kPostId);
    EXPECT_NE(preview().find(R"("state":"ready")"), std::string::npos);
}

TEST_F(HandoffPreviewTest, FailuresAreStoredInTheView) {
    struct Case {
        char const* name;
        std::function<void(HandoffPreviewTest&)> arrange;
        char const* message;
    };
    auto const later = now_ms() + 3'600'000;
    // The cap is 524288 bytes, 512 times 1024, and the oversized cases exceed it by one. They do
    // so in three ways: a body of that size, a chunked stream, and a declared length over a tiny
    // body. The case exactly at the cap gets a different message, which shows that its body was
    // accepted for parsing. "unknown post" arranges nothing, because each round starts with the
    // posts deleted.
    std::vector<Case> const cases = {
        {"expired", [&](auto& t) { t.seed(post_json(kPostId, "open", now_ms() - 1, "AB12CD")); },
         "That squad post is closed or expired."},
        {"closed", [&](auto& t) { t.seed(post_json(kPostId, "closed", later, "AB12CD")); },
         "That squad post is closed or expired."},
        {"no room", [&](auto& t) { t.seed(post_json(kPostId, "open", later, std::nullopt)); },
         "That squad has no room attached yet."},
        {"unknown post", [](auto&) {}, "That squad post is unavailable."},
        {"signed-in token refused", [](auto& t) { t.account->sign_in("bogus.token", 3); },
         "Sign in with Steam to join this squad."},
        {"server error", [](auto& t) { t.fault(R"({"path":"/api/v2/lfg/*","status":503})"); },
         "That squad post is unavailable."},
        {"invalid body", [](auto& t) { t.fault(R"({"path":"/api/v2/lfg/*","status":200,"body":"{}"})"); },
         "The squad service returned invalid data."},
        {"dropped", [](auto& t) { t.fault(R"({"path":"/api/v2/lfg/*","drop":true})"); },
         "The squad service is unavailable."},
        {"body over the cap",
         [](auto& t) { t.fault(R"({"path":"/api/v2/lfg/*","status":200,"bodySize":524289})"); },
         "That squad response is too large."},
        {"streamed over the cap",
         [](auto& t) { t.fault(R"({"path":"/api/v2/lfg/*","status":200,"chunkedBytes":524289})"); },
         "That squad response is too large."},
        {"declared over the cap",
         [](auto& t) {
             t.fault(R"({"path":"/api/v2/lfg/*","status":200,"body":"{}","declaredLength":524289})");
         },
         "That squad response is too large."},
        // Exactly at the cap the body is read (and then refused for its content).
        {"body at the cap",
         [](auto& t) { t.fault(R"({"path":"/api/v2/lfg/*","status":200,"bodySize":524288})"); },
         "The squad service returned invalid data."},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        service.control(http::Method::Delete, "/__control/faults");
        service.control(http::Method::Delete, "/__control/lfg/posts");
        // Signs in afresh each round, since one case leaves a token behind that the service
        // refuses.
        account->sign_in(service.new_token(kJoinerSid, "Joiner"), 3);
        c.arrange(*this);
        // The record from the previous round is still there with the same post. Where two
        // neighbouring cases expect different messages, this also shows that the preview asks
        // again after an error.
        handle_deep_link(shell, std::string("tarnock://squad/") + kPostId);
        preview();
        auto view = record();
        EXPECT_EQ(view.state, kHandoffError);
        EXPECT_EQ(view.message, c.message);
        // An error must not leave a preview from earlier behind in the view.
        EXPECT_FALSE(view.preview);
    }
}

TEST_F(HandoffPreviewTest, AnswerForAnotherPostIsUnavailable) {
    auto other = post_json("Other-post", "open", now_ms() + 3'600'000, "AB12CD");
    std::string escaped;
    // The rule takes the body as a JSON string, so the whole answer is escaped into one. The
    // answer is well formed and open; the id differing from the requested post is what makes it
    // unusable.
    json::append_string(escaped, R"({"post":)" + other + "}");
    fault(R"({"path":"/api/v2/lfg/*","status":200,"body":)" + escaped + "}");
    handle_deep_link(shell, std::string("tarnock://squad/") + kPostId);
    preview();
    EXPECT_EQ(record().message, "That squad post is unavailable.");
}

TEST_F(HandoffPreviewTest, UnreachableServiceIsOffline) {
    // Nothing is expected to listen on port 1, so the connection itself fails. The message equals
    // that of the "dropped" case, where a connection was made and then lost.
    account->base = "http://127.0.0.1:1";
    handle_deep_link(shell, std::string("tarnock://squad/") + kPostId);
    preview();
    EXPECT_EQ(record().message, "The squad service is unavailable.");
}

// One way for the hand-off to change during a request: meanwhile runs while the service holds the
// answer, and the other two fields are the record expected once that answer has been dropped.
struct LateCase {
    char const* name;
    std::function<void(HandoffPreviewTest&)> meanwhile;
    char const* state;
    std::optional<std::string> post_id;
};

TEST_F(HandoffPreviewTest, OutcomesThatArriveAfterTheHandOffChangedAreDropped) {
    for (auto const& c : std::vector<LateCase>{
             {"new link", [](auto& t) { handle_deep_link(t.shell, "tarnock://squad/Second-post"); },
              "pending", "Second-post"},
             {"account change", [](auto& t) { t.account->set_generation(4); }, "pending", kPostId},
             {"dismissal",
              [](auto& t) {
                  auto id =
                      t.shell.invoke("roost_handoff_dismiss",
                                     R"({"expectedIntentId":)" + std::to_string(t.record().intent_id) + "}");
                  ASSERT_TRUE(t.shell.wait_reply(id));
              },
              "idle", std::nullopt},
         }) {
        SCOPED_TRACE(c.name);
        service.control(http::Method::Delete, "/__control/faults");
        // The account-change case leaves generation 4 behind, so each round sets it back to 3.
        account->set_generation(3);
        seed(post_json(kPostId, "open", now_ms() + 3'600'000, "AB12CD"));
        // A link to the post already pending changes nothing, and a round can end with kPostId
        // still pending. Going through another post first gives the next link a new intent in each
        // round.
        handle_deep_link(shell, "tarnock://squad/Unrelated-post");
        handle_deep_link(shell, std::string("tarnock://squad/") + kPostId);
        auto hold = fault(R"({"path":"/api/v2/lfg/*","hold":true})");
        // Cleared after both links, so the one event awaited below can only be the start of
        // loading.
        shell.clear_events();

        auto id = shell.invoke("roost_handoff_preview");
        ASSERT_TRUE(shell.wait_for_events(event_names::kHandoff, 1, 20s))
            << "the preview never started loading";
        EXPECT_EQ(record().state, kHandoffLoading);
        // Loading is announced before the request arrives at the service. Waiting for the hold as
        // well puts the change after the request has been sent and before its answer.
        ASSERT_TRUE(wait_held(hold)) << "the request never reached the service";
        c.meanwhile(*this);
        // Taken after the change and before the release, this gives the intent that the late
        // answer must leave alone.
        auto before = handoff_view(shell, *shell.state<HandoffState>());
        service.control(http::Method::Post, "/__control/release");

        auto reply = shell.wait_reply(id, 30s);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->kind, ReplyKind::Resolve);
        auto after = record();
        EXPECT_EQ(after.state, c.state);
        EXPECT_EQ(after.post_id, c.post_id);
        EXPECT_FALSE(after.preview);
        EXPECT_EQ(after.intent_id, before.intent_id);
        // The command answers with the record as it now stands, not with the outcome it fetched.
        EXPECT_EQ(reply->body, handoff_view_to_json(after));
    }
}

TEST_F(HandoffPreviewTest, TheSessionTokenTravelsAsABearerTokenOnly) {
    seed(post_json(kPostId, "open", now_ms() + 3'600'000, "AB12CD"));
    handle_deep_link(shell, std::string("tarnock://squad/") + kPostId);
    // Cleared after seeding and linking, so the log read below covers the preview's traffic.
    service.control(http::Method::Delete, "/__control/requests");
    preview();
    auto log = service.control(http::Method::Get, "/__control/requests?path=/api/v2/lfg/AbCd_12-z");
    EXPECT_NE(log.body.find(kJoinerSid), std::string::npos) << log.body; // the token's account
    // The log names the account behind the token, so the request was authenticated, but the
    // token's text must not appear in what was logged about it.
    EXPECT_EQ(log.body.find(*account->token), std::string::npos);
    // Confirms that the logged request belongs to a preview that succeeded, not to a refused one.
    EXPECT_EQ(record().state, kHandoffReady);
}

} // namespace
} // namespace roost
