#include "app/lib.hpp"

#include "app/account/auth.hpp"
#include "app/builder/builder_commands.hpp"
#include "app/desktop/hotkeys.hpp"
#include "app/desktop/open_url.hpp"
#include "app/desktop/tray.hpp"
#include "app/desktop_state.hpp"
#include "app/equipment/equipment_commands.hpp"
#include "app/game_link/game_link_commands.hpp"
#include "app/game_link/game_link_runtime.hpp"
#include "app/game_link/game_steam_sdk.hpp"
#include "app/game_link/game_steam_ticket.hpp"
#include "app/intelligence/intelligence_commands.hpp"
#include "app/library/library_commands.hpp"
#include "app/links/deep_link.hpp"
#include "app/links/handoff.hpp"
#include "app/maps/maps_commands.hpp"
#include "app/maps/tile_cache.hpp"
#include "app/overlay/native_overlay.hpp"
#include "app/qa/game_link_qa.hpp"
#include "app/qa/overlay_probe.hpp"
#include "app/qa/overlay_smoke.hpp"
#include "app/qa/qa_capture.hpp"
#include "app/qa/qa_evidence.hpp"
#include "app/qa/qa_mode.hpp"
#include "app/qa/steam_probes.hpp"
#include "app/rooms/room_commands.hpp"
#include "app/rooms/room_tools_commands.hpp"
#include "app/settings/settings.hpp"
#include "app/social/social_commands.hpp"
#include "app/social/social_refresh.hpp"
#include "app/social/social_state.hpp"
#include "app/squad_posts/lfg_commands.hpp"
#include "app/updates/update.hpp"
#include "app/voice/voice_commands.hpp"
#include "app/voice/voice_state.hpp"
#include "base/fs.hpp"
#include "base/json_writer.hpp"
#include "base/log.hpp"
#include "config/build_settings.hpp"

#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>

