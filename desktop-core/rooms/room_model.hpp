#pragma once

// The shared room document: everything a squad sees on its map. The room server
// holds the authoritative copy; each client receives it whole in a snapshot and
// keeps it current by applying the server's ordered operations with the one
// reducer (room_reducer.hpp), so every member reaches the same room from the
// same start. Records are plain values that own all their texts, lists and maps
// and share nothing: each holder keeps its own deep copy.
//
// Every record has one JSON form, the same in the page's operations, on the
// room-server wire and in the views. Two families of readers take it in: the
// page decoders (room_json.hpp), which also accept the array forms the page's
// JSON layer allows, and the wire readers (room_wire.hpp), which take objects
// only and refuse a repeated key. The writers are shared (room_wire.hpp).

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace roost {

// ---- enumerations, each with its JSON words in declared order ----

enum class MapName : std::uint8_t { Zesty, Bakurani, Ozeti };
enum class MemberView : std::uint8_t { Command, Logistics, Battlefield };
enum class MarkerKind : std::uint8_t { Fob, EnemyFob, EnemyUnit, Rally, Objective, Vehicle };
enum class SupplyKind : std::uint8_t { Ammo, Build, Fuel, Medical, Vehicle, Other };
enum class RequestStatus : std::uint8_t { Open, Claimed, Delivered };
// The index of each kind is its place in Shape's variant.
enum class ShapeKind : std::uint8_t { Line, Arrow, Text, Marker, Danger, Arty };

inline constexpr std::array<std::string_view, 3> map_name_words{"zesty", "bakurani", "ozeti"};
inline constexpr std::array<std::string_view, 3> member_view_words{"command", "logistics", "battlefield"};
inline constexpr std::array<std::string_view, 6> marker_kind_words{"fob",   "enemy_fob", "enemy_unit",
                                                                   "rally", "objective", "vehicle"};
inline constexpr std::array<std::string_view, 6> supply_kind_words{"ammo",    "build",   "fuel",
                                                                   "medical", "vehicle", "other"};
inline constexpr std::array<std::string_view, 3> request_status_words{"open", "claimed", "delivered"};
inline constexpr std::array<std::string_view, 6> shape_kind_words{"line",   "arrow",  "text",
                                                                  "marker", "danger", "arty"};

[[nodiscard]] std::string_view room_word(MapName value);
[[nodiscard]] std::string_view room_word(MemberView value);
[[nodiscard]] std::string_view room_word(MarkerKind value);
[[nodiscard]] std::string_view room_word(SupplyKind value);
[[nodiscard]] std::string_view room_word(RequestStatus value);
[[nodiscard]] std::string_view room_word(ShapeKind value);

// ---- shapes ----

// A position on the room map, as fractions of the map picture's sides from its
// top-left corner. Nothing here checks the range.
struct MapPoint {
    double x = 0;
    double y = 0;
    friend bool operator==(MapPoint const&, MapPoint const&) = default;
};

// Fields in declared order: the order of every written shape after "kind".
struct LineShape {
    std::string id;
    std::vector<MapPoint> pts;
    std::string color;
    double width = 0;
    std::string by;
    std::optional<std::string> squad;
    std::int64_t ts = 0;
    friend bool operator==(LineShape const&, LineShape const&) = default;
};

struct ArrowShape {
    std::string id;
    std::vector<MapPoint> pts;
    std::string color;
    double width = 0;
    std::string by;
    std::optional<std::string> squad;
    std::int64_t ts = 0;
    friend bool operator==(ArrowShape const&, ArrowShape const&) = default;
};

struct TextShape {
    std::string id;
    MapPoint at;
    std::string text;
    std::string color;
    std::string by;
    std::optional<std::string> squad;
    std::int64_t ts = 0;
    friend bool operator==(TextShape const&, TextShape const&) = default;
};

struct MarkerShape {
    std::string id;
    MapPoint at;
    MarkerKind marker = MarkerKind::Fob;
    std::optional<std::string> label;
    std::string by;
    std::optional<std::string> squad;
    std::int64_t ts = 0;
    friend bool operator==(MarkerShape const&, MarkerShape const&) = default;
};

// The corners of a polygon.
struct DangerShape {
    std::string id;
    std::vector<MapPoint> pts;
    std::string color;
    std::string by;
    std::optional<std::string> squad;
    std::int64_t ts = 0;
    friend bool operator==(DangerShape const&, DangerShape const&) = default;
};

// An artillery line from the gun to the target.
struct ArtyShape {
    std::string id;
    MapPoint gun;
    MapPoint target;
    std::string by;
    std::optional<std::string> squad;
    std::int64_t ts = 0;
    friend bool operator==(ArtyShape const&, ArtyShape const&) = default;
};

// Alternatives in ShapeKind order.
using Shape = std::variant<LineShape, ArrowShape, TextShape, MarkerShape, DangerShape, ArtyShape>;

[[nodiscard]] ShapeKind shape_kind(Shape const& shape);
[[nodiscard]] std::string const& shape_id(Shape const& shape);

// ---- supply requests and squads ----

struct SupplyRequest {
    std::string id;
    SupplyKind kind = SupplyKind::Ammo;
    MapPoint at;
    std::optional<std::string> note;
    std::string by;
    std::int64_t ts = 0;
    RequestStatus status = RequestStatus::Open;
    std::optional<std::string> claimedBy;
    std::optional<std::int64_t> claimedTs;
    std::optional<std::string> acknowledgedBy;
    std::optional<std::int64_t> acknowledgedTs;
    std::optional<std::string> deliveredBy;
    std::optional<std::int64_t> deliveredTs;
    // A tower that anchors the request; the map then shows the tower in place of `at`.
    std::optional<std::string> towerId;
    // On the room server's clock.
    std::optional<std::int64_t> expiresAt;
    friend bool operator==(SupplyRequest const&, SupplyRequest const&) = default;
};

struct Squad {
    std::string id;
    std::string name;
    std::string color;
    std::string leader;
    friend bool operator==(Squad const&, Squad const&) = default;
};

// ---- members and chat ----

struct SteamRef {
    std::string sid;
    std::optional<std::string> avatar;
    friend bool operator==(SteamRef const&, SteamRef const&) = default;
};

struct Member {
    std::string cid;
    std::string name;
    MemberView view = MemberView::Command;
    std::optional<std::string> squad;
    std::optional<SteamRef> steam;
    // The kit the member chose to share, a text the page makes.
    std::optional<std::string> loadout;
    bool connected = false;
    // Carried as the room server gives it; never read as a time here.
    std::int64_t lastSeen = 0;
    friend bool operator==(Member const&, Member const&) = default;
};

struct ChatMsg {
    std::string id;
    std::string by;
    std::string text;
    std::int64_t ts = 0;
    // The sender's own id for the line, carried back so its page knows it.
    std::optional<std::string> clientId;
    friend bool operator==(ChatMsg const&, ChatMsg const&) = default;
};

// ---- the room ----

// Text keys in ascending byte order (std::string compares bytes as unsigned).
template <class T>
using RoomMap = std::map<std::string, T, std::less<>>;
using ShapeMap = RoomMap<Shape>;
using RequestMap = RoomMap<SupplyRequest>;
using SquadMap = RoomMap<Squad>;
using MemberMap = RoomMap<Member>;

// The reducer keeps no more chat lines than this.
inline constexpr std::size_t room_chat_limit = 200;

// Fields in declared order: the order of the keys of a room written whole.
struct Room {
    std::string code;
    // The unit name given at creation, shown as the room's title.
    std::string team;
    std::optional<MapName> map;
    std::uint32_t round = 0;
    ShapeMap shapes;
    RequestMap requests;
    SquadMap squads;
    // Keyed by client id; a room read from the server keeps its keys as given.
    MemberMap members;
    // Oldest first.
    std::vector<ChatMsg> chat;
    std::optional<std::string> zone;
    bool locked = false;
    // The room server's sequence number of this state.
    std::uint64_t seq = 0;
    std::int64_t created = 0;
    std::int64_t touched = 0;
    friend bool operator==(Room const&, Room const&) = default;
};

// The drawn and organised part of a room as one piece, with plain lists where a
// room keeps maps: ids are neither unique nor checked here.
struct RoomPlan {
    std::optional<MapName> map;
    std::vector<Shape> shapes;
    std::vector<SupplyRequest> requests;
    std::vector<Squad> squads;
    std::optional<std::string> zone;
    friend bool operator==(RoomPlan const&, RoomPlan const&) = default;
};

} // namespace roost
