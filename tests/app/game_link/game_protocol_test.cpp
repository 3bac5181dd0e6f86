/*
 * Covers the protocol of the game's login service, from reading single answers to whole exchanges.
 * The first tests feed JSON text straight to the readers and the base parser. The GameProtocolWire
 * tests send real requests to a local development service that can be told to fail, hold or pad
 * its answers. On the wire the order matters: a queue place gives a token, each check renews it,
 * and the admitted token pays for one authentication.
 */
#include "app/game_link/game_protocol.hpp"
#include "base/json.hpp"
#include "support/dev_service_control.hpp"

#include <gtest/gtest.h>

namespace roost {
namespace {

// value() throws on text that is not JSON, so a typing slip in a test body does not pass for a
// refused answer.
json::Value parse(std::string const& text) {
    return json::parse(text).value();
}

// A malformed field spoils the whole answer instead of being dropped, while unknown fields are
// ignored.
TEST(GameProtocol, QueueAnswersAreReadStrictly) {
    using E = GameProtocolError;
    struct Case {
        std::string body;
        std::expected<LoginQueueStatus, E> want;
    };
    auto status = [](std::optional<std::uint64_t> pos, std::optional<std::uint64_t> eta, std::uint64_t poll,
                     bool allowed) {
        return LoginQueueStatus{pos, eta, "tok", poll, allowed};
    };
    std::string const tok = R"("token":"tok","isAllowedIn":false)";
    // The eta arrives as text in milliseconds and is kept in whole seconds, rounded down: "90000"
    // gives 90, "999" gives 0. The poll time is held between 15000 and 120000, so 0 becomes 15000
    // and 1000000 becomes 120000; absent or null means 60000. "18446744073709551616" is 2^64, one
    // more than 64 bits hold. A serviceError refuses the answer even when it is null.
    Case const cases[] = {
        {"{" + tok + R"(,"positionInQueue":9,"eta":"90000","pollNextDuration":30000})",
         status(9, 90, 30'000, false)},
        {"{" + tok + R"(,"pollNextDuration":0})", status({}, {}, 15'000, false)},
        {"{" + tok + R"(,"pollNextDuration":1000000})", status({}, {}, 120'000, false)},
        {"{" + tok + R"(,"pollNextDuration":null,"positionInQueue":null,"eta":null})",
         status({}, {}, 60'000, false)},
        {"{" + tok + R"(,"eta":"+15000"})", status({}, 15, 60'000, false)},
        {"{" + tok + R"(,"eta":"999"})", status({}, 0, 60'000, false)},
        {R"({"token":"tok","isAllowedIn":true,"extra":[1]})", status({}, {}, 60'000, true)},
        {"{" + tok + R"(,"eta":""})", std::unexpected(E::BadResponse)},
        {"{" + tok + R"(,"eta":"+"})", std::unexpected(E::BadResponse)},
        {"{" + tok + R"(,"eta":"-5"})", std::unexpected(E::BadResponse)},
        {"{" + tok + R"(,"eta":"1.5"})", std::unexpected(E::BadResponse)},
        {"{" + tok + R"(,"eta":1500})", std::unexpected(E::BadResponse)},
        {"{" + tok + R"(,"eta":"18446744073709551616"})", std::unexpected(E::BadResponse)},
        {"{" + tok + R"(,"positionInQueue":-1})", std::unexpected(E::BadResponse)},
        {"{" + tok + R"(,"positionInQueue":2.5})", std::unexpected(E::BadResponse)},
        {"{" + tok + R"(,"serviceError":null})", std::unexpected(E::BadResponse)},
        {R"({"isAllowedIn":false})", std::unexpected(E::BadResponse)},
        {R"({"token":"tok"})", std::unexpected(E::BadResponse)},
        {R"({"token":"a\tb","isAllowedIn":false})", std::unexpected(E::BadResponse)},
        {R"({"token":"a\u0085b","isAllowedIn":false})", std::unexpected(E::BadResponse)},
        {R"({"token":")" + std::string(16'385, 'a') + R"(","isAllowedIn":false})",
         std::unexpected(E::BadResponse)},
        {R"([1])", std::unexpected(E::BadResponse)},
    };
    for (auto const& c : cases)
        EXPECT_EQ(game_protocol_read_queue(parse(c.body)), c.want) << c.body;
}

// The id is looked for at any depth. Repeats of the same id are fine, but two different ones leave
// no way to choose.
TEST(GameProtocol, TheShardIsTheOneDistinctIdAnywhereInTheAnswer) {
    std::string const id = "3f6c2a9e-8b1d-4c7e-9a50-2d4e6f8a1b3c";
    EXPECT_EQ(game_protocol_read_shard(parse(R"({"a":{"b":[{"gameShardId":")" + id + R"("}]}})")), id);
    EXPECT_EQ(game_protocol_read_shard(
                  parse(R"({"gameShardId":")" + id + R"(","x":[{"gameShardId":")" + id + R"("}]})")),
              id);
    // Near misses of the id: a last digit that differs from the first find, a number beside a good
    // id, a hyphen one place late, one digit short, and a "g" that is not hexadecimal. An answer
    // without any id fails as well.
    for (std::string const& bad : std::vector<std::string>{
             R"({"gameShardId":")" + id + R"(","x":{"gameShardId":"3f6c2a9e-8b1d-4c7e-9a50-2d4e6f8a1b3d"}})",
             R"({"gameShardId":")" + id + R"(","x":{"gameShardId":5}})",
             R"({"gameShardId":")" + id + R"(","serviceError":null})",
             R"({"gameShardId":"3f6c2a9e8-b1d-4c7e-9a50-2d4e6f8a1b3c"})",
             R"({"gameShardId":"3f6c2a9e-8b1d-4c7e-9a50-2d4e6f8a1b3"})",
             R"({"gameShardId":"3f6c2a9e-8b1d-4c7e-9a50-2d4e6f8a1b3g"})",
             R"({"shards":[]})",
         })
        EXPECT_EQ(game_protocol_read_shard(parse(bad)), std::unexpected(GameProtocolError::BadResponse))
            << bad;
}

TEST(GameProtocol, TokensNeedBothAndNoServiceError) {
    EXPECT_TRUE(game_protocol_read_tokens(
        parse(R"({"pragmaTokens":{"pragmaGameToken":"g","pragmaSocialToken":"s"}})")));
    // A service error outweighs two good tokens; one missing, empty or wrongly shaped token is
    // enough to refuse.
    for (std::string bad :
         {R"({"serviceError":"x","pragmaTokens":{"pragmaGameToken":"g","pragmaSocialToken":"s"}})",
          R"({"pragmaTokens":{"pragmaGameToken":"g"}})", R"({"pragmaTokens":"g"})",
          R"({"pragmaTokens":{"pragmaGameToken":"","pragmaSocialToken":"s"}})"})
        EXPECT_EQ(game_protocol_read_tokens(parse(bad)).error(), GameProtocolError::BadResponse) << bad;
}

// A base is an origin: one trailing slash is accepted, a path is not. Plain http is again limited
// to loopback hosts.
TEST(GameProtocol, BasesAreBareOriginsAndQaBasesLoopback) {
    for (std::string ok : {"https://game.example", "https://game.example/", "https://game.example:8443",
                           "http://127.0.0.1:9", "http://localhost", "http://[::1]:80/"})
        EXPECT_TRUE(game_protocol_parse_base(ok)) << ok;
    for (std::string bad :
         {"https://game.example/v1", "https://u@game.example", "https://game.example/?q",
          "https://game.example/#f", "ftp://game.example", "http://game.example", "not a url"})
        EXPECT_FALSE(game_protocol_parse_base(bad)) << bad;
    EXPECT_TRUE(loopback_url_parse("http://127.0.0.2:1234"));
    EXPECT_TRUE(loopback_url_parse("https://localhost"));
    // The host is compared whole. A test for the beginning "localhost" would let
    // localhost.example.com and localhostx through.
    for (std::string bad : {"https://10.0.0.1", "https://localhost.example.com", "https://localhostx"})
        EXPECT_EQ(loopback_url_parse(bad), std::unexpected(GameProtocolError::InvalidBase)) << bad;
}

// Talks to a service shared by the test programs' cases, hence the clearing on both sides of each
// test.
class GameProtocolWire : public ::testing::Test {
protected:
    test::SharedDevService& service = test::SharedDevService::get();
    std::shared_ptr<GameProtocolClient> client;

    void SetUp() override {
        ASSERT_TRUE(service.ok()) << service.error();
        service.clear();
        auto game = game_protocol_parse_base(service.base()).value();
        auto social = game;
        // Same service and port under another host name, so the game base and the social base are
        // two different origins.
        social.host = "localhost";
        client = game_protocol_client_new(game, social).value();
    }
    void TearDown() override { service.clear(); }
    // The body is first turned into a JSON string, which escapes its quotes; pasted in raw, it
    // would break the rule around it.
    std::string fault(std::string const& path, int status, std::string body = "{}") {
        return service.fault(R"({"path":")" + path + R"(","status":)" + std::to_string(status) +
                             R"(,"body":)" + json::to_string(json::Value(body)) + "}");
    }
};

// The same status means different things by request. A 401 to the info request concerns the login,
// so it is Unauthorized; to a ticket check it concerns the queue token, so it is Rejected.
// Entering the queue follows the info column.
TEST_F(GameProtocolWire, StatusesSortIntoKindsByRequest) {
    using E = GameProtocolError;
    struct Case {
        int status;
        E info;
        E ticket;
    };
    Case const cases[] = {
        {302, E::Redirected, E::Redirected},           {401, E::Unauthorized, E::Rejected},
        {403, E::Unauthorized, E::Rejected},           {404, E::BadResponse, E::Rejected},
        {429, E::TooManyRequests, E::TooManyRequests}, {502, E::ServerError, E::ServerError},
        {204, E::BadResponse, E::BadResponse},
    };
    for (auto const& c : cases) {
        fault("/v1/info", c.status);
        fault("/v1/loginqueue/checkticketv1", c.status);
        fault("/v1/loginqueue/getinqueuev1", c.status);
        EXPECT_EQ(game_protocol_get_info(*client), std::unexpected(c.info)) << c.status;
        EXPECT_EQ(game_protocol_check_ticket(*client, "tok"), std::unexpected(c.ticket)) << c.status;
        EXPECT_EQ(game_protocol_get_in_queue(*client), std::unexpected(c.info)) << c.status;
        // Removes rules that are left over, so that they cannot answer for the next status.
        service.clear();
    }
}

// The limit is 65536 bytes inclusive. Padding with blanks keeps the JSON valid, so the size is all
// that differs between the first two answers.
TEST_F(GameProtocolWire, BodiesAreCappedAtSixtyFourKibibytes) {
    std::string const id = R"({"gameShardId":"3f6c2a9e-8b1d-4c7e-9a50-2d4e6f8a1b3c"})";
    auto padded = [&](std::size_t size) { return id + std::string(size - id.size(), ' '); };
    fault("/v1/info", 200, padded(65'536));
    EXPECT_TRUE(game_protocol_get_info(*client));
    fault("/v1/info", 200, padded(65'537));
    EXPECT_EQ(game_protocol_get_info(*client), std::unexpected(GameProtocolError::BadResponse));
    // Brackets nested 129 deep make a body of just 258 bytes, far below the size limit, and it is
    // refused all the same.
    fault("/v1/info", 200, std::string(129, '[') + std::string(129, ']'));
    EXPECT_EQ(game_protocol_get_info(*client), std::unexpected(GameProtocolError::BadResponse));
}

TEST_F(GameProtocolWire, TheLoginQueueAndTheAuthenticationOfTheStandIn) {
    // With admitAfter at 2 the first ticket check still says wait and the second one admits. The
    // 90000 ms come back as 90 seconds.
    service.control(http::Method::Post, "/__control/game",
                    R"({"queue":{"position":9,"etaMs":90000,"pollMs":15000,"admitAfter":2}})");
    auto shard = game_protocol_get_info(*client).value();
    auto place = game_protocol_get_in_queue(*client).value();
    EXPECT_EQ(place.position, 9u);
    EXPECT_EQ(place.eta_seconds, 90u);
    EXPECT_FALSE(place.allowed_in);
    auto next = game_protocol_check_ticket(*client, place.token).value();
    EXPECT_FALSE(next.allowed_in);
    // The old token is gone once renewed.
    EXPECT_EQ(game_protocol_check_ticket(*client, place.token), std::unexpected(GameProtocolError::Rejected));
    // Uses the token from the previous check; going back to the first one would be rejected.
    auto pass = game_protocol_check_ticket(*client, next.token).value();
    EXPECT_TRUE(pass.allowed_in);
    // A ticket that is no hexadecimal text is refused before anything is sent.
    EXPECT_EQ(game_protocol_authenticate(*client, "abc", shard, pass.token),
              std::unexpected(GameProtocolError::InvalidRequest));
    // Hexadecimal and even in length, so the refusal is about the size. "abc" above has an odd
    // number of digits, and "0g" below has a character outside the set.
    EXPECT_EQ(game_protocol_authenticate(*client, std::string(8'194, 'a'), shard, pass.token),
              std::unexpected(GameProtocolError::InvalidRequest));
    EXPECT_EQ(game_protocol_authenticate(*client, "0g", shard, pass.token),
              std::unexpected(GameProtocolError::InvalidRequest));
    EXPECT_EQ(service.requests("POST", "/v1/account/authenticateorcreatev2").size(), 0u);
    // The pass still works here, since the refused calls before it never reached the service and
    // used nothing up.
    auto tokens = game_protocol_authenticate(*client, "0a1b2c3d", shard, pass.token);
    ASSERT_TRUE(tokens);
    EXPECT_FALSE(tokens->game_token.empty());
    // The pass is good for one authentication.
    EXPECT_EQ(game_protocol_authenticate(*client, "0a1b2c3d", shard, pass.token),
              std::unexpected(GameProtocolError::Unauthorized));
    // The queue setting belongs to the shared service, so it is put back for the tests that
    // follow.
    service.control(http::Method::Post, "/__control/game", R"({"queue":{"admitAfter":0}})");
}

// Cancelling from another thread must end a transfer that is waiting for its answer, and with its
// own error rather than a server or network one.
TEST_F(GameProtocolWire, ACancelledTransferEndsAtOnce) {
    auto rule = service.fault(R"({"path":"/v1/info","hold":true})");
    http::CancelToken cancel;
    std::thread canceller([&] {
        // Waits until the request is held; a cancel before that would test a transfer that had not
        // started.
        service.wait_held(rule);
        cancel.cancel();
    });
    EXPECT_EQ(game_protocol_get_info(*client, &cancel), std::unexpected(GameProtocolError::Cancelled));
    // The thread refers to the locals of this test, so it has to end before they do.
    canceller.join();
}

} // namespace
} // namespace roost
