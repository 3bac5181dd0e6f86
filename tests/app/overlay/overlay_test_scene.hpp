/*
 * Builds finished overlay views by hand, without passing through the room model, so what is drawn
 * depends on these values alone. The fixed room holds constant texts and ages, with no clock
 * involved. The generated room starts from a copy of it, replaces the shapes and requests and
 * derives them from the loop index, so equal sizes give equal rooms.
 */
#pragma once

// Rooms for the overlay's pictures: a small fixed one for the goldens and a
// large generated one for the benchmark.

#include "app/overlay/overlay_records.hpp"

#include <cstddef>
#include <string>

namespace roost::testing {

inline OverlayRequestRow overlay_test_row(std::string id, std::string glyph, std::string kind, std::string by,
                                          bool open, OverlayPoint at, std::string age) {
    OverlayRequestRow row;
    row.id = std::move(id);
    row.glyph = std::move(glyph);
    row.kind_label = std::move(kind);
    row.by = std::move(by);
    row.open = open;
    // The open flag picks the label and the color together, so a row has no claimed form here.
    row.status_label = open ? "OPEN" : "DELIVERED";
    row.color = open ? OverlayColor{255, 157, 46, 255} : OverlayColor{99, 212, 113, 255};
    row.age = std::move(age);
    row.ts = 1;
    row.position = at;
    return row;
}

// Every kind of shape once, two open requests and a delivered one.
inline OverlayRoomView overlay_test_room() {
    OverlayRoomView room;
    room.title = "Iron Wolves";
    room.code = "K7QX";
    room.member_name = "Mara";
    room.map_label = "Zesty";
    room.round = 3;
    room.member_count = 4;
    // The counts are set by hand and must follow the rows below: r2 and r1 are open, and r1 is
    // Mara's own, which leaves one unseen.
    room.open_count = 2;
    room.unseen_count = 1;
    room.status = 0;
    OverlayColor const blue{87, 209, 255, 255};
    room.shapes.push_back(
        OverlayPolyline{{{0.1f, 0.1f}, {0.4f, 0.2f}, {0.5f, 0.45f}}, blue, 3.0f, std::nullopt});
    // The last point repeats the first to close the outline, as the room model does for danger
    // shapes.
    room.shapes.push_back(OverlayPolyline{{{0.6f, 0.6f}, {0.85f, 0.6f}, {0.8f, 0.85f}, {0.6f, 0.6f}},
                                          {255, 90, 90, 255},
                                          1.5f,
                                          OverlayColor{255, 90, 90, 46}});
    room.shapes.push_back(OverlayText{"HOLD <b>HERE</b>", {0.2f, 0.7f}, {230, 238, 244, 255}});
    room.shapes.push_back(OverlayMarker{"FOB", "North", {0.3f, 0.35f}, blue});
    room.shapes.push_back(OverlayMarker{"EN", "", {0.7f, 0.25f}, {255, 90, 90, 255}});
    room.requests.push_back(overlay_test_row("r2", "A", "AMMO", "Teo", true, {0.45f, 0.55f}, "12s"));
    room.requests.push_back(overlay_test_row("r1", "+", "MEDICAL", "Mara", true, {0.25f, 0.8f}, "4m"));
    room.requests.push_back(overlay_test_row("r0", "F", "FUEL", "Ilse", false, {0.75f, 0.4f}, "2h"));
    return room;
}

// `shapes` shapes of every kind in turn and `rows` requests.
inline OverlayRoomView overlay_bench_room(std::size_t shapes, std::size_t rows) {
    OverlayRoomView room = overlay_test_room();
    room.shapes.clear();
    room.requests.clear();
    for (std::size_t i = 0; i < shapes; ++i) {
        // 37 and 61 share no factor with 100, so positions scatter and repeat only after 100
        // shapes. Shape 3 sits at x = 111 % 100 / 100 = 0.11 and y = 0.83.
        float const x = static_cast<float>((i * 37) % 100) / 100.0f;
        float const y = static_cast<float>((i * 61) % 100) / 100.0f;
        // The casts keep the low byte, so red wraps: shape 20 gives 260, which becomes 4.
        OverlayColor const c{static_cast<std::uint8_t>(i * 13), 200, static_cast<std::uint8_t>(255 - i), 255};
        switch (i % 4) {
        case 0:
            room.shapes.push_back(OverlayPolyline{
                {{x, y}, {x + 0.08f, y + 0.03f}, {x + 0.1f, y + 0.1f}}, c, 3.0f, std::nullopt});
            break;
        case 1:
            room.shapes.push_back(OverlayPolyline{{{x, y}, {x + 0.06f, y}, {x + 0.06f, y + 0.06f}, {x, y}},
                                                  c,
                                                  1.5f,
                                                  OverlayColor{c.r, c.g, c.b, 46}});
            break;
        case 2:
            room.shapes.push_back(OverlayMarker{"OBJ", "B" + std::to_string(i), {x, y}, c});
            break;
        default:
            room.shapes.push_back(OverlayText{"NOTE " + std::to_string(i), {x, y}, c});
            break;
        }
    }
    for (std::size_t i = 0; i < rows; ++i) {
        float const x = static_cast<float>((i * 43) % 100) / 100.0f;
        room.requests.push_back(overlay_test_row("q" + std::to_string(i), "A", "AMMO",
                                                 "Member " + std::to_string(i), i % 3 != 2, {x, 1.0f - x},
                                                 std::to_string(i) + "m"));
    }
    // Rows 2, 5, 8 and so on are closed, one in each full group of three, hence rows / 3 of them.
    // Eight rows have 2 closed and 6 open.
    room.open_count = static_cast<std::uint32_t>(rows - rows / 3);
    room.unseen_count = room.open_count;
    return room;
}

} // namespace roost::testing
