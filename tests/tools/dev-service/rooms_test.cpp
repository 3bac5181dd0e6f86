// The room connection thread against the real room server of dev-service,
// in-process, over loopback sockets. Time is a manual clock: reconnect delays
// and pings happen only when the test moves it, and every wait has a
// watchdog.

#include "base/http.hpp"
#include "base/json_decode.hpp"
#include "desktop-core/rooms/room_core.hpp"
#include "desktop-core/rooms/room_socket.hpp"
#include "desktop-core/rooms/room_wire.hpp"
#include "tools/dev-service/service.hpp"

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <condition_variable>
#include <fmt/format.h>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <set>
#include <thread>
#include <tuple>

namespace roost {
namespace {

using namespace std::chrono_literals;

struct Member;

class RoomServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        dev::ServiceOptions options;
        options.listen.control = true;
        auto made = dev::DevService::create(options);
        ASSERT_TRUE(made) << made.error();
        service = std::move(*made);
        service->start();
        base = service->http_origin();
        client = MUST(http::Client::create({.total_timeout = 10s}));
    }

    http::Response call(http::Method method, std::string const& path, std::string body = "") {
        auto request = body.empty() ? http::Request{.method = method, .url = base + path}
                                    : http::Request::with_json(method, base + path, std::move(body));
        auto answer = client->send(request);
        EXPECT_TRUE(answer);
        return answer ? *answer : http::Response{};
    }

    std::string create_room() {
        auto answer = call(http::Method::Post, "/api/rooms", R"({"map":null,"team":"Wolves"})");
        EXPECT_EQ(answer.status, 201);
        auto value = MUST(json::decode_text<json::Value>(answer.body));
        return value.find("code")->as_string();
    }

    void fault(std::string const& rule) {
        EXPECT_EQ(call(http::Method::Post, "/__control/rooms/faults", rule).status, 200);
    }

    // The texts of the frames the server received in `code`, oldest first;
    // with `at_least`, once that many have arrived (or the watchdog passed).
    std::vector<std::string> frames(std::string const& code, std::size_t at_least = 0) {
        auto value = MUST(json::decode_text<json::Value>(
            call(http::Method::Get, "/__control/rooms/frames?code=" + code +
                                        "&atLeast=" + std::to_string(at_least) + "&waitMs=10000")
                .body));
        std::vector<std::string> out;
        for (auto const& frame : value.as_array())
            out.push_back(frame.find("text")->as_string());
        return out;
    }

    // A new room of two members, `first` (on `clock`) and `second` (on
    // `other_clock`), in which the first put the supply request "request-1"
    // and both saw it: its code and the members. With `name`, both members
    // go by that one callsign.
    std::tuple<std::string, Member, Member> room_with_request(std::string const& first,
                                                              std::string const& second,
                                                              std::optional<std::string> const& name = {});

    // The tags of the operations member `m` (member id `you`) sent in
    // `code`, oldest first, as the server's frame log has them once a chat
    // line that `m` sends last has come back applied: everything `m` sent
    // before it has arrived by then. Earlier barriers are left out.
    std::vector<std::string> op_tags_of(std::string const& code, Member& m, std::string const& you);

    std::unique_ptr<dev::DevService> service;
    std::string base;
    std::unique_ptr<http::Client> client;
    std::shared_ptr<ManualRoomClock> clock = std::make_shared<ManualRoomClock>();
    // The second member's of room_with_request, so that moving the first
    // member's time moves nothing of the second's.
    std::shared_ptr<ManualRoomClock> other_clock = std::make_shared<ManualRoomClock>();
    int barriers = 0;
};

// One member's connection thread, seen from the pump's side.
struct Member {
    RoomSocketStart link;

    static Member start(std::string const& base, std::string const& code, std::string const& cid,
                        std::shared_ptr<ManualRoomClock> clock, std::optional<std::string> token = {}) {
        return named(base, code, cid, cid, std::move(clock), std::move(token));
    }
    static Member named(std::string const& base, std::string const& code, std::string const& cid,
                        std::string const& callsign, std::shared_ptr<ManualRoomClock> clock,
                        std::optional<std::string> token = {}) {
        auto started =
            room_socket_thread_start(base, code, cid, callsign, std::move(token), {clock, std::nullopt});
        EXPECT_TRUE(started);
        return Member{std::move(*started)};
    }

    // The next event, within the watchdog.
    std::optional<RoomClientEvent> next() {
        auto event = link.events.receive_for(10s);
        if (!event)
            return std::nullopt;
        return std::move(*event);
    }

    // Reads events until one of type T arrives, which it answers.
    template <typename T>
    std::optional<T> until() {
        for (int i = 0; i < 100000; ++i) {
            auto event = next();
            if (!event)
                return std::nullopt;
            if (auto* found = std::get_if<T>(&*event))
                return std::move(*found);
        }
        return std::nullopt;
    }

    // Reads until a snapshot whose room satisfies `done`.
    template <typename F>
    std::optional<RoomSnapshotEvent> until_room(F done) {
        for (;;) {
            auto snapshot = until<RoomSnapshotEvent>();
            if (!snapshot || done(snapshot->room))
                return snapshot;
        }
    }

    // What a drop left of the member's operations: reads until the member
    // is offline, lets the first reconnect delay pass and reads on to the
    // next snapshot. Answers the operations reported lost on the way (they
    // come with that snapshot); nothing when the watchdog passed first.
    std::optional<std::vector<RoomLostOp>> lost_through_reconnect(ManualRoomClock& clock) {
        std::vector<RoomLostOp> lost;
        bool offline = false;
        for (;;) {
            auto event = next();
            if (!event)
                return std::nullopt;
            if (auto* report = std::get_if<RoomLostEvent>(&*event))
                lost.insert(lost.end(), report->ops.begin(), report->ops.end());
            if (auto* status = std::get_if<RoomStatusEvent>(&*event);
                status && status->status == RoomStatus::Offline && !offline) {
                offline = true;
                if (!clock.wait_for_pending(RoomTimerKind::Reconnect, room_reconnect_delay(0), 10s))
                    return std::nullopt;
                clock.advance(room_reconnect_delay(0));
            }
            if (offline && std::holds_alternative<RoomSnapshotEvent>(*event))
                return lost;
        }
    }
};

std::tuple<std::string, Member, Member>
RoomServerTest::room_with_request(std::string const& first, std::string const& second,
                                  std::optional<std::string> const& name) {
    auto code = create_room();
    auto a = Member::named(base, code, first, name.value_or(first), clock);
    auto b = Member::named(base, code, second, name.value_or(second), other_clock);
    EXPECT_TRUE(a.until<RoomSnapshotEvent>());
    EXPECT_TRUE(b.until<RoomSnapshotEvent>());
    SupplyRequest request;
    request.id = "request-1";
    request.at = {0.5, 0.5};
    a.link.ops.send(ReqPutOp{request});
    auto has_request = [](Room const& r) { return r.requests.contains("request-1"); };
    EXPECT_TRUE(b.until_room(has_request));
    EXPECT_TRUE(a.until_room(has_request));
    return {std::move(code), std::move(a), std::move(b)};
}

SupplyRequest const* request_1(Room const& r) {
    auto it = r.requests.find("request-1");
    return it == r.requests.end() ? nullptr : &it->second;
}

Op chat(std::string text) {
    return ChatOp{std::move(text), std::nullopt};
}

