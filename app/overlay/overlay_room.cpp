/*
 * Turns the shared room into flat drawing records and keeps the overlay's bookkeeping in step with
 * it. A sync first settles who the local member is, then builds the view: a visitor projects the
 * shapes, and the requests are labelled, sorted and counted against the seen set. The view is
 * stored in the overlay state and sent as a command, after which the room's generation and map are
 * compared with the stored key to decide on clearing and fetching the picture. The order matters:
 * the seen set must be reset before the unseen requests are counted, and the new key must be
 * stored before a fetch for it can answer.
 */
#include "app/overlay/overlay_room.hpp"

#include "app/overlay/native_overlay.hpp"
#include "app/overlay/overlay_thumbnail.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fmt/format.h>
#include <limits>

namespace roost {

namespace {

// The answer for any colour text that cannot be parsed, so callers have no error to handle.
constexpr OverlayColor kFallbackColor{255, 157, 46, 255};
constexpr std::string_view kDefaultSquadColor = "#57d1ff";
constexpr std::string_view kEnemyColor = "#ff5a5a";

// A fixed ASCII set that does not depend on the locale and, unlike std::isspace, is defined for
// negative char values too.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Gives 0 to 15, or -1 for any other character; callers test for a negative result before using
// it.
int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A pair read as an unsigned base-16 number: one leading '+' is accepted.
std::optional<std::uint8_t> hex_pair(std::string_view pair) {
    // "+f" therefore reads as 15, while a lone "+" is left empty and refused just below. A second
    // '+' fails as a digit.
    if (!pair.empty() && pair.front() == '+')
        pair.remove_prefix(1);
    if (pair.empty())
        return std::nullopt;
    int value = 0;
    for (char c : pair) {
        int const d = hex_digit(c);
        if (d < 0)
            return std::nullopt;
        value = value * 16 + d;
    }
    // The parser passes at most two characters, so the value stays within 255 and the narrowing
    // loses nothing.
    return static_cast<std::uint8_t>(value);
}

OverlayPoint point(MapPoint p) {
    return {static_cast<float>(p.x), static_cast<float>(p.y)};
}

std::vector<OverlayPoint> points(std::vector<MapPoint> const& pts) {
    std::vector<OverlayPoint> out;
    out.reserve(pts.size());
    for (MapPoint const& p : pts)
        out.push_back(point(p));
    return out;
}

// Both views point at string literals, so they stay valid after the function that returns them;
// the request rows copy them into strings.
struct Labels {
    std::string_view label;
    std::string_view glyph;
};

Labels supply_labels(SupplyKind kind) {
    switch (kind) {
    case SupplyKind::Ammo:
        return {"AMMO", "A"};
    case SupplyKind::Build:
        return {"BUILD", "B"};
    case SupplyKind::Fuel:
        return {"FUEL", "F"};
    case SupplyKind::Medical:
        return {"MEDICAL", "+"};
    case SupplyKind::Vehicle:
        return {"VEHICLE", "V"};
    // Leaves the switch for the return below it, which also serves a value outside the
    // enumeration. The other lookups here end the same way.
    case SupplyKind::Other:
        break;
    }
    return {"OTHER", "?"};
}

std::pair<std::string_view, OverlayColor> status_look(RequestStatus status) {
    switch (status) {
    case RequestStatus::Open:
        return {"OPEN", {255, 157, 46, 255}};
    case RequestStatus::Claimed:
        return {"CLAIMED", {79, 195, 247, 255}};
    case RequestStatus::Delivered:
        break;
    }
    return {"DELIVERED", {99, 212, 113, 255}};
}

std::string_view marker_label(MarkerKind kind) {
    switch (kind) {
    case MarkerKind::Fob:
        return "FOB";
    case MarkerKind::EnemyFob:
        return "EF";
    case MarkerKind::EnemyUnit:
        return "EN";
    case MarkerKind::Rally:
        return "RLY";
    case MarkerKind::Objective:
        return "OBJ";
    case MarkerKind::Vehicle:
        break;
    }
    return "VEH";
}

// A room with no map chosen gives an empty label, not the last name in the list.
std::string_view map_label(std::optional<MapName> map) {
    if (!map)
        return {};
    switch (*map) {
    case MapName::Zesty:
        return "Zesty";
    case MapName::Bakurani:
        return "Bakurani";
    case MapName::Ozeti:
        break;
    }
    return "Ozeti";
}

// Visitor for the room's shape variant that appends drawing records to `out`. It holds references
// only, so it must not outlive the room or the view being filled. std::visit needs an overload for
// every alternative, so a new kind of shape does not compile until it is handled here.
struct ShapeProjector {
    Room const& room;
    std::vector<OverlayShape>& out;

