// The library's cloud work as the commands do it, on a library of 500 saved
// loadouts against dev-service on loopback (in this process).
//
// BM_ListMerged: one page of 24 own cloud cards merged into the 500 records
// (one library.json write), then the local view of all records. Baseline: the
// library.json write alone, timed in the same run; x_save is the listing's
// time over it (goal at most 2: the merge and the view are small next to the
// write). lock_us is the time the core lock is held for the merge and write.
//
// BM_SyncRoundTrip: one `roost_library_sync` of a synced loadout (an update):
// begin, PATCH, record, view. The sync's own work is a round trip to the
// service and two saves of library.json, so the baseline is that much done
// bare, timed in the same run: a GET of the same loadout through the same
// client and two writes of library.json's bytes, each to a temporary file
// that is flushed to the disk (fsync) and renamed over its target, the folder
// flushed after; the writes take turns with the syncs. x_bare is the sync
// over that baseline (goal at most 1.5: the sync also serialises the 500
// records for each save, records the answer and builds the view). Beside it,
// x_get: the sync over the GET alone, and get_us and write_us. lock_us is the
// time the core lock is held over the whole sync (begin, the recording and
// the view), measured by running the same steps one by one.
//
// BM_StartWithLargeLibrary: a start whose guest library holds 10,000 saved
// loadouts, while another thread asks for the bootstrap over and over, as a
// page does right after the window opens. Baseline: the start's library load
// itself (from the start to the records in place), timed in the same run;
// x_load is the longest wait of one bootstrap for the core lock during the
// load over it (goal at most 0.01: the load holds the lock only to install
// what it read). Beside it, x_quiet: the longest of as many bootstraps of the
// same state once its library is in place, when nothing holds the lock, over
// the same load time. On a busy machine a call can lose its processor for a
// few scheduler ticks whatever the lock does; x_quiet is that share, so
// x_load near x_quiet means the wait is the machine's, not the load's.
// x_kept: the longest call during the load in which the asking thread kept
// its processor (no involuntary context switch), over the load: the wait for
// the lock itself, a sleep on it and its wake-up included, without the
// scheduler's pauses outside it. lost_cpu: the calls per load that lost the
// processor: the asking thread never sleeps between calls, so on a busy
// machine the scheduler takes its processor away for a tick now and then.

#include "base/try.hpp"
#include "desktop-core/auth_session.hpp"
#include "desktop-core/cloud/cloud_client.hpp"
#include "desktop-core/library/cloud_commands.hpp"
#include "desktop-core/library/cloud_ops.hpp"
#include "desktop-core/service.hpp"
#include "desktop-core/service_account.hpp"
#include "desktop-core/service_library.hpp"
#include "tools/dev-service/service.hpp"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using namespace roost;
using Clock = std::chrono::steady_clock;

constexpr char const* kOwner = "76561190000000001";

[[noreturn]] void fail(std::string const& why) {
    std::fprintf(stderr, "bench_library: %s\n", why.c_str());
    std::exit(1);
}

