#include "desktop-core/builder/auto_pack.hpp"

#include "desktop-core/validation/arrangement.hpp"

#include <algorithm>

namespace roost {

std::expected<void, CommandError> arrange_carried_items(BuilderSession& session, Catalog const& catalog) {
    // 1.
    if (session.read_only)
        return std::unexpected(
            command_error_new("read_only", "Copy this published loadout before editing it."));
    // 2.
    auto const& equipment = session.document.equipment;
    auto bag = std::ranges::find_if(equipment, [](EquipmentInstance const& piece) {
        return piece.location.kind == EquipmentLocationKind::backpack;
    });
    if (bag == equipment.end())
        return std::unexpected(
            command_error_new("missing_bag", "Choose a backpack before arranging carried items."));
    // 3.-5.
    LoadoutDocument before = loadout_document_clone(session.document);
    auto arranged =
        carry_arrange_in_compartments(catalog, session.document.stacks, bag->instance_id, bag->item_id);
    session.document.stacks = std::move(arranged.stacks);
    // 6.-8.
    builder_session_record_edit(session, std::move(before));
    session.status =
        std::string(arranged.overflow_ids.empty() ? builder_packed_status : builder_overflow_status);
    return {};
}

BuilderViewResult core_builder_auto_pack(DesktopState& state) {
    auto core = TRY(state.lock_desktop_core());
    TRY(arrange_carried_items(core->builder, state.catalog()));
    return builder_view(core->builder, state.catalog());
}

} // namespace roost