// A room client of the test's own, written apart from the program's socket
// code: it speaks the wire by hand, one frame at a time, each read within a
// watchdog.
class RawRoomClient {
public:
    RawRoomClient(std::uint16_t port, std::string const& code) : m_ws(m_io) {
        namespace net = boost::asio;
        m_ws.next_layer().connect(net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
        m_ws.handshake("127.0.0.1:" + std::to_string(port), "/ws/" + code);
    }

    void send(std::string const& text) { m_ws.write(boost::asio::buffer(text)); }

    // The frames leave in one segment, so that the server reads them in one go.
    void send_together(std::vector<std::string> const& texts) {
        int on = 1;
        ::setsockopt(m_ws.next_layer().native_handle(), IPPROTO_TCP, TCP_CORK, &on, sizeof on);
        for (auto const& text : texts)
            send(text);
        on = 0;
        ::setsockopt(m_ws.next_layer().native_handle(), IPPROTO_TCP, TCP_CORK, &on, sizeof on);
    }

    // Whether the server ended the connection (within the watchdog).
    bool ended() {
        for (int i = 0; i < 1000; ++i)
            if (!next())
                return true;
        return false;
    }

    void hello(std::string const& cid, std::string const& name, std::string const& view = "command",
               std::optional<std::string> resume = std::nullopt) {
        std::string text;
        json::Writer w(text);
        w.begin_object();
        w.member("t", "hello");
        w.member("cid", cid);
        w.member("name", name);
        w.member("view", view);
        if (resume)
            w.member("resumeToken", *resume);
        w.end_object();
        send(text);
    }

    // The next frame whose "t" is `tag`, others skipped.
    std::optional<json::Value> until(std::string_view tag) {
        for (int i = 0; i < 1000; ++i) {
            auto text = next();
            if (!text)
                return std::nullopt;
            auto value = json::decode_text<json::Value>(*text);
            if (value && value->is_object() && value->find("t") && value->find("t")->as_string() == tag)
                return std::move(*value);
        }
        return std::nullopt;
    }

private:
    std::optional<std::string> next() {
        boost::beast::flat_buffer buffer;
        std::optional<boost::beast::error_code> result;
        m_ws.async_read(buffer, [&](boost::beast::error_code ec, std::size_t) { result = ec; });
        m_io.restart();
        m_io.run_for(10s);
        if (!result || *result)
            return std::nullopt;
        return boost::beast::buffers_to_string(buffer.data());
    }

    boost::asio::io_context m_io;
    boost::beast::websocket::stream<boost::asio::ip::tcp::socket> m_ws;
};

std::string text_at(json::Value const& value, std::string_view key) {
    auto const* member = value.find(key);
    return member && member->is_string() ? member->as_string() : std::string();
}

std::vector<std::string> RoomServerTest::op_tags_of(std::string const& code, Member& m,
                                                    std::string const& you) {
    std::string const barrier = "barrier-" + std::to_string(++barriers);
    m.link.ops.send(ChatOp{barrier, barrier});
    EXPECT_TRUE(m.until_room([&](Room const& r) {
        return std::ranges::any_of(r.chat, [&](ChatMsg const& line) { return line.clientId == barrier; });
    })) << "the barrier never came back";
    auto const log = MUST(
        json::decode_text<json::Value>(call(http::Method::Get, "/__control/rooms/frames?code=" + code).body));
    std::vector<std::string> tags;
    for (auto const& frame : log.as_array()) {
        auto const text = frame.find("text")->as_string();
        if (text_at(frame, "you") != you || !text.starts_with(R"({"t":"op")"))
            continue;
        auto const op = MUST(json::decode_text<json::Value>(text));
        if (!text_at(*op.find("op"), "clientId").starts_with("barrier-"))
            tags.push_back(text_at(*op.find("op"), "op"));
    }
    return tags;
}

TEST_F(RoomServerTest, CreateAndInfoAnswerAsTheClientReadsThem) {
    auto code = create_room();
    EXPECT_TRUE(room_normalise_code(code) == code);
    auto info = call(http::Method::Get, "/api/rooms/" + code);
    EXPECT_EQ(info.status, 200);
    EXPECT_EQ(info.body, R"({"exists":true,"team":"Wolves","map":null,"members":0,"locked":false})");
    EXPECT_EQ(call(http::Method::Get, "/api/rooms/ZZZZZZ").status, 404);
    EXPECT_EQ(call(http::Method::Post, "/api/rooms", R"({"map":"mars","team":"x"})").status, 400);
}

// A test names the room's code: the planted room is joined like a made
// one, and planting it again ends its members' connections and starts it
// empty. A code the client would not read is refused.
TEST_F(RoomServerTest, APlantedRoomTakesTheCodeTheTestNames) {
    EXPECT_EQ(
        call(http::Method::Post, "/__control/rooms/QAFX42", R"({"map":"ozeti","team":"Kestrel"})").status,
        204);
    EXPECT_EQ(call(http::Method::Get, "/api/rooms/QAFX42").body,
              R"({"exists":true,"team":"Kestrel","map":"ozeti","members":0,"locked":false})");
    RawRoomClient raw(service->port(), "QAFX42");
    raw.hello("GUEST-P", "Papa");
    ASSERT_TRUE(raw.until("snapshot"));
    raw.send_together({R"({"t":"op","op":{"op":"chat","text":"p-1","clientId":"p-1"}})"});
    ASSERT_TRUE(raw.until("ops"));
    EXPECT_EQ(call(http::Method::Post, "/__control/rooms/QAFX42", R"({"team":"Kestrel"})").status, 204);
    EXPECT_TRUE(raw.ended());
    auto room = MUST(json::decode_text<json::Value>(call(http::Method::Get, "/__control/rooms/QAFX42").body));
    EXPECT_TRUE(room.find("chat")->as_array().empty()) << json::to_string(room);
    for (auto const* bad : {"QAFX4", "QAFX421", "qafx42", "QAFX01"})
        EXPECT_EQ(
            call(http::Method::Post, fmt::format("/__control/rooms/{}", bad), R"({"team":"Kestrel"})").status,
            400)
            << bad;
    EXPECT_EQ(call(http::Method::Post, "/__control/rooms/QAFX43", "{}").status, 400);
}

TEST_F(RoomServerTest, TwoMembersSeeTheSameOperationsInTheSameOrder) {
    auto code = create_room();
    auto a = Member::start(base, code, "AAAAAAAA", clock);
    auto b = Member::start(base, code, "BBBBBBBB", clock);
    auto first = a.until<RoomSnapshotEvent>();
    ASSERT_TRUE(first);
    ASSERT_TRUE(b.until<RoomSnapshotEvent>());
    // A new room is in its first round.
    EXPECT_EQ(first->room.round, 1u);
    for (int i = 0; i < 20; ++i) {
        a.link.ops.send(chat("a" + std::to_string(i)));
        b.link.ops.send(chat("b" + std::to_string(i)));
    }
    auto has_all = [](Room const& room) { return room.chat.size() == 40; };
    auto ra = a.until_room(has_all);
    auto rb = b.until_room(has_all);
    ASSERT_TRUE(ra && rb);
    // Presence differs only in what each saw last; the ordered part is equal.
    EXPECT_EQ(ra->room.chat, rb->room.chat);
    EXPECT_EQ(ra->room.seq, 40u);
    // The server names the author from the connection.
    for (auto const& line : ra->room.chat)
        EXPECT_EQ(line.by, line.text[0] == 'a' ? "AAAAAAAA" : "BBBBBBBB");
    auto sent = frames(code);
    ASSERT_FALSE(sent.empty());
    EXPECT_TRUE(sent.front().starts_with(R"({"t":"hello")"));
}

TEST_F(RoomServerTest, ReconnectDelaysGrowToTenSecondsAndPingsEveryTwentyFive) {
    // Nothing listens at this port: every connect fails.
    auto m = Member::start("http://127.0.0.1:1", "ABCDEF", "CCCCCCCC", clock);
    std::vector<std::chrono::milliseconds> const want{400ms, 800ms, 1600ms, 3200ms, 6400ms, 10000ms, 10000ms};
    for (auto delay : want) {
        auto gone = m.until<RoomDisconnectedEvent>();
        ASSERT_TRUE(gone);
        EXPECT_TRUE(gone->message.starts_with("connect: "));
        ASSERT_TRUE(clock->wait_for_pending(RoomTimerKind::Reconnect, delay, 10s)) << delay.count();
        clock->advance(delay);
    }
    // The connect after the last delay fails as well, and its wait is the
    // capped one again: waited for, so that the list is complete when read.
    ASSERT_TRUE(m.until<RoomDisconnectedEvent>());
    ASSERT_TRUE(clock->wait_for_pending(RoomTimerKind::Reconnect, 10000ms, 10s));
    auto started = want;
    started.push_back(10000ms);
    EXPECT_EQ(clock->started(RoomTimerKind::Reconnect), started);

    auto code = create_room();
    auto clock2 = std::make_shared<ManualRoomClock>();
    auto p = Member::start(base, code, "DDDDDDDD", clock2);
    ASSERT_TRUE(p.until<RoomSnapshotEvent>());
    ASSERT_TRUE(clock2->wait_for_pending(RoomTimerKind::Ping, room_ping_interval, 10s));
    clock2->advance(room_ping_interval);
    ASSERT_TRUE(clock2->wait_for_started(RoomTimerKind::Ping, 2, 10s));
    // The hello, then the first ping.
    EXPECT_EQ(frames(code, 2).back(), R"({"t":"ping"})");
}

// The room server answers every ping: a session that has heard nothing at
// all for two ping periods takes its peer for gone, though the socket is
// still open.
TEST_F(RoomServerTest, APeerSilentForTwoPingPeriodsIsTakenForGone) {
    auto code = create_room();
    fault(R"({"kind":"no_snapshot"})");
    fault(R"({"kind":"mute","persist":true})");
    auto m = Member::start(base, code, "EEEEEEEE", clock);
    ASSERT_TRUE(m.until<RoomStatusEvent>());
    ASSERT_TRUE(clock->wait_for_pending(RoomTimerKind::Ping, room_ping_interval, 10s));
    clock->advance(room_ping_interval);
    // The server must have heard the ping before the session can end, or a
    // close could overtake the write.
    EXPECT_EQ(frames(code, 2).back(), R"({"t":"ping"})");
    clock->advance(room_ping_interval);
    auto offline = m.until<RoomStatusEvent>();
    ASSERT_TRUE(offline);
    EXPECT_EQ(offline->status, RoomStatus::Offline);
    EXPECT_TRUE(clock->wait_for_pending(RoomTimerKind::Reconnect, room_reconnect_delay(0), 10s));
}

// A connect into a network that answers nothing (the service takes the
// connection and never answers the upgrade) gives up at its own limit, and
// the next attempt follows at once: the back-off counts from the start of
// an attempt. Once the network is back, the attempt then under way goes
// through, and none is left hanging.
TEST_F(RoomServerTest, AConnectWithoutAnAnswerGivesUpAtItsLimit) {
    auto code = create_room();
    fault(R"({"kind":"silent","cid":"LIMITCID"})");
    auto m = Member::start(base, code, "LIMITCID", clock);
    for (int attempt = 0; attempt < 2; ++attempt) {
        ASSERT_TRUE(clock->wait_for_pending(RoomTimerKind::ConnectLimit, room_connect_limit, 10s));
        clock->advance(room_connect_limit);
        auto gone = m.until<RoomDisconnectedEvent>();
        ASSERT_TRUE(gone);
        EXPECT_EQ(gone->message, "connect: the room server did not answer within 10 s");
        ASSERT_TRUE(clock->wait_for_pending(RoomTimerKind::Reconnect, 0ms, 10s));
        clock->advance(0ms);
    }
    ASSERT_TRUE(clock->wait_for_pending(RoomTimerKind::ConnectLimit, room_connect_limit, 10s));
    EXPECT_EQ(call(http::Method::Delete, "/__control/rooms/faults").status, 204);
    ASSERT_TRUE(m.until<RoomSnapshotEvent>());
    EXPECT_FALSE(clock->wait_for_pending(RoomTimerKind::ConnectLimit, 0ms));
    EXPECT_EQ(clock->started(RoomTimerKind::Reconnect), (std::vector<std::chrono::milliseconds>{0ms, 0ms}));
    // The attempts that gave up never joined: one hello reached the room.
    int hellos = 0;
    for (auto const& f : frames(code))
        hellos += f.starts_with(R"({"t":"hello")");
    EXPECT_EQ(hellos, 1);
}

// A session that reached the room starts the back-off again: each drop of
// a room that was online is followed by the first, shortest delay.
TEST_F(RoomServerTest, BackOffStartsAgainAfterASessionThatReachedTheRoom) {
    auto code = create_room();
    auto m = Member::start(base, code, "BACKOFFM", clock);
    ASSERT_TRUE(m.until<RoomSnapshotEvent>());
    for (int drop = 0; drop < 3; ++drop) {
        EXPECT_EQ(call(http::Method::Post, "/__control/rooms/" + code + "/drop").status, 204);
        auto lost = m.lost_through_reconnect(*clock);
        ASSERT_TRUE(lost) << "drop " << drop;
    }
    EXPECT_EQ(clock->started(RoomTimerKind::Reconnect),
              (std::vector<std::chrono::milliseconds>(3, room_reconnect_delay(0))));
}

TEST_F(RoomServerTest, SeqGapResendsHelloOnTheSameSocketAndStaleBatchesAreIgnored) {
    auto code = create_room();
    auto a = Member::start(base, code, "FFFFFFFF", clock);
    ASSERT_TRUE(a.until<RoomSnapshotEvent>());
    fault(R"({"kind":"gap","times":1})");
    a.link.ops.send(chat("one"));
    // The gap makes the session greet again; the fresh snapshot carries the line.
    auto got = a.until_room([](Room const& r) { return r.chat.size() == 1; });
    ASSERT_TRUE(got);
    fault(R"({"kind":"stale","times":1})");
    a.link.ops.send(chat("two"));
    a.link.ops.send(chat("three"));
    got = a.until_room([](Room const& r) { return r.chat.size() == 3; });
    ASSERT_TRUE(got);
    EXPECT_EQ(got->room.chat[2].text, "three");
    EXPECT_EQ(got->room.seq, 3u);
    int hellos = 0;
    for (auto const& f : frames(code))
        hellos += f.starts_with(R"({"t":"hello")");
    EXPECT_EQ(hellos, 2);
    EXPECT_TRUE(clock->started(RoomTimerKind::Reconnect).empty());
}

// A connection the server drops applies nothing more, though the frames
// after the one that ended it were already read with it.
TEST_F(RoomServerTest, ADroppedConnectionAppliesNothingItSentAfterTheDrop) {
    auto code = create_room();
    RawRoomClient raw(service->port(), code);
    raw.hello("GUEST-D", "Delta");
    ASSERT_TRUE(raw.until("snapshot"));
    fault(R"({"kind":"drop","everyOps":1,"times":1})");
    std::vector<std::string> lines;
    for (auto const* id : {"d-1", "d-2", "d-3"})
        lines.push_back(
            fmt::format(R"({{"t":"op","op":{{"op":"chat","text":"{0}","clientId":"{0}"}}}})", id));
    raw.send_together(lines);
    ASSERT_TRUE(raw.ended());
    auto room =
        MUST(json::decode_text<json::Value>(call(http::Method::Get, "/__control/rooms/" + code).body));
    std::vector<std::string> applied;
    for (auto const& line : room.find("chat")->as_array())
        applied.push_back(line.find("clientId")->as_string());
    EXPECT_EQ(applied, (std::vector<std::string>{"d-1"}));
}

TEST_F(RoomServerTest, GuestResumesWithTheSameMemberAfterADrop) {
    auto code = create_room();
    auto a = Member::start(base, code, "GGGGGGGG", clock);
    auto first = a.until<RoomSnapshotEvent>();
    ASSERT_TRUE(first);
    EXPECT_EQ(call(http::Method::Post, "/__control/rooms/" + code + "/drop").status, 204);
    for (auto status = a.until<RoomStatusEvent>(); status && status->status != RoomStatus::Offline;
         status = a.until<RoomStatusEvent>()) {
    }
    ASSERT_TRUE(clock->wait_for_pending(RoomTimerKind::Reconnect, 400ms, 10s));
    clock->advance(400ms);
    for (auto status = a.until<RoomStatusEvent>(); status && status->status != RoomStatus::Online;
         status = a.until<RoomStatusEvent>()) {
    }
    auto second = a.until<RoomSnapshotEvent>();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->you, first->you);
    auto sent = frames(code);
    EXPECT_NE(sent.back().find(R"("resumeToken":)"), std::string::npos);
}

