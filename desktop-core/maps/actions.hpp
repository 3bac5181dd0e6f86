#pragma once

// The changes the map page makes to its saved choices: one action is loaded,
// applied, saved and answered with a fresh view; a preview changes nothing.

#include "base/command_error.hpp"
#include "base/fs.hpp"
#include "base/json_decode.hpp"
#include "desktop-core/maps/view.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace roost {

enum class MapsActionKind : std::uint8_t { SelectMap, ToggleLayer, SelectWeapon, SelectTrajectory };

struct MapsAction {
    MapsActionKind kind = MapsActionKind::SelectMap;
    // The map of SelectMap, the id of the others.
    std::string value;
    friend bool operator==(MapsAction const&, MapsAction const&) = default;
};

// The tag word's variant, or nothing.
[[nodiscard]] std::optional<MapsActionKind> maps_json_match_action_tag(std::string_view tag);

// {"type": "selectMap", "map": …} and so on; other keys are skipped.
[[nodiscard]] json::Result<void> json_decode(json::Decoder& d, MapsAction& action);

// Trimmed of white space, ASCII capitals folded, and one of the three ids;
// `invalid_map` otherwise.
[[nodiscard]] std::expected<std::string, CommandError> maps_normalize_id(std::string_view text);

[[nodiscard]] std::expected<MapsView, CommandError>
maps_preview_view(Path const& root, std::optional<std::string_view> owner, std::string_view map);

[[nodiscard]] std::expected<MapsView, CommandError>
maps_apply_action(Path const& root, std::optional<std::string_view> owner, MapsAction const& action);

} // namespace roost
