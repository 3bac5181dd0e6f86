// The web page over an evening, in the real web view (the program's real
// start and main window, a private Xvfb), against the stand-in service, the
// web process measured from /proc by the program's process itself:
//
//  - RouteSwitchMemory: one tour of every route (21 switches), back on Home, a
//    collection (`collect` below), the web processes' private memory (USS)
//    and PSS; then 1,000 more switches, Home, a collection and the same
//    figures. uss_ratio: the second USS over the first (goal at most 1.1);
//    kept_KiB_per_switch: what each switch kept; stored_growth_KiB: what
//    WebKit's files of the page's storage (local storage and its journal)
//    grew by meanwhile. The bare_... figures are the same tour in the same
//    run on a bare web view with none of the program's code, whose page
//    swaps in a fresh copy of one of two static subtrees of a few hundred
//    nodes at each switch, under the program's style sheets (bare_tour.hpp):
//    what the engine itself keeps, the floor to set the program's against.
//
//  - RouteSwitchBare/<case>: the bare page's tour alone, with one thing a
//    page might do at each switch (a custom property in an inline style, in
//    a rule, a plain inline width) besides the floor (`static`).
//
//  - RouteSwitchPair/<a>_<b>: the same between two routes alone, 20 switches
//    and then 300, a figure after a collection every 50: which page keeps
//    what (kept_KiB_per_switch is the slope through those figures).
//
//  - BusyRoom: the page on Bastion in a room of 5,000 shapes that another
//    member, in this benchmark's process, fills first. The other member moves
//    one of the room's markers 100 times a second for 60 s, then adds one
//    last marker. Each marker it adds carries the wall-clock time it was sent
//    in its label; the page notes when the frame that shows it was painted.
//    last_op_ms: that time for the burst's last marker; single_op_ms: the same
//    for one marker added to the quiet room before the burst (the baseline,
//    same run); last_op_ratio: the two (goal: last_op_ms within 1 s).
//    peak_uss_ratio: the web processes' largest USS while the burst runs
//    (sampled every 250 ms) over their USS at rest in the full room before
//    it, the lowest of 5 s after a collection (goal at most 2).
//
//  - OneOpASecond: the page on Bastion in a room of 30 shapes; the web
//    processes' processor time over 20 s at rest, then over 20 s while the
//    other member moves a marker once a second. cpu_ratio: the second over
//    the first (goal at most 2); beside it the memory those 20 s added, and
//    op_cpu_ms: the processor time one operation added. The engine's floor
//    for one visible change a second, in the same run: a bare window (one
//    WebKit view of the same size on a page with no code of ours) at rest
//    for 20 s, then for 20 s given one small box a second that fades in as
//    a new marker does (bare_cpu_ratio, bare_change_cpu_ms), then for 20 s
//    given one move of a box a second, a change of one frame as the
//    operations here are (bare_move_cpu_ms).
//
//  - Keystrokes: 20 keys typed (the editor's own insertion, as a key does it)
//    into Home's callsign field, then into the Armory's search, one every
//    150 ms, each followed by its painted frame; the web processes'
//    processor time for the 20 keys less that of 20 quiet steps of the same
//    length on the same page first (the baseline, same run). home_key_ms,
//    armory_key_ms: per key; home_to_armory: the two; home_scene: how far
//    Home's scene came (2 drawn in 3-D, 1 the picture alone), and
//    field_over_scene whether the field's box lies over the scene's.
//    Before them, Home's first visit after the start as a fast typist meets
//    it, 20 keys into the callsign one every 60 ms from the moment the field
//    is there: first_visit_block_ms, the longest the page's main thread kept
//    a timer waiting until the scene had settled and 3 s more;
//    first_visit_key_late_ms, the latest the page took a key; the same for a
//    later visit (later_visit_*, the baseline, same run).
//
//  - FirstVisitRealKeys: real keys and a real click, as the X server sends
//    them to the main window (xdotool): the pointer onto Home's callsign, 12
//    keys 40 ms apart from the moment the field is there, then a click on
//    the room name beside it. WebKit's UI process gives the page the next
//    key only once it has taken the last, and mouse events apart from keys,
//    so keys a busy page has not taken yet land in the field clicked.
//    first_keys_in_callsign / first_keys_in_room_name: where the keys of the
//    first visit landed; later_*: the same on a later visit; bare_*: the
//    same on a page of two bare fields (the baseline, same run).
//
// `collect`: collections of the page's JavaScript objects, each seen to
// have run by a weak reference it cleared (a page has no way to ask for
// one). The route rows run the web process with every collection a full
// one (JavaScriptCore's `useGenerationalGC` off): left generational, a page
// that was left lives on in the old generation, of which nothing in these
// runs ever starts a collection, and the figures would be of garbage.

#include "../support/app_in_child.hpp"
#include "../support/web_process.hpp"
#include "app/dispatcher.hpp"
#include "app/lib.hpp"
#include "app/rooms/room_commands.hpp"
#include "app/rooms/room_tools_commands.hpp"
#include "bare_tour.hpp"
#include "base/json_decode.hpp"
#include "base/try.hpp"
#include "desktop-core/rooms/room_core.hpp"
#include "desktop-core/rooms/room_json.hpp"
#include "shell/headless_shell.hpp"
#include "support/dev_service.hpp"

#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <gtk/gtk.h>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <webkit2/webkit2.h>

namespace {

using namespace std::chrono_literals;
using roost::bench::number_after;

// Shared by the page scripts: waits, a painted frame, the collection and the
// web processes' figures.
constexpr char const* kHelpers = R"JS(
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const painted = () => new Promise((r) => requestAnimationFrame(() => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => r(Date.now());
    channel.port2.postMessage(0);
  }));
  // Until an object made for it is gone, twice over: what the first
  // collection left of the page's own garbage, the second takes.
  const collect = async () => {
    let junk = null;
    for (let round = 0; round < 2; round += 1) {
      const gone = new WeakRef({});
      for (let i = 0; i < 5000 && gone.deref() !== undefined; i += 1) {
        for (let j = 0; j < 20000; j += 1) junk = { j, junk: j % 64 ? junk : null };
        await sleep(0);
      }
    }
    junk = null;
    await sleep(1000);
  };
  const figures = () => window.__ROOST__.invoke('bench_web_process');
  // The figures at rest after a collection: the lowest of 5 s of samples, as
  // the engine gives back what the collection freed (and the collection's
  // own garbage) only over the seconds after it.
  const settled = async () => {
    await collect();
    let lowest = await figures();
    for (let i = 0; i < 20; i += 1) {
      await sleep(250);
      const now = await figures();
      if (now.ussKib < lowest.ussKib) lowest = now;
    }
    return lowest;
  };
  for (let i = 0; i < 600 && !document.querySelector('.v2-shell'); i += 1) await sleep(50);
)JS";