// A member's id goes with its resume token: a guest naming an id that is
// in the room already, connected or not, or an account's id, is given one
// of its own.
TEST_F(RoomServerTest, AGuestBecomesAnExistingMemberOnlyWithItsResumeToken) {
    auto code = create_room();
    std::string token;
    {
        RawRoomClient first(service->port(), code);
        first.hello("GUEST-A", "Alpha");
        auto snapshot = first.until("snapshot");
        ASSERT_TRUE(snapshot);
        EXPECT_EQ(text_at(*snapshot, "you"), "GUEST-A");
        token = text_at(*snapshot, "resumeToken");
        ASSERT_FALSE(token.empty());
    }
    // The first connection is gone: its member is offline.
    auto offline = [&] {
        auto room =
            MUST(json::decode_text<json::Value>(call(http::Method::Get, "/__control/rooms/" + code).body));
        auto const* member = room.find("members")->find("GUEST-A");
        return member && !member->find("connected")->as_bool();
    };
    for (int i = 0; i < 1000 && !offline(); ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(offline());

    for (std::string const cid : {"GUEST-A", "acct-76561190000000001"}) {
        RawRoomClient other(service->port(), code);
        other.hello(cid, "Bravo");
        auto snapshot = other.until("snapshot");
        ASSERT_TRUE(snapshot) << cid;
        EXPECT_NE(text_at(*snapshot, "you"), cid);
        EXPECT_TRUE(text_at(*snapshot, "you").starts_with(cid + "-")) << text_at(*snapshot, "you");
    }
    RawRoomClient back(service->port(), code);
    back.hello("GUEST-A", "Alpha", "command", token);
    auto resumed = back.until("snapshot");
    ASSERT_TRUE(resumed);
    EXPECT_EQ(text_at(*resumed, "you"), "GUEST-A");
}

// The hello again on a joined connection is a request for a fresh snapshot:
// it renames nobody and changes no view behind the others' backs, and it
// cannot make the connection another member.
TEST_F(RoomServerTest, ASecondHelloOnAConnectionChangesNothingOfItsMember) {
    auto code = create_room();
    RawRoomClient hotel(service->port(), code);
    hotel.hello("GUEST-H", "Hotel");
    ASSERT_TRUE(hotel.until("snapshot"));
    RawRoomClient india(service->port(), code);
    india.hello("GUEST-I", "India");
    ASSERT_TRUE(india.until("snapshot"));

    auto member = [&](std::string const& id) {
        auto room =
            MUST(json::decode_text<json::Value>(call(http::Method::Get, "/__control/rooms/" + code).body));
        return *room.find("members")->find(id);
    };
    hotel.hello("GUEST-H", "Renamed", "logistics");
    auto again = hotel.until("snapshot");
    ASSERT_TRUE(again);
    EXPECT_EQ(text_at(*again, "you"), "GUEST-H");
    EXPECT_EQ(text_at(member("GUEST-H"), "name"), "Hotel");
    EXPECT_EQ(text_at(member("GUEST-H"), "view"), "command");

    hotel.hello("GUEST-I", "India");
    auto refused = hotel.until("error");
    ASSERT_TRUE(refused);
    EXPECT_EQ(text_at(*refused, "code"), "hello_repeated");
    EXPECT_EQ(text_at(member("GUEST-H"), "name"), "Hotel");
    EXPECT_TRUE(member("GUEST-I").find("connected")->as_bool());
    // The connection goes on as the member it was.
    hotel.send(R"({"t":"op","op":{"op":"chat","text":"still here"}})");
    auto batch = india.until("ops");
    ASSERT_TRUE(batch);
    EXPECT_EQ(text_at(*batch, "by"), "GUEST-H");
}

// The frames received are kept for the control endpoint only, and no more
// of them than fit in the log's bytes: the oldest go first.
TEST(RoomServerFrames, TheFrameLogKeepsTheNewestThatFitItsBytes) {
    dev::ServiceOptions options;
    options.listen.control = true;
    options.room_frame_log_bytes = 64 * 1024;
    auto made = dev::DevService::create(options);
    ASSERT_TRUE(made) << made.error();
    auto& service = **made;
    service.start();
    auto client = MUST(http::Client::create({.total_timeout = 10s}));
    std::string const base = service.http_origin();
    auto room = MUST(client->send(http::Request::with_json(http::Method::Post, base + "/api/rooms",
                                                           R"({"map":null,"team":"Wolves"})")));
    std::string const code = MUST(json::decode_text<json::Value>(room.body)).find("code")->as_string();
    RawRoomClient raw(service.port(), code);
    raw.hello("GUEST-F", "Foxtrot");
    ASSERT_TRUE(raw.until("snapshot"));
    for (char fill : {'a', 'b', 'c'})
        raw.send(std::string(30 * 1024, fill));
    raw.send(R"({"t":"ping"})");
    ASSERT_TRUE(raw.until("pong"));
    auto frames = MUST(json::decode_text<json::Value>(
        MUST(client->send(http::Request::get(base + "/__control/rooms/frames?code=" + code))).body));
    std::vector<char> kept;
    for (auto const& frame : frames.as_array())
        kept.push_back(frame.find("text")->as_string().front());
    EXPECT_EQ(kept, (std::vector<char>{'b', 'c', '{'}));
}

TEST_F(RoomServerTest, EachFinalCodeStopsTheThread) {
    for (std::string final : {"locked", "no_room", "identity_changed", "full"}) {
        auto code = create_room();
        fault(R"({"kind":"error","errorCode":")" + final + R"(","message":"Refused: )" + final + R"("})");
        auto own_clock = std::make_shared<ManualRoomClock>();
        auto m = Member::start(base, code, "HHHHHHHH", own_clock);
        // The thread ends: its event channel closes after the refusal.
        std::vector<RoomClientEvent> events;
        for (;;) {
            auto event = m.link.events.receive_for(10s);
            if (!event) {
                EXPECT_EQ(event.error(), ReceiveError::Disconnected) << final;
                break;
            }
            events.push_back(std::move(*event));
        }
        std::vector<RoomClientEvent> const want{
            RoomStatusEvent{RoomStatus::Connecting}, RoomStatusEvent{RoomStatus::Offline},
            RoomDisconnectedEvent{"Refused: " + final}, RoomErrorEvent{"Refused: " + final, std::nullopt}};
        EXPECT_EQ(events, want) << final;
        // What the page is left with: the server's reason, not "reconnecting".
        RoomState state;
        for (auto& event : events)
            (void)room_state_apply_event(state, std::move(event));
        EXPECT_EQ(state.state, "offline");
        EXPECT_EQ(state.message, "Refused: " + final);
        // The ping interval of the one session, and no reconnect delay.
        EXPECT_EQ(own_clock->started(RoomTimerKind::Ping),
                  std::vector<std::chrono::milliseconds>{room_ping_interval})
            << final;
        EXPECT_TRUE(own_clock->started(RoomTimerKind::Reconnect).empty()) << final;
    }
}

// "full" is final only before the first snapshot: later it is reported and
// the session goes on.
TEST_F(RoomServerTest, FullAfterTheSnapshotIsReportedAndTheSessionGoesOn) {
    auto code = create_room();
    auto m = Member::start(base, code, "TTTTTTTT", clock);
    ASSERT_TRUE(m.until<RoomSnapshotEvent>());
    // The gap makes the session greet again; that hello is refused "full".
    fault(R"({"kind":"error","errorCode":"full","message":""})");
    fault(R"({"kind":"gap"})");
    m.link.ops.send(chat("one"));
    auto error = m.until<RoomErrorEvent>();
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, (RoomErrorEvent{"full", std::nullopt}));
    m.link.ops.send(chat("two"));
    auto got = m.until_room([](Room const& r) { return r.chat.size() == 2; });
    ASSERT_TRUE(got);
    EXPECT_EQ(got->room.chat[1].text, "two");
    EXPECT_TRUE(clock->started(RoomTimerKind::Reconnect).empty());
}

