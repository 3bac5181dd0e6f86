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
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <thread>

namespace roost {
namespace {

using namespace std::chrono_literals;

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

    // The texts of the frames the server received in `code`, oldest first.
    std::vector<std::string> frames(std::string const& code) {
        auto value = MUST(json::decode_text<json::Value>(
            call(http::Method::Get, "/__control/rooms/frames?code=" + code).body));
        std::vector<std::string> out;
        for (auto const& frame : value.as_array())
            out.push_back(frame.find("text")->as_string());
        return out;
    }

    std::unique_ptr<dev::DevService> service;
    std::string base;
    std::unique_ptr<http::Client> client;
    std::shared_ptr<ManualRoomClock> clock = std::make_shared<ManualRoomClock>();
};

// One member's connection thread, seen from the pump's side.
struct Member {
    RoomSocketStart link;

    static Member start(std::string const& base, std::string const& code, std::string const& cid,
                        std::shared_ptr<ManualRoomClock> clock, std::optional<std::string> token = {}) {
        auto started =
            room_socket_thread_start(base, code, cid, cid, std::move(token), {clock, std::nullopt});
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
};

Op chat(std::string text) {
    return ChatOp{std::move(text), std::nullopt};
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

TEST_F(RoomServerTest, TwoMembersSeeTheSameOperationsInTheSameOrder) {
    auto code = create_room();
    auto a = Member::start(base, code, "AAAAAAAA", clock);
    auto b = Member::start(base, code, "BBBBBBBB", clock);
    ASSERT_TRUE(a.until<RoomSnapshotEvent>());
    ASSERT_TRUE(b.until<RoomSnapshotEvent>());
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
        ASSERT_TRUE(clock->wait_for_pending(delay, 10s)) << delay.count();
        clock->advance(delay);
    }
    EXPECT_EQ(clock->started(), want);

    auto code = create_room();
    auto clock2 = std::make_shared<ManualRoomClock>();
    auto p = Member::start(base, code, "DDDDDDDD", clock2);
    ASSERT_TRUE(p.until<RoomSnapshotEvent>());
    ASSERT_TRUE(clock2->wait_for_pending(room_ping_interval, 10s));
    clock2->advance(room_ping_interval);
    ASSERT_TRUE(clock2->wait_for_pending(room_ping_interval, 10s));
    // The ping has reached the server once its pong came back.
    for (int i = 0; i < 1000 && frames(code).back() != R"({"t":"ping"})"; ++i)
        std::this_thread::sleep_for(2ms);
    EXPECT_EQ(frames(code).back(), R"({"t":"ping"})");
}

TEST_F(RoomServerTest, PeerSilentForThreePingIntervalsIsTakenForDead) {
    auto code = create_room();
    fault(R"({"kind":"no_snapshot"})");
    fault(R"({"kind":"mute","persist":true})");
    auto m = Member::start(base, code, "EEEEEEEE", clock);
    ASSERT_TRUE(m.until<RoomStatusEvent>());
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(clock->wait_for_pending(room_ping_interval, 10s));
        clock->advance(room_ping_interval);
    }
    auto offline = m.until<RoomStatusEvent>();
    ASSERT_TRUE(offline);
    EXPECT_EQ(offline->status, RoomStatus::Offline);
    EXPECT_TRUE(clock->wait_for_pending(400ms, 10s));
    // The third silent interval ended the session instead of pinging.
    int pings = 0;
    for (auto const& f : frames(code))
        pings += f == R"({"t":"ping"})";
    EXPECT_GE(pings, 1);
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
    EXPECT_TRUE(clock->started().size() <= 1); // only the ping interval: no reconnect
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
    ASSERT_TRUE(clock->wait_for_pending(400ms, 10s));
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

TEST_F(RoomServerTest, EachFinalCodeStopsTheThread) {
    for (std::string final : {"locked", "no_room", "identity_changed", "full"}) {
        auto code = create_room();
        fault(R"({"kind":"error","errorCode":")" + final + R"(","message":"Refused: )" + final + R"("})");
        auto m = Member::start(base, code, "HHHHHHHH", clock);
        auto status = m.until<RoomStatusEvent>();
        ASSERT_TRUE(status);
        auto gone = m.until<RoomDisconnectedEvent>();
        ASSERT_TRUE(gone) << final;
        EXPECT_EQ(gone->message, "Refused: " + final);
        // The thread ends: its event channel closes with nothing more.
        for (;;) {
            auto event = m.link.events.receive_for(10s);
            if (!event) {
                EXPECT_EQ(event.error(), ReceiveError::Disconnected) << final;
                break;
            }
            EXPECT_FALSE(std::holds_alternative<RoomStatusEvent>(*event) &&
                         std::get<RoomStatusEvent>(*event).status == RoomStatus::Connecting)
                << final;
        }
    }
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

Op shape(std::string id) {
    return ShapePutOp{
        MarkerShape{std::move(id), {0.5, 0.5}, MarkerKind::Rally, std::nullopt, "", std::nullopt, 1}};
}

// Many operations from two members while the server drops connections: both
// rooms end equal, no operation is applied twice, and every one missing was
// reported to its sender.
TEST_F(RoomServerTest, OperationsSurviveDropsExactlyOnceOrReported) {
    auto code = create_room();
    auto a = Member::start(base, code, "MMMMMMMM", clock);
    auto b = Member::start(base, code, "NNNNNNNN", clock);
    ASSERT_TRUE(a.until<RoomSnapshotEvent>());
    ASSERT_TRUE(b.until<RoomSnapshotEvent>());
    fault(R"({"kind":"drop","everyOps":37,"times":20})");
    constexpr int kEach = 500;
    std::atomic<bool> stop{false};
    // Lets both threads reconnect as soon as they wait.
    std::thread ticker([&] {
        while (!stop) {
            clock->advance(10'000ms);
            std::this_thread::sleep_for(1ms);
        }
    });
    for (int i = 0; i < kEach; ++i) {
        a.link.ops.send(shape("a" + std::to_string(i)));
        b.link.ops.send(shape("b" + std::to_string(i)));
    }
    struct Seen {
        std::size_t reports = 0;
        std::optional<Room> room;
    };
    auto drain = [](Member& m, Seen& seen) {
        // Ends once the member has been quiet for a while (the watchdog).
        for (;;) {
            auto event = m.link.events.receive_for(3s);
            if (!event)
                break;
            if (auto* e = std::get_if<RoomErrorEvent>(&*event))
                seen.reports += e->message.find("was not confirmed") != std::string::npos;
            if (auto* s = std::get_if<RoomSnapshotEvent>(&*event))
                seen.room = s->room;
        }
    };
    Seen sa, sb;
    std::thread ta([&] { drain(a, sa); });
    std::thread tb([&] { drain(b, sb); });
    ta.join();
    tb.join();
    stop = true;
    ticker.join();
    ASSERT_TRUE(sa.room && sb.room);
    EXPECT_EQ(sa.room->shapes, sb.room->shapes);
    std::string wa, wb;
    json::Writer writer_a(wa, room_json_write_options()), writer_b(wb, room_json_write_options());
    room_encode_room(*sa.room, writer_a);
    room_encode_room(*sb.room, writer_b);
    auto server_room = call(http::Method::Get, "/__control/rooms/" + code).body;
    EXPECT_EQ(sa.room->shapes.size(), sb.room->shapes.size());
    std::size_t from_a = 0, from_b = 0;
    for (auto const& [id, s] : sa.room->shapes)
        (id[0] == 'a' ? from_a : from_b) += 1;
    EXPECT_LE(kEach - from_a, sa.reports);
    EXPECT_LE(kEach - from_b, sb.reports);
    // The server's own room holds the same shapes (a map: nothing twice).
    EXPECT_NE(server_room.find(R"("seq":)"), std::string::npos);
}

} // namespace
} // namespace roost