// ROUTES: the routes switched between in turn, the first where the page
// settles; MORE: the switches after the first round.
constexpr char const* kTourScript = R"JS(
  const routes = ROUTES;
  const shown = (route) => document.querySelector('.v2-shell')?.dataset.route === route &&
    document.querySelector('main.v2-stage > .v2-route-host, main.v2-stage > section.v2-error-state');
  const open = async (route) => {
    location.hash = `#/${route}`;
    for (let i = 0; i < 400 && !shown(route); i += 1) await sleep(25);
  };
  let switches = 0;
  const step = async (route) => {
    await open(route);
    switches += 1;
  };
  const settle = async () => {
    await open(routes[0]);
    await sleep(2000);
    await collect();
    return { ...(await figures()), ...(await window.__ROOST__.invoke('bench_storage')) };
  };
  const round = async (count) => {
    const before = switches;
    for (let i = 0; switches - before < count; i += 1) await step(routes[(i + 1) % routes.length]);
  };
  if (routes[0] !== 'home') await open(routes[0]);
  await sleep(2000);
  const start = await figures();
  await round(Math.max(routes.length, 20));
  const first = await settle();
  const firstSwitches = switches;
  // The figure after a collection every so many switches along the way.
  const steps = [];
  for (let done = 0; STEP > 0 && done + STEP < MORE; done += STEP) {
    await round(STEP);
    steps.push([switches, (await settle()).ussKib]);
  }
  await round(MORE - (STEP > 0 ? STEP * steps.length : 0));
  const after = await settle();
  steps.push([switches, after.ussKib]);
  return { start, first, firstSwitches, after, switches, steps };
)JS";

constexpr char const* kKeysScript = R"JS(
  const shown = (route) => document.querySelector('.v2-shell')?.dataset.route === route &&
    document.querySelector('main.v2-stage > .v2-route-host');
  const callsign = () => document.querySelector('.v2-route-host .v2-home input[name="callsign"]');
  const sceneState = () => document.querySelector('.v2-route-host .v2-home-scene')?.dataset.scene ?? 'none';
  // 2: drawn in 3-D, 1: the picture alone, 0: not yet.
  const sceneCode = (state) => ({ drawn: 2, picture: 1 })[state] ?? 0;
  // A visit to Home as it comes: from now until its scene has settled and
  // 3 s more, the longest the page left a timer waiting (a block of its
  // main thread), and a fast typist's 20 keys into the callsign, one every
  // 60 ms from the moment the field is there: how late the page took each.
  const visit = async () => {
    const startState = sceneState();
    let longest = 0;
    let last = performance.now();
    let ticking = true;
    const tick = () => {
      const now = performance.now();
      longest = Math.max(longest, now - last);
      last = now;
      if (ticking) setTimeout(tick, 0);
    };
    setTimeout(tick, 0);
    for (let i = 0; i < 2000 && !callsign(); i += 1) await new Promise((r) => setTimeout(r, 2));
    const field = callsign();
    let keyLate = -1;
    let lastKeyLate = -1;
    if (field) {
      field.focus();
      const t0 = performance.now();
      for (let i = 0; i < 20; i += 1) {
        await new Promise((r) => setTimeout(r, Math.max(0, t0 + i * 60 - performance.now())));
        const late = performance.now() - (t0 + i * 60);
        keyLate = Math.max(keyLate, late);
        lastKeyLate = late;
        const key = 'abcdefghijklmnopqrst'[i];
        field.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }));
        document.execCommand('insertText', false, key);
      }
      field.value = '';
    }
    for (let i = 0; i < 600 && !['drawn', 'picture', 'none'].includes(sceneState()); i += 1) await sleep(25);
    await sleep(3000);
    ticking = false;
    return { startScene: sceneCode(startState), endScene: sceneCode(sceneState()), longest, keyLate, lastKeyLate };
  };
  const first = await visit();
  const open = async (route) => {
    location.hash = `#/${route}`;
    for (let i = 0; i < 400 && !shown(route); i += 1) await sleep(25);
  };
  await open('armory');
  await sleep(1000);
  location.hash = '#/home';
  const again = await visit();
  // Processor seconds of 20 steps: a key into `field` (or none), its frame.
  const steps = async (field, typing) => {
    field.focus();
    const before = await figures();
    for (let i = 0; i < 20; i += 1) {
      if (typing) document.execCommand('insertText', false, 'abcdefghijklmnopqrst'[i]);
      await painted();
      await sleep(150);
    }
    const after = await figures();
    return after.cpuSeconds - before.cpuSeconds;
  };
  const typed = async (route, selector) => {
    await open(route);
    await sleep(3000);
    const field = document.querySelector(selector);
    if (!field) return { quiet: -1, keys: -1 };
    const quiet = await steps(field, false);
    const keys = await steps(field, true);
    return { quiet, keys };
  };
  const home = await typed('home', 'input[name="callsign"]');
  const scene = document.querySelector('.v2-home-scene')?.getBoundingClientRect();
  const box = callsign()?.getBoundingClientRect();
  const fieldOverScene = Number(Boolean(scene && box && box.right > scene.left && box.left < scene.right &&
    box.bottom > scene.top && box.top < scene.bottom));
  const homeScene = sceneCode(sceneState());
  const armory = await typed('armory', 'input[aria-label="Search Armory"]');
  return { first, again, home, armory, fieldOverScene, homeScene };
)JS";

