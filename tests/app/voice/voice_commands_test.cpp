// The voice and Discord commands through the real dispatcher on the headless
// shell, against dev-service over HTTPS with the test CA: the local checks
// that come before sign-in and send nothing, each command's request as it
// reaches the service, the frame's failures as planned on the wire, the
// views as the page gets them, and the Discord link made in the browser.

#include "app/voice/voice_commands.hpp"
#include "app/voice/voice_state.hpp"
#include "app/voice/voice_views.hpp"
#include "base/json.hpp"
#include "shell/headless_shell.hpp"
#include "support/cloud_control.hpp"
#include "support/dev_service_suite.hpp"
#include "tests/app/social/social_support.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace roost::testing {
namespace {

// The account that sign_in uses; the service's request log has to name it again.
constexpr char const* kSid = "76561190000000411";

// The service process is shared by the suite, while shell, runtime, dispatcher and desktop state
// are made anew for each test. Whatever a test leaves in the service would reach the next one,
// which is why SetUp clears it.
class VoiceCommands : public test::TlsDevServiceSuite<VoiceCommands> {
protected:
    using Suite = test::TlsDevServiceSuite<VoiceCommands>;

    HeadlessShell shell;
    // Declared before the dispatcher, which is constructed from it, so it is also destroyed after
    // it.
    AsyncRuntime runtime{AsyncRuntime::Sizes{3, 1}};
    Dispatcher dispatcher{runtime, {}};
    std::shared_ptr<DesktopState> desktop;
    std::unique_ptr<test::CloudControl> control;
    // Raised before each use, so the first sign-in has generation 2 and a later one never repeats
    // a number.
    std::uint64_t generation = 1;

    void SetUp() override {
        // The lines below dereference the service, so a suite whose service did not start has to
        // stop here.
        ASSERT_TRUE(Suite::s_service);
        control = std::make_unique<test::CloudControl>(*Suite::s_service);
        control->send(http::Method::Delete, "/__control/voice");
        control->clear_faults();
        control->clear_requests();
        desktop = make_desktop(Suite::s_service->https_base());
        ASSERT_TRUE(desktop);
        // The service's certificate comes from the test CA, so the voice and the Discord clients
        // both need that CA to connect.
        http::ClientOptions tls{.extra_ca_file = test::DevServiceProcess::ca_file()};
        shell.manage(desktop);
        shell.manage(MUST(voice_state_new(tls)));
        shell.manage(MUST(discord_state_new(tls)));
        register_voice_commands(dispatcher);
        shell.set_invoke_handler(dispatcher.invoke_handler());
    }
    void TearDown() override {
        // control is still null when SetUp stopped at its first check. Otherwise the faults are
        // removed here, because the service lives on after this test.
        if (control)
            control->clear_faults();
        runtime.join();
    }

    std::string sign_in() {
        auto token = control->account(kSid, "Kestrel");
        // The qualified name is needed: inside the class, plain sign_in would find this method and
        // not the namespace's function.
        roost::testing::sign_in(*desktop, kSid, token, ++generation);
        return token;
    }

