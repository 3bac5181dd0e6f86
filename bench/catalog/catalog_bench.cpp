// Loading and querying the catalog: the stored document, and a synthetic one
// at the item limit (10,000 items) shaped like the stored items.

#include "desktop-core/catalog/catalog.hpp"
#include "desktop-core/catalog/query.hpp"

#include <benchmark/benchmark.h>
#include <string>

namespace {

using namespace roost;

// 10,000 items cycling through the stored catalog's items with fresh ids and
// slugs; references are dropped so every item stays self-contained.
const std::string& large_document() {
    // Built by the lambda on the first call only; later calls return the same string, so callers
    // may hold the reference until the program ends.
    static const std::string document = [] {
        auto stored = catalog_parse_json(catalog_stored_document());
        std::string text =
            R"({"generatedAt":"2026-09-07","tabs":{"weapons":"Weapons","attachments":"Attachments",)"
            R"("ammunition":"Ammunition","armor":"Armour","storage":"Storage","equipment":"Equipment"},)"
            R"("items":[)";
        const auto& items = stored->items();
        // The index wraps with the modulo, so the stored catalog must hold at least one item. With
        // 300 stored items, i = 300 would take item 0 again.
        for (std::size_t i = 0; i < catalog_max_items; ++i) {
            const Item& item = items[i % items.size()];
            // A comma goes before each item but the first, as JSON allows none after the last.
            if (i)
                text += ',';
            // The running number keeps ids and slugs unique however often a stored item recurs: i
            // = 7 gives Id.Bench.7 and item-7. A missing price becomes 0, and weight, unlock,
            // effects and attributes are the same for all items.
            text +=
                R"({"id":"Id.Bench.)" + std::to_string(i) + R"(","slug":"item-)" + std::to_string(i) +
                R"(","name":")" + item.name + " " + std::to_string(i) + R"(","tab":")" + item.tab +
                R"(","category":")" + item.category + R"(","subcategory":")" + item.subcategory +
                R"(","calibre":")" + item.calibre + R"(","calibreLabel":")" + item.calibre_label +
                R"(","role":")" + item.role + R"(","price":)" + std::to_string(item.price.value_or(0)) +
                R"(,"weight":1.5,"gridSize":[2,1],"inVendor":true,"unlock":{"role":"Career","level":3,"cash":400},)"
                R"("effects":[{"key":"verticalRecoil","label":"Vertical recoil","magnitude":2,"benefit":true}],)"
                R"("attributes":{"zoom":2,"recoil":1.5},"description":"A benchmark item","icon":"t_ui_bench"})";
        }
        text += "]}";
        return text;
    }();
    return document;
}

void BM_ParseStoredCatalog(benchmark::State& state) {
    // Fetched before the loop, so the timing covers parsing alone.
    auto document = catalog_stored_document();
    for (auto _ : state) {
        auto catalog = catalog_parse_json(document);
        // Keeps the compiler from dropping a parse whose result is otherwise unused.
        benchmark::DoNotOptimize(catalog);
    }
    // Total bytes over all iterations, from which the library reports throughput.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document.size()));
}
BENCHMARK(BM_ParseStoredCatalog)->Unit(benchmark::kMillisecond);

void BM_Parse10kCatalog(benchmark::State& state) {
    // The first call builds the text, so it has to happen outside the timed loop.
    const auto& document = large_document();
    for (auto _ : state) {
        auto catalog = catalog_parse_json(document);
        benchmark::DoNotOptimize(catalog);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document.size()));
}
BENCHMARK(BM_Parse10kCatalog)->Unit(benchmark::kMillisecond);

const Catalog& large_catalog() {
    // Parsed once and shared by the query benchmarks below, whichever runs first; each fetches it
    // before its loop, so this parse is not in their times.
    static const Catalog catalog = std::move(*catalog_parse_json(large_document()));
    return catalog;
}

void BM_QueryPage10k(benchmark::State& state) {
    const auto& catalog = large_catalog();
    CatalogQuery query{.tab = "attachments", .cursor = "48", .limit = 48};
    for (auto _ : state) {
        auto page = catalog_query_page(catalog, "http://127.0.0.1:8787", query);
        benchmark::DoNotOptimize(page);
    }
}
BENCHMARK(BM_QueryPage10k)->Unit(benchmark::kMicrosecond);

void BM_Search10k(benchmark::State& state) {
    const auto& catalog = large_catalog();
    // The outer spaces and the capital are part of the input, so any normalising of the text is
    // timed too.
    CatalogQuery query{.text = "  Magazine ", .limit = 100};
    for (auto _ : state) {
        auto page = catalog_query_page(catalog, "http://127.0.0.1:8787", query);
        benchmark::DoNotOptimize(page);
    }
}
BENCHMARK(BM_Search10k)->Unit(benchmark::kMicrosecond);

void BM_SearchNoMatch10k(benchmark::State& state) {
    const auto& catalog = large_catalog();
    CatalogQuery query{.text = "zzzz-not-there"};
    for (auto _ : state) {
        // Calls the core query directly, without the base address the two benchmarks above pass to
        // catalog_query_page.
        auto page = core_catalog_query(catalog, query);
        benchmark::DoNotOptimize(page);
    }
}
BENCHMARK(BM_SearchNoMatch10k)->Unit(benchmark::kMicrosecond);

} // namespace

// Stands outside the unnamed namespace because it defines main.
BENCHMARK_MAIN();
