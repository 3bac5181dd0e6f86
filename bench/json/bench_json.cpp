// Throughput of the JSON reader on two generated documents: a 16 MiB feed-like
// text (many small records of numbers and short strings) and a 300 KB
// catalog-like text (fewer, richer records with lists, nested objects and
// escaped prose), each measured for base/json and for nlohmann-json in one run.
// The x_nlohmann counter of a roost parse benchmark is its speed over nlohmann's
// on the same document (nlohmann timed once up front; above 1 means faster).

#include "base/json.hpp"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

namespace json = roost::json;

namespace {

std::string feed_document(std::size_t target_bytes) {
    std::mt19937_64 rng(7);
    std::string out;
    out.reserve(target_bytes + 4096);
    json::Writer w(out);
    w.begin_object();
    w.key("provenance");
    w.begin_object();
    w.member("source", "market");
    w.member("fetchedAt", "2026-12-15T03:00:00Z");
    w.end_object();
    w.member("exchangeId", "eu-central");
    w.key("points");
    w.begin_array();
    static char const* items[] = {"ammo-556-fmj",   "rifle-m4",      "helmet-mk2", "bandage",
                                  "vest-plate-iii", "smoke-grenade", "scope-4x",   "backpack-large"};
    while (out.size() < target_bytes) {
        w.begin_object();
        w.member_u64("timestamp", 1'700'000'000'000ull + rng() % 100'000'000);
        w.member_u64("price", 100 + rng() % 100'000);
        w.member_i64("delta", static_cast<std::int64_t>(rng() % 2001) - 1000);
        w.member_f64("change",
                     static_cast<double>(static_cast<std::int64_t>(rng() % 20001) - 10000) / 1000.0);
        w.member("item", items[rng() % 8]);
        w.member_bool("listed", rng() % 2 == 0);
        w.key("volume");
        if (rng() % 5 == 0)
            w.null();
        else
            w.u64(rng() % 5000);
        w.end_object();
    }
    w.end_array();
    w.end_object();
    return out;
}

std::string catalog_document(std::size_t target_bytes) {
    std::mt19937_64 rng(11);
    std::string out;
    out.reserve(target_bytes + 4096);
    json::Writer w(out, {.layout = json::Layout::Pretty});
    w.begin_object();
    w.member("generatedAt", "2026-12-01T00:00:00Z");
    w.key("items");
    w.begin_array();
    static char const* tabs[] = {"weapons", "ammunition", "equipment", "attachments", "vehicles"};
    static char const* slots[] = {"Primary", "Secondary", "Sidearm", "Helmet", "Armor", "Vest", "Backpack"};
    for (int i = 0; out.size() < target_bytes; ++i) {
        w.begin_object();
        auto id = "item-" + std::to_string(i);
        w.member("id", id);
        w.member("slug", id + "-slug");
        w.member("name", "Item \"" + std::to_string(i) + "\" \xe2\x80\x94 Mk " + std::to_string(rng() % 9));
        w.member("tab", tabs[rng() % 5]);
        w.member("subcategory", "Assault Rifle");
        w.member("description", "A sturdy piece of kit.\nCarried by squads since the first war; "
                                "rated for \\ hard use \xc3\xa9t\xc3\xa9 and hiver.");
        w.member_u64("price", rng() % 50'000);
        w.member_f64("weight", static_cast<double>(rng() % 10'000) / 100.0);
        w.key("equipSlots");
        w.begin_array();
        for (unsigned k = 0; k < 1 + rng() % 3; ++k)
            w.string(slots[rng() % 7]);
        w.end_array();
        w.key("gridSize");
        w.begin_array();
        w.u64(1 + rng() % 6);
        w.u64(1 + rng() % 4);
        w.end_array();
        w.key("fits");
        w.begin_array();
        for (unsigned k = 0; k < rng() % 6; ++k)
            w.string("item-" + std::to_string(rng() % 1000));
        w.end_array();
        w.key("unlock");
        w.begin_object();
        w.member_u64("level", rng() % 50);
        w.member("role", "rifleman");
        w.end_object();
        w.member_bool("inVendor", rng() % 2 == 0);
        w.end_object();
    }
    w.end_array();
    w.end_object();
    return out;
}

std::string const& feed() {
    static std::string const doc = feed_document(16u << 20);
    return doc;
}

std::string const& catalog() {
    static std::string const doc = catalog_document(300u << 10);
    return doc;
}

double seconds_per_parse_nlohmann(std::string const& doc) {
    int runs = 0;
    auto start = std::chrono::steady_clock::now();
    std::chrono::duration<double> spent{};
    while (spent.count() < 0.5 || runs < 2) {
        auto v = nlohmann::json::parse(doc);
        benchmark::DoNotOptimize(v);
        ++runs;
        spent = std::chrono::steady_clock::now() - start;
    }
    return spent.count() / runs;
}

template <class F>
void run(benchmark::State& state, std::string const& doc, F parse_once, double nlohmann_seconds = 0) {
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        parse_once(doc);
    std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(doc.size()));
    state.counters["MB"] = static_cast<double>(doc.size()) / 1e6;
    if (nlohmann_seconds > 0 && state.iterations() > 0)
        state.counters["x_nlohmann"] =
            nlohmann_seconds / (spent.count() / static_cast<double>(state.iterations()));
}

void parse_roost(std::string const& doc) {
    auto v = json::parse(doc);
    if (!v)
        std::abort();
    benchmark::DoNotOptimize(v);
}

void validate_roost(std::string const& doc) {
    auto r = json::validate(doc, {.duplicate_keys = json::DuplicateKeys::KeepAll});
    if (!r)
        std::abort();
}

void parse_nlohmann(std::string const& doc) {
    auto v = nlohmann::json::parse(doc);
    benchmark::DoNotOptimize(v);
}

// A typed read of the catalog's items, the way the catalog decodes them.
struct Item {
    std::string id, slug, name, tab;
    std::uint64_t price = 0;
    double weight = 0;
    std::vector<std::string> equip_slots;
    std::vector<std::uint32_t> grid;
};

constexpr json::Field item_fields[] = {{"id", json::Presence::Required},
                                       {"slug"},
                                       {"name"},
                                       {"tab"},
                                       {"price"},
                                       {"weight"},
                                       {"equipSlots"},
                                       {"gridSize"}};
constexpr json::Field catalog_fields[] = {{"generatedAt"}, {"items", json::Presence::Required}};

void decode_catalog_roost(std::string const& doc) {
    std::vector<Item> items;
    std::string generated;
    auto r = json::decode_text(doc, [&](json::Decoder& d) -> json::Result<void> {
        return json::read_record(
            d, {"Catalog", catalog_fields}, [&](json::Decoder& d, std::size_t f) -> json::Result<void> {
                if (f == 0) {
                    generated = TRY(json::read_string(d));
                    return {};
                }
                return json::read_sequence(d, [&](json::Decoder& d) -> json::Result<void> {
                    Item& item = items.emplace_back();
                    return json::read_record(
                        d, {"Item", item_fields}, [&](json::Decoder& d, std::size_t i) -> json::Result<void> {
                            switch (i) {
                            case 0:
                                item.id = TRY(json::read_string(d));
                                break;
                            case 1:
                                item.slug = TRY(json::read_string(d));
                                break;
                            case 2:
                                item.name = TRY(json::read_string(d));
                                break;
                            case 3:
                                item.tab = TRY(json::read_string(d));
                                break;
                            case 4:
                                item.price = TRY(json::read_u64(d));
                                break;
                            case 5:
                                item.weight = TRY(json::read_f64(d));
                                break;
                            case 6:
                                item.equip_slots = TRY(json::read<std::vector<std::string>>(d));
                                break;
                            case 7:
                                item.grid = TRY(json::read<std::vector<std::uint32_t>>(d));
                                break;
                            }
                            return {};
                        });
                });
            });
    });
    if (!r)
        std::abort();
    benchmark::DoNotOptimize(items);
}

void BM_Feed_Roost_Parse(benchmark::State& state) {
    static double const theirs = seconds_per_parse_nlohmann(feed());
    run(state, feed(), parse_roost, theirs);
}
void BM_Feed_Roost_Validate(benchmark::State& state) {
    run(state, feed(), validate_roost);
}
void BM_Feed_Nlohmann_Parse(benchmark::State& state) {
    run(state, feed(), parse_nlohmann);
}
void BM_Catalog_Roost_Parse(benchmark::State& state) {
    static double const theirs = seconds_per_parse_nlohmann(catalog());
    run(state, catalog(), parse_roost, theirs);
}
void BM_Catalog_Roost_TypedDecode(benchmark::State& state) {
    run(state, catalog(), decode_catalog_roost);
}
void BM_Catalog_Nlohmann_Parse(benchmark::State& state) {
    run(state, catalog(), parse_nlohmann);
}

BENCHMARK(BM_Feed_Roost_Parse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Feed_Roost_Validate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Feed_Nlohmann_Parse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Catalog_Roost_Parse)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Catalog_Roost_TypedDecode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Catalog_Nlohmann_Parse)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
