// dev-service's voice and Discord routes, in-process over loopback, with
// members in a real room of its room server (joined over raw sockets): the
// strict bodies and the verification rules of a save, the room and squad
// channels with who is linked, the Discord link made through a single-use
// state, and a state file that holds no credential, identity or state.

#include "base/fs.hpp"
#include "base/http.hpp"
#include "base/json_decode.hpp"
#include "base/json_writer.hpp"
#include "tools/dev-service/service.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <filesystem>
#include <gtest/gtest.h>

namespace roost {
namespace {

using namespace std::chrono_literals;

// A room member of the test's own: it joins with a token (or as a guest)
// and sends operations by hand.
class RoomMember {
public:
    // Connects and upgrades synchronously, so a refused connection or handshake throws out of the
    // constructor. The room is chosen by the path alone: code "ABC" gives /ws/ABC. The socket
    // stays open until the object goes, so a test keeps its members in scope for as long as they
    // have to be in the room.
    RoomMember(std::uint16_t port, std::string const& code) : m_ws(m_io) {
        namespace net = boost::asio;
        m_ws.next_layer().connect(net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
        m_ws.handshake("127.0.0.1:" + std::to_string(port), "/ws/" + code);
    }
    // A guest's hello has no token member at all, rather than a null one. Returning only after the
    // snapshot means the join has been answered before the test sends its HTTP requests.
    void hello(std::string const& cid, std::string const& name, std::optional<std::string> token) {
        std::string text;
        json::Writer w(text);
        w.begin_object();
        w.member("t", "hello");
        w.member("cid", cid);
        w.member("name", name);
        if (token)
            w.member("token", *token);
        w.end_object();
        send(text);
        EXPECT_TRUE(until("snapshot"));
    }
    void send(std::string const& text) { m_ws.write(boost::asio::buffer(text)); }
    // Sends an operation and waits for its batch.
    void op(std::string const& op) {
        // The operation is pasted in as raw JSON, so the caller passes a complete object.
        send(R"({"t":"op","op":)" + op + "}");
        EXPECT_TRUE(until("ops"));
    }
    // Reads on until a message with this "t" arrives and drops the others, so a tag that went by
    // during an earlier wait can't be found later. It gives up after 100 messages, on a read
    // error, or when one read takes longer than 10 seconds.
    bool until(std::string_view tag) {
        for (int i = 0; i < 100; ++i) {
            boost::beast::flat_buffer buffer;
            std::optional<boost::beast::error_code> result;
            m_ws.async_read(buffer, [&](boost::beast::error_code ec, std::size_t) { result = ec; });
            // A context that ran out of work stays stopped. Without the restart, the run_for of
            // the second read would return at once and look like a timeout.
            m_io.restart();
            m_io.run_for(10s);
            // An empty result means that the time ran out before the read completed; a set one
            // holds the read's error code, which is zero on success.
            if (!result || *result)
                return false;
            auto value = json::decode_text<json::Value>(boost::beast::buffers_to_string(buffer.data()));
            if (value && value->find("t") && value->find("t")->as_string() == tag)
                return true;
        }
        return false;
    }

private:
    // Declared before the stream, which is built on it and has to be destroyed first.
    boost::asio::io_context m_io;
    boost::beast::websocket::stream<boost::asio::ip::tcp::socket> m_ws;
};

constexpr char const* kKes = "76561190000000501";
constexpr char const* kMar = "76561190000000502";

// Gives each test a service, a state folder and two accounts of its own, so nothing saved in one
// test shows in another.
class VoiceRoutes : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep test processes that run side by side out of each
        // other's folders.
        state_dir = std::filesystem::temp_directory_path() /
                    ("roost-voice-state-" + std::to_string(::getpid()) + "-" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(state_dir);
        std::filesystem::create_directories(state_dir);
        dev::ServiceOptions options;
        options.listen.control = true;
        options.state_dir = state_dir;
        service = MUST(dev::DevService::create(options));
        service->start();
        base = service->http_origin();
        // The Discord pages redirect; the test follows them as a browser does.
        client =
            MUST(http::Client::create({.total_timeout = 10s, .redirects = http::RedirectPolicy::follow(3)}));
        // Comes last because account() goes through call(), which needs both base and client.
        kes = account(kKes, "Kestrel");
        mar = account(kMar, "Marrow");
    }
    void TearDown() override {
        // The service goes first, so it is no longer using the folder when that is removed.
        service.reset();
        std::filesystem::remove_all(state_dir);
    }

