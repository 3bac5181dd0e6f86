/*
 * Binds the overlay's global shortcuts and carries out the action behind each press. The platform
 * facility reports a press to a handler, which posts it to the UI thread; there `hotkey_fired`
 * looks up the id in the shared `HotkeyMap` and calls the `OverlayControl`.
 * `register_overlay_hotkeys` keeps facility and map in step, so a facility must be installed
 * before it can bind anything. On release the handler goes first, then the bindings, then the
 * map's entries.
 */
#include "app/desktop/hotkeys.hpp"

#include "base/json_writer.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "base/try.hpp"

#include <fmt/format.h>
#include <sodium.h>
#include <vector>

namespace roost {

namespace {

// The member pointer says which text of a `Hotkeys` belongs to the setting, so one table serves to
// read both the previous and the next set.
struct TableEntry {
    std::string_view setting;
    std::string Hotkeys::*text;
    HotkeyAction action;
};

// The order decides which setting a duplicate is blamed on: if toggleOverlay and opacityCycle hold
// the same shortcut, the error names hotkeys.opacityCycle, the later one.
constexpr TableEntry kBindingTable[] = {
    {"hotkeys.toggleOverlay", &Hotkeys::toggle_overlay, HotkeyAction::ToggleOverlay},
    {"hotkeys.clickThrough", &Hotkeys::click_through, HotkeyAction::ClickThrough},
    {"hotkeys.opacityCycle", &Hotkeys::opacity_cycle, HotkeyAction::OpacityCycle},
};

// Keeps the setting's name for the error message, which `PreviousBinding` can do without because a
// failed restore is not reported.
struct NewBinding {
    std::string_view setting;
    platform::Shortcut shortcut;
    HotkeyAction action;
};

struct PreviousBinding {
    platform::Shortcut shortcut;
    HotkeyAction action;
};

// The shortcut event handler of a shell: hands each event to the UI thread.
// The facility holds it, the shell holds the facility.
void route_to_ui_thread(Shell& app, GlobalShortcuts& facility) {
    // The event is copied into the posted task because that runs after the handler has returned.
    // The shell is held by reference and must outlive both.
    facility.set_handler([&app](platform::ShortcutEvent const& event) {
        app.post([&app, event] { hotkey_fired(app, event); });
    });
}

} // namespace

std::string_view hotkey_action_name(HotkeyAction action) {
    switch (action) {
    case HotkeyAction::ToggleOverlay:
        return "ToggleOverlay";
    case HotkeyAction::ClickThrough:
        return "ClickThrough";
    case HotkeyAction::OpacityCycle:
        return "OpacityCycle";
    }
    // Reached only by a value outside the enumeration.
    return "ToggleOverlay";
}

// `sodium_init` gives a negative number on failure, and 1 when it was already initialised, which
// is fine here. Without random bytes a fixed seed keeps the hash usable, though then equal in
// every run.
SeededIdHash::SeededIdHash() {
    if (sodium_init() >= 0)
        randombytes_buf(&seed, sizeof seed);
    else
        seed = 0x9e3779b97f4a7c15ull;
}

// Every step on `x` can be undone (xor, odd multiplier, shifted xor), so two different ids never
// give the same 64-bit value under one seed.
std::size_t SeededIdHash::operator()(std::uint32_t id) const {
    std::uint64_t x = (std::uint64_t(id) ^ seed) * 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ull;
    x ^= x >> 33;
    return static_cast<std::size_t>(x);
}

// Quotes text for an error message so that control characters show up as escapes and cannot break
// the line.
std::string quoted_text(std::string_view text) {
    std::string out = "\"";
    std::size_t i = 0;
    while (i < text.size()) {
        auto decoded = utf8_decode_at(text, i);
        char32_t c = decoded.scalar;
        // A decoded length of zero counts as one byte, otherwise the loop would never advance.
        std::size_t length = decoded.length ? decoded.length : 1;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\0':
            out += "\\0";
            break;
        default:
            if (c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0))
                out += fmt::format("\\u{{{:x}}}", std::uint32_t(c));
            else
                out.append(text.substr(i, length));
        }
        i += length;
    }
    out += '"';
    return out;
}

// This and the next two functions look the overlay up at each call, so a shell without one yields
// an error text.
std::expected<bool, std::string> overlay_toggle_visibility(Shell& app) {
    auto overlay = app.states().find<OverlayControl>();
    if (!overlay)
        return std::unexpected(std::string(kOverlayUnavailable));
    return overlay->toggle_visibility();
}

std::expected<bool, std::string> overlay_toggle_click_through(Shell& app) {
    auto overlay = app.states().find<OverlayControl>();
    if (!overlay)
        return std::unexpected(std::string(kOverlayUnavailable));
    return overlay->toggle_click_through();
}

std::expected<double, std::string> overlay_cycle_opacity(Shell& app) {
    auto overlay = app.states().find<OverlayControl>();
    if (!overlay)
        return std::unexpected(std::string(kOverlayUnavailable));
    return overlay->cycle_opacity();
}

std::expected<void, std::string> install_global_shortcuts(Shell& app, std::optional<std::string> display) {
    // If the facility cannot be created, the shell's states are left as they were.
    auto facility = platform::create_x11_shortcut_facility(std::move(display));
    if (!facility)
        return std::unexpected(facility.error());
    install_global_shortcuts(app, std::shared_ptr<GlobalShortcuts>(std::move(*facility)));
    return {};
}

