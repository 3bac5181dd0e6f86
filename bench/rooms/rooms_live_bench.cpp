// One room operation from a member's command to the other member's page, over
// loopback: A's `roost_room_apply` (dispatcher, core, op channel, A's room
// connection), the room server's ordering and broadcast, B's room
// connection, B's event pump and publication, until B's `roost://room` holds
// the change (the time of B's emission, where the page's listener hears it).
// The command is synchronous: A's own publication and answer run on the
// calling thread while the operation is on its way to B. The operation gives
// one text shape a new text, so the room stays the same size however many
// iterations run: one shape, or (argument 1) a full room with the whole chat
// history it keeps and a hundred markers, whose every publication writes it
// all. Both members are full cores behind headless
// shells, as in the tests; the room server is dev-service's, in this process.
//
// The baseline is a raw WebSocket echo round trip through the same
// dev-service (its /ws/echo route, on the same single network thread), timed
// in the same run: the operation crosses the loopback twice as well (A to the
// server, the server to B).
// The machine is shared, and its load changes from one second to the next:
// an echo is timed right before each operation, so that both medians come
// from the same moments. vs_echo: the median operation over the median echo
// of those pairs (goal at most 3).
//
// Two rows time a network that goes silent under a member, against a
// dev-service of their own (its control endpoint keeps a log of every frame,
// which the rows above must not pay for) whose "silent" fault keeps the
// member's sockets open and neither reads nor answers them; the member pings
// every second here, in real time. BM_SilentSocketToOffline: from the moment
// the socket goes silent to the member's page showing "offline", as a ratio
// to the ping period (goal at most 2.5). BM_NetworkReturnToSnapshot: from the
// network's return to the page's next online room view, as a ratio to a
// fresh join of the same room timed in the same run. The return comes while
// an attempt to reconnect waits for its answer, and the network has lost
// that attempt's packets (the worst case: its kernel would retry it only
// much later): the attempt ends at its own connect limit and the next one
// goes through (goal: within 15 s; `max_s` shows that no attempt was left
// hanging past its limit).

#include "app/dispatcher.hpp"
#include "app/rooms/room_commands.hpp"
#include "app/settings/settings.hpp"
#include "base/http.hpp"
#include "base/json_decode.hpp"
#include "base/try.hpp"
#include "desktop-core/rooms/room_core.hpp"
#include "shell/headless_shell.hpp"
#include "tools/dev-service/service.hpp"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace roost;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace beast = boost::beast;

double median(std::vector<double> values) {
    std::ranges::sort(values);
    return values.empty() ? 0.0 : values[values.size() / 2];
}

[[noreturn]] void fail(std::string const& why) {
    std::fprintf(stderr, "bench_rooms_live: %s\n", why.c_str());
    std::exit(1);
}

struct Member {
    HeadlessShell shell;
    AsyncRuntime runtime{AsyncRuntime::Sizes{3, 1}};
    Dispatcher dispatcher{runtime, DispatcherOptions{}};
    std::shared_ptr<DesktopState> desktop;
    std::shared_ptr<SettingsState> settings = std::make_shared<SettingsState>(settings_default());

    // What the page has last seen, and when it was emitted, for the waiting side.
    std::mutex mutex;
    std::condition_variable changed;
    std::string last_view;
    Clock::time_point last_at;

    Member(std::string const& base, std::string const& cid, RoomSocketOptions sockets = {}) {
        DesktopStartInput input;
        input.client_id = cid;
        input.service_base = base;
        desktop = std::shared_ptr<DesktopState>(MUST(DesktopState::create(input)));
        MUST(desktop->lock_desktop_core())->room_socket = std::move(sockets);
        shell.manage(desktop);
        shell.manage(settings);
        shell.set_invoke_handler(dispatcher.invoke_handler());
        register_room_commands(dispatcher);
        shell.listen("roost://room", [this](std::string_view text) {
            {
                std::lock_guard lock(mutex);
                last_view.assign(text);
                last_at = Clock::now();
            }
            changed.notify_all();
        });
    }
    ~Member() {
        (void)call("roost_room_leave");
        runtime.join();
    }

    HeadlessShell::Reply call(std::string const& command, std::string const& args = "{}") {
        auto reply = shell.wait_reply(shell.invoke(command, args), 30s);
        if (!reply)
            fail(command + " was not answered");
        return *reply;
    }

