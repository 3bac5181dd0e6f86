/*
 * Decides what becomes of our own pending operations when a fresh snapshot of the room arrives:
 * send again, report as lost, or drop because the room shows them or a later one makes them
 * pointless. room_op_scope copies the small part of a room that an operation looks at, and
 * room_scope_follow carries that copy past our earlier operations. room_resend_plan then goes
 * through the operations in order, asks room_op_trace about each, and applies those it sends again
 * to a working copy, so that the next is judged with them in place. room_op_description puts an
 * operation into words.
 */
#include "desktop-core/rooms/room_resend.hpp"

#include "base/text.hpp"
#include "desktop-core/rooms/id_labels.hpp"
#include "desktop-core/rooms/room_reducer.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <type_traits>

namespace roost {

namespace {

// Returns a pointer into the map, null when the id is absent. It is good for as long as that entry
// stays in the map.
template <class Map>
auto const* find_in(Map const& map, std::string const& id) {
    auto it = map.find(id);
    return it == map.end() ? nullptr : &it->second;
}

// The server writes the author of every shape; the rest is ours as sent.
bool same_shape(Shape const& mine, Shape const& theirs) {
    if (mine.index() != theirs.index())
        return false;
    // Our copy takes over their author, so the comparison covers everything but the author.
    // Without this, a shape we sent with a different author, or none, would look as if another
    // member had changed it.
    Shape stamped = mine;
    std::visit([&](auto& shape) { shape.by = std::visit([](auto const& t) { return t.by; }, theirs); },
               stamped);
    return stamped == theirs;
}

// Tells whether a value is already what the change would leave behind. Keep asks for nothing, so
// any value will do.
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

// What the sender of a request chooses; the server owns the rest.
bool same_request(SupplyRequest const& mine, SupplyRequest const& theirs) {
    // Status, author and times are left out, so a request that has been claimed since still counts
    // as the same one. The id is not compared either: callers have already looked both up by it.
    return mine.kind == theirs.kind && mine.at == theirs.at && mine.note == theirs.note &&
           mine.towerId == theirs.towerId;
}

// What an operation changes, so that a later one of ours can be seen to
// replace or remove it.
struct Target {
    enum class Kind : std::uint8_t { None, Shape, Request, Squad, Member, Map, Zone, Lock, Round, Plan };
    Kind kind = Kind::None;
    // A view of an id held by the operation, so a Target must not outlive the operation it came
    // from. It is empty for kinds of which the room has one.
    std::string_view id;
};

Target target_of(Op const& op) {
    using K = Target::Kind;
    // There is an overload for each operation and no catch-all, so a new operation does not
    // compile until its target is chosen here.
    struct Of {
        Target operator()(PlanImportOp const&) const { return {K::Plan, {}}; }
        Target operator()(ShapePutOp const& o) const { return {K::Shape, shape_id(o.shape)}; }
        Target operator()(ShapeDelOp const& o) const { return {K::Shape, o.id}; }
        Target operator()(ReqPutOp const& o) const { return {K::Request, o.req.id}; }
        Target operator()(ReqClaimOp const& o) const { return {K::Request, o.id}; }
        Target operator()(ReqAckOp const& o) const { return {K::Request, o.id}; }
        Target operator()(ReqDeliverOp const& o) const { return {K::Request, o.id}; }
        Target operator()(ReqDelOp const& o) const { return {K::Request, o.id}; }
        Target operator()(SquadPutOp const& o) const { return {K::Squad, o.squad.id}; }
        Target operator()(SquadDelOp const& o) const { return {K::Squad, o.id}; }
        Target operator()(MemberSetOp const&) const { return {K::Member, {}}; }
        Target operator()(MapSetOp const&) const { return {K::Map, {}}; }
        Target operator()(ZoneSetOp const&) const { return {K::Zone, {}}; }
        Target operator()(RoundNewOp const&) const { return {K::Round, {}}; }
        Target operator()(RoomLockOp const&) const { return {K::Lock, {}}; }
        // Chat has no target, so no later operation of ours counts as erasing a line we sent.
        Target operator()(ChatOp const&) const { return {K::None, {}}; }
        Target operator()(ChatMsgOp const&) const { return {K::None, {}}; }
    };
    return std::visit(Of{}, op);
}

// Whether `later` removes what `earlier` made or changed: a removal of the
// same thing, a new round (shapes and requests), a plan import (all of the
// plan), a map change (the zone).
bool erases(Op const& later, Op const& earlier) {
    using K = Target::Kind;
    Target const mine = target_of(earlier);
    // Member, lock, round and chat operations do not count as erased by an import, and neither
    // does an earlier import.
    if (std::holds_alternative<PlanImportOp>(later))
        return mine.kind == K::Shape || mine.kind == K::Request || mine.kind == K::Squad ||
               mine.kind == K::Map || mine.kind == K::Zone;
    if (std::holds_alternative<RoundNewOp>(later))
        return mine.kind == K::Shape || mine.kind == K::Request;
    // Setting a map clears the zone in the reducer, so a zone we set before it no longer matters.
    // An earlier map change is left to replaces.
    if (std::holds_alternative<MapSetOp>(later))
        return mine.kind == K::Zone;
    Target const theirs = target_of(later);
    bool const removal = std::holds_alternative<ShapeDelOp>(later) ||
                         std::holds_alternative<ReqDelOp>(later) || std::holds_alternative<SquadDelOp>(later);
    // The ids alone would not do, since a shape and a squad could share one. A removal erases
    // every earlier operation on its thing: after a put, a claim and a removal of request r1, both
    // the put and the claim are erased, and the removal is left to be judged.
    return removal && theirs.kind == mine.kind && theirs.id == mine.id;
}

// Whether `later` sets wholly what `earlier` set.
bool replaces(Op const& later, Op const& earlier) {
    // The types must match, so a claim does not replace the put of the same request: it sets just
    // a part of it.
    if (later.index() != earlier.index())
        return false;
    if (std::holds_alternative<ShapePutOp>(later) || std::holds_alternative<ReqPutOp>(later) ||
        std::holds_alternative<SquadPutOp>(later))
        return target_of(later).id == target_of(earlier).id;
    // The types are known to be equal by now. A member edit is not listed because it may set other
    // fields than the earlier one did, and a chat line because each stands for itself.
    return std::holds_alternative<MapSetOp>(later) || std::holds_alternative<ZoneSetOp>(later) ||
           std::holds_alternative<RoomLockOp>(later);
}

// Whether `earlier` changes what `op` looks at.
bool touches(Op const& earlier, Op const& op) {
    using K = Target::Kind;
    Target const theirs = target_of(earlier);
    // Every scope made by room_op_scope carries the round, map, zone and lock, so a change to any
    // of these concerns every operation. Members are not in a scope, so an edit of one concerns
    // none.
    switch (theirs.kind) {
    case K::None:
    case K::Member:
        return false;
    case K::Map:
    case K::Zone:
    case K::Lock:
    case K::Round:
    case K::Plan:
        return true;
    case K::Shape:
    case K::Request:
    case K::Squad: {
        // For things with an id, only an operation on the same kind and the same id counts.
        Target const mine = target_of(op);
        return mine.kind == theirs.kind && mine.id == theirs.id;
    }
    }
    return false;
}

// `op` as the server applies it, with what it writes itself: the author's
// name on shapes, requests and request steps, a time on the steps, the
// member an edit changes.
struct Stamp {
    // The member id that an edit is addressed to; name below is what goes into the author fields.
    std::string_view you;
    std::string_view name;
    void operator()(ShapePutOp& o) const {
        std::visit([&](auto& shape) { shape.by = std::string(name); }, o.shape);
    }
    void operator()(ReqPutOp& o) const { o.req.by = std::string(name); }
    void operator()(ReqClaimOp& o) const {
        o.by = std::string(name);
        // The reducer ignores a claim, acknowledgement or delivery that has no time. The 1 merely
        // fills the gap so that the step takes effect in our copy, and a time that is already set
        // is kept.
        o.ts = o.ts.value_or(1);
    }
    void operator()(ReqAckOp& o) const {
        o.by = std::string(name);
        o.ts = o.ts.value_or(1);
    }
    // The name is not written here: the reducer stores no deliverer from this operation.
    void operator()(ReqDeliverOp& o) const { o.ts = o.ts.value_or(1); }
    void operator()(MemberSetOp& o) const { o.cid = std::string(you); }
    // Takes the operations not listed above and leaves them as they are. For the listed ones the
    // plain overload wins over this template.
    void operator()(auto&) const {}
};

// Works on its own copy, so the caller's operation stays as it was and can still be sent without
// these marks.
Op stamped(Op op, std::string_view you, std::string_view name) {
    std::visit(Stamp{you, name}, op);
    return op;
}

bool has_line(Room const& room, std::string const& client_id) {
    // A line without a client id never matches, because an empty optional is not equal to a
    // string.
    return std::ranges::any_of(room.chat, [&](ChatMsg const& line) { return line.clientId == client_id; });
}

struct Trace {
    Room const& room;
    // What the operation looked at just before it went out, as room_op_scope made it. It holds one
    // thing and the settings, not the whole room.
    Room const& before;
    // True when the round differs from the one in before. A plan import raises the round as well,
    // so this does not have to mean a RoundNewOp.
    bool new_round;
    std::string_view you;
    std::string_view name;

