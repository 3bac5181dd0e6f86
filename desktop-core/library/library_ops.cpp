#include "desktop-core/library/library_ops.hpp"

#include "base/json_writer.hpp"
#include "base/text.hpp"
#include "desktop-core/builder/session.hpp"

#include <functional>
#include <mutex>

namespace roost {

namespace {

using ViewResult = std::expected<LibraryView, CommandError>;

CommandError missing_loadout_error() {
    return command_error_new("missing_loadout", "That saved loadout no longer exists.");
}

std::string confirmation_key(std::string_view operation, std::string_view id) {
    std::string key(operation);
    key += ':';
    key += id;
    return key;
}

// A library step's outcome as the command's, whatever the step answered.
template <class T>
std::expected<void, CommandError> translated(std::expected<T, LibraryError> const& result) {
    if (!result)
        return std::unexpected(library_error_to_command_error(result.error()));
    return {};
}

struct ChangeHook {
    std::mutex mutex;
    std::function<void()> hook;
};

ChangeHook& change_hook() {
    static ChangeHook hook;
    return hook;
}

void run_change_hook() {
    auto& slot = change_hook();
    std::function<void()> hook;
    {
        std::lock_guard lock(slot.mutex);
        hook = slot.hook;
    }
    if (hook)
        hook();
}

// How often a command works its change out without the lock before it
// holds the lock for the whole step: each failed try means another change
// landed, so only a library that never stops changing gets that far.
constexpr int unlocked_tries = 2;

// Works a change out (`plan`, on a copy of the library taken under the core
// lock) with the lock released, then installs it under the lock, provided
// `check` still passes and neither the owner nor the records changed in
// between; otherwise works it out again on the library as it is then.
// `check` answers false when there is nothing to do, and so does this. `take`
// copies, under the hold that copies the records, whatever else the plan
// reads; `unchanged` answers, under the hold that installs, whether that is
// still as taken.
template <class Check, class Plan, class Take, class Unchanged>
std::expected<bool, CommandError> change_library(DesktopState& state, PendingLibrarySave& save,
                                                 Check const& check, Plan const& plan, Take const& take,
                                                 Unchanged const& unchanged) {
    for (int tries = 0;; ++tries) {
        // Declared before the guards, so that the records they let go of are
        // released after the lock.
        LibraryChange change;
        LoadoutLibrary snapshot;
        std::optional<std::string> owner;
        if (tries >= unlocked_tries) {
            auto core = TRY(state.lock_desktop_core());
            if (!TRY(check(*core)))
                return false;
            take(*core);
            TRY(plan(change, library_store_owner(core->library), core->library.library));
            // Worked out under this very hold: the records are still its base.
            static_cast<void>(library_install_change(core->library.library, change, save));
            return true;
        }
        std::uint64_t generation = 0;
        {
            auto core = TRY(state.lock_desktop_core());
            if (!TRY(check(*core)))
                return false;
            take(*core);
            snapshot = core->library.library;
            owner = core->library.owner;
            generation = core->library.generation;
        }
        std::optional<std::string_view> const owner_view =
            owner ? std::optional<std::string_view>(*owner) : std::nullopt;
        TRY(plan(change, owner_view, snapshot));
        run_change_hook();
        auto core = TRY(state.lock_desktop_core());
        if (!TRY(check(*core)))
            return false;
        if (unchanged(*core) && core->library.generation == generation &&
            library_install_change(core->library.library, change, save))
            return true;
    }
}

// The same for a change that reads nothing but the records, checked on the
// library alone.
template <class Check, class Plan>
std::expected<void, CommandError> change_library(DesktopState& state, PendingLibrarySave& save,
                                                 Check const& check, Plan const& plan) {
    auto checked = [&](DesktopCore const& core) -> std::expected<bool, CommandError> {
        TRY(check(core.library));
        return true;
    };
    TRY(change_library(
        state, save, checked, plan, [](DesktopCore const&) {}, [](DesktopCore const&) { return true; }));
    return {};
}

std::expected<void, CommandError> writable(LibraryState const& library) {
    return library_ensure_writable(library);
}

} // namespace

std::optional<std::string_view> library_store_owner(LibraryState const& library) {
    if (!library.owner)
        return std::nullopt;
    return std::string_view(*library.owner);
}

ViewResult core_library_import(DesktopState& state, std::string_view json_text) {
    PendingLibrarySave save;
    TRY(change_library(
        state, save, writable,
        [&](LibraryChange& change, std::optional<std::string_view> owner, LoadoutLibrary const& snapshot) {
            return translated(library_import_json(change, state.store_root(), owner, snapshot, json_text));
        }));
    TRY(library_finish_save(state, save));
    return library_search(state, "");
}

std::expected<std::string, CommandError> core_library_export(DesktopState& state, std::string_view id) {
    auto core = TRY(state.lock_desktop_core());
    auto text = library_export_record(core->library.library, id);
    if (!text)
        return std::unexpected(library_error_to_command_error(text.error()));
    return std::move(*text);
}

ViewResult core_library_rename(DesktopState& state, std::string_view id, std::string_view name) {
    PendingLibrarySave save;
    TRY(change_library(
        state, save, writable,
        [&](LibraryChange& change, std::optional<std::string_view> owner, LoadoutLibrary const& snapshot) {
            return translated(library_rename_record(change, state.store_root(), owner, snapshot, id, name));
        }));
    TRY(library_finish_save(state, save));
    std::string held_name(trim_white_space(name));
    {
        // The builder follows once the new name is on disk.
        auto core = TRY(state.lock_desktop_core());
        if (core->builder.document.id == id) {
            core->builder.document.name.swap(held_name);
            core->builder.dirty = false;
        }
    }
    return library_search(state, "");
}

ViewResult core_library_duplicate(DesktopState& state, std::string_view id) {
    PendingLibrarySave save;
    TRY(change_library(
        state, save, writable,
        [&](LibraryChange& change, std::optional<std::string_view> owner, LoadoutLibrary const& snapshot) {
            return translated(library_duplicate_record(change, state.store_root(), owner, snapshot, id));
        }));
    TRY(library_finish_save(state, save));
    return library_search(state, "");
}

ViewResult core_library_delete(DesktopState& state, std::string_view id) {
    std::string const key(id);
    auto check = [&](LibraryState const& library) -> std::expected<void, CommandError> {
        if (library.pending_cloud_ops.contains(key))
            return std::unexpected(command_error_new(
                "operation_pending", "A cloud operation is already running for this loadout."));
        return library_ensure_writable(library);
    };
    PendingLibrarySave save;
    TRY(change_library(
        state, save, check,
        [&](LibraryChange& change, std::optional<std::string_view> owner, LoadoutLibrary const& snapshot) {
            return translated(library_delete_record(change, state.store_root(), owner, snapshot, id));
        }));
    TRY(library_finish_save(state, save));
    // Made before the lock, and the builder it replaces let go of after it.
    BuilderSession fresh = builder_session_new_draft(state.catalog());
    {
        // The builder lets go of the loadout once its removal is on disk.
        auto core = TRY(state.lock_desktop_core());
        if (core->builder.document.id == id)
            std::swap(core->builder, fresh);
    }
    return library_search(state, "");
}

std::expected<std::optional<SavedDraft>, CommandError>
library_save_builder_draft(DesktopState& state, DraftSave when, std::optional<std::string_view> unless_id) {
    // Whether the draft is to be saved now, or why it may not be.
    auto wanted = [&](DesktopCore const& core) -> std::expected<bool, CommandError> {
        auto const& builder = core.builder;
        if (when == DraftSave::WhenDirty &&
            (!builder.dirty || builder.read_only || (unless_id && builder.document.id == *unless_id)))
            return false;
        if (builder.read_only)
            return std::unexpected(
                command_error_new("read_only", "Copy this published loadout before editing it."));
        TRY(library_ensure_writable(core.library));
        return true;
    };
    PendingLibrarySave save;
    SavedDraft saved;
    auto take = [&](DesktopCore const& core) {
        saved.taken = core.builder.document;
        saved.stored = saved.taken;
        saved.link = core.builder.cloud_link;
    };
    // An edit in between is a new draft to take.
    auto unchanged = [&](DesktopCore const& core) {
        return core.builder.document == saved.taken && core.builder.cloud_link == saved.link;
    };
    auto plan = [&](LibraryChange& change, std::optional<std::string_view> owner,
                    LoadoutLibrary const& snapshot) {
        LoadoutCloudLink const* link = saved.link ? &*saved.link : nullptr;
        return translated(library_upsert_document(change, state.store_root(), owner, snapshot, saved.stored,
                                                  system_wall_clock(), link));
    };
    if (!TRY(change_library(state, save, wanted, plan, take, unchanged)))
        return std::nullopt;
    TRY(library_finish_save(state, save));
    return saved;
}

bool library_mark_draft_saved(BuilderSession& builder, SavedDraft& saved) {
    if (builder.document != saved.taken)
        return false;
    mark_draft_saved(builder, std::move(saved.stored), LoadoutSyncStatus::local);
    return true;
}

std::expected<void, CommandError> library_finish_save(DesktopState& state, PendingLibrarySave& save) {
    auto written = library_write_pending(save);
    if (written)
        return {};
    if (auto core = state.lock_desktop_core())
        library_restore_after_failed_write((*core)->library.library, save);
    return std::unexpected(library_error_to_command_error(written.error()));
}

void library_ops_set_change_hook(std::function<void()> hook) {
    auto& slot = change_hook();
    std::lock_guard lock(slot.mutex);
    slot.hook = std::move(hook);
}

std::expected<void, CommandError> library_store_error(DesktopState& state, DesktopCore& core) {
    TRY(library_ensure_writable(core.library));
    auto saved =
        save_library_store(state.store_root(), library_store_owner(core.library), core.library.library);
    if (!saved)
        return std::unexpected(library_storage_command_error(std::move(saved.error())));
    return {};
}

// ---- confirmations ----

std::expected<ConfirmationPrompt, CommandError> core_prepare_confirmation(DesktopState& state,
                                                                          std::string_view operation,
                                                                          std::string_view id,
                                                                          MonotonicClock const& clock) {
    // 1. Exact words only: a prompt for anything else would guard nothing.
    std::string_view message;
    if (operation == confirm_delete_word)
        message = "Delete this local and cloud loadout?";
    else if (operation == confirm_rotate_word)
        message = "Revoke the previous unlisted link and create a new one?";
    else
        return std::unexpected(
            command_error_new("invalid_confirmation", "Confirmation operation is invalid."));
    // 2.
    auto core = TRY(state.lock_desktop_core());
    if (!library_find_record_by_key(core->library.library.records, id))
        return std::unexpected(missing_loadout_error());
    // 3.–4. A new prompt replaces the earlier one of the same key.
    ConfirmationPrompt prompt{std::string(operation), std::string(id), loadout_local_id("confirm"),
                              std::string(message)};
    core->pending_confirmations[confirmation_key(operation, id)] = {prompt.nonce, clock.now()};
    return prompt;
}

std::expected<void, CommandError> require_confirmation(DesktopState& state, std::string_view operation,
                                                       std::string_view id, std::string_view nonce,
                                                       MonotonicClock const& clock) {
    auto core = TRY(state.lock_desktop_core());
    auto& table = core->pending_confirmations;
    auto found = table.find(confirmation_key(operation, id));
    std::optional<PendingConfirmation> entry;
    if (found != table.end()) {
        entry = std::move(found->second);
        table.erase(found);
    }
    bool const valid =
        entry && entry->nonce == nonce && clock.now() - entry->issued_at <= confirmation_lifetime;
    if (!valid)
        return std::unexpected(
            command_error_new("confirmation_required", "Request confirmation again before this action."));
    return {};
}

std::string confirmation_prompt_to_response(ConfirmationPrompt const& prompt) {
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.member("operation", prompt.operation);
    w.member("id", prompt.id);
    w.member("nonce", prompt.nonce);
    w.member("message", prompt.message);
    w.end_object();
    return out;
}

} // namespace roost
