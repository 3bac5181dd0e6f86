#include "app/rooms/room_commands.hpp"

#include "app/account/auth_services.hpp"
#include "app/events.hpp"
#include "app/overlay/overlay_room.hpp"
#include "app/rooms/room_tools_commands.hpp"
#include "app/settings/settings.hpp"
#include "base/http.hpp"
#include "base/json_decode.hpp"
#include "base/json_writer.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "desktop-core/rooms/room_core.hpp"
#include "desktop-core/rooms/room_json.hpp"
#include "desktop-core/rooms/room_socket.hpp"
#include "desktop-core/service_account.hpp"

#include <atomic>
#include <mutex>
#include <optional>
#include <shared_mutex>

namespace roost {

namespace {

using namespace std::chrono_literals;

std::atomic<std::size_t> g_pumps{0};

// The room work of one shell that runs outside the commands: the pumps of its
// connections, on the connections' own threads, which the runtime's end
// does not wait for. Each pump reaches the shell only under the gate's
// shared lock and while the work has not ended; `room_work_end` ends it
// under the exclusive lock, so a publication still under way is finished
// before it returns and none starts after.
struct RoomWork {
    std::shared_mutex gate;
    bool ended = false;
};

std::shared_ptr<RoomWork> room_work_of(Shell& app) {
    if (auto work = app.states().find<RoomWork>())
        return work;
    // Two first comers: the registry keeps the one that came first.
    (void)app.manage(std::make_shared<RoomWork>());
    return app.states().find<RoomWork>();
}

CommandError room_error(std::string_view code, std::string_view message, bool retryable = false) {
    CommandError error = command_error_new(code, message);
    error.retryable = retryable;
    return error;
}

std::optional<RoomRef> wanted_room_ref(RoomState const& room) {
    if (!room.code)
        return std::nullopt;
    return RoomRef{*room.code, room.room ? room.room->team : std::string("Room"), "command"};
}

std::expected<std::shared_ptr<DesktopState>, CommandError> desktop_of(Shell& app) {
    auto desktop = app.states().find<DesktopState>();
    if (!desktop)
        return std::unexpected(command_error_new("state_unavailable", "Desktop state is unavailable."));
    return desktop;
}

http::ClientOptions room_http_options(Shell& app) {
    http::ClientOptions options = auth_services(app).service_http;
    options.connect_timeout = 10s;
    options.total_timeout = 30s;
    options.redirects = http::RedirectPolicy::none();
    return options;
}

std::string service_url(DesktopState const& desktop, std::string_view path) {
    std::string_view base = desktop.service_base();
    while (!base.empty() && base.back() == '/')
        base.remove_suffix(1);
    return std::string(base) + std::string(path);
}

std::expected<RoomView, CommandError> enter_room(Shell& app, RoomConnected connected) {
    spawn_room_client(app, connected.view.generation, std::move(connected.events),
                      std::move(connected.handoff));
    return publish_room_state(app, true);
}

std::expected<ExpectedGenerations, CommandError> read_generations(DesktopState& desktop) {
    auto core = TRY(desktop.lock_desktop_core_now());
    return ExpectedGenerations{core->account_generation, core->room.generation};
}

std::string respond(std::expected<RoomView, CommandError> const& result) {
    return room_view_to_response(*result);
}

CommandResult answer(std::expected<RoomView, CommandError> result) {
    if (!result)
        return std::unexpected(Rejection(result.error()));
    return respond(result);
}

CommandResult answer(std::expected<std::string, CommandError> result) {
    if (!result)
        return std::unexpected(Rejection(result.error()));
    return std::move(*result);
}

// A room connection's own publications. A view that says the same as the
// last one beside the room (the connection's state, a message such as an
// action it lost, a plan import's outcome, the room's code) brings only a
// newer room: the next view may stand in for it, in a page still taking in
// an earlier one, and in the program itself, where a busy room's events
// come faster than views of the whole room can be written. One that says
// something new reaches every page as it stood.
struct PumpPublications {
    explicit PumpPublications(std::uint64_t generation_) : generation(generation_) {}