    // Waits (watchdog 30 s) until the page's newest room view contains
    // `needle`; answers when that view was emitted.
    Clock::time_point wait_view(std::string_view needle) {
        std::unique_lock lock(mutex);
        if (!changed.wait_for(lock, 30s, [&] { return last_view.find(needle) != std::string::npos; }))
            fail(fmt::format("no room view with {}", needle));
        return last_at;
    }
};

struct Rig {
    std::filesystem::path data;
    std::unique_ptr<dev::DevService> service;
    std::unique_ptr<Member> a;
    std::unique_ptr<Member> b;

    Rig() {
        char dir[] = "/tmp/roost-bench-rooms-XXXXXX";
        if (!mkdtemp(dir))
            fail("no temporary folder");
        data = dir;
        ::setenv("BASTION_DATA_DIR", data.c_str(), 1);
        dev::ServiceOptions options;
        // One network thread: on two, the stand-in hands a member's batch
        // from the thread that read it to the other one to write it to the
        // other member, a hand-over that the echo, answered where it was
        // read, never pays. Measured side by side: the echo is the same on
        // one thread as on two, and the operation a quarter shorter.
        options.listen.threads = 1;
        auto made = dev::DevService::create(options);
        if (!made)
            fail(made.error());
        service = std::move(*made);
        service->start();
        a = std::make_unique<Member>(service->http_origin(), "BENCHAAA");
        b = std::make_unique<Member>(service->http_origin(), "BENCHBBB");
        auto created = a->call("roost_room_create", R"({"team":"Bench","callsign":"Ace"})");
        auto view = json::decode_text<json::Value>(created.body);
        if (created.kind != ReplyKind::Resolve || !view || !view->find("code"))
            fail("create: " + created.body);
        std::string const code = view->find("code")->as_string();
        a->wait_view(R"("state":"online")");
        if (b->call("roost_room_join", R"({"code":")" + code + R"(","callsign":"Bee"})").kind !=
            ReplyKind::Resolve)
            fail("join");
        b->wait_view(R"("state":"online")");
    }
    ~Rig() {
        b.reset();
        a.reset();
        service.reset();
        std::error_code ignored;
        std::filesystem::remove_all(data, ignored);
    }

    static Rig& get() {
        static Rig rig;
        return rig;
    }
};

// The rig of the two silence rows: a dev-service with its control endpoint,
// a member whose network goes silent (pinging every second) and the room it
// is in.
struct SilenceRig {
    static constexpr auto ping = 1s;
    std::unique_ptr<dev::DevService> service;
    std::unique_ptr<http::Client> control;
    std::unique_ptr<Member> member;
    std::string code;
    int joins = 0;

    SilenceRig() {
        (void)Rig::get(); // its data folder
        dev::ServiceOptions options;
        options.listen.threads = 1;
        options.listen.control = true;
        auto made = dev::DevService::create(options);
        if (!made)
            fail(made.error());
        service = std::move(*made);
        service->start();
        auto client = http::Client::create({.total_timeout = 30s});
        if (!client)
            fail("no control client");
        control = std::move(*client);
        RoomSocketOptions sockets;
        sockets.ping_interval = ping;
        member = std::make_unique<Member>(service->http_origin(), "SILENTAA", sockets);
        auto created = member->call("roost_room_create", R"({"team":"Bench","callsign":"Ace"})");
        auto view = json::decode_text<json::Value>(created.body);
        if (created.kind != ReplyKind::Resolve || !view || !view->find("code"))
            fail("create: " + created.body);
        code = view->find("code")->as_string();
        member->wait_view(R"("state":"online")");
    }
    ~SilenceRig() {
        member.reset();
        service.reset();
    }

    std::string call(http::Method method, std::string const& path, std::string body = "") {
        std::string const url = service->http_origin() + path;
        auto request = body.empty() ? http::Request{.method = method, .url = url}
                                    : http::Request::with_json(method, url, std::move(body));
        auto answer = control->send(request);
        if (!answer || answer->status >= 300)
            fail("control " + path + (answer ? ": " + answer->body : std::string()));
        return answer->body;
    }