    // Returns the account's bearer token. The sid and name go into the JSON unescaped, so they
    // must not hold quotes or backslashes.
    std::string account(std::string const& sid, std::string const& name) {
        auto answer = call(http::Method::Post, "/__control/accounts",
                           R"({"sid":")" + sid + R"(","name":")" + name + R"("})");
        return MUST(json::decode_text<json::Value>(answer.body)).find("token")->as_string();
    }
    // An empty body sends a plain request without JSON, so a test of an empty object has to pass
    // "{}". Redirects are followed, so the status is that of the last page. If the request itself
    // fails, the test is marked failed and goes on with a default response.
    http::Response call(http::Method method, std::string const& path, std::string body = "",
                        std::optional<std::string> token = std::nullopt) {
        auto request = body.empty() ? http::Request{.method = method, .url = base + path}
                                    : http::Request::with_json(method, base + path, std::move(body));
        request.bearer_token = std::move(token);
        auto answer = client->send(request);
        EXPECT_TRUE(answer);
        return answer ? *answer : http::Response{};
    }
    // "status error" of a refusal, "status" of a success.
    std::string outcome(http::Response const& answer) {
        // A 400 with {"error":"invalid"} gives "400 invalid", and a 204 gives "204". A refusal
        // whose body has no error member gives the bare status.
        auto out = std::to_string(answer.status);
        if (answer.status >= 300)
            if (auto value = json::decode_text<json::Value>(answer.body); value && value->find("error"))
                out += " " + value->find("error")->as_string();
        return out;
    }
    json::Value json_of(http::Response const& answer) {
        return json::decode_text<json::Value>(answer.body).value_or(json::Value{});
    }
    std::string room() {
        auto answer = call(http::Method::Post, "/api/rooms", R"({"map":null,"team":"Wolves"})");
        return json_of(answer).find("code")->as_string();
    }
    // Keeps the order of the service's answer, so a comparison with "Gull,Marrow" checks the order
    // too. An empty list gives "".
    static std::string names(json::Value const& list) {
        std::string out;
        for (auto const& item : list.as_array())
            out += (out.empty() ? "" : ",") + item.as_string();
        return out;
    }

