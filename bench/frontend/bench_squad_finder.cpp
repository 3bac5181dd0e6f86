// The Find Squad page in the real web view (the program's real start and main
// window, a private Xvfb, reduced motion on so no card fades in): the time
// from a squad-post view of 60 posts being sent (as a page event, so it takes
// the program's own event path there and back) until the frame that shows
// the redrawn list has been painted (a message posted from that frame's
// animation callback runs after its paint), against the same wait for a
// painted frame when nothing changed, asked for once the page has been idle
// for 300 ms. The baseline: the same change in a bare page of the same web
// view (its style sheets only, no script, state or other content) holding
// the page's drawing, whose tabs, list and helper line are swapped in turn
// for the other view's, built beforehand, measured last in the same run:
// what the engine itself pays to lay out and paint 60 new cards. The goal: at most 2 × that
// (paint_ratio_to_bare_redraw: the view adds the event path and the page's
// own building of the cards). Beside them: one changed line of text in a
// bare page with no style sheet (bare_text_change_ms, the least any change
// costs here), the view until it
// is in the page (view_to_page_ms), the same views on an event no page draws
// (event_trip_ms, the event path's own share), one text of the Find Squad
// page changed until its frame is painted (paint_ratio_to_text_change), and
// the idle frame (paint_ratio: a floor no change can reach, shown only to
// compare with earlier runs). Each view
// carries 60 posts of their own (every draw replaces every card), alternating
// between the browse and the owner's view so that both kinds of card are
// drawn. The figures are medians of 30 tries.
// No service is involved: the page's own first load fails and the views come
// as events.

#include "../support/app_in_child.hpp"
#include "app/lib.hpp"
#include "config/assets.hpp"
#include "platform/support/xvfb.hpp"
#include "shell/gtk_shell.hpp"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>

namespace {

using roost::bench::number_after;

constexpr char const* kSquadFinderScript = R"JS(
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const painted = () => new Promise((r) => requestAnimationFrame(() => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => r(performance.now());
    channel.port2.postMessage(0);
  }));
  for (let i = 0; i < 600 && !document.querySelector('.v2-shell'); i += 1) await sleep(50);
  location.hash = '#/find-squad';
  const root = () => document.querySelector('.social-lfg-root');
  for (let i = 0; i < 600 && !(root() && root().getAttribute('aria-busy') === 'false'); i += 1) await sleep(50);
  await sleep(1000);
  const preload = () => [...document.querySelectorAll('link[rel=modulepreload]')].find((l) => l.href.includes('/assets/bridge-'));
  const bridge = await import(preload().href);
  const hour = 3600000;
  const post = (tag, i, own) => ({
    id: `${tag}-${i}`,
    owner: own ? { id: '76561190000000001', name: 'Bench' } : { id: `765611900000${String(100 + i).padStart(5, '0')}`, name: `Owner ${i}` },
    title: `Squad ${tag} number ${i}`,
    description: i % 3 ? 'Quiet tactical play, comms on.\nBring smokes and a medic.' : '',
    region: ['EU', 'NA', 'AS', 'OCE', 'SA'][i % 5],
    language: 'en',
    activity: ['Tactical', 'Casual', 'Learning'][i % 3],
    micRequired: i % 2 === 0,
    capacity: 4 + (i % 6),
    memberCount: 1 + (i % 4),
    createdAt: Date.now(),
    updatedAt: Date.now(),
    expiresAt: Date.now() + (1 + (i % 20)) * hour,
    status: 'open',
    revision: 1,
    ownedByMe: own,
    requestStatus: own ? null : [null, 'pending', 'accepted', 'declined'][i % 4],
    members: null,
    roomCode: i % 4 === 2 || own ? 'ABCDEF' : null,
    requests: [],
    requestsNextCursor: null,
  });
  let requestId = 0;
  const view = (tag, own) => {
    requestId += 1;
    return {
      schemaVersion: 1, accountGeneration: 1000, requestId, signedIn: true, view: own ? 'my_posts' : 'browse',
      state: 'ready', posts: Array.from({ length: 60 }, (_, i) => post(tag, i, own)), blocks: [], nextCursor: 'more',
      blocksNextCursor: null, filters: { region: 'Any', activity: 'Any', micRequired: false }, message: null,
    };
  };
  const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
  const show = async (tag, own) => {
    const last = `${tag}-59`;
    const drawn = new Promise((resolve) => {
      const watch = new MutationObserver(() => {
        if (root().querySelector(`.social-lfg-card[data-post-id="${last}"]`)) {
          watch.disconnect();
          resolve();
        }
      });
      watch.observe(root(), { childList: true, subtree: true });
    });
    const t0 = performance.now();
    window.__ROOST__.emit('roost://lfg', view(tag, own));
    await drawn;
    const inPage = performance.now();
    const end = await painted();
    return [end - t0, inPage - t0];
  };
  // Warm-up.
  for (let i = 0; i < 4; i += 1) await show(`w${i}`, i % 2 === 1);
  const paints = [];
  const toPage = [];
  for (let i = 0; i < 30; i += 1) {
    await sleep(300);
    const [paint, page] = await show(`p${i}`, i % 2 === 1);
    paints.push(paint);
    toPage.push(page);
  }
  // The same views on an event nobody draws: the event path's own share.
  let probed = null;
  await bridge.subscribeDesktop('roost://bench-probe', () => probed?.());
  const trips = [];
  for (let i = 0; i < 30; i += 1) {
    await sleep(300);
    const arrived = new Promise((r) => { probed = r; });
    const t0 = performance.now();
    window.__ROOST__.emit('roost://bench-probe', view(`q${i}`, i % 2 === 1));
    await arrived;
    trips.push(performance.now() - t0);
  }
  // One text of the page changed, until its frame is painted: what any
  // change of this page costs to paint here.
  const floor = [];
  const intro = root().querySelector('.v2-page-intro');
  for (let i = 0; i < 30; i += 1) {
    await sleep(300);
    const t0 = performance.now();
    intro.textContent = `Open squads looking for players, plus your own listing${i % 2 ? '.' : ''}`;
    floor.push((await painted()) - t0);
  }
  const idle = [];
  for (let i = 0; i < 30; i += 1) {
    await sleep(300);
    const t0 = performance.now();
    idle.push((await painted()) - t0);
  }
  const cards = root().querySelectorAll('.social-lfg-card').length;
  // Two drawings of the list, for the same redraw in a bare page.
  await show('bare-a', false);
  const drawingA = root().outerHTML;
  await show('bare-b', true);
  const drawingB = root().outerHTML;
  // A view draws the tabs and the list anew and shows the helper line on
  // the browse view only; nothing else of the page changes.
  const bareRedraw = await bareSwapPaint(painted, drawingA, drawingB, (shown, next) => {
    for (const part of ['.social-tabs', '.social-lfg-content']) shown.querySelector(part).replaceChildren(...next.querySelector(part).childNodes);
    shown.querySelector('.social-lfg-helper').hidden = next.querySelector('.social-lfg-helper').hidden;
  });
  const bareText = await bareTextPaint(painted);
  return { paint: median(paints), drawn: median(toPage), trip: median(trips), textFloor: median(floor), idleFrame: median(idle), bareRedraw, bareText, cards };
)JS";

