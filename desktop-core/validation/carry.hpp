#pragma once

// Carry validation: can the planned kit actually be carried?
//
// One call judges a document against the catalog in two passes that share one
// issue list. The carry pass looks at each item, stack, quick slot and the
// vehicle on its own and speaks in full sentences; the consistency pass checks
// how the parts fit together (bounds, duplicates, slots, slings, compartments,
// spare magazines) in short lower-case phrases. The list is then de-duplicated
// (first issue per code, instance and location wins), every issue is given the
// catalog as its evidence, and the state says how far the document can go.
// Validation never fails and never changes the document.

#include "base/json_writer.hpp"
#include "desktop-core/catalog/catalog.hpp"
#include "desktop-core/loadout/document.hpp"
#include "desktop-core/validation/totals.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace roost {

enum class IssueSeverity : std::uint8_t { error, warning, info };

enum class ValidationState : std::uint8_t { blocked, incomplete, referenceChecked, gameVerified, stale };

[[nodiscard]] std::string_view issue_severity_word(IssueSeverity);
[[nodiscard]] std::string_view validation_state_word(ValidationState);

struct ValidationIssue {
    IssueSeverity severity = IssueSeverity::error;
    std::string code;
    std::optional<std::string> instanceId;
    std::optional<std::string> location;
    std::string message;
    std::optional<std::string> suggestedRepair;
    std::optional<std::string> sourceEvidence;
    bool operator==(ValidationIssue const&) const = default;
};

struct CarryValidation {
    std::vector<ValidationIssue> issues;
    ValidationState validationState = ValidationState::incomplete;
    bool publicationReady = false;
    bool numericalComplete = false;
    LoadoutTotals totals;
    std::vector<std::string> unmetPrerequisites;
};

// The one word naming where the catalog snapshot comes from, opening every
// issue's evidence text.
inline constexpr std::string_view carry_source_display_name = "Quartermaster";

// An issue as the builder view shows it: severity, code, instanceId,
// location, message, suggestedRepair, sourceEvidence; absent values as null.
void validation_issue_write(json::Writer&, ValidationIssue const&);

[[nodiscard]] CarryValidation carry_validate_document(Catalog const&, LoadoutDocument const&);

void carry_push_issue(std::vector<ValidationIssue>& issues, std::string_view code,
                      std::optional<std::string_view> instance_id, std::string_view message);

Item const* carry_check_item_available(Catalog const&, std::string_view reference,
                                       std::optional<std::string_view> instance_id,
                                       std::vector<ValidationIssue>& issues);

Item const* carry_check_item_available_labelled(Catalog const&, std::string_view reference,
                                                std::optional<std::string_view> instance_id,
                                                std::string_view label, std::vector<ValidationIssue>& issues);

void carry_check_loaded_ammo(Catalog const&, AmmoState const& ammunition, Item const* weapon,
                             std::optional<std::string_view> instance_id,
                             std::vector<ValidationIssue>& issues);

void carry_check_carried_stack(Catalog const&, CarriedStack const& stack, bool vehicle,
                               std::vector<ValidationIssue>& issues);

void carry_check_magazine(Catalog const&, MagazineState const& magazine, Item const* weapon,
                          std::optional<std::string_view> instance_id, std::vector<ValidationIssue>& issues);

} // namespace roost
