// The social service client: URLs, identifiers, the session it needs, and
// every reply rule against the loopback service (sizes, statuses, error
// bodies, broken answers).

#include "app/social/social_account.hpp"
#include "app/social/social_client.hpp"
#include "tests/app/social/social_support.hpp"

#include <gtest/gtest.h>
#include <set>

namespace roost {
namespace {

using testing::SocialService;

// The account the fixture's token is issued to. It has seventeen digits, the length
// validate_player_id accepts, and the service reports it back as the "account" of a recorded
// request.
constexpr char const* kSid = "76561190000000101";

// The base gives the scheme, user info, host and port, while the path comes wholly from the second
// argument. A caller may therefore pass a configured base that carries a path or query of its own.
TEST(SocialServiceUrl, ReplacesThePathAndDropsTheQuery) {
    struct Case {
        char const* base;
        char const* path;
        char const* url;
    };
    // The second base has its query straight after the host, with no slash between, so the cut
    // can't rely on finding a path. The last keeps its user info and port 444 and loses only the
    // trailing slash.
    Case const cases[] = {
        {"https://example.test/some/path/", "/api/v2/players", "https://example.test/api/v2/players"},
        {"https://example.test?x=1", "/api/v2/presence", "https://example.test/api/v2/presence"},
        {"http://127.0.0.1:8080", "/api/v2/presence/invites/abc",
         "http://127.0.0.1:8080/api/v2/presence/invites/abc"},
        {"https://user:pw@example.test:444/", "/api/v2/players",
         "https://user:pw@example.test:444/api/v2/players"},
    };
    for (auto const& c : cases) {
        auto url = social_service_url(c.base, c.path);
        ASSERT_TRUE(url) << c.base;
        EXPECT_EQ(*url, c.url) << c.base;
    }
    // An empty base, free text, a host without a scheme and a scheme without a host all end in the
    // same error, so a caller can't tell the causes apart.
    for (char const* bad : {"", "not a url", "example.test/api", "mailto:someone@example.test"}) {
        auto url = social_service_url(bad, "/api/v2/players");
        ASSERT_FALSE(url) << bad;
        EXPECT_EQ(url.error(),
                  command_error_new("bad_service_url", "The configured service URL is invalid."));
    }
}

// The second argument of validate_service_id is the noun put into the message; the code stays
// invalid_identifier whatever the noun. Player ids have a stricter check with a fixed message.
TEST(SocialIdentifiers, ServiceAndPlayerIds) {
    EXPECT_TRUE(validate_service_id("Ab_9-z", "squad post"));
    EXPECT_TRUE(validate_service_id(std::string(64, 'a'), "squad post"));
    // The four refusals are length 0, length 65 (one over the longest accepted above), a dot, and
    // a letter outside ASCII, which arrives as two UTF-8 bytes.
    for (std::string bad :
         {std::string(), std::string(65, 'a'), std::string("a.b"), std::string("caf\xc3\xa9")}) {
        auto refused = validate_service_id(bad, "invitation");
        ASSERT_FALSE(refused) << bad;
        EXPECT_EQ(refused.error().message, "That invitation identifier is invalid.");
        EXPECT_EQ(refused.error().code, "invalid_identifier");
    }
    EXPECT_TRUE(validate_player_id("76561190000000001"));
    // Sixteen digits, eighteen digits, seventeen characters ending in a letter, and nothing: both
    // the length and the digits count.
    for (char const* bad : {"7656119000000000", "765611900000000011", "7656119000000000a", ""}) {
        auto refused = validate_player_id(bad);
        ASSERT_FALSE(refused) << bad;
        EXPECT_EQ(refused.error(), command_error_new("invalid_player", "That player identifier is invalid."));
    }
}

// Each character picks one of 64 symbols, so it carries 6 bits and 24 of them carry 144. A repeat
// among 64 ids would mean a broken generator, not bad luck.
TEST(SocialIdentifiers, LeaseIdsAreTwentyFourBase64UrlCharacters) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        auto id = random_lease_id();
        ASSERT_EQ(id.size(), 24u);
        EXPECT_EQ(id.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                  std::string::npos)
            << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 64u);
}