// A frame the socket cannot read ends the session (a reconnect with a fresh
// hello); a text frame that is no server message is dropped and the session
// goes on.
TEST_F(RoomServerTest, MalformedFramesReconnectAndUnreadableTextsAreSkipped) {
    auto code = create_room();
    fault(R"({"kind":"malformed"})");
    auto m = Member::start(base, code, "PPPPPPPP", clock);
    auto first = m.until<RoomStatusEvent>();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, RoomStatus::Connecting);
    auto offline = m.until<RoomStatusEvent>();
    ASSERT_TRUE(offline);
    EXPECT_EQ(offline->status, RoomStatus::Offline);
    ASSERT_TRUE(clock->wait_for_pending(RoomTimerKind::Reconnect, 400ms, 10s));
    clock->advance(400ms);
    ASSERT_TRUE(m.until<RoomSnapshotEvent>());
    int hellos = 0;
    for (auto const& f : frames(code))
        hellos += f.starts_with(R"({"t":"hello")");
    EXPECT_EQ(hellos, 2);

    auto code2 = create_room();
    auto clock2 = std::make_shared<ManualRoomClock>();
    fault(
        R"({"kind":"texts","texts":["", "{\"t\":\"pong\"} x", "{\"t\":\"nope\"}", "[", "{\"t\":\"ops\",\"seq\":\"1\",\"ops\":[],\"by\":\"x\"}"]})");
    auto n = Member::start(base, code2, "QQQQQQQQ", clock2);
    // Nothing of those texts reaches the pump: straight from connecting to
    // the snapshot.
    auto status = n.until<RoomStatusEvent>();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->status, RoomStatus::Connecting);
    auto next = n.next();
    ASSERT_TRUE(next);
    ASSERT_TRUE(std::holds_alternative<RoomStatusEvent>(*next));
    EXPECT_EQ(std::get<RoomStatusEvent>(*next).status, RoomStatus::Online);
    next = n.next();
    ASSERT_TRUE(next);
    EXPECT_TRUE(std::holds_alternative<RoomSnapshotEvent>(*next));
    EXPECT_TRUE(clock2->started(RoomTimerKind::Reconnect).empty());
}

