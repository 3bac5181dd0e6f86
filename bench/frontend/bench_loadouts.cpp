// The loadout builder and the armory in the real web view (the program's real
// start and main window, a private Xvfb), all in one run:
//  - the home page's render and the armory's first full render of the whole
//    catalog, each from the change of the address until the frame with the
//    page's content has been painted (the armory's first visit, which also
//    loads its module, on its own; then the median of six visits of each);
//  - a click on a stack's "+" or "−" stepper in the builder until the
//    redrawn builder is in the page with its style and layout computed, next
//    to the native action alone and one no-op command round trip
//    (roost_app_version) from the same page. The page's own share is
//        click_to_redraw − (native_apply + command_rt)
//    and the goal is a share of at most 2 × (native_apply + command_rt)
//    (share_ratio).
//    A click is one call after a pause, and on this machine everything runs
//    about four times slower in the first milliseconds after a pause than
//    in a run of calls: the baseline is taken as a click meets it. The native
//    action is the clicks' own `roost_builder_apply`, timed on the UI thread
//    where the program takes it, and the round trip is a single call made
//    after the same pause, between the same clicks (command_rt_cold_ms).
//    The same share against the warm figures is beside it
//    (share_ratio_warm_baseline): 60 native actions in a row from the
//    program, and round trips timed in batches of 100 calls in a row.
//    The redraw is taken in the task that draws the view (the event's, which
//    comes before the answer): no frame, timer or later task is waited for.
//    Beside it: the click until the new view reaches the page (the moment of
//    the event, after the page's own listener, which writes the changed
//    texts into the page when every record is read already), so that
//    click_to_redraw − click_to_view is the style and layout that the
//    drawing costs; the click until the frame after the redraw is painted,
//    and the floor of that here (one text changed, until its frame is
//    painted); and the page's drawing alone without the clock's coarseness
//    (draw_only_ms): the same stepped view handed straight to the page's
//    listeners 50 times in one task, each drawing with its style and layout
//    computed.
//    30 clicks and 30 single round trips, taken by the page's clock, which
//    counts whole milliseconds: each figure is the mean of the middle 60 %.
//    The native figures are medians.
// The draft is built by the page through the builder's own commands: six
// equipped pieces, a loaded rifle and 21 stacks packed into the backpack.

#include "../support/app_in_child.hpp"
#include "app/lib.hpp"
#include "config/assets.hpp"
#include "platform/support/xvfb.hpp"
#include "shell/gtk_shell.hpp"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using roost::bench::number_after;

