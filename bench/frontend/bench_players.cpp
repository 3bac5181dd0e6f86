// The Players page with a full directory, in the real web view (the program's
// real start and main window, a private Xvfb): a social view of 1,000
// listed players handed to the page as the shell hands `roost://social`,
// until the frame that shows it has been painted, against an idle frame of
// the same web view (nothing changed, until the next frame is painted). Both
// start right after a painted frame, so they meet the frame clock alike.
// `ratio` is the view over the idle frame; the goal is at most 4. `rows` is
// how many rows the list drew (the rows in and near its scroll view).
//
// Two views take turns: every player's presence differs between them, so no
// row of the last drawing can be kept. Beside it: the same view again, where
// every row is kept (same_view_ms), and the first view of 1,000 after the
// page showed none (first_view_ms). The closed Players dock of the main
// window takes each view too, as it does in use.
//
// 30 samples of each, taken by the page's clock; each figure is the mean of
// the middle 60 %.

#include "../support/app_in_child.hpp"
#include "app/lib.hpp"
#include "shell/gtk_shell.hpp"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <unistd.h>

namespace {

using roost::bench::number_after;

constexpr char const* kPlayersScript = R"JS(
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  // A message posted from a frame callback runs once that frame is painted.
  const painted = () => new Promise((resolve) => requestAnimationFrame(() => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => resolve();
    channel.port2.postMessage(0);
  }));
  const centre = (values) => {
    const sorted = [...values].sort((a, b) => a - b);
    const cut = Math.floor(sorted.length / 5);
    const middle = sorted.slice(cut, sorted.length - cut);
    return middle.length ? middle.reduce((a, b) => a + b, 0) / middle.length : -1;
  };
  for (let i = 0; i < 600 && !document.querySelector('.v2-shell'); i += 1) await sleep(50);
  location.hash = '#/players';
  for (let i = 0; i < 600 && !document.querySelector('.social-page'); i += 1) await sleep(50);
  await sleep(1500);

  const base = await window.__ROOST__.invoke('roost_social_snapshot');
  let requestId = Number(base.requestId) || 0;
  const page = (items) => ({ state: 'ready', items, nextCursor: null, message: null });
  const players = (flip) => Array.from({ length: 1000 }, (_, i) => ({
    id: `7656119${String(8000000000 + i).padStart(10, '0')}`,
    name: `${['Kestrel', 'Vanta', 'Marrow', 'Osprey', 'Tundra', 'Cinder', 'Halcyon', 'Basalt'][i % 8]} ${String(i + 1).padStart(4, '0')}`,
    avatar: null,
    status: (i + flip) % 3 === 0 ? 'in_squad' : 'available',
    isSelf: false,
    online: (i + flip) % 4 !== 3,
    lastSeenAt: null,
  }));
  const lists = [players(0), players(1)];
  const view = (items) => JSON.stringify({
    ...base, requestId: (requestId += 1), signedIn: true, discovery: 'visible', status: 'available',
    friends: page([]), roster: page(items), incoming: page([]), outgoing: page([]), message: null,
  });
  // The roster's count says how many it holds; its list draws the rows in view.
  const shown = () => document.querySelector('.social-page [data-social-section="roster"] .social-count')?.textContent;
  const names = () => document.querySelectorAll('.social-page [data-social-list="other"] .social-name').length;
  const shows = (n) => shown() === `(${n})` && names() > 0;
  // Handed to the page as the shell hands an event; painted once shown.
  const take = async (text, expect) => {
    await sleep(150);
    await painted();
    const t0 = performance.now();
    window.__ROOST__.__dispatch('roost://social', text);
    if (!shows(expect)) return -1;
    await painted();
    return performance.now() - t0;
  };

  const first = await take(view(lists[0]), 1000);
  const views = [];
  const same = [];
  const idle = [];
  for (let i = 0; i < 30; i += 1) {
    views.push(await take(view(lists[(i + 1) % 2]), 1000));
    same.push(await take(view(lists[(i + 1) % 2]), 1000));
    await sleep(150);
    await painted();
    const t0 = performance.now();
    await painted();
    idle.push(performance.now() - t0);
  }
  const failed = [first, ...views, ...same].filter((t) => t < 0).length;
  return {
    view: centre(views), same: centre(same), idle: centre(idle), first, failed,
    rows: names(), viewBytes: view(lists[0]).length,
  };
)JS";

[[noreturn]] void child(int out_fd) {
    auto dir = roost::bench::use_private_folders("players");
    roost::bench::run_app_with_page_script(out_fd, dir, kPlayersScript, "players");
}

void BM_PlayersPageTakesAThousandPlayers(benchmark::State& state) {
    std::string result;
    for (auto _ : state) {
        auto text = roost::bench::run_forked(240, [](int fd) { child(fd); });
        if (!text || number_after(*text, "view") <= 0 || number_after(*text, "idle") <= 0 ||
            number_after(*text, "failed") != 0) {
            state.SkipWithError("the Players page did not report");
            return;
        }
        result = *text;
        state.SetIterationTime(number_after(result, "view") / 1e3);
    }
    double const view = number_after(result, "view");
    double const idle = number_after(result, "idle");
    state.counters["view_to_paint_ms"] = view;
    state.counters["idle_frame_ms"] = idle;
    state.counters["ratio"] = view / idle;
    state.counters["same_view_ms"] = number_after(result, "same");
    state.counters["first_view_ms"] = number_after(result, "first");
    state.counters["rows"] = number_after(result, "rows");
    state.counters["view_kb"] = number_after(result, "viewBytes") / 1024;
}
BENCHMARK(BM_PlayersPageTakesAThousandPlayers)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return roost::bench::run_benchmarks_on_a_display(argc, argv, "bench_players");
}