// A batch before the snapshot makes the session greet again on the same
// socket; it is never applied.
TEST_F(RoomServerTest, OpsBeforeTheSnapshotAskForItAgainWithoutReconnecting) {
    auto code = create_room();
    fault(R"({"kind":"ops_before_snapshot"})");
    auto m = Member::start(base, code, "RRRRRRRR", clock);
    std::vector<RoomClientEvent> seen;
    int snapshots = 0;
    while (snapshots < 2) {
        auto event = m.next();
        ASSERT_TRUE(event) << "no second snapshot";
        snapshots += std::holds_alternative<RoomSnapshotEvent>(*event);
        seen.push_back(std::move(*event));
    }
    for (auto const& event : seen)
        EXPECT_FALSE(std::holds_alternative<RoomOpsEvent>(event));
    auto sent = frames(code, 2);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_TRUE(sent[0].starts_with(R"({"t":"hello")"));
    EXPECT_TRUE(sent[1].starts_with(R"({"t":"hello")"));
    EXPECT_TRUE(clock->started(RoomTimerKind::Reconnect).empty());
}

// A server that takes the hello and never answers it: the session stays
// "connecting" and keeps pinging.
TEST_F(RoomServerTest, NoSnapshotKeepsTheSessionConnectingAndPinging) {
    auto code = create_room();
    fault(R"({"kind":"no_snapshot"})");
    auto m = Member::start(base, code, "SSSSSSSS", clock);
    auto status = m.until<RoomStatusEvent>();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->status, RoomStatus::Connecting);
    for (std::size_t pings = 1; pings <= 3; ++pings) {
        ASSERT_TRUE(clock->wait_for_pending(RoomTimerKind::Ping, room_ping_interval, 10s));
        clock->advance(room_ping_interval);
        auto sent = frames(code, 1 + pings);
        ASSERT_EQ(sent.size(), 1 + pings);
        EXPECT_EQ(sent.back(), R"({"t":"ping"})");
        // Its pong was heard: the silence deadline moved on.
        ASSERT_TRUE(clock->wait_for_started(RoomTimerKind::Silence, 1 + pings, 10s));
    }
    // None of it is news for the pump, and the session lived on past two
    // ping periods, as its peer answered.
    ASSERT_TRUE(clock->wait_for_pending(RoomTimerKind::Ping, room_ping_interval, 10s));
    auto event = m.link.events.try_receive();
    EXPECT_FALSE(event) << "unexpected event " << (event ? event->index() : 0);
    EXPECT_EQ(clock->started(RoomTimerKind::Ping),
              (std::vector<std::chrono::milliseconds>(4, room_ping_interval)));
    EXPECT_TRUE(clock->started(RoomTimerKind::Reconnect).empty());
}

TEST_F(RoomServerTest, LockedRoomRefusesNewMembersAtJoin) {
    auto code = create_room();
    auto a = Member::start(base, code, "JJJJJJJJ", clock);
    ASSERT_TRUE(a.until<RoomSnapshotEvent>());
    a.link.ops.send(RoomLockOp{true});
    ASSERT_TRUE(a.until_room([](Room const& r) { return r.locked; }));
    auto b = Member::start(base, code, "KKKKKKKK", clock);
    auto gone = b.until<RoomDisconnectedEvent>();
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->message, "This room is locked.");
}

TEST_F(RoomServerTest, StalePlanImportIsRefusedWithItsRequestId) {
    auto code = create_room();
    auto a = Member::start(base, code, "LLLLLLLL", clock);
    ASSERT_TRUE(a.until<RoomSnapshotEvent>());
    a.link.ops.send(chat("moves the seq"));
    ASSERT_TRUE(a.until_room([](Room const& r) { return r.seq == 1; }));
    a.link.ops.send(PlanImportOp{"req-7", 0, {}});
    auto error = a.until<RoomErrorEvent>();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->request_id, "req-7");
}

// Members send a claim, acknowledgement or delivery with the request's id
// alone; the server stamps who and when, so each step shows in both rooms.
TEST_F(RoomServerTest, RequestStepsSentByIdAreStampedByTheServer) {
    auto [code, a, b] = room_with_request("RRRRRRRR", "SSSSSSSS");
    ASSERT_FALSE(HasFailure());

    auto step = [](Room const& r) -> SupplyRequest const* {
        auto it = r.requests.find("request-1");
        return it == r.requests.end() ? nullptr : &it->second;
    };
    b.link.ops.send(ReqClaimOp{"request-1", std::nullopt, std::nullopt});
    auto claimed =
        a.until_room([&](Room const& r) { return step(r) && step(r)->status == RequestStatus::Claimed; });
    ASSERT_TRUE(claimed) << "A never saw B's claim";
    EXPECT_EQ(step(claimed->room)->claimedBy, "SSSSSSSS");
    EXPECT_GT(step(claimed->room)->claimedTs.value_or(0), 0);

    a.link.ops.send(ReqAckOp{"request-1", std::nullopt, std::nullopt});
    auto acknowledged = b.until_room([&](Room const& r) { return step(r) && step(r)->acknowledgedTs; });
    ASSERT_TRUE(acknowledged) << "B never saw A's acknowledgement";
    EXPECT_EQ(step(acknowledged->room)->acknowledgedBy, "RRRRRRRR");

    b.link.ops.send(ReqDeliverOp{"request-1", std::nullopt});
    for (auto* member : {&a, &b}) {
        auto delivered = member->until_room(
            [&](Room const& r) { return step(r) && step(r)->status == RequestStatus::Delivered; });
        ASSERT_TRUE(delivered) << "a member never saw the delivery";
        EXPECT_GE(step(delivered->room)->deliveredTs.value_or(0),
                  step(delivered->room)->claimedTs.value_or(1));
    }
}

