/*
 * Plays the room server of the development service: rooms live in memory, members join and edit
 * them over WebSockets, and control routes plan faults, read received frames and inspect state.
 * open wraps a socket in a Connection; its texts go through on_text, where a hello picks the
 * member and is answered with a snapshot, and later operations are applied, numbered and sent to
 * the room's connections. Planned faults are consulted at set points on that path and change what
 * is sent. One mutex guards rooms, faults and frames, and the helpers behind on_text and on_close
 * expect it to be held.
 */
#include "tools/dev-service/rooms.hpp"

#include "base/json_decode.hpp"
#include "base/json_writer.hpp"
#include "desktop-core/rooms/room_reducer.hpp"
#include "desktop-core/rooms/room_server_msg.hpp"
#include "desktop-core/rooms/room_wire.hpp"
#include "tools/dev-service/service.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <random>
#include <thread>

namespace roost::dev {

namespace {

// Leaves out I, O, 0 and 1. The 32 characters divide the range of a 64-bit random number evenly,
// so taking the remainder favours none of them.
constexpr std::string_view kAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
// Counts connected members only: on_hello lets a newcomer in at 15 connected and refuses one at
// 16, while a returning member is admitted even then.
constexpr std::size_t kRoomMembersMax = 16;

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// What a test plans for the room server.
struct RoomFault {
    // "no_snapshot", "ops_before_snapshot", "error", "malformed", "texts",
    // "delay" (at the next hello); "gap", "stale", "author" (at the next
    // batches); "lose" (the next operation is read and forgotten: not
    // applied, not answered, the connection left open); "drop", "close"
    // (after every `every_ops` operations processed); "silent" (until the
    // faults are cleared, the network of the member whose socket URL names
    // `cid` plays dead: its live connections and any it opens meanwhile
    // stay open, unread and unanswered).
    std::string kind;
    // The room the fault is for; absent, it matches every room.
    std::optional<std::string> code;
    // "silent": the `cid` of the member's socket URL; absent, every member.
    std::optional<std::string> cid;
    // "silent": the connects still waiting for their upgrade when the network
    // comes back stay unanswered, as connects whose packets it lost.
    bool lose_attempts = false;
    std::string error_code;
    std::string error_message;
    // "author": the author every batch names in place of the sender.
    std::string by;
    std::uint64_t delay_ms = 0;
    // Never below 1: add_fault raises 0 to 1, because drop_due takes a remainder by it.
    std::uint64_t every_ops = 1;
    // "texts": text frames sent ahead of the snapshot.
    std::vector<std::string> texts;
    // Uses left; absent with `persist`.
    std::optional<std::uint64_t> times = 1;
    // Goes away with the fault when its last use is taken, so fault_hits lists only faults that
    // are still planned.
    std::uint64_t hits = 0;
    // Operations drop_due has counted so far, over all connections the fault matches and not per
    // connection.
    std::uint64_t counter = 0;
};

struct Frame {
    std::int64_t time_ms = 0;
    std::string code;
    // Empty for a frame that came before the connection's hello was accepted.
    std::string you;
    std::string text;
};

struct Connection {
    std::shared_ptr<WsConnection> socket;
    std::string code;
    // The `cid` of the socket URL: the client id the member started with.
    std::string client_id;
    // Set by the first accepted hello, together with `you` and `account`. After that the
    // connection cannot change to another member.
    bool greeted = false;
    std::string you;
    std::optional<std::string> account;
};

struct RoomRecord {
    Room room;
    // Guest resume tokens and the member each one names.
    std::map<std::string, std::string, std::less<>> resume;
    // Greeted connections only, added by on_hello and taken out by on_close. One member may have
    // several.
    std::vector<std::shared_ptr<Connection>> connections;
    // The last batch sent, for the stale-seq fault.
    std::string last_batch;
};

// The author of everything is the connection's member, never the frame:
// `by` carries the member's display name from its hello, `cid` its id. A
// claim, acknowledgement or delivery takes its time from the server's clock
// as well: members send only the request's id, and a step without its time
// changes nothing in the room.
struct Author {
    // References to values that on_op holds, so an Author must not outlive the visit it is made
    // for.
    std::string const& you;
    std::string const& name;
    std::int64_t now;
    bool operator()(ShapePutOp& o) const {
        // The shape is itself a variant, so a second visit sets the name on whichever kind it
        // holds.
        std::visit([&](auto& shape) { shape.by = name; }, o.shape);
        return true;
    }
    bool operator()(ReqPutOp& o) const {
        o.req.by = name;
        return true;
    }
    bool operator()(ReqClaimOp& o) const {
        o.by = name;
        o.ts = now;
        return true;
    }
    bool operator()(ReqAckOp& o) const {
        o.by = name;
        o.ts = now;
        return true;
    }
    bool operator()(ReqDeliverOp& o) const {
        o.ts = now;
        return true;
    }
    bool operator()(MemberSetOp& o) const {
        // The id in the frame is overwritten, so the operation names its sender whatever the frame
        // claimed.
        o.cid = you;
        return true;
    }
    bool operator()(ChatMsgOp&) const { return false; }
    bool operator()(auto&) const { return true; }
};

class RoomServer {
public:
    explicit RoomServer(ServiceContext& context) : m_context(context) {}

