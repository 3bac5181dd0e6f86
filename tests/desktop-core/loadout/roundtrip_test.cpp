// Generated documents, from empty to every bound, must read back equal
// after writing, in both layouts.

#include "base/json_reader.hpp"
#include "base/json_writer.hpp"
#include "desktop-core/loadout/bounds.hpp"
#include "desktop-core/loadout/decode.hpp"
#include "desktop-core/loadout/encode.hpp"

#include <gtest/gtest.h>
#include <random>

namespace roost {
namespace {

// Builds a pseudo-random document from a seed. One engine feeds each draw, so adding, removing or
// reordering a draw changes the values that follow it for the same seed. A seed repeats its
// document only with the same standard library, because the standard leaves the exact output of
// the distributions open.
class Generator {
public:
    explicit Generator(std::uint32_t seed, bool at_bounds) : rng_(seed), at_bounds_(at_bounds) {}

    // At the bounds the maximum is returned without a draw, so the two modes consume the engine
    // differently.
    std::size_t count(std::size_t max) { return at_bounds_ ? max : pick(0, max); }
    // Both ends are included, which is why picks from an array pass its size minus one.
    std::size_t pick(std::size_t lo, std::size_t hi) {
        return std::uniform_int_distribution<std::size_t>(lo, hi)(rng_);
    }
    bool coin() { return pick(0, 1) == 1; }

    // Texts mix ASCII, escapes the writer must produce and multi-byte UTF-8.
    std::string text(std::size_t max_bytes, bool identity = false) {
        static constexpr std::string_view pieces[] = {
            "a",  "Z",  "0",    " ",    "\"",  "\\", "/", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x8E\x92",
            "\n", "\t", "\x01", "\x1F", "\x7F"};
        // At the bounds the text gets exactly max_bytes. Otherwise the length is drawn, starting
        // at 1 for identities so that they are not empty.
        std::size_t const target = at_bounds_ ? max_bytes : pick(identity ? 1 : 0, max_bytes);
        std::string out;
        while (out.size() < target) {
            auto piece = pieces[pick(0, std::size(pieces) - 1)];
            // The cast matters where char is signed: the lead byte 0xC3 would be negative there,
            // count as below 0x20 and be replaced.
            if (identity && static_cast<unsigned char>(piece[0]) < 0x20)
                piece = "i";
            // 0x7F is a control character too, but it lies above the range tested before.
            if (identity && piece == "\x7F")
                piece = "j";
            // A piece that does not fit gives way to a single byte, so no UTF-8 sequence is cut
            // and the length lands exactly on the target. With a target of 5 and 3 bytes written,
            // a 4-byte piece would reach 7, so "x" makes it 4 and the loop goes on.
            if (out.size() + piece.size() > target)
                piece = "x";
            out += piece;
        }
        return out;
    }

    std::string id() { return text(at_bounds_ ? 24 : 16, true); }

    MagazineState magazine() {
        return MagazineState{id(), std::uint32_t(pick(0, 1'000'000)), std::uint32_t(pick(0, 1'000'000)),
                             coin() ? std::optional<std::string>(id()) : std::nullopt};
    }

    Placement placement() {
        return Placement{text(at_bounds_ ? 96 : 20, true), std::uint16_t(pick(0, 64)),
                         std::uint16_t(pick(0, 64)), coin()};
    }

    // Quantity is drawn from 1 upwards, so a stack is never generated empty. Placement and
    // magazine are each present about half the time, in any combination.
    CarriedStack stack() {
        CarriedStack s{id(),
                       id(),
                       std::uint32_t(pick(1, 1'000'000)),
                       {},
                       coin() ? StackUnit::base : StackUnit::purchasebundle,
                       {}};
        if (coin())
            s.placement = placement();
        if (coin())
            s.magazine = magazine();
        return s;
    }

    // The number is cast straight to the enum, so a kind numbered above 9 would never be drawn.
    // Sling and other carry data of their own and must branch off before the plain case.
    EquipmentLocation location() {
        auto const kind = static_cast<EquipmentLocationKind>(pick(0, 9));
        if (kind == EquipmentLocationKind::sling)
            return EquipmentLocation::sling(std::uint8_t(pick(0, 255)));
        if (kind == EquipmentLocationKind::other)
            return EquipmentLocation::other_text(text(at_bounds_ ? 128 : 12));
        return EquipmentLocation::plain(kind);
    }

