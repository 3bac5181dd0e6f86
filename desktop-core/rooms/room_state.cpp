/*
 * Turns what the room connection reports into the state the front end shows, and that state into
 * JSON. An event passes through room_state_take_event, which changes the RoomState in place and
 * returns whether there is something to publish. For output, room_view copies the state and
 * room_view_to_response serialises the copy. Nothing here takes a lock, so the caller must guard
 * the RoomState while it is changed or copied.
 */
#include "desktop-core/rooms/room_state.hpp"

#include "desktop-core/rooms/room_resend.hpp"
#include "desktop-core/rooms/room_wire.hpp"

namespace roost {

namespace {

void optional_text(json::Writer& w, std::string_view key, std::optional<std::string> const& value) {
    // Only an absent value becomes null; a present but empty string is written as an empty string.
    if (value)
        w.member(key, *value);
    else
        w.member_null(key);
}

} // namespace

RoomView room_view(RoomState const& state) {
    return state;
}

void room_state_reset_idle(RoomState& state) {
    // Read before the assignment below, which would put the generation back to 1. UINT64_MAX wraps
    // to 1, so a reset never yields 0. Lost ids also restart at 1, so an id means something only
    // together with its generation.
    std::uint64_t const generation = state.generation == UINT64_MAX ? 1 : state.generation + 1;
    state = RoomState{};
    state.generation = generation;
}

void serialize_room_view(RoomView const& view, json::Writer& w) {
    w.begin_object();
    w.key("failedPlanImport");
    if (view.failed_plan_import) {
        w.begin_object();
        w.member("requestId", view.failed_plan_import->request_id);
        w.member("message", view.failed_plan_import->message);
        w.end_object();
    } else {
        w.null();
    }
    optional_text(w, "lastPlanImport", view.last_plan_import);
    w.member_u64("generation", view.generation);
    w.member("state", view.state);
    optional_text(w, "code", view.code);
    w.key("room");
    if (view.room)
        room_encode_room(*view.room, w);
    else
        w.null();
    optional_text(w, "you", view.you);
    optional_text(w, "message", view.message);
    w.key("lost");
    w.begin_array();
    for (auto const& lost : view.lost) {
        w.begin_object();
        w.member_u64("id", lost.id);
        w.member("text", lost.text);
        w.end_object();
    }
    w.end_array();
    w.end_object();
}

std::string room_view_to_response(RoomView const& view) {
    std::string out;
    out.reserve(128);
    json::Writer w(out, room_json_write_options());
    serialize_room_view(view, w);
    return out;
}

std::string room_lost_action_text(RoomLostOp const& lost, Room const* room) {
    std::string const what = room_op_description(lost.op, room);
    if (!lost.sent)
        return what + " was not sent: the room connection has ended.";
    return what + " was not confirmed before the connection dropped; check the room before sending it again.";
}

bool room_state_apply_event(RoomState& state, RoomClientEvent event) {
    return room_state_take_event(state, event);
}

bool room_state_take_event(RoomState& state, RoomClientEvent& event) {
    struct Apply {
        RoomState& state;
        // Status events touch only the state and the message; the last room, code and member stay
        // in place while offline.
        bool operator()(RoomStatusEvent& e) const {
            switch (e.status) {
            case RoomStatus::Connecting:
                state.state = std::string(room_state_connecting);
                state.message.reset();
                break;
            case RoomStatus::Online:
                state.state = std::string(room_state_online);
                state.message.reset();
                break;
            case RoomStatus::Offline:
                state.state = std::string(room_state_offline);
                state.message = std::string(room_reconnecting_message);
                break;
            }
            return true;
        }
        bool operator()(RoomSnapshotEvent& e) const {
            state.state = std::string(room_state_online);
            // Must precede the swap, after which e.room holds the previous room.
            state.code = e.room.code;
            // Swapping hands the old room back in the event, so its memory is freed when the
            // caller drops the event. The first snapshot has no old room to hand back.
            if (state.room)
                std::swap(*state.room, e.room);
            else
                state.room = std::move(e.room);
            state.you = std::move(e.you);
            state.message.reset();
            return true;
        }
        bool operator()(RoomOpsEvent& e) const {
            // Searched from the back so that the newest import wins: for import A, another op,
            // import B, B's id is stored.
            for (auto it = e.ops.rbegin(); it != e.ops.rend(); ++it) {
                if (auto const* import = std::get_if<PlanImportOp>(&*it)) {
                    state.last_plan_import = import->requestId;
                    break;
                }
            }
            return false;
        }
        bool operator()(RoomErrorEvent& e) const {
            // Copies the message before the move below empties it. An error without a request id
            // leaves an earlier failed import standing.
            if (e.request_id)
                state.failed_plan_import = FailedPlanImport{*e.request_id, e.message};
            state.message = std::move(e.message);
            return true;
        }
        bool operator()(RoomDisconnectedEvent&) const {
            state.state = std::string(room_state_offline);
            state.message = std::string(room_reconnecting_message);
            return true;
        }
        // Each lost operation is one report of its own; the status line
        // keeps showing the connection.
        bool operator()(RoomLostEvent& e) const {
            Room const* room = state.room ? &*state.room : nullptr;
            for (auto const& lost : e.ops) {
                std::string text = room_lost_action_text(lost, room);
                if (auto const* import = std::get_if<PlanImportOp>(&lost.op))
                    state.failed_plan_import = FailedPlanImport{import->requestId, text};
                // The counter never goes back when old entries are trimmed, so ids are not reused
                // within a generation.
                state.lost.push_back({state.next_lost_id++, std::move(text)});
            }
            // With 60 entries held and 10 added, the oldest 6 go and 64 remain. Without the size
            // check, a shorter list would put the end of the range before its beginning.
            if (state.lost.size() > room_lost_actions_max)
                state.lost.erase(state.lost.begin(),
                                 state.lost.end() - static_cast<std::ptrdiff_t>(room_lost_actions_max));
            return !e.ops.empty();
        }
    };
    return std::visit(Apply{state}, event);
}

} // namespace roost