// An object may have unknown members and space around it, and a member it lacks reads as an empty
// string. An array fills error first, then message, so ["code"] leaves the message empty.
TEST(SocialErrorWire, ObjectArrayAndRefusals) {
    auto both = parse_service_error_wire(R"( {"error":"busy","message":"Try later.","extra":[1]} )");
    ASSERT_TRUE(both);
    EXPECT_EQ(both->error, "busy");
    EXPECT_EQ(both->message, "Try later.");
    auto empty = parse_service_error_wire("{}");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->error, "");
    auto array = parse_service_error_wire(R"(["code"])");
    ASSERT_TRUE(array);
    EXPECT_EQ(array->error, "code");
    EXPECT_EQ(array->message, "");
    // A repeated key, a null or number where text belongs, and text after the document each refuse
    // the whole body, so a caller never gets a half-filled error.
    for (char const* bad : {R"({"error":"a","error":"b"})", R"({"error":null})", R"({"message":1})",
                            R"({"error":"a"} x)", "<html>", "", "\"text\"", "null"})
        EXPECT_FALSE(parse_service_error_wire(bad)) << bad;
}

// The members are set with leaseId first and come out with epoch first. Other tests compare
// recorded bodies as exact text, so they depend on this order and on the absence of spaces.
TEST(SocialRequest, BodyIsCompactWithSortedKeys) {
    json::Object body;
    body.set("leaseId", json::Value("L"));
    body.set("epoch", json::Value(std::uint64_t{5}));
    auto request = social_build_request(http::Method::Put, "http://127.0.0.1:9/api", "tok.en",
                                        json::Value(std::move(body)));
    EXPECT_EQ(request.body, R"({"epoch":5,"leaseId":"L"})");
    EXPECT_EQ(request.bearer_token, "tok.en");
    ASSERT_EQ(request.headers.size(), 1u);
    EXPECT_EQ(request.headers[0].name, "Content-Type");
    EXPECT_EQ(request.headers[0].value, "application/json");
    // Without a body there is no Content-Type header either; the two come and go together.
    auto bare = social_build_request(http::Method::Get, "http://127.0.0.1:9/api", std::nullopt, std::nullopt);
    EXPECT_FALSE(bare.body);
    EXPECT_FALSE(bare.bearer_token);
    EXPECT_TRUE(bare.headers.empty());
}

TEST(SocialSession, NeedsASignedInAccountWithAToken) {
    testing::EnvGuard env;
    testing::TempDir root;
    testing::isolate_data_folders(env, root.path());
    auto desktop = testing::make_desktop("http://127.0.0.1:9");
    ASSERT_TRUE(desktop);
    auto const signed_out = command_error_new("signed_out", "Sign in with Steam to use this feature.");
    EXPECT_EQ(social_require_session(*desktop).error(), signed_out);
    // An account with an empty token, and below one with no token at all, is answered just like
    // nobody being signed in.
    testing::sign_in(*desktop, kSid, std::string(), 4);
    EXPECT_EQ(social_require_session(*desktop).error(), signed_out);
    testing::sign_in(*desktop, kSid, std::nullopt, 4);
    EXPECT_EQ(social_require_session(*desktop).error(), signed_out);
    testing::sign_in(*desktop, kSid, "a.b", 4);
    auto session = social_require_session(*desktop);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->token, "a.b");
    EXPECT_EQ(session->account_generation, 4u);
    EXPECT_EQ(session->service_base, "http://127.0.0.1:9");

    // The generation ties work to the sign-in it began under: 4 is current and passes, 3 belongs
    // to an earlier one. The last argument completes the sentence of the message.
    EXPECT_TRUE(social_check_account(*desktop, 4, "loading players"));
    EXPECT_EQ(social_check_account(*desktop, 3, "loading players").error(),
              command_error_new("stale_account", "Account changed while loading players."));
    // Poisoning comes last because it outranks the other answers: even generation 4, which passed
    // above, now gets state_unavailable.
    desktop->poison_core_for_test();
    EXPECT_EQ(social_require_session(*desktop).error().code, "state_unavailable");
    EXPECT_EQ(social_check_account(*desktop, 4, "loading players").error().code, "state_unavailable");
}

// The service is one instance shared by the tests, so the fixture clears it before and after each
// one; rules and recorded requests would otherwise reach the next test.
struct SocialSendTest : ::testing::Test {
    SocialService& service = SocialService::get();
    std::unique_ptr<http::Client> client;
    std::string token;