[[noreturn]] void child(int out_fd) {
    auto dir = roost::bench::use_private_folders("squad-finder");
    std::filesystem::create_directories(dir / "data");
    std::ofstream(dir / "data" / "settings.json") << R"({"reducedMotion":true})";

    roost::bench::run_app_with_page_script(
        out_fd, dir, std::string(roost::bench::bare_text_paint_js) + kSquadFinderScript, "squad finder");
}

void BM_SquadFinderSixtyPostsToPaint(benchmark::State& state) {
    std::string result;
    for (auto _ : state) {
        auto text = roost::bench::run_forked(300, [](int fd) { child(fd); });
        if (!text || number_after(*text, "paint") < 0) {
            state.SkipWithError("the Find Squad page did not report");
            return;
        }
        result = *text;
        state.SetIterationTime(number_after(result, "paint") / 1e3);
    }
    double paint = number_after(result, "paint");
    double idle = number_after(result, "idleFrame");
    state.counters["view_to_paint_ms"] = paint;
    state.counters["view_to_page_ms"] = number_after(result, "drawn");
    state.counters["event_trip_ms"] = number_after(result, "trip");
    double floor = number_after(result, "textFloor");
    state.counters["text_change_to_paint_ms"] = floor;
    state.counters["paint_ratio_to_text_change"] = floor > 0 ? paint / floor : -1;
    state.counters["idle_frame_ms"] = idle;
    state.counters["paint_ratio"] = idle > 0 ? paint / idle : -1;
    state.counters["bare_text_change_ms"] = number_after(result, "bareText");
    double bare = number_after(result, "bareRedraw");
    state.counters["bare_redraw_ms"] = bare;
    state.counters["paint_ratio_to_bare_redraw"] = bare > 0 ? paint / bare : -1;
    state.counters["cards_drawn"] = number_after(result, "cards");
}
BENCHMARK(BM_SquadFinderSixtyPostsToPaint)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return roost::bench::run_benchmarks_on_a_display(argc, argv, "bench_squad_finder");
}
