// Two real program instances (two data folders) and one stand-in room server
// under a private X server, driven through their pages' command channel: A
// creates a room, B joins it by its code, each sends shapes, requests and
// chat lines at the same time, and both pages see every one of them in the
// same order in `roost://room`. Leaving returns each to idle with a new room
// generation, and nothing of a replaced connection reaches the page after
// the new generation has started.

#include "base/http.hpp"
#include "base/json_decode.hpp"
#include "base/json_writer.hpp"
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
// newest one, the member's own operations, and the room as the page saw it
// by the room's own sequence numbers: what it held at each one, and for
// each shape, request and chat line the numbers between which it entered.
// A view can bring several operations (a snapshot after a reconnect
// does), so nothing is read from the order within a view; and a page never
// sees its room go back to an older number.
constexpr char const* room_page = R"JS(
  const find = () => [...document.querySelectorAll('link[rel=modulepreload]')].find((l) => l.href.includes('/assets/bridge-'));
  for (let i = 0; i < 1000 && !(find() && window.__ROOST__); i += 1) await new Promise((r) => setTimeout(r, 10));
  const bridge = await import(find().href);
  const views = [];
  await bridge.subscribeDesktop('roost://room', (view) => views.push(view));
  const until = async (what, done) => {
    for (const end = Date.now() + 60000 * timeScale; Date.now() < end; ) {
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
  const numbered = () => views.filter((view) => Number.isInteger(view.room?.seq));
  // Each item: the room's number in the last view without it and in the first view with it.
  const entered = () => {
    const out = {};
    let previous = -1;
    for (const view of numbered()) {
      for (const key of keys(view)) if (!(key in out)) out[key] = [previous, view.room.seq];
      previous = view.room.seq;
    }
    return out;
  };
  // What the room held at each of its numbers that a view showed.
  const states = () => Object.fromEntries(numbered().map((view) => [view.room.seq, keys(view)]));
  // The numbers of views that came after a newer room than their own.
  const backwards = () => numbered().filter((view, i, all) => i > 0 && view.room.seq < all[i - 1].room.seq).map((view) => view.room.seq);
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
    return { entered: entered(), states: states(), backwards: backwards(), left: { state: left.state, room: left.room, code: left.code, step: left.generation - before } };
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

    // Eighteen operations, in the one order the room server gave them: at
    // every number both pages saw, the room held the same, and each item
    // entered both rooms between numbers that leave it one place in the
    // room's sequence.
    auto const& entered_a = va.find("entered")->as_object();
    auto const& entered_b = vb.find("entered")->as_object();
    EXPECT_EQ(entered_a.size(), 18u) << ra.result;
    EXPECT_EQ(entered_b.size(), 18u) << rb.result;
    auto number = [](json::Value const& v) { return MUST(json::decode_value<std::int64_t>(v)); };
    for (auto const& [key, seen_a] : entered_a) {
        auto const* seen_b = vb.find("entered")->find(key);
        ASSERT_TRUE(seen_b) << key << " never reached B";
        auto const& a_range = seen_a.as_array();
        auto const& b_range = seen_b->as_array();
        EXPECT_LT(std::max(number(a_range[0]), number(b_range[0])),
                  std::min(number(a_range[1]), number(b_range[1])))
            << key << " entered A between " << json::to_string(seen_a) << " and B between "
            << json::to_string(*seen_b);
    }
    std::size_t shared = 0;
    for (auto const& [seq, held_a] : va.find("states")->as_object()) {
        auto const* held_b = vb.find("states")->find(seq);
        if (!held_b)
            continue;
        ++shared;
        EXPECT_EQ(held_a, *held_b) << "the rooms differ at " << seq;
    }
    // Both waited for the room that holds everything.
    EXPECT_GE(shared, 1u);
    // Neither page ever went back to an older room than it had shown.
    EXPECT_TRUE(va.find("backwards")->as_array().empty()) << ra.result;
    EXPECT_TRUE(vb.find("backwards")->as_array().empty()) << rb.result;

    for (auto const* v : {&va, &vb}) {
        auto const& left = *v->find("left");
        EXPECT_EQ(left.find("state")->as_string(), "idle");
        EXPECT_TRUE(left.find("room")->is_null());
        EXPECT_TRUE(left.find("code")->is_null());
        EXPECT_EQ(MUST(json::decode_value<std::int64_t>(*left.find("step"))), 1);
    }
}

// A keeps drawing in the first room while B's connection is replaced twice:
// first while A's batches stream into it, then while it is reconnecting
// and its snapshot is held back. B's page must never see anything of the
// connection it left once the new room generation has started.
constexpr char const* replaced_page = R"JS(
  const label = (view, tag) => Object.values(view.room?.shapes ?? {})
    .filter((s) => s.id.startsWith(tag)).map((s) => Number(s.label));
  const counted = (view) => Math.max(-1, ...label(view, 'a-')) + 1;
  const chatted = (view, text) => (view.room?.chat ?? []).some((line) => line.text === text);
  const marker = (id, n) => ({ op: 'shape.put', shape: { kind: 'marker', id, at: [0.5, 0.5], marker: 'rally', label: String(n), by: '', ts: 1 } });
  // From `from` on, a view matching `first` and a later one matching `then`.
  const after = (from, first, then) => {
    const i = views.findIndex((v, at) => at >= from && first(v));
    return i >= 0 && views.slice(i + 1).some(then);
  };
)JS";

