#pragma once

// The settings of this installation: one `Settings` record, kept in
// `settings.json` in the data directory and, while the program runs, in
// `SettingsState`, the one shared copy behind a lock. Whoever changes a field
// that must last saves the record while still holding the lock, so saves
// never overlap.
//
// The file is read strictly: one JSON object (an optional UTF-8 byte-order
// mark before it), each known key of its exact type, no key twice, unknown
// keys skipped, missing keys defaulted. It is written in one fixed indented
// form with every key, so a file written and read back is the same record.

#include "base/fs.hpp"
#include "base/json_reader.hpp"
#include "base/sync.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace roost {

struct Hotkeys {
    std::string toggle_overlay;
    std::string click_through;
    std::string opacity_cycle;

    bool operator==(Hotkeys const&) const = default;
};

struct RoomRef {
    std::string code;
    std::string name;
    std::string view;

    bool operator==(RoomRef const&) const = default;
};

struct Rect {
    std::int32_t x{0};
    std::int32_t y{0};
    std::uint32_t w{0};
    std::uint32_t h{0};

    bool operator==(Rect const&) const = default;
};

struct Settings {
    std::string ws_base;
    std::string tile_base;
    std::string cid;
    std::string name;
    std::string unit_name;
    std::int32_t ink_index{0};
    bool reduced_motion{false};
    bool presence_opt_in{false};
    std::optional<bool> presence_visibility;
    std::uint64_t revision{1};
    Hotkeys hotkeys;
    double overlay_opacity{1.0};
    Rect overlay_rect;
    bool click_through{false};
    bool configured{false};
    std::optional<RoomRef> room;
    bool native_settings_imported{false};

    bool operator==(Settings const&) const = default;
};

// The one shared copy. Lock order: after `DesktopState`'s core lock.
using SettingsState = PoisonableMutex<Settings>;

[[nodiscard]] Hotkeys default_hotkeys();
[[nodiscard]] Settings settings_default();
// Byte for byte, pairwise.
[[nodiscard]] bool hotkeys_equal(Hotkeys const& a, Hotkeys const& b);

struct SettingsParseError {
    std::string message; // for tests and diagnostics; nobody shows it
};
[[nodiscard]] std::expected<Settings, SettingsParseError> parse_settings_json(std::string_view bytes);

// The exact text of `settings.json`: two-space indentation, every key, no
// line break after the closing brace.
[[nodiscard]] std::string write_settings_json(Settings const& settings);
// The same keys in the same order, compact (the answer of `get_settings`).
[[nodiscard]] std::string write_settings_compact(Settings const& settings);

// JSON decoders of the three nested records, for the commands that take them.
json::Result<void> json_decode(json::Decoder& d, Hotkeys& hotkeys);
json::Result<void> json_decode(json::Decoder& d, Rect& rect);
json::Result<void> json_decode(json::Decoder& d, RoomRef& room);

// ---- files and folders ----

// `settings.json` in `resolve_data_dir()`.
[[nodiscard]] Path settings_file_path();

// The settings of this start. A normal launch always gets a usable record
// (damaged files are copied aside first); a QA launch gets an error text
// when its scratch profile is unusable.
[[nodiscard]] std::expected<Settings, std::string> load_settings_file();

// Writes `settings.json` through `settings.json.tmp`. Callers hold the
// `SettingsState` lock.
[[nodiscard]] std::expected<void, std::error_code> save_settings_file(Settings const& settings);

// Eight symbols of "ABCDEFGHJKLMNPQRSTUVWXYZ23456789", from the system's
// CSPRNG.
[[nodiscard]] std::string generate_client_id();
inline constexpr std::string_view kClientIdAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";

// "wss://h" → "https://h", "ws://h" → "http://h", trailing "/" removed.
[[nodiscard]] std::string http_base_from_ws_base(std::string_view ws_base);
// True for a ws:// or wss:// address of localhost, 127.0.0.1 or ::1.
[[nodiscard]] bool is_loopback_ws_base(std::string_view text);

// ---- one-time bridges from older installations ----

// Moves the old `Bastion` data folder to `TarnockRoost` when only the former
// exists. Silent.
void migrate_legacy_data_dir();

struct NativeImportReport {
    enum class Outcome : std::uint8_t { NotFound, Unreadable, Imported } outcome{Outcome::NotFound};
    std::vector<std::string> imported; // file key names, in a fixed order
};

[[nodiscard]] std::pair<Settings, NativeImportReport> import_native_settings(Path const& path,
                                                                             Settings settings);
[[nodiscard]] std::string native_import_message(NativeImportReport const& report);

} // namespace roost