// The room socket over TLS, against the test CA: the certificate is checked
// against the trusted CAs and the host name, and the session token rides in
// the hello.
// A server that names something else than the member id as a batch's
// author: every operation it applied is still known as applied, so after a
// drop none of them is sent again or reported lost.
TEST_F(RoomServerTest, OperationsAreConfirmedWhateverTheBatchNamesAsTheirAuthor) {
    auto code = create_room();
    auto a = Member::start(base, code, "KKKKKKKK", clock);
    ASSERT_TRUE(a.until<RoomSnapshotEvent>());
    fault(R"({"kind":"author","by":"the server","persist":true})");
    MarkerShape marker;
    marker.id = "marker-1";
    marker.at = {10, 20};
    SupplyRequest request;
    request.id = "request-1";
    request.at = {5, 5};
    MemberSetOp view;
    view.view = MemberView::Logistics;
    std::vector<Op> const sent = {ShapePutOp{marker},
                                  ReqPutOp{request},
                                  ReqClaimOp{"request-1", "x", 1},
                                  view,
                                  ChatOp{"with an id", "line-1"},
                                  ChatOp{"without one", std::nullopt}};
    for (auto const& op : sent)
        a.link.ops.send(op);
    auto const applied = a.until_room([](Room const& r) { return r.chat.size() == 2; });
    ASSERT_TRUE(applied);
    EXPECT_EQ(call(http::Method::Post, "/__control/rooms/" + code + "/drop").status, 204);
    auto lost = a.lost_through_reconnect(*clock);
    ASSERT_TRUE(lost);
    EXPECT_EQ(*lost, std::vector<RoomLostOp>{});
    EXPECT_EQ(op_tags_of(code, a, applied->you),
              (std::vector<std::string>{"shape.put", "req.put", "req.claim", "member.set", "chat", "chat"}));
}

// Another member's claim or acknowledgement of the same request, or its own
// view set to the one we asked for, reaches us while ours is still on its
// way, and then ours is lost with the connection. That copy comes in the
// other member's batch, so ours is still unconfirmed at the drop, also when
// both members go by the same display name, and the next snapshot decides:
// our view, which the room does not show, goes again; a claim or an
// acknowledgement the room shows under the other member's name is reported
// lost; one under the name both share is the room's already.
TEST_F(RoomServerTest, AnotherMembersIdenticalOperationConfirmsNoneOfOurs) {
    struct Case {
        char const* tag;
        Op op;
        bool (*shows_theirs)(Room const&, std::string const& other_id, std::string const& other_name);
        // The report, when the names differ, and what the server received
        // from us in all.
        char const* report_apart;
        std::vector<std::string> received;
    };
    MemberSetOp view;
    view.view = MemberView::Logistics;
    std::string const dropped =
        " was not confirmed before the connection dropped; check the room before sending it again.";
    Case const cases[] = {
        {"req.claim",
         ReqClaimOp{"request-1", std::nullopt, std::nullopt},
         [](Room const& r, std::string const&, std::string const& name) {
             auto const* request = request_1(r);
             return request && request->claimedBy == name;
         },
         "The claim of the AMMO request",
         {"req.put", "req.claim"}},
        {"req.ack",
         ReqAckOp{"request-1", std::nullopt, std::nullopt},
         [](Room const& r, std::string const&, std::string const& name) {
             auto const* request = request_1(r);
             return request && request->acknowledgedBy == name && request->acknowledgedTs;
         },
         "The acknowledgement of the AMMO request",
         {"req.put", "req.ack"}},
        {"member.set",
         view,
         [](Room const& r, std::string const& id, std::string const&) {
             auto it = r.members.find(id);
             return it != r.members.end() && it->second.view == MemberView::Logistics;
         },
         nullptr,
         {"req.put", "member.set", "member.set"}},
    };
    for (std::optional<std::string> const& shared_name :
         {std::optional<std::string>(), std::optional<std::string>("Hawk")}) {
        for (auto const& c : cases) {
            SCOPED_TRACE(std::string(c.tag) + (shared_name ? ", one name for both" : ", names apart"));
            auto [code, a, b] = room_with_request("AAAAAAAA", "BBBBBBBB", shared_name);
            ASSERT_FALSE(HasFailure());
            std::string const other_name = shared_name.value_or("BBBBBBBB");

            // Ours reaches the server, which forgets it; theirs is applied and
            // reaches us.
            fault(R"({"kind":"lose","code":")" + code + R"("})");
            std::size_t const before = frames(code).size();
            a.link.ops.send(c.op);
            ASSERT_GT(frames(code, before + 1).size(), before) << "our operation never reached the server";
            b.link.ops.send(c.op);
            auto const seen =
                a.until_room([&](Room const& r) { return c.shows_theirs(r, "BBBBBBBB", other_name); });
            ASSERT_TRUE(seen);

            EXPECT_EQ(call(http::Method::Post, "/__control/rooms/" + code + "/drop").status, 204);
            auto lost = a.lost_through_reconnect(*clock);
            ASSERT_TRUE(lost);
            std::vector<std::string> reports;
            for (auto const& op : *lost)
                reports.push_back(room_lost_action_text(op, &seen->room));
            std::vector<std::string> want;
            if (c.report_apart && !shared_name)
                want.push_back(c.report_apart + dropped);
            EXPECT_EQ(reports, want);
            EXPECT_EQ(op_tags_of(code, a, seen->you), c.received);
        }
    }
}

// Our own batches still confirm what we sent when another member goes by our
// name: after a drop, nothing of it goes again or is reported lost.
TEST_F(RoomServerTest, OurBatchesConfirmOursBesideAMemberOfTheSameName) {
    auto [code, a, b] = room_with_request("AAAAAAAA", "BBBBBBBB", "Hawk");
    ASSERT_FALSE(HasFailure());
    b.link.ops.send(chat("from the other Hawk"));
    ASSERT_TRUE(a.until_room([](Room const& r) { return r.chat.size() == 1; }));
    for (Op const& op : {Op{ReqClaimOp{"request-1", std::nullopt, std::nullopt}},
                         Op{ReqAckOp{"request-1", std::nullopt, std::nullopt}}, chat("from us")})
        a.link.ops.send(op);
    auto const applied = a.until_room([](Room const& r) {
        auto const* request = request_1(r);
        return request && request->acknowledgedTs && r.chat.size() == 2;
    });
    ASSERT_TRUE(applied);
    EXPECT_EQ(call(http::Method::Post, "/__control/rooms/" + code + "/drop").status, 204);
    auto lost = a.lost_through_reconnect(*clock);
    ASSERT_TRUE(lost);
    EXPECT_EQ(*lost, std::vector<RoomLostOp>{});
    EXPECT_EQ(op_tags_of(code, a, applied->you),
              (std::vector<std::string>{"req.put", "req.claim", "req.ack", "chat"}));
}

