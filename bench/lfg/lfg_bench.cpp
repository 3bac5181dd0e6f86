// Browsing squad posts as a page does it: `roost_lfg_list` of a full page of
// 60 posts through the real dispatcher in the headless shell, from the call
// until both its answer and its `roost://lfg` event are in, against
// dev-service on loopback (in this process).
//
// The baseline, measured in the same run and in alternating batches: a bare
// GET of the same URL through the same social client (the whole body read),
// plus one no-op command (`roost_app_version`) through the same dispatcher.
// `ratio` is the list over that baseline; the goal is at most 2. The same
// GET made on a worker of the runtime, where the command makes its own, is
// beside it (`ratio_worker_get`): on a busy machine a worker thread's large
// allocations cost page faults that the bench's own thread does not pay.

#include "app/dispatcher.hpp"
#include "app/events.hpp"
#include "app/social/social_client.hpp"
#include "app/social/social_state.hpp"
#include "app/squad_posts/lfg_commands.hpp"
#include "base/try.hpp"
#include "bench/support/batches.hpp"
#include "desktop-core/service.hpp"
#include "shell/headless_shell.hpp"
#include "tools/dev-service/service.hpp"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace roost;
using Clock = std::chrono::steady_clock;

constexpr char const* kOwner = "76561190000000701";
constexpr char const* kReader = "76561190000000702";
constexpr char const* kListArgs =
    R"({"view":"browse","filters":{"region":"Any","activity":"Any","micRequired":false},"cursor":null})";

[[noreturn]] void fail(std::string const& why) {
    std::fprintf(stderr, "bench_lfg: %s\n", why.c_str());
    std::exit(1);
}

struct Rig {
    std::unique_ptr<dev::DevService> service;
    HeadlessShell shell;
    AsyncRuntime runtime{AsyncRuntime::Sizes{2, 1}};
    Dispatcher dispatcher{runtime, {}};
    std::shared_ptr<DesktopState> desktop;
    std::shared_ptr<SocialState> social;
    std::string token;
    std::string url;
    std::size_t page_bytes = 0;

    Rig() {
        char dir[] = "/tmp/roost-bench-lfg-XXXXXX";
        if (!mkdtemp(dir))
            fail("no temporary folder");
        ::setenv("BASTION_DATA_DIR", dir, 1);
        auto made = dev::DevService::create(dev::ServiceOptions{});
        if (!made)
            fail(made.error());
        service = std::move(*made);
        service->start();
        auto& accounts = service->context().accounts;
        (void)accounts.upsert({kOwner, "Kestrel", std::nullopt});
        (void)accounts.upsert({kReader, "Marrow", std::nullopt});
        auto owner = accounts.issue_token(kOwner);
        auto reader = accounts.issue_token(kReader);
        if (!owner || !reader)
            fail("no tokens");
        token = reader->token;

        social = MUST(SocialState::create());
        // A full page of posts as players write them.
        for (int i = 0; i < 60; ++i) {
            auto body = fmt::format(
                R"({{"title":"Night push on the ridge, squad {}","description":"Slow, quiet play. We hold the ridge )"
                R"(line and call targets for the mortar team.\nComms on, no soloing, patient players only.",)"
                R"("region":"EU","language":"en","activity":"Tactical","micRequired":true,"capacity":5,)"
                R"("expiresHours":12,"roomCode":null,"expectedRevision":null}})",
                i);
            auto request = social_build_request(http::Method::Post, service->http_origin() + "/api/v2/lfg",
                                                owner->token, MUST(json::decode_text<json::Value>(body)));
            if (!social_send_for_body(social->social_client(), request))
                fail("a post was not made");
        }

        DesktopStartInput input;
        input.client_id = "benchlfg";
        input.service_base = service->http_origin();
        desktop = std::shared_ptr<DesktopState>(MUST(DesktopState::create(input)));
        {
            auto core = MUST(desktop->lock_desktop_core());
            core->account = SessionAccount{kReader, "Marrow", std::nullopt, 4'102'444'800};
            core->session_token = token;
        }
        shell.manage(desktop);
        shell.manage(social);
        register_lfg_commands(dispatcher);
        dispatcher.add("roost_app_version",
                       [](CommandArgs&) -> CommandResult { return std::string("\"1.6.0\""); });
        shell.set_invoke_handler(dispatcher.invoke_handler());
        url = service->http_origin() + "/api/v2/lfg?limit=60";
        page_bytes = bare_get().size();
    }

    std::string bare_get() {
        auto request = social_build_request(http::Method::Get, url, token, std::nullopt);
        auto body = social_send_for_body(social->social_client(), request);
        if (!body)
            fail("the bare GET failed: " + body.error().message);
        return std::move(*body);
    }

    void list() {
        shell.clear_events();
        auto reply = shell.wait_reply(shell.invoke("roost_lfg_list", kListArgs), std::chrono::seconds(20));
        if (!reply || reply.value().kind != ReplyKind::Resolve)
            fail("the list failed: " + (reply ? reply->body : std::string("no answer")));
        if (!shell.wait_for_events(event_names::kLfg, 1, std::chrono::seconds(20)))
            fail("no roost://lfg");
    }

    // The same GET where the command makes its own: on a worker of the runtime.
    void worker_get() {
        std::promise<void> done;
        runtime.spawn([&] {
            (void)bare_get();
            done.set_value();
        });
        done.get_future().wait();
    }

    void no_op() {
        auto reply = shell.wait_reply(shell.invoke("roost_app_version"), std::chrono::seconds(20));
        if (!reply || reply->kind != ReplyKind::Resolve)
            fail("the no-op command failed");
    }
};

using bench::median;
using bench::seconds_per_call;

void BM_ListSixtyPosts(benchmark::State& state) {
    static Rig rig;
    constexpr int kBatch = 20;
    for (int i = 0; i < 20; ++i) {
        rig.list();
        (void)rig.bare_get();
        rig.no_op();
    }
    std::vector<double> lists, gets, worker_gets, no_ops;
    for (auto _ : state) {
        // Batches take turns, so that both sides meet the same machine.
        double list = seconds_per_call([&] { rig.list(); }, kBatch);
        double get = seconds_per_call([&] { (void)rig.bare_get(); }, kBatch);
        double worker_get = seconds_per_call([&] { rig.worker_get(); }, kBatch);
        double no_op = seconds_per_call([&] { rig.no_op(); }, kBatch);
        lists.push_back(list);
        gets.push_back(get);
        worker_gets.push_back(worker_get);
        no_ops.push_back(no_op);
        state.SetIterationTime(list);
    }
    double const list = median(lists);
    double const baseline = median(gets) + median(no_ops);
    state.counters["list_us"] = list * 1e6;
    state.counters["get_us"] = median(gets) * 1e6;
    state.counters["no_op_us"] = median(no_ops) * 1e6;
    state.counters["page_KiB"] = double(rig.page_bytes) / 1024.0;
    state.counters["ratio"] = list / baseline;
    // Against the GET made on a worker thread, where the command's runs.
    state.counters["worker_get_us"] = median(worker_gets) * 1e6;
    state.counters["ratio_worker_get"] = list / (median(worker_gets) + median(no_ops));
}
BENCHMARK(BM_ListSixtyPosts)->UseManualTime()->Iterations(15)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
