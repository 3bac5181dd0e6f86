#pragma once

// The desktop service: one DesktopState per process, built once at start.
// The catalog, the store root and the service base never change after
// construction and are read without a lock; everything that changes lives in
// the DesktopCore behind one poisonable mutex, taken only for short,
// non-blocking work and never across a network wait. A lock poisoned by a
// holder that unwound answers `state_unavailable` instead of handing out
// half-changed data.
//
// The settings the core keeps are its own copy of what the front end may
// edit, so commands answered by the core carry settings and a revision
// without reading settings.json. The shell side converts between this view
// and its settings record.

#include "app-native/auth.hpp"
#include "app-native/data.hpp"
#include "base/command_error.hpp"
#include "base/fs.hpp"
#include "base/service_clock.hpp"
#include "base/sync.hpp"
#include "desktop-core/builder/session.hpp"
#include "desktop-core/catalog/catalog.hpp"
#include "desktop-core/cloud/cloud_records.hpp"
#include "desktop-core/experience_intelligence.hpp"
#include "desktop-core/loadout/document.hpp"
#include "desktop-core/rooms/room_channel.hpp"
#include "desktop-core/rooms/room_state.hpp"
#include "desktop-core/rooms/room_timeline.hpp"
#include "desktop-core/store/loadout_library.hpp"
#include "desktop-core/store/progression_store.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace roost {

// ---- settings view ----

struct HotkeysView {
    std::string toggle_overlay = "F8";
    std::string click_through = "F7";
    std::string opacity_cycle = "F6";
    friend bool operator==(HotkeysView const&, HotkeysView const&) = default;
};

struct SettingsView {
    std::uint64_t revision = 1;
    std::string callsign;
    std::string unit_name;
    std::int64_t ink_index = 0;
    bool reduced_motion = false;
    bool presence_opt_in = false;
    double overlay_opacity = 1.0;
    bool click_through = false;
    HotkeysView hotkeys;
    friend bool operator==(SettingsView const&, SettingsView const&) = default;
};

inline constexpr std::size_t settings_callsign_max_chars = 48;
inline constexpr std::size_t settings_unit_name_max_chars = 64;
inline constexpr std::size_t settings_hotkey_max_chars = 64;
inline constexpr std::int64_t settings_ink_count = 12;
inline constexpr double settings_opacity_min = 0.05;
inline constexpr double settings_opacity_max = 1.0;

// The first failing rule, with its field; the revision and booleans are not checked.
[[nodiscard]] std::expected<void, CommandError> validate_settings_input(SettingsView const& input);

// The view installed at start: every value that the save rules would refuse
// is cut or clamped to their limits (the default where no clamp applies) and
// named in `adjusted`, so start-up never fails on a stored setting.
struct StartSettings {
    SettingsView view;
    std::vector<std::string> adjusted;
};
[[nodiscard]] StartSettings settings_view_for_start(SettingsView stored);

// ---- generations ----

// Plus 1; after the largest value comes 1, never 0.
[[nodiscard]] constexpr std::uint64_t next_generation(std::uint64_t value) {
    return value == UINT64_MAX ? 1 : value + 1;
}

// ---- core ----

inline constexpr std::string_view first_draft_status = builder_new_draft_status;

// The loadout optimizer's candidates, kept for adoption: the account and the
// request generation of the run that built them.
struct OptimizerCandidates {
    std::uint64_t account_generation = 1;
    std::uint64_t request_generation = 1;
    std::optional<std::vector<LoadoutDocument>> candidates;
};

struct PendingConfirmation {
    std::string nonce;
    MonotonicTime issued_at;
};

struct DesktopCore {
    BuilderSession builder;
    LibraryState library;
    // Hands out library request ids and cloud operation tokens.
    std::uint64_t library_sequence = 1;
    // The newest request id per listing kind.
    std::unordered_map<std::string, std::uint64_t> library_requests;
    std::optional<OptimizerCandidates> optimizer_candidates;
    ObservedProgression observed_progression = initial_progression_status();
    // Single-use confirmations of destructive library commands, by "operation:id".
    std::map<std::string, PendingConfirmation> pending_confirmations;
    // Cloud copies this process deleted; listings leave them out.
    std::set<std::string> deleted_cloud_ids;
    // The community pages loaded since the last first page, and the next cursor.
    std::vector<CloudCard> community_cards;
    std::optional<std::string> community_cursor;
    // Counts the cloud steps' writes of library.json, so a command that failed
    // after one still broadcasts the library.
    std::uint64_t library_writes = 0;
    SettingsView settings;
    RoomState room;
    RoomTimeline room_timeline;
    // The only sender of the live room connection's operation channel;
    // dropping it is what closes that connection.
    std::optional<RoomOpSender> room_sender;
    RoomSocketOptions room_socket;
    std::string client_id;
    // Account part: installed and removed together with the token.
    std::optional<SessionAccount> account;
    std::optional<std::string> session_token;
    std::uint64_t account_generation = 1;
    // Advanced when a sign-in, refresh or sign-out starts.
    std::uint64_t sign_in_generation = 1;
    // What the bootstrap view reported before room operations existed; the
    // view now reports the room state's own generation.
    std::uint64_t bootstrap_room_generation = 1;
    // The newest request generation per request kind; emptied on every account switch.
    std::unordered_map<std::string, std::uint64_t> latest_requests;
    // A sign-out could not clear the saved session files.
    bool session_cleanup_pending = false;
};

