// Generated records and operations, written and read back: encoding then
// decoding is the identity on the wire path and on the page path, and writing
// what was read gives the same bytes.

#include "base/json_reader.hpp"
#include "base/json_writer.hpp"
#include "base/try.hpp"
#include "desktop-core/rooms/room_json.hpp"
#include "desktop-core/rooms/room_server_msg.hpp"
#include "desktop-core/rooms/room_wire.hpp"

#include <bit>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <random>

namespace roost {
namespace {

// Builds room values from a seeded engine and pushes them through the encoders and back through
// the decoders, comparing the result with what was generated. Small draws such as texts, numbers
// and optionals feed the records, and those feed the plans, operations and rooms. All draws share
// one engine, so adding or reordering a draw changes each later value in that test. Operations and
// plans are read by both the wire and the page decoder, while rooms and server messages are read
// by the wire decoder alone. Failure messages carry the encoded text, which is enough to replay a
// case by hand.
class Generator {
public:
    explicit Generator(std::uint32_t seed) : rng_(seed) {}

    // Both bounds are inclusive, so choosing among N items needs pick(0, N - 1), and lo must not
    // exceed hi. The standard leaves the distribution's algorithm to the library, so one seed may
    // give other values on another platform.
    std::size_t pick(std::size_t lo, std::size_t hi) {
        return std::uniform_int_distribution<std::size_t>(lo, hi)(rng_);
    }
    bool coin() { return pick(0, 1) == 1; }

    // Texts mix ASCII, every character the writer escapes and multi-byte UTF-8.
    std::string text() {
        // Each piece is a single ASCII byte or one complete sequence of two, three or four bytes,
        // so joining them in any order still gives valid UTF-8. Splitting a sequence across two
        // pieces would break that.
        static constexpr std::string_view pieces[] = {"a",
                                                      "Z",
                                                      "0",
                                                      "-",
                                                      " ",
                                                      "\"",
                                                      "\\",
                                                      "/",
                                                      "\n",
                                                      "\t",
                                                      "\b",
                                                      "\f",
                                                      "\r",
                                                      "\x01",
                                                      "\x1F",
                                                      "\x7F",
                                                      "\xC3\xA9",
                                                      "\xE2\x82\xAC",
                                                      "\xF0\x9F\x8E\x92"};
        std::string out;
        // The count is drawn once, before the loop. Zero leaves the text empty, so empty keys and
        // ids turn up regularly.
        for (std::size_t n = pick(0, 6); n > 0; --n)
            out += pieces[pick(0, std::size(pieces) - 1)];
        return out;
    }
    // A present value can itself be empty, so a codec that confused an empty text with an absent
    // one would fail the comparison.
    std::optional<std::string> maybe_text() {
        return coin() ? std::optional<std::string>(text()) : std::nullopt;
    }

    // Each end of the range comes up one time in five. The default takes two in five and
    // reinterprets any 64-bit pattern as signed.
    std::int64_t i64() {
        switch (pick(0, 4)) {
        case 0:
            return std::numeric_limits<std::int64_t>::min();
        case 1:
            return std::numeric_limits<std::int64_t>::max();
        case 2:
            // The cast comes before the subtraction because pick returns an unsigned type: a draw
            // of 0 must become -1'000'000'000'000, not wrap to a huge positive number.
            return static_cast<std::int64_t>(pick(0, 2'000'000'000'000)) - 1'000'000'000'000;
        default:
            return static_cast<std::int64_t>(rng_());
        }
    }
    std::optional<std::int64_t> maybe_i64() {
        return coin() ? std::optional<std::int64_t>(i64()) : std::nullopt;
    }

    // The random shift spreads values over all digit lengths: shifting by 0 keeps the full 64
    // bits, shifting by 63 leaves 0 or 1. A shift of 64 would be undefined, hence the bound.
    std::uint64_t u64() { return coin() ? std::numeric_limits<std::uint64_t>::max() : rng_() >> pick(0, 63); }

