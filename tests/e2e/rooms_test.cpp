// Two real program instances (two data folders) and one stand-in room server
// under a private X server, driven through their pages' command channel: A
// creates a room, B joins it by its code, each sends shapes, requests and
// chat lines at the same time, and both pages see every one of them in the
// same order in `roost://room`. Leaving returns each to idle with a new room
// generation.

#include "base/http.hpp"
#include "base/json_decode.hpp"
#include "base/text.hpp"
#include "e2e/program_with_service.hpp"

#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <string>

namespace roost {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Both pages: the bridge, every `roost://room` view kept, a wait on the
// newest one, the member's own operations, and the order in which the
// shapes, requests and chat lines first appeared.
constexpr char const* room_page = R"JS(
  const find = () => [...document.querySelectorAll('link[rel=modulepreload]')].find((l) => l.href.includes('/assets/bridge-'));
  for (let i = 0; i < 1000 && !(find() && window.__ROOST__); i += 1) await new Promise((r) => setTimeout(r, 10));
  const bridge = await import(find().href);
  const views = [];
  await bridge.subscribeDesktop('roost://room', (view) => views.push(view));
  const until = async (what, done) => {
    for (let i = 0; i < 6000; i += 1) {
      const view = views.at(-1);
      if (view && done(view)) return view;
      await new Promise((r) => setTimeout(r, 10));
    }
    throw new Error(`no room view with ${what}; last: ${JSON.stringify(views.at(-1))}`);
  };
  const keys = (view) => [
    ...Object.keys(view.room?.shapes ?? {}).map((id) => `shape:${id}`),
    ...Object.keys(view.room?.requests ?? {}).map((id) => `req:${id}`),
    ...(view.room?.chat ?? []).map((line) => `chat:${line.text}`),
  ];
  const order = () => {
    const seen = [];
    for (const view of views) for (const key of keys(view)) if (!seen.includes(key)) seen.push(key);
    return seen;
  };
  const ops = (tag) => {
    const out = [];
    for (let i = 0; i < 3; i += 1) {
      out.push({ op: 'shape.put', shape: { kind: 'marker', id: `${tag}-s${i}`, at: [0.1 * (i + 1), 0.5], marker: 'rally', label: '', by: '', ts: 1 } });
      out.push({ op: 'req.put', req: { id: `${tag}-r${i}`, kind: 'ammo', at: [0.5, 0.1 * (i + 1)], by: '', ts: 1, status: 'open' } });
      out.push({ op: 'chat', text: `${tag}-c${i}` });
    }
    return out;
  };
  const everything = (view) => ['a', 'b'].every((tag) => ops(tag).every((op) =>
    keys(view).includes(op.op === 'chat' ? `chat:${op.text}` : op.op === 'req.put' ? `req:${op.req.id}` : `shape:${op.shape.id}`)));
  const connected = (view) => Object.values(view.room?.members ?? {}).filter((m) => m.connected).length;
  const exchange = async (tag) => {
    await until('both members', (v) => v.state === 'online' && connected(v) === 2);
    for (const op of ops(tag)) await bridge.invokeDesktop('roost_room_apply', { op });
    const last = await until('every operation of both', everything);
    const before = last.generation;
    const left = await bridge.invokeDesktop('roost_room_leave');
    return { order: order(), left: { state: left.state, room: left.room, code: left.code, step: left.generation - before } };
  };
)JS";

class RoomsApp : public test::ProgramWithService {
protected:
    void SetUp() override {
        start_service(30s);
        if (IsSkipped() || HasFatalFailure())
            return;
        for (auto* folder : {&m_a, &m_b}) {
            fs::create_directories(folder->path() / "config");
            std::ofstream(folder->path() / "data" / "settings.json")
                << fmt::format(R"({{"cid":"{}","wsBase":"{}"}})", folder == &m_a ? "E2ERoomA" : "E2ERoomB",
                               m_service->ws_base());
        }
    }

    test::ProgramRun run(test::ProgramFolder const& folder, std::string const& script) {
        return folder.run(test::program_binary, std::string(room_page) + script, 120,
                          fmt::format("XDG_CONFIG_HOME='{}/config' ", folder.path().string()));
    }

    // The code of the first room anyone connected to, once a frame arrived.
    std::string first_room_code() {
        auto answer = m_client->send(
            http::Request::get(m_service->http_base() + "/__control/rooms/frames?atLeast=1&waitMs=20000"));
        if (!answer)
            return "";
        auto frames = json::decode_text<json::Value>(answer->body);
        if (!frames || !frames->is_array() || frames->as_array().empty())
            return "";
        return frames->as_array()[0].find("code")->as_string();
    }

    test::ProgramFolder m_a{"roomA"};
    test::ProgramFolder m_b{"roomB"};
};

TEST_F(RoomsApp, CreateJoinAndSeeEachOthersOperationsInOneOrder) {
    auto a = std::async(std::launch::async, [&] {
        return run(m_a, R"JS(
          const created = await bridge.invokeDesktop('roost_room_create', { team: 'Wolves', map: 'ozeti', callsign: 'Ace' });
          return { created: { state: created.state, generation: created.generation }, ...(await exchange('a')) };
        )JS");
    });
    std::string const code = first_room_code();
    ASSERT_EQ(code.size(), 6u) << "A never connected";
    auto b = std::async(std::launch::async, [&] {
        return run(m_b, fmt::format(R"JS(
          const joined = await bridge.invokeDesktop('roost_room_join', {{ code: '{}', callsign: 'Bee' }});
          return {{ joined: joined.code, ...(await exchange('b')) }};
        )JS",
                                    ascii_lowercase(code)));
    });
    auto ra = a.get();
    auto rb = b.get();
    ASSERT_EQ(ra.exit_code, 0) << ra.log;
    ASSERT_EQ(rb.exit_code, 0) << rb.log;
    auto va = MUST(json::decode_text<json::Value>(ra.result));
    auto vb = MUST(json::decode_text<json::Value>(rb.result));
    EXPECT_EQ(va.find("created")->find("state")->as_string(), "connecting") << ra.result;
    EXPECT_EQ(vb.find("joined")->as_string(), code) << rb.result;

    // Eighteen operations, in the one order the room server gave them.
    auto const& order_a = va.find("order")->as_array();
    EXPECT_EQ(order_a.size(), 18u) << ra.result;
    EXPECT_EQ(va.find("order")->as_array(), vb.find("order")->as_array()) << ra.result << "\n" << rb.result;

    for (auto const* v : {&va, &vb}) {
        auto const& left = *v->find("left");
        EXPECT_EQ(left.find("state")->as_string(), "idle");
        EXPECT_TRUE(left.find("room")->is_null());
        EXPECT_TRUE(left.find("code")->is_null());
        EXPECT_EQ(MUST(json::decode_value<std::int64_t>(*left.find("step"))), 1);
    }
}

} // namespace
} // namespace roost