// What the start takes from the settings record.
struct DesktopStartInput {
    SettingsView settings;
    std::string client_id;
    // Already in its HTTP form (see the settings' ws base); trailing "/" are removed here.
    std::string service_base;
};

using CoreGuard = PoisonableMutex<DesktopCore>::Guard;

class DesktopState {
public:
    // Steps of the start, in order: store root, service base, client id,
    // catalog, guest library, first draft, idle room and its timeline,
    // intelligence state with the guest's manual progression, settings view.
    [[nodiscard]] static std::expected<std::unique_ptr<DesktopState>, CommandError>
    create(DesktopStartInput input, std::string_view catalog_document = catalog_stored_document(),
           BallisticsCache::Loader ballistics_loader = {});

    DesktopState(DesktopState const&) = delete;
    DesktopState& operator=(DesktopState const&) = delete;

    [[nodiscard]] Catalog const& catalog() const { return m_catalog; }
    [[nodiscard]] Path const& store_root() const { return m_store_root; }
    [[nodiscard]] std::string const& service_base() const { return m_service_base; }

    // `state_unavailable` "Desktop state is unavailable." when poisoned.
    // Waits first until the guest library read at the start is in place, so
    // that nothing that reads or writes the library sees it empty.
    [[nodiscard]] std::expected<CoreGuard, CommandError> lock_desktop_core();
    // The same without waiting for the guest library, which holds none of
    // its records until it is in place: for work that never touches the
    // library (the bootstrap, rooms, settings), which the start's library
    // read then never holds up.
    [[nodiscard]] std::expected<CoreGuard, CommandError> lock_desktop_core_now();
    [[nodiscard]] PoisonableMutex<IntelligenceState>& intelligence() { return m_intelligence; }
    // Loaded on the first equipment request; its lock may be held across the download.
    [[nodiscard]] BallisticsCache& ballistics() { return *m_ballistics; }
    // What the services' answers told of the local clock. Any thread.
    [[nodiscard]] ServiceClock& service_clock() { return m_service_clock; }
    // For tests of the poisoned paths.
    void poison_core_for_test() { m_core.poison(); }
    void poison_intelligence_for_test() { m_intelligence.poison(); }

private:
    DesktopState(Catalog catalog, Path store_root, std::string service_base, DesktopCore core,
                 IntelligenceState intelligence, BallisticsCache::Loader ballistics_loader);

    Catalog m_catalog;
    Path m_store_root;
    std::string m_service_base;
    PoisonableMutex<DesktopCore> m_core;
    PoisonableMutex<IntelligenceState> m_intelligence;
    std::unique_ptr<BallisticsCache> m_ballistics;
    ServiceClock m_service_clock;
    // Ready once the guest library is in place (or its start failed).
    std::shared_future<void> m_library_installed;
    // Reads the guest library off the starting thread without the core lock,
    // then takes it only to install what it read. Last, so it is joined first.
    std::jthread m_library_loader;
};

// The store root: BASTION_DATA_DIR when set and not empty, else APPDATA/TarnockRoost, else the data folder.
[[nodiscard]] Path desktop_store_root();
[[nodiscard]] bool desktop_client_id_valid(std::string_view cid);

// Validates and installs the input as the whole view.
[[nodiscard]] std::expected<void, CommandError> core_apply_settings(DesktopState& state,
                                                                    SettingsView const& input);
// Mirrors an overlay report; gives the resulting view.
[[nodiscard]] std::expected<SettingsView, CommandError>
apply_overlay_report_to_core(DesktopState& state, double opacity, bool click_through);

// The calibre texts of the weapons (tab "weapons") whose id or slug is one
// of the keys, in catalog order; weapons without a calibre give nothing.
[[nodiscard]] std::vector<std::string> catalog_weapons_lookup(std::vector<Item> const& items,
                                                              std::span<std::string const> keys);

// The ballistics data set, loaded once it is first asked for and kept; held
// under the cache's lock by the caller for the whole of its computation.
// "ballistics_unavailable" (retryable) when it cannot be loaded; the next
// call tries again.
[[nodiscard]] std::expected<BallisticsCache::Guard, CommandError> validated_ballistics(DesktopState& state);

struct BootstrapView {
    bool signed_in = false;
    std::uint64_t account_generation = 1;
    std::optional<SessionAccount> account;
    // What the services' answers told of the local clock so far, so that a
    // page loaded later in the run reads service times right from its start.
    std::chrono::milliseconds clock_offset{0};
    SettingsView settings;
    std::string catalog_generated_at;
    std::size_t catalog_item_count = 0;
    std::optional<std::string> active_builder_id;
    std::uint64_t room_generation = 1;
};

[[nodiscard]] std::expected<BootstrapView, CommandError> core_bootstrap(DesktopState& state);

} // namespace roost