    bool exists(std::string_view code) {
        std::lock_guard lock(m_mutex);
        return m_rooms.contains(code);
    }

    Response create(Request& request) {
        // Runs before the lock is taken, since reading the request touches no shared state.
        auto fresh = new_room(request);
        if (!fresh)
            return std::move(fresh.error());
        std::lock_guard lock(m_mutex);
        std::string code;
        // Draws again while the code is taken: emplace would otherwise leave the old room in place
        // and discard the new one.
        do {
            code.clear();
            for (int i = 0; i < 6; ++i)
                code.push_back(kAlphabet[m_random() % kAlphabet.size()]);
        } while (m_rooms.contains(code));
        fresh->room.code = code;
        m_rooms.emplace(code, std::move(*fresh));
        std::string out;
        json::Writer w(out);
        w.begin_object();
        w.member("code", code);
        w.end_object();
        return Response::json(201, std::move(out));
    }

    // A room made under the code a test names, as POST /api/rooms makes
    // one; a room already under it is ended and replaced.
    Response plant(Request& request) {
        auto const code = std::string(request.param("code"));
        // "ABC234" passes; "ABC120" does not, as 1 and 0 are outside kAlphabet, and neither do
        // lower-case letters.
        if (code.size() != 6 || !std::ranges::all_of(code, [](char c) { return kAlphabet.contains(c); }))
            return Response::error(400, "invalid_request", "A room code is six letters or digits.");
        // The request is read in full before the old room is touched, so a bad body leaves that
        // room running.
        auto fresh = new_room(request);
        if (!fresh)
            return std::move(fresh.error());
        fresh->room.code = code;
        std::lock_guard lock(m_mutex);
        if (auto found = m_rooms.find(code); found != m_rooms.end()) {
            for (auto const& c : found->second.connections)
                end_connection(*c, false);
            // Needed before the emplace below, which does not replace an entry that exists.
            m_rooms.erase(found);
        }
        m_rooms.emplace(code, std::move(*fresh));
        return Response::no_content();
    }

    // Answers nothing for an unknown code, which a caller can tell from the empty list of a room
    // without members.
    std::optional<std::vector<RoomMemberInfo>> members(std::string_view code) {
        std::lock_guard lock(m_mutex);
        auto found = m_rooms.find(code);
        if (found == m_rooms.end())
            return std::nullopt;
        Room const& room = found->second.room;
        std::vector<RoomMemberInfo> out;
        for (auto const& [id, member] : room.members) {
            RoomMemberInfo info{id, member.name, std::nullopt, member.squad, std::nullopt};
            if (member.steam)
                info.account = member.steam->sid;
            // A squad id that the room does not know stays in the answer, without a name.
            if (member.squad)
                if (auto squad = room.squads.find(*member.squad); squad != room.squads.end())
                    info.squad_name = squad->second.name;
            out.push_back(std::move(info));
        }
        return out;
    }

    Response info(Request& request) {
        std::lock_guard lock(m_mutex);
        auto found = m_rooms.find(request.param("code"));
        if (found == m_rooms.end())
            return Response::error(404, "not_found", "No room with that code.");
        Room const& room = found->second.room;
        std::string out;
        json::Writer w(out);
        w.begin_object();
        w.member_bool("exists", true);
        w.member("team", room.team);
        if (room.map)
            w.member("map", room_word(*room.map));
        else
            w.member_null("map");
        // Includes members who are no longer connected, since leaving does not remove them from
        // the room.
        w.member_u64("members", room.members.size());
        w.member_bool("locked", room.locked);
        w.end_object();
        return Response::json(200, std::move(out));
    }

    std::expected<WsCallbacks, Response> open(Request& request, std::shared_ptr<WsConnection> socket) {
        // Any code is accepted here, even one without a room; the client hears no_room when it
        // says hello.
        auto connection = std::make_shared<Connection>();
        connection->socket = std::move(socket);
        connection->code = request.param("code");
        connection->client_id = request.query_param("cid").value_or("");
        {
            // A "silent" fault planned earlier covers new connections too, so the check comes
            // before the callbacks are handed out.
            std::lock_guard lock(m_mutex);
            if (auto const* fault = silence_due(*connection))
                silence(connection->socket, *fault);
        }
        // The close callback holds the connection strongly, which keeps it alive before a hello
        // puts it into a room's list. The text callback needs only a weak reference and does
        // nothing once the connection is gone.
        std::weak_ptr<Connection> weak = connection;
        WsCallbacks callbacks;
        callbacks.on_text = [this, weak](std::string const& text) {
            if (auto c = weak.lock())
                on_text(c, text);
        };
        callbacks.on_close = [this, connection] { on_close(connection); };
        return callbacks;
    }

