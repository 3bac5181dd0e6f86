#include "desktop-core/builder/core.hpp"

#include "base/text.hpp"
#include "desktop-core/library/library_ops.hpp"
#include "desktop-core/service_library.hpp"

#include <algorithm>

namespace roost {

namespace {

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
    auto saved = TRY(library_save_builder_draft(state, DraftSave::WhenDirty));
    BuilderSession fresh = builder_session_new_draft(state.catalog(), name.value_or(untitled_loadout_name));
    auto core = TRY(state.lock_desktop_core());
    if (saved)
        library_mark_draft_saved(core->builder, *saved);
    // Edited again since that save: stored here, under the lock.
    TRY(save_dirty_draft(state, *core));
    core->builder = std::move(fresh);
    return builder_view(core->builder, state.catalog());
}

BuilderViewResult core_builder_discard(DesktopState& state, std::optional<std::string_view> name) {
    BuilderSession fresh = builder_session_new_draft(state.catalog(), name.value_or(untitled_loadout_name));
    auto core = TRY(state.lock_desktop_core());
    core->builder = std::move(fresh);
    return builder_view(core->builder, state.catalog());
}

BuilderViewResult core_builder_open(DesktopState& state, std::string_view id) {
    // 2. Reopening the open draft discards its changes instead of storing them.
    auto saved = TRY(library_save_builder_draft(state, DraftSave::WhenDirty, id));
    auto core = TRY(state.lock_desktop_core());
    if (id != core->builder.document.id) {
        if (saved)
            library_mark_draft_saved(core->builder, *saved);
        // Edited again since that save: stored here, under the lock.
        TRY(save_dirty_draft(state, *core));
    }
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
    // 2.-3. and 5. The copy takes the stored form (id, timestamps, revision);
    // the file is written with the lock released.
    auto saved = TRY(library_save_builder_draft(state, DraftSave::Always));
    auto core = TRY(state.lock_desktop_core());
    // 4. A draft edited again meanwhile keeps its newer changes unsaved.
    if (saved)
        library_mark_draft_saved(core->builder, *saved);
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
    // Not in the library until it is saved, so the builder offers it as a
    // new draft ("Save draft"), not as a saved loadout being edited.
    opened.persisted = false;
    opened.status = std::string(builder_adopted_status);
    core->builder = std::move(opened);
    return builder_view(core->builder, state.catalog());
}

} // namespace roost