    // Finite doubles of every shape: integral, tiny, huge, negative zero, and
    // arbitrary bit patterns, so the shortest form is exercised everywhere.
    double real() {
        switch (pick(0, 5)) {
        case 0:
            return static_cast<double>(static_cast<std::int64_t>(pick(0, 2000)) - 1000);
        case 1:
            return static_cast<double>(pick(0, 1'000'000)) / 1'000'000.0;
        case 2:
            // Negative zero equals positive zero under ==, so a lost sign can only show where the
            // encoded bytes are compared again.
            return coin() ? -0.0 : 1e16;
        case 3:
            // The exponent runs from -60 to 60, so results lie between 2^-60 and 1'000'000 * 2^60.
            // Scaling by a power of two is exact here.
            return std::ldexp(static_cast<double>(pick(1, 1'000'000)), static_cast<int>(pick(0, 120)) - 60);
        default:
            // Infinities and NaN are drawn again: the operation encoder refuses numbers that are
            // not finite, and a NaN would not even equal itself. Only about one pattern in 2048 is
            // rejected, so the loop ends quickly. Subnormal values stay in.
            for (;;) {
                double d = std::bit_cast<double>(rng_());
                if (std::isfinite(d))
                    return d;
            }
        }
    }
    MapPoint point() { return {real(), real()}; }
    std::vector<MapPoint> points() {
        std::vector<MapPoint> out(pick(0, 4));
        for (auto& p : out)
            p = point();
        return out;
    }

    // Only the length of the word table is used; the caller names E and N is deduced. This relies
    // on the enumerators of E running from 0 to N - 1 alongside the table.
    template <class E, std::size_t N>
    E word(std::array<std::string_view, N> const&) {
        return static_cast<E>(pick(0, N - 1));
    }

    // The braced lists matter: their elements are evaluated left to right, so the draws happen in
    // field order. Arguments in a plain function call would carry no such guarantee.
    Shape shape() {
        switch (pick(0, 5)) {
        case 0:
            return LineShape{text(), points(), text(), real(), text(), maybe_text(), i64()};
        case 1:
            return ArrowShape{text(), points(), text(), real(), text(), maybe_text(), i64()};
        case 2:
            return TextShape{text(), point(), text(), text(), text(), maybe_text(), i64()};
        case 3:
            return MarkerShape{text(),       point(), word<MarkerKind>(marker_kind_words),
                               maybe_text(), text(),  maybe_text(),
                               i64()};
        case 4:
            return DangerShape{text(), points(), text(), text(), maybe_text(), i64()};
        default:
            return ArtyShape{text(), point(), point(), text(), maybe_text(), i64()};
        }
    }

    // The optional texts and numbers after the status are drawn independently of it and of each
    // other, so odd mixtures occur, such as a text present with the number after it absent.
    SupplyRequest request() {
        return SupplyRequest{text(),
                             word<SupplyKind>(supply_kind_words),
                             point(),
                             maybe_text(),
                             text(),
                             i64(),
                             word<RequestStatus>(request_status_words),
                             maybe_text(),
                             maybe_i64(),
                             maybe_text(),
                             maybe_i64(),
                             maybe_text(),
                             maybe_i64(),
                             maybe_text(),
                             maybe_i64()};
    }

    Squad squad() { return Squad{text(), text(), text(), text()}; }
    ChatMsg chat() { return ChatMsg{text(), text(), text(), i64(), maybe_text()}; }

    Member member() {
        std::optional<SteamRef> steam;
        if (coin())
            steam = SteamRef{text(), maybe_text()};
        return Member{text(), text(), word<MemberView>(member_view_words), maybe_text(), steam, maybe_text(),
                      coin(), i64()};
    }

    // The decltype operand is never evaluated, so finding the element type costs no draw. Elements
    // are default-constructed and then assigned, one call of make for each, and the list may be
    // empty.
    template <class F>
    auto list(F make) {
        std::vector<decltype(make())> out(pick(0, 4));
        for (auto& e : out)
            e = make();
        return out;
    }

