#include "desktop-core/builder/auto_pack.hpp"

#include "desktop-core/validation/arrangement.hpp"

#include <algorithm>
#include <charconv>
#include <fmt/format.h>
#include <string>
#include <vector>

namespace roost {

namespace {

// Places the unplaced cargo stacks first-fit, in list order, in the
// transport's cargo compartments around the placed ones; every entry keeps
// its place in the list. Answers how many found no room.
std::size_t arrange_cargo(TransportPlan& transport, Catalog const& catalog) {
    // Each stack goes over named by its position, which the arrangement's
    // order by name keeps, and which names its entry even where two entries
    // share an id.
    std::vector<CarriedStack> stacks;
    stacks.reserve(transport.cargo.size());
    for (std::size_t i = 0; i < transport.cargo.size(); ++i) {
        auto const& entry = transport.cargo[i];
        CarriedStack stack = carried_stack_clone(entry.stack);
        // Either placement keeps the entry where it is.
        if (!stack.placement)
            stack.placement = entry.placement;
        stack.instance_id = fmt::format("{:08}", i);
        stacks.push_back(std::move(stack));
    }
    auto arranged = carry_arrange_in_compartments(catalog, stacks, transport.instance_id, transport.item_id);
    for (auto const& stack : arranged.stacks) {
        std::size_t at = 0;
        std::from_chars(stack.instance_id.data(), stack.instance_id.data() + stack.instance_id.size(), at);
        auto& entry = transport.cargo[at];
        if (entry.placement || entry.stack.placement || !stack.placement)
            continue;
        entry.placement = stack.placement;
        entry.stack.placement = stack.placement;
    }
    return arranged.overflow_ids.size();
}

} // namespace

std::expected<void, CommandError> arrange_carried_items(BuilderSession& session, Catalog const& catalog) {
    // 1.
    if (session.read_only)
        return std::unexpected(
            command_error_new("read_only", "Copy this published loadout before editing it."));
    // 2. Without a backpack only cargo can be arranged.
    auto const& equipment = session.document.equipment;
    auto bag = std::ranges::find_if(equipment, [](EquipmentInstance const& piece) {
        return piece.location.kind == EquipmentLocationKind::backpack;
    });
    bool const has_cargo = session.document.transport && !session.document.transport->cargo.empty();
    if (bag == equipment.end() && !has_cargo)
        return std::unexpected(
            command_error_new("missing_bag", "Choose a backpack before arranging carried items."));
    // 3.-5. The personal stacks, then the cargo.
    LoadoutDocument before = loadout_document_clone(session.document);
    std::size_t overflow = 0;
    if (bag != equipment.end()) {
        auto arranged =
            carry_arrange_in_compartments(catalog, session.document.stacks, bag->instance_id, bag->item_id);
        session.document.stacks = std::move(arranged.stacks);
        overflow += arranged.overflow_ids.size();
    } else {
        overflow += std::size_t(std::ranges::count_if(
            session.document.stacks, [](CarriedStack const& stack) { return !stack.placement; }));
    }
    if (has_cargo)
        overflow += arrange_cargo(*session.document.transport, catalog);
    // 6.-8.
    builder_session_record_edit(session, std::move(before));
    session.status = std::string(overflow == 0 ? builder_packed_status : builder_overflow_status);
    return {};
}

BuilderViewResult core_builder_auto_pack(DesktopState& state) {
    auto core = TRY(state.lock_desktop_core());
    TRY(arrange_carried_items(core->builder, state.catalog()));
    return builder_view(core->builder, state.catalog());
}

} // namespace roost