    // A failed ASSERT here makes gtest skip the test body, so no test runs with a null client or
    // an empty token. TearDown still runs.
    void SetUp() override {
        ASSERT_TRUE(service.ok()) << service.error();
        service.clear();
        auto made = social_http_client_new();
        ASSERT_TRUE(made);
        client = std::move(*made);
        token = service.new_token(kSid);
        ASSERT_FALSE(token.empty());
    }
    void TearDown() override { service.clear(); }

    // The default body is one the service accepts. Tests pass another body, or reset the token, to
    // provoke one refusal at a time.
    http::Request presence_delete(std::string body = R"({"leaseId":"L"})") {
        auto request = http::Request::with_json(http::Method::Delete, service.base() + "/api/v2/presence",
                                                std::move(body));
        request.bearer(token);
        return request;
    }
    http::Request epoch_get() {
        return social_build_request(http::Method::Get, service.base() + "/api/v2/presence/epoch", token,
                                    std::nullopt);
    }
};

TEST_F(SocialSendTest, ThePresenceDeletionReachesTheServiceWithItsBodyAndToken) {
    // The base carries a path on purpose: the request is looked up under /api/v2/presence, so
    // /ignored/path must have been replaced.
    auto done = social_delete_presence(*client, service.base() + "/ignored/path", token, "LEASE-1", 42);
    ASSERT_TRUE(done) << done.error().message;
    auto sent = service.requests("DELETE", "/api/v2/presence");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].find("body")->as_string(), R"({"epoch":42,"leaseId":"LEASE-1"})");
    EXPECT_EQ(sent[0].find("account")->as_string(), kSid);

    // With no epoch the key is left out of the body, not sent as null. The record keeps growing
    // within a test, so this request is the second entry.
    ASSERT_TRUE(social_delete_presence(*client, service.base(), token, "LEASE-2", std::nullopt));
    sent = service.requests("DELETE", "/api/v2/presence");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].find("body")->as_string(), R"({"leaseId":"LEASE-2"})");
}

TEST_F(SocialSendTest, RefusalsOfACallWithoutContent) {
    struct Case {
        char const* name;
        std::string rule;
        CommandError expected;
    };
    auto retryable = [](CommandError e) {
        e.retryable = true;
        return e;
    };
    // A readable error body supplies code and message, even empty ones; an unreadable one gives
    // the general refusal. Size and interruption come before both: 3145728 bytes is refused
    // despite status 200, and the 500 cut after 5 bytes reports the interruption, not "x".
    // Statuses 503 and 429 are expected to be retryable, 404 and 409 not.
    std::vector<Case> const cases = {
        {"conflict with an error body",
         R"({"path":"/api/v2/presence","status":409,"body":"{\"error\":\"stale_lease\",\"message\":\"Gone.\"}"})",
         command_error_new("stale_lease", "Gone.")},
        {"an empty error object keeps its empty texts",
         R"({"path":"/api/v2/presence","status":409,"body":"{}"})", command_error_new("", "")},
        {"html from a proxy", R"({"path":"/api/v2/presence","status":503,"body":"<html>down</html>"})",
         retryable(command_error_new("request_rejected", "The service rejected this action."))},
        {"too many requests", R"({"path":"/api/v2/presence","status":429,"body":"x"})",
         retryable(command_error_new("request_rejected", "The service rejected this action."))},
        {"not found is final", R"({"path":"/api/v2/presence","status":404,"body":"x"})",
         command_error_new("request_rejected", "The service rejected this action.")},
        {"announced over the cap even on success",
         R"({"path":"/api/v2/presence","status":200,"bodySize":3145728})",
         command_error_new("response_too_large", "The service response was too large.")},
        {"a refusal whose body breaks off",
         R"({"path":"/api/v2/presence","status":500,"body":"{\"error\":\"x\",\"message\":\"y\"}","truncateAt":5})",
         retryable(command_error_new("social_offline", "The service response was interrupted."))},
        {"no answer", R"({"path":"/api/v2/presence","drop":true,"persist":true})",
         retryable(command_error_new("social_offline", "Could not reach the TARNOCK ROOST service."))},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the previous case's rule, which names the same path and could answer in place of
        // this one.
        service.clear();
        ASSERT_FALSE(service.fault(c.rule).empty());
        auto result = social_send_no_content(*client, presence_delete());
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.expected);
    }
}

// Here the head alone decides. The same kind of break under status 500 gives social_offline,
// because a refusal's body has to be read for its texts.
TEST_F(SocialSendTest, ASuccessWithoutContentIsNotRead) {
    // A body that would break off is never read after a 2xx head.
    service.fault(R"({"path":"/api/v2/presence","status":200,"body":"{\"ok\":true}","truncateAt":3})");
    EXPECT_TRUE(social_send_no_content(*client, presence_delete()));
}

