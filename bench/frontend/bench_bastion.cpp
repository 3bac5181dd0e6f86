// The Bastion map in the real web view (the program's real start and main
// window, a private Xvfb):
//  - frame times (between animation frames, so each includes its style,
//    layout and paint) while a script pans and zooms the map over a room
//    without drawings and over the same room with 2,000 shapes, in the same
//    run and window: three rounds of each, taken in turn so a change of load
//    on the machine falls on both (p50 and p95 of each; the goal: p95 with
//    shapes at most 1.5 × p95 without);
//  - the time from a room view carrying one new marker being sent (as a page
//    event, so it takes the program's own event path there and back, with
//    the room's 2,000 shapes) until the frame that shows the marker has been
//    painted (a message posted from that frame's animation callback runs
//    after its paint), next to the round trip of a no-op command
//    (roost_app_version) in the same page; and the same time for a marker
//    joining an ordinary room of 20 shapes. The baseline of both: the same
//    room view sent once more after each marker, a view that changes
//    nothing, from its sending to the next painted frame once the page has
//    taken it in (`marker_ratio`, `marker_ratio_20`; the goal: at most 2 ×).
//    Each figure is the median of 30 tries; round trips are timed in batches
//    of 100, as the page clock is coarse;
//  - the engine's own floor for any of those: the same wait for a painted
//    frame when nothing changed, asked for after the page has been idle for
//    300 ms as it is when a remote op comes in. No change of the page can
//    show sooner than that. Beside it the same for one bare box of a
//    marker's look put straight into the marker layer (`bare_node_to_paint_ms`):
//    what one new node costs the engine with no page code at all.
// The room views are the page's own: no room server is involved.

#include "../support/app_in_child.hpp"
#include "app/lib.hpp"
#include "config/assets.hpp"
#include "platform/support/xvfb.hpp"
#include "shell/gtk_shell.hpp"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <optional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using roost::bench::number_after;

