// The room reducer runs on the room connection's thread for every operation
// the server orders, right after that operation was decoded from its frame:
// applying should cost no more than decoding, so the reducer is never what
// holds a busy room back. A plan import's text approaches the 1,999,968-byte
// limit of one room action; writing and reading it should cost no more than
// twice what the JSON reader alone takes for the same text.
//
// cost_vs_decode: seconds to apply the 10,000 operations over seconds to decode
// them from their wire texts (goal at most 1). cost_vs_parse: seconds to encode
// or decode the plan import over seconds for json::parse of its text (goal at
// most 2). Each baseline is timed once up front in the same run.

#include "base/json.hpp"
#include "bench/support/room_shapes.hpp"
#include "bench/support/seconds_per_run.hpp"
#include "desktop-core/rooms/room_reducer.hpp"
#include "desktop-core/rooms/room_wire.hpp"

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
constexpr std::size_t mixed_ops = 10'000;
// Lower bound for the plan's encoded text, not its exact size: big_plan tests it once per 64
// entries, so the text may overshoot. The gap to the 1,999,968-byte limit is 99,968 bytes, which
// leaves about 1,562 bytes for each of 64 more entries. Check this when making entries larger.
constexpr std::size_t plan_bytes = 1'900'000;

// Zero-pads to 20 hex digits, so hex_id("shape", 255) ends in 18 zeros and "ff". Equal word and
// number give equal ids, which is how the operations in mixed reach entries of big_room. The 20
// digits and the terminator fit the 32-byte buffer.
std::string hex_id(std::string_view word, std::uint64_t n) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%020llx", static_cast<unsigned long long>(n));
    return std::string(word) + "-" + buffer;
}

using bench::random_shape;

// Takes four numbers from the caller's generator, so adding or removing a draw changes everything
// generated after it. The cast yields kinds 0 to 5, and positions run from 0 to 0.999 in steps of
// 0.001: a draw of 1234 becomes 0.234.
SupplyRequest some_request(std::mt19937_64& rng, std::string id) {
    SupplyRequest r;
    r.id = std::move(id);
    r.kind = static_cast<SupplyKind>(rng() % 6);
    r.at = {static_cast<double>(rng() % 1000) / 1000.0, static_cast<double>(rng() % 1000) / 1000.0};
    r.note = "two crates at the north gate";
    r.by = "Callsign";
    r.ts = 1'760'000'000'000 + static_cast<std::int64_t>(rng() % 10'000'000);
    return r;
}

Room const& big_room() {
    // Built on the first call and shared afterwards, so callers that apply operations must work on
    // a copy. The fixed seed keeps the draws the same from run to run.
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
        for (std::size_t i = 0; i < 100; ++i) {
            auto id = hex_id("request", i);
            r.requests.emplace(id, some_request(rng, id));
        }
        for (std::size_t i = 0; i < 40; ++i) {
            Member m{hex_id("client", i), "Member " + std::to_string(i), MemberView::Battlefield};
            m.connected = true;
            r.members.emplace(m.cid, m);
        }
        return r;
    }();
    return room;
}

// What a busy room sends: mostly drawing, then requests, members and chat.
std::vector<Op> const& mixed() {
    static std::vector<Op> const ops = [] {
        std::mt19937_64 rng(9);
        std::vector<Op> out;
        out.reserve(mixed_ops);
        for (std::size_t i = 0; out.size() < mixed_ops; ++i) {
            // Ids reach past what big_room holds: 2,500 shape ids against 2,000 shapes, and 120
            // request ids against 100 requests. One shape id in five and one request id in six
            // therefore name something absent from the starting room.
            auto shape_id = hex_id("shape", rng() % (room_shapes + 500));
            auto request_id = hex_id("request", rng() % 120);
            // Ten equally likely cases: three put a shape and one deletes one, three concern
            // requests, and the rest set a member, send a chat message or set the zone. Each case
            // pushes exactly one operation, so i equals the operation's index and makes the chat
            // message ids unique.
            switch (rng() % 10) {
            case 0:
            case 1:
            case 2:
                out.push_back(ShapePutOp{random_shape(rng, shape_id)});
                break;
            case 3:
                out.push_back(ShapeDelOp{shape_id});
                break;
            case 4:
                out.push_back(ReqPutOp{some_request(rng, request_id)});
                break;
            case 5:
                out.push_back(ReqClaimOp{request_id, "Callsign", static_cast<std::int64_t>(i)});
                break;
            case 6:
                out.push_back(MemberSetOp{MemberView::Logistics, TextChange::set("squad-1"), std::nullopt,
                                          TextChange::keep(), hex_id("client", rng() % 40)});
                break;
            case 7:
                out.push_back(ChatMsgOp{ChatMsg{hex_id("msg", i), "Callsign", "moving to the next objective",
                                                static_cast<std::int64_t>(i), hex_id("chat", i)}});
                break;
            case 8:
                out.push_back(ZoneSetOp{"tower-" + std::to_string(rng() % 9)});
                break;
            default:
                out.push_back(ReqDeliverOp{request_id, static_cast<std::int64_t>(i)});
                break;
            }
        }
        return out;
    }();
    return ops;
}

std::vector<std::string> const& mixed_texts() {
    static std::vector<std::string> const texts = [] {
        std::vector<std::string> out;
        // Keeps the order and number of mixed, so decoding these texts and applying those
        // operations cover the same work.
        for (auto const& op : mixed()) {
            std::string text;
            if (!room_encode_op(op, text))
                std::abort();
            out.push_back(std::move(text));
        }
        return out;
    }();
    return texts;
}