namespace roost {

namespace {

// A line for standard error; a process without one writes nothing.
void print_error_line(std::string_view line) {
    std::fprintf(stderr, "%.*s\n", int(line.size()), line.data());
}

int finish(ProcessExit exit, int code) {
    if (exit == ProcessExit::Immediately) {
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return code;
}

} // namespace

std::string app_start_log_line(std::string_view cid, std::string_view ws_base, std::string_view tile_base) {
    return fmt::format("app start cid={} wsBase={} tileBase={}", cid, ws_base, tile_base);
}

std::string app_version_text(PackageIdentity const& package) {
    return semantic_version_text(package.version);
}

void register_app_commands(Dispatcher& dispatcher, AppContext const& context) {
    std::string version;
    json::append_string(version, app_version_text(context.package));
    dispatcher.add("roost_app_version", [version](CommandArgs&) -> CommandResult { return version; });

    dispatcher.add("open_url", [](CommandArgs& args) -> CommandResult {
        auto url = TRY(args.required<std::string>("url"));
        auto opener = args.app().states().find<OpenerState>();
        auto opened = open_url(opener ? opener->open : UrlOpener(open_with_system_handler), url);
        if (!opened) {
            // The page gets the text itself, not an error object.
            std::string reason;
            json::append_string(reason, opened.error());
            return std::unexpected(Rejection::json(std::move(reason)));
        }
        return std::string("null");
    });

    dispatcher.add("get_settings", [](CommandArgs& args) -> CommandResult {
        auto state = TRY(args.state<SettingsState>("state"));
        // A poisoned settings lock is a fatal internal fault.
        auto copy = *MUST(state->lock());
        return write_settings_compact(copy);
    });
}

std::expected<void, std::string> app_setup(Shell& app) {
    // The settings were registered by the start; a missing state here is a
    // wiring bug and stops the process.
    auto settings = app.state<SettingsState>();

    // 1. The desktop state; a failure ends the start with its message.
    auto desktop = desktop_state_new(*MUST(settings->lock()));
    if (!desktop)
        return std::unexpected(desktop.error().message);
    app.manage(std::move(*desktop));

    // 2. The social service; without its HTTP client the start ends too.
    // A call the service refuses as an ended session ends it here too.
    auto social = social_state_new(SocialStateOptions{.session_refused = end_refused_session});
    if (!social)
        return std::unexpected(social.error().message);
    app.manage(std::move(*social));

    // 3-4. The Discord and voice services; either failing ends the start.
    auto discord = discord_state_new();
    if (!discord)
        return std::unexpected(discord.error().message);
    app.manage(std::move(*discord));
    auto voice = voice_state_new();
    if (!voice)
        return std::unexpected(voice.error().message);
    app.manage(std::move(*voice));

    // 6-8. The hand-off, the links of this launch and later deliveries.
    setup_handoff_and_deep_links(app);

    // 9. The social refresh runs from here on, on a thread of its own.
    start_social_refresh_task(app);

    // The Steam library folders and tickets that a killed app or helper left
    // behind go, off the main thread.
    if (auto link = app.states().find<GameLinkRuntime>())
        link->spawn([dir = link->env.resolved_data_dir()] {
            (void)steam_sdk_sweep(dir);
            steam_ticket_sweep();
        });

    // 10. The first run puts the overlay on the primary monitor.
    bool fresh = false;
    {
        auto locked = MUST(settings->lock());
        fresh = !locked->configured;
        if (fresh) {
            locked->overlay_rect = overlay_default_rect(app);
            locked->configured = true;
            (void)save_settings_file(*locked);
        }
    }
    append_app_log(fmt::format("setup fresh_layout={}", fresh));

    // 11. The overlay smoke test of a QA launch; its verdict can end the start.
    if (auto smoke = overlay_qa_smoke_start(); !smoke)
        return std::unexpected(smoke.error());

    // 12. The overlay; without it the start ends.
    auto current = *MUST(settings->lock());
    if (auto started = overlay_start(app, current); !started)
        return std::unexpected(started.error());

    // 13. The global shortcuts of the settings; the program runs on without
    // the ones that cannot be bound.
    auto hotkeys = MUST(settings->lock())->hotkeys;
    if (auto bound = register_overlay_hotkeys(app, hotkeys, hotkeys); !bound)
        append_app_log("hotkey registration FAILED: " + bound.error());

    // 14. The tray; the program runs on without it.
    if (auto tray = build_tray_icon(app); !tray)
        append_app_log("tray FAILED: " + tray.error());

    // The overlay self-test of a probe launch.
    probe_thread_spawn(app);

    // 15. Last, the capture run of a QA launch.
    qa_capture_start(app);
    return {};
}

int run_app(RunOptions options) {
    // 1. The game link's QA overrides, before anything else.
    if (!game_link_qa_config(std::nullopt)) {
        print_error_line("Game-link QA configuration rejected before startup.");
        return finish(options.exit, kExitOk);
    }
    // 2. An older installation's data folder moves to its new name.
    migrate_legacy_data_dir();

    // 3. The settings of this start.
    auto loaded = load_settings_file();
    if (!loaded) {
        qa_startup_error_write(loaded.error());
        return finish(options.exit, kExitOk);
    }
    auto settings = std::move(*loaded);

    // 4. The same overrides again, now with the settings' service base.
    if (!game_link_qa_config(http_base_from_ws_base(settings.ws_base))) {
        print_error_line("Game-link QA service configuration rejected before startup.");
        return finish(options.exit, kExitOk);
    }

    // 5. The first log line.
    append_app_log(app_start_log_line(settings.cid, settings.ws_base, settings.tile_base));

    // 6. The configuration, on its own thread with a large stack.
    auto context = app_context_generate_on_big_stack(options.config);
    if (!context) {
        if (context.error().kind == ContextThreadError::Kind::ThreadUnavailable)
            print_error_line(context.error().message);
        else
            print_error_line("the generated application context panicked during creation: " +
                             context.error().message);
        return finish(options.exit, kExitFatal);
    }

    // 8. A second launch hands its command line to the running instance
    // and ends before it opens any window.
    auto arguments = current_process_arguments();
    SingleInstanceClaim instance;
    if (single_instance_wanted(context->config.identifier, build::kQaAppIdentifier)) {
        instance = claim_single_instance(resolve_data_dir(), arguments);
        if (instance.handed_over)
            return finish(options.exit, kExitOk);
    }

    // 7-9. The shell. (Its facilities arrive with their subsystems.)
    if (!options.make_shell) {
        print_error_line("error while running TARNOCK ROOST: no shell");
        return finish(options.exit, kExitFatal);
    }
    auto made = options.make_shell(*context);
    if (!made) {
        print_error_line("error while running TARNOCK ROOST: " + made.error().message);
        return finish(options.exit, kExitFatal);
    }
    auto& shell = **made;
    shell.manage(std::make_shared<DeepLinkDelivery>(context->config.deep_link_schemes, arguments));
    if (instance.primary)
        start_single_instance(*instance.primary, shell);

    // 9. The global shortcuts deliver to `hotkey_fired`. Without a display
    // none can be bound, which the set-up's registration reports.
    if (options.shortcut_display)
        (void)install_global_shortcuts(shell, options.shortcut_display->empty()
                                                  ? std::nullopt
                                                  : std::optional<std::string>(*options.shortcut_display));

    // 10. The shared states, in order.
    shell.manage(std::make_shared<SettingsState>(std::move(settings)));
    shell.manage(std::make_shared<HotkeyMap>());
    shell.manage(std::make_shared<GameLinkRuntime>());
    shell.manage(std::make_shared<UpdateState>());
    // What a capture run records of this build.
    shell.manage(std::make_shared<QaAppIdentity>(
        QaAppIdentity{context->config.identifier, app_version_text(context->package)}));

    // 12. The dispatcher and the setup hook. The runtime outlives nothing it
    // serves: it is declared after the shell and ends before it. The tile
    // fetches have workers of their own, so a slow tile host never holds a
    // command; they end after the runtime, whose tasks hand misses to them.
    AsyncRuntime tile_fetches(AsyncRuntime::Sizes{.workers = kTileFetchesMax, .blocking = 1});
    AsyncRuntime runtime;
    // The game link's background retries run here too, so they end before the runtime does.
    shell.state<GameLinkRuntime>()->spawn_task = [&runtime](std::move_only_function<void()> task) {
        runtime.spawn(std::move(task));
    };
    // The room-tools views that follow each room publication are built here too.
    shell.manage(std::make_shared<RoomToolsPublisher>(
        [&runtime](std::move_only_function<void()> task) { runtime.spawn(std::move(task)); }));
    // The tile cache behind the `tiles` scheme.
    if (auto tiles = tile_cache_new({.runtime = &runtime, .fetches = &tile_fetches});
        !tiles || !register_tiles_scheme(shell, *tiles))
        append_app_log("tile cache FAILED");
    Dispatcher dispatcher(runtime, DispatcherOptions{
                                       .qa_mode = qa_mode_active(),
                                       .app_name = context->config.product_name,
                                       .app_version = app_version_text(context->package),
                                       .app_identifier = context->config.identifier,
                                   });
    register_app_commands(dispatcher, *context);
    register_handoff_commands(dispatcher);
    register_desktop_commands(dispatcher);
    register_builder_commands(dispatcher);
    register_library_commands(dispatcher);
    register_equipment_commands(dispatcher);
    register_intelligence_commands(dispatcher, intel_command_options(runtime));
    register_maps_commands(dispatcher);
    register_auth_commands(dispatcher);
    register_lfg_commands(dispatcher);
    register_room_commands(dispatcher);
    register_room_tools_commands(dispatcher);
    register_overlay_commands(dispatcher);
    register_social_commands(dispatcher);
    register_game_link_commands(dispatcher);
    register_voice_commands(dispatcher);
    register_steam_probe_commands(dispatcher);
    register_update_commands(dispatcher, updater_setup_from_context(*context));
    register_qa_commands(dispatcher);
    shell.set_invoke_handler(dispatcher.invoke_handler());
    shell.set_setup_hook([](Shell& app) { return app_setup(app); });

    // 13. The loop.
    if (options.before_run)
        options.before_run(shell, dispatcher);
    int code = shell.run();
    // The room connections report on threads of their own, which neither the
    // runtime's end nor the shell's waits for: they end here, while both are up.
    room_work_end(shell);
    // A probe run still going ends here, while the overlay and tiles it uses are up.
    probe_thread_stop(shell);
    // No second launch may reach the shell once it is gone.
    instance.primary.reset();
    // A process that ends at once leaves the refresh thread to the exit;
    // otherwise it ends before the shell and its states go.
    if (options.exit == ProcessExit::Return)
        stop_social_refresh_task(shell);
    release_global_shortcuts(shell);
    overlay_release(shell);
    return finish(options.exit, code);
}

} // namespace roost