// Real keys into Home's callsign at the first visit, as the X server sends
// them, then a real click on the room name beside it: which field each key
// landed in.
constexpr char const* kRealKeysScript = R"JS(
  const field = (name) => document.querySelector(`.v2-route-host .v2-home input[name="${name}"]`);
  const centre = (element) => {
    const box = element.getBoundingClientRect();
    return { x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2) };
  };
  const keys = 'abcdefghijkl';
  // From the moment Home's callsign is there: the keys, the click, then
  // until the page has taken everything it was sent.
  const typeThenClick = async (first = () => field('callsign'), second = () => field('unitName')) => {
    for (let i = 0; i < 4000 && !first(); i += 1) await new Promise((r) => setTimeout(r, 2));
    const callsign = first();
    const room = second();
    if (!callsign || !room) return { typed: -1 };
    callsign.value = '';
    room.value = '';
    callsign.focus();
    let clicked = 0;
    room.addEventListener('mousedown', () => { clicked = 1; });
    await window.__ROOST__.invoke('bench_type_then_click', { keys, from: centre(callsign), to: centre(room) });
    for (let i = 0; i < 400 && !(clicked && callsign.value.length + room.value.length >= keys.length); i += 1) await sleep(25);
    await sleep(1000);
    return { typed: keys.length, inCallsign: callsign.value.length, inRoom: room.value.length, clicked };
  };
  const first = await typeThenClick();
  location.hash = '#/armory';
  await sleep(3000);
  location.hash = '#/home';
  await sleep(3000);
  const later = await typeThenClick();
  // The least page that takes the same keys and click: two bare fields.
  for (const sheet of document.querySelectorAll('link[rel="stylesheet"], style')) sheet.remove();
  const bare = [document.createElement('input'), document.createElement('input')];
  document.body.replaceChildren(...bare);
  await sleep(1000);
  const bareFields = await typeThenClick(() => bare[0], () => bare[1]);
  return { first, later, bare: bareFields };
)JS";

// The page joins the room CODE on Bastion and waits for its SHAPES shapes.
constexpr char const* kRoomJoin = R"JS(
  const say = (text) => window.__ROOST__.invoke('roost_room_apply', { op: { op: 'chat', text } });
  await window.__ROOST__.invoke('roost_room_join', { code: 'CODE', callsign: 'Page' });
  location.hash = '#/room';
  for (let i = 0; i < 2400 && document.querySelectorAll('[data-shape-id]').length < SHAPES; i += 1) await sleep(50);
  const drawn = document.querySelectorAll('[data-shape-id]').length;
  // When the first view that holds each timed marker reached the page.
  const arrived = {};
  // The room views the page was given, and the size of one of them.
  let views = 0;
  let viewChars = 0;
  // And of the room tools' views (the timeline beside the room), the
  // largest of every tenth.
  let toolViews = 0;
  let toolChars = 0;
  await window.__ROOST__.listen('roost://room-tools', (e) => {
    if (toolViews++ % 10 === 0) toolChars = Math.max(toolChars, JSON.stringify(e.payload).length);
  });
  await window.__ROOST__.listen('roost://room', (e) => {
    views += 1;
    if (!viewChars && e.payload?.room) viewChars = JSON.stringify(e.payload).length;
    for (const id of ['single', 'last']) if (!arrived[id] && e.payload?.room?.shapes?.[id]) arrived[id] = Date.now();
  });
  await sleep(3000);
  // Resolves with the time the frame that shows marker `id` was painted, and
  // the time its sender put in its label.
  const shownAt = (id, bound) => new Promise((resolve) => {
    const find = () => document.querySelector(`[data-shape-id="${id}"]`);
    const done = async () => {
      watch.disconnect();
      clearTimeout(timer);
      const sent = Number(find().textContent.replace(/^t/, ''));
      resolve({ shown: await painted(), sent });
    };
    const watch = new MutationObserver(() => { if (find()) done(); });
    const timer = setTimeout(() => { watch.disconnect(); resolve({ shown: -1, sent: 0 }); }, bound);
    watch.observe(document.body, { childList: true, subtree: true });
    if (find()) done();
  });
)JS";

constexpr char const* kBusyScript = R"JS(
  const resting = await settled();
  const single = shownAt('single', 60000);
  await say('go:single');
  const one = await single;
  await sleep(2000);
  await window.__ROOST__.invoke('bench_peak_reset');
  const last = shownAt('last', 900000);
  const viewsBefore = views;
  const toolViewsBefore = toolViews;
  await say('go:burst');
  const end = await last;
  const peak = await window.__ROOST__.invoke('bench_peak');
  const burstViews = views - viewsBefore;
  const burstToolViews = toolViews - toolViewsBefore;
  await sleep(2000);
  const after = await figures();
  return { drawn, resting, singleMs: one.shown - one.sent, lastMs: end.shown > 0 ? end.shown - end.sent : -1,
    singleArrivedMs: arrived.single - one.sent, lastArrivedMs: arrived.last ? arrived.last - end.sent : -1, peak, after,
    burstViews, viewChars, burstToolViews, toolChars };
)JS";

constexpr char const* kSlowScript = R"JS(
  await sleep(5000);
  const rest0 = await figures();
  await sleep(20000);
  const rest1 = await figures();
  const first = shownAt('slow-1', 60000);
  await say('go:slow');
  await first;
  const busy0 = await figures();
  await sleep(20000);
  const busy1 = await figures();
  await say('go:stop');
  return { drawn, rest0, rest1, busy0, busy1 };
)JS";

// The other member of the room: a core behind a headless shell in this
// process, without settings of its own. Its operations go to the room
// without the view of the whole room a page's command answers with, so
// that it can send a hundred a second however large the room is; its own
// publications are written on a worker, as the program's are.
struct Member {
    roost::HeadlessShell shell;
    roost::AsyncRuntime runtime{roost::AsyncRuntime::Sizes{3, 1}};
    roost::Dispatcher dispatcher{runtime, roost::DispatcherOptions{}};
    std::shared_ptr<roost::DesktopState> desktop;
    std::shared_ptr<roost::RoomToolsPublisher> worker = std::make_shared<roost::RoomToolsPublisher>(
        [this](std::move_only_function<void()> task) { runtime.spawn(std::move(task)); });
    std::mutex mutex;
    std::condition_variable changed;
    std::string last_view;
    int puts{0};

    explicit Member(std::string const& base) {
        roost::DesktopStartInput input;
        input.client_id = "BENCHSND";
        input.service_base = base;
        desktop = std::shared_ptr<roost::DesktopState>(MUST(roost::DesktopState::create(input)));
        shell.manage(desktop);
        shell.manage(worker);
        shell.set_invoke_handler(dispatcher.invoke_handler());
        roost::register_room_commands(dispatcher);
        shell.listen("roost://room", [this](std::string_view text) {
            {
                std::lock_guard lock(mutex);
                last_view.assign(text);
            }
            changed.notify_all();
        });
    }
    ~Member() {
        (void)call("roost_room_leave");
        runtime.join();
    }

    std::string call(std::string const& command, std::string const& args = "{}") {
        auto reply = shell.wait_reply(shell.invoke(command, args), 30s);
        shell.clear_events();
        return reply && reply->kind == roost::ReplyKind::Resolve ? reply->body : std::string();
    }