    // How many of the member's connections the silence has held so far.
    std::uint64_t held() {
        auto value = json::decode_text<json::Value>(call(http::Method::Get, "/__control/rooms/faults"));
        if (!value || !value->is_array() || value->as_array().empty())
            return 0;
        return MUST(json::decode_value<std::uint64_t>(*value->as_array().front().find("hits")));
    }

    void silence() {
        member->shell.clear_events();
        call(http::Method::Post, "/__control/rooms/faults",
             R"({"kind":"silent","cid":"SILENTAA","loseAttempts":true})");
    }
    void restore() { call(http::Method::Delete, "/__control/rooms/faults"); }

    // Seconds from a join command to the joiner's first online room view.
    double fresh_join() {
        Member joiner(service->http_origin(), fmt::format("JOINER{:02}", joins++));
        auto const start = Clock::now();
        if (joiner.call("roost_room_join", R"({"code":")" + code + R"(","callsign":"Bee"})").kind !=
            ReplyKind::Resolve)
            fail("join");
        return std::chrono::duration<double>(joiner.wait_view(R"("state":"online")") - start).count();
    }

    static SilenceRig& get() {
        static SilenceRig rig;
        return rig;
    }
};

// Seconds from A's command to B's page, one operation at a time.
double op_to_peer_once(int n) {
    auto& rig = Rig::get();
    std::string const text = fmt::format("bench-{}", n);
    auto const start = Clock::now();
    auto const call = rig.a->shell.invoke(
        "roost_room_apply",
        R"({"op":{"op":"shape.put","shape":{"kind":"text","id":"t","at":[0.5,0.5],"text":")" + text +
            R"(","color":"#f5e8c9","by":"","ts":0}}})");
    // Up to B's emission, not to this thread's wake-up: this thread ran A's
    // command, and could not look before A's own publication was done.
    auto const seconds =
        std::chrono::duration<double>(rig.b->wait_view(R"("text":")" + text + R"(")") - start).count();
    auto reply = rig.a->shell.wait_reply(call, 30s);
    if (!reply || reply->kind != ReplyKind::Resolve)
        fail("apply: " + (reply ? reply->body : std::string("no answer")));
    // A hears its own operation back too: that work is done before the
    // next echo is timed, so that the echo does not share the machine with
    // the operation's tail.
    rig.a->wait_view(R"("text":")" + text + R"(")");
    rig.a->shell.clear_events();
    rig.b->shell.clear_events();
    return seconds;
}

// Seconds for one text frame to /ws/echo and back, on one open connection.
class Echo {
public:
    Echo() : m_ws(m_io) {
        auto& rig = Rig::get();
        boost::asio::ip::tcp::resolver resolver(m_io);
        auto const endpoints = resolver.resolve(rig.service->address(), std::to_string(rig.service->port()));
        beast::get_lowest_layer(m_ws).connect(endpoints);
        m_ws.handshake(rig.service->address() + ":" + std::to_string(rig.service->port()), "/ws/echo");
        m_ws.text(true);
    }

    double once(int n) {
        // About the size of an operation frame.
        std::string const frame = fmt::format(
            R"({{"t":"op","op":{{"op":"shape.put","shape":{{"kind":"text","id":"t","at":[0.5,0.5],"text":"bench-{}",)"
            R"("color":"#f5e8c9","by":"","ts":0}}}}}})",
            n);
        auto const start = Clock::now();
        m_ws.write(boost::asio::buffer(frame));
        m_buffer.consume(m_buffer.size());
        m_ws.read(m_buffer);
        auto const seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (beast::buffers_to_string(m_buffer.data()) != frame)
            fail("the echo changed the frame");
        return seconds;
    }

private:
    boost::asio::io_context m_io;
    beast::websocket::stream<beast::tcp_stream> m_ws;
    beast::flat_buffer m_buffer;
};

void BM_WsEchoRoundTrip(benchmark::State& state) {
    Echo echo;
    int n = 0;
    std::vector<double> samples;
    for (auto _ : state) {
        samples.push_back(echo.once(n++));
        state.SetIterationTime(samples.back());
    }
    state.counters["median_us"] = median(std::move(samples)) * 1e6;
}

