#pragma once

// Updates as the front end sees them: `roost_update_check` asks whether a
// newer release exists (answered from a 60-second cache unless forced, and
// always resolved, with any failure inside the answer), `roost_update_install`
// downloads and installs it (one install at a time, progress sent as
// `roost://update-progress` per received chunk). `UpdateState` keeps the last
// successful check and the install-in-progress flag.
//
// The hand-over to the installer runs in this order: the package is
// verified and staged, then the before-exit hook runs on the UI thread (the
// caller waits for it): log line, the shell's clean-up, the overlay hidden;
// then the installer starts from its argument vector and the program exits
// with code 0.

#include "app/dispatcher.hpp"
#include "app/updates/updater.hpp"
#include "base/sync.hpp"
#include "base/time.hpp"
#include "config/app_config.hpp"
#include "shell/shell.hpp"

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace roost {

// The release facts the front end sees.
struct UpdateInfo {
    std::string version;
    std::string notes;
    std::optional<std::string> date;
    bool mandatory{false};

    bool operator==(UpdateInfo const&) const = default;
};

// {"version":…,"notes":…,"date":…,"mandatory":…}
[[nodiscard]] std::string write_update_info(UpdateInfo const& info);
// {"available":…,"error":…}
[[nodiscard]] std::string write_update_check_result(std::optional<UpdateInfo> const& available,
                                                    std::optional<std::string> const& error);

// `version` as the updater reports it, `notes` ("" without), and `pub_date`
// and `mandatory` from the manifest's own JSON when they have the right type.
[[nodiscard]] UpdateInfo release_fields(UpdateRelease const& release);

class UpdateState {
public:
    struct Found {
        UpdateRelease release;
        UpdateInfo info;
    };

    enum class Kind : std::uint8_t { NeverChecked, NothingNewer, ReleaseFound };

    struct Cached {
        Kind kind{Kind::NeverChecked};
        std::optional<Found> found;
        MonotonicTime checked_at{};
    };

    // How long a check's result answers later checks that are not forced.
    static constexpr auto kCacheLifetime = std::chrono::seconds(60);

    explicit UpdateState(MonotonicClock const& clock = system_monotonic_clock()) : m_clock(clock) {}

    [[nodiscard]] MonotonicClock const& clock() const { return m_clock; }

    PoisonableMutex<Cached> cached;
    // Outside the mutex: set by one exchange when an install starts.
    std::atomic<bool> installing{false};

private:
    MonotonicClock const& m_clock;
};

// A fresh cached answer: nothing newer (an empty inner value) or the found
// release's info. Nothing when never checked, stale or poisoned.
[[nodiscard]] std::optional<std::optional<UpdateInfo>> update_state_peek(UpdateState& state);
// The found release's info, whatever its age.
[[nodiscard]] std::optional<UpdateInfo> update_state_take(UpdateState& state);
// The found release itself, whatever its age.
[[nodiscard]] std::optional<UpdateRelease> update_state_take_release(UpdateState& state);
// Nothing newer (empty) or a found release; stamps the check's time.
void update_state_store(UpdateState& state, std::optional<UpdateState::Found> found);

// Everything the updater is made from, besides the environment.
struct UpdaterSetup {
    UpdaterSettings settings;
    SemanticVersion running_version;
    // Trusted on top of the system store (tests).
    std::optional<std::filesystem::path> extra_ca_file;
    // The folder packages are staged in; the data directory's "updates"
    // folder when empty.
    Path staging_root;
    // Replaces the detached start of the installer (tests).
    std::function<std::expected<void, std::string>(Path const&, std::span<std::string const>)>
        start_installer;
    // How long an install waits for the UI thread to run the before-exit hook.
    std::chrono::milliseconds ui_wait{std::chrono::seconds(30)};
};

[[nodiscard]] UpdaterSetup updater_setup_from_context(AppContext const& context);

// The updater as this program uses it: the configured endpoint and key, the
// quiet install mode, and in a QA launch the endpoint named by
// TARNOCKROOST_QA_UPDATE_ENDPOINT when it is https, or http on 127.0.0.1 or
// localhost ("[update] QA endpoint <value>" is logged).
[[nodiscard]] std::expected<Updater, std::string> configure_updater(UpdaterSetup const& setup);

// The shell's clean-up before the program hands over: the global shortcuts
// are released (a new instance may want them) and the tray icon goes. UI
// thread.
void shell_cleanup_before_exit(Shell& app);

// Log line, the shell's clean-up, the overlay hidden. UI thread.
void update_before_exit_hook(Shell& app);

// Runs `update_before_exit_hook` on the UI thread and waits for it, at most
// `bound`. From a worker thread only.
[[nodiscard]] std::expected<void, std::string>
run_before_exit_hook_on_ui_thread(Shell& app, std::chrono::milliseconds bound);

// The command bodies, for a worker thread. The check's answer is the JSON
// text of an UpdateCheckResult; the install's failure is the rejection text.
[[nodiscard]] std::string roost_update_check(Shell& app, UpdateState& state, UpdaterSetup const& setup,
                                             bool force);
[[nodiscard]] std::expected<void, std::string> roost_update_install(Shell& app, UpdateState& state,
                                                                    UpdaterSetup const& setup);

// `roost_update_check` and `roost_update_install`. They take `UpdateState`
// from the shell.
void register_update_commands(Dispatcher& dispatcher, UpdaterSetup setup);

} // namespace roost