    // Waits (at most `bound`) until the newest room view holds `needle`.
    bool wait_view(std::string const& needle, std::chrono::seconds bound = 60s) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, bound, [&] { return last_view.find(needle) != std::string::npos; });
    }

    void put(std::string const& shape) {
        auto value =
            roost::json::decode_text<roost::json::Value>(R"({"op":"shape.put","shape":)" + shape + "}");
        if (!value)
            return;
        roost::json::ValueDecoder decoder(*value);
        if (auto op = roost::room_json_read_op(decoder))
            (void)roost::core_room_send(*desktop, std::nullopt, std::move(*op));
        // The headless shell keeps every emission for a test to read; the
        // member reads none, and a burst's views would fill gigabytes.
        if (++puts % 50 == 0)
            shell.clear_events();
    }
};

long long now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Shape `i` of a full room, as bench_bastion builds it.
std::string room_shape(int i, double shift = 0) {
    double const x = (i % 50) / 50.0 + 0.01 + shift;
    double const y = (i / 50 % 40) / 40.0 + 0.01;
    std::string const id = fmt::format("b{}", i);
    switch (i % 5) {
    case 0:
        return fmt::format(
            R"({{"id":"{}","kind":"line","pts":[[{},{}],[{},{}]],"color":"#efb74c","width":3,"by":"Bench","ts":{}}})",
            id, x, y, x + 0.015, y + 0.01, i);
    case 1:
        return fmt::format(
            R"({{"id":"{}","kind":"arrow","pts":[[{},{}],[{},{}]],"color":"#efb74c","width":3,"by":"Bench","ts":{}}})",
            id, x, y, x + 0.015, y + 0.01, i);
    case 2:
        return fmt::format(
            R"({{"id":"{}","kind":"danger","pts":[[{},{}],[{},{}],[{},{}]],"color":"#d66a48","by":"Bench","ts":{}}})",
            id, x, y, x + 0.01, y, x + 0.01, y + 0.01, i);
    case 3:
        return fmt::format(
            R"({{"id":"{}","kind":"marker","at":[{},{}],"marker":"rally","label":"M{}","by":"Bench","ts":{}}})",
            id, x, y, i, i);
    default:
        return fmt::format(
            R"({{"id":"{}","kind":"text","at":[{},{}],"text":"note {}","color":"#f5e8c9","by":"Bench","ts":{}}})",
            id, x, y, i, i);
    }
}

std::string timed_marker(std::string const& id) {
    return fmt::format(
        R"({{"id":"{}","kind":"marker","at":[0.5,0.5],"marker":"fob","label":"t{}","by":"Bench","ts":{}}})",
        id, now_ms(), now_ms());
}

// A room with `shapes` shapes, made by the member; answers its code.
std::string fill_room(Member& member, int shapes) {
    auto created =
        member.call("roost_room_create", R"({"team":"Bench","map":"bakurani","callsign":"Sender"})");
    auto view = roost::json::decode_text<roost::json::Value>(created);
    if (!view || !view->find("code") || !member.wait_view(R"("state":"online")"))
        return {};
    std::string const code = view->find("code")->as_string();
    for (int i = 0; i < shapes; ++i) {
        member.put(room_shape(i));
        // A few hundred at a time, so the connection's queue stays short.
        if (i % 250 == 249 && !member.wait_view(fmt::format(R"("id":"b{}")", i)))
            return {};
    }
    if (!member.wait_view(fmt::format(R"("id":"b{}")", shapes - 1)))
        return {};
    return code;
}

// The web processes' largest USS since the last reset, sampled in the child.
// With it, how many web processes the figure was the sum of (the resting
// figure's count should be the same: one page, one process).
struct PeakSampler {
    std::mutex mutex;
    long peak{0};
    int processes{0};
    std::atomic<bool> stop{false};
    std::thread thread{[this] {
        while (!stop) {
            auto const figures = roost::bench::web_process_figures();
            {
                std::lock_guard lock(mutex);
                if (figures.uss_kib > peak) {
                    peak = figures.uss_kib;
                    processes = figures.processes;
                }
            }
            std::this_thread::sleep_for(250ms);
        }
    }};
    void reset() {
        std::lock_guard lock(mutex);
        peak = 0;
        processes = 0;
    }
    std::string json() {
        std::lock_guard lock(mutex);
        return fmt::format(R"({{"ussKib":{},"processes":{}}})", peak, processes);
    }
    ~PeakSampler() {
        stop = true;
        thread.join();
    }
};

// In the child: the bytes of the pages' local storage, its journal and
// shared memory file with it, in WebKit's folder for them under the web
// view's data folder.
long long stored_bytes() {
    char const* folder = std::getenv("WEBVIEW2_USER_DATA_FOLDER");
    std::error_code error;
    long long bytes = 0;
    if (!folder)
        return -1;
    for (auto it = std::filesystem::recursive_directory_iterator(
             std::filesystem::path(folder) / "localstorage", error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
        if (it->is_regular_file(error))
            bytes += static_cast<long long>(it->file_size(error));
    return bytes;
}

// The output of a shell command line.
std::string shell_output(std::string const& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe))
            out += buffer;
        ::pclose(pipe);
    }
    return out;
}

// For the page's `bench_type_then_click` ({keys, from: {x, y}, to: {x, y}}
// in page coordinates): the pointer onto `from`, the keys typed 40 ms
// apart, then a click on `to`, sent by the X server to the main window as a
// user's would be; answered once all are sent, from a thread of its own.
void type_then_click(std::string const& payload, roost::Responder responder) {
    auto const at = payload.find("\"keys\":\"");
    std::string keys;
    if (at != std::string::npos)
        for (auto i = at + 8; i < payload.size() && std::isalnum(static_cast<unsigned char>(payload[i])); ++i)
            keys.push_back(payload[i]);
    int const from_x = int(number_after(payload, "x", "from"));
    int const from_y = int(number_after(payload, "y", "from"));
    int const to_x = int(number_after(payload, "x", "to"));
    int const to_y = int(number_after(payload, "y", "to"));
    std::thread([=, responder = std::move(responder)]() mutable {
        std::string window =
            shell_output("xdotool search --onlyvisible --name '^TARNOCK ROOST$' | head -n 1");
        while (!window.empty() && (window.back() == '\n' || window.back() == ' '))
            window.pop_back();
        auto const geometry = shell_output("xdotool getwindowgeometry --shell " + window);
        auto value = [&](char const* key) {
            auto const found = geometry.find(key);
            return found == std::string::npos ? 0 : std::atoi(geometry.c_str() + found + std::strlen(key));
        };
        int const x = value("X="), y = value("Y=");
        shell_output(fmt::format(
            "xdotool mousemove {} {} && xdotool type --delay 40 '{}' && xdotool mousemove {} {} click 1",
            x + from_x, y + from_y, keys, x + to_x, y + to_y));
        responder.resolve(fmt::format(R"({{"window":"{}","x":{},"y":{}}})", window, x, y));
    }).detach();
}

