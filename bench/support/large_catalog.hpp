// The catalog the builder and validation benchmarks measure against: the
// stored items first, then copies with fresh identities up to the item limit,
// and a bag and a truck large enough to hold every stack of a draft at its
// bounds.

#pragma once

#include "desktop-core/catalog/catalog.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace roost::bench {

inline Catalog const& large_catalog() {
    static Catalog const catalog = [] {
        auto stored = catalog_parse_json(catalog_stored_document());
        if (!stored) {
            std::fprintf(stderr, "stored catalog: %s\n", catalog_error_message(stored.error()).c_str());
            std::abort();
        }
        CatalogWire wire = stored->wire();
        auto const base = wire.items;
        Item bag = base.front();
        bag.id = "Id.Bench.Bag";
        bag.slug = "bench-bag";
        bag.tab = "storage";
        bag.subcategory = "Backpacks";
        bag.equip_slots = std::vector<std::string>{"Backpack"};
        bag.compartments = std::vector<CellList>(8, CellList{64, 64});
        bag.grid_size.reset();
        bag.slots.reset();
        bag.unlock.reset();
        Item truck = bag;
        truck.id = "Id.Bench.Truck";
        truck.slug = "bench-truck";
        truck.tab = "vehicles";
        truck.equip_slots.reset();
        truck.compartments = std::vector<CellList>(4, CellList{64, 64});
        wire.items.push_back(bag);
        wire.items.push_back(truck);
        for (std::size_t i = 0; wire.items.size() < catalog_max_items; ++i) {
            Item copy = base[i % base.size()];
            copy.id = "Id.Bench." + std::to_string(i);
            copy.slug = "bench-" + std::to_string(i);
            // Attachments keep naming the stored weapons they fit.
            wire.items.push_back(std::move(copy));
        }
        auto catalog = Catalog::create(std::move(wire));
        if (!catalog) {
            std::fprintf(stderr, "bench catalog: %s\n", catalog_error_message(catalog.error()).c_str());
            std::abort();
        }
        return std::move(*catalog);
    }();
    return catalog;
}

} // namespace roost::bench
