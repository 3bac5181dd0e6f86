// The room family's entry and the map steps it shares: joining a room from
// the home page, a tool of the map's hotbar and a chip of its context row
// pressed until they read pressed, a room panel opened, the hotbar's state
// logged, a point of the tactical map plane clicked like a player clicks
// it; the room's creator and its passive second client; and the artillery
// scenario of the maps page (a weapon and a target placed, the firing
// solution read, a manual height and a measured muzzle velocity entered, the
// independent ideal-vacuum model shown and its inputs folded away again).

#include "app/qa/qa_evidence.hpp"
#include "app/qa/qa_mode.hpp"
#include "app/qa/qa_pages.hpp"
#include "app/qa/qa_room_signal.hpp"
#include "app/qa/qa_scenarios.hpp"
#include "base/fs.hpp"
#include "base/json_decode.hpp"
#include "base/json_writer.hpp"
#include "base/text.hpp"

#include <array>
#include <fmt/format.h>

namespace roost {

namespace {

using namespace std::chrono_literals;
namespace maps = qa_page::maps;
namespace room = qa_page::room;
namespace home = qa_page::home;

// The callsigns of the two profiles of a room test; the second client is Bravo.
constexpr std::string_view kAlpha = "QA Alpha";
constexpr std::string_view kBravo = "QA Bravo";
// What the driver says in the room's chat.
constexpr std::string_view kChatMessage = "Bravo checking in";

// Yields the quoted literal that the format strings below rely on, which is why they put no quotes
// of their own around such a placeholder. The same literal also serves as the value in CSS
// attribute selectors such as `[data-tool=...]`.
std::string lit(std::string_view text) {
    return qa_literal(text);
}

// Gives a bare expression, not a statement, so it can be polled as it is or negated by putting "!"
// in front, as the creator does when it waits for the unread badge to go.
std::string exists(std::string_view selector) {
    return fmt::format("Boolean(document.querySelector({}))", lit(selector));
}

// Whether the element's trimmed text is `text`.
std::string text_is(std::string_view selector, std::string_view text) {
    // A missing element gives false rather than a script error, so this can be polled before the
    // element is drawn. Only the page's text is trimmed: case, inner spaces and the spaces of
    // `text` itself all count.
    return fmt::format("(() => {{ const el = document.querySelector({}); return Boolean(el && "
                       "el.textContent.trim() === {}); }})()",
                       lit(selector), lit(text));
}

// Succeeds whenever the script call itself succeeds. The value the script returns is dropped, so
// it can't fail the step.
QaStep run(QaWebView& window, std::string const& script) {
    auto reply = qa_run_script(window, script);
    if (!reply)
        return std::unexpected(reply.error());
    return {};
}

// The probe of one point of the plane: its page coordinates as JSON text
// when what lies there is the map itself, else null.
std::string plane_probe(double x, double y) {
    // `x` and `y` are fractions of the plane's box, not pixels: with the box's left edge at 100
    // and a width of 800, 0.45 gives 100 + 360 = 460. The page is asked for the topmost element at
    // that point, so a control or panel lying over the map turns the answer into null. The doubled
    // braces are literal braces for fmt; a single pair is a placeholder.
    return fmt::format(R"JS((() => {{
  const plane = document.querySelector({});
  if (!plane) return null;
  const box = plane.getBoundingClientRect();
  const x = box.left + box.width * {};
  const y = box.top + box.height * {};
  const hit = document.elementFromPoint(x, y);
  if (!hit || !hit.closest({})) return null;
  if (hit.closest('button,input,select,textarea') || hit.closest({})) return null;
  return JSON.stringify({{ x, y }});
}})())JS",
                       lit(maps::plane), x, y, lit(maps::viewport), lit(maps::plane_chrome));
}

