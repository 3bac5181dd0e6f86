// One cycle of the background social refresh as a listed player meets it:
// the refresh task's own thread in the headless shell, from the moment its
// wait ends until `roost://social` is out, against dev-service on loopback
// (in this process). The world: 50 players on the first roster page, 100
// Steam friends (loaded once at the start, not due again), 20 invitations
// in each box. A cycle renews the lease, reloads the first page, the
// details of everyone shown and both boxes, all at once.
//
// The baseline, measured in the same run and in alternating batches: one
// bare `GET /health` round trip through the same social client to the same
// service. `ratio` is the cycle over that; the goal is at most 6.
//
// Beside it, the cycle's own requests sent bare, all at once on as many
// threads, through the same client and read by the same readers (the first
// roster page, the details of everyone shown, the friends' details, the
// heartbeat of the same lease and both boxes): `requests_us`, and
// `x_requests`, the cycle over them. What the cycle adds to its requests
// (reading the state, storing the answers, the view and its event) is the
// part of the figure that is the program's own.

#include "app/events.hpp"
#include "app/settings/settings.hpp"
#include "app/social/social_client.hpp"
#include "app/social/social_directory.hpp"
#include "app/social/social_invites.hpp"
#include "app/social/social_presence.hpp"
#include "app/social/social_refresh.hpp"
#include "app/social/social_state.hpp"
#include "base/json_decode.hpp"
#include "base/time.hpp"
#include "base/try.hpp"
#include "desktop-core/service.hpp"
#include "shell/headless_shell.hpp"
#include "tools/dev-service/service.hpp"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace roost;
using Clock = std::chrono::steady_clock;

constexpr char const* kReader = "76561190000000801";
constexpr int kRoster = 50;
constexpr int kFriends = 100;
constexpr int kInvites = 20;

[[noreturn]] void fail(std::string const& why) {
    std::fprintf(stderr, "bench_social: %s\n", why.c_str());
    std::exit(1);
}