TEST(RoomServerTls, WssTrustsTheTestCaAndChecksTheHostName) {
    auto tls_service = [](std::string bind) {
        dev::ServiceOptions options;
        options.listen.bind = std::move(bind);
        options.listen.control = true;
        options.listen.tls_cert = std::filesystem::path(ROOST_TEST_CA_DIR) / "server.pem";
        options.listen.tls_key = std::filesystem::path(ROOST_TEST_CA_DIR) / "server.key";
        auto made = dev::DevService::create(options);
        EXPECT_TRUE(made) << (made ? "" : made.error());
        if (made)
            (*made)->start();
        return made ? std::move(*made) : nullptr;
    };
    auto ca = std::filesystem::path(ROOST_TEST_CA_DIR) / "ca.pem";
    auto service = tls_service("127.0.0.1");
    ASSERT_TRUE(service);
    std::string const plain = service->http_origin();
    std::string const https = "https://" + plain.substr(std::string_view("http://").size());
    auto client = MUST(http::Client::create({.total_timeout = 10s}));
    auto room = MUST(client->send(http::Request::with_json(http::Method::Post, plain + "/api/rooms",
                                                           R"({"map":null,"team":"Wolves"})")));
    std::string const code = MUST(json::decode_text<json::Value>(room.body)).find("code")->as_string();
    auto account = MUST(client->send(http::Request::with_json(
        http::Method::Post, plain + "/__control/accounts", R"({"sid":"76561190000000042","name":"Tls"})")));
    std::string const token = MUST(json::decode_text<json::Value>(account.body)).find("token")->as_string();

    auto clock = std::make_shared<ManualRoomClock>();
    auto start = [&](std::string const& base, std::optional<std::filesystem::path> extra) {
        auto started =
            room_socket_thread_start(base, code, "UUUUUUUU", "Tls", token, {clock, std::move(extra)});
        EXPECT_TRUE(started);
        return Member{std::move(*started)};
    };
    auto trusted = start(https, ca);
    auto snapshot = trusted.until<RoomSnapshotEvent>();
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->you, "acct-76561190000000042");
    auto frames = MUST(json::decode_text<json::Value>(
        MUST(client->send(http::Request::get(plain + "/__control/rooms/frames?code=" + code))).body));
    ASSERT_FALSE(frames.as_array().empty());
    EXPECT_NE(frames.as_array()[0].find("text")->as_string().find(R"("token":")" + token + R"(")"),
              std::string::npos);

    // Without the test CA the system store knows no such issuer.
    auto untrusted = start(https, std::nullopt);
    auto refused = untrusted.until<RoomDisconnectedEvent>();
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->message.starts_with("connect: ")) << refused->message;
    EXPECT_NE(refused->message.find("certificate verify failed"), std::string::npos) << refused->message;

    // A certificate for other names than the one dialled is refused too.
    auto elsewhere = tls_service("127.0.0.3");
    ASSERT_TRUE(elsewhere);
    std::string const other =
        "https://" + elsewhere->http_origin().substr(std::string_view("http://").size());
    auto mismatched = start(other, ca);
    auto wrong_name = mismatched.until<RoomDisconnectedEvent>();
    ASSERT_TRUE(wrong_name);
    EXPECT_TRUE(wrong_name->message.starts_with("connect: ")) << wrong_name->message;
    EXPECT_NE(wrong_name->message.find("certificate verify failed"), std::string::npos)
        << wrong_name->message;
}

std::string encoded(Room const& room) {
    std::string out;
    json::Writer w(out, room_json_write_options());
    room_encode_room(room, w);
    return out;
}

// A member's room as the server would write it. The server stamps `touched`
// on every batch, but only a snapshot carries it: a member's copy has the
// time of its last snapshot.
std::string encoded_as(Room room, std::string const& server_text) {
    auto server = room_wire_decode_room(MUST(json::decode_text<json::Value>(server_text)));
    if (server)
        room.touched = server->touched;
    return encoded(room);
}

// What the silence swallowed of A's operations, against a room that B went
// on changing meanwhile: A's connection notices the silence, the network
// comes back, and the next snapshot decides what goes again. Each row is a
// room of its own; the room then holds what the row expects, with this many
// of A's operations reported lost.
TEST_F(RoomServerTest, WhatTheSilenceSwallowedGoesAgainOnlyWhereTheRoomStillLacksIt) {
    auto marker = [](std::string id, double x) {
        MarkerShape m;
        m.id = std::move(id);
        m.at = {x, 0.5};
        m.marker = MarkerKind::Rally;
        m.ts = 1;
        return Op{ShapePutOp{m}};
    };
    auto shape_at = [](Room const& r, std::string const& id) -> std::optional<double> {
        auto it = r.shapes.find(id);
        if (it == r.shapes.end())
            return std::nullopt;
        return std::get<MarkerShape>(it->second).at.x;
    };
    auto lines = [](Room const& r, std::string const& id) {
        return std::ranges::count_if(r.chat, [&](ChatMsg const& line) { return line.clientId == id; });
    };
    struct Case {
        char const* what;
        // A's, confirmed before the silence.
        std::vector<Op> before;
        // A's, sent into the silence.
        std::vector<Op> silent;
        // B's, applied meanwhile.
        std::vector<Op> theirs;
        std::function<bool(Room const&)> holds;
        std::size_t lost;
    };
    Case const cases[] = {
        {"a marker placed in the silence goes again",
         {},
         {marker("m-new", 0.3)},
         {ChatOp{"meanwhile", "b-1"}},
         [&](Room const& r) { return shape_at(r, "m-new") == 0.3; },
         0},
        {"a marker placed and removed in the silence stays removed",
         {},
         {marker("m-gone", 0.3), ShapeDelOp{"m-gone"}},
         {},
         [&](Room const& r) { return !r.shapes.contains("m-gone"); },
         0},
        {"a marker moved twice in the silence ends where it was moved last",
         {marker("m-twice", 0.1)},
         {marker("m-twice", 0.2), marker("m-twice", 0.3)},
         {},
         [&](Room const& r) { return shape_at(r, "m-twice") == 0.3; },
         0},
        {"a line sent again by a Retry in the silence is in the room once",
         {},
         {ChatOp{"hold the bridge", "c-hold"}, ChatOp{"hold the bridge", "c-hold"}},
         {},
         [&](Room const& r) { return lines(r, "c-hold") == 1; },
         0},
        {"a marker moved in the silence that B removed stays removed",
         {marker("m-theirs", 0.1)},
         {marker("m-theirs", 0.6)},
         {ShapeDelOp{"m-theirs"}},
         [&](Room const& r) { return !r.shapes.contains("m-theirs"); },
         1},
        {"a map A chose in the silence gives way to the one B chose",
         {},
         {MapSetOp{MapName::Ozeti}},
         {MapSetOp{MapName::Bakurani}},
         [](Room const& r) { return r.map == MapName::Bakurani; },
         1},
    };
    int row = 0;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        ++row;
        auto const code = create_room();
        std::string const cid = fmt::format("SILENT{:02}", row);
        auto a_clock = std::make_shared<ManualRoomClock>();
        auto a = Member::start(base, code, cid, a_clock);
        auto b = Member::start(base, code, fmt::format("OTHER{:03}", row), other_clock);
        ASSERT_TRUE(a.until<RoomSnapshotEvent>());
        ASSERT_TRUE(b.until<RoomSnapshotEvent>());
        for (auto const& op : c.before)
            a.link.ops.send(op);
        op_tags_of(code, a, cid);
        ASSERT_TRUE(b.until_room([&](Room const& r) { return r.seq == c.before.size() + 1; }));

        fault(fmt::format(R"({{"kind":"silent","cid":"{}"}})", cid));
        for (auto const& op : c.silent)
            a.link.ops.send(op);
        for (auto const& op : c.theirs)
            b.link.ops.send(op);
        auto const seq = c.before.size() + 1 + c.theirs.size();
        if (!c.theirs.empty()) {
            ASSERT_TRUE(b.until_room([&](Room const& r) { return r.seq == seq; }));
        }
        // Two ping periods without a word, then the network is back.
        ASSERT_TRUE(a_clock->wait_for_pending(RoomTimerKind::Ping, room_ping_interval, 10s));
        a_clock->advance(room_ping_interval);
        a_clock->advance(room_ping_interval);
        std::size_t lost = 0;
        for (;;) {
            auto event = a.next();
            ASSERT_TRUE(event) << "the silence was never noticed";
            if (auto const* s = std::get_if<RoomStatusEvent>(&*event); s && s->status == RoomStatus::Offline)
                break;
        }
        EXPECT_EQ(call(http::Method::Delete, "/__control/rooms/faults").status, 204);
        auto const delay = a_clock->wait_for_pending(RoomTimerKind::Reconnect, 10s);
        ASSERT_TRUE(delay);
        a_clock->advance(*delay);
        for (;;) {
            auto event = a.next();
            ASSERT_TRUE(event) << "never back";
            if (auto const* report = std::get_if<RoomLostEvent>(&*event))
                lost += report->ops.size();
            if (std::holds_alternative<RoomSnapshotEvent>(*event))
                break;
        }
        // Everything A sends again has arrived once its next line has.
        op_tags_of(code, a, cid);
        auto const server = room_wire_decode_room(
            MUST(json::decode_text<json::Value>(call(http::Method::Get, "/__control/rooms/" + code).body)));
        ASSERT_TRUE(server);
        EXPECT_TRUE(c.holds(*server)) << call(http::Method::Get, "/__control/rooms/" + code).body;
        EXPECT_EQ(lost, c.lost);
    }
}