    std::filesystem::path state_dir;
    std::unique_ptr<dev::DevService> service;
    std::string base;
    std::unique_ptr<http::Client> client;
    // Bearer tokens of the two accounts, not their names or sids.
    std::string kes, mar;
};

// The tests edit and search this text: it must begin with the brace, have host ahead of joinHost,
// and keep the key QK-1 that they look for in answers and in the state file.
constexpr char const* kTeamSpeak =
    R"({"host":"ts.example.org","queryPort":443,"queryScheme":"https","apiKey":"QK-1","virtualServerId":1,)"
    R"("joinHost":"ts.example.org","joinPort":9987})";

TEST_F(VoiceRoutes, SavesReadTheirBodiesStrictlyAndVerifyByRule) {
    auto put = [&](std::string const& provider, std::string const& body) {
        return outcome(call(http::Method::Put, "/api/v2/voice/servers/" + provider, body, kes));
    };
    EXPECT_EQ(put("teamspeak", kTeamSpeak), "200");
    EXPECT_EQ(put("teamspeak", R"({"host":"ts.example.org"})"), "400 invalid");
    std::string extra = kTeamSpeak;
    // Position 1 is just behind the opening brace, giving {"admin":true,"host":... The body is
    // otherwise the one accepted above, so the extra member alone causes the refusal.
    extra.insert(1, R"("admin":true,)");
    EXPECT_EQ(put("teamspeak", extra), "400 invalid");
    std::string unreachable = kTeamSpeak;
    // Replaces the first match, 14 characters long, which is host. joinHost keeps its old value.
    unreachable.replace(unreachable.find("ts.example.org"), 14, "ts.roost.invalid");
    EXPECT_EQ(put("teamspeak", unreachable), "422 unreachable");
    EXPECT_EQ(outcome(call(http::Method::Post, "/__control/voice",
                           R"({"outcomes":[{"provider":"teamspeak","error":"unauthorized"}]})")),
              "204");
    // The same body got 200 at the start, so this refusal comes from the outcome set through the
    // control route.
    EXPECT_EQ(put("teamspeak", kTeamSpeak), "422 unauthorized");
    // Differs from the accepted body below only in http against https.
    EXPECT_EQ(put("matrix", R"({"homeserver":"http://m.example.org","accessToken":"BT","userId":null})"),
              "400 invalid");
    EXPECT_EQ(put("matrix", R"({"homeserver":"https://m.example.org","accessToken":"BT","userId":null})"),
              "200");
    EXPECT_EQ(put("discord", "{}"), "404 unknown_provider");
    // Sent without a token. The empty object would not do as a Matrix server either, so the 401
    // shows that the account is checked before the body.
    EXPECT_EQ(outcome(call(http::Method::Put, "/api/v2/voice/servers/matrix", "{}")), "401 unauthorized");

    // The servers come back verified, the credentials never.
    auto view = call(http::Method::Get, "/api/v2/voice/servers", "", kes);
    EXPECT_EQ(view.body.find("QK-1"), std::string::npos);
    // Searches the whole answer, so no other value in it may contain these two letters.
    EXPECT_EQ(view.body.find("BT"), std::string::npos);
    auto servers = json_of(view);
    // Still set after the refused saves above: a failed save leaves the stored server and its
    // verification in place.
    EXPECT_GT(servers.find("teamspeak")->find("verifiedAt")->as_number().to_i64().value_or(0), 0);
    EXPECT_EQ(servers.find("matrix")->find("botUserId")->as_string(), "@roost-bot:m.example.org");
    // No preference was saved in this test, so this is the default.
    EXPECT_EQ(servers.find("preferred")->as_string(), "discord");

    // Channels left on a replaced server are told once, on the next change.
    call(http::Method::Post, "/__control/voice",
         R"({"channelsLeft":[{"key":"room","channelId":"41","name":"Bastion A","reason":"insecure"}]})");
    auto removed = json_of(call(http::Method::Delete, "/api/v2/voice/servers/teamspeak", "", kes));
    EXPECT_TRUE(removed.find("removed")->as_bool());
    EXPECT_EQ(removed.find("channelsNotRemoved")->as_array().size(), 1u);
    // Repeating the delete shows both halves: there is no server left to remove, and the channel
    // reported by the first delete is not reported again.
    removed = json_of(call(http::Method::Delete, "/api/v2/voice/servers/teamspeak", "", kes));
    EXPECT_FALSE(removed.find("removed")->as_bool());
    EXPECT_TRUE(removed.find("channelsNotRemoved")->as_array().empty());
}

TEST_F(VoiceRoutes, RoomChannelsFollowTheRoomsMembersAndSquads) {
    auto code = room();
    RoomMember kestrel(service->port(), code), marrow(service->port(), code), guest(service->port(), code);
    // Two members join with account tokens and the third as a guest, which the linked and missing
    // lists below depend on.
    kestrel.hello("k", "Kestrel", kes);
    marrow.hello("m", "Marrow", mar);
    guest.hello("g", "Gull", std::nullopt);
    auto open = [&](std::string const& channel, std::string const& body, std::string const& token) {
        return call(http::Method::Post, "/api/v2/rooms/" + code + "/" + channel, body, token);
    };
    auto voice = [&](char const* provider, char const* scope, std::string const& token) {
        return open("voice", std::string(R"({"provider":")") + provider + R"(","scope":")" + scope + R"("})",
                    token);
    };

    EXPECT_EQ(outcome(call(http::Method::Post, "/api/v2/rooms/ZZZZZZ/voice",
                           R"({"provider":"matrix","scope":"room"})", kes)),
              "404 room_not_found");
    // Has a valid account but never joined over a socket, so the refusal is about membership and
    // not about the token.
    auto outsider = account("76561190000000503", "Outsider");
    EXPECT_EQ(outcome(voice("matrix", "room", outsider)), "403 not_a_member");
    auto none = voice("teamspeak", "room", mar);
    EXPECT_EQ(outcome(none), "409 no_server");
    EXPECT_EQ(json_of(none).find("message")->as_string(),
              "Nobody in this bastion has added a TeamSpeak server yet.");
    // There is no TeamSpeak server at this point either, so the missing squad is reported ahead of
    // the missing server.
    EXPECT_EQ(outcome(voice("teamspeak", "squad", mar)), "409 no_squad");
    EXPECT_EQ(outcome(open("voice", R"({"provider":"teamspeak"})", mar)), "400 bad_body");

    // One member's server serves the whole room; every answer has a fresh password.
    ASSERT_EQ(outcome(call(http::Method::Put, "/api/v2/voice/servers/teamspeak", kTeamSpeak, kes)), "200");
    auto first = json_of(voice("teamspeak", "room", mar));
    auto second = json_of(voice("teamspeak", "room", mar));
    // The port is joinPort, not the queryPort 443, and the space in the channel name is written as
    // %20.
    EXPECT_EQ(first.find("url")->as_string(),
              "ts3server://ts.example.org?port=9987&channel=Bastion%20" + code);
    EXPECT_EQ(first.find("channelId")->as_string(), second.find("channelId")->as_string());
    EXPECT_NE(first.find("password")->as_string(), second.find("password")->as_string());
    EXPECT_EQ(first.find("provider")->as_string(), "teamspeak");

    // Matrix counts who has an identity; a squad channel holds the squad only.
    ASSERT_EQ(
        outcome(call(http::Method::Put, "/api/v2/voice/servers/matrix",
                     R"({"homeserver":"https://m.example.org","accessToken":"BT","userId":null})", mar)),
        "200");
    ASSERT_EQ(outcome(call(http::Method::Put, "/api/v2/voice/identity/matrix",
                           R"({"externalId":"@kes:m.example.org"})", kes)),
              "204");
    // A bare name is refused, and the identity saved just before stays: Kestrel is still linked
    // below.
    EXPECT_EQ(
        outcome(call(http::Method::Put, "/api/v2/voice/identity/matrix", R"({"externalId":"kes"})", kes)),
        "400 invalid");
    auto matrix = json_of(voice("matrix", "room", kes));
    EXPECT_EQ(names(*matrix.find("linked")), "Kestrel");
    // Marrow is missing although the server is his, because only an identity links a member. The
    // guest is listed too.
    EXPECT_EQ(names(*matrix.find("missing")), "Gull,Marrow");
    EXPECT_TRUE(matrix.find("password")->is_null());
    EXPECT_TRUE(matrix.find("url")->as_string().starts_with(base + "/voice/matrix/"));
    kestrel.op(
        R"({"op":"squad.put","squad":{"id":"sq1","name":"Alpha","color":"#d7a53d","leader":"Kestrel"}})");
    // The squad has to exist before Kestrel can be put in it, and each op() waits for a batch
    // before the next request goes out.
    kestrel.op(R"({"op":"member.set","squad":"sq1"})");
    auto squad = json_of(voice("matrix", "squad", kes));
    EXPECT_EQ(names(*squad.find("linked")), "Kestrel");
    EXPECT_TRUE(squad.find("missing")->as_array().empty());
    EXPECT_NE(squad.find("channelId")->as_string(), matrix.find("channelId")->as_string());

    // Discord needs no server: linked members by name, the rest counted.
    auto discord = json_of(open("discord", R"({"scope":"room"})", mar));
    EXPECT_TRUE(discord.find("linked")->as_array().empty());
    // A plain count here, where Matrix gives names: Kestrel, Marrow and the guest, none of them
    // linked yet.
    EXPECT_EQ(discord.find("missing")->as_number().to_i64(), 3);
    EXPECT_TRUE(discord.find("url")->as_string().starts_with(base + "/discord/channels/"));
    // The scope is case-sensitive. A wrong value gives bad_scope, while the voice body without a
    // scope above gave bad_body.
    EXPECT_EQ(outcome(open("discord", R"({"scope":"Room"})", mar)), "400 bad_scope");
}

TEST_F(VoiceRoutes, DiscordLinksThroughASingleUseStateOfTheAccountThatDrewIt) {
    auto me = [&](std::string const& token) {
        return json_of(call(http::Method::Get, "/api/v2/discord/me", "", token));
    };
    EXPECT_FALSE(me(kes).find("linked")->as_bool());
    auto url = json_of(call(http::Method::Post, "/api/v2/discord/link", "", kes)).find("url")->as_string();
    ASSERT_TRUE(url.starts_with(base + "/discord/authorize?state=")) << url;
    // Skips the six characters of "state=" and takes the rest, so the length check below also
    // shows that no other parameter follows.
    auto state = url.substr(url.find("state=") + 6);
    EXPECT_EQ(state.size(), 43u);

    // A state that was never drawn links nothing.
    auto forged = call(http::Method::Get, "/discord/callback?state=" + std::string(43, 'A') + "&code=c");
    EXPECT_EQ(forged.status, 400);
    call(http::Method::Post, "/__control/discord",
         R"({"next":{"id":"80351110224678912","username":"kes","globalName":"Kes","avatar":"a1b2"}})");
    // call() puts base in front again, so the origin is cut off here. The request carries no
    // token: the account that gets linked is known from the state alone.
    auto page = call(http::Method::Get, url.substr(base.size()));
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("Discord connected"), std::string::npos);
    auto linked = me(kes);
    EXPECT_TRUE(linked.find("linked")->as_bool());
    EXPECT_EQ(linked.find("globalName")->as_string(), "Kes");
    EXPECT_FALSE(me(mar).find("linked")->as_bool());
    // Used once.
    EXPECT_EQ(call(http::Method::Get, url.substr(base.size())).status, 400);

    // A refusal in the browser links nothing; neither does an expired state.
    call(http::Method::Post, "/__control/discord", R"({"error":"access_denied"})");
    auto refused_url =
        json_of(call(http::Method::Post, "/api/v2/discord/link", "", mar)).find("url")->as_string();
    EXPECT_NE(call(http::Method::Get, refused_url.substr(base.size())).body.find("not connected"),
              std::string::npos);
    EXPECT_FALSE(me(mar).find("linked")->as_bool());
    // Set before the next link is drawn, so that state has already expired when its page is
    // opened.
    call(http::Method::Post, "/__control/discord", R"({"stateTtlMs":0})");
    auto stale_url =
        json_of(call(http::Method::Post, "/api/v2/discord/link", "", mar)).find("url")->as_string();
    EXPECT_EQ(call(http::Method::Get, stale_url.substr(base.size())).status, 400);
    EXPECT_FALSE(me(mar).find("linked")->as_bool());

    auto avatar = call(http::Method::Get, "/avatars/80351110224678912/a1b2.png");
    EXPECT_EQ(avatar.status, 200);
    // A PNG file starts with one non-text byte, so the letters begin at index 1.
    EXPECT_EQ(avatar.body.substr(1, 3), "PNG");
    EXPECT_EQ(outcome(call(http::Method::Delete, "/api/v2/discord/link", "", kes)), "204");
    EXPECT_FALSE(me(kes).find("linked")->as_bool());
    (void)state;
}

TEST_F(VoiceRoutes, TheStateFileKeepsNoSecretAndSurvivesARestart) {
    ASSERT_EQ(outcome(call(http::Method::Put, "/api/v2/voice/servers/teamspeak", kTeamSpeak, kes)), "200");
    ASSERT_EQ(
        outcome(call(http::Method::Put, "/api/v2/voice/servers/matrix",
                     R"({"homeserver":"https://m.example.org","accessToken":"BOT-TOKEN-7","userId":null})",
                     kes)),
        "200");
    ASSERT_EQ(outcome(call(http::Method::Put, "/api/v2/voice/identity/matrix",
                           R"({"externalId":"@kes:m.example.org"})", kes)),
              "204");
    ASSERT_EQ(outcome(call(http::Method::Put, "/api/v2/voice/preferred", R"({"provider":"matrix"})", kes)),
              "204");
    // Drawn but not used, so the state is still pending when the file is read.
    auto url = json_of(call(http::Method::Post, "/api/v2/discord/link", "", kes)).find("url")->as_string();
    auto state = url.substr(url.find("state=") + 6);
    auto file = read_file_bounded(state_dir / "state.json", 1 << 20);
    ASSERT_TRUE(file);
    for (std::string const& secret : std::vector<std::string>{"QK-1", "BOT-TOKEN-7", "@kes:m.example.org", state})
        EXPECT_EQ(file->find(secret), std::string::npos) << secret;
    // Kept out of the loop above, which prints the text it searched for when it fails.
    EXPECT_EQ(file->find(kes), std::string::npos);

    // Stops the old service before the new one is created. Assigning alone would have both alive
    // on the same folder for a while.
    service.reset();
    dev::ServiceOptions options;
    options.listen.control = true;
    options.state_dir = state_dir;
    service = MUST(dev::DevService::create(options));
    service->start();
    // The new service may listen on another port, and call() builds its URLs from base.
    base = service->http_origin();
    // Uses the token from before the restart, so this also shows that the account survived
    // although the file doesn't contain its token.
    auto servers = json_of(call(http::Method::Get, "/api/v2/voice/servers", "", kes));
    EXPECT_EQ(servers.find("teamspeak")->find("host")->as_string(), "ts.example.org");
    EXPECT_EQ(servers.find("preferred")->as_string(), "matrix");
}

} // namespace
} // namespace roost