PlanImportOp const& big_plan() {
    static PlanImportOp const op = [] {
        std::mt19937_64 rng(13);
        PlanImportOp p{"0f8fad5b-d9cb-469f-a165-70867728950e", 41, {}};
        p.plan.map = MapName::Ozeti;
        p.plan.zone = "tower-3";
        std::string text;
        for (std::size_t i = 0;; ++i) {
            // Measuring the size means encoding the whole plan again, so it is done once per 64
            // entries. The break comes before anything more is added, so the plan returned is the
            // very one whose text reached plan_bytes. This is the loop's only normal way out.
            if (i % 64 == 0) {
                text.clear();
                if (!room_encode_op(p, text))
                    std::abort();
                if (text.size() >= plan_bytes)
                    break;
            }
            // Of entries 0 to 9, numbers 4 and 9 become requests and the other eight shapes. A
            // squad comes on top at 0, 50, 100 and so on.
            if (i % 5 == 4)
                p.plan.requests.push_back(some_request(rng, hex_id("request", i)));
            else
                p.plan.shapes.push_back(random_shape(rng, hex_id("shape", i)));
            if (i % 50 == 0)
                p.plan.squads.push_back(
                    Squad{hex_id("squad", i), "Squad " + std::to_string(i), "#d7a53d", ""});
        }
        return p;
    }();
    return op;
}

std::string const& big_plan_text() {
    static std::string const text = [] {
        std::string out;
        if (!room_encode_op(big_plan(), out))
            std::abort();
        return out;
    }();
    return text;
}

// Serves both as the baseline of BM_ApplyMixedOps and as the body of BM_DecodeMixedOps. A text
// that fails to decode aborts the program, so a shortened run cannot pass for a fast one.
void decode_mixed_once() {
    for (auto const& text : mixed_texts()) {
        auto value = wire_json_buffer_value(text);
        if (!value)
            std::abort();
        auto op = room_wire_decode_op(std::move(*value));
        if (!op)
            std::abort();
        benchmark::DoNotOptimize(op);
    }
}

void parse_plan_once() {
    auto value = json::parse(big_plan_text());
    if (!value)
        std::abort();
    benchmark::DoNotOptimize(value);
}

void BM_ApplyMixedOps(benchmark::State& state) {
    static double const decode_seconds = seconds_per_run(decode_mixed_once);
    auto const& ops = mixed();
    double applying = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Applying changes the room, so every iteration needs a fresh copy. Copying stays outside
        // both the paused benchmark timer and the separate sum in applying. The room's destruction
        // at the end of the body counts in the benchmark's own time but not in that sum.
        Room room = big_room();
        state.ResumeTiming();
        auto const start = std::chrono::steady_clock::now();
        for (auto const& op : ops)
            room_apply_op(room, op);
        applying += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(room);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * ops.size()));
    // With 3 iterations taking 0.030 s in all and a decode baseline of 0.020 s, this gives 0.010 /
    // 0.020 = 0.5.
    if (state.iterations() > 0)
        state.counters["cost_vs_decode"] =
            applying / static_cast<double>(state.iterations()) / decode_seconds;
}

void BM_DecodeMixedOps(benchmark::State& state) {
    for (auto _ : state)
        decode_mixed_once();
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * mixed_texts().size()));
}

// The static sits outside run_against_parse because a static inside that template would exist once
// per callable type, and each plan benchmark would then time a baseline of its own.
double plan_parse_seconds() {
    static double const seconds = seconds_per_run(parse_plan_once);
    return seconds;
}

template <class F>
void run_against_parse(benchmark::State& state, F once) {
    // Must come before the clock starts: timing the baseline also builds the plan and its text,
    // which would otherwise count as work of the first iteration.
    double const parse_seconds = plan_parse_seconds();
    auto const start = std::chrono::steady_clock::now();
    for (auto _ : state)
        once();
    std::chrono::duration<double> const spent = std::chrono::steady_clock::now() - start;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(big_plan_text().size()));
    state.counters["MB"] = static_cast<double>(big_plan_text().size()) / 1e6;
    if (state.iterations() > 0)
        state.counters["cost_vs_parse"] =
            spent.count() / static_cast<double>(state.iterations()) / parse_seconds;
}

void BM_PlanImportEncode(benchmark::State& state) {
    run_against_parse(state, [] {
        std::string out;
        // Reserves 2,097,152 bytes, more than the room action limit, so a text within that limit
        // fits without regrowing the string. The reservation itself is part of the timed work.
        out.reserve(2u << 20);
        if (!room_encode_op(big_plan(), out))
            std::abort();
        benchmark::DoNotOptimize(out);
    });
}

void BM_PlanImportDecode(benchmark::State& state) {
    // Covers both steps from text to operation, reading the JSON and then decoding the value,
    // while the baseline is json::parse alone.
    run_against_parse(state, [] {
        auto value = wire_json_buffer_value(big_plan_text());
        if (!value)
            std::abort();
        auto op = room_wire_decode_op(std::move(*value));
        if (!op)
            std::abort();
        benchmark::DoNotOptimize(op);
    });
}

// Measures the baseline against itself, so its cost_vs_parse should come out near 1; the distance
// from 1 hints at the noise in the other two plan ratios.
void BM_PlanImportJsonParse(benchmark::State& state) {
    run_against_parse(state, parse_plan_once);
}

} // namespace

BENCHMARK(BM_ApplyMixedOps)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeMixedOps)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlanImportEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlanImportDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlanImportJsonParse)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