    std::optional<MapName> map() {
        return coin() ? std::optional<MapName>(word<MapName>(map_name_words)) : std::nullopt;
    }

    RoomPlan plan() {
        return RoomPlan{map(), list([&] { return shape(); }), list([&] { return request(); }),
                        list([&] { return squad(); }), maybe_text()};
    }

    // Setting draws its own text, which may be empty, so a set to the empty text is exercised
    // beside clear and keep.
    TextChange change() {
        switch (pick(0, 2)) {
        case 0:
            return TextChange::keep();
        case 1:
            return TextChange::clear();
        default:
            return TextChange::set(text());
        }
    }

    // The cases cover tags 0 to 16, the last through the default. A new operation needs its own
    // case here, since a higher tag would quietly produce another ChatMsgOp.
    Op op(std::size_t tag) {
        switch (tag) {
        case 0:
            return PlanImportOp{text(), u64(), plan()};
        case 1:
            return ShapePutOp{shape()};
        case 2:
            return ShapeDelOp{text()};
        case 3:
            return ReqPutOp{request()};
        case 4:
            return ReqClaimOp{text(), maybe_text(), maybe_i64()};
        case 5:
            return ReqAckOp{text(), maybe_text(), maybe_i64()};
        case 6:
            return ReqDeliverOp{text(), maybe_i64()};
        case 7:
            return ReqDelOp{text()};
        case 8:
            return SquadPutOp{squad()};
        case 9:
            return SquadDelOp{text()};
        case 10:
            return MemberSetOp{coin() ? std::optional<MemberView>(word<MemberView>(member_view_words))
                                      : std::nullopt,
                               change(), maybe_text(), change(), maybe_text()};
        case 11:
            return MapSetOp{map()};
        case 12:
            return ZoneSetOp{maybe_text()};
        case 13:
            return RoundNewOp{};
        case 14:
            return RoomLockOp{coin()};
        case 15:
            return ChatOp{text(), maybe_text()};
        default:
            return ChatMsgOp{chat()};
        }
    }

    Room room() {
        Room r;
        r.code = text();
        r.team = text();
        r.map = map();
        r.round =
            static_cast<std::uint32_t>(coin() ? std::numeric_limits<std::uint32_t>::max() : pick(0, 100));
        // Keys can repeat, the empty text above all, and a later entry then replaces the earlier
        // one, so n is an upper limit on the size. The key is unrelated to the ids inside the
        // record. The order in which the two arguments are drawn is left to the compiler.
        for (std::size_t n = pick(0, 4); n > 0; --n)
            r.shapes.insert_or_assign(text(), shape());
        for (std::size_t n = pick(0, 4); n > 0; --n)
            r.requests.insert_or_assign(text(), request());
        for (std::size_t n = pick(0, 3); n > 0; --n)
            r.squads.insert_or_assign(text(), squad());
        for (std::size_t n = pick(0, 3); n > 0; --n)
            r.members.insert_or_assign(text(), member());
        r.chat = list([&] { return chat(); });
        r.zone = maybe_text();
        r.locked = coin();
        r.seq = u64();
        r.created = i64();
        r.touched = i64();
        return r;
    }

