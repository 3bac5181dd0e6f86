// Opening room voice as the Bastion page does it: `roost_room_voice` for a
// TeamSpeak channel through the real dispatcher in the headless shell, from
// the call until its answer is in, against dev-service on loopback (in this
// process), with the caller a member of a room of its room server.
//
// The baseline, measured in the same run and in alternating batches: the same
// POST sent bare with base/http and the voice client's settings, plus one
// no-op asynchronous command through the same dispatcher. `ratio` is the
// command over that baseline; the goal is at most 1.25. The same POST made on
// a worker of the runtime, where the command makes its own, is beside it
// (`ratio_worker_post`).

#include "app/dispatcher.hpp"
#include "app/social/social_client.hpp"
#include "app/voice/voice_commands.hpp"
#include "app/voice/voice_state.hpp"
#include "base/json_decode.hpp"
#include "base/try.hpp"
#include "desktop-core/service.hpp"
#include "shell/headless_shell.hpp"
#include "tools/dev-service/service.hpp"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace roost;
using Clock = std::chrono::steady_clock;

constexpr char const* kSid = "76561190000000801";
constexpr char const* kTeamSpeak =
    R"({"host":"ts.example.org","queryPort":443,"queryScheme":"https","apiKey":"bench-key","virtualServerId":1,)"
    R"("joinHost":"ts.example.org","joinPort":9987})";

[[noreturn]] void fail(std::string const& why) {
    std::fprintf(stderr, "bench_voice: %s\n", why.c_str());
    std::exit(1);
}

struct Rig {
    std::unique_ptr<dev::DevService> service;
    boost::asio::io_context io;
    std::unique_ptr<boost::beast::websocket::stream<boost::asio::ip::tcp::socket>> member;
    HeadlessShell shell;
    AsyncRuntime runtime{AsyncRuntime::Sizes{2, 1}};
    Dispatcher dispatcher{runtime, {}};
    std::shared_ptr<DesktopState> desktop;
    std::shared_ptr<VoiceState> voice;
    std::string token;
    std::string code;
    std::string args;

