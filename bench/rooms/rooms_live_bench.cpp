// One room operation from a member's command to the other member's page, over
// loopback: A's `roost_room_apply` (dispatcher, core, op channel, A's room
// connection), the room server's ordering and broadcast, B's room
// connection, B's event pump and publication, until B's `roost://room` holds
// the change. A's own answer comes after it has handed the operation on, and
// is not waited for in the timing. The operation gives one text shape a new
// text, so the room stays the same size however many iterations run. Both
// members are full cores behind headless shells, as in the tests; the room
// server is dev-service's, in this process.
//
// The baseline is a raw WebSocket echo round trip through the same
// dev-service (its /ws/echo route), timed in the same run: the operation
// crosses the loopback twice as well (A to the server, the server to B).
// vs_echo: the median operation over the median echo (goal at most 3).

#include "app/dispatcher.hpp"
#include "app/rooms/room_commands.hpp"
#include "app/settings/settings.hpp"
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
#include <unistd.h>
#include <vector>

namespace {

using namespace roost;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace beast = boost::beast;

constexpr int kWarmUp = 50;
constexpr int kSamples = 400;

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

    // What B's page has last seen, for the waiting side.
    std::mutex mutex;
    std::condition_variable changed;
    std::string last_view;

    Member(std::string const& base, std::string const& cid) {
        DesktopStartInput input;
        input.client_id = cid;
        input.service_base = base;
        desktop = std::shared_ptr<DesktopState>(MUST(DesktopState::create(input)));
        shell.manage(desktop);
        shell.manage(settings);
        shell.set_invoke_handler(dispatcher.invoke_handler());
        register_room_commands(dispatcher);
        shell.listen("roost://room", [this](std::string_view text) {
            {
                std::lock_guard lock(mutex);
                last_view.assign(text);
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

    // Waits (watchdog 30 s) until the page's newest room view contains `needle`.
    void wait_view(std::string_view needle) {
        std::unique_lock lock(mutex);
        if (!changed.wait_for(lock, 30s, [&] { return last_view.find(needle) != std::string::npos; }))
            fail(fmt::format("no room view with {}", needle));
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

// Seconds from A's command to B's page, one operation at a time.
double op_to_peer_once(int n) {
    auto& rig = Rig::get();
    std::string const text = fmt::format("bench-{}", n);
    auto const start = Clock::now();
    auto const call = rig.a->shell.invoke(
        "roost_room_apply",
        R"({"op":{"op":"shape.put","shape":{"kind":"text","id":"t","at":[0.5,0.5],"text":")" + text +
            R"(","color":"#f5e8c9","by":"","ts":0}}})");
    rig.b->wait_view(R"("text":")" + text + R"(")");
    auto const seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // A's own answer (its view of the room) is not on the way to B.
    auto reply = rig.a->shell.wait_reply(call, 30s);
    if (!reply || reply->kind != ReplyKind::Resolve)
        fail("apply: " + (reply ? reply->body : std::string("no answer")));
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

template <typename F>
double median_seconds(F once) {
    for (int i = 0; i < kWarmUp; ++i)
        once(i);
    std::vector<double> samples;
    samples.reserve(kSamples);
    for (int i = 0; i < kSamples; ++i)
        samples.push_back(once(kWarmUp + i));
    return median(std::move(samples));
}

double echo_seconds() {
    static double const seconds = [] {
        Echo echo;
        return median_seconds([&](int n) { return echo.once(n); });
    }();
    return seconds;
}

void BM_WsEchoRoundTrip(benchmark::State& state) {
    Echo echo;
    int n = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(echo.once(n++));
    state.counters["median_us"] = echo_seconds() * 1e6;
}

void BM_OpFromCommandToPeerRoom(benchmark::State& state) {
    double const echo = echo_seconds();
    static int n = 1'000'000;
    std::vector<double> samples;
    for (auto _ : state)
        samples.push_back(op_to_peer_once(n++));
    double const op = median(std::move(samples));
    state.counters["median_us"] = op * 1e6;
    if (echo > 0)
        state.counters["vs_echo"] = op / echo;
}

} // namespace

BENCHMARK(BM_WsEchoRoundTrip)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpFromCommandToPeerRoom)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