// Page script: home and armory visits, then the builder with a full draft and
// the stepper clicks, then command round trips. Answers the figures and the
// stack that the native side steps afterwards.
constexpr char const* kLoadoutsScript = R"JS(
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  // A message posted from a frame callback runs once that frame is painted.
  const painted = () => new Promise((resolve) => requestAnimationFrame(() => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => resolve();
    channel.port2.postMessage(0);
  }));
  const until = (check) => new Promise((resolve) => {
    if (check()) return resolve();
    const watch = new MutationObserver(() => {
      if (!check()) return;
      watch.disconnect();
      resolve();
    });
    watch.observe(document.body, { childList: true, subtree: true, characterData: true });
  });
  const median = (values) => {
    const sorted = [...values].sort((a, b) => a - b);
    return sorted.length ? sorted[Math.floor(sorted.length / 2)] : -1;
  };
  // The page clock counts whole milliseconds, so the median of a few
  // milliseconds jumps by whole steps; the mean of the middle 60 % keeps the
  // fractions that the steps average out to, without the odd slow sample.
  const centre = (values) => {
    const sorted = [...values].sort((a, b) => a - b);
    const cut = Math.floor(sorted.length / 5);
    const middle = sorted.slice(cut, sorted.length - cut);
    return middle.length ? middle.reduce((a, b) => a + b, 0) / middle.length : -1;
  };
  const invoke = (command, args) => window.__ROOST__.invoke(command, args);
  for (let i = 0; i < 600 && !document.querySelector('.v2-shell'); i += 1) await sleep(50);
  for (let i = 0; i < 600 && !document.querySelector('.v2-home'); i += 1) await sleep(50);
  await sleep(1500);

  const visit = async (hash, ready) => {
    const t0 = performance.now();
    location.hash = hash;
    await until(ready);
    await painted();
    const took = performance.now() - t0;
    await sleep(600);
    return took;
  };
  const homeShown = () => document.querySelector('.v2-home');
  const armoryShown = () => document.querySelector('.v2-armory-grid > button, .v2-armory-list > button');
  const armoryCold = await visit('#/armory', armoryShown);
  const records = document.querySelector('.v2-armory-count')?.textContent ?? '';
  const homes = [];
  const armories = [];
  for (let i = 0; i < 6; i += 1) {
    homes.push(await visit('#/home', homeShown));
    armories.push(await visit('#/armory', armoryShown));
  }

  location.hash = '#/new-loadout';
  await until(() => document.querySelector('.v2-builder .v2-builder-head'));
  await sleep(500);
  const errors = [];
  let view = null;
  const apply = async (action) => {
    try {
      view = await invoke('roost_builder_apply', { action });
    } catch (error) {
      errors.push(`${action.type}: ${error?.message ?? error}`);
    }
  };
  const piece = (location) => view?.document?.equipment?.find((p) => p.location === location)?.instance_id;
  for (const [location, itemId] of [['primary', 'Id.Item.M4'], ['sidearm', 'Id.Item.Glock17'], ['helmet', 'Id.Item.MediumHelmet'],
    ['armor', 'Id.Item.MediumArmor'], ['vest', 'Id.Item.TacticalVest'], ['backpack', 'Id.Item.RaidBackpack']]) {
    await apply({ type: 'setEquipment', location, itemId });
  }
  await apply({ type: 'setMagazine', equipmentId: piece('primary'), itemId: 'Id.Item.STANAG30RNDMagazine' });
  await apply({ type: 'setLoadedAmmo', equipmentId: piece('primary'), itemId: 'Id.Item.556mmStandardFMJ', rounds: 30 });
  await apply({ type: 'setMagazine', equipmentId: piece('sidearm'), itemId: 'Id.Item.Glock17RNDMagazine' });
  const stacks = ['Id.Item.Bandage', 'Id.Item.Tourniquet', 'Id.Item.MorphineInjector', 'Id.Item.Painkillers', 'Id.Item.Splint'];
  for (const calibre of ['556mm', '545mm', '762mm', '762x51mm', '762x54mm', '9mm', '45ACP', '308Win'])
    stacks.push(`Id.Item.${calibre}StandardFMJ`, `Id.Item.${calibre}FleshDamageHP`);
  for (const itemId of stacks) await apply({ type: 'addStack', itemId, quantity: 1, cargo: false });
  try {
    view = await invoke('roost_builder_auto_pack');
  } catch (error) {
    errors.push(`auto pack: ${error?.message ?? error}`);
  }
  await sleep(1500);
  const target = view?.document?.stacks?.find((s) => s.item_id === 'Id.Item.Bandage');
  if (!target) return { error: `no stack to step; ${errors.join('; ')}` };
  const id = target.instance_id;
  const quantity = Number(target.quantity);
  const rowOf = () => document.querySelector(`.v2-stack-row[data-instance="${CSS.escape(id)}"]`);
  await until(() => rowOf());
  // Listens after the page did, so it hears each view right after the page's
  // own listener has taken it.
  let viewAt = 0;
  await window.__ROOST__.listen('roost://builder', () => {
    if (!viewAt) viewAt = performance.now();
  });

  // Redrawn: the new quantity is in the page and its style and layout are
  // computed (forced where it appears). Painted: the frame after that is on
  // the screen, which waits for the frame clock and the software paint.
  const clicks = [];
  const arrivals = [];
  const paints = [];
  const singles = [];
  for (let i = 0; i < 30; i += 1) {
    const up = i % 2 === 0;
    const want = String(up ? quantity + 1 : quantity);
    const button = rowOf().querySelectorAll('button.v2-stepper')[up ? 1 : 0];
    viewAt = 0;
    const t0 = performance.now();
    button.click();
    await until(() => rowOf()?.querySelector('.v2-stack-quantity')?.textContent === want);
    document.querySelector('.v2-builder').getBoundingClientRect();
    clicks.push(performance.now() - t0);
    if (viewAt) arrivals.push(viewAt - t0);
    await painted();
    paints.push(performance.now() - t0);
    await sleep(250);
    // A no-op round trip after the same pause, between the same clicks.
    const s0 = performance.now();
    await invoke('roost_app_version');
    singles.push(performance.now() - s0);
    await sleep(250);
  }
  // The drawing alone: a stepped view given to the page's listeners as the
  // shell gives an event, in one task (no frame in between), ending on the
  // quantity the native builder holds.
  const stepped = [quantity + 1, quantity].map((q) => {
    const copy = JSON.parse(JSON.stringify(view));
    copy.document.stacks.find((s) => s.instance_id === id).quantity = q;
    copy.status = `Quantity ${q}.`;
    return JSON.stringify(copy);
  });
  let drawOnly = performance.now();
  for (let i = 0; i < 50; i += 1) {
    const want = String(i % 2 === 0 ? quantity + 1 : quantity);
    window.__ROOST__.__dispatch('roost://builder', stepped[i % 2]);
    await until(() => rowOf()?.querySelector('.v2-stack-quantity')?.textContent === want);
    document.querySelector('.v2-builder').getBoundingClientRect();
  }
  drawOnly = (performance.now() - drawOnly) / 50;
  // The floor of a painted change here: one text in the builder's status line.
  const floors = [];
  for (let i = 0; i < 30; i += 1) {
    const t0 = performance.now();
    document.querySelector('.v2-builder-status').textContent = `Probe ${i}.`;
    await painted();
    floors.push(performance.now() - t0);
    await sleep(100);
  }

  // The page clock is coarse, so round trips are timed in batches of 100.
  const trips = [];
  for (let i = 0; i < 30; i += 1) {
    const t0 = performance.now();
    for (let j = 0; j < 100; j += 1) await invoke('roost_app_version');
    trips.push((performance.now() - t0) / 100);
  }
  // The same builder view carried back without an event or a redraw.
  const views = [];
  for (let i = 0; i < 30; i += 1) {
    const t0 = performance.now();
    for (let j = 0; j < 10; j += 1) await invoke('roost_builder_snapshot');
    views.push((performance.now() - t0) / 10);
  }
  return {
    home: median(homes), armory: median(armories), armoryCold, records,
    click: centre(clicks), clickMax: Math.max(...clicks), arrival: centre(arrivals), single: centre(singles), drawOnly, paint: centre(paints), floor: centre(floors), trip: median(trips), viewTrip: median(views),
    viewBytes: JSON.stringify(view).length, stack: id, quantity, rows: document.querySelectorAll('.v2-stack-row').length,
    errors: errors.length,
  };
)JS";