    // A shape takes its squad's colour when the squad is set and still exists in the room;
    // otherwise `fallback` is parsed. A squad that is found but has an unreadable colour gives the
    // parser's own fallback, not the argument.
    OverlayColor squad_color_or(std::optional<std::string> const& squad, std::string_view fallback) const {
        if (squad)
            if (auto it = room.squads.find(*squad); it != room.squads.end())
                return overlay_parse_hex_color(it->second.color);
        return overlay_parse_hex_color(fallback);
    }

    void operator()(LineShape const& s) const {
        out.emplace_back(
            OverlayPolyline{points(s.pts), squad_color_or(s.squad, s.color), 3.0f, std::nullopt});
    }
    void operator()(ArrowShape const& s) const {
        OverlayColor const color = squad_color_or(s.squad, s.color);
        // The head takes its direction from the last two points, so a shorter arrow gets no head.
        if (s.pts.size() >= 2) {
            MapPoint const p = s.pts[s.pts.size() - 2];
            MapPoint const t = s.pts.back();
            double const dx = t.x - p.x;
            double const dy = t.y - p.y;
            // The floor keeps the divisions below finite when the last two points coincide: dx and
            // dy are then 0, the direction is (0, 0) and the head shrinks to the tip.
            double const length = std::max(std::sqrt(dx * dx + dy * dy), 1e-6);
            double const ux = dx / length;
            double const uy = dy / length;
            // Steps back 0.026 from the tip along the shaft, then 0.016 to either side. For a
            // shaft from (0.2, 0.5) to (0.5, 0.5) the direction is (1, 0), the base is (0.474,
            // 0.5) and the corners are (0.474, 0.516) and (0.474, 0.484).
            double const bx = t.x - 0.026 * ux;
            double const by = t.y - 0.026 * uy;
            out.emplace_back(OverlayPolyline{{point({bx + 0.016 * -uy, by + 0.016 * ux}), point(t),
                                              point({bx + 0.016 * uy, by + 0.016 * -ux})},
                                             color,
                                             3.0f,
                                             std::nullopt});
        }
        // The shaft is a record of its own after the head, and is added whatever the number of
        // points.
        out.emplace_back(OverlayPolyline{points(s.pts), color, 3.0f, std::nullopt});
    }
    void operator()(TextShape const& s) const {
        out.emplace_back(OverlayText{s.text, point(s.at), squad_color_or(s.squad, s.color)});
    }
    void operator()(MarkerShape const& s) const {
        // Enemy markers have one fixed colour and ignore any squad set on them; the other kinds
        // use the squad's colour or the default.
        bool const enemy = s.marker == MarkerKind::EnemyFob || s.marker == MarkerKind::EnemyUnit;
        OverlayColor const color =
            enemy ? overlay_parse_hex_color(kEnemyColor) : squad_color_or(s.squad, kDefaultSquadColor);
        out.emplace_back(OverlayMarker{std::string(marker_label(s.marker)), s.label.value_or(std::string()),
                                       point(s.at), color});
    }
    void operator()(DangerShape const& s) const {
        OverlayColor const color = squad_color_or(s.squad, s.color);
        std::vector<OverlayPoint> closed = points(s.pts);
        // Repeating the first point closes the outline, so three corners become four points. An
        // empty list must skip this, since front() needs an element.
        if (!closed.empty())
            closed.push_back(closed.front());
        OverlayColor fill = color;
        // The fill is the outline colour at alpha 46 of 255, replacing any alpha an eight-digit
        // colour brought along.
        fill.a = 46;
        out.emplace_back(OverlayPolyline{std::move(closed), color, 1.5f, fill});
    }
    // Just the line from gun to target in a fixed colour; no squad is consulted.
    void operator()(ArtyShape const& s) const {
        out.emplace_back(
            OverlayPolyline{{point(s.gun), point(s.target)}, {255, 157, 46, 255}, 2.0f, std::nullopt});
    }
};

// Milliseconds since 1970, held at 0 when the clock is set before that.
std::int64_t system_now_ms() {
    auto const now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    return std::max<std::int64_t>(now, 0);
}

} // namespace

OverlayColor overlay_parse_hex_color(std::string_view text) {
    while (!text.empty() && is_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_space(text.back()))
        text.remove_suffix(1);
    // White space is trimmed before the '#' signs and not again after them: " ##abc " becomes
    // "abc", but "# abc" keeps its inner space, has four characters and ends as the fallback.
    while (!text.empty() && text.front() == '#')
        text.remove_prefix(1);
    // In the short form each digit stands for a doubled one, and d * 17 equals d * 16 + d: 'a' is
    // 10 and gives 170, the same as "aa".
    if (text.size() == 3) {
        OverlayColor c{0, 0, 0, 255};
        std::uint8_t* channels[] = {&c.r, &c.g, &c.b};
        for (std::size_t i = 0; i < 3; ++i) {
            int const d = hex_digit(text[i]);
            if (d < 0)
                return kFallbackColor;
            *channels[i] = static_cast<std::uint8_t>(d * 17);
        }
        return c;
    }
    if (text.size() != 6 && text.size() != 8)
        return kFallbackColor;
    // Alpha starts at 255, so six digits give an opaque colour: "#57d1ff" becomes 87, 209, 255,
    // 255. With eight digits the fourth pass of the loop overwrites it.
    std::uint8_t v[4] = {0, 0, 0, 255};
    for (std::size_t i = 0; i * 2 < text.size(); ++i) {
        auto const pair = hex_pair(text.substr(i * 2, 2));
        if (!pair)
            return kFallbackColor;
        v[i] = *pair;
    }
    return {v[0], v[1], v[2], v[3]};
}

std::string overlay_request_age(std::int64_t now_ms, std::int64_t ts) {
    if (ts < 1)
        return {};
    // Saturating: a ts far in the past must not wrap into the future.
    std::int64_t e = 0;
    if (__builtin_sub_overflow(now_ms, ts, &e))
        e = now_ms < ts ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    // Whole seconds, with anything under one second, a `ts` in the future included, shown as 0.
    // The limits below are tested in milliseconds while the division uses `n`: 90'000 ms gives n =
    // 90 and "1m", 7'500'000 ms gives n = 7500 and "2h".
    std::int64_t const n = e / 1000 < 1 ? 0 : e / 1000;
    if (e < 60'000)
        return fmt::format("{}s", n);
    if (e >= 3'600'000)
        return fmt::format("{}h", n / 3600);
    return fmt::format("{}m", n / 60);
}

// Reads the room and the seen set without changing either; the caller prunes the seen set
// afterwards from the rows built here.
OverlayRoomView overlay_room_model_build(Room const& room, std::string_view you, std::uint8_t status,
                                         std::unordered_set<std::string> const& seen, std::int64_t now_ms) {
    OverlayRoomView view;
    view.title = room.team.empty() ? std::string("Bastion") : room.team;
    view.code = room.code;
    view.map_label = std::string(map_label(room.map));
    view.round = room.round;
    view.member_count = static_cast<std::uint32_t>(room.members.size());
    view.status = status;

    auto const member = room.members.find(you);
    bool const known = member != room.members.end();
    view.member_name = known ? member->second.name : std::string(you);

    ShapeProjector projector{room, view.shapes};
    for (auto const& [id, shape] : room.shapes)
        std::visit(projector, shape);

    view.requests.reserve(room.requests.size());
    for (auto const& [id, request] : room.requests) {
        auto const [glyph_label, glyph] = supply_labels(request.kind);
        auto const [status_label, color] = status_look(request.status);
        view.requests.push_back(OverlayRequestRow{
            .id = request.id,
            .glyph = std::string(glyph),
            .kind_label = std::string(glyph_label),
            .by = request.by,
            .status_label = std::string(status_label),
            .age = overlay_request_age(now_ms, request.ts),
            .ts = request.ts,
            .position = point(request.at),
            .color = color,
            .open = request.status == RequestStatus::Open,
        });
    }
    // Open requests come first, then the newest within each group. Claimed and delivered ones
    // share the second group, so an open row with ts 5 precedes a claimed one with ts 9, which
    // precedes a delivered one with ts 7. Rows with equal ts keep the room's order because the
    // sort is stable.
    std::stable_sort(view.requests.begin(), view.requests.end(),
                     [](OverlayRequestRow const& a, OverlayRequestRow const& b) {
                         if (a.open != b.open)
                             return a.open;
                         return a.ts > b.ts;
                     });

    // The open count includes our own and already seen requests; the unseen count leaves out both.
    // An empty `you` is not compared with a row's author, so a request without an author is not
    // taken for ours on that account.
    for (OverlayRequestRow const& row : view.requests) {
        if (!row.open)
            continue;
        ++view.open_count;
        // The page stamps a request with the member's name, the room server
        // with the member's id: either one marks it as our own.
        bool const own = (known && row.by == view.member_name) || (!you.empty() && row.by == you);
        if (!own && !seen.contains(row.id))
            ++view.unseen_count;
    }
    return view;
}

OverlayRoomView overlay_room_model_build(Room const& room, std::string_view you, std::uint8_t status,
                                         std::unordered_set<std::string> const& seen) {
    return overlay_room_model_build(room, you, status, seen, system_now_ms());
}

void overlay_sync_room(Shell& app, RoomView const& room_view, std::string_view service_base) {
    std::uint8_t const status = room_view.state == room_state_online    ? 0
                                : room_view.state == room_state_offline ? 2
                                                                        : 1;
    auto state = app.states().find<NativeOverlayState>();
    if (!state)
        return;

    // The seen set belongs to one member, so a change of identity empties it before the new view
    // is counted. It is locked while the member id's lock is still held; code taking both in the
    // opposite order could deadlock.
    if (auto member = state->member_id.lock(); member && **member != room_view.you) {
        **member = room_view.you;
        if (auto seen = state->seen.lock())
            (*seen)->clear();
    }

    // Stays empty when there is no room, and an empty view is what tells the overlay thread to
    // drop the room it shows.
    std::optional<OverlayRoomView> projection;
    {
        // One lock spans the counting, the pruning and the storing, so the stored view's unseen
        // count matches the set it was counted against.
        auto seen = state->seen.lock();
        if (!seen)
            return;
        if (!room_view.room) {
            (*seen)->clear();
        } else {
            projection = overlay_room_model_build(*room_view.room, room_view.you.value_or(std::string()),
                                                  status, **seen);
            // These views point into the ids held by `projection`, which must stay unchanged until
            // the erase below is done.
            std::unordered_set<std::string_view> present;
            present.reserve(projection->requests.size());
            for (OverlayRequestRow const& row : projection->requests)
                present.insert(row.id);
            // Forgets seen ids whose request has left the room, so the set cannot outgrow the
            // room's requests.
            std::erase_if(**seen, [&](std::string const& id) { return !present.contains(id); });
        }
        if (auto stored = state->projection.lock())
            **stored = projection;
    }
    // The stored projection is a copy, which leaves this one free to be moved into the command.
    // The lock on the seen set has been released by now.
    overlay_send_command(state->handle, overlay_command::SetRoomView{std::move(projection)});

    // The two enumerations list the maps in the same order.
    std::optional<OverlayMapName> map;
    // The cast carries the bare number over, so adding or moving a map in one enumeration alone
    // would select another map's picture.
    if (room_view.room && room_view.room->map)
        map = static_cast<OverlayMapName>(*room_view.room->map);
    std::uint64_t const generation = room_view.generation;
    // Decided under the key's lock but acted on after its release.
    bool fetch = false;
    {
        auto key = state->map_key.lock();
        if (!key)
            return;
        // With the key at generation 4 and Zesty, a sync with the same pair does nothing, while
        // generation 5 with Zesty clears the picture and fetches it again.
        if (map && (!(*key)->map || (*key)->generation != generation || (*key)->map != map)) {
            **key = OverlayMapKey{generation, map};
            // Sent under the key's lock, as the fetch sends its picture: the
            // clearing of a key always reaches the window before its picture.
            overlay_send_command(state->handle, overlay_command::SetMapImage{std::nullopt});
            fetch = true;
        } else if (!map && (*key)->map) {
            (*key)->map.reset();
            overlay_send_command(state->handle, overlay_command::SetMapImage{std::nullopt});
        }
    }
    // `fetch` is set only in the branch where `map` holds a value, so the dereference is valid.
    if (fetch)
        overlay_thumbnail_fetch(state, std::string(service_base), *map, generation);
}

} // namespace roost