void install_global_shortcuts(Shell& app, std::shared_ptr<GlobalShortcuts> facility) {
    // The handler is set before the facility is shared, so code that finds it among the states
    // finds it ready to deliver.
    route_to_ui_thread(app, *facility);
    app.manage<GlobalShortcuts>(std::move(facility));
}

void release_global_shortcuts(Shell& app) {
    auto facility = app.states().find<GlobalShortcuts>();
    if (!facility)
        return;
    // With the handler gone no further press is posted. One already posted finds the map empty
    // later and does nothing.
    facility->set_handler({});
    (void)facility->unregister_all();
    if (auto map = app.states().find<HotkeyMap>())
        MUST(map->lock())->clear();
}

// Checks everything first and swaps afterwards, so an invalid or repeated shortcut leaves the
// current bindings working. If all texts are blank, the call succeeds and nothing stays bound.
std::expected<void, std::string> register_overlay_hotkeys(Shell& app, Hotkeys const& previous,
                                                          Hotkeys const& next) {
    // 1. The new bindings: a blank text is skipped, a bad or repeated one
    // refuses the whole set before anything changes.
    std::vector<NewBinding> bindings;
    for (auto const& entry : kBindingTable) {
        auto const& text = next.*entry.text;
        if (is_blank(text))
            continue;
        auto shortcut = platform::parse_shortcut(text);
        if (!shortcut)
            return std::unexpected(fmt::format("{}: invalid shortcut {}: {}", entry.setting,
                                               quoted_text(text), shortcut.error()));
        for (auto const& earlier : bindings) {
            if (earlier.shortcut == *shortcut)
                return std::unexpected(
                    fmt::format("{}: duplicate shortcut {}", entry.setting, quoted_text(text)));
        }
        bindings.push_back({entry.setting, *shortcut, entry.action});
    }

    // 2. The previous bindings, for the way back.
    std::vector<PreviousBinding> fallback;
    for (auto const& entry : kBindingTable) {
        auto const& text = previous.*entry.text;
        if (is_blank(text))
            continue;
        // A previous text that does not parse is dropped silently; it could not be restored, and
        // it should not stand in the way of a valid new set.
        if (auto shortcut = platform::parse_shortcut(text))
            fallback.push_back({*shortcut, entry.action});
    }

    // 3. Let go of everything bound now.
    auto facility = app.states().find<GlobalShortcuts>();
    if (!facility)
        return std::unexpected(
            std::string("hotkeys: could not replace bindings: global shortcuts are unavailable"));
    if (auto released = facility->unregister_all(); !released)
        return std::unexpected("hotkeys: could not replace bindings: " + released.error());

    // 4. and 5. Bind the new set; the first refusal restores the old one.
    auto map = app.state<HotkeyMap>();
    // Held until the function returns, so `hotkey_fired` waits and never sees a half-filled map.
    auto guard = MUST(map->lock());
    guard->clear();
    for (auto const& binding : bindings) {
        auto registered = facility->register_shortcut(binding.shortcut);
        if (registered) {
            // Entered only after the facility accepted the shortcut, under the id that
            // `hotkey_fired` will look up.
            guard->insert_or_assign(binding.shortcut.id(), binding.action);
            append_app_log(fmt::format("hotkey registered {} -> {}", binding.shortcut.to_string(),
                                       hotkey_action_name(binding.action)));
            continue;
        }
        (void)facility->unregister_all();
        // The new bindings made before the refusal go too. If the second of three is refused, the
        // first is released, the third is never tried, and the old ones are bound again; an old
        // one refused now stays out of the map. The call still fails, naming the second setting.
        guard->clear();
        for (auto const& old : fallback) {
            if (facility->register_shortcut(old.shortcut))
                guard->insert_or_assign(old.shortcut.id(), old.action);
        }
        return std::unexpected(fmt::format("{}: shortcut could not be registered (conflict or OS error): {}",
                                           binding.setting, registered.error()));
    }
    return {};
}

void hotkey_fired(Shell& app, platform::ShortcutEvent const& event) {
    // Acting on the release as well would toggle the overlay straight back.
    if (event.state == platform::ShortcutState::Released)
        return;
    // The action is copied out so that the map's lock ends with the block and is not held while
    // the overlay works.
    std::optional<HotkeyAction> action;
    {
        auto map = app.states().find<HotkeyMap>();
        if (!map)
            return;
        auto guard = MUST(map->lock());
        if (auto found = guard->find(event.id); found != guard->end())
            action = found->second;
    }
    // The shortcut may have been unbound between the press and this task.
    if (!action)
        return;

    std::expected<std::string, std::string> result;
    switch (*action) {
    case HotkeyAction::ToggleOverlay:
        if (auto visible = overlay_toggle_visibility(app))
            result = fmt::format("visible={}", *visible);
        else
            result = std::unexpected(visible.error());
        break;
    case HotkeyAction::ClickThrough:
        if (auto on = overlay_toggle_click_through(app))
            result = fmt::format("on={}", *on);
        else
            result = std::unexpected(on.error());
        break;
    case HotkeyAction::OpacityCycle:
        if (auto opacity = overlay_cycle_opacity(app))
            result = "opacity=" + json::format_double(*opacity, json::FloatFormat::Plain);
        else
            result = std::unexpected(opacity.error());
        break;
    }
    // Nobody waits for an answer to a key press, so success and failure both end in the log, for
    // example "hotkey fired ToggleOverlay -> visible=true".
    auto name = hotkey_action_name(*action);
    if (result)
        append_app_log(fmt::format("hotkey fired {} -> {}", name, *result));
    else
        append_app_log(fmt::format("hotkey fired {} -> ERROR {}", name, result.error()));
}

} // namespace roost