std::string text_after(std::string const& json, std::string const& key) {
    auto at = json.find("\"" + key + "\":\"");
    if (at == std::string::npos)
        return {};
    auto from = at + key.size() + 4;
    auto to = json.find('"', from);
    return to == std::string::npos ? std::string() : json.substr(from, to - from);
}

double median(std::vector<double> values) {
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The builder action alone: `roost_builder_apply` through the dispatcher on
// the UI thread, as a page's call reaches it, stepping the stack up and back.
double native_apply_ms(roost::Shell& shell, roost::Dispatcher& dispatcher, std::string const& stack,
                       int quantity) {
    bool const plain = !stack.empty() && std::all_of(stack.begin(), stack.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
    });
    if (!plain)
        return -1;
    std::vector<double> times;
    for (int i = 0; i < 60; ++i) {
        roost::InvokeCall call;
        call.command = "roost_builder_apply";
        call.payload = fmt::format(
            R"({{"action":{{"type":"setStackQuantity","instanceId":"{}","quantity":{},"cargo":false}}}})",
            stack, i % 2 == 0 ? quantity + 1 : quantity);
        call.window_label = "main";
        bool resolved = false;
        call.responder = roost::Responder(call.command, [&resolved](roost::ReplyKind kind, std::string) {
            resolved = kind == roost::ReplyKind::Resolve;
        });
        auto const t0 = std::chrono::steady_clock::now();
        bool const taken = dispatcher.dispatch_invoke(shell, call);
        auto const t1 = std::chrono::steady_clock::now();
        if (!taken || !resolved)
            return -1;
        times.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    return median(std::move(times));
}

[[noreturn]] void child(int out_fd) {
    auto dir = roost::bench::use_private_folders("loadouts");

    std::string answer = "{}";
    // Each builder action the page sends, timed where the program takes it:
    // the last 30 are the clicks'.
    std::vector<double> page_actions;
    roost::RunOptions options;
    options.make_shell = roost::bench::quiet_gtk_shell;
    options.before_run = [&](roost::Shell& shell, roost::Dispatcher& dispatcher) {
        auto& gtk = dynamic_cast<roost::GtkShell&>(shell);
        gtk.set_invoke_handler([&](roost::Shell& on, roost::InvokeCall& call) {
            if (call.command != "roost_builder_apply")
                return dispatcher.dispatch_invoke(on, call);
            auto const t0 = std::chrono::steady_clock::now();
            bool const taken = dispatcher.dispatch_invoke(on, call);
            page_actions.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
            return taken;
        });
        gtk.post([&] {
            gtk.when_loaded("main", [&] {
                gtk.evaluate_script("main", kLoadoutsScript, [&](roost::GtkShell::ScriptResult result) {
                    if (result) {
                        answer = *result;
                        auto const clicks =
                            page_actions.size() < 30
                                ? std::vector<double>{}
                                : std::vector<double>(page_actions.end() - 30, page_actions.end());
                        double native = native_apply_ms(gtk, dispatcher, text_after(answer, "stack"),
                                                        int(number_after(answer, "quantity")));
                        if (!answer.empty() && answer.back() == '}')
                            answer.insert(
                                answer.size() - 1,
                                fmt::format(",\"native\":{},\"nativeInClick\":{}", native, median(clicks)));
                    } else if (std::getenv("ROOST_BENCH_VERBOSE")) {
                        std::fprintf(stderr, "loadouts script: %s\n", result.error().message.c_str());
                    }
                    gtk.exit(0);
                });
            });
        });
    };
    int code = roost::run_app(std::move(options));
    answer.push_back('\n');
    (void)::write(out_fd, answer.data(), answer.size());
    std::filesystem::remove_all(dir);
    std::_Exit(code);
}

std::optional<std::string> run_child() {
    return roost::bench::run_forked(240, [](int fd) { child(fd); });
}

void BM_BuilderClickAndArmoryRender(benchmark::State& state) {
    std::string result;
    for (auto _ : state) {
        auto text = run_child();
        if (!text || number_after(*text, "click") <= 0 || number_after(*text, "native") < 0 ||
            number_after(*text, "nativeInClick") < 0 || number_after(*text, "single") <= 0) {
            state.SkipWithError("the loadouts page did not report");
            return;
        }
        result = *text;
        state.SetIterationTime(number_after(result, "click") / 1e3);
    }
    double const click = number_after(result, "click");
    double const native = number_after(result, "nativeInClick");
    double const trip = number_after(result, "single");
    double const base = native + trip;
    double const home = number_after(result, "home");
    double const armory = number_after(result, "armory");
    state.counters["click_to_redraw_ms"] = click;
    state.counters["click_max_ms"] = number_after(result, "clickMax");
    state.counters["click_to_view_ms"] = number_after(result, "arrival");
    state.counters["page_drawing_ms"] = click - number_after(result, "arrival");
    state.counters["draw_only_ms"] = number_after(result, "drawOnly");
    state.counters["click_to_paint_ms"] = number_after(result, "paint");
    state.counters["paint_floor_ms"] = number_after(result, "floor");
    state.counters["native_apply_ms"] = native;
    state.counters["command_rt_cold_ms"] = trip;
    state.counters["page_share_ms"] = click - base;
    state.counters["share_ratio"] = base > 0 ? (click - base) / base : -1;
    // The same share against the warm figures: native actions and round
    // trips in a row.
    double const native_warm = number_after(result, "native");
    double const trip_warm = number_after(result, "trip");
    double const warm_base = native_warm + trip_warm;
    state.counters["native_apply_warm_ms"] = native_warm;
    state.counters["command_rt_warm_ms"] = trip_warm;
    state.counters["share_ratio_warm_baseline"] = warm_base > 0 ? (click - warm_base) / warm_base : -1;
    state.counters["view_rt_ms"] = number_after(result, "viewTrip");
    state.counters["view_kb"] = number_after(result, "viewBytes") / 1024;
    state.counters["stack_rows"] = number_after(result, "rows");
    state.counters["setup_errors"] = number_after(result, "errors");
    state.counters["home_ms"] = home;
    state.counters["armory_ms"] = armory;
    state.counters["armory_first_ms"] = number_after(result, "armoryCold");
    state.counters["armory_ratio"] = home > 0 ? armory / home : -1;
    std::fprintf(stderr, "armory: %s\n", text_after(result, "records").c_str());
}
BENCHMARK(BM_BuilderClickAndArmoryRender)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return roost::bench::run_benchmarks_on_a_display(argc, argv, "bench_loadouts");
}
