// A room-tools view is built after every publication of the room state, so
// building one (frames, replay, kit coverage, its JSON) should cost no more
// than three times serializing the room's own view, which every publication
// writes anyway. Rewinding a minute should lean on the keyframes: rebuilding
// the room 60 s back through a full op log should cost at most a quarter of
// replaying that whole log onto the oldest keyframe.
//
// cost_vs_room_view: seconds per room-tools view (built with coverage, then
// written) over seconds per RoomView text of the same room (goal at most 3).
// cost_vs_full_replay: seconds per room_at 60 s back over seconds to copy the
// oldest keyframe and apply all 4,000 logged ops to it (goal at most 0.25).
// Each baseline is timed once up front in the same run.

#include "base/text.hpp"
#include "bench/support/room_shapes.hpp"
#include "bench/support/seconds_per_run.hpp"
#include "desktop-core/rooms/room_reducer.hpp"
#include "desktop-core/rooms/room_state.hpp"
#include "desktop-core/rooms/room_tools.hpp"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

using roost::bench::seconds_per_run;

using namespace roost;

constexpr std::size_t room_shapes = 2'000;
constexpr std::size_t room_members = 40;
constexpr std::int64_t t0 = bench::kShapeEpochMs;

std::string hex_id(std::string_view word, std::uint64_t n) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%020llx", static_cast<unsigned long long>(n));
    return std::string(word) + "-" + buffer;
}

using bench::random_shape;

// 2,000 shapes, four squads and 40 members, each sharing a kit.
Room const& big_room() {
    static Room const room = [] {
        std::mt19937_64 rng(5);
        Room r;
        r.code = "ABC234";
        r.team = "Red";
        r.map = MapName::Zesty;
        for (std::size_t i = 0; i < room_shapes; ++i) {
            auto id = hex_id("shape", i);
            r.shapes.emplace(id, random_shape(rng, id));
        }
        for (int s = 0; s < 4; ++s) {
            std::string id = "squad-" + std::to_string(s);
            r.squads.emplace(id, Squad{id, "Squad " + std::to_string(s), "#d7a53d", ""});
        }
        char const* const weapons[] = {"m4",  "ak74", "mp5",  "vector",  "svd",
                                       "awm", "m249", "m870", "glock-17"};
        for (std::size_t i = 0; i < room_members; ++i) {
            Member m{hex_id("client", i), "Member " + std::to_string(i), MemberView::Battlefield};
            m.connected = true;
            m.squad = "squad-" + std::to_string(i % 4);
            m.loadout = base64url_encode(R"({"name":"Kit","slots":[["primary",")" +
                                         std::string(weapons[i % std::size(weapons)]) +
                                         R"("],["secondary","glock-17"]]})");
            r.members.emplace(m.cid, m);
        }
        return r;
    }();
    return room;
}

Ballistics const& ballistics() {
    static Ballistics const data = [] {
        auto loaded = ballistics_read_builtin();
        if (!loaded)
            std::abort();
        return std::move(*loaded);
    }();
    return data;
}

std::vector<Op> drawing_ops(std::size_t count) {
    std::mt19937_64 rng(9);
    std::vector<Op> out;
    for (std::size_t i = 0; i < count; ++i) {
        auto id = hex_id("shape", rng() % (room_shapes + 500));
        if (rng() % 4 == 0)
            out.push_back(ShapeDelOp{id});
        else
            out.push_back(ShapePutOp{random_shape(rng, id)});
    }
    return out;
}

// A minute and a little more of a busy room: 4,000 ops over 62.5 s, the room
// snapshot after every batch (a keyframe every five seconds).
struct History {
    RoomTimeline timeline;
    std::int64_t now = 0;
};

History const& history() {
    static History const h = [] {
        History out;
        room_timeline_reset(out.timeline, 1, 1);
        Room room = big_room();
        room_timeline_record_snapshot(out.timeline, 1, 1, t0, room);
        auto const ops = drawing_ops(room_timeline_op_cap);
        std::int64_t const span = 62'500;
        for (std::size_t i = 0; i < ops.size(); ++i) {
            std::int64_t const at = t0 + static_cast<std::int64_t>((i + 1) * span / ops.size());
            room_apply_op(room, ops[i]);
            (void)room_timeline_record_ops(out.timeline, 1, 1, at, std::span<Op const>(&ops[i], 1));
            room_timeline_record_snapshot(out.timeline, 1, 1, at, room);
            out.now = at;
        }
        if (out.timeline.op_log.size() != room_timeline_op_cap)
            std::abort();
        return out;
    }();
    return h;
}

RoomView const& big_room_view() {
    static RoomView const view = [] {
        RoomState state;
        state.state = "online";
        state.code = big_room().code;
        state.room = big_room();
        return room_view(state);
    }();
    return view;
}

void write_room_view_once() {
    auto text = room_view_to_response(big_room_view());
    benchmark::DoNotOptimize(text);
}

void replay_everything_once() {
    auto const& t = history().timeline;
    Room room = t.keyframes.front().room;
    for (auto const& entry : t.op_log)
        room_apply_op(room, entry.op);
    benchmark::DoNotOptimize(room);
}

void BM_RoomToolsView(benchmark::State& state) {
    static double const baseline = seconds_per_run(write_room_view_once);
    RoomTimeline timeline;
    room_timeline_reset(timeline, 1, 1);
    room_timeline_record_snapshot(timeline, 1, 1, t0, big_room());
    double spent = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto const start = std::chrono::steady_clock::now();
        auto text =
            room_tools_view_to_response(room_tools_build_timeline(timeline, t0 + 1'000, &ballistics()));
        spent += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["KB"] = static_cast<double>(bytes) / 1e3;
    if (state.iterations() > 0)
        state.counters["cost_vs_room_view"] = spent / static_cast<double>(state.iterations()) / baseline;
}

void BM_RoomViewText(benchmark::State& state) {
    for (auto _ : state)
        write_room_view_once();
}

void BM_RoomAtAMinuteBack(benchmark::State& state) {
    static double const baseline = seconds_per_run(replay_everything_once);
    auto const& h = history();
    double spent = 0;
    for (auto _ : state) {
        auto const start = std::chrono::steady_clock::now();
        auto room = room_timeline_room_at(h.timeline, h.now - room_timeline_window_ms);
        spent += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!room)
            std::abort();
        benchmark::DoNotOptimize(room);
    }
    state.counters["keyframes"] = static_cast<double>(h.timeline.keyframes.size());
    if (state.iterations() > 0)
        state.counters["cost_vs_full_replay"] = spent / static_cast<double>(state.iterations()) / baseline;
}

void BM_ReplayTheWholeLog(benchmark::State& state) {
    for (auto _ : state)
        replay_everything_once();
}

} // namespace

BENCHMARK(BM_RoomToolsView)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RoomViewText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RoomAtAMinuteBack)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReplayTheWholeLog)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
