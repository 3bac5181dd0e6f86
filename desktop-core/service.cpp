/*
 * Builds the process's DesktopState at start and runs the short core operations on it: settings,
 * overlay reports and the bootstrap view. Creation makes its fallible checks first, fills a
 * DesktopCore as a plain local value, then moves it behind the mutex and starts a thread that
 * installs the guest library. Later calls reach the core through one of two lock functions, which
 * differ only in whether they wait for that library. Settings enter by two routes under the same
 * limits: a save is refused when a value breaks them, while stored values are repaired at start.
 */
#include "desktop-core/service.hpp"

#include "base/log.hpp"
#include "base/text.hpp"
#include "desktop-core/service_account.hpp"
#include "desktop-core/service_library.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fmt/format.h>
#include <future>

namespace roost {

namespace {

CommandError field_error(std::string_view code, std::string_view field, std::string_view message) {
    CommandError error = command_error_new(code, message);
    error.field = std::string(field);
    return error;
}

// Limits count UTF-8 scalars, not bytes: 48 two-byte letters take 96 bytes and still fit a limit
// of 48. A text exactly at the limit passes.
bool longer_than(std::string_view text, std::size_t max_chars) {
    return utf8_scalar_count(text) > max_chars;
}

// Both bounds are inclusive, so 0.05 and 1.0 pass, while NaN and the infinities fail.
bool opacity_ok(double opacity) {
    return std::isfinite(opacity) && opacity >= settings_opacity_min && opacity <= settings_opacity_max;
}

// An empty variable counts as unset, so a caller falls through to its next choice. The value is
// copied because a later change of the environment may invalidate getenv's pointer.
std::optional<std::string> non_empty_env(char const* name) {
    char const* value = std::getenv(name);
    if (value == nullptr || *value == '\0')
        return std::nullopt;
    return std::string(value);
}

} // namespace

// ---- settings view ----

std::expected<void, CommandError> validate_settings_input(SettingsView const& input) {
    if (longer_than(input.callsign, settings_callsign_max_chars))
        return std::unexpected(
            field_error("invalid_callsign", "callsign", "Callsign is limited to 48 characters."));
    if (longer_than(input.unit_name, settings_unit_name_max_chars))
        return std::unexpected(
            field_error("invalid_unit_name", "unitName", "Unit name is limited to 64 characters."));
    // With 12 inks the valid indexes are 0 to 11.
    if (input.ink_index < 0 || input.ink_index >= settings_ink_count)
        return std::unexpected(field_error("invalid_ink", "inkIndex", "Map ink selection is invalid."));
    if (!opacity_ok(input.overlay_opacity))
        return std::unexpected(
            field_error("invalid_opacity", "overlayOpacity", "Overlay opacity must be between 5% and 100%."));
    // The pairs only view the input's strings. Their order decides which hotkey is named when
    // several are too long.
    std::pair<std::string_view, std::string_view> const hotkeys[] = {
        {input.hotkeys.toggle_overlay, "hotkeys.toggleOverlay"},
        {input.hotkeys.click_through, "hotkeys.clickThrough"},
        {input.hotkeys.opacity_cycle, "hotkeys.opacityCycle"},
    };
    for (auto const& [text, field] : hotkeys)
        if (longer_than(text, settings_hotkey_max_chars))
            return std::unexpected(field_error("invalid_hotkey", field, "Hotkey text is too long."));
    return {};
}

// Goes through every limited field instead of stopping at the first bad one, so `adjusted` can
// name several at once.
StartSettings settings_view_for_start(SettingsView stored) {
    StartSettings out;
    SettingsView& view = out.view;
    view = std::move(stored);
    // next_generation never gives 0, so a stored 0 is lifted to 1 as well. This is not reported in
    // `adjusted`.
    if (view.revision == 0)
        view.revision = 1;
    auto cut = [&](std::string& text, std::size_t max, std::string_view field) {
        if (!longer_than(text, max))
            return;
        // The prefix becomes a string of its own before `text` is replaced, so the assignment does
        // not read from the buffer it overwrites.
        text = std::string(utf8_prefix(text, max));
        out.adjusted.emplace_back(field);
    };
    cut(view.callsign, settings_callsign_max_chars, "callsign");
    cut(view.unit_name, settings_unit_name_max_chars, "unitName");
    if (view.ink_index < 0 || view.ink_index >= settings_ink_count) {
        // The nearest valid index is taken: -3 becomes 0 and 40 becomes 11.
        view.ink_index = view.ink_index < 0 ? 0 : settings_ink_count - 1;
        out.adjusted.emplace_back("inkIndex");
    }
    if (!opacity_ok(view.overlay_opacity)) {
        // NaN needs its own branch because std::clamp compares, and each comparison with NaN is
        // false, so it would come back unchanged. Otherwise 0.01 becomes 0.05 and positive
        // infinity becomes 1.0.
        view.overlay_opacity =
            std::isnan(view.overlay_opacity)
                ? 1.0
                : std::clamp(view.overlay_opacity, settings_opacity_min, settings_opacity_max);
        out.adjusted.emplace_back("overlayOpacity");
    }
    cut(view.hotkeys.toggle_overlay, settings_hotkey_max_chars, "hotkeys.toggleOverlay");
    cut(view.hotkeys.click_through, settings_hotkey_max_chars, "hotkeys.clickThrough");
    cut(view.hotkeys.opacity_cycle, settings_hotkey_max_chars, "hotkeys.opacityCycle");
    return out;
}

// ---- state ----

Path desktop_store_root() {
    // This folder is used exactly as given, whereas APPDATA gets a subfolder of its own.
    if (auto dir = non_empty_env("BASTION_DATA_DIR"))
        return Path(*dir);
    if (auto appdata = non_empty_env("APPDATA"))
        return Path(*appdata) / "TarnockRoost";
    return resolve_data_dir();
}

// Accepts 1 to 64 ASCII letters, digits, "_" or "-". The ranges are spelled out, so the answer
// does not depend on the locale and bytes above 127 are refused.
bool desktop_client_id_valid(std::string_view cid) {
    if (cid.empty() || cid.size() > 64)
        return false;
    for (char c : cid) {
        bool const ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '_' || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

// Leaves the library future and the loader thread empty; create sets them once the object has its
// final address.
DesktopState::DesktopState(Catalog catalog, Path store_root, std::string service_base, DesktopCore core,
                           IntelligenceState intelligence, BallisticsCache::Loader ballistics_loader)
    : m_catalog(std::move(catalog)), m_store_root(std::move(store_root)),
      m_service_base(std::move(service_base)), m_core(std::move(core)),
      m_intelligence(std::move(intelligence)),
      m_ballistics(std::make_unique<BallisticsCache>(std::move(ballistics_loader))) {}

// Both refusals, of the client id and of the catalog, return before the state and its thread
// exist, so a failed start has nothing to stop or join.
std::expected<std::unique_ptr<DesktopState>, CommandError>
DesktopState::create(DesktopStartInput input, std::string_view catalog_document,
                     BallisticsCache::Loader ballistics_loader) {
    // 1. Store root; nothing is created on disk here.
    Path store_root = desktop_store_root();
    // 2. Service base.
    std::string service_base = std::move(input.service_base);
    // Removes every trailing slash, not just one: "host//" becomes "host".
    while (!service_base.empty() && service_base.back() == '/')
        service_base.pop_back();
    // 3. Client identity, before the catalog.
    if (!desktop_client_id_valid(input.client_id))
        return std::unexpected(command_error_new("invalid_client_id", "Desktop room identity is invalid."));
    // 4. Catalog.
    auto catalog = catalog_parse_json(catalog_document);
    if (!catalog)
        return std::unexpected(command_error_new("invalid_catalog", catalog_error_message(catalog.error())));

    // No lock is needed while this is a local that no other thread can see. The draft has to be
    // built before the catalog is moved into the state further down.
    DesktopCore core;
    core.client_id = std::move(input.client_id);
    // 5. The guest library is read below, once the state exists.
    // 6. First draft.
    core.builder = builder_session_new_draft(*catalog);
    // 7. Idle room, and its timeline bound to the start's generations.
    room_timeline_reset(core.room_timeline, core.account_generation, core.room.generation);
    // 8. Intelligence state with the guest's manual progression; its problems
    // stay in the state as its status text.
    IntelState intelligence = intel_state_default();
    // The absent owner stands for the guest, as it does in the library_load call below.
    intel_manual_progress_load(intelligence, std::nullopt, store_root);
    // 9. Settings view: stored values the save rules would refuse are
    // brought within them; settings.json stays as it is until the next save.
    StartSettings start = settings_view_for_start(std::move(input.settings));
    // Only the field's name is logged, not the stored value.
    for (auto const& field : start.adjusted)
        append_app_log(
            fmt::format("settings: stored {} is outside the allowed range; using an adjusted value", field));
    core.settings = std::move(start.view);

    // The constructor is private, so std::make_unique could not call it.
    auto state = std::unique_ptr<DesktopState>(
        new DesktopState(std::move(*catalog), std::move(store_root), std::move(service_base), std::move(core),
                         std::move(intelligence), std::move(ballistics_loader)));
    // 5. The guest library, on a thread of its own so that the window does not
    // wait for it. It is read without the core lock, which it takes only to
    // install what it read; until then every command that reaches the
    // library (lock_desktop_core) waits for it instead of seeing none, while
    // the rest (lock_desktop_core_now) goes on. A library that cannot be read
    // stays on disk untouched: the library goes read-only and says why,
    // instead of stopping the start.
    std::promise<void> installed;
    // The future must be taken before the promise moves into the thread. It is shared because
    // several commands may wait on it, each as often as it likes.
    state->m_library_installed = installed.get_future().share();
    // The captured reference stays valid when the caller moves the unique_ptr, since the object
    // itself stays where it is on the heap. The lambda is mutable because setting the promise
    // changes a capture.
    state->m_library_loader = std::jthread([&self = *state, installed = std::move(installed)]() mutable {
        // Whatever happens below, the waiting commands go on.
        struct Done {
            std::promise<void>& promise;
            // Also runs on the early return below. `done` is declared before the core guard and so
            // destroyed after it: the lock is already free when the waiting commands wake.
            ~Done() { promise.set_value(); }
        } done{installed};
        auto loaded = library_load(self.m_store_root, std::nullopt, self.m_catalog);
        auto core = self.m_core.lock();
        // With a poisoned core nothing is installed; the waiting commands wake and get
        // state_unavailable from their own lock attempt.
        if (!core)
            return;
        if (auto failed = library_install_load((*core)->library, std::move(loaded)))
            append_app_log(fmt::format("library: guest library is read-only: {}", failed->message));
    });
    return state;
}

// Must not be called while holding a core guard: until the library is in place the loader needs
// that same lock to finish, and both would wait forever. Once it is in place, the wait returns at
// once.
std::expected<CoreGuard, CommandError> DesktopState::lock_desktop_core() {
    m_library_installed.wait();
    return lock_desktop_core_now();
}

std::expected<CoreGuard, CommandError> DesktopState::lock_desktop_core_now() {
    auto guard = m_core.lock();
    if (!guard)
        return std::unexpected(command_error_new("state_unavailable", "Desktop state is unavailable."));
    // The lock moves out with the guard and is held until the caller's guard is destroyed.
    return std::move(*guard);
}

// Validation comes before the lock, so refused input leaves the core untouched. The revision is
// stored as the input carries it; unlike an overlay report, nothing advances it here.
std::expected<void, CommandError> core_apply_settings(DesktopState& state, SettingsView const& input) {
    TRY(validate_settings_input(input));
    auto core = TRY(state.lock_desktop_core_now());
    core->settings = input;
    return {};
}

std::expected<SettingsView, CommandError> apply_overlay_report_to_core(DesktopState& state, double opacity,
                                                                       bool click_through) {
    auto core = TRY(state.lock_desktop_core_now());
    // NaN carries no opacity at all; keep the view's.
    double const clamped = std::isnan(opacity)
                               ? core->settings.overlay_opacity
                               : std::clamp(opacity, settings_opacity_min, settings_opacity_max);
    SettingsView& view = core->settings;
    // The clamped value is compared, so a report of 0.01 against a stored 0.05 changes nothing.
    // From 0.8, a report of 0.8005 is ignored, while 0.85 is stored and takes revision 4 to 5.
    // Ignored steps are not stored, so slow drift still counts once it adds up to more than 0.001.
    if (std::fabs(clamped - view.overlay_opacity) > 0.001 || click_through != view.click_through) {
        view.overlay_opacity = clamped;
        view.click_through = click_through;
        view.revision = next_generation(view.revision);
    }
    // The copy is made before the guard releases the lock.
    return view;
}

std::vector<std::string> catalog_weapons_lookup(std::vector<Item> const& items,
                                                std::span<std::string const> keys) {
    std::vector<std::string> calibres;
    // An item whose id and slug are both among the keys still counts once. Two weapons of the same
    // calibre give that calibre twice.
    auto named = [&](Item const& item) {
        return std::ranges::any_of(
            keys, [&](std::string const& key) { return key == item.id || key == item.slug; });
    };
    for (auto const& item : items) {
        if (item.tab == "weapons" && !item.calibre.empty() && named(item))
            calibres.push_back(item.calibre);
    }
    return calibres;
}

// Takes no core lock itself, so a slow first load does not hold up core commands. The returned
// guard keeps the cache locked while it lives.
std::expected<BallisticsCache::Guard, CommandError> validated_ballistics(DesktopState& state) {
    return state.ballistics().validated(state.service_base());
}

// Uses the lock that does not wait for the guest library, as nothing in this view comes from it.
std::expected<BootstrapView, CommandError> core_bootstrap(DesktopState& state) {
    BootstrapView view;
    {
        // The inner block ends the core lock before the clock and the catalog are read, neither of
        // which lives in the core.
        auto core = TRY(state.lock_desktop_core_now());
        SessionView const session = copy_account_snapshot(*core);
        view.signed_in = session.signed_in;
        view.account_generation = session.account_generation;
        view.account = session.account;
        view.settings = core->settings;
        // A draft without an id leaves active_builder_id absent rather than present and empty.
        if (!core->builder.document.id.empty())
            view.active_builder_id = core->builder.document.id;
        // The room state's own generation, which room operations advance.
        view.room_generation = core->room.generation;
    }
    view.clock_offset = state.service_clock().offset();
    view.catalog_generated_at = state.catalog().generated_at();
    view.catalog_item_count = state.catalog().items().size();
    return view;
}

} // namespace roost