    std::uint64_t const generation;
    // What the last view said beside the room; read and written under the
    // desktop core's lock.
    std::optional<RoomState> head;
    // A view of the newest room waits for the room tools' worker.
    std::atomic<bool> waiting{false};

    static RoomState head_of(RoomState const& state) {
        RoomState now;
        now.state = state.state;
        now.failed_plan_import = state.failed_plan_import;
        now.last_plan_import = state.last_plan_import;
        now.code = state.code;
        now.you = state.you;
        now.message = state.message;
        now.generation = state.generation;
        return now;
    }
    // Whether a publication of `state` would only bring a newer room.
    [[nodiscard]] bool only_room_changed(RoomState const& state) const {
        return head && *head == head_of(state);
    }
};

// How a pump's publication goes out.
enum class PumpPublication {
    // More of the connection's events are queued: a view that only brings a
    // newer room is left to the one after the next event.
    MoreFollow,
    // The last queued event: a view that only brings a newer room is written
    // by the room tools' worker (which writes the room tools view after it),
    // once, from the newest room when it runs.
    Last,
    // The worker's: now.
    Now,
    // An event that reports something (an action the connection lost, a
    // refusal): now, and kept for every page even when it says what the
    // last one said, as each report is one of its own.
    Report,
};

bool publish_later(Shell& app, std::shared_ptr<PumpPublications> const& pumped);

// The publication, handing the caller the view (`view`) or the text the
// pages got (`text`) when it asks for them. The state is read in place under
// the lock: a busy room's publications copy the room only for a caller that
// keeps the view. `pumped`: a room connection's own publications.
std::expected<void, CommandError> publish(Shell& app, bool strict, RoomView* view, std::string* text,
                                          std::shared_ptr<PumpPublications> const* pumped = nullptr,
                                          PumpPublication how = PumpPublication::Now) {
    auto desktop = TRY(desktop_of(app));
    std::optional<std::string> write_failure;
    std::uint64_t settings_revision = 0;
    {
        auto core = TRY(desktop->lock_desktop_core_now());
        std::optional<RoomRef> wanted = wanted_room_ref(core->room);
        if (auto settings_state = app.states().find<SettingsState>()) {
            auto settings = settings_state->lock();
            if (!settings) {
                if (strict)
                    return std::unexpected(
                        command_error_new("settings_unavailable", "Settings are temporarily unavailable."));
            } else if ((**settings).room != wanted) {
                Settings copy = **settings;
                copy.room = wanted;
                if (auto saved = save_settings_file(copy); saved) {
                    **settings = std::move(copy);
                } else {
                    write_failure = saved.error().message();
                    settings_revision = (**settings).revision;
                }
            }
        }
        RoomState const& state = core->room;
        // A left or replaced connection's pump says nothing more.
        if (pumped && state.generation != (*pumped)->generation)
            return {};
        bool const only_room =
            pumped && how != PumpPublication::Report && (*pumped)->only_room_changed(state);
        if (only_room && (how == PumpPublication::MoreFollow ||
                          (how == PumpPublication::Last && publish_later(app, *pumped))))
            return {};
        if (pumped)
            (*pumped)->head = PumpPublications::head_of(state);
        overlay_sync_room(app, state, desktop->service_base());
        std::string payload = room_view_to_response(state);
        if (view)
            *view = room_view(state);
        if (text)
            *text = payload;
        // The shell carries the emission to the pages on its UI thread.
        if (only_room)
            (void)emit_latest_text_event(app, event_names::kRoom, std::move(payload));
        else
            (void)emit_text_event(app, event_names::kRoom, std::move(payload));
    }
    room_tools_emit_spawn(app);
    if (write_failure) {
        append_app_log("room state could not be saved: " + *write_failure);
        (void)emit_settings_warning(app, "Room state could not be saved.", settings_revision);
    }
    return {};
}

bool publish_later(Shell& app, std::shared_ptr<PumpPublications> const& pumped) {
    auto worker = app.states().find<RoomToolsPublisher>();
    if (!worker)
        return false;
    if (pumped->waiting.exchange(true))
        return true;
    worker->post([&app, pumped] {
        pumped->waiting = false;
        (void)publish(app, false, nullptr, nullptr, &pumped, PumpPublication::Now);
    });
    return true;
}

// The room event pump of one connection. It runs on the connection's thread
// each time the connection has reported, and takes in everything queued.
class RoomPump {
public:
    RoomPump(Shell& app, std::shared_ptr<RoomWork> work, std::shared_ptr<DesktopState> desktop,
             std::uint64_t generation, Receiver<RoomClientEvent> events)
        : m_app(app), m_work(std::move(work)), m_desktop(std::move(desktop)), m_generation(generation),
          m_events(std::move(events)), m_published(std::make_shared<PumpPublications>(generation)) {}

