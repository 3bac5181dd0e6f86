#pragma once

// The drawing-ready records that carry the room and the map picture to the
// overlay window thread: every text already formatted, every colour parsed,
// every request sorted, so that thread neither formats nor sorts.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace roost {

// Straight (not premultiplied) R, G, B, A.
struct OverlayColor {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
    bool operator==(OverlayColor const&) const = default;
};

struct OverlayPoint {
    float x = 0, y = 0;
    bool operator==(OverlayPoint const&) const = default;
};

struct OverlayPolyline {
    std::vector<OverlayPoint> points;
    OverlayColor color;
    float width = 0;
    std::optional<OverlayColor> fill;
    bool operator==(OverlayPolyline const&) const = default;
};

struct OverlayMarker {
    std::string kind_label;
    std::string label;
    OverlayPoint position;
    OverlayColor color;
    bool operator==(OverlayMarker const&) const = default;
};

struct OverlayText {
    std::string text;
    OverlayPoint position;
    OverlayColor color;
    bool operator==(OverlayText const&) const = default;
};

using OverlayShape = std::variant<OverlayPolyline, OverlayMarker, OverlayText>;

struct OverlayRequestRow {
    std::string id;
    std::string glyph;
    std::string kind_label;
    std::string by;
    std::string status_label;
    std::string age;
    std::int64_t ts = 0;
    OverlayPoint position;
    OverlayColor color;
    bool open = false;
    bool operator==(OverlayRequestRow const&) const = default;
};

struct OverlayRoomView {
    std::string title;
    std::string code;
    std::string member_name;
    std::string map_label;
    std::vector<OverlayShape> shapes;
    std::vector<OverlayRequestRow> requests;
    std::uint32_t round = 0;
    std::uint32_t member_count = 0;
    std::uint32_t open_count = 0;
    std::uint32_t unseen_count = 0;
    // 0 online, 1 connecting, 2 offline.
    std::uint8_t status = 1;
    bool operator==(OverlayRoomView const&) const = default;
};

// Straight RGBA, rows top first.
struct OverlayMapImage {
    std::vector<std::uint8_t> pixels;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(OverlayMapImage const&) const = default;
};

} // namespace roost