// The steps build on each other and run strictly in order; the first that fails ends the scenario
// with its own error. The closing log line is therefore reached only after each earlier step has
// succeeded.
QaStep maps_artillery(QaScenario const& s) {
    auto& w = s.window;
    if (auto plane = qa_wait_for(w, exists(maps::plane), "map plane", 8000ms); !plane)
        return plane;
    qa_pause(w, 600ms);
    // The panel may reach at most one pixel up under the header: with the header's bottom at 64, a
    // panel top of 63.5 passes and 62 does not. Inputs without height are folded away and don't
    // count; the others must start at or below the panel's top. A panel without inputs passes that
    // part.
    if (auto clear = qa_wait_for(w,
                                 fmt::format(R"JS((() => {{
  const panel = document.querySelector({});
  const head = document.querySelector({});
  if (!panel || !head) return false;
  const top = panel.getBoundingClientRect().top;
  if (top < head.getBoundingClientRect().bottom - 1) return false;
  return [...panel.querySelectorAll('input')].every((i) => {{
    const r = i.getBoundingClientRect();
    return r.height <= 0 || r.top >= top;
  }});
}})())JS",
                                             lit(maps::artillery), lit(maps::head)),
                                 "artillery controls clear of header", 3000ms);
        !clear)
        return clear;
    if (auto weapon = qa_click(w, qa_locate_button(maps::artillery, maps::weapon)); !weapon)
        return weapon;
    // The tool has to be picked before its plane click, so button and click come in pairs. The two
    // points asked for lie 0.02 of the width and 0.01 of the height apart: 20 and 8 pixels on a
    // plane of 1000 by 800.
    if (auto placed = place_on_map_plane(w, 0.45, 0.5); !placed)
        return placed;
    if (auto target = qa_click(w, qa_locate_button(maps::artillery, maps::target)); !target)
        return target;
    if (auto placed = place_on_map_plane(w, 0.47, 0.49); !placed)
        return placed;
    // Waits for the solution's grid to exist, which takes both placements; its figures are not
    // compared with anything here.
    if (auto solved = qa_wait_for(w, exists(maps::solution_grid), "artillery solution", 8000ms); !solved)
        return solved;
    // Sets the `open` property instead of clicking, so settings that are already open stay open.
    if (auto opened =
            run(w, fmt::format("(() => {{ const d = document.querySelector({}); if (d) d.open = true; "
                               "return Boolean(d); }})()",
                               lit(maps::terrain_settings)));
        !opened)
        return opened;
    if (auto delta = qa_fill_input(w, maps::delta_z, "25", "change"); !delta)
        return delta;
    if (auto velocity = qa_fill_input(w, maps::velocity, "150", "change"); !velocity)
        return velocity;
    // The click is made by the page's own `click()`, not by a pointer at coordinates, so it does
    // not depend on the element being scrolled into view or uncovered.
    if (auto ticked =
            run(w, fmt::format("(() => {{ const el = document.querySelector({}); if (el) el.click(); "
                               "return Boolean(el); }})()",
                               lit(maps::vacuum)));
        !ticked)
        return ticked;
    // The model's text counts in either of two places: anywhere in the solution panel, or in the
    // parent of any solution grid. The second search also covers a page where the panel is missing
    // or the text stands beside the grid.
    if (auto estimate = qa_wait_for(w,
                                    fmt::format(R"JS((() => {{
  const mark = {};
  const panel = document.querySelector({});
  if (panel && (panel.textContent || '').includes(mark)) return true;
  return [...document.querySelectorAll({})].some((g) => g.parentElement && (g.parentElement.textContent || '').includes(mark));
}})())JS",
                                                lit(maps::vacuum_model), lit(maps::solution_panel),
                                                lit(maps::solution_grid)),
                                    "independent terrain flight estimate", 5000ms);
        !estimate)
        return estimate;
    // Copies the solution's bold texts to a window global as plain strings, so the copy keeps the
    // present values even if the page redraws the figures. The copy is taken before the settings
    // are closed.
    if (auto folded = run(
            w, fmt::format("(() => {{ window.__qaFlatElevation = [...document.querySelectorAll({})]"
                           ".map((el) => el.textContent); const d = document.querySelector({}); if "
                           "(d) d.open = false; return true; }})()",
                           lit(fmt::format("{} strong", maps::solution_grid)), lit(maps::terrain_settings)));
        !folded)
        return folded;
    // Folding must give the map more than 150 pixels of height; exactly 150 still waits. The
    // evidence is staged after this, so it shows the map with its space back.
    if (auto space =
            qa_wait_for(w,
                        fmt::format("(() => {{ const m = document.querySelector({}); return Boolean(m && "
                                    "m.getBoundingClientRect().height > 150); }})()",
                                    lit(maps::tactical_map)),
                        "map space after folding model inputs", 2000ms);
        !space)
        return space;
    if (auto stage = qa_stage_evidence(w, s.request, "maps-artillery-02-terrain-model"); !stage)
        return stage;
    qa_log("QA_CAPTURE terrain-model-ok manual-delta velocity gravity arc flight-estimate");
    return {};
}

} // namespace

