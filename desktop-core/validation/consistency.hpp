#pragma once

// The consistency pass of carry validation; only carry.cpp calls it.

#include "desktop-core/catalog/catalog.hpp"
#include "desktop-core/loadout/document.hpp"
#include "desktop-core/validation/carry.hpp"

#include <string>
#include <vector>

namespace roost {

struct ConsistencyFacts {
    std::vector<std::string> unmetPrerequisites;
    bool backpackWithoutCompartments = false;
    bool stackLimitUnknown = false;
};

[[nodiscard]] ConsistencyFacts carry_consistency_pass(Catalog const&, LoadoutDocument const&,
                                                      std::vector<ValidationIssue>& issues);

// Found by id first, then by slug.
[[nodiscard]] Item const* carry_resolve_item(Catalog const&, std::string_view reference);

} // namespace roost