    // The caller sets the number of attachments. A chambered round has a fixed count of 1, while
    // loaded ammo goes up to a million.
    EquipmentInstance equipment(std::size_t attachments) {
        EquipmentInstance e{id(), id(), location(), {}, {}, {}, {}};
        for (std::size_t i = 0; i < attachments; ++i)
            e.attachments.push_back({id(), id()});
        if (coin())
            e.magazine = magazine();
        if (coin())
            e.loaded_ammo = AmmoState{id(), std::uint32_t(pick(1, 1'000'000))};
        if (coin())
            e.chambered = AmmoState{id(), 1};
        return e;
    }

    // The modes stress different things: a random description may reach 8192 bytes, while at the
    // bounds it has exactly 600, leaving room for the long lists.
    LoadoutDocument document() {
        LoadoutDocument d;
        d.id = text(at_bounds_ ? 60 : 128);
        d.name = text(at_bounds_ ? 100 : 256);
        d.description = text(at_bounds_ ? 600 : 8192);
        for (std::size_t i = 0, n = count(at_bounds_ ? 8 : 32); i < n; ++i)
            d.tags.push_back(text(at_bounds_ ? 16 : 64));
        d.sourceVersion = text(at_bounds_ ? 32 : 128);
        // The largest 64-bit value has no exact double, so a reader that went through floating
        // point would change it and fail the comparison.
        d.revision = coin() ? std::numeric_limits<std::uint64_t>::max() : pick(0, 1'000'000);
        d.createdAt = text(at_bounds_ ? 24 : 64);
        d.updatedAt = text(at_bounds_ ? 24 : 64);

        // At the bounds: 512 instances between equipment and stacks, and 512
        // cargo entries, with texts short enough for the byte limit.
        std::size_t const equipment_count = at_bounds_ ? 12 : pick(0, 8);
        for (std::size_t i = 0; i < equipment_count; ++i)
            d.equipment.push_back(equipment(i == 0 && at_bounds_ ? 32 : pick(0, 3)));
        // Equipment and stacks share one total: 512 - 12 leaves 500 stacks at the bounds.
        std::size_t const stack_count = at_bounds_ ? 512 - equipment_count : pick(0, 12);
        for (std::size_t i = 0; i < stack_count; ++i)
            d.stacks.push_back(at_bounds_ ? CarriedStack{std::string("s").append(std::to_string(i)),
                                                         "i",
                                                         1,
                                                         {},
                                                         StackUnit::base,
                                                         {}}
                                          : stack());
        // Slot numbers are drawn independently, so the same slot may occur more than once and must
        // survive as separate entries.
        for (std::size_t i = 0, n = count(at_bounds_ ? 64 : 8); i < n; ++i)
            d.quickSlots.push_back({std::uint8_t(pick(0, 255)), id()});
        // At the bounds the plan must be there, because the test reads its cargo without checking
        // for it.
        if (at_bounds_ || coin()) {
            TransportPlan t{id(), id(), {}};
            for (std::size_t i = 0, n = at_bounds_ ? 512 : pick(0, 6); i < n; ++i) {
                // Short numbered ids, "c0" to "c511", keep the entries distinct while adding few
                // bytes.
                auto s = at_bounds_ ? CarriedStack{std::string("c").append(std::to_string(i)),
                                                   "i",
                                                   1,
                                                   {},
                                                   StackUnit::base,
                                                   {}}
                                    : stack();
                // The cargo entry draws its own placement, apart from one the stack inside it may
                // carry.
                t.cargo.push_back(
                    CargoStack{s, coin() ? std::optional<Placement>(placement()) : std::nullopt});
            }
            d.transport = std::move(t);
        }
        // The smallest 64-bit integer has a magnitude that no positive int64_t can hold, a trap
        // when the sign and digits are handled separately. The other branch gives -500,000 to
        // 500,000.
        if (coin())
            d.preferences.budget = coin() ? std::numeric_limits<std::int64_t>::min()
                                          : std::int64_t(pick(0, 1'000'000)) - 500'000;
        if (coin()) {
            std::uniform_real_distribution<double> weight(0.0, 1e6);
            // The choices mix whole numbers, 0.1, which has no exact binary form, and sizes that
            // number formatting may write with an exponent. NaN is left out because it could never
            // compare equal after reading. The random weight is drawn even when another entry is
            // picked.
            double const choices[] = {0.0, 70.0, 0.1, 1e-7, 1e21, 123.456, weight(rng_)};
            d.preferences.weightTarget = choices[pick(0, std::size(choices) - 1)];
        }
        // A repeated key overwrites the earlier level, so the map may end up with fewer than n
        // entries. Levels span the full 32-bit range.
        for (std::size_t i = 0, n = count(64); i < n; ++i)
            d.preferences.unlockLevels[text(8)] = std::uint32_t(pick(0, 4'294'967'295u));
        for (std::size_t i = 0, n = count(at_bounds_ ? 32 : 8); i < n; ++i)
            d.preferences.goals.push_back(text(12));
        if (coin()) {
            LoadoutProvenance p{text(32), text(at_bounds_ ? 64 : 128), text(at_bounds_ ? 4096 : 2048), {}};
            for (std::size_t i = 0, n = count(at_bounds_ ? 16 : 64); i < n; ++i)
                p.diagnostics.push_back(text(at_bounds_ ? 64 : 512));
            d.provenance = std::move(p);
        }
        return d;
    }

private:
    std::mt19937 rng_;
    bool at_bounds_;
};

// Decoding one document is not enough: finish() must also succeed, so text left over after it
// turns into an error. It is asked only after a good decode, which keeps the first error as the
// one reported.
json::Result<LoadoutDocument> read_back(std::string const& text) {
    json::TextDecoder decoder(text);
    auto document = loadout_json_decode_document(decoder);
    if (document) {
        if (auto end = decoder.finish(); !end)
            return std::unexpected(end.error());
    }
    return document;
}

void expect_round_trip(LoadoutDocument const& document) {
    auto const compact = *loadout_json_encode_document(document);
    auto const back = read_back(compact);
    // ASSERT returns from this helper only, so after a failure here the calling loop still goes on
    // to its next seed.
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(*back, document);
    // Writing the value again must give the same bytes, which also catches a difference that the
    // equality above might not see.
    EXPECT_EQ(*loadout_json_encode_document(*back), compact);

    std::string pretty;
    // The layout comes from the options of the writer passed in, so the same serializer is run
    // here with indentation.
    json::Writer writer(pretty, json::WriteOptions{json::Layout::Pretty});
    ASSERT_TRUE(serialize_loadout_document_compact(document, writer));
    auto const from_pretty = read_back(pretty);
    ASSERT_TRUE(from_pretty) << from_pretty.error().to_string();
    EXPECT_EQ(*from_pretty, document);
}

TEST(LoadoutRoundTrip, GeneratedDocuments) {
    // The trace adds the seed to a failure message, which is enough to rebuild the failing
    // document alone.
    for (std::uint32_t seed = 1; seed <= 200; ++seed) {
        SCOPED_TRACE(seed);
        expect_round_trip(Generator(seed, false).document());
    }
}

TEST(LoadoutRoundTrip, DocumentsAtTheBounds) {
    for (std::uint32_t seed = 1; seed <= 5; ++seed) {
        SCOPED_TRACE(seed);
        auto const document = Generator(seed, true).document();
        // Every count and length sits at its limit and the document still passes.
        EXPECT_EQ(loadout_document_check_bounds(document), std::vector<std::string>{});
        EXPECT_EQ(document.equipment.size() + document.stacks.size(), 512u);
        EXPECT_EQ(document.transport->cargo.size(), 512u);
        expect_round_trip(document);
        // It also survives the import, which bounds the text it reads.
        auto const imported = loadout_import_decode(*loadout_json_encode_document(document));
        ASSERT_TRUE(imported) << imported.error().message;
        EXPECT_EQ(*imported, document);
    }
}

} // namespace
} // namespace roost
