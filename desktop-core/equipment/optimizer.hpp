#pragma once

// The loadout optimizer: at most three starter loadouts for a role within a
// budget and an optional weight target, ranked by a goal. Each candidate is a
// complete document (primary weapon with a loaded FMJ magazine, a loaded
// spare of the same kind, a backpack and one medical supply) whose carried
// items are arranged in the backpack, checked by the carry rules, priced and
// weighed. Primary weapons are compared by their reference time to kill.
//
// The search is bounded: 64 weapons, 32 magazines per weapon and 32
// backpacks, and for each magazine the backpacks are tried only until one
// fits. When nothing is found the answer names the constraint to relax.

#include "app-native/data.hpp"
#include "base/json_decode.hpp"
#include "base/json_writer.hpp"
#include "desktop-core/catalog/catalog.hpp"
#include "desktop-core/loadout/document.hpp"
#include "desktop-core/validation/carry.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace roost {

struct OptimizerRequest {
    std::int64_t budget = 0;
    std::optional<double> weightTarget;
    std::string role;
    std::string goal;
};

// `budget`, `role` and `goal` required; `weightTarget` absent or null for none.
[[nodiscard]] json::Result<void> json_decode(json::Decoder& d, OptimizerRequest& request);

struct OptimizerCandidate {
    std::string title;
    double modeledTtkSeconds = 0;
    LoadoutDocument document;
    LoadoutTotals totals;
    ValidationState validation = ValidationState::referenceChecked;
    std::string assumptions;
};

struct OptimizerResult {
    std::vector<OptimizerCandidate> candidates;
    std::string qualification;
    // Absent when there are candidates.
    std::optional<std::string> emptyReason;
};

inline constexpr std::string_view optimizer_qualification =
    "Candidates use source-declared compatibility and the shared carry validator. Personal and transport "
    "totals remain separate; unlisted item weights are not counted toward a weight target, and unlisted "
    "prices still exclude a candidate.";
inline constexpr std::string_view optimizer_no_prerequisite = "No unmet source level prerequisite";
inline constexpr std::string_view optimizer_primary_id = "optimizer-primary";
inline constexpr std::string_view optimizer_backpack_id = "optimizer-backpack";
inline constexpr std::string_view optimizer_spare_id = "optimizer-spare-magazine";
inline constexpr std::string_view optimizer_medical_id = "optimizer-medical";

// The role test: "Any" allows everything; "Assault" stands for the catalog's "Infantry".
[[nodiscard]] bool optimizer_role_allows(Item const& item, std::string_view role);
[[nodiscard]] bool optimizer_item_available(Item const& item);
[[nodiscard]] bool is_optimizer_medical_supply(Item const& item);

// The ranked candidates of one search, best first, at most three.
[[nodiscard]] std::vector<OptimizerCandidate>
equipment_optimizer_candidates(Catalog const& catalog, Ballistics const& data, std::int64_t budget,
                               std::optional<double> weight_target, std::string_view role,
                               std::string_view goal);

// Checks the request, runs the search and, when it finds nothing, the empty
// reason; or the first refused value's message.
[[nodiscard]] std::expected<OptimizerResult, std::string>
optimizer_request_validate(Catalog const& catalog, Ballistics const& data, OptimizerRequest const& request);

// "invalid", "incomplete", "reference-checked", "game-verified" or "stale".
[[nodiscard]] std::string_view optimizer_validation_word(ValidationState state);

[[nodiscard]] json::Result<void> write_optimizer_result(json::Writer& writer, OptimizerResult const& result);

} // namespace roost
