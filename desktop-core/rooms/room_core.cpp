/*
 * Carries the room from connecting through sending and receiving to leaving, on state that the
 * core lock guards. What needs no shared state, such as checking a code or encoding an operation,
 * is done first; the lock is then taken and held until the call has its result. The room
 * generation ties the calls together: connecting moves to the next one, a caller may name the one
 * it saw, and an event that carries a different one is dropped. Refusals come back as a
 * CommandError with a code and a message.
 */
#include "desktop-core/rooms/room_core.hpp"

#include "base/text.hpp"
#include "desktop-core/rooms/room_server_msg.hpp"
#include "desktop-core/rooms/room_socket.hpp"
#include "desktop-core/rooms/room_wire.hpp"

#include <type_traits>

namespace roost {

namespace {

// Only two refusals in room_send pass `retryable` as true: a room that is not online, and a sender
// that does not take the operation.
CommandError room_error(std::string_view code, std::string_view message, bool retryable = false) {
    CommandError error = command_error_new(code, message);
    error.retryable = retryable;
    return error;
}

} // namespace

// Trimming and upper-casing come before the length test, so " ab2cde " gives "AB2CDE". The size is
// counted in bytes.
std::optional<std::string> room_normalise_code(std::string_view code) {
    std::string out = ascii_uppercase(trim_white_space(code));
    if (out.size() != room_code_length)
        return std::nullopt;
    // The alphabet has no I, O, 0 or 1. A code with one of them is refused, not mapped to a
    // look-alike: "ABC1DE" gives nothing.
    for (char c : out)
        if (room_code_alphabet.find(c) == std::string_view::npos)
            return std::nullopt;
    return out;
}

namespace {

// Under the core lock: whether the event changed what the pages see.
bool take_event(DesktopCore& core, std::uint64_t generation, RoomClientEvent& event, WallClock const& clock) {
    // Tested before anything is written, so a late event of an earlier connection reaches neither
    // the timeline nor the state.
    if (generation != core.room.generation)
        return false;
    // The timeline has to read the event first: room_state_take_event gets it by mutable reference
    // and may leave other content in it.
    room_timeline_record_event(core.room_timeline, core.account_generation, generation, room_clock_ms(clock),
                               event);
    return room_state_take_event(core.room, event);
}

} // namespace

// The view is built under the same hold of the lock as the change, so no later event can be mixed
// into it.
std::expected<std::optional<RoomView>, CommandError> apply_room_client_event(DesktopState& state,
                                                                             std::uint64_t generation,
                                                                             RoomClientEvent event,
                                                                             WallClock const& clock) {
    auto core = TRY(state.lock_desktop_core_now());
    if (!take_event(*core, generation, event, clock))
        return std::optional<RoomView>{};
    return std::optional<RoomView>{room_view(core->room)};
}

// False means either a dropped event or one that changed nothing to publish. The only error comes
// from taking the lock.
std::expected<bool, CommandError> take_room_client_event(DesktopState& state, std::uint64_t generation,
                                                         RoomClientEvent& event, WallClock const& clock) {
    auto core = TRY(state.lock_desktop_core_now());
    return take_event(*core, generation, event, clock);
}

namespace {

// The checks and the hand-over of core_room_apply; `then` runs under the same
// hold of the lock once the operation is on its way.
template <class Then, class Result = std::invoke_result_t<Then, DesktopCore&>>
std::expected<Result, CommandError> room_send(DesktopState& state,
                                              std::optional<ExpectedGenerations> expected, Op op, Then then) {
    // 1-2. Encoded size, before the lock. The text written for the check is
    // the message the connection sends, so the operation is encoded once.
    std::string frame;
    auto const encoded = room_write_client_op(op, frame);
    if (!encoded)
        return std::unexpected(room_error("invalid_room_action", "Room action is invalid."));
    // A 300,000-byte operation passes as a plan import and is refused as anything else. A size
    // equal to the limit still passes.
    std::size_t const limit =
        std::holds_alternative<PlanImportOp>(op) ? room_plan_import_max_bytes : room_op_max_bytes;
    if (*encoded > limit)
        return std::unexpected(room_error("room_action_too_large", "Room action exceeds its safe size."));

    // Held until `then` has run, so the generations checked, the sender used and the result
    // returned all belong to one state.
    auto core = TRY(state.lock_desktop_core_now());
    // Tested before the room, so a call that is stale in both ways is told about the account.
    if (expected && expected->account && *expected->account != core->account_generation)
        return std::unexpected(room_error("stale_account", "Account changed while sending the room action."));
    if (expected && expected->room && *expected->room != core->room.generation)
        return std::unexpected(room_error("stale_room", "The room changed while sending the room action."));
    // Only the room server says who a member or a chat line is: a page may
    // change its own member only, and never post a whole chat message.
    if (std::holds_alternative<ChatMsgOp>(op))
        return std::unexpected(room_error("invalid_room_action", "Room action is invalid."));
    // A missing `cid` passes, and so does the member's own.
    if (auto const* set = std::get_if<MemberSetOp>(&op); set && set->cid && set->cid != core->room.you)
        return std::unexpected(room_error("invalid_room_action", "Room action is invalid."));
    // Comes before the online test: a page that is both rewound and offline is first told to
    // select Live.
    if (!core->room_timeline.mode.live())
        return std::unexpected(room_error("room_rewound", "Select Live before changing the room."));
    // The operation is not kept for later. The caller has to send it again.
    if (core->room.state != room_state_online)
        return std::unexpected(room_error("room_offline",
                                          std::holds_alternative<ChatOp>(op)
                                              ? "The room is offline; the message was not sent."
                                              : "Reconnect to the room before sending changes.",
                                          true));
    // Must come before the sender is used below, since core_room_leave resets it.
    if (!core->room_sender)
        return std::unexpected(room_error("room_offline", "Room is not connected."));
    // Both the operation and its text are moved away here, so the tests on `op` have to stay above
    // this line.
    if (!core->room_sender->send(std::move(op), std::move(frame)))
        return std::unexpected(room_error("room_offline", "Room connection is unavailable.", true));
    // A callback without a result gives nothing to build the return value from, so success is the
    // empty expected.
    if constexpr (std::is_void_v<Result>) {
        then(*core);
        return {};
    } else {
        return then(*core);
    }
}

} // namespace

// The view is taken right after the hand-over. Nothing in room_send itself writes the operation
// into the room state.
std::expected<RoomView, CommandError> core_room_apply(DesktopState& state,
                                                      std::optional<ExpectedGenerations> expected, Op op) {
    return room_send(state, expected, std::move(op), [](DesktopCore& core) { return room_view(core.room); });
}

std::expected<void, CommandError> core_room_send(DesktopState& state,
                                                 std::optional<ExpectedGenerations> expected, Op op) {
    return room_send(state, expected, std::move(op), [](DesktopCore&) {});
}

std::expected<RoomView, CommandError> core_room_leave(DesktopState& state,
                                                      std::optional<ExpectedGenerations> expected) {
    auto core = TRY(state.lock_desktop_core_now());
    if (expected && expected->account && *expected->account != core->account_generation)
        return std::unexpected(room_error("stale_account", "Account changed while leaving the room."));
    if (expected && expected->room && *expected->room != core->room.generation)
        return std::unexpected(room_error("stale_room", "The room changed while leaving."));
    core->room_sender.reset();
    room_state_reset_idle(core->room);
    // Has to follow the state reset, because it takes the generation which that reset leaves in
    // the room.
    room_timeline_reset(core->room_timeline, core->account_generation, core->room.generation);
    return room_view(core->room);
}

std::expected<RoomConnected, CommandError> core_room_connect(DesktopState& state, std::string_view code,
                                                             std::string_view callsign,
                                                             std::optional<ExpectedGenerations> expected) {
    auto normalised = room_normalise_code(code);
    if (!normalised)
        return std::unexpected(room_error("invalid_room_code", "Enter the six-character room code."));
    std::string_view const name = trim_white_space(callsign);
    // Characters are counted, not bytes: 32 times "é" is 64 bytes of UTF-8 and still fits. A
    // callsign of white space only counts 0 and is refused.
    std::size_t const chars = utf8_scalar_count(name);
    if (chars == 0 || chars > room_callsign_max_chars)
        return std::unexpected(room_error("invalid_callsign", "Callsign must be 1–32 characters."));

    auto core = TRY(state.lock_desktop_core_now());
    // A set room generation means the caller is creating a room, an unset one that it is joining;
    // this picks the wording.
    if (expected && expected->account && *expected->account != core->account_generation)
        return std::unexpected(room_error("stale_account", expected->room
                                                               ? "Account changed while creating the room."
                                                               : "Account changed while joining the room."));
    if (expected && expected->room && *expected->room != core->room.generation)
        return std::unexpected(room_error("stale_room", "The room changed while creating the room."));
    // The thread starts first: a failure leaves everything as it was.
    auto started = room_socket_thread_start(state.service_base(), *normalised, core->client_id, name,
                                            core->session_token, core->room_socket);
    if (!started)
        return std::unexpected(
            room_error("room_connect_failed", "The room connection could not be started."));
    // Worked out from the old room before RoomState{} below wipes that number. The timeline gets
    // it directly, as the room does not hold it yet.
    std::uint64_t const generation = next_generation(core->room.generation);
    core->room_sender = std::move(started->ops);
    room_timeline_reset(core->room_timeline, core->account_generation, generation);
    // Starting from an empty state keeps members, plans and other content of the previous room out
    // of the new one.
    core->room = RoomState{};
    core->room.state = std::string(room_state_connecting);
    core->room.code = *normalised;
    core->room.message = "Connecting to " + *normalised + "…";
    core->room.generation = generation;
    // The caller gets the receiving end. Its events are accepted only if they are handed back with
    // the generation set above.
    return RoomConnected{room_view(core->room), std::move(started->events), std::move(started->handoff)};
}

} // namespace roost