// No fault rule is set, so these codes come from the service's own checks: no token, no leaseId, a
// repeated leaseId and a negative epoch.
TEST_F(SocialSendTest, TheServiceRefusesWhatAStrictPeerRefuses) {
    auto unsigned_request = presence_delete();
    unsigned_request.bearer_token.reset();
    EXPECT_EQ(social_send_no_content(*client, unsigned_request).error().code, "unauthorized");
    EXPECT_EQ(social_send_no_content(*client, presence_delete(R"({"epoch":1})")).error().code,
              "invalid_request");
    EXPECT_EQ(
        social_send_no_content(*client, presence_delete(R"({"leaseId":"a","leaseId":"b"})")).error().code,
        "invalid_request");
    EXPECT_EQ(social_send_no_content(*client, presence_delete(R"({"leaseId":"a","epoch":-1})")).error().code,
              "invalid_request");
}

TEST_F(SocialSendTest, AReadingCallKeepsTheTwoMebibyteBound) {
    // Accepts any JSON document, so a failure in this test comes from the size and not from the
    // shape of the answer.
    auto decode_any = [](std::string_view body) { return json::decode_text<json::Value>(body); };
    // {"p":"xxxx…"} padded to exactly the cap decodes.
    service.fault(R"({"path":"/api/v2/presence/epoch","status":200,"bodySize":2097152})");
    auto at_cap = social_send_json(*client, epoch_get(), decode_any);
    EXPECT_TRUE(at_cap) << at_cap.error().message;
    service.clear();
    service.fault(R"({"path":"/api/v2/presence/epoch","status":200,"bodySize":2097153})");
    EXPECT_EQ(social_send_json(*client, epoch_get(), decode_any).error().code, "response_too_large");
    service.clear();
    // A chunked answer announces no length, so the limit has to be enforced while the bytes
    // arrive. The count is again 2097153, one more than 2 * 1024 * 1024.
    service.fault(R"({"path":"/api/v2/presence/epoch","status":200,"chunkedBytes":2097153})");
    EXPECT_EQ(social_send_json(*client, epoch_get(), decode_any).error().code, "response_too_large");
}

TEST_F(SocialSendTest, AReadingCallJudgesTheBodyAndTheErrorTextsApart) {
    auto decode_any = [](std::string_view body) { return json::decode_text<json::Value>(body); };
    auto const bad_data = command_error_new("bad_service_response", "The service returned invalid data.");
    // An empty body, two documents in a row and an unclosed object all arrive with status 200, so
    // the fault lies in the data and not in a refusal.
    for (char const* body : {"", "{} {}", "{"}) {
        service.clear();
        service.fault(std::string(R"({"path":"/api/v2/presence/epoch","status":200,"body":")") + body +
                      "\"}");
        EXPECT_EQ(social_send_json(*client, epoch_get(), decode_any).error(), bad_data) << body;
    }
    service.clear();
    service.fault(R"({"path":"/api/v2/presence/epoch","status":409,"body":"{}"})");
    // Unlike the call without content, which passes empty texts on, a reading call replaces each
    // empty text by its general one. The next case shows they are replaced separately: the code
    // falls back while "Only this." stays.
    EXPECT_EQ(social_send_json(*client, epoch_get(), decode_any).error(),
              command_error_new("request_rejected", "The service rejected this action."));
    service.clear();
    service.fault(R"({"path":"/api/v2/presence/epoch","status":409,"body":"{\"message\":\"Only this.\"}"})");
    EXPECT_EQ(social_send_json(*client, epoch_get(), decode_any).error(),
              command_error_new("request_rejected", "Only this."));
}

TEST_F(SocialSendTest, ATokenTheHeaderCannotCarryIsNeverSent) {
    auto request = epoch_get();
    // A line break would end the Authorization header and start another, so the request must fail
    // before anything is sent. The caller sees the same message as for an unreachable service, and
    // the empty record below shows that nothing arrived.
    request.bearer_token = "a.b\nX-Injected: 1";
    auto result = social_send_for_body(*client, request);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Could not reach the TARNOCK ROOST service.");
    EXPECT_TRUE(service.requests("GET", "/api/v2/presence/epoch").empty());
}

} // namespace
} // namespace roost
