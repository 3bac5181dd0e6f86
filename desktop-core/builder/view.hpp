#pragma once

// What the page sees of the builder: the session's draft and flags with
// everything derived from the draft (the validation verdict and its issues,
// the totals, the equipped backpack's and the transport's compartments, and
// the personal stacks that sit in none of the backpack's). It is rebuilt from nothing for every command
// while the core lock is held and owns copies of all it shows, so it is
// written and emitted after the lock is released. The answer of a command and
// its `roost://builder` event carry the same text.

#include "base/json_writer.hpp"
#include "desktop-core/builder/session.hpp"
#include "desktop-core/catalog/catalog.hpp"
#include "desktop-core/loadout/document.hpp"
#include "desktop-core/validation/arrangement.hpp"
#include "desktop-core/validation/carry.hpp"
#include "desktop-core/validation/totals.hpp"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace roost {

struct BuilderView {
    LoadoutDocument document;
    LoadoutTotals totals;
    ValidationState validation_state = ValidationState::incomplete;
    std::vector<ValidationIssue> issues;
    bool publication_ready = false;
    bool numerical_complete = false;
    std::vector<Compartment> compartments;
    // The transport's cargo compartments, where its cargo stacks are placed.
    std::vector<Compartment> cargo_compartments;
    std::vector<std::string> overflow;
    bool dirty = false;
    bool persisted = false;
    bool read_only = false;
    bool can_undo = false;
    bool can_redo = false;
    std::string status;
    LoadoutVisibility visibility = LoadoutVisibility::private_;
    LoadoutSyncStatus sync_status = LoadoutSyncStatus::local;
};

[[nodiscard]] BuilderView builder_view(BuilderSession const& session, Catalog const& catalog);

// The seventeen keys in their order, compact.
void serialize_builder_view(BuilderView const& view, json::Writer& writer);
void builder_view_encode_compartments(json::Writer& writer, std::span<Compartment const> compartments,
                                      std::string_view key = "compartments");
[[nodiscard]] std::string builder_view_to_response(BuilderView const& view);

} // namespace roost