// In the child: the program with the page script and the benchmark's own commands.
[[noreturn]] void child(int out_fd, std::string const& service, std::string const& name, std::string script) {
    auto dir = roost::bench::use_private_folders(name);
    std::filesystem::create_directories(dir / "data");
    std::ofstream(dir / "data" / "settings.json") << fmt::format(
        R"({{"cid":"BenchPge","wsBase":"ws{}","nativeSettingsImported":true}})", service.substr(4));
    ::setenv("TARNOCKROOST_QA_INTEL_ORIGIN", service.c_str(), 1);
    static PeakSampler sampler;
    roost::bench::run_app_with_page_script(
        out_fd, dir, std::move(script), name.c_str(), [](roost::Shell& shell, roost::Dispatcher& dispatcher) {
            auto inner = roost::bench::web_process_command(dispatcher.invoke_handler());
            shell.set_invoke_handler(
                [inner = std::move(inner)](roost::Shell& s, roost::InvokeCall& call) mutable {
                    if (call.command == "bench_storage") {
                        call.responder.resolve(fmt::format(R"({{"storageBytes":{}}})", stored_bytes()));
                        return true;
                    }
                    if (call.command == "bench_type_then_click") {
                        type_then_click(call.payload, std::move(call.responder));
                        return true;
                    }
                    if (call.command == "bench_peak_reset") {
                        sampler.reset();
                        call.responder.resolve("null");
                        return true;
                    }
                    if (call.command == "bench_peak") {
                        call.responder.resolve(sampler.json());
                        return true;
                    }
                    return inner(s, call);
                });
        });
}

// Forks the child and, while it runs, lets `meanwhile` act as the other
// member (it is told through `ended` once the page has reported); answers
// what the page reported.
std::optional<std::string> run_page(unsigned alarm_seconds, std::string const& service,
                                    std::string const& name, std::string const& script,
                                    std::function<void(std::atomic<bool> const&)> const& meanwhile = {}) {
    std::atomic<bool> ended{false};
    std::thread member;
    if (meanwhile)
        member = std::thread([&] { meanwhile(ended); });
    auto text =
        roost::bench::run_forked(alarm_seconds, [&](int out_fd) { child(out_fd, service, name, script); });
    ended = true;
    if (member.joinable())
        member.join();
    return text;
}

// Waits until the member's newest view holds `needle`, or the page has ended.
bool wait_for_page(Member& member, std::string const& needle, std::atomic<bool> const& ended) {
    while (!ended)
        if (member.wait_view(needle, 1s))
            return true;
    return false;
}

std::string script_for_room(char const* body, std::string const& code, int shapes) {
    std::string join = kRoomJoin;
    join.replace(join.find("CODE"), 4, code);
    join.replace(join.find("SHAPES"), 6, std::to_string(shapes));
    return std::string(kHelpers) + join + body;
}

double mib(double kib) {
    return kib / 1024.0;
}

// Runs `script` in the page once per iteration against a service with the
// demo's people and squads; answers the last run's report, or nothing (the
// benchmark is skipped) when `reported` finds it wanting.
std::optional<std::string> run_demo_page(benchmark::State& state, unsigned alarm_seconds, char const* name,
                                         std::string const& script, bool (*reported)(std::string const&),
                                         char const* silent) {
    auto service =
        roost::test::DevServiceProcess::start({.extra_args = {"--demo-social", "--sample-squads"}});
    if (!service) {
        state.SkipWithError(service.error().c_str());
        return std::nullopt;
    }
    std::string result;
    for (auto _ : state) {
        auto text = run_page(alarm_seconds, service->http_base(), name, std::string(kHelpers) + script);
        if (!text || !reported(*text)) {
            state.SkipWithError(silent);
            return std::nullopt;
        }
        result = *text;
        state.SetIterationTime(1);
    }
    return result;
}

// The tour's script over `routes` (a JavaScript array) with `more` switches
// after the first round.
std::string tour_script(std::string const& routes, int more, int step = 0) {
    std::string script = kTourScript;
    script.replace(script.find("ROUTES"), 6, routes);
    for (auto at = script.find("MORE"); at != std::string::npos; at = script.find("MORE"))
        script.replace(at, 4, std::to_string(more));
    for (auto at = script.find("STEP"); at != std::string::npos; at = script.find("STEP"))
        script.replace(at, 4, std::to_string(step));
    return script;
}

bool tour_reported(std::string const& text) {
    return number_after(text, "ussKib", "after") > 0;
}

// The memory counters of a tour's report, each name after `prefix`.
void report_tour(benchmark::State& state, std::string const& prefix, std::string const& result) {
    auto counter = [&](char const* name) -> benchmark::Counter& { return state.counters[prefix + name]; };
    double const first = number_after(result, "ussKib", "first");
    double const after = number_after(result, "ussKib", "after");
    double const first_switches = number_after(result, "firstSwitches");
    counter("start_uss_MiB") = mib(number_after(result, "ussKib", "start"));
    counter("first_uss_MiB") = mib(first);
    counter("after_uss_MiB") = mib(after);
    counter("uss_ratio") = after / first;
    counter("first_pss_MiB") = mib(number_after(result, "pssKib", "first"));
    counter("after_pss_MiB") = mib(number_after(result, "pssKib", "after"));
    counter("pss_ratio") = number_after(result, "pssKib", "after") / number_after(result, "pssKib", "first");
    // What each switch keeps: the least-squares slope of the figures taken
    // along the way (one collection's luck moves a single figure a lot).
    auto report_json = roost::json::decode_text<roost::json::Value>(result);
    auto const* steps = report_json ? report_json->find("steps") : nullptr;
    std::vector<std::pair<double, double>> points{{first_switches, first}};
    if (steps && steps->is_array())
        for (auto const& point : steps->as_array())
            if (point.is_array() && point.as_array().size() == 2)
                points.emplace_back(point.as_array()[0].as_number().as_double(),
                                    point.as_array()[1].as_number().as_double());
    if (points.size() >= 2) {
        double sx = 0, sy = 0, sxx = 0, sxy = 0;
        for (auto [x, y] : points) {
            sx += x;
            sy += y;
            sxx += x * x;
            sxy += x * y;
        }
        double const n = double(points.size());
        counter("kept_KiB_per_switch") = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    }
}