    // A busy room's events come faster than views of the whole room can be
    // written: of a run of queued events that only change the room, only the
    // last one's view is published, with the room as all of them left it,
    // and that one by the room tools' worker, so the connection goes on
    // taking in events meanwhile (PumpPublication).
    void run() {
        std::lock_guard lock(m_mutex);
        std::optional<RoomClientEvent> next;
        while (m_events) {
            std::shared_lock open(m_work->gate);
            if (m_work->ended) {
                // The shell is ending: what the connection reports from now
                // on reaches nobody, and the connection learns so when it
                // next reports.
                end();
                return;
            }
            if (!next)
                next = take();
            if (!next)
                break;
            auto event = std::move(*next);
            next.reset();
            if (auto const* gone = std::get_if<RoomDisconnectedEvent>(&event))
                append_app_log("room client error: " + gone->message);
            // The event keeps what the state gave up until the view is out.
            auto changed = take_room_client_event(*m_desktop, m_generation, event);
            if (!changed) {
                // What is still queued is never applied; the connection
                // learns that nobody listens when it next reports.
                end();
                return;
            }
            bool const report = std::holds_alternative<RoomErrorEvent>(event);
            next = take();
            if (*changed)
                (void)publish(m_app, false, nullptr, nullptr, &m_published,
                              report ? PumpPublication::Report
                              : next ? PumpPublication::MoreFollow
                                     : PumpPublication::Last);
        }
        if (m_ended_queue)
            end();
    }

private:
    // The next queued event, if any; the connection's end is noted.
    std::optional<RoomClientEvent> take() {
        if (!m_events)
            return std::nullopt;
        auto event = m_events->try_receive();
        if (!event) {
            m_ended_queue = event.error() != ReceiveError::Empty;
            return std::nullopt;
        }
        return std::move(*event);
    }

    void end() {
        m_events.reset();
        m_ended_queue = false;
        // The state holds the connection's sender, and the connection this
        // pump: an ended pump lets the state go.
        m_desktop.reset();
        --g_pumps;
    }

