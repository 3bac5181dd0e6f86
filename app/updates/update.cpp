/*
 * Carries out the two update commands. A check asks the endpoint and stores its answer in
 * UpdateState; an install takes the stored release, or asks again when there is none, then
 * downloads it with progress events and passes it to the updater together with the hooks that
 * prepare the exit and start the installer. Each cache function locks for its own short access and
 * hands out copies, so no lock is held during network work. Both commands share one constant
 * UpdaterSetup and build their own Updater from it.
 */
#include "app/updates/update.hpp"

#include "app/desktop/hotkeys.hpp"
#include "app/desktop/tray.hpp"
#include "app/events.hpp"
#include "app/qa/qa_mode.hpp"
#include "base/json_writer.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "base/try.hpp"
#include "platform/process.hpp"

#include <cstdlib>
#include <fmt/format.h>
#include <future>
#include <memory>

namespace roost {

namespace {

constexpr std::string_view kQaEndpointVariable = "TARNOCKROOST_QA_UPDATE_ENDPOINT";

// Clears the install flag on every way out of an install.
struct InstallingReset {
    std::atomic<bool>& flag;
    ~InstallingReset() { flag.store(false); }
};

// Answers the QA endpoint, or nothing when the variable is unset, blank, not UTF-8 or not an
// address with a scheme and a host. A refused value looks the same as an unset one, so the
// configured endpoints stay in use.
std::optional<std::string> qa_endpoint() {
    char const* raw = std::getenv(std::string(kQaEndpointVariable).c_str());
    if (!raw)
        return std::nullopt;
    std::string_view value(raw);
    if (!is_valid_utf8(value) || is_blank(value))
        return std::nullopt;
    auto url = trim_white_space(value);
    auto scheme = url_scheme(url);
    auto host = url_host(url);
    if (!scheme || !host)
        return std::nullopt;
    // Plain http is accepted only when the host is this machine, by exactly these two spellings; a
    // server elsewhere needs another scheme, such as https.
    if (*scheme == "http" && *host != "127.0.0.1" && *host != "localhost")
        return std::nullopt;
    return std::string(url);
}

} // namespace

std::string write_update_info(UpdateInfo const& info) {
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.member("version", info.version);
    w.member("notes", info.notes);
    w.member_or_null("date", info.date);
    w.member_bool("mandatory", info.mandatory);
    w.end_object();
    return out;
}

std::string write_update_check_result(std::optional<UpdateInfo> const& available,
                                      std::optional<std::string> const& error) {
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.key("available");
    // The release is already finished JSON, so it goes in raw; written as a string it would arrive
    // quoted and escaped.
    if (available)
        w.raw(write_update_info(*available));
    else
        w.null();
    w.member_or_null("error", error);
    w.end_object();
    return out;
}

UpdateInfo release_fields(UpdateRelease const& release) {
    UpdateInfo info;
    info.version = semantic_version_text(release.version);
    info.notes = release.notes;
    // The optional fields come from the raw release document. One of the wrong type counts as
    // missing: a `mandatory` holding the string "true" leaves the UpdateInfo default in place.
    if (auto const* date = release.raw.find("pub_date"); date && date->is_string())
        info.date = date->as_string();
    if (auto const* mandatory = release.raw.find("mandatory"); mandatory && mandatory->is_bool())
        info.mandatory = mandatory->as_bool();
    return info;
}

// ---- the cache ----

std::optional<std::optional<UpdateInfo>> update_state_peek(UpdateState& state) {
    // The two optionals mean different things. An empty outer one says there is no usable answer
    // and the endpoint must be asked; a filled outer one with an empty inner one says a recent
    // check found nothing newer. A lock that cannot be had counts as no answer.
    auto guard = state.cached.lock();
    if (!guard)
        return std::nullopt;
    auto const& cached = **guard;
    if (cached.kind == UpdateState::Kind::NeverChecked)
        return std::nullopt;
    // An answer exactly as old as the lifetime still counts as fresh; only an older one is passed
    // over. It is not erased, so update_state_take can still find its release.
    if (state.clock().now() - cached.checked_at > UpdateState::kCacheLifetime)
        return std::nullopt;
    if (cached.kind == UpdateState::Kind::NothingNewer)
        return std::optional<UpdateInfo>{};
    return std::optional<UpdateInfo>{cached.found->info};
}

// Copies the last release found and leaves it in the cache. Its age is not looked at, because a
// failed check falls back on it however old it is.
std::optional<UpdateInfo> update_state_take(UpdateState& state) {
    auto guard = state.cached.lock();
    if (!guard || (*guard)->kind != UpdateState::Kind::ReleaseFound)
        return std::nullopt;
    return (*guard)->found->info;
}

// Like update_state_take, this copies, ignores the age and empties nothing, so a failed install
// can be tried again with the same release.
std::optional<UpdateRelease> update_state_take_release(UpdateState& state) {
    auto guard = state.cached.lock();
    if (!guard || (*guard)->kind != UpdateState::Kind::ReleaseFound)
        return std::nullopt;
    return (*guard)->found->release;
}

void update_state_store(UpdateState& state, std::optional<UpdateState::Found> found) {
    auto guard = state.cached.lock();
    if (!guard)
        return;
    auto& cached = **guard;
    // The kind and the release change under one lock. ReleaseFound therefore implies that `found`
    // holds a value, which the readers above rely on when they dereference it unchecked.
    cached.kind = found ? UpdateState::Kind::ReleaseFound : UpdateState::Kind::NothingNewer;
    cached.found = std::move(found);
    // Taken from the state's own clock, the one update_state_peek subtracts this from; a time from
    // another clock would make the age meaningless.
    cached.checked_at = state.clock().now();
}

// ---- the updater of this program ----

UpdaterSetup updater_setup_from_context(AppContext const& context) {
    UpdaterSetup setup;
    setup.settings = context.config.updater;
    setup.running_version = context.package.version;
    return setup;
}

std::expected<Updater, std::string> configure_updater(UpdaterSetup const& setup) {
    // 1. The configuration's endpoint and key, the quiet install mode.
    UpdaterOptions options;
    options.endpoints = setup.settings.endpoints;
    options.public_key = setup.settings.public_key;
    options.install_mode = setup.settings.windows_install_mode;
    options.running_version = setup.running_version;
    options.extra_ca_file = setup.extra_ca_file;
    options.staging_root = setup.staging_root.empty() ? resolve_data_dir() / "updates" : setup.staging_root;
    auto updater = TRY(Updater::create(std::move(options)));

    // 2. The before-exit hook is the install command's (`update_before_exit_hook`).

    // 3. A QA launch may point the updater at its own endpoint.
    if (qa_mode_active()) {
        if (auto endpoint = qa_endpoint()) {
            // An endpoint the updater refuses fails the whole configuration, so a QA run does not
            // quietly go on with the configured endpoints.
            TRY(updater.set_endpoints({*endpoint}));
            append_app_log("[update] QA endpoint " +
                           std::string(std::getenv(std::string(kQaEndpointVariable).c_str())));
        }
    }
    return updater;
}

void shell_cleanup_before_exit(Shell& app) {
    release_global_shortcuts(app);
    drop_tray_icon(app);
}

void update_before_exit_hook(Shell& app) {
    append_app_log("[update] installer launched, shutting down");
    shell_cleanup_before_exit(app);
    if (auto overlay = app.states().find<OverlayControl>())
        overlay->hide_for_exit();
}

std::expected<void, std::string> run_before_exit_hook_on_ui_thread(Shell& app,
                                                                   std::chrono::milliseconds bound) {
    // The promise is shared with the posted closure because the wait can give up first. A closure
    // that runs late then still has a live promise to fulfil, where one on this stack would be
    // gone.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    app.post([&app, done] {
        update_before_exit_hook(app);
        done->set_value();
    });
    // Running out of time does not withdraw the closure: the shortcuts, the tray icon and the
    // overlay may still be taken down after this error has been answered.
    if (finished.wait_for(bound) != std::future_status::ready)
        return std::unexpected(std::string("The program could not prepare for the installer."));
    return {};
}

