#pragma once

// Room operations: the only way a shared room changes apart from the whole room
// and member list the server sends. The page builds one as a JSON object tagged
// by its member "op" (room_json.hpp reads it), the room connection writes it for
// the server (room_encode_op, room_wire.hpp), the server's ordered operations
// come back to every member (room_wire_decode_op_list) and the reducer applies
// them (room_reducer.hpp). An Op owns everything it holds, so it can be copied,
// logged and handed between threads.

#include "desktop-core/rooms/room_model.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace roost {

// A member's squad or loadout as "member.set" carries it. The three states stay
// apart through every holder of the operation: left out (Keep), JSON null
// (Clear) or a text (Set).
struct TextChange {
    enum class Action : std::uint8_t { Keep, Clear, Set };
    Action action = Action::Keep;
    std::string text; // only when Set

    [[nodiscard]] static TextChange keep() { return {}; }
    [[nodiscard]] static TextChange clear() { return {Action::Clear, {}}; }
    [[nodiscard]] static TextChange set(std::string text) { return {Action::Set, std::move(text)}; }
    friend bool operator==(TextChange const&, TextChange const&) = default;
};

struct PlanImportOp {
    // Chosen by the sender; a report about this import is matched by it.
    std::string requestId;
    // The `seq` of the sender's copy of the room when it built the plan.
    std::uint64_t expectedSeq = 0;
    RoomPlan plan;
    friend bool operator==(PlanImportOp const&, PlanImportOp const&) = default;
};

struct ShapePutOp {
    Shape shape;
    friend bool operator==(ShapePutOp const&, ShapePutOp const&) = default;
};

struct ShapeDelOp {
    std::string id;
    friend bool operator==(ShapeDelOp const&, ShapeDelOp const&) = default;
};

struct ReqPutOp {
    SupplyRequest req;
    friend bool operator==(ReqPutOp const&, ReqPutOp const&) = default;
};

struct ReqClaimOp {
    std::string id;
    std::optional<std::string> by;
    std::optional<std::int64_t> ts;
    friend bool operator==(ReqClaimOp const&, ReqClaimOp const&) = default;
};

struct ReqAckOp {
    std::string id;
    std::optional<std::string> by;
    std::optional<std::int64_t> ts;
    friend bool operator==(ReqAckOp const&, ReqAckOp const&) = default;
};

struct ReqDeliverOp {
    std::string id;
    std::optional<std::int64_t> ts;
    friend bool operator==(ReqDeliverOp const&, ReqDeliverOp const&) = default;
};

struct ReqDelOp {
    std::string id;
    friend bool operator==(ReqDelOp const&, ReqDelOp const&) = default;
};

struct SquadPutOp {
    Squad squad;
    friend bool operator==(SquadPutOp const&, SquadPutOp const&) = default;
};

struct SquadDelOp {
    std::string id;
    friend bool operator==(SquadDelOp const&, SquadDelOp const&) = default;
};

struct MemberSetOp {
    std::optional<MemberView> view;
    TextChange squad;
    std::optional<std::string> name;
    TextChange loadout;
    // The member to change; without it the operation changes nothing.
    std::optional<std::string> cid;
    friend bool operator==(MemberSetOp const&, MemberSetOp const&) = default;
};

struct MapSetOp {
    std::optional<MapName> map;
    friend bool operator==(MapSetOp const&, MapSetOp const&) = default;
};

struct ZoneSetOp {
    std::optional<std::string> id;
    friend bool operator==(ZoneSetOp const&, ZoneSetOp const&) = default;
};

struct RoundNewOp {
    friend bool operator==(RoundNewOp const&, RoundNewOp const&) = default;
};

struct RoomLockOp {
    bool locked = false;
    friend bool operator==(RoomLockOp const&, RoomLockOp const&) = default;
};

// A line posted by a member; it reaches the chat only when the server answers
// with the "chat.msg" that carries the whole message.
struct ChatOp {
    std::string text;
    std::optional<std::string> clientId;
    friend bool operator==(ChatOp const&, ChatOp const&) = default;
};

struct ChatMsgOp {
    ChatMsg msg;
    friend bool operator==(ChatMsgOp const&, ChatMsgOp const&) = default;
};

// Alternatives in the order of op_tags: the index is the variant number.
using Op = std::variant<PlanImportOp, ShapePutOp, ShapeDelOp, ReqPutOp, ReqClaimOp, ReqAckOp, ReqDeliverOp,
                        ReqDelOp, SquadPutOp, SquadDelOp, MemberSetOp, MapSetOp, ZoneSetOp, RoundNewOp,
                        RoomLockOp, ChatOp, ChatMsgOp>;

inline constexpr std::array<std::string_view, 17> op_tags{
    "plan.import", "shape.put", "shape.del", "req.put",   "req.claim",  "req.ack",
    "req.deliver", "req.del",   "squad.put", "squad.del", "member.set", "map.set",
    "zone.set",    "round.new", "room.lock", "chat",      "chat.msg",
};
static_assert(std::variant_size_v<Op> == op_tags.size());

[[nodiscard]] inline std::string_view room_op_tag(Op const& op) {
    return op_tags[op.index()];
}

} // namespace roost
