#include "desktop-core/rooms/room_reducer.hpp"

#include <limits>

namespace roost {

namespace {

// The round never wraps back to 0.
void next_round(Room& room) {
    if (room.round != std::numeric_limits<std::uint32_t>::max())
        ++room.round;
}

void apply_change(std::optional<std::string>& target, TextChange const& change) {
    switch (change.action) {
    case TextChange::Action::Keep:
        break;
    case TextChange::Action::Clear:
        target.reset();
        break;
    case TextChange::Action::Set:
        target = change.text;
        break;
    }
}

SupplyRequest* find_request(Room& room, std::string const& id) {
    auto it = room.requests.find(id);
    return it == room.requests.end() ? nullptr : &it->second;
}

struct Apply {
    Room& room;

    void operator()(PlanImportOp const& op) const { room_import_plan(room, op.plan); }

    void operator()(ShapePutOp const& op) const {
        room.shapes.insert_or_assign(shape_id(op.shape), op.shape);
    }

    void operator()(ShapeDelOp const& op) const { room.shapes.erase(op.id); }

    void operator()(ReqPutOp const& op) const { room.requests.insert_or_assign(op.req.id, op.req); }

    // A claim, acknowledgement or delivery without its time changes nothing;
    // the status it comes from is not examined.
    void operator()(ReqClaimOp const& op) const {
        auto* request = find_request(room, op.id);
        if (!request || !op.ts)
            return;
        request->status = RequestStatus::Claimed;
        request->claimedBy = op.by;
        request->claimedTs = op.ts;
    }

    void operator()(ReqAckOp const& op) const {
        auto* request = find_request(room, op.id);
        if (!request || !op.ts)
            return;
        request->acknowledgedBy = op.by;
        request->acknowledgedTs = op.ts;
    }

    void operator()(ReqDeliverOp const& op) const {
        auto* request = find_request(room, op.id);
        if (!request || !op.ts)
            return;
        request->status = RequestStatus::Delivered;
        request->deliveredTs = op.ts;
    }

    void operator()(ReqDelOp const& op) const { room.requests.erase(op.id); }

    void operator()(SquadPutOp const& op) const { room.squads.insert_or_assign(op.squad.id, op.squad); }

    // Members leave the squad even when no such squad was stored, so a member
    // never keeps naming a squad that is gone.
    void operator()(SquadDelOp const& op) const {
        room.squads.erase(op.id);
        for (auto& [cid, member] : room.members) {
            if (member.squad == op.id)
                member.squad.reset();
        }
    }

    // Changes an existing member only: no member is ever created here.
    void operator()(MemberSetOp const& op) const {
        if (!op.cid)
            return;
        auto it = room.members.find(*op.cid);
        if (it == room.members.end())
            return;
        Member& member = it->second;
        if (op.view)
            member.view = *op.view;
        apply_change(member.squad, op.squad);
        if (op.name)
            member.name = *op.name;
        apply_change(member.loadout, op.loadout);
    }

    // A zone belongs to a map, so any map change clears it, even to the same map.
    void operator()(MapSetOp const& op) const {
        room.map = op.map;
        room.zone.reset();
    }

    void operator()(ZoneSetOp const& op) const { room.zone = op.id; }

    void operator()(RoundNewOp const&) const {
        room.shapes.clear();
        room.requests.clear();
        next_round(room);
    }

    void operator()(RoomLockOp const& op) const { room.locked = op.locked; }

    // A posted line reaches the chat only as the server's "chat.msg".
    void operator()(ChatOp const&) const {}

    void operator()(ChatMsgOp const& op) const {
        room.chat.push_back(op.msg);
        if (room.chat.size() > room_chat_limit)
            room.chat.erase(room.chat.begin(), room.chat.begin() + static_cast<std::ptrdiff_t>(
                                                                       room.chat.size() - room_chat_limit));
    }
};

} // namespace

void room_apply_op(Room& room, Op const& op) {
    std::visit(Apply{room}, op);
}

void room_import_plan(Room& room, RoomPlan const& plan) {
    room.map = plan.map;
    room.zone = plan.zone;
    room.shapes.clear();
    for (auto const& shape : plan.shapes)
        room.shapes.insert_or_assign(shape_id(shape), shape);
    room.requests.clear();
    for (auto const& request : plan.requests)
        room.requests.insert_or_assign(request.id, request);
    room.squads.clear();
    for (auto const& squad : plan.squads)
        room.squads.insert_or_assign(squad.id, squad);
    for (auto& [cid, member] : room.members)
        member.squad.reset();
    next_round(room);
}

} // namespace roost