// The id of the n-th generated player of the stand-in's world.
std::string generated_id(int n) {
    return fmt::format("7656119{:010}", 8'000'000'000ULL + std::uint64_t(n));
}

struct Rig {
    std::unique_ptr<dev::DevService> service;
    ManualMonotonicClock monotonic;
    HeadlessShell shell;
    std::jthread ui;
    std::shared_ptr<DesktopState> desktop;
    std::shared_ptr<SocialState> social;
    std::string token;
    std::string origin;
    // What a cycle asks of the service: the ids of everyone shown, the friends'.
    std::vector<std::string> detail_ids;
    std::vector<std::string> friend_ids;
    std::string lease_id;
    std::uint64_t epoch = 0;
    RequestFanOut fan_out{5};

    Rig() {
        char dir[] = "/tmp/roost-bench-social-XXXXXX";
        if (!mkdtemp(dir))
            fail("no temporary folder");
        ::setenv("BASTION_DATA_DIR", dir, 1);
        dev::ServiceOptions options;
        options.listen.control = true;
        // A thread for each request a cycle sends at once, as a real service
        // answers them side by side.
        options.listen.threads = 8;
        auto made = dev::DevService::create(options);
        if (!made)
            fail(made.error());
        service = std::move(*made);
        service->start();
        origin = service->http_origin();
        auto& accounts = service->context().accounts;
        (void)accounts.upsert({kReader, "Marrow", std::nullopt});
        auto issued = accounts.issue_token(kReader);
        if (!issued)
            fail("no token");
        token = issued->token;
        social = MUST(social_state_new(SocialStateOptions{
            .http = {}, .clocks = SocialClocks{.monotonic = &monotonic, .sleeper = &monotonic}}));
        seed_world();

        DesktopStartInput input;
        input.client_id = "benchsoc";
        input.service_base = origin;
        desktop = std::shared_ptr<DesktopState>(MUST(DesktopState::create(input)));
        {
            auto core = MUST(desktop->lock_desktop_core());
            core->account = SessionAccount{kReader, "Marrow", std::nullopt, 4'102'444'800};
            core->session_token = token;
            core->account_generation = 3;
        }
        shell.manage(desktop);
        shell.manage(social);
        shell.manage(std::make_shared<SettingsState>(settings_default()));
        // The window questions of the loop go to the UI thread.
        ui = std::jthread([this] { shell.run(); });
        start_social_refresh_task(shell);
        // The first cycle takes the lease and loads the friends; the next
        // one finds the player's own invitations as a listed player.
        for (int i = 0; i < 2; ++i)
            (void)cycle();
        auto view = json::decode_text<json::Value>(shell.events_named("roost://social").back().payload);
        if (!view || !view->is_object())
            fail("the cycle's view is no object");
        auto items = [&](char const* page) {
            auto const* at = view->find(page);
            auto const* list = at ? at->find("items") : nullptr;
            return list && list->is_array() ? int(list->as_array().size()) : -1;
        };
        if (items("roster") < kRoster || items("friends") != kFriends || items("incoming") != kInvites ||
            items("outgoing") != kInvites)
            fail(fmt::format("the world is not as seeded: roster {}, friends {}, incoming {}, outgoing {}",
                             items("roster"), items("friends"), items("incoming"), items("outgoing")));
        auto presence = social->presence.lock();
        for (auto const& player : presence->roster.items)
            detail_ids.push_back(player.id);
        for (auto const& entry : presence->friends.items) {
            detail_ids.push_back(entry.id);
            friend_ids.push_back(entry.id);
        }
        std::sort(detail_ids.begin(), detail_ids.end());
        detail_ids.erase(std::unique(detail_ids.begin(), detail_ids.end()), detail_ids.end());
        if (!presence->lease_id || !presence->epoch)
            fail("the player is not listed");
        lease_id = *presence->lease_id;
        epoch = *presence->epoch;
    }

    ~Rig() {
        stop_social_refresh_task(shell);
        shell.exit(0);
    }

    std::string send(http::Method method, std::string const& path, std::string const& as,
                     std::optional<std::string> body) {
        auto request = social_build_request(method, origin + path, as,
                                            body ? std::optional(MUST(json::decode_text<json::Value>(*body)))
                                                 : std::nullopt);
        auto answer = social_send_for_body(social->social_client(), request);
        if (!answer)
            fail(fmt::format("{} {}: {}", http::to_string(method), path, answer.error().message));
        return std::move(*answer);
    }

    // Listed players, friends, one room and twenty invitations each way.
    void seed_world() {
        // Invitations outlive the run.
        send(http::Method::Post, "/__control/social", token,
             fmt::format(R"({{"generatePlayers":{},"inviteLifetimeMs":86400000}})", kRoster + kInvites));
        std::string friends;
        for (int i = 0; i < kFriends; ++i)
            friends += fmt::format(R"({}{{"id":"{}","name":"Friend {:03}","steamState":{}}})", i ? "," : "",
                                   generated_id(i), i + 1, i % 3 == 0 ? 0 : 1);
        send(http::Method::Post, "/__control/social", token,
             fmt::format(R"({{"friends":{{"of":"{}","friends":[{}]}}}})", kReader, friends));
        auto room = MUST(json::decode_text<json::Value>(
            send(http::Method::Post, "/api/rooms", token, R"({"map":"bakurani","team":"blue"})")));
        std::string const code = room.find("code")->as_string();

        // Each account needs a live lease to invite; the reader's own is
        // overtaken by the app's first heartbeat.
        auto lease = [&](std::string const& as, std::string const& id) {
            send(http::Method::Put, "/api/v2/presence", as,
                 fmt::format(R"({{"epoch":1,"leaseId":"{}","rapid":true,"status":"available"}})", id));
        };
        lease(token, "bench-reader-lease-0000");
        auto invite = [&](std::string const& as, std::string const& lease_id, std::string const& to, int n) {
            send(http::Method::Post, "/api/v2/presence/invites", as,
                 fmt::format(
                     R"({{"idempotencyKey":"bench-{}","leaseId":"{}","recipientId":"{}","roomCode":"{}"}})",
                     n, lease_id, to, code));
        };
        auto& accounts = service->context().accounts;
        for (int i = 0; i < kInvites; ++i) {
            std::string sid = fmt::format("76561190000000{:03}", 850 + i);
            (void)accounts.upsert({sid, fmt::format("Sender {:02}", i + 1), std::nullopt});
            auto sender = accounts.issue_token(sid);
            if (!sender)
                fail("no sender token");
            std::string lease_id = fmt::format("bench-sender-lease-{:04}", i);
            lease(sender->token, lease_id);
            invite(sender->token, lease_id, kReader, i);
            invite(token, "bench-reader-lease-0000", generated_id(kRoster + i), 100 + i);
        }
    }

    // Ends the loop's current wait and answers the time until its view was out.
    double cycle() {
        if (!monotonic.wait_for_sleepers(1, std::chrono::seconds(30)))
            fail("the refresh loop never waited");
        {
            // Friends stay as loaded: never due within the bench.
            auto presence = social->presence.lock();
            if (presence->friends_requested_ms != 0)
                presence->friends_requested_ms = social->clocks.monotonic_ms();
        }
        shell.clear_events();
        auto started = monotonic.sleeps_started();
        auto const t0 = Clock::now();
        monotonic.advance(std::chrono::seconds(10));
        if (!shell.wait_for_events(event_names::kSocial, 1, std::chrono::seconds(20)))
            fail("no roost://social");
        auto const t1 = Clock::now();
        // The cycle is over once the loop waits again.
        for (auto deadline = Clock::now() + std::chrono::seconds(20);
             monotonic.sleeps_started() == started;) {
            if (Clock::now() > deadline)
                fail("the loop did not wait again");
            std::this_thread::yield();
        }
        return std::chrono::duration<double>(t1 - t0).count();
    }

    void bare_get() { (void)send(http::Method::Get, "/health", token, std::nullopt); }

    // The cycle's six requests at once, as the cycle sends them.
    void bare_requests() {
        auto& client = social->social_client();
        bool ok = true;
        std::function<void()> jobs[] = {
            [&] { ok &= load_roster_page(client, origin, token, std::nullopt).has_value(); },
            [&] { ok &= load_player_details(client, origin, token, detail_ids).has_value(); },
            [&] { ok &= load_player_details(client, origin, token, friend_ids).has_value(); },
            [&] {
                ok &= put_presence(client, origin, token, lease_id, "available", epoch, true).has_value();
            },
            [&] { ok &= list_invitations(client, origin, token, "incoming", std::nullopt).has_value(); },
            [&] { ok &= list_invitations(client, origin, token, "outgoing", std::nullopt).has_value(); },
        };
        fan_out.run(jobs);
        if (!ok)
            fail("a bare request failed");
    }
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void BM_RefreshCycle(benchmark::State& state) {
    static Rig rig;
    constexpr int kBatch = 10;
    for (int i = 0; i < 10; ++i) {
        (void)rig.cycle();
        rig.bare_get();
        rig.bare_requests();
    }
    std::vector<double> cycles, gets, requests;
    for (auto _ : state) {
        // Batches take turns, so that both sides meet the same machine.
        double cycle = 0;
        for (int i = 0; i < kBatch; ++i)
            cycle += rig.cycle();
        cycle /= kBatch;
        auto const start = Clock::now();
        for (int i = 0; i < kBatch; ++i)
            rig.bare_get();
        double get = std::chrono::duration<double>(Clock::now() - start).count() / kBatch;
        auto const sent = Clock::now();
        for (int i = 0; i < kBatch; ++i)
            rig.bare_requests();
        requests.push_back(std::chrono::duration<double>(Clock::now() - sent).count() / kBatch);
        cycles.push_back(cycle);
        gets.push_back(get);
        state.SetIterationTime(cycle);
    }
    state.counters["cycle_us"] = median(cycles) * 1e6;
    state.counters["health_get_us"] = median(gets) * 1e6;
    state.counters["ratio"] = median(cycles) / median(gets);
    state.counters["requests_us"] = median(requests) * 1e6;
    state.counters["x_requests"] = median(cycles) / median(requests);
}
BENCHMARK(BM_RefreshCycle)->UseManualTime()->Iterations(15)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
