/*
 * Connects the front end's start-up, settings and catalog commands to the core. The core state is
 * built once from the loaded settings, and the command bodies then fetch it through their
 * arguments. Each body decodes what it needs, makes one call and turns the result into JSON text
 * or a rejection. The first step that fails ends the command, so the order of the steps decides
 * which error the page sees.
 */
#include "app/desktop_state.hpp"

#include "app/settings/settings_save.hpp"
#include "app/settings/settings_snapshot.hpp"
#include "app/settings/settings_view.hpp"
#include "base/json_writer.hpp"
#include "desktop-core/catalog/item_view.hpp"
#include "desktop-core/catalog/query.hpp"

namespace roost {

std::expected<std::shared_ptr<DesktopState>, CommandError> desktop_state_new(Settings const& settings) {
    DesktopStartInput input;
    input.settings = settings_view_from(settings);
    input.client_id = settings.cid;
    input.service_base = http_base_from_ws_base(settings.ws_base);
    auto state = TRY(DesktopState::create(std::move(input)));
    return std::shared_ptr<DesktopState>(std::move(state));
}

std::string serialize_bootstrap_view(BootstrapView const& view) {
    // The view's settings are copied into the snapshot type so that the bootstrap reply and the
    // reply to a settings save share one serializer and one JSON shape. A field added to the
    // snapshot must be copied here as well, or the page gets its default value at start.
    SettingsSnapshot settings;
    settings.revision = view.settings.revision;
    settings.callsign = view.settings.callsign;
    settings.unit_name = view.settings.unit_name;
    settings.ink_index = static_cast<std::int32_t>(view.settings.ink_index);
    settings.reduced_motion = view.settings.reduced_motion;
    settings.presence_opt_in = view.settings.presence_opt_in;
    settings.overlay_opacity = view.settings.overlay_opacity;
    settings.click_through = view.settings.click_through;
    settings.hotkeys = {view.settings.hotkeys.toggle_overlay, view.settings.hotkeys.click_through,
                        view.settings.hotkeys.opacity_cycle};

    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.member_u64("apiVersion", 2);
    w.key("session");
    SessionView session;
    session.signed_in = view.signed_in;
    session.account_generation = view.account_generation;
    session.account = view.account;
    session.clock_offset = view.clock_offset;
    serialize_session_view(session, w);
    w.key("settings");
    // The snapshot is already JSON text, so it is inserted unquoted as the value of the key just
    // written. It has to be one complete value, or the whole reply becomes unreadable.
    w.raw(serialize_settings_snapshot(settings));
    w.key("catalog");
    w.begin_object();
    w.member("state", "ready");
    w.member("generatedAt", view.catalog_generated_at);
    w.member_u64("itemCount", view.catalog_item_count);
    w.member("source", "bundled-validated");
    w.member_null("message");
    w.end_object();
    // The key is written in both cases, so without an active builder the page reads null and not a
    // missing member.
    w.key("activeBuilderId");
    if (view.active_builder_id)
        w.string(*view.active_builder_id);
    else
        w.null();
    w.member_u64("roomGeneration", view.room_generation);
    w.key("capabilities");
    w.begin_object();
    w.member_bool("overlay", true);
    w.member_bool("globalHotkeys", true);
    w.member_bool("playersWindow", true);
    w.end_object();
    w.end_object();
    return out;
}

// Call once for each dispatcher: adding a name a second time aborts the program, as does a name
// that its command table lacks.
void register_desktop_commands(Dispatcher& dispatcher) {
    dispatcher.add("roost_bootstrap", [](CommandArgs& args) -> CommandResult {
        auto state = TRY(args.state<DesktopState>("state"));
        auto view = core_bootstrap(*state);
        if (!view)
            return std::unexpected(Rejection(view.error()));
        return serialize_bootstrap_view(*view);
    });
    dispatcher.add("roost_settings_save", [](CommandArgs& args) -> CommandResult {
        auto state = TRY(args.state<DesktopState>("state"));
        auto settings = TRY(args.required<SettingsSnapshot>("settings"));
        // Both arguments are decoded before the save is attempted, so a missing or malformed one
        // is rejected with the settings untouched.
        auto expected_revision = TRY(args.required<std::uint64_t>("expectedRevision"));
        auto saved = desktop_settings_save(args.app(), *state, settings, expected_revision);
        if (!saved)
            return std::unexpected(Rejection(saved.error()));
        return serialize_settings_snapshot(*saved);
    });
    // The catalog never changes after the start, so neither command takes the core lock.
    dispatcher.add("roost_catalog_query", [](CommandArgs& args) -> CommandResult {
        auto state = TRY(args.state<DesktopState>("state"));
        auto query = TRY(args.required<CatalogQuery>("query"));
        auto page = catalog_query_page(state->catalog(), state->service_base(), query);
        if (!page)
            return std::unexpected(Rejection(page.error()));
        return catalog_page_to_json(*page);
    });
    dispatcher.add("roost_catalog_item", [](CommandArgs& args) -> CommandResult {
        auto state = TRY(args.state<DesktopState>("state"));
        auto id = TRY(args.required<std::string>("id"));
        auto view = core_catalog_item(state->catalog(), state->service_base(), id);
        if (!view)
            return std::unexpected(Rejection(view.error()));
        return catalog_item_view_to_json(*view);
    });
}

} // namespace roost
