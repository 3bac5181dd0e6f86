#pragma once

// The front end's view of the editable settings: the input and result of the
// settings save, the payload of `roost://settings`, and the settings view the
// desktop core keeps. `callsign` is the record's `name`.

#include "app/settings/settings.hpp"
#include "base/json_reader.hpp"

#include <cstdint>
#include <string>

namespace roost {

struct HotkeysSnapshot {
    std::string toggle_overlay;
    std::string click_through;
    std::string opacity_cycle;

    bool operator==(HotkeysSnapshot const&) const = default;
};

struct SettingsSnapshot {
    std::uint64_t revision{0};
    std::string callsign;
    std::string unit_name;
    std::int32_t ink_index{0};
    bool reduced_motion{false};
    bool presence_opt_in{false};
    double overlay_opacity{1.0};
    bool click_through{false};
    HotkeysSnapshot hotkeys;

    bool operator==(SettingsSnapshot const&) const = default;
};

[[nodiscard]] SettingsSnapshot settings_snapshot_from(Settings const& settings);
// Compact, the nine keys in declaration order.
[[nodiscard]] std::string serialize_settings_snapshot(SettingsSnapshot const& snapshot);

// Every key required (also the three of `hotkeys`), unknown keys ignored.
json::Result<void> json_decode(json::Decoder& d, HotkeysSnapshot& hotkeys);
json::Result<void> json_decode(json::Decoder& d, SettingsSnapshot& snapshot);

} // namespace roost