// `with_bare`: the same script on the bare page too, in the same run, its
// counters named bare_... (the engine's floor).
void report_route_memory(benchmark::State& state, char const* name, std::string const& script,
                         bool with_bare = false) {
    ::setenv("JSC_useGenerationalGC", "0", 1);
    auto const report = run_demo_page(state, 1800, name, script, &tour_reported, "the tour did not report");
    std::optional<std::string> bare;
    if (report && with_bare) {
        std::string const style = roost::bench::program_style_sheets();
        std::string const page_script = std::string(kHelpers) + script;
        bare = roost::bench::run_forked(
            1800, [&](int out_fd) { roost::bench::run_bare_page(out_fd, style, page_script); });
        if (!bare || !tour_reported(*bare))
            state.SkipWithError("the bare page's tour did not report");
        state.counters["bare_style_KiB"] = double(style.size()) / 1024.0;
    }
    ::unsetenv("JSC_useGenerationalGC");
    if (!report)
        return;
    std::string const& result = *report;
    report_tour(state, "", result);
    if (bare && tour_reported(*bare))
        report_tour(state, "bare_", *bare);
    state.counters["switches"] = number_after(result, "switches");
    // What WebKit's local-storage files grew by over the switches after the
    // first round (the store, its journal and its shared memory file).
    state.counters["stored_growth_KiB"] =
        (number_after(result, "storageBytes", "after") - number_after(result, "storageBytes", "first")) /
        1024.0;
    state.counters["stored_KiB"] = number_after(result, "storageBytes", "after") / 1024.0;
}

// Every route, Home first.
constexpr char const* kTourRoutes = R"(['home', 'armory', 'compare', 'ballistics', 'sniper', 'optimizer',
    'tier-list', 'new-loadout', 'my-loadouts', 'community', 'progression', 'market', 'leaderboard', 'status',
    'maps', 'room', 'find-squad', 'players', 'account', 'settings', 'about'])";

void RouteSwitchMemory(benchmark::State& state) {
    report_route_memory(state, "soak-routes", tour_script(kTourRoutes, 1000), true);
}
BENCHMARK(RouteSwitchMemory)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The engine alone, on the bare page, the tour's switches with something a
// page might do at each: nothing more (the floor), nine elements of the new
// subtree given a width through a custom property in their inline style, the
// same widths as plain inline widths, and the same custom property in a rule
// of a style sheet, one rule for each new host and the last one's dropped.
// What each keeps per switch against the floor's is the cost of that way.
constexpr std::pair<char const*, char const*> kBareCases[] = {
    {"static", ""},
    {"inline_custom_property",
     "for (const [i, el] of [...host.querySelectorAll('article, tr')].slice(0, 9).entries())"
     " el.style.setProperty('--bare-w', `${40 + i * 3}%`);"},
    {"inline_width", "for (const [i, el] of [...host.querySelectorAll('article, tr')].slice(0, 9).entries())"
                     " el.style.width = `${40 + i * 3}%`;"},
    {"rule_custom_property", "const sheet = (window.__sheet = window.__sheet || "
                             "document.head.appendChild(document.createElement('style')).sheet);"
                             " if (sheet.cssRules.length) sheet.deleteRule(0);"
                             " host.dataset.measures = String(shown);"
                             " sheet.insertRule(`[data-measures=\"${shown}\"] {}`, 0);"
                             " sheet.cssRules[0].style.setProperty('--bare-w', `${40 + shown % 9}%`);"},
};
[[maybe_unused]] bool const bare_cases_registered = [] {
    for (auto [name, each_switch] : kBareCases) {
        benchmark::RegisterBenchmark(
            fmt::format("RouteSwitchBare/{}", name).c_str(),
            [each_switch](benchmark::State& state) {
                ::setenv("JSC_useGenerationalGC", "0", 1);
                std::string const style = roost::bench::program_style_sheets();
                std::string const script = std::string(kHelpers) + tour_script(kTourRoutes, 1000, 250);
                std::optional<std::string> bare;
                for (auto _ : state) {
                    bare = roost::bench::run_forked(1800, [&](int out_fd) {
                        roost::bench::run_bare_page(out_fd, style, script, each_switch);
                    });
                    state.SetIterationTime(1);
                }
                ::unsetenv("JSC_useGenerationalGC");
                if (!bare || !tour_reported(*bare)) {
                    state.SkipWithError("the bare page's tour did not report");
                    return;
                }
                report_tour(state, "", *bare);
            })
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kSecond);
    }
    return true;
}();

// Two routes in turn, 20 switches and then 300 more: which page keeps what.
void RouteSwitchPair(benchmark::State& state, char const* first, char const* second) {
    report_route_memory(state, "soak-pair", tour_script(fmt::format("['{}', '{}']", first, second), 300, 50));
}
// The pairs, each a row of its own: those with Home and Settings, the map
// pages and Players against the Armory, and two of pages that keep little,
// to set them against.
constexpr std::pair<char const*, char const*> kRoutePairs[] = {
    {"home", "settings"},       {"settings", "about"}, {"settings", "compare"},
    {"new-loadout", "compare"}, {"home", "armory"},    {"armory", "compare"},
    {"room", "home"},           {"maps", "armory"},    {"players", "armory"},
};
[[maybe_unused]] bool const route_pairs_registered = [] {
    for (auto [first, second] : kRoutePairs) {
        std::string name = fmt::format("RouteSwitchPair/{}_{}", first, second);
        std::replace(name.begin(), name.end(), '-', '_');
        benchmark::RegisterBenchmark(
            name.c_str(), [first, second](benchmark::State& state) { RouteSwitchPair(state, first, second); })
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kSecond);
    }
    return true;
}();

// One run of the page in a room of `shapes` shapes that the member fills
// first and then acts in with `act` while the page runs `body`; answers the
// page's report, or nothing (the benchmark is skipped) when `reported` is
// missing from it.
using MemberAct = std::function<void(Member&, std::atomic<bool> const&)>;
std::optional<std::string> run_in_room(benchmark::State& state, unsigned alarm_seconds, int shapes,
                                       char const* name, char const* body, char const* reported,
                                       MemberAct const& act) {
    auto service = roost::test::DevServiceProcess::start();
    if (!service) {
        state.SkipWithError(service.error().c_str());
        return std::nullopt;
    }
    Member member(service->http_base());
    std::string const code = fill_room(member, shapes);
    if (code.empty()) {
        state.SkipWithError("the room could not be filled");
        return std::nullopt;
    }
    auto text = run_page(alarm_seconds, service->http_base(), name, script_for_room(body, code, shapes),
                         [&](std::atomic<bool> const& ended) { act(member, ended); });
    if (!text || number_after(*text, reported) == -1) {
        state.SkipWithError(fmt::format("{}: the page did not report", name).c_str());
        return std::nullopt;
    }
    return text;
}

