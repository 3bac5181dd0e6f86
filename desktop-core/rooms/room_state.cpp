#include "desktop-core/rooms/room_state.hpp"

#include "base/json_writer.hpp"

namespace roost {

namespace {

void optional_text(json::Writer& w, std::string_view key, std::optional<std::string> const& value) {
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
    std::uint64_t const generation = state.generation == UINT64_MAX ? 1 : state.generation + 1;
    state = RoomState{};
    state.generation = generation;
}

std::string room_view_to_response(RoomView const& view) {
    std::string out;
    out.reserve(128);
    json::Writer w(out);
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
    w.member_null("room");
    optional_text(w, "you", view.you);
    optional_text(w, "message", view.message);
    w.end_object();
    return out;
}

} // namespace roost