// Page script: opens the Bastion page, pans and zooms it while recording frame
// times over an empty room and a room of 2,000 shapes in turn, then times new
// markers to paint and command round trips.
constexpr char const* kBastionScript = R"JS(
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const frame = () => new Promise((r) => requestAnimationFrame(r));
  const painted = () => new Promise((r) => requestAnimationFrame(() => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => r(performance.now());
    channel.port2.postMessage(0);
  }));
  for (let i = 0; i < 600 && !document.querySelector('.v2-shell'); i += 1) await sleep(50);
  location.hash = '#/room';
  for (let i = 0; i < 600 && !document.querySelector('.v2-bn-dock .v2-map-plane, .v2-map-plane'); i += 1) await sleep(50);
  await sleep(1500);
  const room = (shapes, seq) => ({
    generation: 1000, state: 'online', code: 'BENCH1', message: null, you: 'm1', lastPlanImport: null, failedPlanImport: null,
    room: { team: 'Bench', round: 1, locked: false, seq, map: 'bakurani', zone: null,
      members: { m1: { name: 'Bench', view: 'command', connected: true, squad: null, steam: false } },
      squads: {}, shapes, requests: {}, chat: [] },
  });
  const show = (view) => window.__ROOST__.emit('roost://room', view);
  const viewport = document.querySelector('.v2-map-viewport');
  const box = viewport.getBoundingClientRect();
  const cx = box.left + box.width / 2;
  const cy = box.top + box.height / 2;
  // One scripted gesture: zoom in, pan right and down, zoom out, pan back.
  const gesture = async () => {
    const times = [];
    let last = await frame();
    const step = async (act) => {
      act();
      const now = await frame();
      times.push(now - last);
      last = now;
    };
    for (let i = 0; i < 12; i += 1) await step(() => viewport.dispatchEvent(new WheelEvent('wheel', { deltaY: -120, clientX: cx, clientY: cy, bubbles: true, cancelable: true })));
    viewport.dispatchEvent(new PointerEvent('pointerdown', { pointerId: 7, button: 0, clientX: cx, clientY: cy, bubbles: true }));
    for (let i = 0; i < 90; i += 1) await step(() => viewport.dispatchEvent(new PointerEvent('pointermove', { pointerId: 7, clientX: cx - 6 * i, clientY: cy - 3 * i, bubbles: true })));
    viewport.dispatchEvent(new PointerEvent('pointerup', { pointerId: 7, button: 0, clientX: cx - 540, clientY: cy - 270, bubbles: true }));
    for (let i = 0; i < 12; i += 1) await step(() => viewport.dispatchEvent(new WheelEvent('wheel', { deltaY: 120, clientX: cx, clientY: cy, bubbles: true, cancelable: true })));
    return times;
  };
  const summary = (values) => {
    const sorted = [...values].sort((a, b) => a - b);
    return { p50: sorted[Math.floor(sorted.length * 0.5)], p95: sorted[Math.floor(sorted.length * 0.95)] };
  };
  const shapes = {};
  for (let i = 0; i < 2000; i += 1) {
    const x = (i % 50) / 50 + 0.01;
    const y = Math.floor(i / 50) / 40 + 0.01;
    const id = `b${i}`;
    const kind = ['line', 'arrow', 'danger', 'marker', 'text'][i % 5];
    const base = { id, by: 'Bench', ts: i };
    if (kind === 'marker') shapes[id] = { ...base, kind, at: [x, y], marker: 'rally', label: `M${i}` };
    else if (kind === 'text') shapes[id] = { ...base, kind, at: [x, y], text: `note ${i}`, color: '#f5e8c9' };
    else if (kind === 'danger') shapes[id] = { ...base, kind, pts: [[x, y], [x + 0.01, y], [x + 0.01, y + 0.01]], color: '#d66a48' };
    else shapes[id] = { ...base, kind, pts: [[x, y], [x + 0.015, y + 0.01]], color: '#efb74c', width: 3 };
  }
  let seq = 1;
  // One warm-up gesture, then the measured one, over the room as it is shown.
  const measure = async (view, ready) => {
    seq += 1;
    show(room(view, seq));
    for (let i = 0; i < 600 && !ready(); i += 1) await sleep(20);
    await sleep(500);
    await gesture();
    return gesture();
  };
  const emptyTimes = [];
  const drawnTimes = [];
  for (let round = 0; round < 3; round += 1) {
    emptyTimes.push(...await measure({}, () => !document.querySelector('[data-shape-id]')));
    drawnTimes.push(...await measure(shapes, () => document.querySelector('[data-shape-id="b1999"]')));
  }
  const empty = summary(emptyTimes);
  const drawn = summary(drawnTimes);

  const markers = document.querySelector('.v2-room-markers');
  // The page's own listener runs before this one, so once this one has heard
  // a view the page has taken it in.
  let heard = null;
  await window.__ROOST__.listen('roost://room', () => {
    const done = heard;
    heard = null;
    if (done) done();
  });
  // Each new marker of 30 joins the room `into`, which the page shows; after
  // each, the same view sent once more (a view that changes nothing, through
  // the same path to a painted frame) is the baseline.
  const paintTimes = async (into, prefix) => {
    const paints = [];
    const unchanged = [];
    for (let i = 0; i < 30; i += 1) {
      const id = `${prefix}${i}`;
      const appeared = new Promise((resolve) => {
        const watch = new MutationObserver(() => {
          if (markers.querySelector(`[data-shape-id="${id}"]`)) {
            watch.disconnect();
            resolve();
          }
        });
        watch.observe(markers, { childList: true });
      });
      into[id] = { id, kind: 'marker', at: [0.5, 0.5], marker: 'fob', label: id, by: 'Other', ts: 5000 + i };
      seq += 1;
      const t0 = performance.now();
      show(room(into, seq));
      await appeared;
      paints.push((await painted()) - t0);
      await sleep(30);
      const arrived = new Promise((resolve) => { heard = resolve; });
      const t1 = performance.now();
      show(room(into, seq));
      await arrived;
      unchanged.push((await painted()) - t1);
      await sleep(30);
    }
    return [summary(paints).p50, summary(unchanged).p50];
  };
  const [paint, unchanged] = await paintTimes(shapes, 'new');
  const drawnCount = document.querySelectorAll('[data-shape-id]').length;
  // The same in an ordinary room of 20 shapes.
  const few = {};
  for (let i = 0; i < 20; i += 1) few[`b${i}`] = shapes[`b${i}`];
  seq += 1;
  show(room(few, seq));
  for (let i = 0; i < 600 && document.querySelector('[data-shape-id="b1999"]'); i += 1) await sleep(20);
  await sleep(500);
  const [paintFew, unchangedFew] = await paintTimes(few, 'few');
  // A frame asked for once the page is idle, with nothing to draw.
  const idle = [];
  for (let i = 0; i < 30; i += 1) {
    await sleep(300);
    const t0 = performance.now();
    idle.push((await painted()) - t0);
  }
  // A bare box of a marker's look put straight into the marker layer, with
  // no room view: from the write to its painted frame, once the page has
  // been idle as above.
  const bare = [];
  for (let i = 0; i < 30; i += 1) {
    await sleep(300);
    const node = document.createElement('div');
    node.className = 'v2-room-map-object is-marker';
    node.textContent = `bare${i}`;
    node.style.left = '50%';
    node.style.top = '50%';
    const t0 = performance.now();
    markers.append(node);
    bare.push((await painted()) - t0);
    node.remove();
  }
  // The page clock is coarse, so round trips are timed in batches of 100.
  const trips = [];
  for (let i = 0; i < 30; i += 1) {
    const t0 = performance.now();
    for (let j = 0; j < 100; j += 1) await window.__ROOST__.invoke('roost_app_version');
    trips.push((performance.now() - t0) / 100);
  }
  return { empty, drawn, paint, unchanged, paintFew, unchangedFew, idleFrame: summary(idle).p50, bareNode: summary(bare).p50, trip: summary(trips).p50, shapes: drawnCount };
)JS";