// Many operations from two members, neither more than a wave of lines ahead
// of the other, while the server drops the sender's connection every 37
// operations, twenty times, with lines still unread or unanswered at each
// drop: both rooms end equal to the server's; every line reaches the server
// exactly once, the ones a drop swallowed sent again after the next snapshot
// and the ones it applied never; nothing is reported lost.
TEST_F(RoomServerTest, OperationsSurviveDropsExactlyOnce) {
    constexpr int kEach = 500;
    constexpr int kDrops = 20;
    auto code = create_room();
    auto a = Member::start(base, code, "MMMMMMMM", clock);
    auto b = Member::start(base, code, "NNNNNNNN", clock);
    ASSERT_TRUE(a.until<RoomSnapshotEvent>());
    ASSERT_TRUE(b.until<RoomSnapshotEvent>());
    fault(R"({"kind":"drop","everyOps":37,"times":)" + std::to_string(kDrops) + "}");
    // Lets each reconnect happen as soon as its delay starts, and counts them.
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::condition_variable changed;
    std::thread ticker([&] {
        while (!stop) {
            if (auto left = clock->wait_for_pending(RoomTimerKind::Reconnect, 100ms)) {
                clock->advance(*left);
                std::lock_guard lock(mutex);
                changed.notify_all();
            }
        }
    });
    // Counted from the delays started, not from the ticker's steps: both
    // members' delays can start before the ticker moves, and one step then
    // ends both.
    auto reconnect_delays_started = [&] {
        return static_cast<int>(clock->started(RoomTimerKind::Reconnect).size());
    };
    auto line = [](std::string id) { return ChatOp{id, id}; };
    auto drops_done = [&] {
        // No drop is left to come after this, and every reconnect has
        // happened; the last lines cannot be lost.
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 30s, [&] {
            return reconnect_delays_started() == kDrops &&
                   !clock->wait_for_pending(RoomTimerKind::Reconnect, 0ms);
        });
    };

    struct Seen {
        std::size_t reports = 0;
        std::optional<Room> room;
        // Every chat line the member applied or was given, by its sender's id.
        std::map<std::string, std::set<std::string>> lines;
        std::string failure;
    };
    std::mutex client_mutex;
    auto server_room = [&] {
        std::lock_guard lock(client_mutex);
        return call(http::Method::Get, "/__control/rooms/" + code).body;
    };
    auto next = [](Member& m, Seen& seen) {
        auto event = m.link.events.receive_for(10s);
        if (!event)
            return false;
        if (auto* e = std::get_if<RoomLostEvent>(&*event))
            seen.reports += e->ops.size();
        if (auto* ops = std::get_if<RoomOpsEvent>(&*event))
            for (auto const& op : ops->ops)
                if (auto const* msg = std::get_if<ChatMsgOp>(&op))
                    seen.lines[msg->msg.clientId.value_or("")].insert(msg->msg.id);
        if (auto* s = std::get_if<RoomSnapshotEvent>(&*event)) {
            for (auto const& msg : s->room.chat)
                seen.lines[msg.clientId.value_or("")].insert(msg.id);
            seen.room = std::move(s->room);
        }
        return true;
    };
    // The waves each member has finished, and whether it has stopped
    // sending: a member starts a wave only once the other has finished the
    // one before it. The room keeps only its newest lines, and a member that
    // is away while the other sends more than that cannot tell from the next
    // snapshot whether what the drop left of its own arrived, so reports it
    // rather than send it twice.
    std::mutex pace_mutex;
    std::condition_variable paced;
    int waves_done[2] = {0, 0};
    bool stopped[2] = {false, false};
    auto wave_done = [&](int self, int waves, bool stop) {
        std::lock_guard lock(pace_mutex);
        waves_done[self] = waves;
        stopped[self] = stopped[self] || stop;
        paced.notify_all();
    };
    auto other_reached = [&](int self, int waves) {
        std::unique_lock lock(pace_mutex);
        return paced.wait_for(lock, 10s, [&] { return waves_done[1 - self] >= waves || stopped[1 - self]; });
    };
    // Ten lines at a time: the next ten go once these are in the room or
    // reported, so that a drop loses a few, not the whole backlog.
    auto run = [&](Member& m, char tag, Seen& seen) {
        constexpr int kWave = 10;
        int const self = tag == 'a' ? 0 : 1;
        struct Stop {
            std::function<void()> done;
            ~Stop() { done(); }
        } const stop{[&] { wave_done(self, kEach / kWave, true); }};
        for (int first = 0; first < kEach; first += kWave) {
            if (!other_reached(self, first / kWave - 1)) {
                seen.failure = "wave " + std::to_string(first) + " waited for the other member in vain";
                return;
            }
            std::size_t const reports = seen.reports;
            for (int i = first; i < first + kWave; ++i)
                m.link.ops.send(line(tag + std::to_string(i)));
            for (;;) {
                std::size_t in = 0;
                for (int i = first; i < first + kWave; ++i)
                    in += seen.lines.contains(tag + std::to_string(i));
                if (in + (seen.reports - reports) >= kWave)
                    break;
                if (!next(m, seen)) {
                    seen.failure = "wave " + std::to_string(first) + " neither applied nor reported";
                    return;
                }
            }
            wave_done(self, first / kWave + 1, false);
        }
        if (!drops_done()) {
            seen.failure = "only " + std::to_string(reconnect_delays_started()) + " drops";
            return;
        }
        std::string const end = std::string(1, tag) + "-end";
        m.link.ops.send(line(end));
        // Done once both ends are in and the member holds the server's room.
        while (!(seen.lines.contains("a-end") && seen.lines.contains("b-end") && seen.room && [&] {
            auto const server = server_room();
            return encoded_as(*seen.room, server) == server;
        }()))
            if (!next(m, seen)) {
                seen.failure = "never settled on the server's room";
                return;
            }
    };
    Seen sa, sb;
    std::thread ta([&] { run(a, 'a', sa); });
    std::thread tb([&] { run(b, 'b', sb); });
    ta.join();
    tb.join();
    stop = true;
    ticker.join();
    ASSERT_EQ(sa.failure, "");
    ASSERT_EQ(sb.failure, "");
    auto const final_room = server_room();
    EXPECT_EQ(encoded_as(*sa.room, final_room), final_room);
    EXPECT_EQ(encoded_as(*sb.room, final_room), final_room);
    EXPECT_EQ(call(http::Method::Get, "/__control/rooms/faults").body, "[]") << "not every drop happened";
    EXPECT_EQ(clock->started(RoomTimerKind::Reconnect).size(), static_cast<std::size_t>(kDrops));

    std::map<std::string, int> received;
    for (auto const& text : frames(code))
        if (text.starts_with(R"({"t":"op")"))
            received[MUST(json::decode_text<json::Value>(text)).find("op")->find("clientId")->as_string()] +=
                1;
    for (auto const& [id, times] : received)
        EXPECT_EQ(times, 1) << id << " reached the server twice";
    for (auto const* seen : {&sa, &sb})
        for (auto const& [id, ids] : seen->lines)
            EXPECT_EQ(ids.size(), 1u) << id << " applied under two lines";
    for (auto const& [tag, seen] : {std::pair{'a', &sa}, std::pair{'b', &sb}}) {
        std::size_t missing = 0;
        for (int i = 0; i < kEach; ++i)
            missing += !received.contains(tag + std::to_string(i));
        EXPECT_EQ(missing, 0u) << tag;
        EXPECT_EQ(seen->reports, 0u) << tag;
    }
    // One batch for every line the server took, and nothing else.
    EXPECT_EQ(sa.room->seq, received.size());
}

} // namespace
} // namespace roost