    std::mutex m_mutex;
    Shell& m_app;
    std::shared_ptr<RoomWork> m_work;
    std::shared_ptr<DesktopState> m_desktop;
    std::uint64_t m_generation;
    std::optional<Receiver<RoomClientEvent>> m_events;
    bool m_ended_queue = false;
    std::shared_ptr<PumpPublications> m_published;
};

} // namespace

std::expected<RoomView, CommandError> publish_room_state(Shell& app, bool strict) {
    RoomView view;
    TRY(publish(app, strict, &view, nullptr));
    return view;
}

std::expected<std::string, CommandError> publish_room_state_text(Shell& app, bool strict) {
    std::string text;
    TRY(publish(app, strict, nullptr, &text));
    return text;
}

void spawn_room_client(Shell& app, std::uint64_t generation, Receiver<RoomClientEvent> events,
                       std::shared_ptr<RoomEventHandoff> handoff) {
    auto desktop = app.states().find<DesktopState>();
    if (!desktop || !handoff)
        return;
    auto work = room_work_of(app);
    bool ended = false;
    {
        std::shared_lock open(work->gate);
        ended = work->ended;
    }
    if (ended) {
        // A create or join that ends after the shell's end: its connection
        // closes at once.
        if (auto core = desktop->lock_desktop_core_now(); core && (*core)->room.generation == generation)
            (*core)->room_sender.reset();
        return;
    }
    ++g_pumps;
    auto pump =
        std::make_shared<RoomPump>(app, std::move(work), std::move(desktop), generation, std::move(events));
    handoff->attach([pump] { pump->run(); });
}

void room_work_end(Shell& app) {
    auto work = room_work_of(app);
    {
        std::unique_lock closing(work->gate);
        work->ended = true;
    }
    // The live connection closes; its pump ends when it sees the close.
    if (auto desktop = app.states().find<DesktopState>())
        if (auto core = desktop->lock_desktop_core_now())
            (*core)->room_sender.reset();
}

std::size_t room_pumps_running() {
    return g_pumps.load();
}

std::expected<RoomView, CommandError> room_create(Shell& app, std::string_view team_arg,
                                                  std::optional<MapName> map, std::string_view callsign) {
    auto desktop = TRY(desktop_of(app));
    auto run = [&]() -> std::expected<RoomConnected, CommandError> {
        std::string_view const team = trim_white_space(team_arg);
        std::size_t const team_chars = utf8_scalar_count(team);
        if (team_chars == 0 || team_chars > 48)
            return std::unexpected(room_error("invalid_team", "Unit name must be 1–48 characters."));
        // Checked before the request, so that a bad callsign makes no room
        // on the service that nobody enters.
        std::size_t const callsign_chars = utf8_scalar_count(trim_white_space(callsign));
        if (callsign_chars == 0 || callsign_chars > room_callsign_max_chars)
            return std::unexpected(room_error("invalid_callsign", "Callsign must be 1–32 characters."));
        ExpectedGenerations const expected = TRY(read_generations(*desktop));

        std::string body;
        json::Writer w(body);
        w.begin_object();
        if (map)
            w.member("map", room_word(*map));
        else
            w.member_null("map");
        w.member("team", team);
        w.end_object();

        CommandError const failed = room_error("room_create_failed", "The room could not be created.", true);
        auto client = http::Client::create(room_http_options(app));
        if (!client)
            return std::unexpected(failed);
        auto response = (*client)->send(http::Request::with_json(
            http::Method::Post, service_url(*desktop, "/api/rooms"), std::move(body)));
        if (!response || !response->is_success())
            return std::unexpected(failed);
        auto created = json::decode_text<json::Value>(response->body);
        if (!created || !created->is_object() || !created->find("code") ||
            !created->find("code")->is_string())
            return std::unexpected(failed);
        return core_room_connect(*desktop, created->find("code")->as_string(), callsign, expected);
    };
    auto connected = run();
    if (!connected) {
        append_app_log("room create command error: " + connected.error().code + " " +
                       connected.error().message);
        return std::unexpected(connected.error());
    }
    return enter_room(app, std::move(*connected));
}

std::expected<RoomView, CommandError> room_join(Shell& app, std::string_view code_arg,
                                                std::string_view callsign) {
    auto desktop = TRY(desktop_of(app));
    auto code = room_normalise_code(code_arg);
    if (!code)
        return std::unexpected(room_error("invalid_room_code", "Enter the six-character room code."));
    // A join that ends after a sign-in or sign-out belongs to nobody.
    ExpectedGenerations expected = TRY(read_generations(*desktop));

    CommandError const unavailable =
        room_error("room_info_unavailable", "The room service could not be reached. Try again.", true);
    CommandError const not_found = room_error("room_not_found", "No room with that code.");
    auto client = http::Client::create(room_http_options(app));
    if (!client)
        return std::unexpected(unavailable);
    auto response = (*client)->send(
        http::Request::get(service_url(*desktop, "/api/rooms/" + room_url_encode_component(*code))));
    if (!response)
        return std::unexpected(unavailable);
    if (response->status == 404)
        return std::unexpected(not_found);
    if (!response->is_success())
        return std::unexpected(unavailable);
    auto info = json::decode_text<json::Value>(response->body);
    if (!info || !info->is_object())
        return std::unexpected(unavailable);
    bool exists = false;
    for (auto const& [key, value] : info->as_object()) {
        if (key == "exists") {
            if (!value.is_bool())
                return std::unexpected(unavailable);
            exists = value.as_bool();
        } else if (key == "team") {
            if (!value.is_null() && !value.is_string())
                return std::unexpected(unavailable);
        } else if (key == "map") {
            if (!value.is_null() && (!value.is_string() || !room_json_decode_map_name(value)))
                return std::unexpected(unavailable);
        } else if (key == "members") {
            if (!json::decode_value<std::uint32_t>(value))
                return std::unexpected(unavailable);
        } else if (key == "locked") {
            if (!value.is_bool())
                return std::unexpected(unavailable);
        }
    }
    if (!exists)
        return std::unexpected(not_found);
    return enter_room(app, TRY(core_room_connect(*desktop, *code, callsign,
                                                 ExpectedGenerations{expected.account, std::nullopt})));
}

void register_room_commands(Dispatcher& dispatcher) {
    dispatcher.add("roost_room_create", [](CommandArgs& args) -> CommandResult {
        (void)TRY(args.state<DesktopState>("state"));
        auto team = TRY(args.required<std::string>("team"));
        auto map_value = TRY(args.optional<json::Value>("map"));
        std::optional<MapName> map;
        if (map_value) {
            auto word = map_value->is_string() ? room_json_decode_map_name(*map_value)
                                               : std::expected<MapName, json::Error>(std::unexpect);
            if (!word)
                return std::unexpected(Rejection::text(fmt::format(
                    "invalid args `map` for command `{}`: expected one of `zesty`, `bakurani`, `ozeti`",
                    args.command())));
            map = *word;
        }
        auto callsign = TRY(args.required<std::string>("callsign"));
        return answer(room_create(args.app(), team, map, callsign));
    });
    dispatcher.add("roost_room_join", [](CommandArgs& args) -> CommandResult {
        (void)TRY(args.state<DesktopState>("state"));
        auto code = TRY(args.required<std::string>("code"));
        auto callsign = TRY(args.required<std::string>("callsign"));
        return answer(room_join(args.app(), code, callsign));
    });
    dispatcher.add("roost_room_apply", [](CommandArgs& args) -> CommandResult {
        auto state = TRY(args.state<DesktopState>("state"));
        auto op = TRY(args.required_with("op", room_json_read_op));
        auto sent = core_room_send(*state, std::nullopt, std::move(op));
        if (!sent)
            return std::unexpected(Rejection(sent.error()));
        return answer(publish_room_state_text(args.app(), true));
    });
    dispatcher.add("roost_room_apply_scoped", [](CommandArgs& args) -> CommandResult {
        auto state = TRY(args.state<DesktopState>("state"));
        auto account = TRY(args.required<std::uint64_t>("expectedAccountGeneration"));
        auto room = TRY(args.required<std::uint64_t>("expectedRoomGeneration"));
        auto op = TRY(args.required_with("op", room_json_read_op));
        auto sent = core_room_send(*state, ExpectedGenerations{account, room}, std::move(op));
        if (!sent)
            return std::unexpected(Rejection(sent.error()));
        return answer(publish_room_state_text(args.app(), true));
    });
    dispatcher.add("roost_room_leave", [](CommandArgs& args) -> CommandResult {
        auto state = TRY(args.state<DesktopState>("state"));
        auto left = core_room_leave(*state, std::nullopt);
        if (!left)
            return std::unexpected(Rejection(left.error()));
        return answer(publish_room_state_text(args.app(), true));
    });
    dispatcher.add("roost_room_leave_scoped", [](CommandArgs& args) -> CommandResult {
        auto state = TRY(args.state<DesktopState>("state"));
        auto account = TRY(args.required<std::uint64_t>("expectedAccountGeneration"));
        auto room = TRY(args.required<std::uint64_t>("expectedRoomGeneration"));
        auto left = core_room_leave(*state, ExpectedGenerations{account, room});
        if (!left)
            return std::unexpected(Rejection(left.error()));
        return answer(publish_room_state_text(args.app(), true));
    });
    dispatcher.add("roost_room_snapshot", [](CommandArgs& args) -> CommandResult {
        auto state = TRY(args.state<DesktopState>("state"));
        return answer(core_room_snapshot(*state));
    });
}

} // namespace roost