    Rig() {
        char dir[] = "/tmp/roost-bench-voice-XXXXXX";
        if (!mkdtemp(dir))
            fail("no temporary folder");
        ::setenv("BASTION_DATA_DIR", dir, 1);
        auto made = dev::DevService::create(dev::ServiceOptions{});
        if (!made)
            fail(made.error());
        service = std::move(*made);
        service->start();
        auto& accounts = service->context().accounts;
        (void)accounts.upsert({kSid, "Kestrel", std::nullopt});
        auto issued = accounts.issue_token(kSid);
        if (!issued)
            fail("no token");
        token = issued->token;
        voice = MUST(voice_state_new());

        auto room = send(http::Method::Post, "/api/rooms", R"({"map":null,"team":"Wolves"})");
        code = MUST(json::decode_text<json::Value>(room)).find("code")->as_string();
        (void)send(http::Method::Put, "/api/v2/voice/servers/teamspeak", kTeamSpeak);
        join_room();
        args = R"({"code":")" + code + R"(","scope":"room","provider":"teamspeak"})";

        DesktopStartInput input;
        input.client_id = "benchvce";
        input.service_base = service->http_origin();
        desktop = std::shared_ptr<DesktopState>(MUST(DesktopState::create(input)));
        {
            auto core = MUST(desktop->lock_desktop_core());
            core->account = SessionAccount{kSid, "Kestrel", std::nullopt, 4'102'444'800};
            core->session_token = token;
        }
        shell.manage(desktop);
        shell.manage(voice);
        shell.manage(MUST(discord_state_new()));
        register_voice_commands(dispatcher);
        // A no-op under an asynchronous name this rig leaves free.
        dispatcher.add("roost_lfg_list", [](CommandArgs&) -> CommandResult { return std::string("null"); });
        shell.set_invoke_handler(dispatcher.invoke_handler());
        if (bare_post().find("ts3server://") == std::string::npos)
            fail("the channel did not open");
    }

    std::string send(http::Method method, std::string const& path, std::string const& body) {
        auto request = social_build_request(method, service->http_origin() + path, token,
                                            MUST(json::decode_text<json::Value>(body)));
        auto answer = social_send_for_body(voice->client(), request);
        if (!answer)
            fail(path + ": " + answer.error().message);
        return std::move(*answer);
    }

    // The caller joins the room on a socket of the rig's own and stays.
    void join_room() {
        namespace net = boost::asio;
        member = std::make_unique<boost::beast::websocket::stream<net::ip::tcp::socket>>(io);
        member->next_layer().connect(
            net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"), service->port()));
        member->handshake("127.0.0.1:" + std::to_string(service->port()), "/ws/" + code);
        member->write(
            net::buffer(R"({"t":"hello","cid":"bench","name":"Kestrel","token":")" + token + R"("})"));
        boost::beast::flat_buffer buffer;
        member->read(buffer);
    }

    std::string bare_post() {
        return send(http::Method::Post, "/api/v2/rooms/" + code + "/voice",
                    R"({"provider":"teamspeak","scope":"room"})");
    }

    void room_voice() {
        auto reply = shell.wait_reply(shell.invoke("roost_room_voice", args), std::chrono::seconds(20));
        if (!reply || reply->kind != ReplyKind::Resolve)
            fail("roost_room_voice failed: " + (reply ? reply->body : std::string("no answer")));
    }

    // The same POST where the command makes its own: on a worker of the runtime.
    void worker_post() {
        std::promise<void> done;
        runtime.spawn([&] {
            (void)bare_post();
            done.set_value();
        });
        done.get_future().wait();
    }

    void no_op() {
        auto reply = shell.wait_reply(shell.invoke("roost_lfg_list"), std::chrono::seconds(20));
        if (!reply || reply->kind != ReplyKind::Resolve)
            fail("the no-op command failed");
    }
};

template <typename F>
double seconds_per_call(F&& call, int calls) {
    auto const start = Clock::now();
    for (int i = 0; i < calls; ++i)
        call();
    return std::chrono::duration<double>(Clock::now() - start).count() / calls;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void BM_RoomVoiceTeamSpeak(benchmark::State& state) {
    static Rig rig;
    constexpr int kBatch = 40;
    for (int i = 0; i < 20; ++i) {
        rig.room_voice();
        (void)rig.bare_post();
        rig.no_op();
    }
    std::vector<double> commands, posts, worker_posts, no_ops;
    for (auto _ : state) {
        // Batches take turns, so that both sides meet the same machine.
        double command = seconds_per_call([&] { rig.room_voice(); }, kBatch);
        double post = seconds_per_call([&] { (void)rig.bare_post(); }, kBatch);
        double worker_post = seconds_per_call([&] { rig.worker_post(); }, kBatch);
        double no_op = seconds_per_call([&] { rig.no_op(); }, kBatch);
        worker_posts.push_back(worker_post);
        commands.push_back(command);
        posts.push_back(post);
        no_ops.push_back(no_op);
        state.SetIterationTime(command);
    }
    double const command = median(commands);
    double const baseline = median(posts) + median(no_ops);
    state.counters["room_voice_us"] = command * 1e6;
    state.counters["post_us"] = median(posts) * 1e6;
    state.counters["no_op_us"] = median(no_ops) * 1e6;
    state.counters["ratio"] = command / baseline;
    // Against the POST made on a worker thread, where the command's runs.
    state.counters["worker_post_us"] = median(worker_posts) * 1e6;
    state.counters["ratio_worker_post"] = command / (median(worker_posts) + median(no_ops));
}
BENCHMARK(BM_RoomVoiceTeamSpeak)->UseManualTime()->Iterations(15)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