    // ---- control ----

    Response add_fault(Request& request) {
        auto body = json::decode_text<json::Value>(request.body);
        if (!body || !body->is_object() || !body->find("kind") || !body->find("kind")->is_string())
            return Response::error(400, "invalid_request", "A room fault needs a kind.");
        RoomFault fault;
        fault.kind = body->find("kind")->as_string();
        // An unknown key or a value of the wrong type refuses the whole request, so a misspelt key
        // cannot pass unnoticed. The fault is stored only after the loop, so a refused request
        // plans nothing.
        for (auto const& [key, value] : body->as_object()) {
            if (key == "kind")
                continue;
            if (key == "code" && value.is_string())
                fault.code = value.as_string();
            else if (key == "cid" && value.is_string())
                fault.cid = value.as_string();
            else if (key == "loseAttempts" && value.is_bool())
                fault.lose_attempts = value.as_bool();
            else if (key == "errorCode" && value.is_string())
                fault.error_code = value.as_string();
            else if (key == "message" && value.is_string())
                fault.error_message = value.as_string();
            else if (key == "by" && value.is_string())
                fault.by = value.as_string();
            else if (key == "delayMs" && json::decode_value<std::uint64_t>(value))
                fault.delay_ms = *json::decode_value<std::uint64_t>(value);
            else if (key == "everyOps" && json::decode_value<std::uint64_t>(value))
                fault.every_ops = std::max<std::uint64_t>(1, *json::decode_value<std::uint64_t>(value));
            else if (key == "persist" && value.is_bool())
                fault.times = value.as_bool() ? std::nullopt : fault.times;
            else if (key == "times" && json::decode_value<std::uint64_t>(value))
                fault.times = *json::decode_value<std::uint64_t>(value);
            else if (key == "texts" && value.is_array() &&
                     std::ranges::all_of(value.as_array(), [](auto const& v) { return v.is_string(); }))
                for (auto const& text : value.as_array())
                    fault.texts.push_back(text.as_string());
            else
                return Response::error(400, "invalid_request", "Unknown or mistyped room fault key.");
        }
        // Lasts until clear_faults whatever `times` said, as silence_due takes no uses.
        if (fault.kind == "silent")
            fault.times.reset();
        std::lock_guard lock(m_mutex);
        m_faults.push_back(std::move(fault));
        // `fault` has been moved from, so the kind is read from the stored entry. Connections
        // already in a room fall silent at once instead of at their next open.
        if (m_faults.back().kind == "silent")
            for (auto& [code, record] : m_rooms)
                for (auto const& c : record.connections)
                    if (auto const* fault = silence_due(*c))
                        silence(c->socket, *fault);
        return Response::json(200, R"({"ok":true})");
    }

    // The network comes back for every silenced member; connects lost with
    // it (`loseAttempts`) wait for the next time.
    Response clear_faults() {
        std::vector<Silenced> silenced;
        {
            std::lock_guard lock(m_mutex);
            m_faults.clear();
            // Taken out of the member so that the sockets can be resumed after the lock is
            // released; on_text and on_close take the same non-recursive mutex.
            silenced = std::exchange(m_silenced, {});
        }
        std::vector<Silenced> lost;
        for (auto& entry : silenced) {
            auto socket = entry.socket.lock();
            if (!socket)
                continue;
            // False means the connect stays lost. It goes back on the list with its flag cleared,
            // so the next clear calls resume(true) for it.
            if (!socket->resume(!entry.lose_attempt))
                lost.push_back({entry.socket, false});
        }
        std::lock_guard lock(m_mutex);
        // Appended rather than assigned, because a new "silent" fault may have added entries while
        // the lock was free.
        m_silenced.insert(m_silenced.end(), lost.begin(), lost.end());
        return Response::no_content();
    }

    Response fault_hits() {
        std::lock_guard lock(m_mutex);
        std::string out;
        json::Writer w(out);
        w.begin_array();
        for (auto const& fault : m_faults) {
            w.begin_object();
            w.member("kind", fault.kind);
            w.member_u64("hits", fault.hits);
            w.end_object();
        }
        w.end_array();
        return Response::json(200, std::move(out));
    }

    Response drop(Request& request) {
        bool const close_frame = request.query_param("close") == "1";
        std::lock_guard lock(m_mutex);
        auto found = m_rooms.find(request.param("code"));
        if (found == m_rooms.end())
            return Response::error(404, "not_found", "No room with that code.");
        // The list is left as it is; on_close is what takes connections out of it.
        for (auto const& c : found->second.connections)
            end_connection(*c, close_frame);
        return Response::no_content();
    }

