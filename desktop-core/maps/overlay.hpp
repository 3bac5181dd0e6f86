#pragma once

// The built-in overlay layers of the three maps: named areas, place labels and
// points of interest the map page draws group by group. The documents are
// stored in the program (frontend/data/maps/*.layers.json, the same bytes the
// page loads) and are read and checked afresh on every use; nothing is cached.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace roost {

// [x, y]: picture fractions in `at` and `poly`, centimetres in `ue`.
using LayerPoint = std::array<double, 2>;

enum class LayerKind : std::uint8_t { Label, Point, Zone };

struct LayerItem {
    std::string id;
    std::string name;
    std::optional<LayerPoint> at;
    std::optional<LayerPoint> ue;
    std::optional<std::vector<LayerPoint>> poly;
    std::optional<std::uint32_t> fill;
    std::string icon;
    friend bool operator==(LayerItem const&, LayerItem const&) = default;
};

struct LayerGroup {
    std::string id;
    std::string label;
    LayerKind kind = LayerKind::Label;
    std::vector<LayerItem> items;
    friend bool operator==(LayerGroup const&, LayerGroup const&) = default;
};

struct LayerMap {
    std::string map;
    std::string source;
    std::string coords;
    std::vector<LayerGroup> groups;
    friend bool operator==(LayerMap const&, LayerMap const&) = default;
};

inline constexpr std::size_t maps_max_groups = 64;
inline constexpr std::size_t maps_max_group_items = 2048;
inline constexpr std::size_t maps_max_features = 4096;

// "label", "point" or "zone".
[[nodiscard]] std::string_view layer_kind_word(LayerKind kind);

// The stored document of a map id exactly as written ("bakurani", "ozeti",
// "zesty"), or nothing.
[[nodiscard]] std::optional<std::string_view> maps_stored_overlay(std::string_view map_id);

// One document into a LayerMap; the JSON reader's message (with line and
// column) on failure. No checks beyond the shape.
[[nodiscard]] std::expected<LayerMap, std::string> maps_read_overlay(std::string_view text);

// The first failed check's text, or nothing.
[[nodiscard]] std::expected<void, std::string> maps_validate_overlay(LayerMap const& overlay);

// The stored overlay of the map, read and validated. The id's ASCII capitals
// are folded; anything but the three ids fails.
[[nodiscard]] std::expected<LayerMap, std::string> maps_parse_overlay(std::string_view map_id);

} // namespace roost