    std::mt19937_64& rng() { return rng_; }

private:
    std::mt19937_64 rng_;
};

// Uses EXPECT because ASSERT needs a function returning void. After a failure the text is still
// returned and the caller goes on to decode it.
std::string encoded(Op const& op) {
    std::string out;
    auto written = room_encode_op(op, out);
    EXPECT_TRUE(written);
    return out;
}

json::Result<Op> wire_op(std::string const& text) {
    auto value = TRY(wire_json_buffer_value(text));
    return room_wire_decode_op(std::move(value));
}

json::Result<Op> page_op(std::string const& text) {
    auto value = TRY(json::parse(text, {.duplicate_keys = json::DuplicateKeys::LastWins}));
    return room_json_decode_op(value);
}

// One generator runs through all rounds, so each tag meets fresh data 60 times. The ASSERT checks
// stop the test before a failed result is dereferenced.
TEST(RoomRoundTrip, EveryOperationOnBothPaths) {
    Generator g(20260917);
    for (int round = 0; round < 60; ++round) {
        for (std::size_t tag = 0; tag < op_tags.size(); ++tag) {
            Op const op = g.op(tag);
            std::string const text = encoded(op);
            auto from_wire = wire_op(text);
            ASSERT_TRUE(from_wire) << text << ": " << from_wire.error().to_string();
            EXPECT_EQ(*from_wire, op) << text;
            auto from_page = page_op(text);
            ASSERT_TRUE(from_page) << text << ": " << from_page.error().to_string();
            EXPECT_EQ(*from_page, op) << text;
            // Writing the decoded operation again catches differences that == does not see, such
            // as the sign of a zero.
            EXPECT_EQ(encoded(*from_wire), text);
        }
    }
}

TEST(RoomRoundTrip, RoomsAndTheirRecords) {
    Generator g(7);
    for (int round = 0; round < 300; ++round) {
        Room const room = g.room();
        std::string text;
        // The writer appends straight into text, which must therefore outlive it. The text is read
        // below while w is still in scope, with no closing call.
        json::Writer w(text, room_json_write_options());
        room_encode_room(room, w);
        auto value = wire_json_buffer_value(text);
        ASSERT_TRUE(value) << text;
        auto back = room_wire_decode_room(std::move(*value));
        ASSERT_TRUE(back) << text << ": " << back.error().to_string();
        EXPECT_EQ(*back, room) << text;
    }
}

TEST(RoomRoundTrip, PlansAndRecordsOnThePagePath) {
    Generator g(11);
    for (int round = 0; round < 200; ++round) {
        RoomPlan const plan = g.plan();
        std::string text;
        json::Writer w(text, room_json_write_options());
        room_encode_plan(plan, w);
        // Parsed here with the default options, unlike page_op, which asks for the last of
        // repeated keys to win. The same text then goes through the wire decoder.
        auto value = json::parse(text);
        ASSERT_TRUE(value) << text;
        auto back = room_json_decode_room_plan(*value);
        ASSERT_TRUE(back) << text << ": " << back.error().to_string();
        EXPECT_EQ(*back, plan) << text;
        auto wire_value = wire_json_buffer_value(text);
        auto from_wire = room_wire_decode_room_plan(std::move(*wire_value));
        ASSERT_TRUE(from_wire) << text;
        EXPECT_EQ(*from_wire, plan);
    }
}

TEST(RoomRoundTrip, ServerMessages) {
    Generator g(3);
    for (int round = 0; round < 200; ++round) {
        ServerMsg msg;
        // The remainder rotates through the five message kinds, giving each 40 of the 200 rounds
        // instead of leaving coverage to chance.
        switch (round % 5) {
        case 0:
            msg = ServerSnapshot{g.room(), g.text(), g.maybe_text()};
            break;
        case 1: {
            // The list starts empty and is filled below, so the sequence number and the final text
            // are drawn before any operation.
            ServerOps ops{g.u64(), {}, g.text()};
            for (std::size_t n = g.pick(0, 5); n > 0; --n)
                ops.ops.push_back(g.op(g.pick(0, op_tags.size() - 1)));
            msg = std::move(ops);
            break;
        }
        case 2: {
            ServerPresence presence;
            for (std::size_t n = g.pick(0, 4); n > 0; --n)
                presence.members.insert_or_assign(g.text(), g.member());
            msg = std::move(presence);
            break;
        }
        case 3:
            msg = ServerError{g.text(), g.text(), g.maybe_text()};
            break;
        default:
            msg = ServerPong{};
        }
        std::string text;
        room_encode_server_msg(msg, text);
        // This decoder takes the raw text, so parsing the frame and choosing the message kind by
        // its tag are covered too.
        auto back = room_wire_decode_server_msg(text);
        ASSERT_TRUE(back) << text << ": " << back.error().to_string();
        EXPECT_EQ(*back, msg) << text;
    }
}

} // namespace
} // namespace roost