std::string room_code_made(http::Client& client, std::string const& base, std::string_view team) {
    auto answer = client.send(http::Request::with_json(http::Method::Post, base + "/api/rooms",
                                                       fmt::format(R"({{"team":"{}","map":null}})", team)));
    if (!answer || answer->status != 201)
        return "";
    auto made = json::decode_text<json::Value>(answer->body);
    return made && made->find("code") ? made->find("code")->as_string() : "";
}

TEST_F(RoomsApp, EventsOfAReplacedConnectionNeverReachThePage) {
    std::string const first = room_code_made(*m_client, m_service->http_base(), "Wolves");
    std::string const second = room_code_made(*m_client, m_service->http_base(), "Bears");
    ASSERT_EQ(first.size(), 6u);
    ASSERT_EQ(second.size(), 6u);
    std::string const codes = fmt::format("const R1 = '{}'; const R2 = '{}';\n", first, second);

    // A: in the first room, moves its markers until B has been there, gone
    // and come back, then says it is done.
    auto a = std::async(std::launch::async, [&] {
        return run(m_a, codes + replaced_page + R"JS(
          await bridge.invokeDesktop('roost_room_join', { code: R1, callsign: 'Ace' });
          // B in (1), gone (2) and back (3), from every view in turn.
          const members = [2, 1, 2];
          let phase = 0;
          let seen = 0;
          const track = () => {
            for (; seen < views.length; seen += 1)
              if (phase < 3 && views[seen].state === 'online' && connected(views[seen]) === members[phase]) phase += 1;
            return phase;
          };
          await until('B', (v) => v.state === 'online' && connected(v) === 2);
          // Eight moves at a time, so that several batches are on their way
          // to B whenever its connection is replaced.
          let sent = 0;
          const burst = async () => {
            for (const end = sent + 8; sent < end; sent += 1)
              await bridge.invokeDesktop('roost_room_apply', { op: marker(`a-s${sent % 8}`, sent) });
            await until(`step ${sent - 1}`, (v) => counted(v) >= sent);
          };
          for (const end = Date.now() + 120000 * timeScale; track() < 3; ) {
            if (Date.now() > end) throw new Error(`B never came back; last: ${JSON.stringify(views.at(-1))}`);
            await burst();
          }
          for (let i = 0; i < 3; i += 1) await burst();
          await bridge.invokeDesktop('roost_room_apply', { op: { op: 'chat', text: 'a-done' } });
          await until('its last line', (v) => chatted(v, 'a-done'));
          return { sent };
        )JS");
    });
    // A's hello in the first room, then B: for as long as A runs, however
    // slowly a busy machine starts it.
    auto const runs = [](auto const& program) {
        return [&program] { return program.wait_for(0s) != std::future_status::ready; };
    };
    ASSERT_FALSE(wait_room_frame_while(first, "", runs(a)).empty()) << "A never joined";

    // B: replaced while A's batches arrive, then again while reconnecting.
    auto b = std::async(std::launch::async, [&] {
        return run(m_b, codes + replaced_page + R"JS(
          await bridge.invokeDesktop('roost_room_join', { code: R1, callsign: 'Bee' });
          const start = counted(await until('the first room', (v) => v.code === R1 && v.state === 'online'));
          await until('A drawing', (v) => counted(v) >= start + 10);
          const g2 = (await bridge.invokeDesktop('roost_room_join', { code: R2, callsign: 'Bee' })).generation;
          await until('the second room', (v) => v.generation === g2 && v.state === 'online');
          // The room server drops it as soon as its marker arrives there.
          const mark = views.length;
          await bridge.invokeDesktop('roost_room_apply', { op: marker('b2-s0', 0) });
          await until('a reconnect', () => after(mark, (v) => v.state === 'offline', (v) => v.state === 'connecting'));
          const g3 = (await bridge.invokeDesktop('roost_room_join', { code: R1, callsign: 'Bee' })).generation;
          await until('A done', (v) => v.generation === g3 && chatted(v, 'a-done'));
          return {
            g2, g3,
            views: views.map((v) => [v.code, v.generation, v.state, label(v, 'a-').length > 0, label(v, 'b2-').length > 0]),
          };
        )JS");
    });

    // B's marker in the second room (the frame itself, not a count that a
    // ping could make up): its connection drops there without a close frame,
    // and the snapshot of its reconnect is held back.
    ASSERT_FALSE(wait_room_frame_while(second, "b2-s0", runs(b)).empty())
        << "B's marker never reached the second room";
    control(http::Method::Post, "/__control/rooms/faults",
            fmt::format(R"({{"kind":"delay","code":"{}","delayMs":3000}})", second));
    control(http::Method::Post, "/__control/rooms/" + second + "/drop");

    auto ra = a.get();
    auto rb = b.get();
    EXPECT_EQ(ra.exit_code, 0) << ra.result << "\n" << ra.log;
    EXPECT_EQ(rb.exit_code, 0) << rb.result << "\n" << rb.log;
    ASSERT_TRUE(ra.exit_code == 0 && rb.exit_code == 0);
    auto vb = MUST(json::decode_text<json::Value>(rb.result));
    auto const g2 = MUST(json::decode_value<std::uint64_t>(*vb.find("g2")));
    auto const g3 = MUST(json::decode_value<std::uint64_t>(*vb.find("g3")));
    ASSERT_LT(g2, g3);

    // From the first view of a generation on, every view belongs to that
    // room alone and shows nothing of the room left behind.
    struct Stretch {
        std::uint64_t generation;
        std::string code;
        std::size_t foreign; // the column saying the room left behind showed
    };
    Stretch const stretches[] = {{g2, second, 3}, {g3, first, 4}};
    auto const& views = vb.find("views")->as_array();
    Stretch const* in = nullptr;
    for (std::size_t i = 0; i < views.size(); ++i) {
        auto const& v = views[i].as_array();
        auto const generation = MUST(json::decode_value<std::uint64_t>(v[1]));
        for (auto const& stretch : stretches)
            if (generation == stretch.generation && (!in || in->generation < generation))
                in = &stretch;
        if (!in)
            continue;
        std::string const code = v[0].is_string() ? v[0].as_string() : "none";
        SCOPED_TRACE(
            fmt::format("view {} of {}: {} {} {}", i, views.size(), code, generation, v[2].as_string()));
        EXPECT_EQ(generation, in->generation);
        EXPECT_EQ(code, in->code);
        EXPECT_FALSE(v[in->foreign].as_bool());
    }
    ASSERT_EQ(in, &stretches[1]) << "B never reached its last room";
    EXPECT_EQ(views.back().as_array()[2].as_string(), "online");
}

} // namespace
} // namespace roost