class PlainProtector final : public SessionProtector {
public:
    std::optional<std::string> protect(std::string_view plain) const override { return std::string(plain); }
    std::optional<std::string> unprotect(std::string_view sealed) const override {
        return std::string(sealed);
    }
};

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Rig {
    std::unique_ptr<dev::DevService> service;
    std::unique_ptr<DesktopState> state;
    CloudService cloud;
    std::string token;
    std::string synced_id;

    Rig() {
        char dir[] = "/tmp/roost-bench-library-XXXXXX";
        if (!mkdtemp(dir))
            fail("no temporary folder");
        ::setenv("BASTION_DATA_DIR", dir, 1);
        auto made = dev::DevService::create(dev::ServiceOptions{});
        if (!made)
            fail(made.error());
        service = std::move(*made);
        service->start();
        auto& accounts = service->context().accounts;
        (void)accounts.upsert({kOwner, "Bench", std::nullopt});
        auto issued = accounts.issue_token(kOwner);
        if (!issued)
            fail("no token");
        token = issued->token;
        DesktopStartInput input;
        input.client_id = "benchlib";
        input.service_base = service->http_origin();
        auto desktop = DesktopState::create(input);
        if (!desktop)
            fail(desktop.error().message);
        state = std::move(*desktop);
        cloud.base = service->http_origin();
        PlainProtector protector;
        auto attempt = MUST(begin_auth_attempt(*state));
        if (!install_signed_in_session(*state, protector, attempt.generation, token,
                                       SessionAccount{kOwner, "Bench", std::nullopt, 4'102'444'800}))
            fail("no sign-in");
        // 500 saved loadouts, written once.
        auto core = MUST(state->lock_desktop_core());
        for (int i = 0; i < 500; ++i) {
            LoadoutRecord record;
            record.document = loadout_new_draft(state->catalog(), "Saved " + std::to_string(i));
            record.document.description = "A kit for the bench, number " + std::to_string(i);
            record.document.revision = 1;
            record.id = record.document.id;
            record.name = record.document.name;
            record.owner_id = kOwner;
            core->library.library.records.push_back(std::move(record));
        }
        if (!save_library_store(state->store_root(), *core->library.owner, core->library.library))
            fail("no library.json");
        synced_id = core->library.library.records[0].id;
    }

    // One page of 24 own cloud loadouts, as the service would list them.
    std::vector<CloudLoadout> cloud_page() {
        std::vector<CloudLoadout> page;
        for (int i = 0; i < 24; ++i) {
            CloudLoadout loadout;
            loadout.id = "cl-bench-" + std::to_string(i);
            loadout.owner = {kOwner, "Bench"};
            loadout.revision = 3;
            loadout.document = loadout_new_draft(state->catalog(), "Cloud " + std::to_string(i));
            loadout.document.id = loadout.id;
            page.push_back(std::move(loadout));
        }
        return page;
    }
};

Rig& rig() {
    static Rig r;
    return r;
}

double save_seconds() {
    static double const seconds = [] {
        auto& r = rig();
        int runs = 0;
        auto const start = Clock::now();
        while (seconds_since(start) < 0.5 || runs < 5) {
            auto core = MUST(r.state->lock_desktop_core());
            benchmark::DoNotOptimize(
                save_library_store(r.state->store_root(), *core->library.owner, core->library.library));
            ++runs;
        }
        return seconds_since(start) / runs;
    }();
    return seconds;
}

void BM_ListMerged(benchmark::State& bench) {
    auto& r = rig();
    auto const page = r.cloud_page();
    double const baseline = save_seconds();
    double locked = 0;
    auto const start = Clock::now();
    for (auto _ : bench) {
        {
            auto const held = Clock::now();
            auto core = MUST(r.state->lock_desktop_core());
            LoadoutRecords records = core->library.library.records;
            for (auto const& loadout : page)
                library_merge_cloud_loadout(records, loadout, std::nullopt, std::nullopt,
                                            ShareTokenUpdate::unchanged());
            if (!library_put_records(*r.state, *core, std::move(records)))
                fail("merge not saved");
            locked += seconds_since(held);
        }
        auto view = library_search(*r.state, "");
        if (!view || view->cards.size() != 524)
            fail("listing");
        benchmark::DoNotOptimize(library_view_to_response(*view));
    }
    double const per_run = seconds_since(start) / static_cast<double>(bench.iterations());
    bench.counters["x_save"] = per_run / baseline;
    bench.counters["save_us"] = baseline * 1e6;
    bench.counters["lock_us"] = locked / static_cast<double>(bench.iterations()) * 1e6;
}
BENCHMARK(BM_ListMerged)->Unit(benchmark::kMillisecond)->MinTime(1.0);

double get_seconds(std::string const& cloud_id) {
    auto& r = rig();
    int runs = 0;
    auto const start = Clock::now();
    while (seconds_since(start) < 0.5 || runs < 20) {
        if (!cloud_get_loadout(r.cloud, r.token, cloud_id))
            fail("get");
        ++runs;
    }
    return seconds_since(start) / runs;
}

// The bytes of the signed-in owner's library.json as the store wrote them.
std::string library_bytes() {
    auto& r = rig();
    for (auto const& entry : std::filesystem::recursive_directory_iterator(r.state->store_root())) {
        if (entry.path().filename() == "library.json") {
            std::ifstream in(entry.path(), std::ios::binary);
            return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        }
    }
    fail("no library.json to copy");
}

// One bare durable replace of `bytes`: a temporary file written, flushed and
// renamed over the target, and the folder flushed.
void durable_write(std::filesystem::path const& dir, std::string const& bytes) {
    auto const temporary = (dir / "library.json.tmp").string();
    auto const target = (dir / "library.json").string();
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        fail("bare write: open");
    for (std::size_t done = 0; done < bytes.size();) {
        auto wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote <= 0)
            fail("bare write: write");
        done += static_cast<std::size_t>(wrote);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0 || std::rename(temporary.c_str(), target.c_str()) != 0)
        fail("bare write: flush");
    int folder = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0 || ::fsync(folder) != 0)
        fail("bare write: folder");
    ::close(folder);
}

std::string first_sync() {
    auto& r = rig();
    if (auto synced = core_library_sync(*r.state, r.cloud, r.synced_id); !synced)
        fail("first sync: " + synced.error().message);
    auto core = MUST(r.state->lock_desktop_core());
    return *library_find_record_by_key(core->library.library.records, r.synced_id)->cloud_id;
}

void BM_SyncRoundTrip(benchmark::State& bench) {
    auto& r = rig();
    static std::string const cloud_id = first_sync();
    double const get = get_seconds(cloud_id);
    // The bare writes take turns with the syncs, so both meet the same disk.
    auto const bytes = library_bytes();
    auto const dir = r.state->store_root() / "bench-bare-write";
    std::filesystem::create_directories(dir);
    double write = 0;
    double synced_seconds = 0;
    for (auto _ : bench) {
        bench.PauseTiming();
        auto const written = Clock::now();
        durable_write(dir, bytes);
        durable_write(dir, bytes);
        write += seconds_since(written) / 2;
        bench.ResumeTiming();
        auto const started = Clock::now();
        auto synced = core_library_sync(*r.state, r.cloud, r.synced_id);
        if (!synced)
            fail("sync: " + synced.error().message);
        synced_seconds += seconds_since(started);
    }
    std::filesystem::remove_all(dir);
    auto const iterations = static_cast<double>(bench.iterations());
    double const per_run = synced_seconds / iterations;
    write /= iterations;
    bench.counters["x_bare"] = per_run / (get + 2 * write);
    bench.counters["x_get"] = per_run / get;
    bench.counters["get_us"] = get * 1e6;
    bench.counters["write_us"] = write * 1e6;

    // The same steps one by one, timing only what runs under the lock.
    double locked = 0;
    int const runs = 50;
    for (int i = 0; i < runs; ++i) {
        auto held = Clock::now();
        auto op = begin_cloud_operation(*r.state, r.synced_id);
        locked += seconds_since(held);
        if (!op)
            fail("begin");
        auto answer =
            cloud_update_loadout(r.cloud, op->session_token, *op->cloud_id, op->document, op->cloud_revision);
        if (!answer)
            fail("update");
        held = Clock::now();
        {
            auto core = MUST(r.state->lock_desktop_core());
            if (!stale_operation_error(*core, op->local_id, op->account_generation, op->operation_token) ||
                !persist_library(*r.state, *core, answer->loadout, op->local_id, op->document.revision,
                                 ShareTokenUpdate::remove()))
                fail("record");
        }
        benchmark::DoNotOptimize(library_search(*r.state, ""));
        locked += seconds_since(held);
    }
    bench.counters["lock_us"] = locked / runs * 1e6;
}
BENCHMARK(BM_SyncRoundTrip)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Times the calling thread was taken off its processor so far.
long involuntary_switches() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nivcsw;
}

