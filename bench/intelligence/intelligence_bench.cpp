// The progression command's cost when the data service fails and the feed's
// cache file serves: roost_intelligence_progression through the dispatcher on
// the headless shell, while the stand-in service answers its route with 503,
// set beside, in the same run, what that answer cannot do without: a bare GET
// of the route on a fresh HTTP client, a plain read of the cache file and the
// JSON reader's decode of it into a generic value.
//   `cost_vs_baseline`: command time / (GET + read + decode) time (goal at
//   most 1.5).

#include "app-native/intelligence/progression_feed.hpp"
#include "app/intelligence/intelligence_commands.hpp"
#include "base/http.hpp"
#include "base/json.hpp"
#include "desktop-core/intelligence/progression_view.hpp"
#include "shell/headless_shell.hpp"
#include "support/dev_service.hpp"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <optional>
#include <string>

namespace {

using namespace roost;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

fs::path bench_root() {
    std::string pattern = (fs::temp_directory_path() / "roost-bench-intelligence-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        std::abort();
    return pattern;
}

struct Setup {
    fs::path root = bench_root();
    std::optional<test::DevServiceProcess> service;
    AsyncRuntime runtime{AsyncRuntime::Sizes{2, 1}};
    HeadlessShell shell;
    std::unique_ptr<Dispatcher> dispatcher;
    fs::path cache;

    Setup() {
        ::setenv("BASTION_DATA_DIR", root.c_str(), 1);
        auto started = test::DevServiceProcess::start();
        if (!started)
            std::abort();
        service.emplace(std::move(*started));
        DesktopStartInput input;
        input.client_id = "BenchInt";
        input.service_base = service->http_base();
        auto desktop = DesktopState::create(input);
        if (!desktop)
            std::abort();
        shell.manage(std::shared_ptr<DesktopState>(std::move(*desktop)));
        dispatcher = std::make_unique<Dispatcher>(runtime, DispatcherOptions{});
        IntelCommandOptions options = intel_command_options(runtime);
        options.origin = service->http_base();
        register_intelligence_commands(*dispatcher, std::move(options));
        shell.set_invoke_handler(dispatcher->invoke_handler());
        cache = root / "data-cache" / "intelligence" / "progression.json";
        // One live answer leaves the cache file; from then on the route fails.
        if (call().find("\"origin\":\"live\"") == std::string::npos)
            std::abort();
        control(R"({"path":"/api/tarnock/progression","status":503,"persist":true})");
    }
    ~Setup() {
        runtime.join();
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    void control(std::string const& rule) {
        auto client = http::Client::create({});
        auto answer = (*client)->send(
            http::Request::with_json(http::Method::Post, service->http_base() + "/__control/faults", rule));
        if (!answer || !answer->is_success())
            std::abort();
    }

    std::string call() {
        auto id = shell.invoke("roost_intelligence_progression", R"({"role":null})");
        auto reply = shell.wait_reply(id, std::chrono::seconds(60));
        if (!reply || reply->kind != ReplyKind::Resolve)
            std::abort();
        return std::move(reply->body);
    }
};

Setup& setup() {
    static Setup instance;
    return instance;
}

// What the command cannot do without, once: a GET of the failing route on a
// client of its own, the read of the cache file and its decode.
double baseline_seconds() {
    static double const seconds = [] {
        constexpr int rounds = 30;
        auto& s = setup();
        auto const start = Clock::now();
        for (int r = 0; r < rounds; ++r) {
            auto client = http::Client::create({});
            auto answer =
                (*client)->send(http::Request::get(s.service->http_base() + "/api/tarnock/progression"));
            if (!answer || answer->status != 503)
                std::abort();
            auto text = read_file_bounded(s.cache, 16 * 1024 * 1024);
            if (!text)
                std::abort();
            auto value = json::parse(*text);
            benchmark::DoNotOptimize(value);
        }
        return std::chrono::duration<double>(Clock::now() - start).count() / rounds;
    }();
    return seconds;
}

void BM_BareGetReadAndDecode(benchmark::State& state) {
    auto& s = setup();
    for (auto _ : state) {
        auto client = http::Client::create({});
        auto answer =
            (*client)->send(http::Request::get(s.service->http_base() + "/api/tarnock/progression"));
        auto text = read_file_bounded(s.cache, 16 * 1024 * 1024);
        auto value = json::parse(text.value_or(""));
        benchmark::DoNotOptimize(answer);
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_BareGetReadAndDecode)->Unit(benchmark::kMillisecond);

void BM_ProgressionFromItsCacheFile(benchmark::State& state) {
    auto& s = setup();
    double const baseline = baseline_seconds();
    std::chrono::duration<double> spent{};
    std::size_t answer_bytes = 0;
    for (auto _ : state) {
        auto const start = Clock::now();
        auto body = s.call();
        spent += Clock::now() - start;
        answer_bytes = body.size();
        if (body.find("\"origin\":\"saved\"") == std::string::npos) {
            state.SkipWithError("the cache file did not serve");
            break;
        }
        benchmark::DoNotOptimize(body);
    }
    if (state.iterations() > 0) {
        state.counters["cost_vs_baseline"] = (spent.count() / double(state.iterations())) / baseline;
        state.counters["baseline_ms"] = baseline * 1000;
        state.counters["answer_kib"] = double(answer_bytes) / 1024;
    }
}
BENCHMARK(BM_ProgressionFromItsCacheFile)->Unit(benchmark::kMillisecond);

// The command's own work on the stored feed, without the service, the cache
// or any thread: the checked decode, then the view and its JSON text. The
// JSON reader's generic decode of the same text stands beside the checked one.
void BM_GenericDecodeOfStoredFeed(benchmark::State& state) {
    for (auto _ : state) {
        auto value = json::parse(progression_stored_feed());
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_GenericDecodeOfStoredFeed)->Unit(benchmark::kMillisecond);

void BM_ParseStoredFeed(benchmark::State& state) {
    for (auto _ : state) {
        auto feed = parse_progression_feed(progression_stored_feed());
        benchmark::DoNotOptimize(feed);
    }
}
BENCHMARK(BM_ParseStoredFeed)->Unit(benchmark::kMillisecond);

void BM_ViewAndItsText(benchmark::State& state) {
    auto const feed = parse_progression_feed(progression_stored_feed()).value();
    IntelState const intelligence = intel_state_default();
    ObservedProgression const observed = initial_progression_status();
    IntelProvenance const provenance{
        FeedOrigin::Bundled, "http://127.0.0.1/api/tarnock/progression", "2026-09-07", 1, {}};
    for (auto _ : state) {
        auto view = build_progression_view(feed, provenance, intelligence, observed, 1, "");
        std::string out;
        json::Writer w(out);
        write_progression_view(w, view);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_ViewAndItsText)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