// Takes fractions of the plane, as the probe does, and clicks at most once, at the first candidate
// point where the map lies uncovered. The click may thus land 0.06 away from the point asked for,
// so callers can't count on the exact position.
QaStep place_on_map_plane(QaWebView& window, double x, double y) {
    // Tried in this order: the point itself, then up, right, left and down. For (0.45, 0.5) that
    // is (0.45, 0.5), (0.45, 0.44), (0.51, 0.5), (0.39, 0.5) and (0.45, 0.56).
    constexpr std::array<std::pair<double, double>, 5> offsets{
        {{0, 0}, {0, -0.06}, {0.06, 0}, {-0.06, 0}, {0, 0.06}}};
    for (auto [dx, dy] : offsets) {
        auto reply = qa_run_script(window, plane_probe(x + dx, y + dy));
        // A failed script call ends the step at once, unlike an obstructed point, which only moves
        // on to the next offset.
        if (!reply)
            return std::unexpected(reply.error());
        // The probe's null carries no numeric `x` and `y`, so it ends in the `continue` below. The
        // pointers stay null unless the reply is an object, and are checked before they are read.
        auto point = qa_reply_json(*reply);
        auto const* px = point && point->is_object() ? point->find("x") : nullptr;
        auto const* py = point && point->is_object() ? point->find("y") : nullptr;
        if (!px || !py || !px->is_number() || !py->is_number())
            continue;
        double const at_x = px->as_number().as_double();
        double const at_y = py->as_number().as_double();
        // The pointer is moved to the spot without a button first, so the page sees it arrive
        // before the press. Press and release use the same coordinates, which makes them a click
        // and not a drag.
        if (auto moved = qa_dispatch_pointer(window, "mouseMoved", at_x, at_y, QaButton::None); !moved)
            return moved;
        for (auto type : {"mousePressed", "mouseReleased"})
            if (auto sent = qa_dispatch_pointer(window, type, at_x, at_y, QaButton::Left); !sent)
                return sent;
        qa_pause(window, 260ms);
        return {};
    }
    return std::unexpected(std::string("map plane placement point was obstructed by stage chrome"));
}

// The waits rise in strength: the route shows only that the page has changed, the status text that
// the room is connected. With 6, 30 and 30 seconds they allow up to 66 seconds, apart from the
// filling and clicking.
QaStep join_room_from_home(QaWebView& window, std::string_view code) {
    if (auto form = qa_wait_for(window, exists(room::home_input), "home room form", 6000ms); !form)
        return form;
    if (auto filled = qa_fill_input(window, room::home_input, code, "input"); !filled)
        return filled;
    if (auto joined = qa_click(window, qa_locate_button(room::home_actions, room::join)); !joined)
        return joined;
    if (auto routed = qa_wait_for(window, fmt::format("location.hash === {}", lit(room::route)),
                                  "room route after join", 30000ms);
        !routed)
        return routed;
    return qa_wait_for(window, text_is(room::status, room::connected), "room connected", 30000ms);
}