// Fills the room as a long evening does: the whole chat history it keeps,
// and a hundred markers on the map.
void fill_room() {
    auto& rig = Rig::get();
    for (int i = 0; i < 200; ++i)
        (void)rig.a->call(
            "roost_room_apply",
            fmt::format(R"({{"op":{{"op":"chat","text":"line {} of the evening's chat"}}}})", i));
    for (int i = 0; i < 100; ++i)
        (void)rig.a->call(
            "roost_room_apply",
            fmt::format(
                R"({{"op":{{"op":"shape.put","shape":{{"kind":"marker","id":"m{}","at":[0.{},0.5],"marker":"rally","label":"RP {}","by":"","ts":1}}}}}})",
                i, i, i));
    rig.b->wait_view(R"("id":"m99")");
    rig.a->shell.clear_events();
    rig.b->shell.clear_events();
}

// Each iteration times one echo, then one operation; the iteration's time
// is the operation's.
void BM_OpFromCommandToPeerRoom(benchmark::State& state) {
    if (state.range(0) != 0) {
        static bool const filled = (fill_room(), true);
        (void)filled;
    }
    static Echo echo;
    static int n = 1'000'000;
    std::vector<double> ops;
    std::vector<double> echoes;
    for (auto _ : state) {
        echoes.push_back(echo.once(n));
        ops.push_back(op_to_peer_once(n++));
        state.SetIterationTime(ops.back());
    }
    double const op = median(std::move(ops));
    double const baseline = median(std::move(echoes));
    state.counters["median_us"] = op * 1e6;
    state.counters["echo_median_us"] = baseline * 1e6;
    if (baseline > 0)
        state.counters["vs_echo"] = op / baseline;
}

// Each iteration silences the member's network and times the page's
// "offline"; the network comes back before the next.
void BM_SilentSocketToOffline(benchmark::State& state) {
    auto& rig = SilenceRig::get();
    std::vector<double> samples;
    for (auto _ : state) {
        rig.silence();
        auto const start = Clock::now();
        auto const offline = rig.member->wait_view(R"("state":"offline")");
        samples.push_back(std::chrono::duration<double>(offline - start).count());
        state.SetIterationTime(samples.back());
        rig.restore();
        rig.member->wait_view(R"("state":"online")");
    }
    double const seconds = median(std::move(samples));
    state.counters["median_s"] = seconds;
    state.counters["vs_ping"] = seconds / std::chrono::duration<double>(SilenceRig::ping).count();
}

// Each iteration silences the network until the member is offline and a new
// attempt of its is under way (held by the silence), then brings it back and
// times the next online view. A fresh join of the same room is timed beside
// each.
void BM_NetworkReturnToSnapshot(benchmark::State& state) {
    auto& rig = SilenceRig::get();
    std::vector<double> returns;
    std::vector<double> joins;
    double longest = 0;
    for (auto _ : state) {
        joins.push_back(rig.fresh_join());
        rig.silence();
        rig.member->wait_view(R"("state":"offline")");
        rig.member->shell.clear_events();
        // The live connection was the first held; a second is an attempt.
        for (auto const deadline = Clock::now() + 30s; rig.held() < 2;) {
            if (Clock::now() > deadline)
                fail("no reconnect attempt during the silence");
            std::this_thread::sleep_for(5ms);
        }
        auto const start = Clock::now();
        rig.restore();
        auto const online = rig.member->wait_view(R"("state":"online")");
        returns.push_back(std::chrono::duration<double>(online - start).count());
        state.SetIterationTime(returns.back());
        longest = std::max(longest, returns.back());
    }
    double const back = median(std::move(returns));
    double const join = median(std::move(joins));
    state.counters["median_s"] = back;
    state.counters["join_median_s"] = join;
    state.counters["max_s"] = longest;
    state.counters["limit_s"] = std::chrono::duration<double>(room_connect_limit).count();
    if (join > 0)
        state.counters["vs_fresh_join"] = back / join;
}

} // namespace

BENCHMARK(BM_WsEchoRoundTrip)->UseManualTime()->Unit(benchmark::kMicrosecond);
// 0: a room with one shape; 1: a full room (registered last: it stays full).
BENCHMARK(BM_OpFromCommandToPeerRoom)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
// A few seconds each: a handful of iterations.
BENCHMARK(BM_SilentSocketToOffline)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NetworkReturnToSnapshot)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
