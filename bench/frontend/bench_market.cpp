// The market page in the real web view (the program's real start and main
// window, a private Xvfb, reduced motion on), its feed served live by the
// stand-in data service: the time from a click on a range button ("1y" and
// "all" in turn) until the frame that shows that range's chart has been
// painted (a message posted from that frame's animation callback runs after
// its paint), against the same change in a bare page of the same web view
// (its style sheets only, no script, state or other content) holding the
// market page's drawing, whose parts above the vendor catalog (all that a
// click draws anew; the catalog stays) are swapped in turn for the other
// range's, built beforehand, measured last in the same run: what the engine
// itself pays to lay out and paint that change. The goal: at most 2 × that
// (paint_ratio_to_bare_redraw: the click adds the native side's answer and
// the page's own building of the chart). Beside them: the paint of one
// changed line of text in a bare page with no style sheet
// (bare_text_change_ms, the least any change costs here), the click until the chart is in the page
// (click_to_page_ms), the market command's round trip from the page with no
// drawing (command_ms), the paint of a change of one line of text of the
// market page itself (one_text_change_ms), and the wait for a painted frame
// when nothing changed (idle_frame_ms, paint_ratio: a floor no change can
// reach, shown only to compare with earlier runs). Medians of 30 tries.

#include "../support/app_in_child.hpp"
#include "app/lib.hpp"
#include "support/dev_service.hpp"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>

namespace {

using roost::bench::number_after;

constexpr char const* kMarketScript = R"JS(
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const painted = () => new Promise((r) => requestAnimationFrame(() => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => r(performance.now());
    channel.port2.postMessage(0);
  }));
  for (let i = 0; i < 600 && !document.querySelector('.v2-shell'); i += 1) await sleep(50);
  location.hash = '#/market';
  const chartOf = (range) => document.querySelector(`.v2-market-chart[aria-label^="Gold Bars price over ${range}."]`);
  for (let i = 0; i < 600 && !chartOf('1y'); i += 1) await sleep(50);
  await sleep(1000);
  const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
  const show = async (range) => {
    const body = document.querySelector('.v2-intel-body');
    const drawn = new Promise((resolve) => {
      const watch = new MutationObserver(() => {
        if (chartOf(range)) {
          watch.disconnect();
          resolve();
        }
      });
      watch.observe(body, { childList: true, subtree: true });
    });
    const t0 = performance.now();
    document.querySelector(`.v2-range[data-range="${range}"]`).click();
    await drawn;
    const inPage = performance.now();
    const end = await painted();
    return [end - t0, inPage - t0];
  };
  for (let i = 0; i < 4; i += 1) await show(i % 2 ? '1y' : 'all');
  const paints = [];
  const toPage = [];
  for (let i = 0; i < 30; i += 1) {
    await sleep(300);
    const [paint, page] = await show(i % 2 ? '1y' : 'all');
    paints.push(paint);
    toPage.push(page);
  }
  const idle = [];
  for (let i = 0; i < 30; i += 1) {
    await sleep(300);
    const t0 = performance.now();
    idle.push((await painted()) - t0);
  }
  // The smallest change the page can paint: the readout's text, in turn.
  const readout = document.querySelector('.roost-market-readout');
  const oneText = [];
  for (let i = 0; i < 30; i += 1) {
    await sleep(300);
    const t0 = performance.now();
    readout.textContent = i % 2 ? 'Reading one point.' : 'Reading another point.';
    oneText.push((await painted()) - t0);
  }
  // The command alone, as the page's bridge sends it, without any drawing.
  const command = [];
  for (let i = 0; i < 30; i += 1) {
    await sleep(50);
    const t0 = performance.now();
    await window.__ROOST__.invoke('roost_intelligence_market', { range: i % 2 ? '1y' : 'all' });
    command.push(performance.now() - t0);
  }
  const origin = document.querySelector('.v2-intel .roost-source-details summary')?.textContent ?? '';
  // The two drawings of the page, for the same redraw in a bare page: a range
  // click draws anew what stands above the vendor catalog, which stays.
  await show('all');
  const drawingA = document.querySelector('.v2-intel').outerHTML;
  await show('1y');
  const drawingB = document.querySelector('.v2-intel').outerHTML;
  const bareRedraw = await bareSwapPaint(painted, drawingA, drawingB, (shown, next) => {
    const body = shown.querySelector('.v2-intel-body');
    const catalog = body.querySelector(':scope > .v2-market-catalog');
    for (const node of [...body.childNodes]) if (node !== catalog) node.remove();
    catalog.before(...[...next.querySelector('.v2-intel-body').childNodes].filter((node) => !node.classList?.contains('v2-market-catalog')));
  });
  const bareText = await bareTextPaint(painted);
  return { paint: median(paints), drawn: median(toPage), idleFrame: median(idle), command: median(command), oneText: median(oneText), bareRedraw, bareText, live: origin.startsWith('Live data') ? 1 : 0 };
)JS";

[[noreturn]] void child(int out_fd, std::string const& service) {
    auto dir = roost::bench::use_private_folders("market");
    std::filesystem::create_directories(dir / "data");
    std::ofstream(dir / "data" / "settings.json")
        << fmt::format(R"({{"cid":"BenchMkt","wsBase":"ws{}","reducedMotion":true}})", service.substr(4));
    // A QA launch takes the data service's loopback origin.
    ::setenv("TARNOCKROOST_QA_INTEL_ORIGIN", service.c_str(), 1);

    roost::bench::run_app_with_page_script(
        out_fd, dir, std::string(roost::bench::bare_text_paint_js) + kMarketScript, "market");
}

void BM_MarketRangeClickToPaint(benchmark::State& state) {
    auto service = roost::test::DevServiceProcess::start();
    if (!service) {
        state.SkipWithError(service.error().c_str());
        return;
    }
    std::string const base = service->http_base();
    std::string result;
    for (auto _ : state) {
        auto text = roost::bench::run_forked(300, [&](int fd) { child(fd, base); });
        if (!text || number_after(*text, "paint") < 0) {
            state.SkipWithError("the market page did not report");
            return;
        }
        result = *text;
        state.SetIterationTime(number_after(result, "paint") / 1e3);
    }
    double paint = number_after(result, "paint");
    double idle = number_after(result, "idleFrame");
    state.counters["click_to_paint_ms"] = paint;
    state.counters["click_to_page_ms"] = number_after(result, "drawn");
    state.counters["idle_frame_ms"] = idle;
    state.counters["command_ms"] = number_after(result, "command");
    state.counters["one_text_change_ms"] = number_after(result, "oneText");
    state.counters["paint_ratio"] = idle > 0 ? paint / idle : -1;
    state.counters["bare_text_change_ms"] = number_after(result, "bareText");
    double bare = number_after(result, "bareRedraw");
    state.counters["bare_redraw_ms"] = bare;
    state.counters["paint_ratio_to_bare_redraw"] = bare > 0 ? paint / bare : -1;
    state.counters["served_live"] = number_after(result, "live");
}
BENCHMARK(BM_MarketRangeClickToPaint)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return roost::bench::run_benchmarks_on_a_display(argc, argv, "bench_market");
}