    HeadlessShell::Reply call(std::string const& command, std::string payload = "{}") {
        // The limit is longer than the 20 s time-out of the real client, so a request that times
        // out still comes back as the command's own error and not as a missing answer.
        auto reply = shell.wait_reply(shell.invoke(command, std::move(payload)), std::chrono::seconds(40));
        EXPECT_TRUE(reply) << command << ": no answer";
        return reply.value_or(HeadlessShell::Reply{ReplyKind::RejectText, "no reply"});
    }
    std::string ok(std::string const& command, std::string payload = "{}") {
        auto reply = call(command, std::move(payload));
        EXPECT_EQ(reply.kind, ReplyKind::Resolve) << command << ": " << reply.body;
        return reply.body;
    }
    // "code|message|retryable" of the command error.
    std::string refused(std::string const& command, std::string payload = "{}") {
        auto reply = call(command, std::move(payload));
        // RejectJson is a command's own error with code, message and retry flag. RejectText comes
        // from the dispatcher, so a payload it could not read fails here and is not taken for a
        // command's refusal.
        EXPECT_EQ(reply.kind, ReplyKind::RejectJson) << command << ": " << reply.body;
        return error_text(reply.body);
    }

public:
    // Public because the VoiceFrame test at the end uses it without being part of this fixture. A
    // missing or non-string field shows as ?, which keeps it apart from an empty one: two empty
    // strings with retryable false give ||final.
    static std::string error_text(std::string const& body) {
        auto value = json::parse(body).value_or(json::Value{});
        auto text = [&](char const* key) {
            auto const* m = value.find(key);
            return m && m->is_string() ? m->as_string() : std::string("?");
        };
        auto const* retry = value.find("retryable");
        // A retryable that is absent reads the same as false.
        return text("code") + "|" + text("message") + "|" + (retry && retry->as_bool() ? "retry" : "final");
    }

protected:
    std::size_t service_requests() {
        std::size_t n = 0;
        // Counts only the paths of the service's own interface, so requests to the control paths
        // do not disturb a test that expects none.
        for (auto const& entry : control->requests())
            n += entry.find("path")->as_string().starts_with("/api/v2/") ? 1 : 0;
        return n;
    }
    // A missing field gives an empty text here, unlike in error_text, so an absent body compares
    // equal to the "" in a table.
    static std::string text(json::Value const& value, std::string_view key) {
        auto const* m = value.find(key);
        return m && m->is_string() ? m->as_string() : std::string();
    }
    // The headers may come as an object or as a list of pairs. In the list form names are compared
    // without regard to case, since HTTP header names have none.
    static bool has_header(json::Value const& entry, std::string_view name) {
        auto const* headers = entry.find("headers");
        if (headers && headers->is_object())
            return headers->find(name) != nullptr;
        if (headers && headers->is_array())
            for (auto const& pair : headers->as_array())
                if (pair.is_array() && ascii_equal_ignoring_case(pair.as_array()[0].as_string(), name))
                    return true;
        return false;
    }
};

TEST_F(VoiceCommands, LocalChecksComeBeforeSignInAndSendNothing) {
    struct Case {
        char const* command;
        char const* payload;
        char const* code;
    };
    Case const cases[] = {
        {"roost_voice_save_server", R"({"provider":"discord","config":{}})", "bad_provider"},
        {"roost_voice_save_server", R"({"provider":"Matrix","config":{}})", "bad_provider"},
        {"roost_voice_save_server", R"({"provider":"matrix","config":[1]})", "bad_body"},
        {"roost_voice_save_server", R"({"provider":"matrix","config":null})", "bad_body"},
        {"roost_voice_remove_server", R"({"provider":"matrix "})", "bad_provider"},
        {"roost_voice_set_identity", R"({"provider":"discord","externalId":"@a:b"})", "bad_provider"},
        {"roost_voice_clear_identity", R"({"provider":" matrix"})", "bad_provider"},
        {"roost_voice_set_preferred", R"({"provider":"Discord"})", "bad_provider"},
        {"roost_room_voice", R"({"code":"K7M2Q","scope":"room","provider":"matrix"})", "bad_room_code"},
        {"roost_room_voice", R"({"code":"K7M2QXA","scope":"room","provider":"matrix"})", "bad_room_code"},
        {"roost_room_voice", R"({"code":"K7-2QX","scope":"room","provider":"matrix"})", "bad_room_code"},
        {"roost_room_voice", R"({"code":"K7 2QX","scope":"room","provider":"matrix"})", "bad_room_code"},
        {"roost_room_voice", R"({"code":" K7M2Q","scope":"room","provider":"matrix"})", "bad_room_code"},
        {"roost_room_voice", R"({"code":"K7M2\u00e9","scope":"room","provider":"matrix"})", "bad_room_code"},
        // The first bad argument in the order code, scope, provider.
        {"roost_room_voice", R"({"code":"K7M","scope":"Squad","provider":"x"})", "bad_room_code"},
        {"roost_room_voice", R"({"code":"K7M2QX","scope":"Squad","provider":"x"})", "bad_scope"},
        {"roost_room_voice", R"({"code":"K7M2QX","scope":"room","provider":"discord"})", "bad_provider"},
        {"roost_room_discord", R"({"code":"K7M2","scope":"ROOM"})", "bad_room_code"},
        {"roost_room_discord", R"({"code":"k7m2qx","scope":"ROOM"})", "bad_scope"},
    };
    for (auto const& c : cases) {
        // Only the code is compared; the bar after it makes sure that the whole code matches and
        // not just its beginning.
        auto error = refused(c.command, c.payload);
        EXPECT_TRUE(error.starts_with(std::string(c.code) + "|"))
            << c.command << " " << c.payload << ": " << error;
    }
    // Good arguments signed out: the session is what is missing.
    for (auto const& [command, payload] : std::initializer_list<std::pair<char const*, char const*>>{
             {"roost_voice_servers", "{}"},
             {"roost_voice_save_server", R"({"provider":"teamspeak","config":{"host":"ts.example.org"}})"},
             {"roost_voice_set_preferred", R"({"provider":"discord"})"},
             {"roost_room_voice", R"({"code":"K7M2QX","scope":"room","provider":"matrix"})"},
             {"roost_discord_me", "{}"},
             {"roost_discord_unlink", "{}"},
         })
        EXPECT_EQ(refused(command, payload), "signed_out|Sign in with Steam to use this feature.|final")
            << command;
    // A payload without its argument is the dispatcher's, before any check.
    auto missing = call("roost_room_voice", R"({"code":"K7M2QX","scope":"room"})");
    // The dispatcher refuses this one itself, so it comes back as plain text without a code.
    EXPECT_EQ(missing.kind, ReplyKind::RejectText);
    EXPECT_EQ(missing.body,
              "invalid args `provider` for command `roost_room_voice`: command roost_room_voice "
              "missing required key provider");
    // SetUp cleared the log, so this covers all the calls above, the signed-out ones with good
    // arguments included.
    EXPECT_EQ(service_requests(), 0u);
}

TEST_F(VoiceCommands, EachCommandSendsItsMethodPathAndBody) {
    // Without a session the commands would stop at signed_out and the log would stay empty.
    sign_in();
    struct Case {
        char const* command;
        char const* payload;
        char const* method;
        char const* target;
        char const* body;
    };
    // Values pass through untouched: an empty externalId is sent and not refused, the blanks
    // around the Matrix name stay, and a room code keeps its case in the path. Commands without a
    // payload of their own send no body at all, not an empty object.
    Case const cases[] = {
        {"roost_voice_servers", "{}", "GET", "/api/v2/voice/servers", ""},
        // The page's keys go out re-encoded, in byte order, values unchanged.
        {"roost_voice_save_server",
         R"({"provider":"teamspeak","config":{"host":"h","queryPort":443,"apiKey":"k"}})", "PUT",
         "/api/v2/voice/servers/teamspeak", R"({"apiKey":"k","host":"h","queryPort":443})"},
        {"roost_voice_remove_server", R"({"provider":"matrix"})", "DELETE", "/api/v2/voice/servers/matrix",
         ""},
        {"roost_voice_set_identity", R"({"provider":"teamspeak","externalId":""})", "PUT",
         "/api/v2/voice/identity/teamspeak", R"({"externalId":""})"},
        {"roost_voice_set_identity", R"({"provider":"matrix","externalId":" @Kes:example.org "})", "PUT",
         "/api/v2/voice/identity/matrix", R"({"externalId":" @Kes:example.org "})"},
        {"roost_voice_clear_identity", R"({"provider":"matrix"})", "DELETE", "/api/v2/voice/identity/matrix",
         ""},
        {"roost_voice_set_preferred", R"({"provider":"discord"})", "PUT", "/api/v2/voice/preferred",
         R"({"provider":"discord"})"},
        {"roost_room_voice", R"({"code":"K7M2QX","scope":"room","provider":"matrix"})", "POST",
         "/api/v2/rooms/K7M2QX/voice", R"({"provider":"matrix","scope":"room"})"},
        {"roost_room_voice", R"({"code":"a0b1i0","scope":"squad","provider":"teamspeak"})", "POST",
         "/api/v2/rooms/a0b1i0/voice", R"({"provider":"teamspeak","scope":"squad"})"},
        {"roost_discord_me", "{}", "GET", "/api/v2/discord/me", ""},
        {"roost_discord_link", "{}", "POST", "/api/v2/discord/link", ""},
        {"roost_discord_unlink", "{}", "DELETE", "/api/v2/discord/link", ""},
        {"roost_room_discord", R"({"code":"k7m2qx","scope":"room"})", "POST", "/api/v2/rooms/k7m2qx/discord",
         R"({"scope":"room"})"},
    };
    for (auto const& c : cases) {
        // Cleared before each call, so a log of exactly one entry shows that a command sends one
        // request and makes no extra ones. The reply is ignored because the service may well
        // refuse the request; only what arrived counts.
        control->clear_requests();
        (void)call(c.command, c.payload);
        auto log = control->requests();
        ASSERT_EQ(log.size(), 1u) << c.command;
        auto const& entry = log[0];
        EXPECT_EQ(text(entry, "method"), c.method) << c.command;
        EXPECT_EQ(text(entry, "target"), c.target) << c.command;
        EXPECT_EQ(text(entry, "body"), c.body) << c.command;
        // The header must be there exactly when a body is, so the rows with an empty body also
        // check that it is absent.
        EXPECT_EQ(has_header(entry, "Content-Type"), *c.body != '\0') << c.command;
        EXPECT_EQ(text(entry, "account"), kSid) << c.command;
    }
}

TEST_F(VoiceCommands, FrameFailuresAnswerTheirErrors) {
    sign_in();
    struct Case {
        std::string rule;
        char const* answer;
    };
    // The part shared by the rules of the table: each is aimed at the one request that
    // roost_voice_servers makes.
    std::string const path = R"("path":"/api/v2/voice/servers","method":"GET")";
    auto rule = [&](std::string const& rest) { return "{" + path + "," + rest + "}"; };
    // In the first rows the retry flag follows the status: the same body is final with 409 and a
    // retry with 503, and 429 is a retry even without readable JSON. An empty error code is
    // replaced by request_rejected while the message survives, but a null one costs the message
    // too. Text after the closing brace makes the whole body unreadable, so its code a is not
    // used.
    Case const cases[] = {
        {rule(R"("status":409,"body":"{\"error\":\"busy\",\"message\":\"One moment.\"}")"),
         "busy|One moment.|final"},
        {rule(R"("status":503,"body":"{\"error\":\"busy\",\"message\":\"One moment.\"}")"),
         "busy|One moment.|retry"},
        {rule(R"("status":429,"body":"slow down")"),
         "request_rejected|The service rejected this action.|retry"},
        {rule(R"("status":400,"body":"{\"error\":\"\",\"message\":\"Try later.\"}")"),
         "request_rejected|Try later.|final"},
        {rule(R"("status":400,"body":"{\"error\":null,\"message\":\"Try later.\"}")"),
         "request_rejected|The service rejected this action.|final"},
        {rule(R"("status":400,"body":"{\"error\":\"a\"} x")"),
         "request_rejected|The service rejected this action.|final"},
        // A success that is no view.
        {rule(R"("status":204)"), "bad_service_response|The service returned invalid data.|final"},
        {rule(R"("status":200,"body":"{\"preferred\":\"discord\"} x")"),
         "bad_service_response|The service returned invalid data.|final"},
        {rule(R"("status":200,"body":"{\"preferred\":\"discord\",\"preferred\":\"matrix\"}")"),
         "bad_service_response|The service returned invalid data.|final"},
        {rule(R"("status":200,"body":"[\"discord\"]")"),
         "bad_service_response|The service returned invalid data.|final"},
        {rule(R"("status":200,"body":"{\"preferred\":null}")"),
         "bad_service_response|The service returned invalid data.|final"},
        {rule(R"("status":200,"body":"{\"preferred\":\"x\",\"identities\":null}")"),
         "bad_service_response|The service returned invalid data.|final"},
        {rule(R"("status":200,"body":"{\"preferred\":\"x\",\"teamspeak\":{\"queryPort\":443.0}}")"),
         "bad_service_response|The service returned invalid data.|final"},
        // 2 MiB is read (and is no view); one byte more is refused, with and
        // without a length.
        {rule(R"("status":200,"bodySize":2097152)"),
         "bad_service_response|The service returned invalid data.|final"},
        {rule(R"("status":200,"bodySize":2097153)"),
         "response_too_large|The service response was too large.|final"},
        {rule(R"("status":500,"bodySize":2097153)"),
         "response_too_large|The service response was too large.|final"},
        {rule(R"("chunkedBytes":2097152)"), "bad_service_response|The service returned invalid data.|final"},
        {rule(R"("chunkedBytes":2097153)"), "response_too_large|The service response was too large.|final"},
        {rule(R"("drop":true)"), "social_offline|Could not reach the TARNOCK ROOST service.|retry"},
        {rule(R"("status":200,"body":"{\"preferred\":\"discord\"}","declaredLength":4096)"),
         "social_offline|The service response was interrupted.|retry"},
    };
    // The size limit is 2 * 1024 * 1024 = 2097152 bytes, so each pair of sizes sits on it and one
    // byte above it. Size goes before status: the oversized 500 is reported as too large and as
    // final, although a 503 is a retry. The last row announces 4096 bytes and sends far fewer,
    // which counts as an interruption and not as invalid data, because the head had already
    // arrived.
    for (auto const& c : cases) {
        // Otherwise a rule left from the row before could answer in place of this one.
        control->clear_faults();
        control->fault(c.rule);
        EXPECT_EQ(refused("roost_voice_servers"), c.answer) << c.rule;
    }
    // The same empty error body reads apart in the two readers.
    control->clear_faults();
    // The servers command replaced an empty code with request_rejected. This command expects no
    // view and goes through the other reader, which passes the empty code and message on as they
    // are.
    control->fault(
        R"({"path":"/api/v2/voice/preferred","status":400,"body":"{\"error\":\"\",\"message\":\"\"}"})");
    EXPECT_EQ(refused("roost_voice_set_preferred", R"({"provider":"matrix"})"), "||final");
    control->fault(R"({"path":"/api/v2/voice/preferred","status":400,"body":"{}"})");
    EXPECT_EQ(refused("roost_voice_set_preferred", R"({"provider":"matrix"})"), "||final");
    // Without a body there is no JSON to take a code from, so the general rejection is used, and
    // the 503 makes it a retry.
    control->fault(R"({"path":"/api/v2/voice/preferred","status":503})");
    EXPECT_EQ(refused("roost_voice_set_preferred", R"({"provider":"matrix"})"),
              "request_rejected|The service rejected this action.|retry");
    // A success's body is not read, whatever it holds, unless its length is announced too large.
    control->fault(R"({"path":"/api/v2/voice/preferred","status":200,"body":"not json"})");
    EXPECT_EQ(ok("roost_voice_set_preferred", R"({"provider":"matrix"})"), "null");
    // One byte over the limit. The status is a success and the body is of no interest, yet the
    // announced length alone is enough to refuse it.
    control->fault(R"({"path":"/api/v2/discord/link","method":"DELETE","status":200,"bodySize":2097153})");
    EXPECT_EQ(refused("roost_discord_unlink"),
              "response_too_large|The service response was too large.|final");
    // Removing a server answers with a view, unlike setting the preferred provider, so here the
    // body is read and an empty object is not enough.
    control->fault(R"({"path":"/api/v2/voice/servers/teamspeak","status":200,"body":"{}"})");
    EXPECT_EQ(refused("roost_voice_remove_server", R"({"provider":"teamspeak"})"),
              "bad_service_response|The service returned invalid data.|final");
}

// A loopback server that reads one request, writes `bytes` and then holds
// the connection, sending nothing more, until it ends.
class StallingServer {
public:
    // The port is left at 0, so the system picks a free one and getsockname reads it back into the
    // same structure. The socket is listening before the constructor returns, so a client can
    // connect at once even if the thread has not reached accept4. The checks are EXPECT because
    // gtest's ASSERT cannot be used in a constructor.
    explicit StallingServer(std::string bytes) : m_bytes(std::move(bytes)) {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(m_listener, 4), 0);
        EXPECT_EQ(::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
        m_port = ntohs(address.sin_port);
        // Started last, since the thread uses the listener and the bytes set up before it.
        m_thread = std::thread([this] {
            // Takes a single connection, so each case needs a server of its own. The call fails
            // when the destructor shuts the listener down, which is how the thread ends if no
            // client ever came.
            int peer = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (peer < 0)
                return;
            char buffer[4096];
            std::string request;
            // A blank line ends the request's head, and a GET has no body after it. The search
            // runs over everything gathered so far, because the head may arrive in pieces with the
            // line ends split between them.
            while (request.find("\r\n\r\n") == std::string::npos) {
                auto n = ::read(peer, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                request.append(buffer, std::size_t(n));
            }
            (void)!::write(peer, m_bytes.data(), m_bytes.size());
            // Held until the client gives up and closes.
            while (::read(peer, buffer, sizeof buffer) > 0) {
            }
            ::close(peer);
        });
    }
    ~StallingServer() {
        ::shutdown(m_listener, SHUT_RDWR);
        ::close(m_listener);
        // Shutting the listener down wakes a thread that still waits in accept4. A thread that has
        // a client ends only when that client closes, so the client must have given up before the
        // server is destroyed, or this would wait for it.
        m_thread.join();
    }
    [[nodiscard]] std::string base() const { return "http://127.0.0.1:" + std::to_string(m_port); }

private:
    std::string m_bytes;
    int m_listener = -1;
    std::uint16_t m_port = 0;
    std::thread m_thread;
};

TEST(VoiceFrame, ATimeOutBeforeTheHeadIsOfflineAndAfterItInterrupted) {
    // The frame's own reader on a client with a short time-out, so the test
    // does not wait the 20 s of the real one.
    auto client = MUST(http::Client::create(
        {.total_timeout = std::chrono::milliseconds(1500), .max_body_bytes = kSocialBodyCap}));
    struct Case {
        std::string bytes;
        char const* answer;
    };
    // With no bytes the request is taken and never answered, so the time-out falls before the
    // head. The second text sends a full head that promises 400 bytes and then only the start of
    // the body, so the time-out falls inside the body. Code and retry flag are the same in both
    // cases; only the message tells them apart.
    Case const cases[] = {
        {"", "social_offline|Could not reach the TARNOCK ROOST service.|retry"},
        {"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 400\r\n\r\n{\"preferred\":",
         "social_offline|The service response was interrupted.|retry"},
    };
    for (auto const& c : cases) {
        // A new server for each case, destroyed at the end of the round, when the client has
        // already timed out.
        StallingServer server(c.bytes);
        // Built by hand with a made-up token: the reader is called directly, so no sign-in, shell
        // or dispatcher takes part.
        auto request = social_build_request(http::Method::Get, server.base() + "/api/v2/voice/servers",
                                            "token", std::nullopt);
        auto answer = read_service_response(*client, request, deserialize_voice_servers_view);
        ASSERT_FALSE(answer) << c.answer;
        // Turned into JSON first, so the error is compared in the form the page would get and with
        // the same helper as the command tests.
        EXPECT_EQ(VoiceCommands::error_text(command_error_to_json(answer.error())), c.answer);
    }
}

} // namespace
} // namespace roost::testing