// Without a code any shown code will do, but its element must still exist. Route, visible
// connected status and code are tested in one script, so they have to hold at the same moment and
// not merely one after the other.
QaStep qa_wait_room_entered(QaWebView& window, std::optional<std::string_view> code, std::string_view label) {
    // The code is compared in the page and never comes back: a run whose
    // room code is not to be captured keeps it out of the log.
    auto const entered =
        fmt::format(R"JS((() => {{
  if (location.hash !== {}) return false;
  const status = document.querySelector({});
  const shown = document.querySelector({});
  const code = {};
  return Boolean(status && shown) && status.textContent.trim() === {} && {}(status) === 'shown' &&
    (code === null || shown.textContent.trim() === code);
}})())JS",
                    lit(room::route), lit(room::status), lit(room::code),
                    code ? lit(*code) : std::string("null"), lit(room::connected), qa_placement_function());
    return qa_wait_for(window, entered, label, 30000ms);
}

QaStep select_map_tool(QaWebView& window, std::string_view tool) {
    auto selector = fmt::format("{} {}[data-tool={}]", room::hotbar, room::tool, lit(tool));
    qa_pause(window, 200ms);
    return qa_click_toggle(window, selector, fmt::format("{} tool selected", tool));
}

// `kind` plays two parts: it names the chip's data attribute and the hotbar tool that brings up
// the chips. A kind of "marker" looks for `[data-marker=...]` and, when that is missing, selects
// the tool "marker".
QaStep select_tool_chip(QaWebView& window, std::string_view kind, std::string_view value) {
    auto selector = fmt::format("{}[data-{}={}]", room::chip, kind, lit(value));
    auto presence = exists(selector);
    auto present_label = fmt::format("{} chips present", kind);
    // If the chip is already there the tool is not pressed again. Otherwise the state is logged
    // before the tool changes it, and the chip gets three more seconds to appear.
    if (auto present = qa_wait_for(window, presence, present_label, 2000ms); !present) {
        log_stage_state(window, "set_chip-missing");
        if (auto tool = select_map_tool(window, kind); !tool)
            return tool;
        if (auto again = qa_wait_for(window, presence, present_label, 3000ms); !again)
            return again;
    }
    // Makes at most three attempts. After the first and second failure the tool is selected again
    // and the chip awaited, so the next press finds a present chip; after the third the press's
    // own error is returned. The loop has no other end, so the test for 3 must stay.
    for (int attempt = 1;; ++attempt) {
        auto pressed = qa_click_toggle(window, selector, fmt::format("{} {} chip selected", kind, value));
        if (pressed)
            return pressed;
        log_stage_state(window, attempt < 3 ? "set_chip-retry" : "set_chip");
        if (attempt == 3)
            return pressed;
        if (auto tool = select_map_tool(window, kind); !tool)
            return tool;
        if (auto again = qa_wait_for(window, presence, present_label, 3000ms); !again)
            return again;
    }
}

// Purely diagnostic: it returns nothing and logs its own failure, so it can't replace the error of
// the step that called it. In the list "m:" marks a marker chip, "r:" any other, and a trailing
// "*" a pressed one. With no tool pressed the `tool` key is left out altogether.
void log_stage_state(QaWebView& window, std::string_view tag) {
    auto reply =
        qa_run_script(window, fmt::format(R"JS((() => {{
  const out = {{}};
  const pressed = document.querySelector({} + ' ' + {} + '[aria-pressed="true"]');
  if (pressed) out.tool = pressed.getAttribute('data-tool');
  out.chips = [...document.querySelectorAll({})].map((c) =>
    (c.hasAttribute('data-marker') ? 'm:' + c.getAttribute('data-marker') : 'r:' + c.getAttribute('data-request')) +
    (c.getAttribute('aria-pressed') === 'true' ? '*' : ''));
  const ctx = document.querySelector({});
  out.ctxHidden = ctx ? ctx.hidden : null;
  out.ctxChildren = ctx ? ctx.children.length : null;
  const active = document.activeElement;
  out.active = active ? active.tagName + '.' + active.className : null;
  out.hash = location.hash;
  const hotbar = document.querySelector({});
  out.readOnly = Boolean(hotbar && hotbar.classList.contains({}));
  return JSON.stringify(out);
}})())JS",
                                          lit(room::hotbar), lit(room::tool), lit(room::chip),
                                          lit(room::context), lit(room::hotbar), lit(room::read_only)));
    if (!reply) {
        qa_log(fmt::format("QA_CAPTURE stage-state {}: unavailable ({})", tag, reply.error()));
        return;
    }
    // The logged text is shortened to a limit of 600, so a long list of chips may end in JSON that
    // is cut off and no longer parses.
    qa_log(fmt::format("QA_CAPTURE stage-state {}: {}", tag, utf8_prefix(qa_reply_text(*reply), 600)));
}

