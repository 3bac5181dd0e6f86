#include "desktop-core/rooms/room_resend.hpp"

#include "base/text.hpp"
#include "desktop-core/rooms/id_labels.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <type_traits>

namespace roost {

namespace {

template <class Map>
auto const* find_in(Map const& map, std::string const& id) {
    auto it = map.find(id);
    return it == map.end() ? nullptr : &it->second;
}

// The server writes the author of every shape; the rest is ours as sent.
bool same_shape(Shape const& mine, Shape const& theirs) {
    if (mine.index() != theirs.index())
        return false;
    Shape stamped = mine;
    std::visit([&](auto& shape) { shape.by = std::visit([](auto const& t) { return t.by; }, theirs); },
               stamped);
    return stamped == theirs;
}

bool holds_change(std::optional<std::string> const& value, TextChange const& change) {
    switch (change.action) {
    case TextChange::Action::Keep:
        return true;
    case TextChange::Action::Clear:
        return !value;
    case TextChange::Action::Set:
        return value == change.text;
    }
    return true;
}

struct Trace {
    Room const& room;
    bool new_round;
    std::string_view you;
    std::string_view name;

    RoomOpTrace applied_if(bool applied) const {
        return applied ? RoomOpTrace::Applied : RoomOpTrace::Missing;
    }
    // Something we added that the room does not hold: unless a new round
    // has cleared the map since, it never arrived.
    RoomOpTrace added(bool present) const {
        if (present)
            return RoomOpTrace::Applied;
        return new_round ? RoomOpTrace::Unclear : RoomOpTrace::Missing;
    }
    bool ours(std::optional<std::string> const& by) const { return by && !by->empty() && *by == name; }

