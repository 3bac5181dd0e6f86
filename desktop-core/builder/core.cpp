#include "desktop-core/builder/core.hpp"

#include "base/text.hpp"
#include "desktop-core/service_library.hpp"

#include <algorithm>

namespace roost {

namespace {

std::optional<std::string_view> library_owner(DesktopCore const& core) {
    if (!core.library.owner)
        return std::nullopt;
    return std::string_view(*core.library.owner);
}

// A copy that the library has never seen: a fresh id, no stored revision or
// timestamps, and no tie to where it came from.
void make_fresh_local_copy(LoadoutDocument& copy) {
    copy.id = loadout_local_id("loadout");
    copy.revision = 0;
    copy.createdAt.clear();
    copy.updatedAt.clear();
    copy.provenance.reset();
}

} // namespace

BuilderViewResult core_builder_new(DesktopState& state, std::optional<std::string_view> name) {
    auto core = TRY(state.lock_desktop_core());
    TRY(save_dirty_draft(state, *core));
    core->builder = builder_session_new_draft(state.catalog(), name.value_or(untitled_loadout_name));
    return builder_view(core->builder, state.catalog());
}

BuilderViewResult core_builder_open(DesktopState& state, std::string_view id) {
    auto core = TRY(state.lock_desktop_core());
    // 2. Reopening the open draft discards its changes instead of storing them.
    if (id != core->builder.document.id)
        TRY(save_dirty_draft(state, *core));
    // 3.
    auto const& records = core->library.library.records;
    auto record = std::ranges::find(records, id, &LoadoutRecord::id);
    if (record == records.end())
        return std::unexpected(command_error_new("missing_loadout", "That saved loadout no longer exists."));
    // 4.-5.
    LoadoutRecord copy = *record;
    core->builder = TRY(builder_session_open(std::move(copy.document), copy.visibility, copy.sync_status,
                                             BuilderAccess::Editable));
    return builder_view(core->builder, state.catalog());
}

BuilderViewResult core_builder_save(DesktopState& state) {
    auto core = TRY(state.lock_desktop_core());
    if (core->builder.read_only)
        return std::unexpected(
            command_error_new("read_only", "Copy this published loadout before editing it."));
    TRY(library_ensure_writable(core->library));
    // 2.-3. The copy takes the stored form (id, timestamps, revision).
    LoadoutDocument copy = loadout_document_clone(core->builder.document);
    auto stored =
        library_upsert_document(state.store_root(), library_owner(*core), core->library.library, copy);
    // 5.
    if (!stored)
        return std::unexpected(library_error_to_command_error(stored.error()));
    // 4.
    mark_draft_saved(core->builder, std::move(copy), LoadoutSyncStatus::local);
    return builder_view(core->builder, state.catalog());
}

BuilderViewResult core_builder_apply(DesktopState& state, BuilderAction action) {
    auto core = TRY(state.lock_desktop_core());
    TRY(builder_session_apply(core->builder, state.catalog(), std::move(action)));
    return builder_view(core->builder, state.catalog());
}

BuilderViewResult core_builder_snapshot(DesktopState& state) {
    auto core = TRY(state.lock_desktop_core());
    return builder_view(core->builder, state.catalog());
}

BuilderViewResult core_copy_published(DesktopState& state) {
    auto core = TRY(state.lock_desktop_core());
    // 1.-2.
    LoadoutDocument copy = loadout_document_clone(core->builder.document);
    make_fresh_local_copy(copy);
    copy.name = std::string(trim_white_space(copy.name)) + " copy";
    // 3.-4.
    BuilderSession opened = TRY(builder_session_open(std::move(copy), LoadoutVisibility::private_,
                                                     LoadoutSyncStatus::local, BuilderAccess::Editable));
    opened.dirty = true;
    opened.status = std::string(builder_copied_status);
    core->builder = std::move(opened);
    // 5.
    return builder_view(core->builder, state.catalog());
}

BuilderViewResult core_adopt_optimizer_candidate(DesktopState& state, std::uint64_t request_generation,
                                                 std::size_t candidate_index) {
    auto core = TRY(state.lock_desktop_core());
    // 2. The page names a candidate by the answer it showed; any other run,
    // account or position is refused rather than guessed at.
    auto const& stored = core->optimizer_candidates;
    if (!stored || !stored->candidates || stored->account_generation != core->account_generation ||
        stored->request_generation != request_generation || candidate_index >= stored->candidates->size())
        return std::unexpected(command_error_new(
            "stale_optimizer", "Those candidates changed. Build candidates again before adopting one."));
    // 3.-4.
    LoadoutDocument copy = loadout_document_clone((*stored->candidates)[candidate_index]);
    TRY(save_dirty_draft(state, *core));
    // 5. The name stays.
    make_fresh_local_copy(copy);
    // 6.-7.
    BuilderSession opened = TRY(builder_session_open(std::move(copy), LoadoutVisibility::private_,
                                                     LoadoutSyncStatus::local, BuilderAccess::Editable));
    opened.dirty = true;
    opened.status = std::string(builder_adopted_status);
    core->builder = std::move(opened);
    return builder_view(core->builder, state.catalog());
}

} // namespace roost