QaStep open_room_panel(QaWebView& window, std::string const& trigger, std::string_view panel,
                       std::string_view name) {
    auto open = fmt::format("!(document.querySelector({})?.hidden ?? true)", lit(panel));
    auto now = qa_run_script(window, open);
    if (!now)
        return std::unexpected(now.error());
    // A panel that is already open gets no click at all.
    if (qa_reply_is_true(*now))
        return {};
    auto label = fmt::format("{} panel open", name);
    if (auto clicked = qa_click(window, trigger); !clicked)
        return clicked;
    // The first wait's error is deliberately not returned: the trigger gets a second click, and
    // the outcome of the second wait is final. Together the waits last up to 6.5 seconds.
    if (auto shown = qa_wait_for(window, open, label, 2500ms); shown)
        return shown;
    if (auto clicked = qa_click(window, trigger); !clicked)
        return clicked;
    return qa_wait_for(window, open, label, 4000ms);
}

namespace {

// Whether a downloaded plan is a room plan of `mode` with drawings.
bool room_export_fits(json::Value const& plan, std::string_view mode) {
    // Each lookup is checked for presence and type before its value is read, so any JSON can be
    // passed in. `shapes` must be an object with at least one entry; `{}` or an array fails, so
    // something has to be drawn before the export.
    if (!plan.is_object())
        return false;
    auto const* kind = plan.find("kind");
    auto const* got = plan.find("mode");
    auto const* room_value = plan.find("room");
    auto const* shapes = room_value && room_value->is_object() ? room_value->find("shapes") : nullptr;
    return kind && kind->is_string() && kind->as_string() == "tarnock-room-plan" && got && got->is_string() &&
           got->as_string() == mode && shapes && shapes->is_object() && !shapes->as_object().empty();
}

// 16 << 20 is 16,777,216, that is 16 MiB.
constexpr std::uint64_t kRoomExportBound = 16 << 20;

} // namespace

QaStep check_room_export(QaWebView& window, std::string_view mode) {
    // Comes before anything is set or clicked, so with any other profile neither the download
    // folder nor the page is touched.
    if (!qa_owned_temp_profile())
        return std::unexpected(std::string("export QA requires a disposable profile"));
    // Each mode downloads into its own folder. The first readable JSON file there decides the
    // result, so an export of another mode lying beside it would fail the check.
    auto downloads = qa_evidence_folder(fmt::format("downloads-{}", mode));
    if (!downloads)
        return std::unexpected(downloads.error());
    // The folder must be set before the export button is clicked, or the file could land elsewhere
    // and the loop below would never find it.
    if (auto set = window.set_download_folder(*downloads, QaWait{4000ms, "download folder setup timed out"});
        !set)
        return set;
    if (auto clicked = qa_click(window, qa_locate_selector(room::export_button)); !clicked)
        return clicked;
    auto& clock = window.clock();
    auto const start = clock.now();
    auto const cap = clock.cap(8000ms);
    while (true) {
        if (clock.now() - start >= cap)
            return std::unexpected(fmt::format("{} room export did not download to the QA profile", mode));
        std::error_code listing;
        // The folder is listed afresh on each round, so a file that appears or is completed later
        // is still found.
        std::filesystem::directory_iterator entries(*downloads, listing);
        if (listing)
            return std::unexpected(listing.message());
        for (auto const& entry : entries) {
            // `extension()` gives only the last suffix, so a name such as "plan.json.tmp" is
            // passed over.
            if (entry.path().extension() != ".json")
                continue;
            // A file that can't be read or parsed may still be in the middle of its download, so
            // it is skipped and tried again next round, until time runs out. A file that parses
            // but doesn't fit is final and fails at once.
            auto bytes = read_file_bounded(entry.path(), kRoomExportBound);
            if (!bytes)
                continue;
            auto plan = json::decode_text<json::Value>(*bytes);
            if (!plan)
                continue;
            if (!room_export_fits(*plan, mode))
                return std::unexpected(
                    std::string("downloaded room export has the wrong schema, mode, or empty plan"));
            auto evidence = qa_evidence_folder();
            if (!evidence)
                return std::unexpected(evidence.error());
            // Keeps the bytes as they were downloaded, not the parsed plan written out again, so
            // the evidence is the export itself.
            if (auto kept = qa_write_file(*evidence / fmt::format("room-{}-export.json", mode), *bytes);
                !kept)
                return kept;
            qa_log(fmt::format("QA_CAPTURE export-ok mode={}", mode));
            return {};
        }
        clock.sleep(100ms);
    }
}

