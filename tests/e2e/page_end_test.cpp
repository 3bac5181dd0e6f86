// The real program's page ends under it (its web process is killed, as a
// decoder fault or the system's memory pressure would end it): the window
// draws the same route again and says why in its result bar, and the native
// side answers with what it held before; when the page ends again on that
// route, the window comes back on Home with the reason instead of loading it
// a third time; should Home end as well, a plain notice without scripts
// stands in and nothing is loaded by itself again. The page's test script
// runs again in each page loaded in place of an ended one, `pageEnds`
// telling it how many ended before.

#include "e2e/pauses.hpp"
#include "support/children.hpp"

#include <csignal>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace roost {
namespace {

using namespace std::chrono_literals;

// The web processes that the program, a descendant of this test, runs.
std::vector<pid_t> web_processes_of_the_program() {
    std::vector<pid_t> found;
    std::vector<pid_t> parents{::getpid()};
    while (!parents.empty()) {
        pid_t const parent = parents.back();
        parents.pop_back();
        for (auto const& child : test::child_processes(parent)) {
            if (child.name.starts_with("WebKitWebProces"))
                found.push_back(child.pid);
            else
                parents.push_back(child.pid);
        }
    }
    return found;
}

constexpr char const* page_script = R"JS(
  const route = () => document.querySelector('.v2-shell')?.getAttribute('data-route') ?? '';
  const title = () => document.querySelector('[data-route-title]')?.textContent.trim() ?? '';
  const notice = () => {
    const bar = document.querySelector('.v2-result-bar');
    return bar && !bar.hidden ? bar.querySelector('.v2-result-text').textContent : '';
  };
  const drawn = (name, heading) => until(`the ${name} page drawn (now ${route()}, "${title()}")`,
    () => route() === name && title() === heading);
  // The plain notice that stands in for a page that keeps ending.
  if (pageEnds === 3) {
    const link = document.querySelector('a');
    return { pageEnds, url: location.href, scripts: document.scripts.length, bridge: typeof window.__ROOST__,
      text: document.body.innerText.split('\n').filter(Boolean), link: link?.getAttribute('href') ?? null };
  }
  const preload = () => [...document.querySelectorAll('link[rel=modulepreload]')].find((l) => l.href.includes('/assets/bridge-'));
  await until('the bridge', () => preload() && window.__ROOST__);
  const bridge = await import(preload().href);
  await until('the shell', () => document.querySelector('.v2-shell'));
  const draftName = async () => (await bridge.invokeDesktop('roost_builder_snapshot'))?.document?.name ?? null;
  const expect = (after, seen, expected) => {
    if (JSON.stringify(seen) !== JSON.stringify(expected)) throw new Error(`after ${after}: ${JSON.stringify(seen)}`);
  };
  if (pageEnds === 0) {
    location.hash = '#/maps';
    await drawn('maps', 'Maps & Artillery');
    await bridge.invokeDesktop('roost_builder_new', { name: 'Kept through the end' });
    if (notice()) throw new Error(`a notice before any end: ${notice()}`);
    await shot('end-1');
    await new Promise(() => {});
  }
  if (pageEnds === 1) {
    await drawn('maps', 'Maps & Artillery');
    expect('the first end', { hash: location.hash, notice: await until('the notice', notice), draft: await draftName() },
      { hash: '#/maps', notice: 'The page stopped unexpectedly and was loaded again.', draft: 'Kept through the end' });
    await shot('end-2');
    await new Promise(() => {});
  }
  await drawn('home', 'Roost');
  expect('the second end', { hash: location.hash, notice: await until('the notice', notice), draft: await draftName() },
    { hash: '', notice: 'The page stopped unexpectedly again on the same page, so Home was opened instead.',
      draft: 'Kept through the end' });
  await shot('end-3');
  await new Promise(() => {});
)JS";

class PageEndApp : public test::ProgramWithPauses {
protected:
    void SetUp() override {
        start_service_with_pauses(30s);
        if (IsSkipped() || HasFatalFailure())
            return;
        std::ofstream(m_folder.data() / "settings.json")
            << fmt::format(R"({{"wsBase":"{}","reducedMotion":true}})", m_service->ws_base());
    }

    test::ProgramFolder m_folder{"page-end"};
};

TEST_F(PageEndApp, AnEndedPageIsDrawnAgainThenHomeThenANoticeThatLoadsNothingMore) {
    auto run = std::async(std::launch::async, [&] {
        return m_folder.run(
            test::program_binary,
            test::with_service(std::string(test::page_pauses), m_service->http_base()) + page_script, 150);
    });
    for (auto const* pause : {"end-1", "end-2", "end-3"}) {
        std::size_t killed = 0;
        auto query = at_pause(
            [&](auto const&) {
                for (pid_t pid : web_processes_of_the_program())
                    killed += ::kill(pid, SIGKILL) == 0;
            },
            150s);
        EXPECT_EQ(query["name"], pause);
        EXPECT_GE(killed, 1u) << pause;
    }
    auto const app = run.get();
    ASSERT_EQ(app.exit_code, 0) << app.result << "\n" << app.log;
    EXPECT_EQ(app.result, R"({"pageEnds":3,"url":"about:blank","scripts":0,"bridge":"undefined",)"
                          R"("text":["This window's page keeps stopping",)"
                          R"("The page stopped unexpectedly each time it opened.",)"
                          R"("Your rooms, drafts and sign-in are kept.","Open it again"],)"
                          R"("link":"roost://app/index.html"})");
    std::ifstream log(m_folder.data() / "tarnockroost.log");
    std::string const text{std::istreambuf_iterator<char>(log), {}};
    EXPECT_NE(
        text.find(
            "shell: the page of main ended (crashed) at roost://app/index.html#/maps; loading it again"),
        std::string::npos)
        << text;
    EXPECT_NE(
        text.find("shell: the page of main ended (crashed) at roost://app/index.html#/maps; it ended there "
                  "before: loading the window's first page"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find("shell: the page of main ended (crashed) at roost://app/index.html; it keeps ending: "
                        "showing the notice"),
              std::string::npos)
        << text;
}

} // namespace
} // namespace roost
