/*
 * Keeps one draft in step with its undo and redo histories. builder_session_apply turns read-only
 * sessions away, sends undo and redo to step_history, and runs every other action on the draft
 * itself while holding a clone. The clone goes back on a refusal, is dropped when nothing changed,
 * and otherwise becomes the newest undo step through builder_session_record_edit. Documents pass
 * between draft and histories whole, newest at the back.
 */
#include "desktop-core/builder/session.hpp"

#include "desktop-core/builder/edit_rules.hpp"
#include "desktop-core/loadout/bounds.hpp"

namespace roost {

namespace {

CommandError read_only_error() {
    return command_error_new("read_only", "Copy this published loadout before editing it.");
}

// Undo and redo: the newest document of `from` becomes the draft and the
// draft goes onto `to`.
void step_history(BuilderSession& session, std::deque<LoadoutDocument>& from, std::deque<LoadoutDocument>& to,
                  std::string_view status) {
    // The caller must have checked that `from` is not empty. With draft B and A newest in the undo
    // history, an undo makes A the draft and puts B at the back of the redo history, ready for the
    // opposite step.
    LoadoutDocument restored = std::move(from.back());
    from.pop_back();
    builder_history_push(to, std::move(session.document));
    session.document = std::move(restored);
    session.dirty = true;
    session.sync_status = LoadoutSyncStatus::local;
    session.status = std::string(status);
}

} // namespace

BuilderSession builder_session_new_draft(Catalog const& catalog, std::string_view name,
                                         WallClock const& clock) {
    // The defaults of BuilderSession supply the rest: editable, clean, not persisted, private and
    // local, with empty histories.
    BuilderSession session;
    session.document = loadout_new_draft(catalog, name, clock);
    session.status = std::string(builder_new_draft_status);
    return session;
}

std::expected<BuilderSession, CommandError> builder_session_open(LoadoutDocument document,
                                                                 LoadoutVisibility visibility,
                                                                 LoadoutSyncStatus sync_status,
                                                                 BuilderAccess access) {
    // 1.-2.
    auto const violations = loadout_document_check_bounds(document);
    if (!violations.empty())
        return std::unexpected(command_error_new("invalid_document", loadout_bounds_join(violations)));
    // 3.
    BuilderSession session;
    // The document is moved only after its bounds were checked, so no session ever forms around a
    // refused one.
    session.document = std::move(document);
    session.read_only = access == BuilderAccess::ReadOnly;
    session.status = std::string(session.read_only ? builder_read_only_status : builder_opened_status);
    session.persisted = true;
    session.visibility = visibility;
    session.sync_status = sync_status;
    return session;
}

std::expected<void, CommandError> builder_session_apply(BuilderSession& session, Catalog const& catalog,
                                                        BuilderAction action) {
    // 1.
    if (session.read_only)
        return std::unexpected(read_only_error());
    // 2.-3. Undo and redo never compare: restoring always counts as a change.
    if (std::holds_alternative<BuilderAction::Undo>(action.value)) {
        if (session.undo_history.empty())
            return std::unexpected(command_error_new("nothing_to_undo", "There is nothing to undo."));
        step_history(session, session.undo_history, session.redo_history, builder_undone_status);
        return {};
    }
    if (std::holds_alternative<BuilderAction::Redo>(action.value)) {
        if (session.redo_history.empty())
            return std::unexpected(command_error_new("nothing_to_redo", "There is nothing to redo."));
        step_history(session, session.redo_history, session.undo_history, builder_redone_status);
        return {};
    }
    // 4. The copy is what a refusal puts back and what the undo step keeps.
    LoadoutDocument before = loadout_document_clone(session.document);
    // The action edits the live draft, so anything a refused action had already changed is
    // discarded by moving the clone back.
    if (auto applied = builder_apply_action(session.document, catalog, action); !applied) {
        session.document = std::move(before);
        return std::unexpected(std::move(applied.error()));
    }
    // Returning here also spares the redo history, which recording a step would empty.
    if (loadout_document_eq(session.document, before))
        return {};
    builder_session_record_edit(session, std::move(before));
    session.status = std::string(builder_changed_status);
    return {};
}

void builder_session_record_edit(BuilderSession& session, LoadoutDocument before) {
    builder_history_push(session.undo_history, std::move(before));
    // The undone documents followed from a draft that this edit has replaced, so redoing one would
    // silently drop the edit.
    session.redo_history.clear();
    session.dirty = true;
    session.sync_status = LoadoutSyncStatus::local;
}

void builder_history_push(std::deque<LoadoutDocument>& history, LoadoutDocument document) {
    history.push_back(std::move(document));
    while (history.size() > builder_history_limit)
        history.pop_front();
}

// An id match wins even when the key is also the slug of an item earlier in the catalog.
Item const* builder_find_item(Catalog const& catalog, std::string_view key) {
    if (auto const* item = catalog.find_by_id(key))
        return item;
    return catalog.find_by_slug(key);
}

} // namespace roost