// Adds one delivered request to a replay export and leaves the rest of the plan's content in
// place. A missing `room` or `requests` is created empty; one of the wrong type is an error and is
// not overwritten.
std::expected<std::string, std::string> room_import_document(std::string_view replay_export) {
    auto plan = json::decode_text<json::Value>(replay_export);
    if (!plan)
        return std::unexpected(plan.error().to_string());
    if (!plan->is_object())
        return std::unexpected(std::string("the replay export is not a JSON object"));
    auto& top = plan->as_object();
    auto* room_value = top.find("room");
    // The pointer refers to the value now held inside `top`. Nothing may be added to `top` after
    // this while the pointer is in use; the later insertions go into the nested objects only.
    if (!room_value)
        room_value = &top.set("room", json::Value(json::Object{}));
    if (!room_value->is_object())
        return std::unexpected(std::string("the replay export's room is not a JSON object"));
    auto* requests = room_value->as_object().find("requests");
    if (!requests)
        requests = &room_value->as_object().set("requests", json::Value(json::Object{}));
    if (!requests->is_object())
        return std::unexpected(std::string("the replay export's room requests are not a JSON object"));
    json::Object seeded;
    // The id is the same string as the key under which the request is stored below; change both
    // together.
    seeded.set("id", json::Value("request-qa"));
    seeded.set("kind", json::Value("ammo"));
    seeded.set("at", json::Value(json::Array{json::Value(0.3), json::Value(0.3)}));
    seeded.set("status", json::Value("delivered"));
    seeded.set("note", json::Value("Imported request reopens"));
    requests->as_object().set("request-qa", json::Value(std::move(seeded)));
    return json::to_string(*plan);
}

// The names are sorted, so the order on the page doesn't matter: "QA Alpha" comes before "QA
// Bravo". Exactly two entries are required, so a third client or a callsign listed twice fails. It
// is a self-contained expression, since the creator also embeds it in a larger condition.
std::string room_roster_condition() {
    return fmt::format(R"JS((() => {{
  const names = [...document.querySelectorAll({})].map((el) => (el.textContent || '').trim()).sort();
  return names.length === 2 && names[0] === {} && names[1] === {};
}})())JS",
                       lit(room::members), lit(kAlpha), lit(kBravo));
}