void BusyRoom(benchmark::State& state) {
    std::string result;
    // How far behind its schedule the member ended its burst, and how long
    // its own copy of the room took to show the last marker (the sender's
    // half of the last operation's way).
    std::atomic<long> behind_ms{-1};
    std::atomic<long> echo_ms{-1};
    for (auto _ : state) {
        auto text = run_in_room(state, 1800, 5000, "soak-busy", kBusyScript, "resting",
                                [&](Member& member, std::atomic<bool> const& ended) {
                                    if (!wait_for_page(member, R"("text":"go:single")", ended))
                                        return;
                                    member.put(timed_marker("single"));
                                    if (!wait_for_page(member, R"("text":"go:burst")", ended))
                                        return;
                                    // 100 a second for 60 s, on a fixed schedule.
                                    auto const start = std::chrono::steady_clock::now();
                                    for (int i = 0; i < 6000 && !ended; ++i) {
                                        std::this_thread::sleep_until(start + i * 10ms);
                                        int const marker = (i * 5 + 3) % 5000;
                                        member.put(room_shape(marker, 0.002 * (1 + i % 3)));
                                    }
                                    auto const sent = std::chrono::steady_clock::now();
                                    behind_ms = long(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                         sent - (start + 6000 * 10ms))
                                                         .count());
                                    member.put(timed_marker("last"));
                                    if (wait_for_page(member, R"("id":"last")", ended))
                                        echo_ms = long(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                           std::chrono::steady_clock::now() - sent)
                                                           .count());
                                });
        if (!text)
            return;
        result = *text;
        state.SetIterationTime(60);
    }
    double const resting = number_after(result, "ussKib", "resting");
    double const single = number_after(result, "singleMs");
    double const last = number_after(result, "lastMs");
    state.counters["shapes_drawn"] = number_after(result, "drawn");
    state.counters["single_op_ms"] = single;
    state.counters["last_op_ms"] = last;
    state.counters["last_op_ratio"] = single > 0 && last >= 0 ? last / single : -1;
    // Of those, the time until the view that holds the marker reached the page.
    state.counters["single_op_arrived_ms"] = number_after(result, "singleArrivedMs");
    state.counters["last_op_arrived_ms"] = number_after(result, "lastArrivedMs");
    state.counters["resting_uss_MiB"] = mib(resting);
    state.counters["peak_uss_MiB"] = mib(number_after(result, "ussKib", "peak"));
    state.counters["peak_uss_ratio"] = number_after(result, "ussKib", "peak") / resting;
    state.counters["after_uss_MiB"] = mib(number_after(result, "ussKib", "after"));
    state.counters["resting_processes"] = number_after(result, "processes", "resting");
    state.counters["peak_processes"] = number_after(result, "processes", "peak");
    // The room views the page was given from the burst's start to its last
    // operation, and the size of one view's text.
    state.counters["burst_views"] = number_after(result, "burstViews");
    state.counters["view_KiB"] = number_after(result, "viewChars") / 1024.0;
    state.counters["burst_tool_views"] = number_after(result, "burstToolViews");
    state.counters["tool_view_KiB"] = number_after(result, "toolChars") / 1024.0;
    state.counters["sender_behind_ms"] = double(behind_ms.load());
    state.counters["sender_echo_ms"] = double(echo_ms.load());
}
BENCHMARK(BusyRoom)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The bare page of the engine's floor: a box of a marker's size and look
// joins it once a second and fades in over 0.2 s, as a new marker does;
// then one box moves once a second, a change of one frame. The boxes are in
// a layer with no box of its own to paint, as the map's objects are (one
// put straight into the body has WebKit paint the whole body again).
constexpr char const* kBareChangesPage = R"HTML(<!doctype html>
<html lang="en">
  <head>
    <meta charset="utf-8" />
    <style>
      html, body { margin: 0; height: 100%; background: #0d1014; color: #f5e8c9; font: 12px sans-serif; }
      .layer { position: absolute; inset: 0; visibility: hidden; }
      .box { position: absolute; visibility: visible; padding: 2px 6px; border: 1px solid #efb74c; background: #1b2026; }
      .box.is-new { animation: fade-in 0.2s ease-out both; }
      @keyframes fade-in { from { opacity: 0; } }
    </style>
  </head>
  <body>
    <div class="layer"></div>
    <script>
      const layer = document.querySelector('.layer');
      let timer = 0;
      const place = (box, i) => {
        box.style.left = `${10 + ((i * 37) % 60)}%`;
        box.style.top = `${10 + ((i * 53) % 70)}%`;
      };
      window.startChanges = () => {
        let i = 0;
        timer = setInterval(() => {
          const box = document.createElement('div');
          box.className = 'box is-new';
          box.textContent = `M${i}`;
          place(box, i);
          layer.append(box);
          i += 1;
        }, 1000);
      };
      window.startMoves = () => {
        clearInterval(timer);
        const box = document.querySelector('.box');
        let i = 0;
        timer = setInterval(() => place(box, (i += 1)), 1000);
      };
    </script>
  </body>
</html>)HTML";

// In a forked child: a bare window with its own web process on the bare
// page, 20 s at rest, 20 s of one new box a second and 20 s of one move a
// second; writes the web process's processor time at each end, as the page
// scripts' figures are.
struct BareRun {
    GtkWidget* window{nullptr};
    WebKitWebView* web{nullptr};
    std::string report = "{";
    int step{0};
};

gboolean bare_step(gpointer data) {
    auto& run = *static_cast<BareRun*>(data);
    static char const* const names[] = {"rest0", "rest1", "busy0", "busy1", "moves0", "moves1"};
    // What each end starts, and how long until the next.
    static char const* const starts[] = {nullptr,        "startChanges()", nullptr,
                                         "startMoves()", nullptr,          nullptr};
    static guint const next_ms[] = {20000, 1500, 20000, 1500, 20000, 0};
    auto const figures = roost::bench::web_process_figures();
    run.report += fmt::format("{}\"{}\":{}", run.step ? "," : "", names[run.step],
                              roost::bench::web_process_json(figures));
    if (starts[run.step])
        webkit_web_view_evaluate_javascript(run.web, starts[run.step], -1, nullptr, nullptr, nullptr, nullptr,
                                            nullptr);
    if (run.step == 5) {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }
    // After a start, the first change has been drawn.
    g_timeout_add(next_ms[run.step], bare_step, data);
    run.step += 1;
    return G_SOURCE_REMOVE;
}

void bare_loaded(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    // Settled first, as the program's page is before its own rest.
    if (event == WEBKIT_LOAD_FINISHED)
        g_timeout_add(5000, bare_step, data);
}

std::optional<std::string> bare_changes_run() {
    return roost::bench::run_forked(120, [](int fd) {
        gtk_init(nullptr, nullptr);
        BareRun run;
        run.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(run.window), 1280, 820);
        gtk_window_set_decorated(GTK_WINDOW(run.window), FALSE);
        auto* context = webkit_web_context_new();
        run.web = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
        gtk_container_add(GTK_CONTAINER(run.window), GTK_WIDGET(run.web));
        g_signal_connect(run.web, "load-changed", G_CALLBACK(bare_loaded), &run);
        webkit_web_view_load_html(run.web, kBareChangesPage, "about:blank");
        gtk_widget_show_all(run.window);
        gtk_main();
        run.report += "}\n";
        (void)::write(fd, run.report.data(), run.report.size());
        std::_Exit(0);
    });
}

