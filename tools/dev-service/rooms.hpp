#pragma once

// The room server: POST /api/rooms makes a room, GET /api/rooms/{code} tells
// whether it exists, and GET /ws/{CODE} is the authoritative room socket. The
// server keeps each room, orders every operation (one numbered batch per
// operation, broadcast to every member including its sender), names the
// members itself (`by`, `cid` and chat authors come from the connection,
// never from the frame), issues and honours guest resume tokens and enforces
// the lock at join.
//
// Tests steer it under /__control/rooms: planned faults for the next hello
// or the next batches, forced drops, and the log of every frame received.

namespace roost::dev {

struct ServiceContext;

void register_room_routes(ServiceContext& context);

} // namespace roost::dev