    RoomOpTrace operator()(PlanImportOp const&) const {
        // An import replaces the whole plan: nothing in it tells ours apart.
        return RoomOpTrace::Unclear;
    }
    RoomOpTrace operator()(ShapePutOp const& op) const {
        auto const* shape = find_in(room.shapes, shape_id(op.shape));
        if (!shape)
            return added(false);
        // Changed since by someone else, or ours never arrived over an
        // older version of it: the room cannot tell.
        return same_shape(op.shape, *shape) ? RoomOpTrace::Applied : RoomOpTrace::Unclear;
    }
    RoomOpTrace operator()(ShapeDelOp const& op) const { return applied_if(!room.shapes.contains(op.id)); }
    RoomOpTrace operator()(ReqPutOp const& op) const { return added(room.requests.contains(op.req.id)); }
    RoomOpTrace operator()(ReqClaimOp const& op) const {
        auto const* request = find_in(room.requests, op.id);
        if (!request)
            return RoomOpTrace::Unclear;
        if (request->status == RequestStatus::Claimed && ours(request->claimedBy))
            return RoomOpTrace::Applied;
        return request->status == RequestStatus::Open ? RoomOpTrace::Missing : RoomOpTrace::Unclear;
    }
    RoomOpTrace operator()(ReqAckOp const& op) const {
        auto const* request = find_in(room.requests, op.id);
        if (!request)
            return RoomOpTrace::Unclear;
        if (ours(request->acknowledgedBy))
            return RoomOpTrace::Applied;
        return !request->acknowledgedBy && request->status != RequestStatus::Delivered ? RoomOpTrace::Missing
                                                                                       : RoomOpTrace::Unclear;
    }
    RoomOpTrace operator()(ReqDeliverOp const& op) const {
        auto const* request = find_in(room.requests, op.id);
        if (!request)
            return RoomOpTrace::Unclear;
        if (request->status == RequestStatus::Delivered)
            return RoomOpTrace::Applied;
        return request->status == RequestStatus::Claimed && ours(request->claimedBy) ? RoomOpTrace::Missing
                                                                                     : RoomOpTrace::Unclear;
    }
    RoomOpTrace operator()(ReqDelOp const& op) const { return applied_if(!room.requests.contains(op.id)); }
    RoomOpTrace operator()(SquadPutOp const& op) const {
        auto const* squad = find_in(room.squads, op.squad.id);
        if (!squad)
            return added(false);
        return *squad == op.squad ? RoomOpTrace::Applied : RoomOpTrace::Unclear;
    }
    RoomOpTrace operator()(SquadDelOp const& op) const { return applied_if(!room.squads.contains(op.id)); }
    RoomOpTrace operator()(MemberSetOp const& op) const {
        auto const* member = find_in(room.members, std::string(you));
        if (!member)
            return RoomOpTrace::Unclear;
        return applied_if((!op.view || member->view == *op.view) && holds_change(member->squad, op.squad) &&
                          (!op.name || member->name == *op.name) &&
                          holds_change(member->loadout, op.loadout));
    }
    RoomOpTrace operator()(MapSetOp const& op) const { return applied_if(room.map == op.map); }
    RoomOpTrace operator()(ZoneSetOp const& op) const { return applied_if(room.zone == op.id); }
    // A round started since stands for ours: a second one would clear the
    // map again.
    RoomOpTrace operator()(RoundNewOp const&) const { return applied_if(new_round); }
    RoomOpTrace operator()(RoomLockOp const& op) const { return applied_if(room.locked == op.locked); }
    RoomOpTrace operator()(ChatOp const& op) const {
        if (!op.clientId)
            return RoomOpTrace::Unclear;
        return applied_if(std::ranges::any_of(
            room.chat, [&](ChatMsg const& line) { return line.clientId == op.clientId; }));
    }
    RoomOpTrace operator()(ChatMsgOp const&) const { return RoomOpTrace::Unclear; }
};

// A user's text inside a sentence: at most 60 characters, in quotes.
std::string quoted(std::string_view text) {
    std::string_view const trimmed = trim_white_space(text);
    std::string_view const shown = trim_white_space_end(utf8_prefix(trimmed, 60));
    return fmt::format("\"{}{}\"", shown, shown.size() < trimmed.size() ? "…" : "");
}

std::string marker_label(MarkerKind kind) {
    switch (kind) {
    case MarkerKind::Fob:
        return "FOB";
    case MarkerKind::EnemyFob:
        return "Enemy FOB";
    case MarkerKind::EnemyUnit:
        return "Enemy Unit";
    case MarkerKind::Rally:
        return "Rally";
    case MarkerKind::Objective:
        return "Objective";
    case MarkerKind::Vehicle:
        return "Vehicle";
    }
    return "Marker";
}

// "the marker "Rally"", "the line", …: the shape as the feed names it.
std::string shape_words(Shape const& shape) {
    struct Words {
        std::string operator()(LineShape const&) const { return "the line"; }
        std::string operator()(ArrowShape const&) const { return "the arrow"; }
        std::string operator()(TextShape const& s) const { return "the note " + quoted(s.text); }
        std::string operator()(MarkerShape const& s) const {
            return "the marker " + quoted(s.label && !is_blank(*s.label) ? *s.label : marker_label(s.marker));
        }
        std::string operator()(DangerShape const&) const { return "the danger zone"; }
        std::string operator()(ArtyShape const&) const { return "the artillery line"; }
    };
    return std::visit(Words{}, shape);
}

std::string request_words(Room const* room, std::string const& id) {
    SupplyRequest const* request = room ? find_in(room->requests, id) : nullptr;
    if (!request)
        return "a supply request";
    return fmt::format("the {} request", ascii_uppercase(room_word(request->kind)));
}

std::string capitalised(std::string text) {
    if (!text.empty())
        text[0] = ascii_to_upper(text[0]);
    return text;
}

} // namespace

RoomOpTrace room_op_trace(Room const& room, Op const& op, std::uint32_t sent_round, std::string_view you,
                          std::string_view name) {
    return std::visit(Trace{room, room.round != sent_round, you, name}, op);
}

std::string room_op_description(Op const& op, Room const* room) {
    struct Describe {
        Room const* room;
        std::string operator()(PlanImportOp const&) const { return "the plan import"; }
        std::string operator()(ShapePutOp const& op) const { return shape_words(op.shape); }
        std::string operator()(ShapeDelOp const& op) const {
            Shape const* shape = room ? find_in(room->shapes, op.id) : nullptr;
            return "the removal of " + (shape ? shape_words(*shape) : std::string("an annotation"));
        }
        std::string operator()(ReqPutOp const& op) const {
            return fmt::format("the {} request", ascii_uppercase(room_word(op.req.kind)));
        }
        std::string operator()(ReqClaimOp const& op) const {
            return "the claim of " + request_words(room, op.id);
        }
        std::string operator()(ReqAckOp const& op) const {
            return "the acknowledgement of " + request_words(room, op.id);
        }
        std::string operator()(ReqDeliverOp const& op) const {
            return "the delivery of " + request_words(room, op.id);
        }
        std::string operator()(ReqDelOp const& op) const {
            return "the removal of " + request_words(room, op.id);
        }
        std::string operator()(SquadPutOp const& op) const { return "the squad " + quoted(op.squad.name); }
        std::string operator()(SquadDelOp const& op) const {
            Squad const* squad = room ? find_in(room->squads, op.id) : nullptr;
            return "the removal of " + (squad ? "the squad " + quoted(squad->name) : std::string("a squad"));
        }
        std::string operator()(MemberSetOp const& op) const {
            int const parts = (op.view ? 1 : 0) + (op.squad.action != TextChange::Action::Keep ? 1 : 0) +
                              (op.name ? 1 : 0) + (op.loadout.action != TextChange::Action::Keep ? 1 : 0);
            if (parts == 1 && op.view)
                return "the change of your view to " + title_case_id_words(room_word(*op.view));
            if (parts == 1 && op.squad.action != TextChange::Action::Keep)
                return op.squad.action == TextChange::Action::Clear ? "leaving your squad"
                                                                    : "the change of your squad";
            return "the change of your member settings";
        }
        std::string operator()(MapSetOp const& op) const {
            return op.map ? "the map change to " + title_case_id_words(room_word(*op.map)) : "the map change";
        }
        std::string operator()(ZoneSetOp const&) const { return "the change of the active zone"; }
        std::string operator()(RoundNewOp const&) const { return "the new round"; }
        std::string operator()(RoomLockOp const& op) const {
            return op.locked ? "the change of room access to Steam required"
                             : "the change of room access to guests allowed";
        }
        std::string operator()(ChatOp const& op) const { return "your message " + quoted(op.text); }
        std::string operator()(ChatMsgOp const& op) const { return "the message " + quoted(op.msg.text); }
    };
    return capitalised(std::visit(Describe{room}, op));
}

} // namespace roost