    // For operations whose result can be read directly from the room: it is there or it is not,
    // and Unclear is not an outcome.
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
    // A setting: ours, as it was before ours, or another member's since.
    template <class T>
    RoomOpTrace set(T const& now, T const& ours, T const& was) const {
        // With the map at A before and B as ours, B now means Applied, A means Missing and C means
        // Unclear. Our value is tested first, so a setting that changes nothing counts as Applied.
        if (now == ours)
            return RoomOpTrace::Applied;
        return now == was ? RoomOpTrace::Missing : RoomOpTrace::Unclear;
    }
    // The room records who took a step by name, not by member id, so names are compared. An empty
    // name is nobody's, even if ours is empty too.
    bool ours(std::optional<std::string> const& by) const { return by && !by->empty() && *by == name; }

    RoomOpTrace operator()(PlanImportOp const&) const {
        // An import replaces the whole plan: nothing in it tells ours apart.
        return RoomOpTrace::Unclear;
    }
    RoomOpTrace operator()(ShapePutOp const& op) const {
        auto const* shape = find_in(room.shapes, shape_id(op.shape));
        auto const* was = find_in(before.shapes, shape_id(op.shape));
        // Tested before the round, since a shape that is there as we sent it has arrived whatever
        // happened in between.
        if (shape && same_shape(op.shape, *shape))
            return RoomOpTrace::Applied;
        if (new_round)
            return RoomOpTrace::Unclear;
        // The room as it was before ours: ours never arrived. Anything else
        // is another member's since (a move, a removal): ours is not put
        // over it.
        if (!shape && !was)
            return RoomOpTrace::Missing;
        // For a shape moved from one place to another, the old place now means Missing and a third
        // place means Unclear. A shape on one side only, added or removed by someone since, is
        // Unclear too.
        return shape && was && same_shape(*was, *shape) ? RoomOpTrace::Missing : RoomOpTrace::Unclear;
    }
    RoomOpTrace operator()(ShapeDelOp const& op) const { return applied_if(!room.shapes.contains(op.id)); }
    RoomOpTrace operator()(ReqPutOp const& op) const {
        auto const* request = find_in(room.requests, op.req.id);
        auto const* was = find_in(before.requests, op.req.id);
        // The id was not in the room before, so finding it is enough: another member may have
        // changed the request since, but it must have arrived first.
        if (!was)
            return added(request != nullptr);
        // It was there before ours and is gone now, so someone removed it or the round was
        // cleared. Sending ours would bring it back.
        if (!request)
            return RoomOpTrace::Unclear;
        if (same_request(op.req, *request))
            return RoomOpTrace::Applied;
        // After a new round even an unchanged request does not prove that ours failed to arrive.
        return !new_round && same_request(*was, *request) ? RoomOpTrace::Missing : RoomOpTrace::Unclear;
    }
    RoomOpTrace operator()(ReqClaimOp const& op) const {
        auto const* request = find_in(room.requests, op.id);
        if (!request)
            return RoomOpTrace::Unclear;
        if (request->status == RequestStatus::Claimed && ours(request->claimedBy))
            return RoomOpTrace::Applied;
        // An open request shows no claim at all, so ours is missing. One claimed under another
        // name, or already delivered, may have gone through our claim first.
        return request->status == RequestStatus::Open ? RoomOpTrace::Missing : RoomOpTrace::Unclear;
    }
    RoomOpTrace operator()(ReqAckOp const& op) const {
        auto const* request = find_in(room.requests, op.id);
        if (!request)
            return RoomOpTrace::Unclear;
        if (ours(request->acknowledgedBy))
            return RoomOpTrace::Applied;
        // An acknowledgement does not change the status, so it is judged by its name field.
        // Another member's name there, or a finished delivery, leaves it open whether ours got
        // through.
        return !request->acknowledgedBy && request->status != RequestStatus::Delivered ? RoomOpTrace::Missing
                                                                                       : RoomOpTrace::Unclear;
    }
    RoomOpTrace operator()(ReqDeliverOp const& op) const {
        auto const* request = find_in(room.requests, op.id);
        if (!request)
            return RoomOpTrace::Unclear;
        // Anyone's delivery counts, because the reducer records no deliverer that could tell ours
        // apart.
        if (request->status == RequestStatus::Delivered)
            return RoomOpTrace::Applied;
        // Missing only while the request is still claimed under our name. If it is open again or
        // someone else holds it, sending the delivery could end a claim that is not ours.
        return request->status == RequestStatus::Claimed && ours(request->claimedBy) ? RoomOpTrace::Missing
                                                                                     : RoomOpTrace::Unclear;
    }
    RoomOpTrace operator()(ReqDelOp const& op) const { return applied_if(!room.requests.contains(op.id)); }
    RoomOpTrace operator()(SquadPutOp const& op) const {
        auto const* squad = find_in(room.squads, op.squad.id);
        auto const* was = find_in(before.squads, op.squad.id);
        if (squad && *squad == op.squad)
            return RoomOpTrace::Applied;
        // The squad is in neither room. A plan import replaces the squads and raises the round, so
        // after a round change the absence proves nothing.
        if (!squad && !was)
            return added(false);
        return !new_round && squad && was && *squad == *was ? RoomOpTrace::Missing : RoomOpTrace::Unclear;
    }
    RoomOpTrace operator()(SquadDelOp const& op) const { return applied_if(!room.squads.contains(op.id)); }
    RoomOpTrace operator()(MemberSetOp const& op) const {
        auto const* member = find_in(room.members, std::string(you));
        if (!member)
            return RoomOpTrace::Unclear;
        // Each part counts when it was not asked for or already holds, and they must all count. If
        // the view holds but the name does not, the operation as a whole is Missing.
        return applied_if((!op.view || member->view == *op.view) && holds_change(member->squad, op.squad) &&
                          (!op.name || member->name == *op.name) &&
                          holds_change(member->loadout, op.loadout));
    }
    RoomOpTrace operator()(MapSetOp const& op) const { return set(room.map, op.map, before.map); }
    RoomOpTrace operator()(ZoneSetOp const& op) const { return set(room.zone, op.id, before.zone); }
    // A round started since stands for ours: a second one would clear the
    // map again.
    RoomOpTrace operator()(RoundNewOp const&) const { return applied_if(new_round); }
    // No comparison with before is made: a lock has two states, so if it is not ours it is simply
    // the other one.
    RoomOpTrace operator()(RoomLockOp const& op) const { return applied_if(room.locked == op.locked); }
    RoomOpTrace operator()(ChatOp const& op) const {
        // Without a client id there is nothing to find our line by.
        if (!op.clientId)
            return RoomOpTrace::Unclear;
        if (has_line(room, *op.clientId))
            return RoomOpTrace::Applied;
        // The room keeps only its newest lines: ours, had it arrived, would
        // still be there as long as the newest line of the moment it went
        // out is.
        bool const kept = before.chat.empty() ? room.chat.size() < room_chat_limit
                                              : std::ranges::any_of(room.chat, [&](ChatMsg const& line) {
                                                    // before.chat holds at most one line, the newest of
                                                    // its moment. Lines are added at the back and
                                                    // dropped from the front, so while that one is still
                                                    // there nothing that came after it has been dropped.
                                                    return line.id == before.chat.back().id;
                                                });
        return kept ? RoomOpTrace::Missing : RoomOpTrace::Unclear;
    }
    RoomOpTrace operator()(ChatMsgOp const&) const { return RoomOpTrace::Unclear; }
};

// Whether the room holds what only this operation of ours can have put
// there: a shape, request or squad under a new id of ours, a shape where
// ours put it, a line under our client id.
struct Shows {
    Room const& room;
    Room const& before;
    bool operator()(ShapePutOp const& op) const {
        auto const* shape = find_in(room.shapes, shape_id(op.shape));
        auto const* was = find_in(before.shapes, shape_id(op.shape));
        // If the shape already stood where ours puts it, finding it there proves nothing.
        return shape && same_shape(op.shape, *shape) && !(was && same_shape(*was, *shape));
    }
    bool operator()(ReqPutOp const& op) const {
        // An id that was there before does not count, because a change to that request could be
        // another member's.
        return !before.requests.contains(op.req.id) && room.requests.contains(op.req.id);
    }
    bool operator()(SquadPutOp const& op) const {
        auto const* squad = find_in(room.squads, op.squad.id);
        return !before.squads.contains(op.squad.id) && squad && *squad == op.squad;
    }
    bool operator()(ChatOp const& op) const { return op.clientId && has_line(room, *op.clientId); }
    // Removals, settings, steps and member edits leave a state that somebody else could have
    // produced, so they never count as proof.
    bool operator()(auto const&) const { return false; }
};

bool shows_arrival(Room const& room, RoomPendingOp const& pending) {
    return std::visit(Shows{room, pending.before}, pending.op);
}

// A user's text inside a sentence: at most 60 characters, in quotes.
std::string quoted(std::string_view text) {
    std::string_view const trimmed = trim_white_space(text);
    // The cut can fall just after a space, so the end is trimmed again to keep the mark that
    // follows close to the text.
    std::string_view const shown = trim_white_space_end(utf8_prefix(trimmed, 60));
    // trimmed has no space at its end, so the two sizes differ only when something was cut off.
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
    // Reached only by a value that is none of the enumerators.
    return "Marker";
}

// "the marker "Rally"", "the line", …: the shape as the feed names it.
std::string shape_words(Shape const& shape) {
    struct Words {
        std::string operator()(LineShape const&) const { return "the line"; }
        std::string operator()(ArrowShape const&) const { return "the arrow"; }
        std::string operator()(TextShape const& s) const { return "the note " + quoted(s.text); }
        std::string operator()(MarkerShape const& s) const {
            // A label of nothing but white space is treated like no label, and the kind's name
            // stands in for it.
            return "the marker " + quoted(s.label && !is_blank(*s.label) ? *s.label : marker_label(s.marker));
        }
        std::string operator()(DangerShape const&) const { return "the danger zone"; }
        std::string operator()(ArtyShape const&) const { return "the artillery line"; }
    };
    return std::visit(Words{}, shape);
}

// room may be null. The general words serve both for that and for an id the room does not hold.
std::string request_words(Room const* room, std::string const& id) {
    SupplyRequest const* request = room ? find_in(room->requests, id) : nullptr;
    if (!request)
        return "a supply request";
    return fmt::format("the {} request", ascii_uppercase(room_word(request->kind)));
}

std::string capitalised(std::string text) {
    // One ASCII letter is enough, since the descriptions all begin with English words of ours.
    if (!text.empty())
        text[0] = ascii_to_upper(text[0]);
    return text;
}

} // namespace

// The result is meant for comparison, not for use as a room: it has the settings, at most one
// shape, request or squad, and at most one chat line. Members, code and team are left out.
Room room_op_scope(Room const& room, Op const& op) {
    Room scope;
    scope.round = room.round;
    scope.seq = room.seq;
    scope.map = room.map;
    scope.zone = room.zone;
    scope.locked = room.locked;
    // Copies nothing when the id is absent, and that absence is information: it later tells a new
    // shape or request from a changed one.
    auto copy = [](auto const& from, auto& to, std::string_view id) {
        if (auto it = from.find(id); it != from.end())
            to.emplace(it->first, it->second);
    };
    switch (Target const target = target_of(op); target.kind) {
    case Target::Kind::Shape:
        copy(room.shapes, scope.shapes, target.id);
        break;
    case Target::Kind::Request:
        copy(room.requests, scope.requests, target.id);
        break;
    case Target::Kind::Squad:
        copy(room.squads, scope.squads, target.id);
        break;
    default:
        break;
    }
    // The newest line is enough to see later whether lines have been dropped since.
    if (std::holds_alternative<ChatOp>(op) && !room.chat.empty())
        scope.chat.push_back(room.chat.back());
    return scope;
}

void room_scope_follow(Room& scope, Op const& earlier, Op const& op, std::string_view name) {
    if (!touches(earlier, op))
        return;
    // Without this step, our own earlier change would look like another member's. Say we move a
    // shape from A to B and then to C: the scope of the second move must show B. If the snapshot
    // has B, the second move is then Missing and goes again, while a scope still at A would make
    // it Unclear. The empty member id does no harm, as touches turns member edits away.
    room_apply_op(scope, stamped(earlier, {}, name));
    // An import brings a whole plan: only what `op` looks at stays.
    if (std::holds_alternative<PlanImportOp>(earlier)) {
        // room_op_scope keeps a chat line only when op is a chat line itself, so the chat is taken
        // out first and put back unchanged.
        std::vector<ChatMsg> chat = std::move(scope.chat);
        scope = room_op_scope(scope, op);
        scope.chat = std::move(chat);
    }
}

// Expects before to be the scope of this very operation. Any difference between the two rounds,
// whatever its size, counts as a new round.
RoomOpTrace room_op_trace(Room const& room, Op const& op, Room const& before, std::string_view you,
                          std::string_view name) {
    return std::visit(Trace{room, before, room.round != before.round, you, name}, op);
}

// carried must be in the order in which the operations were made. Suppose it holds a new shape, a
// chat line and a lock, and the snapshot shows just the line. The line arrived, so the shape
// before it arrived too and was not kept: it is lost. The lock comes after the line and does not
// show, so it goes again.
RoomResendPlan room_resend_plan(Room const& snapshot, std::deque<RoomPendingOp> carried, std::string_view you,
                                std::string_view name) {
    std::size_t const count = carried.size();
    // What a later operation of ours removes or sets again.
    std::vector<bool> erased(count, false);
    std::vector<bool> replaced(count, false);
    for (std::size_t i = 0; i < count; ++i)
        for (std::size_t later = i + 1; later < count && !erased[i]; ++later) {
            erased[i] = erases(carried[later].op, carried[i].op);
            // Once set this stays set, even if a later operation in the list has nothing to do
            // with this one.
            replaced[i] = replaced[i] || replaces(carried[later].op, carried[i].op);
        }
    // The last one the room shows arrived: every one before it arrived too.
    std::optional<std::size_t> arrived;
    // The loop runs to the end without stopping at the first match, because the last proof covers
    // the most operations.
    for (std::size_t i = 0; i < count; ++i)
        if (shows_arrival(snapshot, carried[i]))
            arrived = i;

    RoomResendPlan plan;
    // The snapshot with what goes again applied, which each later operation
    // is judged against; lines by their client ids.
    Room room = snapshot;
    // The reducer does nothing for a ChatOp, so the working copy cannot show a line that goes
    // again. These ids stand in for it, and a second line with the same client id is dropped.
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < count; ++i) {
        RoomPendingOp& pending = carried[i];
        // Dropped without being reported: a later operation of ours would have undone it anyway.
        if (erased[i])
            continue;
        // Judged against the working copy, not the snapshot, so what the earlier ones will change
        // is already in place.
        auto trace = room_op_trace(room, pending.op, pending.before, you, name);
        if (auto const* chat = std::get_if<ChatOp>(&pending.op);
            chat && chat->clientId && std::ranges::find(lines, *chat->clientId) != lines.end())
            trace = RoomOpTrace::Applied;
        if (trace == RoomOpTrace::Applied)
            continue;
        if (arrived && i <= *arrived) {
            // It reached the server, which did not keep it (refused, or
            // undone by another member since): never sent twice.
            if (!replaced[i])
                plan.lost.push_back({std::move(pending.op), true});
            continue;
        }
        if (trace == RoomOpTrace::Unclear) {
            if (replaced[i])
                continue;
            // One that did go out may have arrived and been changed since, so it is reported
            // instead of sent twice. One that never went out cannot have arrived, so it falls
            // through and is sent.
            if (pending.sent) {
                plan.lost.push_back({std::move(pending.op), true});
                continue;
            }
        }
        // Taken before the operation is applied, so that the next comparison starts from the state
        // without it.
        Room before = room_op_scope(room, pending.op);
        room_apply_op(room, stamped(pending.op, you, name));
        // The id has to be copied before the operation is moved away below.
        if (auto const* chat = std::get_if<ChatOp>(&pending.op); chat && chat->clientId)
            lines.push_back(*chat->clientId);
        plan.resend.push_back({std::move(pending.op), false, std::move(before)});
    }
    return plan;
}

// room may be null. It serves to name things that the operation knows by id alone: a claim reads
// "The claim of a supply request" when the request cannot be found.
std::string room_op_description(Op const& op, Room const* room) {
    struct Describe {
        Room const* room;
        std::string operator()(PlanImportOp const&) const { return "the plan import"; }
        std::string operator()(ShapePutOp const& op) const { return shape_words(op.shape); }
        std::string operator()(ShapeDelOp const& op) const {
            // The removal carries no more than an id, so the kind of shape can be named only while
            // the given room still holds it.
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
            // Counts the parts the edit changes, because a specific phrase fits just one. A view
            // and a name together make 2 and get the general words, and so does a name or a
            // loadout by itself.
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
            // The operation may carry no map, and then there is no name to show.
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