[[noreturn]] void child(int out_fd) {
    auto dir = roost::bench::use_private_folders("bastion");

    roost::bench::run_app_with_page_script(out_fd, dir, kBastionScript, "bastion");
}

std::optional<std::string> run_child() {
    return roost::bench::run_forked(300, [](int fd) { child(fd); });
}

void BM_BastionPanZoomAndMarkerPaint(benchmark::State& state) {
    std::string result;
    for (auto _ : state) {
        auto text = run_child();
        if (!text || number_after(*text, "p95", "drawn") < 0) {
            state.SkipWithError("the Bastion page did not report");
            return;
        }
        result = *text;
        state.SetIterationTime(number_after(result, "p95", "drawn") / 1e3);
    }
    double empty_p95 = number_after(result, "p95", "empty");
    double drawn_p95 = number_after(result, "p95", "drawn");
    double paint = number_after(result, "paint");
    double trip = number_after(result, "trip");
    state.counters["empty_p50_ms"] = number_after(result, "p50", "empty");
    state.counters["empty_p95_ms"] = empty_p95;
    state.counters["shapes_p50_ms"] = number_after(result, "p50", "drawn");
    state.counters["shapes_p95_ms"] = drawn_p95;
    state.counters["p95_ratio"] = empty_p95 > 0 ? drawn_p95 / empty_p95 : -1;
    state.counters["op_to_paint_ms"] = paint;
    state.counters["command_rt_ms"] = trip;
    state.counters["paint_ratio"] = trip > 0 ? paint / trip : -1;
    double paint_few = number_after(result, "paintFew");
    state.counters["op_to_paint_20_ms"] = paint_few;
    state.counters["paint_ratio_20"] = trip > 0 ? paint_few / trip : -1;
    // Against the same room view sent again, which changes nothing.
    double unchanged = number_after(result, "unchanged");
    double unchanged_few = number_after(result, "unchangedFew");
    state.counters["unchanged_to_paint_ms"] = unchanged;
    state.counters["unchanged_to_paint_20_ms"] = unchanged_few;
    state.counters["marker_ratio"] = unchanged > 0 ? paint / unchanged : -1;
    state.counters["marker_ratio_20"] = unchanged_few > 0 ? paint_few / unchanged_few : -1;
    double idle_frame = number_after(result, "idleFrame");
    state.counters["idle_frame_ms"] = idle_frame;
    state.counters["idle_frame_ratio"] = trip > 0 ? idle_frame / trip : -1;
    // The engine's floor for a new marker: the unchanged view's own time
    // with one bare box's frame in place of its frame.
    state.counters["bare_node_to_paint_ms"] = number_after(result, "bareNode");
    state.counters["shapes_drawn"] = number_after(result, "shapes");
}
BENCHMARK(BM_BastionPanZoomAndMarkerPaint)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return roost::bench::run_benchmarks_on_a_display(argc, argv, "bench_bastion");
}