// ---- the commands ----

std::string roost_update_check(Shell& app, UpdateState& state, UpdaterSetup const& setup, bool force) {
    (void)app;
    // 1. A fresh cached answer.
    if (!force) {
        // This tests the outer optional only. A cached "nothing newer" enters the branch as well
        // and is answered with `available` null.
        if (auto cached = update_state_peek(state))
            return write_update_check_result(*cached, std::nullopt);
    }
    // 2. and 3. Ask the endpoint.
    append_app_log("[update] check start running=" + semantic_version_text(setup.running_version));
    // The lambda gives TRY a function to return its error from; the command itself answers a plain
    // string and reports errors inside the JSON.
    auto checked = [&]() -> std::expected<std::optional<UpdateRelease>, std::string> {
        auto updater = TRY(configure_updater(setup));
        return updater.check();
    }();
    // 4. A failure keeps the cache and answers its last release.
    if (!checked) {
        append_app_log("[update] check failed: " + checked.error());
        // Both fields can be filled: if an earlier check found 1.2.0 and this one fails, the
        // answer has 1.2.0 under `available` and the failure under `error`.
        return write_update_check_result(update_state_take(state), checked.error());
    }
    // 5. Nothing newer.
    if (!*checked) {
        append_app_log("[update] check found nothing newer");
        // This replaces a release found earlier, so a later install has nothing stored and asks
        // the endpoint itself.
        update_state_store(state, std::nullopt);
        return write_update_check_result(std::nullopt, std::nullopt);
    }
    // 6. A release.
    auto info = release_fields(**checked);
    append_app_log(fmt::format("[update] check found {} mandatory={}", info.version, info.mandatory));
    update_state_store(state, UpdateState::Found{std::move(**checked), info});
    return write_update_check_result(info, std::nullopt);
}