void OneOpASecond(benchmark::State& state) {
    std::string result;
    std::string bare;
    for (auto _ : state) {
        auto text = run_in_room(state, 600, 30, "soak-slow", kSlowScript, "busy1",
                                [](Member& member, std::atomic<bool> const& ended) {
                                    if (!wait_for_page(member, R"("text":"go:slow")", ended))
                                        return;
                                    for (int i = 1; i <= 40 && !ended; ++i) {
                                        // One new marker, then moves of the room's markers.
                                        if (i == 1)
                                            member.put(timed_marker("slow-1"));
                                        else
                                            member.put(room_shape((i * 5 + 3) % 30, 0.002 * (i % 3)));
                                        if (member.wait_view(R"("text":"go:stop")", 1s))
                                            break;
                                    }
                                });
        if (!text)
            return;
        result = *text;
        auto bare_text = bare_changes_run();
        if (!bare_text || number_after(*bare_text, "moves1") == -1) {
            state.SkipWithError("the bare window did not report");
            return;
        }
        bare = *bare_text;
        state.SetIterationTime(40);
    }
    auto between = [](std::string const& text, char const* from, char const* to, char const* key) {
        return number_after(text, key, to) - number_after(text, key, from);
    };
    // The share of a core over each 20 s window, its ratio to the resting
    // one and what each change (one a second) added to it.
    auto shares = [&](std::string const& text, std::string const& prefix) {
        double const rest = between(text, "rest0", "rest1", "cpuSeconds") / 20.0;
        double const busy = between(text, "busy0", "busy1", "cpuSeconds") / 20.0;
        state.counters[prefix + "rest_cpu_share"] = rest;
        state.counters[prefix + "busy_cpu_share"] = busy;
        state.counters[prefix + "cpu_ratio"] = rest > 0 ? busy / rest : -1;
        return rest;
    };
    double const rest = shares(result, "");
    state.counters["op_cpu_ms"] = (state.counters["busy_cpu_share"] - rest) * 1000;
    double const bare_rest = shares(bare, "bare_");
    state.counters["bare_change_cpu_ms"] = (state.counters["bare_busy_cpu_share"] - bare_rest) * 1000;
    double const bare_moves = between(bare, "moves0", "moves1", "cpuSeconds") / 20.0;
    state.counters["bare_moves_cpu_share"] = bare_moves;
    state.counters["bare_move_cpu_ms"] = (bare_moves - bare_rest) * 1000;
    state.counters["busy_uss_growth_MiB"] = mib(between(result, "busy0", "busy1", "ussKib"));
    state.counters["rest_uss_growth_MiB"] = mib(between(result, "rest0", "rest1", "ussKib"));
    state.counters["shapes_drawn"] = number_after(result, "drawn");
}
BENCHMARK(OneOpASecond)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// A counter for each {counter, key in the page's report, its section}.
struct Figure {
    char const* counter;
    char const* key;
    char const* section;
};
void report_figures(benchmark::State& state, std::string const& result,
                    std::initializer_list<Figure> figures) {
    for (auto const& figure : figures)
        state.counters[figure.counter] = number_after(result, figure.key, figure.section);
}

void Keystrokes(benchmark::State& state) {
    auto const report = run_demo_page(
        state, 600, "soak-keys", kKeysScript,
        [](std::string const& text) { return number_after(text, "keys", "armory") >= 0; },
        "the keys did not report");
    if (!report)
        return;
    std::string const& result = *report;
    auto per_key_ms = [&](char const* page) {
        return (number_after(result, "keys", page) - number_after(result, "quiet", page)) * 1000.0 / 20.0;
    };
    double const home = per_key_ms("home");
    double const armory = per_key_ms("armory");
    state.counters["home_key_ms"] = home;
    state.counters["armory_key_ms"] = armory;
    state.counters["home_quiet_step_ms"] = number_after(result, "quiet", "home") * 1000.0 / 20.0;
    state.counters["home_to_armory"] = armory > 0 ? home / armory : -1;
    // Home's first visit after the start, and a later one (the baseline).
    report_figures(state, result,
                   {{"home_scene", "homeScene", ""},
                    {"field_over_scene", "fieldOverScene", ""},
                    {"first_visit_block_ms", "longest", "first"},
                    {"first_visit_key_late_ms", "keyLate", "first"},
                    {"first_visit_last_key_late_ms", "lastKeyLate", "first"},
                    {"first_visit_start_scene", "startScene", "first"},
                    {"later_visit_block_ms", "longest", "again"},
                    {"later_visit_key_late_ms", "keyLate", "again"}});
}
BENCHMARK(Keystrokes)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void FirstVisitRealKeys(benchmark::State& state) {
    auto const report = run_demo_page(
        state, 300, "soak-real-keys", kRealKeysScript,
        [](std::string const& text) { return number_after(text, "typed", "later") > 0; },
        "the real keys did not report");
    if (!report)
        return;
    std::string const& result = *report;
    report_figures(state, result,
                   {{"keys_typed", "typed", "first"},
                    {"first_keys_in_callsign", "inCallsign", "first"},
                    {"first_keys_in_room_name", "inRoom", "first"},
                    {"first_click_seen", "clicked", "first"},
                    {"later_keys_in_callsign", "inCallsign", "later"},
                    {"later_keys_in_room_name", "inRoom", "later"},
                    {"bare_keys_in_first_field", "inCallsign", "bare"},
                    {"bare_keys_in_second_field", "inRoom", "bare"}});
}
BENCHMARK(FirstVisitRealKeys)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv) {
    return roost::bench::run_benchmarks_on_a_display(argc, argv, "bench_soak");
}