namespace {

// The second client's way in, shared by the passive joiner and the driver:
// the code from the launch, the room joined from the home page, both
// clients on the roster, the handshake with the creator when there is a
// signal file. Answers the code.
std::expected<std::string, std::string> join_second_client(QaScenario const& s, bool drive) {
    auto code = qa_env_text("TARNOCKROOST_QA_ROOM_CODE");
    if (!code)
        return std::unexpected(std::string("TARNOCKROOST_QA_ROOM_CODE is required"));
    auto& w = s.window;
    if (auto joined = join_room_from_home(w, *code); !joined)
        return std::unexpected(joined.error());
    if (auto roster = qa_wait_for(w, room_roster_condition(), "exact two-client roster after join", 12000ms);
        !roster)
        return std::unexpected(roster.error());
    // Without a signal file the roster alone has to do. The driver writes both tokens and waits
    // for none; the passive client waits for "create-ready", answers "join-ready", then waits for
    // "drive-started". The creator waits for the last two in the same order, so the names must
    // match on both sides.
    if (auto signal = room_signal_path()) {
        auto& clock = w.clock();
        if (drive) {
            for (auto token : {"join-ready", "drive-started"})
                if (auto wrote = write_room_signal(clock, *signal, token); !wrote)
                    return std::unexpected(wrote.error());
        } else {
            if (auto ready = wait_room_signal(clock, *signal, "create-ready", 30000ms); !ready)
                return std::unexpected(ready.error());
            if (auto wrote = write_room_signal(clock, *signal, "join-ready"); !wrote)
                return std::unexpected(wrote.error());
            if (auto started = wait_room_signal(clock, *signal, "drive-started", 30000ms); !started)
                return std::unexpected(started.error());
        }
    }
    qa_pause(w, 800ms);
    return std::move(*code);
}

QaStep room_join(QaScenario const& s) {
    auto joined = join_second_client(s, false);
    if (!joined)
        return std::unexpected(joined.error());
    return {};
}

// The driving second client: joined, then the whole drive.
QaStep room_join_and_drive(QaScenario const& s) {
    auto code = join_second_client(s, true);
    if (!code)
        return std::unexpected(code.error());
    return run_room_drive(s, *code);
}

// The creator: makes the room, leaves its code in room-code.txt, and waits
// (each wait up to the hold) for the other client to join and for the
// driver's work to arrive: the shared annotations, "QA Bravo" in command
// view, its chat message; with a signal file it also sees the driver's
// request arrive unread and marks it read.
QaStep room_create(QaScenario const& s) {
    auto& w = s.window;
    auto& clock = w.clock();
    auto const signal = room_signal_path();
    // Clears tokens left by an earlier run, which would otherwise satisfy the waits below too
    // soon. It must happen before any token of this run is written. The error is ignored because a
    // file that doesn't exist is a normal case.
    if (signal) {
        std::error_code ignored;
        std::filesystem::remove(*signal, ignored);
    }
    if (auto form =
            qa_wait_for(w, exists(fmt::format("{} button", room::home_actions)), "home room form", 6000ms);
        !form)
        return form;
    if (auto created = qa_click(w, qa_locate_button(room::home_actions, home::create_room)); !created)
        return created;
    if (auto routed = qa_wait_for(w, fmt::format("location.hash === {}", lit(room::route)),
                                  "room route after create", 12000ms);
        !routed)
        return routed;
    // A missing element gives an empty text, so the length test below simply keeps waiting instead
    // of failing on null.
    auto const code_text =
        fmt::format("(document.querySelector({})?.textContent ?? '').trim()", lit(room::code));
    // Waits for all six characters before the code is read, so a placeholder of another length or
    // a half-drawn code never reaches room-code.txt. The spread counts whole characters rather
    // than UTF-16 units.
    if (auto shown = qa_wait_for(w, fmt::format("[...{}].length === 6", code_text), "room code", 12000ms);
        !shown)
        return shown;
    auto code = qa_run_script(w, code_text);
    if (!code)
        return std::unexpected(code.error());
    auto evidence = qa_evidence_folder();
    if (!evidence)
        return std::unexpected(evidence.error());
    if (auto kept = qa_write_file(*evidence / "room-code.txt", trim_white_space(qa_reply_text(*code))); !kept)
        return kept;
    qa_pause(w, 800ms);
    if (auto stage = qa_stage_evidence(w, s.request, "room-create-01-created"); !stage)
        return stage;
    auto const hold = room_hold_ms();

    if (signal) {
        // The creator announces itself only once it reads connected, so a client waiting for
        // "create-ready" knows that the room is up.
        if (auto connected = qa_wait_for(w, text_is(room::status, room::connected),
                                         "creator room connected before handshake", 12000ms);
            !connected)
            return connected;
        if (auto wrote = write_room_signal(clock, *signal, "create-ready"); !wrote)
            return wrote;
        // Each token gets the full hold, so the two waits together can last twice as long.
        for (auto token : {"join-ready", "drive-started"})
            if (auto seen = wait_room_signal(clock, *signal, token, hold); !seen)
                return seen;
    }
    auto const roster = room_roster_condition();
    if (auto joined = qa_wait_for(w, roster, "exact two-client roster", hold); !joined)
        return joined;
    qa_pause(w, 600ms);
    if (auto stage = qa_stage_evidence(w, s.request, "room-create-02-joined"); !stage)
        return stage;

    if (signal) {
        // The order matters here: the badge has to be seen and captured before the click marks it
        // read, and the answering token is written only after the badge has gone and that state is
        // captured too.
        if (auto placed = wait_room_signal(clock, *signal, "request-placed", hold); !placed)
            return placed;
        if (auto badge =
                qa_wait_for(w, exists(room::unread_request), "personal unread request badge", 8000ms);
            !badge)
            return badge;
        if (auto stage = qa_stage_evidence(w, s.request, "room-create-02-request-unread"); !stage)
            return stage;
        if (auto clicked = qa_click(w, qa_locate_selector(room::mark_read)); !clicked)
            return clicked;
        if (auto seen =
                qa_wait_for(w, "!" + exists(room::unread_request), "request badge marked seen", 8000ms);
            !seen)
            return seen;
        if (auto stage = qa_stage_evidence(w, s.request, "room-create-02-request-seen"); !stage)
            return stage;
        if (auto wrote = write_room_signal(clock, *signal, "request-unread-seen"); !wrote)
            return wrote;
    }

    // One script tests everything, so the feed, roster, view and chat must all agree at the same
    // moment. At least five feed events are needed. The command view is matched as a
    // case-insensitive pattern in the title of the very member entry that contains Bravo's
    // callsign; another member's title doesn't count.
    auto const converged =
        fmt::format(R"JS((() => {{
  if (document.querySelectorAll({}).length < 5) return false;
  if (!{}) return false;
  const view = new RegExp({}, 'i');
  const members = [...document.querySelectorAll({})];
  if (!members.some((m) => (m.textContent || '').includes({}) && view.test(m.title || ''))) return false;
  return [...document.querySelectorAll({})].some((c) => (c.textContent || '').includes({}));
}})())JS",
                    lit(room::feed_event), roster, lit(room::command_view), lit(room::members), lit(kBravo),
                    lit(room::chat_item), lit(kChatMessage));
    if (auto done = qa_wait_for(w, converged, "converged roster, squad view, annotations, and chat", hold);
        !done)
        return done;
    qa_pause(w, 400ms);
    if (auto stage = qa_stage_evidence(w, s.request, "room-create-03-converged"); !stage)
        return stage;
    if (signal) {
        // The creator stays in the room until the other side reports "done", and a moment longer,
        // so the room doesn't lose it while the other side is still at work.
        if (auto done = wait_room_signal(clock, *signal, "done", hold); !done)
            return done;
        qa_pause(w, 1500ms);
    }
    return {};
}

} // namespace

// The evidence folder is tried first, so a run that can't store its results fails before the
// window is touched. Names are compared exactly, and an unknown one is an error, not a silent
// success.
QaStep run_room_scenario(QaScenario const& s) {
    if (auto folder = qa_evidence_folder(); !folder)
        return std::unexpected(folder.error());
    if (s.name == "room-join")
        return room_join(s);
    if (s.name == "room-create")
        return room_create(s);
    if (s.name == "maps-artillery")
        return maps_artillery(s);
    if (s.name == "room-drive")
        return room_join_and_drive(s);
    return std::unexpected(std::string("unknown room scenario"));
}

} // namespace roost
