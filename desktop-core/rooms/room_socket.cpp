#include "desktop-core/rooms/room_socket.hpp"

#include "base/http.hpp"
#include "desktop-core/rooms/room_reducer.hpp"
#include "desktop-core/rooms/room_resend.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/url/parse.hpp>
#include <deque>
#include <exception>
#include <fmt/format.h>
#include <system_error>
#include <thread>
#include <type_traits>

namespace roost {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

std::string room_url_encode_component(std::string_view bytes) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    for (unsigned char c : bytes) {
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_' || c == '~';
        if (keep) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xF]);
        }
    }
    return out;
}

std::string room_socket_url(std::string_view service_base, std::string_view code, std::string_view client_id,
                            std::string_view callsign) {
    while (!service_base.empty() && service_base.back() == '/')
        service_base.remove_suffix(1);
    std::string base;
    if (service_base.starts_with("https://"))
        base = "wss://" + std::string(service_base.substr(8));
    else if (service_base.starts_with("http://"))
        base = "ws://" + std::string(service_base.substr(7));
    else
        base = std::string(service_base);
    return base + "/ws/" + room_url_encode_component(code) + "?cid=" + room_url_encode_component(client_id) +
           "&name=" + room_url_encode_component(callsign) + "&view=command";
}

std::chrono::milliseconds room_reconnect_delay(std::uint32_t attempt) {
    if (attempt == 0)
        return std::chrono::milliseconds(400);
    std::uint32_t const shift = attempt < 5 ? attempt : 5;
    return std::min(std::chrono::milliseconds(400LL << shift), std::chrono::milliseconds(10'000));
}

// ---- resume table ----

namespace {

struct ResumeEntry {
    RoomResumeKey key;
    RoomResume resume;
};

PoisonableMutex<std::vector<ResumeEntry>>& resume_table() {
    static auto* table = new PoisonableMutex<std::vector<ResumeEntry>>();
    return *table;
}

} // namespace

RoomResumeKey room_resume_key(std::string_view url, std::string_view cid) {
    return {std::string(url.substr(0, url.find('?'))), std::string(cid)};
}

std::optional<RoomResume> room_resume_token_lookup(RoomResumeKey const& key) {
    auto table = resume_table().lock();
    if (!table)
        return std::nullopt;
    for (auto const& entry : **table)
        if (entry.key == key)
            return entry.resume;
    return std::nullopt;
}

void room_resume_token_store(RoomResumeKey const& key, std::string you, std::string resume_token) {
    auto table = resume_table().lock();
    if (!table)
        return;
    auto& entries = **table;
    std::erase_if(entries, [&](ResumeEntry const& e) { return e.key == key; });
    entries.push_back({key, {std::move(you), std::move(resume_token)}});
    if (entries.size() > room_resume_table_max)
        entries.erase(entries.begin());
}

std::vector<RoomResumeKey> room_resume_table_keys() {
    std::vector<RoomResumeKey> out;
    auto table = resume_table().lock();
    if (!table)
        return out;
    for (auto const& entry : **table)
        out.push_back(entry.key);
    return out;
}

// ---- applying server messages ----

bool room_error_is_final(std::string_view code, bool has_room) {
    return code == "locked" || code == "no_room" || code == "identity_changed" ||
           (code == "full" && !has_room);
}

ApplyOutcome room_session_apply_server_msg(ServerMsg msg, std::optional<Room>& room, std::string const& you,
                                           Sender<RoomClientEvent> const& events,
                                           std::optional<Room>* spare) {
    std::optional<Room> no_spare;
    struct Apply {
        std::optional<Room>& room;
        std::string const& you;
        Sender<RoomClientEvent> const& events;
        std::optional<Room>& spare;

        ApplyOutcome operator()(ServerSnapshot& m) const {
            spare.reset();
            room = m.room;
            (void)events.send(RoomStatusEvent{RoomStatus::Online});
            if (!events.send(RoomSnapshotEvent{std::move(m.room), std::move(m.you)}))
                return ApplyOutcome::Closed;
            return ApplyOutcome::Continue;
        }
        ApplyOutcome operator()(ServerOps& m) const {
            if (!room)
                return ApplyOutcome::Resync;
            std::uint64_t const local = room->seq;
            // Written so that no sum can wrap: a seq at the top of the range
            // is never taken for an older one.
            if (m.seq <= local)
                return ApplyOutcome::Continue;
            if (m.seq - local > 1)
                return ApplyOutcome::Resync;
            // The reducer is deterministic: the spare, equal to the room
            // before, is equal to it after.
            for (auto const& op : m.ops) {
                room_apply_op(*room, op);
                if (spare)
                    room_apply_op(*spare, op);
            }
            room->seq = m.seq;
            if (spare)
                spare->seq = m.seq;
            if (!events.send(RoomOpsEvent{std::move(m.ops)}))
                return ApplyOutcome::Closed;
            std::optional<Room> reported = std::exchange(spare, std::nullopt);
            if (!events.send(RoomSnapshotEvent{reported ? std::move(*reported) : *room, you}))
                return ApplyOutcome::Closed;
            return ApplyOutcome::Continue;
        }
        ApplyOutcome operator()(ServerPresence& m) const {
            if (!room)
                return ApplyOutcome::Continue;
            spare.reset();
            room->members = std::move(m.members);
            if (!events.send(RoomSnapshotEvent{*room, you}))
                return ApplyOutcome::Closed;
            return ApplyOutcome::Continue;
        }
        ApplyOutcome operator()(ServerError& m) const {
            std::string text = m.message.empty() ? m.code : m.message;
            if (m.code == "locked" || m.code == "no_room" || m.code == "identity_changed" || !room)
                (void)events.send(RoomDisconnectedEvent{std::move(text)});
            else
                (void)events.send(RoomErrorEvent{std::move(text), std::move(m.requestId)});
            return ApplyOutcome::Continue;
        }
        ApplyOutcome operator()(ServerPong&) const { return ApplyOutcome::Continue; }
    };
    return std::visit(Apply{room, you, events, spare ? *spare : no_spare}, msg);
}

// ---- the connection thread ----

namespace {

enum class SessionOutcome : std::uint8_t { Stop, Reconnect };

struct Target {
    bool tls = false;
    bool loopback = false;
    std::string host;
    std::string port;
    std::string target;
};

std::optional<Target> parse_target(std::string_view url) {
    auto parsed = boost::urls::parse_uri(url);
    if (!parsed)
        return std::nullopt;
    Target t;
    auto scheme = parsed->scheme();
    if (scheme == "wss")
        t.tls = true;
    else if (scheme != "ws")
        return std::nullopt;
    t.host = parsed->host_address();
    if (t.host.empty())
        return std::nullopt;
    t.port = parsed->has_port() ? std::string(parsed->port()) : (t.tls ? "443" : "80");
    t.target = std::string(parsed->encoded_target());
    if (t.target.empty())
        t.target = "/";
    t.loopback = http::is_loopback_host(t.host);
    return t;
}

std::optional<std::string> op_request_id(Op const& op) {
    if (auto const* import = std::get_if<PlanImportOp>(&op))
        return import->requestId;
    return std::nullopt;
}

// The names a copy of one of our operations can carry as its author: the
// member id the server knows us by, and the names it may stamp (the callsign
// of our hello, the name the room holds for us).
struct OwnNames {
    std::string_view you;
    std::string_view callsign;
    std::string_view room_name;

    [[nodiscard]] bool named(std::string_view by) const {
        return !by.empty() && (by == you || by == callsign || by == room_name);
    }
};

// Who sent a batch, as the batch's own `by` says: our member id, another
// member's id, or something that names no member of the room (a server that
// does not say whose operations a batch holds).
enum class BatchSender : std::uint8_t { Us, Another, Unnamed };

enum class Confirmation : std::uint8_t {
    None,
    // Our own copy: the batch is ours, or the copy carries what only our
    // send carries (its client id, a request id, us as the member it
    // changes). Everything we sent before it was handled too.
    Own,
    // A copy that stands for the operation it equals and says nothing of
    // what we sent before it: another member's identical operation leaves
    // the room as ours would have, and a display name matches anyone who
    // chose the same one.
    Alike,
};

// Whether `applied`, an operation of a batch from `sender`, is the server's
// copy of `sent`. The server writes what it owns into the copy (authors,
// times, the member an edit names, a chat line's message record), so inside
// a batch of ours an equal operation is ours. Display names are not unique
// in a room: another member's batch never confirms what ours carries, and a
// batch that names no member matches a name only for that one operation.
Confirmation answers_operation(Op const& sent, Op const& applied, OwnNames const& us, BatchSender sender) {
    // What only our send carries.
    auto by_id = [&](bool mine) {
        return mine && sender != BatchSender::Another ? Confirmation::Own : Confirmation::None;
    };
    // Equal content stamped with an author's display name.
    auto by_name = [&](bool same, std::string_view by) {
        if (!same || sender == BatchSender::Another)
            return Confirmation::None;
        if (sender == BatchSender::Us)
            return Confirmation::Own;
        return us.named(by) ? Confirmation::Alike : Confirmation::None;
    };
    // An operation that names nobody.
    auto alike = [&](bool same) {
        if (!same)
            return Confirmation::None;
        return sender == BatchSender::Us ? Confirmation::Own : Confirmation::Alike;
    };
    if (auto const* chat = std::get_if<ChatOp>(&sent)) {
        auto const* line = std::get_if<ChatMsgOp>(&applied);
        if (!line)
            return Confirmation::None;
        return chat->clientId ? by_id(line->msg.clientId == chat->clientId)
                              : by_name(line->msg.text == chat->text, line->msg.by);
    }
    if (sent.index() != applied.index())
        return Confirmation::None;
    return std::visit(
        [&](auto const& mine) {
            using T = std::decay_t<decltype(mine)>;
            auto const& theirs = std::get<T>(applied);
            if constexpr (std::is_same_v<T, PlanImportOp>)
                return by_id(mine.requestId == theirs.requestId);
            else if constexpr (std::is_same_v<T, ShapePutOp>)
                return by_name(
                    shape_kind(mine.shape) == shape_kind(theirs.shape) &&
                        shape_id(mine.shape) == shape_id(theirs.shape),
                    std::visit([](auto const& shape) -> std::string_view { return shape.by; }, theirs.shape));
            else if constexpr (std::is_same_v<T, ReqPutOp>)
                return by_name(mine.req.id == theirs.req.id, theirs.req.by);
            else if constexpr (std::is_same_v<T, ReqClaimOp> || std::is_same_v<T, ReqAckOp>)
                return by_name(mine.id == theirs.id && theirs.by, theirs.by.value_or(std::string()));
            else if constexpr (std::is_same_v<T, MemberSetOp>)
                return by_id(theirs.cid == us.you && mine.view == theirs.view && mine.squad == theirs.squad &&
                             mine.name == theirs.name && mine.loadout == theirs.loadout);
            else if constexpr (std::is_same_v<T, ShapeDelOp> || std::is_same_v<T, ReqDeliverOp> ||
                               std::is_same_v<T, ReqDelOp> || std::is_same_v<T, SquadDelOp>)
                return alike(mine.id == theirs.id);
            else if constexpr (std::is_same_v<T, ChatMsgOp>)
                return alike(mine.msg.id == theirs.msg.id);
            else
                return alike(mine == theirs);
        },
        sent);
}

using PendingOp = RoomPendingOp;

class Loop;

class SessionBase {
public:
    virtual ~SessionBase() = default;
    virtual void start() = 0;
};

// The loop's state for the life of the thread.
class Loop {
public:
    Loop(std::shared_ptr<net::io_context> io, RoomConnectParams params)
        : io(std::move(io)), params(std::move(params)), m_guard(net::make_work_guard(*this->io)) {
        if (!this->params.options.clock)
            this->params.options.clock = system_room_clock();
        clock = this->params.options.clock;
        you = this->params.client_id;
    }

    void start() {
        if (!params.token) {
            key = room_resume_key(params.url, params.client_id);
            if (auto found = room_resume_token_lookup(*key)) {
                you = found->you;
                resume_token = found->resume_token;
            }
        }
        connect();
    }

    void connect();
    // `connecting`: how long the session took to open (or to fail to);
    // `reached`: whether it got a snapshot.
    void on_session_end(SessionOutcome outcome, std::chrono::milliseconds connecting, bool reached) {
        m_session.reset();
        if (outcome == SessionOutcome::Stop)
            return end();
        if (!params.events.send(RoomStatusEvent{RoomStatus::Offline}))
            return end();
        reported();
        // A session that reached the room starts the back-off again: the
        // next drop is a new trouble, not more of the last one.
        if (reached)
            m_attempt = 0;
        auto const delay = room_reconnect_delay(m_attempt);
        if (m_attempt != UINT32_MAX)
            ++m_attempt;
        // The delay runs from the start of the attempt, so that one that
        // waited out its connect limit is followed at once.
        auto const wait = delay > connecting ? delay - connecting : std::chrono::milliseconds(0);
        m_timer = clock->start_timer(RoomTimerKind::Reconnect, wait,
                                     [io = io, this] { net::post(*io, [this] { connect(); }); });
    }

    std::shared_ptr<net::io_context> io;
    RoomConnectParams params;
    std::shared_ptr<RoomClock> clock;
    std::string you;
    std::optional<std::string> resume_token;
    std::optional<RoomResumeKey> key;
    // The room as the last session that had one left it: what our
    // operations are judged against until the next snapshot.
    std::optional<Room> last_room;
    // What earlier sessions sent or queued and the room never confirmed,
    // in the order made: the next snapshot tells which to send again.
    std::deque<PendingOp> carried;

    // Runs the pump, when there is one, on this thread for what was just reported.
    void reported() const {
        if (params.handoff)
            params.handoff->reported();
    }

private:
    void end() {
        m_timer.reset();
        m_guard.reset();
    }

    net::executor_work_guard<net::io_context::executor_type> m_guard;
    std::uint32_t m_attempt = 0;
    std::shared_ptr<RoomTimer> m_timer;
    std::shared_ptr<SessionBase> m_session;
};

template <bool Tls>
class Session final : public SessionBase, public std::enable_shared_from_this<Session<Tls>> {
    using Ws = std::conditional_t<Tls, websocket::stream<beast::ssl_stream<beast::tcp_stream>>,
                                  websocket::stream<beast::tcp_stream>>;

public:
    Session(Loop& loop, Target target) : m_loop(loop), m_target(std::move(target)), m_resolver(*loop.io) {
        if constexpr (Tls) {
            m_ssl = std::make_unique<net::ssl::context>(net::ssl::context::tls_client);
            m_ssl->set_default_verify_paths();
            if (loop.params.options.extra_ca_file) {
                beast::error_code ignored;
                m_ssl->load_verify_file(loop.params.options.extra_ca_file->string(), ignored);
            }
            m_ssl->set_verify_mode(net::ssl::verify_peer);
            m_ws.emplace(*loop.io, *m_ssl);
        } else {
            m_ws.emplace(*loop.io);
        }
    }

    void start() override {
        auto self = this->shared_from_this();
        m_started = m_loop.clock->now();
        m_limit = m_loop.clock->start_timer(RoomTimerKind::ConnectLimit, m_loop.params.options.connect_limit,
                                            on_loop([](Session& s) { s.connect_timed_out(); }));
        m_resolver.async_resolve(
            m_target.host, m_target.port, [self](beast::error_code ec, tcp::resolver::results_type results) {
                if (ec)
                    return self->connect_failed(ec);
                beast::get_lowest_layer(*self->m_ws)
                    .async_connect(results, [self](beast::error_code ec, tcp::endpoint const&) {
                        if (ec)
                            return self->connect_failed(ec);
                        // Operations are small frames that should leave at once.
                        beast::error_code ignored;
                        beast::get_lowest_layer(*self->m_ws)
                            .socket()
                            .set_option(tcp::no_delay(true), ignored);
                        self->after_tcp();
                    });
            });
    }

private:
    // A timer's function: runs `step` on the loop's thread while the session lives.
    template <class Step>
    std::function<void()> on_loop(Step step) {
        std::weak_ptr<Session> weak = this->shared_from_this();
        return [io = m_loop.io, weak, step] {
            net::post(*io, [weak, step] {
                if (auto self = weak.lock())
                    step(*self);
            });
        };
    }

    void after_tcp() {
        if (m_ended)
            return;
        auto self = this->shared_from_this();
        if constexpr (Tls) {
            auto& tls = m_ws->next_layer();
            if (!SSL_set_tlsext_host_name(tls.native_handle(), m_target.host.c_str()))
                return connect_failed(
                    beast::error_code(static_cast<int>(::ERR_get_error()), net::error::get_ssl_category()));
            tls.set_verify_callback(net::ssl::host_name_verification(m_target.host));
            tls.async_handshake(net::ssl::stream_base::client, [self](beast::error_code ec) {
                if (ec)
                    return self->connect_failed(ec);
                self->ws_handshake();
            });
        } else {
            ws_handshake();
        }
    }

    void ws_handshake() {
        if (m_ended)
            return;
        auto self = this->shared_from_this();
        m_ws->read_message_max(room_frame_max_bytes);
        m_ws->async_handshake(m_target.host + ":" + m_target.port, m_target.target,
                              [self](beast::error_code ec) {
                                  if (ec)
                                      return self->connect_failed(ec);
                                  self->on_open();
                              });
    }

    void connect_failed(beast::error_code ec) { connect_failed("connect: " + ec.message()); }

    void connect_failed(std::string text) {
        // A connect that its limit already ended fails once more as its
        // socket closes: that one is not news.
        if (m_ended)
            return;
        (void)m_loop.params.events.send(RoomDisconnectedEvent{std::move(text)});
        finish(SessionOutcome::Reconnect);
    }

    void connect_timed_out() {
        if (m_open)
            return;
        connect_failed(fmt::format(
            "connect: the room server did not answer within {} s",
            std::chrono::duration_cast<std::chrono::seconds>(m_loop.params.options.connect_limit).count()));
    }

    void on_open() {
        if (m_ended)
            return;
        m_open = true;
        if (m_limit)
            m_limit->cancel();
        m_opened = m_loop.clock->now();
        m_last_heard = m_opened;
        m_ws->control_callback([this](websocket::frame_type, beast::string_view) { heard(); });
        m_hello.cid = m_loop.you;
        m_hello.name = m_loop.params.callsign;
        m_hello.view = MemberView::Command;
        // The session token only travels where no one can read it on the way.
        if (m_loop.params.token && (m_target.tls || m_target.loopback))
            m_hello.token = m_loop.params.token;
        m_hello.resumeToken = m_loop.resume_token;
        queue_msg(m_hello, std::nullopt);
        // The deadline first: whoever sees the ping's timer may count on it.
        arm_silence(silence_limit());
        arm_ping();
        // What an earlier session left unconfirmed goes first, once the
        // snapshot has shown which of it the room lacks: until then nothing
        // newer may overtake it.
        m_hold_ops = !m_loop.carried.empty();
        m_loop.params.ops.set_waker(
            [io = m_loop.io, weak = std::weak_ptr<Session>(this->shared_from_this())] {
                net::post(*io, [weak] {
                    if (auto self = weak.lock())
                        self->drain_ops();
                });
            });
        drain_ops();
        read();
    }

    [[nodiscard]] std::chrono::milliseconds silence_limit() const {
        return 2 * m_loop.params.options.ping_interval;
    }

    // The deadline moves with what is heard, at most twice a ping period.
    void heard() {
        m_last_heard = m_loop.clock->now();
        if (m_last_heard - m_silence_armed >= m_loop.params.options.ping_interval / 2)
            arm_silence(silence_limit());
    }

    void arm_ping() {
        m_ping = m_loop.clock->start_timer(RoomTimerKind::Ping, m_loop.params.options.ping_interval,
                                           on_loop([](Session& s) { s.on_ping(); }));
    }

    void on_ping() {
        if (m_ended)
            return;
        queue_msg(ClientPing{}, std::nullopt);
        arm_ping();
    }

    // The room server answers every ping: a peer that has said nothing at
    // all for two ping periods is gone, whatever the kernel still believes
    // of the connection.
    void arm_silence(std::chrono::milliseconds after) {
        if (m_silence)
            m_silence->cancel();
        m_silence_armed = m_loop.clock->now();
        m_silence = m_loop.clock->start_timer(RoomTimerKind::Silence, after,
                                              on_loop([](Session& s) { s.on_silence(); }));
    }

    void on_silence() {
        if (m_ended)
            return;
        auto const quiet = m_loop.clock->now() - m_last_heard;
        if (quiet >= silence_limit())
            return finish(SessionOutcome::Reconnect);
        arm_silence(silence_limit() - quiet);
    }

    // `op` with what it changes as the server will hold it when it gets
    // there: our copy of the room, with what we sent before it applied.
    [[nodiscard]] PendingOp pending(Op op) const {
        static Room const none;
        Room const& base = m_room ? *m_room : m_loop.last_room ? *m_loop.last_room : none;
        Room before = room_op_scope(base, op);
        std::string_view const name = own_name(base, m_loop.you);
        for (auto const& earlier : m_unconfirmed)
            room_scope_follow(before, earlier.op, op, name);
        for (auto const& out : m_out)
            if (out.op)
                room_scope_follow(before, out.op->op, op, name);
        return PendingOp{std::move(op), false, std::move(before)};
    }

    // The display name the server stamps on what we send.
    [[nodiscard]] std::string_view own_name(Room const& room, std::string const& you) const {
        if (auto member = room.members.find(you); member != room.members.end())
            return member->second.name;
        return m_loop.params.callsign;
    }

    void drain_ops() {
        if (m_ended || m_hold_ops)
            return;
        for (;;) {
            RoomOutgoingOp next;
            switch (m_loop.params.ops.try_receive(next)) {
            case RoomOpReceiver::Poll::Empty:
                return;
            case RoomOpReceiver::Poll::Closed:
                return finish(SessionOutcome::Stop);
            case RoomOpReceiver::Poll::Ready:
                if (next.frame.empty()) {
                    ClientMsg const msg = ClientOp{next.op};
                    queue_msg(msg, pending(std::move(next.op)));
                } else {
                    queue_text(std::move(next.frame), pending(std::move(next.op)));
                }
                if (m_ended)
                    return;
                break;
            }
        }
    }

    void queue_msg(ClientMsg const& msg, std::optional<PendingOp> op) {
        std::string text;
        text.reserve(128);
        if (!room_write_client_msg(msg, text)) {
            (void)m_loop.params.events.send(RoomErrorEvent{"Room action is invalid.", std::nullopt});
            m_loop.reported();
            return;
        }
        queue_text(std::move(text), std::move(op));
    }

    void queue_text(std::string text, std::optional<PendingOp> op) {
        m_out.push_back({std::move(text), std::move(op)});
        if (m_out.size() == 1)
            write_next();
    }

    void write_next() {
        auto self = this->shared_from_this();
        m_ws->text(true);
        if (m_out.front().op)
            m_out.front().op->sent = true;
        m_ws->async_write(net::buffer(m_out.front().text), [self](beast::error_code ec, std::size_t) {
            if (self->m_ended)
                return;
            if (ec)
                return self->finish(SessionOutcome::Reconnect);
            if (self->m_out.front().op)
                self->sent(std::move(*self->m_out.front().op));
            self->m_out.pop_front();
            if (!self->m_out.empty())
                self->write_next();
        });
    }

    void read() {
        auto self = this->shared_from_this();
        m_ws->async_read(m_buffer, [self](beast::error_code ec, std::size_t) {
            if (self->m_ended)
                return;
            if (ec)
                return self->finish(SessionOutcome::Reconnect);
            self->heard();
            if (self->m_ws->got_text()) {
                std::string text = beast::buffers_to_string(self->m_buffer.data());
                self->m_buffer.consume(self->m_buffer.size());
                self->on_text(text);
            } else {
                self->m_buffer.consume(self->m_buffer.size());
            }
            if (!self->m_ended)
                self->read();
        });
    }

    void on_text(std::string const& text) {
        auto msg = room_wire_decode_server_msg(text);
        if (!msg)
            return;
        // The first snapshot after a drop decides what of the operations
        // left unconfirmed goes again; what it cannot tell about is reported
        // with it.
        std::optional<RoomResendPlan> plan;
        if (auto* snapshot = std::get_if<ServerSnapshot>(&*msg)) {
            m_reached = true;
            m_loop.you = snapshot->you;
            m_loop.resume_token = snapshot->resumeToken;
            if (m_loop.key && snapshot->resumeToken)
                room_resume_token_store(*m_loop.key, snapshot->you, *snapshot->resumeToken);
            m_hello.cid = snapshot->you;
            m_hello.resumeToken = snapshot->resumeToken;
            if (m_hold_ops)
                plan = resend_plan(snapshot->room, snapshot->you);
        } else if (auto* ops = std::get_if<ServerOps>(&*msg)) {
            confirm(*ops);
        } else if (auto* error = std::get_if<ServerError>(&*msg)) {
            if (error->requestId && !m_unconfirmed.empty() &&
                op_request_id(m_unconfirmed.front().op) == error->requestId)
                m_unconfirmed.pop_front();
            if (room_error_is_final(error->code, m_room.has_value())) {
                std::string text = error->message.empty() ? error->code : error->message;
                (void)m_loop.params.events.send(RoomStatusEvent{RoomStatus::Offline});
                (void)room_session_apply_server_msg(std::move(*msg), m_room, m_loop.you,
                                                    m_loop.params.events);
                // The page shows the server's reason: nothing reconnects
                // after this, so "reconnecting" would never end.
                (void)m_loop.params.events.send(RoomErrorEvent{std::move(text), std::nullopt});
                return finish(SessionOutcome::Stop, true);
            }
        }
        switch (room_session_apply_server_msg(std::move(*msg), m_room, m_loop.you, m_loop.params.events,
                                              &m_spare)) {
        case ApplyOutcome::Continue:
            m_loop.reported();
            break;
        case ApplyOutcome::Resync:
            m_loop.reported();
            queue_msg(m_hello, std::nullopt);
            break;
        case ApplyOutcome::Closed:
            finish(SessionOutcome::Stop);
            return;
        }
        if (plan && !m_ended)
            send_again(std::move(*plan));
        // The copy for the next batch's report, made now that the pages have
        // this one.
        if (m_room && !m_spare && !m_ended)
            m_spare = *m_room;
    }

    // What the first snapshot after a drop makes of what earlier sessions
    // left unconfirmed; the operations it cannot tell about are reported
    // now, unless they never left, in which case the server never saw them.
    RoomResendPlan resend_plan(Room const& room, std::string const& you) {
        auto plan = room_resend_plan(room, std::exchange(m_loop.carried, {}), you, own_name(room, you));
        if (!plan.lost.empty())
            (void)m_loop.params.events.send(RoomLostEvent{std::exchange(plan.lost, {})});
        return plan;
    }

    // Once the snapshot is the session's room: what the room lacks goes
    // again, in the order made, ahead of anything newer.
    void send_again(RoomResendPlan plan) {
        m_hold_ops = false;
        for (auto& pending : plan.resend) {
            ClientMsg const msg = ClientOp{pending.op};
            queue_msg(msg, std::move(pending));
        }
        drain_ops();
    }

    // An operation on its way to being confirmed. A server that answers
    // nothing at all about some of them cannot grow the list without end:
    // past its bound the oldest is given up and reported.
    void sent(PendingOp op) {
        if (m_unconfirmed.size() == room_unconfirmed_max) {
            (void)m_loop.params.events.send(RoomLostEvent{{{std::move(m_unconfirmed.front().op), true}}});
            m_unconfirmed.pop_front();
            m_loop.reported();
        }
        m_unconfirmed.push_back(std::move(op));
    }

    // The server handles the operations of one member in the order sent: a
    // batch holding our own copy of one of them confirms it, and every one
    // sent before it was handled too (applied, or refused with an error).
    // The batch names its sender by member id; another member's operations
    // never carry what identifies ours, whatever name they are stamped with.
    void confirm(ServerOps const& batch) {
        OwnNames us{m_loop.you, m_loop.params.callsign, {}};
        if (m_room)
            if (auto const member = m_room->members.find(m_loop.you); member != m_room->members.end())
                us.room_name = member->second.name;
        auto sender = BatchSender::Unnamed;
        if (batch.by == m_loop.you)
            sender = BatchSender::Us;
        else if (m_room && m_room->members.contains(batch.by))
            sender = BatchSender::Another;
        for (auto const& applied : batch.ops) {
            auto found = Confirmation::None;
            auto const mine = std::ranges::find_if(m_unconfirmed, [&](PendingOp const& sent) {
                found = answers_operation(sent.op, applied, us, sender);
                return found != Confirmation::None;
            });
            if (mine == m_unconfirmed.end())
                continue;
            if (found == Confirmation::Own)
                m_unconfirmed.erase(m_unconfirmed.begin(), std::next(mine));
            else
                m_unconfirmed.erase(mine);
        }
    }

    // Ends the session at once, without a closing handshake. What it leaves
    // unconfirmed stays with the loop for the next session, which sends
    // again what its snapshot shows the room lacks; a session that ends for
    // good (`for_good`: the server refused the member) reports it instead.
    // Nothing is ever sent again on a guess.
    void finish(SessionOutcome outcome, bool for_good = false) {
        if (m_ended)
            return;
        m_ended = true;
        for (auto* timer : {&m_ping, &m_silence, &m_limit})
            if (*timer)
                (*timer)->cancel();
        m_loop.params.ops.set_waker(nullptr);
        if (m_room)
            m_loop.last_room = std::exchange(m_room, std::nullopt);
        m_spare.reset();
        auto& carried = m_loop.carried;
        for (auto& pending : m_unconfirmed)
            carried.push_back(std::move(pending));
        m_unconfirmed.clear();
        // The texts stay: a write still in flight reads from the front one.
        for (auto& out : m_out) {
            if (out.op)
                carried.push_back(std::move(*out.op));
            out.op.reset();
        }
        std::vector<RoomLostOp> lost;
        if (outcome == SessionOutcome::Reconnect) {
            while (carried.size() > room_unconfirmed_max) {
                lost.push_back({std::move(carried.front().op), carried.front().sent});
                carried.pop_front();
            }
        } else if (for_good) {
            for (auto& pending : carried)
                lost.push_back({std::move(pending.op), pending.sent});
            carried.clear();
        } else {
            // Left or replaced: nobody waits for these any more.
            carried.clear();
        }
        if (!lost.empty())
            (void)m_loop.params.events.send(RoomLostEvent{std::move(lost)});
        beast::error_code ignored;
        m_resolver.cancel();
        auto& socket = beast::get_lowest_layer(*m_ws).socket();
        // Aborted, not closed: what the kernel still holds for a peer that
        // stopped answering is dropped, so that a network that comes back
        // later cannot deliver an operation that the next session has
        // judged lost or sent again.
        socket.set_option(net::socket_base::linger(true, 0), ignored);
        socket.close(ignored);
        auto const connecting = (m_open ? m_opened : m_loop.clock->now()) - m_started;
        Loop& loop = m_loop;
        auto keep = this->shared_from_this();
        net::post(*loop.io, [&loop, keep, outcome, connecting, reached = m_reached] {
            loop.on_session_end(outcome, connecting, reached);
        });
        loop.reported();
    }

    struct Out {
        std::string text;
        std::optional<PendingOp> op;
    };

    Loop& m_loop;
    Target m_target;
    tcp::resolver m_resolver;
    std::unique_ptr<net::ssl::context> m_ssl;
    std::optional<Ws> m_ws;
    beast::flat_buffer m_buffer;
    ClientHello m_hello;
    std::optional<Room> m_room;
    // Equal to m_room when it holds one (see room_session_apply_server_msg).
    std::optional<Room> m_spare;
    std::deque<Out> m_out;
    std::deque<PendingOp> m_unconfirmed;
    std::shared_ptr<RoomTimer> m_ping;
    std::shared_ptr<RoomTimer> m_silence;
    std::shared_ptr<RoomTimer> m_limit;
    std::chrono::milliseconds m_started{0};
    std::chrono::milliseconds m_opened{0};
    std::chrono::milliseconds m_last_heard{0};
    std::chrono::milliseconds m_silence_armed{0};
    bool m_open = false;
    bool m_reached = false;
    bool m_hold_ops = false;
    bool m_ended = false;
};

void Loop::connect() {
    if (!params.events.send(RoomStatusEvent{RoomStatus::Connecting}))
        return end();
    reported();
    auto target = parse_target(params.url);
    if (!target) {
        (void)params.events.send(RoomDisconnectedEvent{"connect: the room address is not a WebSocket URL"});
        return on_session_end(SessionOutcome::Reconnect, std::chrono::milliseconds(0), false);
    }
    if (target->tls)
        m_session = std::make_shared<Session<true>>(*this, std::move(*target));
    else
        m_session = std::make_shared<Session<false>>(*this, std::move(*target));
    m_session->start();
}

} // namespace

namespace {

void run_connect_loop(RoomConnectParams params) {
    std::shared_ptr<net::io_context> io;
    try {
        io = std::make_shared<net::io_context>(1);
    } catch (std::exception const& e) {
        (void)params.events.send(RoomDisconnectedEvent{std::string("runtime: ") + e.what()});
        return;
    }
    try {
        if (params.handoff)
            params.handoff->bind([weak = std::weak_ptr<net::io_context>(io)](std::function<void()> pump) {
                if (auto io = weak.lock())
                    net::post(*io, std::move(pump));
            });
        Loop loop(io, std::move(params));
        loop.start();
        io->run();
    } catch (std::exception const&) {
        // Nothing crosses the thread's edge; dropping the channels tells the pump.
    }
}

} // namespace

void room_socket_thread_main(RoomConnectParams params) {
    auto handoff = params.handoff;
    // The event sender goes with the loop's parameters: the pump then sees its channel end.
    run_connect_loop(std::move(params));
    if (handoff)
        handoff->ended();
}

std::expected<RoomSocketStart, std::string>
room_socket_thread_start(std::string_view service_base, std::string_view code, std::string_view client_id,
                         std::string_view callsign, std::optional<std::string> token,
                         RoomSocketOptions options) {
    auto [op_sender, op_receiver] = make_room_op_channel();
    auto [event_sender, event_receiver] = make_channel<RoomClientEvent>();
    RoomConnectParams params{room_socket_url(service_base, code, client_id, callsign),
                             std::string(client_id),
                             std::string(callsign),
                             std::move(token),
                             std::move(op_receiver),
                             std::move(event_sender),
                             std::move(options),
                             std::make_shared<RoomEventHandoff>()};
    auto start_thread = params.options.start_thread;
    auto handoff = params.handoff;
    auto shared = std::make_shared<RoomConnectParams>(std::move(params));
    std::function<void()> body = [shared] { room_socket_thread_main(std::move(*shared)); };
    if (start_thread) {
        if (auto started = start_thread(std::move(body)); !started)
            return std::unexpected(started.error());
    } else {
        try {
            std::thread(std::move(body)).detach();
        } catch (std::system_error const& e) {
            return std::unexpected(std::string(e.what()));
        }
    }
    return RoomSocketStart{std::move(op_sender), std::move(event_receiver), std::move(handoff)};
}

} // namespace roost