// A guest folder of its own holding 10,000 saved loadouts.
std::string const& large_guest_folder() {
    static std::string const folder = [] {
        char dir[] = "/tmp/roost-bench-start-XXXXXX";
        if (!mkdtemp(dir))
            fail("no temporary folder");
        Catalog const& catalog = rig().state->catalog();
        LoadoutLibrary library;
        for (int i = 0; i < 10'000; ++i) {
            LoadoutRecord record;
            record.document = loadout_new_draft(catalog, "Kept " + std::to_string(i));
            record.document.description = "A kit of the large library, number " + std::to_string(i);
            record.id = record.document.id;
            record.name = record.document.name;
            library.records.push_back(std::move(record));
        }
        if (!save_library_store(dir, std::nullopt, library))
            fail("no large library.json");
        return std::string(dir);
    }();
    return folder;
}

void BM_StartWithLargeLibrary(benchmark::State& bench) {
    std::string const folder = large_guest_folder();
    std::string const previous = std::getenv("BASTION_DATA_DIR");
    ::setenv("BASTION_DATA_DIR", folder.c_str(), 1);
    double loads = 0;
    double longest_wait = 0;
    double longest_quiet = 0;
    double longest_kept = 0;
    double lost = 0;
    for (auto _ : bench) {
        DesktopStartInput input;
        input.client_id = "benchstart";
        input.service_base = "http://127.0.0.1:9";
        auto const started = Clock::now();
        auto state = DesktopState::create(input);
        if (!state)
            fail(state.error().message);
        std::size_t calls = 0;
        for (bool loaded = false; !loaded; ++calls) {
            long const switches = involuntary_switches();
            auto const asked = Clock::now();
            auto view = core_bootstrap(**state);
            double const waited = seconds_since(asked);
            longest_wait = std::max(longest_wait, waited);
            if (involuntary_switches() == switches)
                longest_kept = std::max(longest_kept, waited);
            else
                ++lost;
            if (!view)
                fail("bootstrap");
            loaded = MUST((*state)->lock_desktop_core_now())->library.loaded;
        }
        loads += seconds_since(started);
        // The same calls with the library in place.
        for (std::size_t i = 0; i < calls; ++i) {
            auto const asked = Clock::now();
            auto view = core_bootstrap(**state);
            longest_quiet = std::max(longest_quiet, seconds_since(asked));
            if (!view)
                fail("bootstrap");
            benchmark::DoNotOptimize(MUST((*state)->lock_desktop_core_now())->library.loaded);
        }
        if (MUST((*state)->lock_desktop_core())->library.library.records.size() != 10'000)
            fail("the large library did not load");
    }
    ::setenv("BASTION_DATA_DIR", previous.c_str(), 1);
    double const load = loads / static_cast<double>(bench.iterations());
    bench.counters["x_load"] = longest_wait / load;
    bench.counters["load_ms"] = load * 1e3;
    bench.counters["wait_us"] = longest_wait * 1e6;
    bench.counters["x_quiet"] = longest_quiet / load;
    bench.counters["quiet_wait_us"] = longest_quiet * 1e6;
    bench.counters["x_kept"] = longest_kept / load;
    bench.counters["kept_wait_us"] = longest_kept * 1e6;
    bench.counters["lost_cpu"] = lost / static_cast<double>(bench.iterations());
}
BENCHMARK(BM_StartWithLargeLibrary)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
