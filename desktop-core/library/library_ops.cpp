#include "desktop-core/library/library_ops.hpp"

#include "base/json_writer.hpp"
#include "base/text.hpp"
#include "desktop-core/builder/session.hpp"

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

std::expected<void, CommandError> translated(std::expected<void, LibraryError> result) {
    if (!result)
        return std::unexpected(library_error_to_command_error(result.error()));
    return {};
}

} // namespace

std::optional<std::string_view> library_store_owner(LibraryState const& library) {
    if (!library.owner)
        return std::nullopt;
    return std::string_view(*library.owner);
}

ViewResult core_library_import(DesktopState& state, std::string_view json_text) {
    PendingLibrarySave save;
    {
        auto core = TRY(state.lock_desktop_core());
        TRY(library_ensure_writable(core->library));
        auto imported = library_import_json(save, state.store_root(), library_store_owner(core->library),
                                            core->library.library, json_text);
        if (!imported)
            return std::unexpected(library_error_to_command_error(imported.error()));
    }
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
    {
        auto core = TRY(state.lock_desktop_core());
        TRY(library_ensure_writable(core->library));
        TRY(translated(library_rename_record(save, state.store_root(), library_store_owner(core->library),
                                             core->library.library, id, name)));
    }
    TRY(library_finish_save(state, save));
    {
        // The builder follows once the new name is on disk.
        auto core = TRY(state.lock_desktop_core());
        if (core->builder.document.id == id) {
            core->builder.document.name = std::string(trim_white_space(name));
            core->builder.dirty = false;
        }
    }
    return library_search(state, "");
}

ViewResult core_library_duplicate(DesktopState& state, std::string_view id) {
    PendingLibrarySave save;
    {
        auto core = TRY(state.lock_desktop_core());
        TRY(library_ensure_writable(core->library));
        auto copy = library_duplicate_record(save, state.store_root(), library_store_owner(core->library),
                                             core->library.library, id);
        if (!copy)
            return std::unexpected(library_error_to_command_error(copy.error()));
    }
    TRY(library_finish_save(state, save));
    return library_search(state, "");
}

ViewResult core_library_delete(DesktopState& state, std::string_view id) {
    PendingLibrarySave save;
    {
        auto core = TRY(state.lock_desktop_core());
        if (core->library.pending_cloud_ops.contains(std::string(id)))
            return std::unexpected(command_error_new(
                "operation_pending", "A cloud operation is already running for this loadout."));
        TRY(library_ensure_writable(core->library));
        TRY(translated(library_delete_record(save, state.store_root(), library_store_owner(core->library),
                                             core->library.library, id)));
    }
    TRY(library_finish_save(state, save));
    {
        // The builder lets go of the loadout once its removal is on disk.
        auto core = TRY(state.lock_desktop_core());
        if (core->builder.document.id == id)
            core->builder = builder_session_new_draft(state.catalog());
    }
    return library_search(state, "");
}

std::expected<void, CommandError> library_finish_save(DesktopState& state, PendingLibrarySave& save) {
    auto written = library_write_pending(save);
    if (written)
        return {};
    if (auto core = state.lock_desktop_core())
        library_restore_after_failed_write((*core)->library.library, save);
    return std::unexpected(library_error_to_command_error(written.error()));
}

std::expected<void, CommandError> library_store_error(DesktopState& state, DesktopCore& core) {
    TRY(library_ensure_writable(core.library));
    auto saved =
        save_library_store(state.store_root(), library_store_owner(core.library), core.library.library);
    if (!saved) {
        auto error = command_error_new("storage_error", store_error_display(saved.error()));
        error.retryable = true;
        return std::unexpected(std::move(error));
    }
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
