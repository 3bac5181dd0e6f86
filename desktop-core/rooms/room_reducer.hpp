#pragma once

// The room reducer: the one code that changes a room document for an
// operation. The room connection applies every operation of the server's
// ordered batches to its copy of the room, and the room timeline replays logged
// operations onto copies of its keyframes; both must reach the same room from
// the same start, so the reducer reads no clock, draws no random numbers, does
// no input or output and never fails. It never refuses an operation either:
// one that names something the room does not hold changes nothing. Checks
// belong before sending and to the decoders, never here.
//
// It never changes `code`, `team`, `seq`, `created` or `touched`: only the room
// connection sets those. Every value it stores is copied from the operation, so
// the operation can be logged or applied again.

#include "desktop-core/rooms/room_model.hpp"
#include "desktop-core/rooms/room_ops.hpp"

namespace roost {

void room_apply_op(Room& room, Op const& op);

// The body of "plan.import": the plan's map, zone, shapes, requests and squads
// replace the room's (a later entry with a repeated id wins), every member
// leaves its squad, and the round goes up by one.
void room_import_plan(Room& room, RoomPlan const& plan);

} // namespace roost
