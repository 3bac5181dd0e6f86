/*
 * Runs the map operations for whichever account is current and stamps each view with an account
 * generation. Each operation first copies the generation and account id out of the locked core,
 * then does its file work from that copy. Since the account may change meanwhile, a preview
 * compares generations again afterwards, and an apply does so when the caller named the generation
 * it expects.
 */
#include "desktop-core/maps/core.hpp"

#include "desktop-core/maps/preferences.hpp"

#include <string>
#include <utility>

namespace roost {

namespace {

// A copy of the account state, usable after the lock is gone. No id means no account is present.
struct Owner {
    std::uint64_t generation = 0;
    std::optional<std::string> id;
};

std::expected<Owner, CommandError> read_owner(DesktopState& state) {
    // The lock is held by this local and ends with the function, so callers go on to file work
    // without it.
    auto core = TRY(state.lock_desktop_core_now());
    Owner owner{core->account_generation, {}};
    if (core->account)
        owner.id = core->account->id;
    return owner;
}

// The view points into the Owner's string, so the Owner must outlive every use of the result.
std::optional<std::string_view> owner_view(Owner const& owner) {
    return owner.id ? std::optional<std::string_view>(*owner.id) : std::nullopt;
}

CommandError stale_save() {
    return command_error_new("stale_account", "Account changed while saving the map preference.");
}

} // namespace

std::expected<MapsView, CommandError> core_maps_snapshot(DesktopState& state) {
    auto const owner = TRY(read_owner(state));
    auto loaded = TRY(maps_load_preferences(state.store_root(), owner_view(owner)));
    auto view = TRY(maps_build_view(loaded.preferences, std::move(loaded.message)));
    // There is no second check here: the view carries the generation read before the load.
    view.accountGeneration = owner.generation;
    return view;
}

std::expected<MapsView, CommandError> core_maps_preview(DesktopState& state, std::string_view map) {
    auto const owner = TRY(read_owner(state));
    auto view = TRY(maps_preview_view(state.store_root(), owner_view(owner), map));
    auto const now = TRY(read_owner(state));
    // The view was built from the first owner's file, so a changed generation discards it.
    if (now.generation != owner.generation)
        return std::unexpected(
            command_error_new("stale_account", "The account changed while loading the map."));
    view.accountGeneration = now.generation;
    return view;
}

std::expected<MapsView, CommandError> core_maps_apply(DesktopState& state,
                                                      std::optional<std::uint64_t> expected_generation,
                                                      MapsAction const& action) {
    // The empty function fails the `if (after_write)` test, so nothing runs between write and
    // check.
    return core_maps_apply(state, expected_generation, action, {});
}

std::expected<MapsView, CommandError> core_maps_apply(DesktopState& state,
                                                      std::optional<std::uint64_t> expected_generation,
                                                      MapsAction const& action,
                                                      std::function<void()> const& after_write) {
    auto const owner = TRY(read_owner(state));
    // A mismatch here is refused before anything is written. Without an expected generation, both
    // this check and the later one are skipped.
    if (expected_generation && *expected_generation != owner.generation)
        return std::unexpected(stale_save());
    auto view = TRY(maps_apply_action(state.store_root(), owner_view(owner), action));
    if (after_write)
        after_write();
    if (expected_generation) {
        // The file already holds the change; the caller only learns that it
        // now belongs to another account's session.
        auto const now = TRY(read_owner(state));
        if (now.generation != *expected_generation)
            return std::unexpected(stale_save());
    }
    view.accountGeneration = owner.generation;
    return view;
}

} // namespace roost