    // With `atLeast`, waits (up to `waitMs`, at most 20 s) until that many
    // frames of the room have arrived, so tests need not poll.
    Response frames(Request& request) {
        auto code = request.query_param("code");
        // A missing or unreadable number counts as 0, and "12x" reads as 12.
        auto number = [&](std::string_view key) -> std::uint64_t {
            auto text = request.query_param(key);
            std::uint64_t out = 0;
            if (text)
                std::from_chars(text->data(), text->data() + text->size(), out);
            return out;
        };
        std::uint64_t const at_least = number("atLeast");
        std::uint64_t const wait_ms = std::min<std::uint64_t>(number("waitMs"), 20'000);
        std::unique_lock lock(m_mutex);
        // The lock is released while waiting, so on_text can log frames meanwhile. With atLeast 0
        // the condition holds at once. When the time runs out the answer holds the frames there
        // are, so a test has to check the count itself. Frames already pushed out of the log do
        // not count.
        m_frames_changed.wait_for(lock, std::chrono::milliseconds(wait_ms), [&] {
            return std::ranges::count_if(m_frames, [&](Frame const& f) {
                       return !code || *code == f.code;
                   }) >= static_cast<std::ptrdiff_t>(at_least);
        });
        std::string out;
        json::Writer w(out);
        w.begin_array();
        for (auto const& frame : m_frames) {
            if (code && *code != frame.code)
                continue;
            w.begin_object();
            w.member_i64("timeMs", frame.time_ms);
            w.member("code", frame.code);
            w.member("you", frame.you);
            w.member("text", frame.text);
            w.end_object();
        }
        w.end_array();
        return Response::json(200, std::move(out));
    }

    Response clear_frames() {
        std::lock_guard lock(m_mutex);
        m_frames.clear();
        // Has to be reset with m_frames, or log_frame would evict new frames to make up for bytes
        // that are gone.
        m_frame_bytes = 0;
        return Response::no_content();
    }

    // Every room's state, as the members should have it.
    Response room_state(Request& request) {
        std::lock_guard lock(m_mutex);
        auto found = m_rooms.find(request.param("code"));
        if (found == m_rooms.end())
            return Response::error(404, "not_found", "No room with that code.");
        std::string out;
        json::Writer w(out, room_json_write_options());
        room_encode_room(found->second.room, w);
        return Response::json(200, std::move(out));
    }

    void shutdown() {
        // Lets go of the connections the rooms hold. The rooms themselves stay, so exists and info
        // still answer.
        std::lock_guard lock(m_mutex);
        for (auto& [code, record] : m_rooms)
            record.connections.clear();
    }

private:
    // Takes one use of the first fault of `kind` for this room, if any.
    std::optional<RoomFault> take_fault(std::string_view kind, std::string_view code) {
        // Faults are tried in the order they were planned, so of two that match, the older goes
        // first. With `times` 2 the first call leaves 1 and the second removes the fault; without
        // `times` it stays.
        for (auto it = m_faults.begin(); it != m_faults.end(); ++it) {
            if (it->kind != kind || (it->code && *it->code != code))
                continue;
            // A copy, as the erase below may destroy the entry while the caller still needs its
            // texts, delay or error.
            RoomFault copy = *it;
            ++it->hits;
            if (it->times && --*it->times == 0)
                m_faults.erase(it);
            return copy;
        }
        return std::nullopt;
    }

    // The "silent" fault that covers this connection, counted as a hit.
    RoomFault const* silence_due(Connection const& c) {
        // The pointer returned leads into m_faults and holds only until that vector changes, so
        // callers use it at once under the lock. An absent code or cid matches every room or
        // member.
        for (auto& fault : m_faults) {
            if (fault.kind != "silent" || (fault.code && *fault.code != c.code) ||
                (fault.cid && *fault.cid != c.client_id))
                continue;
            ++fault.hits;
            return &fault;
        }
        return nullptr;
    }

    void silence(std::shared_ptr<WsConnection> const& socket, RoomFault const& fault) {
        socket->silence();
        m_silenced.push_back({socket, fault.lose_attempts});
    }

    // Counts an operation against the drop faults; true when this one ends the connection.
    std::optional<bool> drop_due(std::string_view code) {
        // The answer is empty when the connection stays; otherwise it says whether to end it with
        // a close frame ("close") or without one ("drop").
        for (auto it = m_faults.begin(); it != m_faults.end(); ++it) {
            if ((it->kind != "drop" && it->kind != "close") || (it->code && *it->code != code))
                continue;
            // With every_ops 3, operations 1 and 2 return empty and operation 3 ends its sender's
            // connection. Either way the search stops at this fault, so a second one that matches
            // does not count the operation.
            if (++it->counter % it->every_ops != 0)
                return std::nullopt;
            bool const close = it->kind == "close";
            ++it->hits;
            if (it->times && --*it->times == 0)
                m_faults.erase(it);
            return close;
        }
        return std::nullopt;
    }

    // The room a create request asks for, without its code yet.
    static std::expected<RoomRecord, Response> new_room(Request const& request) {
        auto body = json::decode_text<json::Value>(request.body);
        if (!body || !body->is_object())
            return std::unexpected(
                Response::error(400, "invalid_request", "The room request is not a JSON object."));
        auto const* team = body->find("team");
        if (!team || !team->is_string() || team->as_string().empty())
            return std::unexpected(Response::error(400, "invalid_request", "A room needs a unit name."));
        std::optional<MapName> map;
        if (auto const* m = body->find("map"); m && !m->is_null()) {
            // A map that is not a string is refused in the same way as an unknown word; an absent
            // or null map gives a room without one.
            auto word = m->is_string() ? room_wire_decode_map_name(*m)
                                       : std::expected<MapName, json::Error>(std::unexpect);
            if (!word)
                return std::unexpected(Response::error(400, "invalid_request", "Unknown map."));
            map = *word;
        }
        RoomRecord record;
        record.room.team = team->as_string();
        record.room.map = map;
        // A new room is in its first round; NEW ROUND makes it round 2.
        record.room.round = 1;
        record.room.created = record.room.touched = now_ms();
        return record;
    }

    static void end_connection(Connection& c, bool close_frame) {
        // 1001 is the WebSocket status for an endpoint that is going away, which a client can tell
        // from a connection lost without a close frame.
        if (close_frame)
            c.socket->close(1001, "going away");
        else
            c.socket->drop();
    }

    void send(Connection& c, ServerMsg const& msg) {
        std::string text;
        room_encode_server_msg(msg, text);
        c.socket->send_text(std::move(text));
    }

    void send_error(Connection& c, std::string code, std::string message,
                    std::optional<std::string> request_id = std::nullopt) {
        // The connection is left open after an error, so the client may try again on it. A request
        // id is passed only for a refused plan import.
        send(c, ServerError{std::move(code), std::move(message), std::move(request_id)});
    }

    void broadcast_presence(RoomRecord& record) {
        // Encoded once and copied to each connection, so the members get identical text.
        std::string text;
        room_encode_server_msg(ServerPresence{record.room.members}, text);
        for (auto const& c : record.connections)
            if (c->greeted)
                c->socket->send_text(text);
    }

    std::string new_token() {
        // m_random has no lock of its own, so the caller must hold m_mutex. on_hello and on_op
        // also use the first six characters as a short suffix.
        std::string out;
        for (int i = 0; i < 24; ++i)
            out.push_back(kAlphabet[m_random() % kAlphabet.size()]);
        return out;
    }

    // Kept for the control endpoint only, and only as many of the newest
    // as fit in the log's bytes.
    void log_frame(Connection const& c, std::string const& text) {
        if (!m_context.options.listen.control)
            return;
        m_frames.push_back({now_ms(), c.code, c.you, text});
        m_frame_bytes += text.size();
        // With a limit of 1000 bytes, 900 held and 200 arriving, the total is 1100; dropping an
        // oldest frame of 300 brings it to 800. A frame larger than the limit pushes out
        // everything, itself included.
        while (m_frame_bytes > m_context.options.room_frame_log_bytes && !m_frames.empty()) {
            m_frame_bytes -= m_frames.front().text.size();
            m_frames.pop_front();
        }
        // Wakes every waiter, since each may be waiting for a different room or count.
        m_frames_changed.notify_all();
    }

    void on_text(std::shared_ptr<Connection> const& c, std::string const& text) {
        // Held for the whole frame, so operations are applied and sent one at a time and the
        // connections are given batches in seq order.
        std::lock_guard lock(m_mutex);
        // Logged ahead of parsing, so frames that are ignored or refused below are recorded too.
        log_frame(*c, text);
        // Text that is not an object with a string `t` gets no answer, and neither do unknown tags
        // or operations sent before an accepted hello.
        auto value = wire_json_buffer_value(text);
        if (!value || !value->is_object() || !value->find("t") || !value->find("t")->is_string())
            return;
        std::string const tag = value->find("t")->as_string();
        // The "mute" fault is looked up directly and not through take_fault, so it collects no
        // hits, uses up no `times` and lasts until the faults are cleared.
        if (tag == "ping") {
            // A muted room plays a dead peer: it hears and answers nothing.
            for (auto const& fault : m_faults)
                if (fault.kind == "mute" && (!fault.code || *fault.code == c->code))
                    return;
            return send(*c, ServerPong{});
        }
        if (tag == "hello")
            return on_hello(c, *value);
        if (tag == "op" && c->greeted) {
            auto* op_value = value->find("op");
            if (!op_value)
                return;
            auto op = room_wire_decode_op(std::move(*op_value));
            if (!op)
                return send_error(*c, "invalid_op", "The room action could not be read.");
            on_op(*c, std::move(*op));
        }
    }

    static std::optional<std::string> text_member(json::Value const& value, std::string_view key) {
        // A value of another type counts as absent.
        auto const* member = value.find(key);
        if (!member || !member->is_string())
            return std::nullopt;
        return member->as_string();
    }

    void on_hello(std::shared_ptr<Connection> const& c, json::Value const& hello) {
        auto found = m_rooms.find(c->code);
        if (found == m_rooms.end())
            return send_error(*c, "no_room", "This room does not exist.");
        RoomRecord& record = found->second;
        auto cid = text_member(hello, "cid");
        auto name = text_member(hello, "name");
        if (!cid || !name)
            return send_error(*c, "invalid_hello", "A hello needs cid and name.");
        // When the token yields no account this stays empty, and the sender is treated as a guest.
        std::optional<std::string> account;
        if (auto token = text_member(hello, "token"))
            account = m_context.accounts.account_of_token(*token);
        // A repeated hello has to lead to the same account, so leaving the token out on an
        // account's connection is refused as well.
        if (c->greeted && account != c->account)
            return send_error(*c, "identity_changed", "This connection belongs to another member.");
        // A view that cannot be read is ignored rather than refused, and the member keeps the one
        // it has.
        std::optional<MemberView> view;
        if (auto const* word = hello.find("view"); word && word->is_string())
            if (auto parsed = room_wire_decode_member_view(*word))
                view = *parsed;
        bool const first = !c->greeted;
        // The hello again on a greeted connection asks for a fresh snapshot
        // (a client that missed a batch). It changes nothing of the member,
        // whose name and view change through operations that every member
        // hears, and it cannot name another member.
        if (!first && *cid != c->you)
            return send_error(*c, "hello_repeated", "This connection has already joined as another member.");

        // The first rule that fits decides: the id the connection already holds, then the account,
        // then a guest's resume token, then the client's own cid. An account leads to the same
        // member from each of its connections, because its id is built from the account alone.
        std::string you;
        if (!first) {
            you = c->you;
        } else if (account) {
            you = "acct-" + *account;
        } else if (auto resume = text_member(hello, "resumeToken");
                   resume && record.resume.contains(*resume)) {
            you = record.resume.find(*resume)->second;
        } else {
            // A guest becomes a member that exists already only with that
            // member's resume token, and never an account's member: anyone
            // else who names that id gets one of its own.
            you = *cid;
            // With "c1" taken, the guest becomes something like "c1-7KQ2MX"; the suffix is drawn
            // again until no member has that id.
            if (record.room.members.contains(you) || you.starts_with("acct-"))
                do
                    you = *cid + "-" + new_token().substr(0, 6);
                while (record.room.members.contains(you));
        }
        // Has to be read before members[you] below creates the entry, after which a newcomer would
        // look like a returning member.
        bool const returning = record.room.members.contains(you);
        // A lock keeps newcomers out but lets a member the room already knows come back.
        if (first && record.room.locked && !returning) {
            send_error(*c, "locked", "This room is locked.");
            return;
        }
        // Members who left stay in the map but take no place. With 20 members of whom 15 are
        // connected, one more newcomer gets in.
        std::size_t connected = 0;
        for (auto const& [id, member] : record.room.members)
            connected += member.connected ? 1 : 0;
        if (first && !returning && connected >= kRoomMembersMax)
            return send_error(*c, "full", "This room is full.");

        // Planned faults come after the real refusals, so a refused hello uses up none of them.
        // "error" and "no_snapshot" stop a first hello before its member exists, and the client
        // may say hello again; the kinds after them only put something ahead of the snapshot.
        if (auto fault = take_fault("error", c->code))
            return send_error(*c, fault->error_code, fault->error_message);
        if (take_fault("no_snapshot", c->code))
            return;
        if (take_fault("malformed", c->code))
            c->socket->send_raw(std::string("\xF1\x05hello", 7));
        if (auto fault = take_fault("texts", c->code))
            for (auto& text : fault->texts)
                c->socket->send_text(std::move(text));
        // Empty and numbered one past the room, so it carries no change, and the room's own seq
        // stays as it was.
        if (take_fault("ops_before_snapshot", c->code))
            send(*c, ServerOps{record.room.seq + 1, {}, "server"});

        // Creates the member on a first visit. For a returning member the entry keeps what the
        // hello does not set, such as its squad.
        Member& member = record.room.members[you];
        if (first) {
            c->greeted = true;
            c->you = you;
            c->account = account;
            member.cid = you;
            member.name = *name;
            if (view)
                member.view = *view;
            if (account)
                member.steam = SteamRef{*account, std::nullopt};
            member.connected = true;
            // Registered before the answers go out, so the presence broadcast below reaches the
            // new connection as well as the others.
            record.connections.push_back(c);
        }
        member.lastSeen = now_ms();
        send_snapshot(*c, record);
        if (first)
            broadcast_presence(record);
    }

    // A guest's snapshot carries a new resume token, which replaces the
    // member's earlier ones.
    void send_snapshot(Connection& c, RoomRecord& record) {
        std::optional<std::string> resume_token;
        // A member with an account gets no resume token, since signing in leads back to the same
        // id.
        if (!c.account) {
            // Runs on a repeated hello too, so only the newest token sent to a guest brings the
            // member back.
            std::erase_if(record.resume, [&](auto const& entry) { return entry.second == c.you; });
            resume_token = new_token();
            record.resume.emplace(*resume_token, c.you);
        }
        std::string snapshot;
        room_encode_server_msg(ServerSnapshot{record.room, c.you, resume_token}, snapshot);
        if (auto fault = take_fault("delay", c.code)) {
            // The text is already encoded, so operations sent during the delay arrive ahead of an
            // older snapshot: batch 11 may come before the snapshot of 10. The thread holds only
            // the socket and the text, not the server or its lock, so the room goes on meanwhile.
            std::thread([socket = c.socket, snapshot = std::move(snapshot), ms = fault->delay_ms]() mutable {
                std::this_thread::sleep_for(std::chrono::milliseconds(ms));
                socket->send_text(std::move(snapshot));
            }).detach();
        } else {
            c.socket->send_text(std::move(snapshot));
        }
    }

    void on_op(Connection& c, Op op) {
        // Comes before anything is applied or counted, so a lost operation moves neither the
        // room's seq nor the counter of a drop fault.
        if (take_fault("lose", c.code))
            return;
        // Needs no check for a missing room: a greeted connection had one under its code, and only
        // plant erases rooms, putting the new one in under the same lock.
        RoomRecord& record = m_rooms.find(c.code)->second;
        std::int64_t const now = now_ms();
        auto const member = record.room.members.find(c.you);
        // A sender for whom the room has no member entry goes by its id.
        std::string const name = member != record.room.members.end() ? member->second.name : c.you;
        if (!std::visit(Author{c.you, name, now}, op))
            return send_error(c, "forbidden", "Only the room server posts whole chat messages.");
        if (auto* chat = std::get_if<ChatOp>(&op)) {
            // The id carries the number this operation is about to get: in a room at 41 it starts
            // with "m42-".
            ChatMsg msg{"m" + std::to_string(record.room.seq + 1) + "-" + new_token().substr(0, 6), name,
                        chat->text, now, chat->clientId};
            // `chat` points into `op`, so the message has to be complete before this assignment
            // replaces what it points to.
            op = ChatMsgOp{std::move(msg)};
        }
        // A plan is made against one state of the room. If it expects 41 and the room is at 42, it
        // is refused before anything changes, and the request id lets the client match the refusal
        // to its import.
        if (auto* import = std::get_if<PlanImportOp>(&op); import && import->expectedSeq != record.room.seq)
            return send_error(c, "stale_plan", "The room changed before the plan arrived.",
                              import->requestId);
        // Has to come before the operation is moved into the batch below.
        room_apply_op(record.room, op);
        // Each operation takes one number and travels in a batch of its own, so a client that
        // holds 41 expects 42 next.
        record.room.seq += 1;
        record.room.touched = now;

        std::string text;
        std::vector<Op> ops;
        ops.push_back(std::move(op));
        std::string by = c.you;
        // Changes only the name on the batch; the room has already been updated under the sender's
        // own.
        if (auto fault = take_fault("author", c.code))
            by = std::move(fault->by);
        room_encode_server_msg(ServerOps{record.room.seq, std::move(ops), std::move(by)}, text);
        // With a gap planned, the first member in the room misses the batch
        // and hears the next number.
        Connection const* missing = nullptr;
        // If the room has just reached 42, the others get batch 42 while the first member gets an
        // empty 43, from which it can tell that 42 is missing.
        if (take_fault("gap", c.code))
            for (auto const& other : record.connections)
                if (other->greeted && !missing)
                    missing = other.get();
        // The other members hear the batch first: the sender's copy only
        // confirms what it already knows.
        auto const deliver = [&](Connection& to) {
            if (&to != missing)
                return to.socket->send_text(text);
            std::string skipped;
            room_encode_server_msg(ServerOps{record.room.seq + 1, {}, "server"}, skipped);
            to.socket->send_text(std::move(skipped));
        };
        for (auto const& other : record.connections)
            if (other->greeted && other.get() != &c)
                deliver(*other);
        if (c.greeted)
            deliver(c);
        // last_batch still holds the batch before this one, so members who were just sent 42 are
        // sent 41 again. It is replaced only afterwards.
        if (take_fault("stale", c.code) && !record.last_batch.empty())
            for (auto const& other : record.connections)
                if (other->greeted)
                    other->socket->send_text(record.last_batch);
        record.last_batch = std::move(text);
        // Comes last, so the sender is sent its own batch before its connection ends.
        if (auto close_frame = drop_due(c.code))
            end_connection(c, *close_frame);
    }

    void on_close(std::shared_ptr<Connection> const& c) {
        std::lock_guard lock(m_mutex);
        auto found = m_rooms.find(c->code);
        if (found == m_rooms.end())
            return;
        RoomRecord& record = found->second;
        // Taken out first, so the loop below sees only the other connections. One that was never
        // greeted is not in the list and changes nothing in the room.
        std::erase(record.connections, c);
        if (!c->greeted)
            return;
        // A member with two connections stays connected when one of them closes; only the end of
        // the last one is announced.
        bool still = false;
        for (auto const& other : record.connections)
            still = still || (other->greeted && other->you == c->you);
        if (auto member = record.room.members.find(c->you); member != record.room.members.end() && !still) {
            // The entry is kept and only marked, so the member can return under the same id, even
            // to a locked room.
            member->second.connected = false;
            member->second.lastSeen = now_ms();
            broadcast_presence(record);
        }
    }

    // Held by reference, so the context has to outlive the server's use of it.
    ServiceContext& m_context;
    std::mutex m_mutex;
    std::condition_variable m_frames_changed;
    std::mt19937_64 m_random{std::random_device{}()};
    // std::less<> allows lookups by string_view without building a string first.
    std::map<std::string, RoomRecord, std::less<>> m_rooms;
    std::vector<RoomFault> m_faults;
    // Connections a "silent" fault holds, resumed when the faults are cleared.
    struct Silenced {
        // Weak, so the list does not keep a finished socket alive; clear_faults skips one that is
        // gone.
        std::weak_ptr<WsConnection> socket;
        bool lose_attempt = false;
    };
    std::vector<Silenced> m_silenced;
    std::deque<Frame> m_frames;
    // The sum of the text sizes in m_frames. Adding, evicting and clearing frames must keep the
    // two in step.
    std::size_t m_frame_bytes = 0;
};

} // namespace

void register_room_routes(ServiceContext& context) {
    // Shared by the route handlers and the shutdown hook below, so the server lives as long as one
    // of them does.
    auto server = std::make_shared<RoomServer>(context);
    // Weak, so this hook does not prolong the server's life; once the server is gone it answers
    // that no room exists.
    context.room_exists = [weak = std::weak_ptr<RoomServer>(server)](std::string_view code) {
        auto held = weak.lock();
        return held && held->exists(code);
    };
    // Answers nothing both for an unknown room and when the server is gone.
    context.room_members = [weak = std::weak_ptr<RoomServer>(server)](std::string_view code) {
        auto held = weak.lock();
        return held ? held->members(code) : std::nullopt;
    };
    context.routes.add("POST", "/api/rooms", [server](Request& r) { return server->create(r); });
    context.routes.add("GET", "/api/rooms/{code}", [server](Request& r) { return server->info(r); });
    context.routes.add_websocket("/ws/{code}", [server](Request& r, std::shared_ptr<WsConnection> c) {
        return server->open(r, std::move(c));
    });
    auto& control = context.control_routes;
    control.add("POST", "/__control/rooms/faults", [server](Request& r) { return server->add_fault(r); });
    control.add("GET", "/__control/rooms/faults", [server](Request&) { return server->fault_hits(); });
    control.add("DELETE", "/__control/rooms/faults", [server](Request&) { return server->clear_faults(); });
    control.add("POST", "/__control/rooms/{code}/drop", [server](Request& r) { return server->drop(r); });
    control.add("GET", "/__control/rooms/frames", [server](Request& r) { return server->frames(r); });
    control.add("DELETE", "/__control/rooms/frames", [server](Request&) { return server->clear_frames(); });
    // The fixed names "faults" and "frames" cannot be room codes, as codes hold only capitals and
    // digits.
    control.add("GET", "/__control/rooms/{code}", [server](Request& r) { return server->room_state(r); });
    control.add("POST", "/__control/rooms/{code}", [server](Request& r) { return server->plant(r); });
    // Without this the rooms would go on holding their connections, and through them the sockets,
    // for as long as the handlers hold the server.
    context.on_shutdown.push_back([server] { server->shutdown(); });
}

} // namespace roost::dev
