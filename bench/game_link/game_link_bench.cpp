// The game-account link as the Account page drives it: `game_link_start`
// through the real dispatcher in the headless shell, then `game_link_status`
// polled until the attempt has ended Linked, against dev-service on loopback
// (in this process) as the game backend and the web service, with this
// program's own executable as the Steam ticket helper and the stand-in Steam
// library. The queue lets the attempt in at once, so nothing waits.
//
// The baseline, measured in the same run and in alternating batches: the
// link's six requests (health, shard, queue entry, authentication, link
// intent, link) sent bare with one HTTP client, plus two runs of the own
// executable with "--steam-ticket x", which ends at once with code 12. Those
// two runs are also reported on their own (`helper_runs_us`). `ratio` is the
// link over the baseline; the goal is at most 2.
//
// The cancel: from `game_link_cancel`, while the flow waits on a request the
// service holds, to the first status with `busy` false; against a bare
// condition-variable wake-up of another thread in the same run
// (`cancel_ratio`, goal at most 300).

#include "app/dispatcher.hpp"
#include "app/game_link/game_link_commands.hpp"
#include "base/json.hpp"
#include "base/try.hpp"
#include "bench/support/batches.hpp"
#include "desktop-core/service.hpp"
#include "shell/headless_shell.hpp"
#include "tools/dev-service/service.hpp"

#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <mutex>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using namespace roost;
using Clock = std::chrono::steady_clock;

constexpr char const* kOwner = "76561190000000001";

[[noreturn]] void fail(std::string const& why) {
    std::fprintf(stderr, "bench_game_link: %s\n", why.c_str());
    std::exit(1);
}

std::string text_of(json::Value const& value, std::string_view key) {
    auto const* member = value.find(key);
    return member && member->is_string() ? member->as_string() : std::string();
}

struct Rig {
    std::unique_ptr<dev::DevService> service;
    HeadlessShell shell;
    AsyncRuntime runtime{AsyncRuntime::Sizes{2, 1}};
    Dispatcher dispatcher{runtime, {}};
    std::shared_ptr<DesktopState> desktop;
    std::shared_ptr<GameLinkRuntime> link;
    std::unique_ptr<http::Client> bare;
    std::string token;
    std::string origin;
    std::string social_origin;
    std::filesystem::path dir;

    Rig() {
        char folder[] = "/tmp/roost-bench-game-link-XXXXXX";
        if (!mkdtemp(folder))
            fail("no temporary folder");
        dir = folder;
        ::setenv("BASTION_DATA_DIR", folder, 1);
        ::unsetenv("ROOST_STEAM_STUB_CONFIG");
        auto made = dev::DevService::create(dev::ServiceOptions{.listen = {.control = true}});
        if (!made)
            fail(made.error());
        service = std::move(*made);
        service->start();
        origin = service->http_origin();
        social_origin = "http://localhost:" + std::to_string(service->port());
        auto& accounts = service->context().accounts;
        (void)accounts.upsert({kOwner, "Roost Developer", std::nullopt});
        auto issued = accounts.issue_token(kOwner);
        if (!issued)
            fail("no token");
        token = issued->token;
        bare = MUST(http::Client::create());
        control("/__control/game", R"({"queue":{"position":0,"etaMs":0,"pollMs":15000,"admitAfter":0}})");

        // Steam runs, the game does not.
        std::filesystem::create_directories(dir / "proc" / "800");
        std::ofstream(dir / "proc" / "800" / "comm") << "steam\n";
        std::ofstream(dir / "proc" / "800" / "cmdline") << "steam";

        DesktopStartInput input;
        input.client_id = "benchlnk";
        input.service_base = origin;
        desktop = std::shared_ptr<DesktopState>(MUST(DesktopState::create(input)));
        {
            auto core = MUST(desktop->lock_desktop_core());
            core->account = SessionAccount{kOwner, "Roost Developer", std::nullopt, 4'102'444'800};
            core->session_token = token;
        }
        link = std::make_shared<GameLinkRuntime>();
        link->env.data_dir = dir;
        link->env.proc_root = dir / "proc";
        link->env.helper_executable = std::filesystem::path(ROOST_APP_BINARY);
        link->env.protocol_bases = GameLinkBases{origin, social_origin};
        link->spawn_task = [this](std::move_only_function<void()> task) { runtime.spawn(std::move(task)); };
        shell.manage(desktop);
        shell.manage(link);
        register_game_link_commands(dispatcher);
        shell.set_invoke_handler(dispatcher.invoke_handler());
    }

    std::string control(std::string const& path, std::string body, http::Method method = http::Method::Post) {
        auto request = body.empty() ? http::Request{.method = method, .url = origin + path}
                                    : http::Request::with_json(method, origin + path, std::move(body));
        auto answer = bare->send(request);
        if (!answer)
            fail("control " + path + ": " + answer.error().message);
        return answer->body;
    }

    json::Value call(std::string const& command, std::string const& args = "{}") {
        auto reply = shell.wait_reply(shell.invoke(command, args), std::chrono::seconds(60));
        if (!reply || reply->kind != ReplyKind::Resolve)
            fail(command + " failed: " + (reply ? reply->body : std::string("no answer")));
        return MUST(json::parse(reply->body));
    }

    // Polls the status until the attempt has ended; answers its state tag.
    std::string until_idle() {
        for (auto deadline = Clock::now() + std::chrono::seconds(60); Clock::now() < deadline;) {
            auto status = call("game_link_status");
            if (!status.find("busy")->as_bool())
                return text_of(*status.find("state"), "state");
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        fail("the attempt did not end");
    }

    void link_once() {
        call("game_link_start");
        if (auto state = until_idle(); state != "linked")
            fail("the attempt ended " + state + ": " + json::to_string(call("game_link_status")));
    }

    // The link's six requests, sent bare.
    void bare_requests() {
        auto send = [&](http::Request request, bool bearer) {
            if (bearer)
                request.bearer(token);
            auto answer = bare->send(request);
            if (!answer || answer->status != 200)
                fail("a bare request failed");
            return MUST(json::parse(answer->body));
        };
        auto post = [&](std::string url, std::string body, bool bearer) {
            return send(http::Request::with_json(http::Method::Post, std::move(url), std::move(body)),
                        bearer);
        };
        auto get = [&](std::string url, bool bearer) {
            return send(http::Request::get(std::move(url)), bearer);
        };
        (void)get(origin + "/api/v2/game/health", true);
        auto shard = text_of(get(origin + "/v1/info", false), "gameShardId");
        auto place = post(origin + "/v1/loginqueue/getinqueuev1", "{}", false);
        std::string ticket;
        for (unsigned char c : std::string("roost-steam-stub-ticket:") + kOwner)
            ticket += fmt::format("{:02x}", c);
        auto tokens =
            *post(social_origin + "/v1/account/authenticateorcreatev2",
                  json::to_string(json::Value(json::Object{{"gameShardId", shard},
                                                           {"loginQueuePassToken", text_of(place, "token")},
                                                           {"providerId", "STEAM"},
                                                           {"providerToken", ticket}})),
                  false)
                 .find("pragmaTokens");
        auto intent = post(origin + "/api/v2/game/link-intent", "", true);
        (void)post(origin + "/api/v2/game/link",
                   json::to_string(json::Value(
                       json::Object{{"attemptId", text_of(intent, "attemptId")},
                                    {"pragmaGameToken", text_of(tokens, "pragmaGameToken")},
                                    {"pragmaSocialToken", text_of(tokens, "pragmaSocialToken")}})),
                   true);
    }

    static void helper_run() {
        std::string program = ROOST_APP_BINARY, flag = "--steam-ticket", extra = "x";
        char* argv[] = {program.data(), flag.data(), extra.data(), nullptr};
        pid_t pid = -1;
        if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0)
            fail("no helper run");
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 12)
            fail("the helper run did not end with 12");
    }

