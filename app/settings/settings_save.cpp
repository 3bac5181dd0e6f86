/*
 * Carries out one save of the settings form as checks, locked changes and follow-up notices. Bad
 * input is turned away before a lock is taken. Under the core lock and then the settings lock, the
 * revision is compared, changed shortcuts are moved, the file is written and both copies in memory
 * are replaced. Once the locks are released, the overlay gets the changed look values, and a
 * failure there becomes a warning event instead of failing the save.
 */
#include "app/settings/settings_save.hpp"

#include "app/desktop/hotkeys.hpp"
#include "app/events.hpp"
#include "app/settings/settings.hpp"
#include "app/settings/settings_view.hpp"
#include "base/text.hpp"
#include "platform/hotkeys.hpp"

#include <cmath>
#include <limits>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace roost {
namespace {

CommandError field_error(std::string_view code, std::string_view field, std::string_view message) {
    auto error = command_error_new(code, message);
    error.field = std::string(field);
    return error;
}

// Blank texts leave their action unbound; anything else must be a shortcut
// the facility can take, checked before the length rules so an unparsable
// over-long text reads as invalid rather than too long.
std::expected<void, CommandError> check_shortcut_syntax(HotkeysSnapshot const& hotkeys) {
    // The names follow the JSON keys of the snapshot, and the first bad entry in this order is the
    // one reported.
    std::pair<std::string_view, std::string const*> const texts[] = {
        {"hotkeys.toggleOverlay", &hotkeys.toggle_overlay},
        {"hotkeys.clickThrough", &hotkeys.click_through},
        {"hotkeys.opacityCycle", &hotkeys.opacity_cycle},
    };
    for (auto const& [field, text] : texts) {
        if (trim_white_space(*text).empty())
            continue;
        if (!platform::parse_shortcut(*text))
            return std::unexpected(field_error("invalid_hotkey", field, "That shortcut is invalid."));
    }
    return {};
}

// "field: message" from the registration; no ": " means no field.
CommandError registration_error(std::string_view failure) {
    // Only the first ": " splits, so "hotkeys.clickThrough: in use: F8" gives the field
    // "hotkeys.clickThrough" and the message "in use: F8".
    auto split = failure.find(": ");
    if (split == std::string_view::npos)
        return command_error_new("hotkey_registration", failure);
    return field_error("hotkey_registration", failure.substr(0, split), failure.substr(split + 2));
}

// At the largest value the revision stays put instead of wrapping round to 0.
std::uint64_t saturating_next(std::uint64_t revision) {
    return revision == std::numeric_limits<std::uint64_t>::max() ? revision : revision + 1;
}

} // namespace

std::expected<void, std::string> overlay_apply_opacity(Shell& app, double opacity) {
    auto overlay = app.states().find<OverlayAppearance>();
    if (!overlay)
        return std::unexpected(std::string(kOverlayUnavailable));
    return overlay->apply_opacity(opacity);
}

std::expected<void, std::string> overlay_apply_click_through(Shell& app, bool enabled) {
    auto overlay = app.states().find<OverlayAppearance>();
    if (!overlay)
        return std::unexpected(std::string(kOverlayUnavailable));
    return overlay->apply_click_through(enabled);
}

std::expected<SettingsSnapshot, CommandError> desktop_settings_save(Shell& app, DesktopState& state,
                                                                    SettingsSnapshot const& input,
                                                                    std::uint64_t expected_revision) {
    TRY(check_shortcut_syntax(input.hotkeys));
    TRY(validate_settings_input(settings_view_from(input)));

    SettingsSnapshot result = input;
    Settings previous;
    {
        // Held from the revision check until the view is replaced, so no other holder of this lock
        // can change the revision in between. The settings lock must come second to keep the
        // documented lock order.
        auto core = TRY(state.lock_desktop_core_now());
        if (core->settings.revision != expected_revision)
            return std::unexpected(command_error_new(
                "settings_conflict", "Settings changed elsewhere. Reload this page to pick them up."));
        // If the page expected 7, the result carries 8, and the page needs that number for its
        // next save. A second page still sending 7 then gets the conflict error.
        result.revision = saturating_next(expected_revision);

        auto unavailable = [] {
            return command_error_new("settings_unavailable", "Settings are temporarily unavailable.");
        };
        auto settings_state = app.states().find<SettingsState>();
        if (!settings_state)
            return std::unexpected(unavailable());
        auto stored = settings_state->lock();
        if (!stored)
            return std::unexpected(unavailable());

        // Starting from the stored record keeps the fields the form does not carry, such as
        // `ws_base`, `cid` and `room`. The untouched copy serves the shortcut rollback and the
        // overlay comparison after the locks are gone.
        previous = **stored;
        Settings next = previous;
        next.name = input.callsign;
        next.unit_name = input.unit_name;
        next.ink_index = input.ink_index;
        next.reduced_motion = input.reduced_motion;
        next.presence_opt_in = input.presence_opt_in;
        next.click_through = input.click_through;
        next.overlay_opacity = input.overlay_opacity;
        next.hotkeys = {input.hotkeys.toggle_overlay, input.hotkeys.click_through,
                        input.hotkeys.opacity_cycle};
        next.revision = result.revision;

        bool const rebind = !hotkeys_equal(previous.hotkeys, next.hotkeys);
        if (rebind) {
            if (auto bound = register_overlay_hotkeys(app, previous.hotkeys, next.hotkeys); !bound)
                return std::unexpected(registration_error(bound.error()));
        }

        // The file is written before either copy in memory changes, so a failed write leaves only
        // the shortcuts to put back. The swapped arguments do that, and the caller gets the write
        // error whatever the rollback returns.
        if (!save_settings_file(next)) {
            if (rebind)
                (void)register_overlay_hotkeys(app, next.hotkeys, previous.hotkeys);
            return std::unexpected(command_error_new("settings_write", "Settings could not be saved."));
        }

        **stored = std::move(next);
        // The next save compares its expected revision with this view, so it must change together
        // with the stored record.
        core->settings = settings_view_from(result);
        // Both locks go here, settings first, so the overlay and the pages
        // below never run under them.
    }

    std::vector<std::string_view> warnings;
    // The tolerance skips tiny differences: going from 0.8 to 0.85 calls the overlay, while 0.8 to
    // 0.8005 is saved without a call.
    if (std::abs(input.overlay_opacity - previous.overlay_opacity) > 0.001 &&
        !overlay_apply_opacity(app, input.overlay_opacity))
        warnings.push_back("the overlay opacity could not be applied right now");
    if (input.click_through != previous.click_through &&
        !overlay_apply_click_through(app, input.click_through))
        warnings.push_back("the overlay click-through setting could not be applied right now");

    if (!warnings.empty()) {
        std::string message = "Settings saved, but ";
        for (std::size_t i = 0; i < warnings.size(); ++i) {
            if (i > 0)
                message += " and ";
            message += warnings[i];
        }
        message += ". Restart the app to apply it.";
        (void)emit_settings_warning(app, message, result.revision);
    }
    (void)emit_text_event(app, event_names::kSettings, serialize_settings_snapshot(result));
    return result;
}

} // namespace roost