std::expected<void, std::string> roost_update_install(Shell& app, UpdateState& state,
                                                      UpdaterSetup const& setup) {
    // 1. One install at a time.
    if (state.installing.exchange(true))
        return std::unexpected(std::string("An update is already installing."));
    // Created only after the exchange has won the flag. Placed before it, a refused second call
    // would clear the flag of the install still running and let a third one start.
    InstallingReset reset{state.installing};

    // 2. and 3.
    append_app_log("[update] install start");
    auto fail = [](std::string text) -> std::expected<void, std::string> {
        append_app_log("[update] install failed: " + text);
        return std::unexpected(std::move(text));
    };
    auto updater = configure_updater(setup);
    if (!updater)
        return fail(updater.error());
    // A stored release is used without a new check, so the install gets the release that was last
    // shown, even if the cache lifetime has passed.
    auto release = update_state_take_release(state);

    // 4. Without a cached release, ask the endpoint (and cache nothing).
    if (!release) {
        auto checked = updater->check();
        if (!checked)
            return fail(checked.error());
        if (!*checked) {
            append_app_log("[update] install failed: no update available");
            return std::unexpected(std::string("No update is available."));
        }
        release = std::move(**checked);
    }

    // 5. Download, reporting every chunk.
    std::atomic<std::uint64_t> received{0};
    auto package = updater->download(*release, [&](std::uint64_t chunk, std::optional<std::uint64_t> total) {
        // fetch_add answers the value before the addition, so the chunk is added once more: chunks
        // of 4096 and 1000 bytes report 4096 and then 5096.
        auto so_far = received.fetch_add(chunk) + chunk;
        json::Object payload;
        payload.set("downloaded", json::Value(so_far));
        // An unknown total is sent as 0, so the receiver must not divide by it.
        payload.set("total", json::Value(total.value_or(0)));
        (void)emit_json_event(app, event_names::kUpdateProgress, json::Value(std::move(payload)));
    });
    if (!package)
        return fail(package.error());

    // 6. and 7. Verify, hand over, exit.
    InstallHooks hooks;
    // The hooks refer to `app` and `setup` without copying them, which holds because they are used
    // during the install call below, while both still exist.
    hooks.before_exit = [&app, &setup] { return run_before_exit_hook_on_ui_thread(app, setup.ui_wait); };
    hooks.start_installer = [&setup](Path const& program,
                                     std::span<std::string const> args) -> std::expected<void, std::string> {
        // A starter given in the setup replaces the real process launch, and its result is passed
        // on unchanged.
        if (setup.start_installer)
            return setup.start_installer(program, args);
        if (auto pid = platform::spawn_detached(program, args); !pid)
            return std::unexpected("The installer could not be started: " + pid.error().message + ".");
        return {};
    };
    hooks.exit = [&app] { app.exit(0); };
    if (auto installed = updater->install(*release, *package, hooks); !installed)
        return fail(installed.error());

    // 8.
    append_app_log("[update] install handed off");
    return {};
}

void register_update_commands(Dispatcher& dispatcher, UpdaterSetup setup) {
    // The handlers outlive this function, so they hold the setup through a shared pointer; being
    // const, it can serve a check and an install at the same time.
    auto shared = std::make_shared<UpdaterSetup const>(std::move(setup));
    dispatcher.add("roost_update_check", [shared](CommandArgs& args) -> CommandResult {
        auto state = TRY(args.state<UpdateState>("state"));
        // A call without `force` counts as false and may be answered from the cache.
        auto force = TRY(args.optional<bool>("force"));
        return roost_update_check(args.app(), *state, *shared, force.value_or(false));
    });
    dispatcher.add("roost_update_install", [shared](CommandArgs& args) -> CommandResult {
        auto state = TRY(args.state<UpdateState>("state"));
        // A failed install rejects the command with the error text, whereas a failed check is a
        // normal answer with its `error` field set.
        if (auto installed = roost_update_install(args.app(), *state, *shared); !installed)
            return std::unexpected(Rejection::text(installed.error()));
        // Command results are JSON text, so an install without a value answers the literal null.
        return std::string("null");
    });
}

} // namespace roost