    // From the cancel to the first status that is no longer busy, while the
    // flow waits on a held backend request.
    double cancel_once() {
        auto rule = MUST(json::parse(control("/__control/faults", R"({"path":"/v1/info","hold":true})")));
        auto id = text_of(rule, "id");
        call("game_link_start");
        for (auto deadline = Clock::now() + std::chrono::seconds(60);; std::this_thread::yield()) {
            if (Clock::now() > deadline)
                fail("the request was never held");
            if (control("/__control/faults/" + id, "", http::Method::Get).find("\"held\":1") !=
                std::string::npos)
                break;
        }
        auto const start = Clock::now();
        call("game_link_cancel");
        for (;;) {
            auto status = call("game_link_status");
            if (!status.find("busy")->as_bool())
                break;
        }
        double const took = std::chrono::duration<double>(Clock::now() - start).count();
        control("/__control/faults", "", http::Method::Delete);
        return took;
    }
};

// How long another thread takes to wake from a condition variable.
double cv_wake_once() {
    std::mutex mutex;
    std::condition_variable cv;
    bool ready = false, waiting = false;
    Clock::time_point woke;
    std::thread waiter([&] {
        std::unique_lock lock(mutex);
        waiting = true;
        cv.notify_all();
        cv.wait(lock, [&] { return ready; });
        woke = Clock::now();
    });
    {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return waiting; });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Clock::time_point start;
    {
        std::lock_guard lock(mutex);
        ready = true;
        start = Clock::now();
    }
    cv.notify_one();
    waiter.join();
    return std::chrono::duration<double>(woke - start).count();
}

using bench::median;
using bench::seconds_per_call;

Rig& rig() {
    static Rig instance;
    return instance;
}

void BM_LinkAdmittedAtOnce(benchmark::State& state) {
    auto& r = rig();
    for (int i = 0; i < 3; ++i) {
        r.link_once();
        r.bare_requests();
        Rig::helper_run();
    }
    constexpr int kBatch = 5;
    std::vector<double> links, bares, helpers;
    for (auto _ : state) {
        double link = seconds_per_call([&] { r.link_once(); }, kBatch);
        double bare = seconds_per_call([&] { r.bare_requests(); }, kBatch);
        double helper = seconds_per_call(
            [&] {
                Rig::helper_run();
                Rig::helper_run();
            },
            kBatch);
        links.push_back(link);
        bares.push_back(bare);
        helpers.push_back(helper);
        state.SetIterationTime(link);
    }
    double const link = median(links);
    double const baseline = median(bares) + median(helpers);
    state.counters["link_us"] = link * 1e6;
    state.counters["bare_requests_us"] = median(bares) * 1e6;
    state.counters["helper_runs_us"] = median(helpers) * 1e6;
    state.counters["ratio"] = link / baseline;
}
BENCHMARK(BM_LinkAdmittedAtOnce)->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);

void BM_CancelOfAHeldLink(benchmark::State& state) {
    auto& r = rig();
    std::vector<double> cancels, wakes;
    for (auto _ : state) {
        double cancel = r.cancel_once();
        std::vector<double> batch;
        for (int i = 0; i < 9; ++i)
            batch.push_back(cv_wake_once());
        cancels.push_back(cancel);
        wakes.push_back(median(batch));
        state.SetIterationTime(cancel);
    }
    state.counters["cancel_us"] = median(cancels) * 1e6;
    state.counters["cv_wake_us"] = median(wakes) * 1e6;
    state.counters["cancel_ratio"] = median(cancels) / median(wakes);
}
BENCHMARK(BM_CancelOfAHeldLink)->UseManualTime()->Iterations(15)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
