/*
 * Turns the kits that members share into coverage groups and writes those as JSON.
 * room_coverage_compute lists the members of the room and of each squad, and compute_group draws
 * one kit after another from such a list, reduces each to a weapon id and asks the cache for an
 * outcome per band. The outcomes are counted, the counts give each band its state, and the states
 * give the summary line. What cannot be read or modelled travels along as an unknown count, not as
 * an error.
 */
#include "desktop-core/rooms/room_coverage.hpp"

#include "base/json_reader.hpp"
#include "base/text.hpp"
#include "desktop-core/equipment/ttk_model.hpp"

#include <cmath>
#include <unordered_map>

namespace roost {

namespace {

// Covered and NotCovered are both answers of the model, so both count as modelled. Unknown means
// there was no answer.
enum class Outcome : std::uint8_t { Covered, NotCovered, Unknown };

// One evaluation per distinct weapon and band in a build, however many
// members and groups share the weapon.
class OutcomeCache {
public:
    explicit OutcomeCache(Ballistics const& ballistics) : m_ballistics(ballistics) {}

    // An empty slot means not asked yet. Unknown is stored like the other outcomes, so a weapon
    // that cannot be modelled is not tried again.
    Outcome at(std::string const& weapon_id, std::size_t band) {
        auto& slots = m_outcomes[weapon_id];
        if (!slots[band])
            slots[band] = model(weapon_id, coverage_bands[band].farM);
        return *slots[band];
    }

private:
    // A missing answer gives Unknown, a definite no gives NotCovered. In range, a kill in exactly
    // 1.0 s is Covered and one in 1.2 s is NotCovered.
    Outcome model(std::string const& weapon_id, std::uint16_t far_m) const {
        CombatRequest request;
        request.weaponIds = {weapon_id};
        request.scenario = CombatScenario{"FMJ", "torso_upper", 2, 2, double(far_m)};
        auto rows = equipment_combat_ttk(m_ballistics, request);
        if (!rows || rows->empty())
            return Outcome::Unknown;
        // Only one weapon id was asked for, so the first row is the one to read.
        TtkRow const& row = rows->front();
        if (!row.inEffectiveRange)
            return Outcome::Unknown;
        // The test above asks whether the flag is present, this one reads its value. Out of range
        // is a definite no, whatever the kill time says.
        if (!*row.inEffectiveRange)
            return Outcome::NotCovered;
        if (!row.ttkSeconds)
            return Outcome::Unknown;
        // An infinite or NaN time is taken as no kill, not as missing data.
        if (!std::isfinite(*row.ttkSeconds))
            return Outcome::NotCovered;
        return *row.ttkSeconds <= coverage_kill_seconds ? Outcome::Covered : Outcome::NotCovered;
    }

    // Held by reference, so the data must outlive the cache.
    Ballistics const& m_ballistics;
    std::unordered_map<std::string, std::array<std::optional<Outcome>, coverage_bands.size()>> m_outcomes;
};

// Covered kits are counted in `modeled` too, so for each band `modeled` plus `unknown` equals the
// group's shared kits.
struct BandCounts {
    std::uint64_t covered = 0;
    std::uint64_t modeled = 0;
    std::uint64_t unknown = 0;
};

// Unknown kits matter only when nothing covers the band. One covered and three unknown is Thin;
// none covered, four modelled and one unknown is Unknown, because that last kit might cover it.
CoverageState band_state(BandCounts const& counts) {
    if (counts.covered >= 2)
        return CoverageState::Covered;
    if (counts.covered == 1)
        return CoverageState::Thin;
    return counts.unknown > 0 ? CoverageState::Unknown : CoverageState::Gap;
}

// Gives for example "CQB, Long range", in band order. The result is empty when no band has the
// state, which group_summary uses as its test.
std::string labels_in(std::vector<CoverageBand> const& bands, CoverageState state) {
    std::string out;
    for (auto const& band : bands) {
        if (band.state != state)
            continue;
        if (!out.empty())
            out += ", ";
        out += band.label;
    }
    return out;
}

// The first case that applies wins, and gaps come before thin bands. With CQB thin and long range
// a gap, the text names only long range.
std::string group_summary(CoverageGroup const& group, bool has_kits) {
    if (!has_kits)
        return "No explicitly shared kits yet.";
    if (group.modeledKits == 0)
        return "Shared kits cannot be modeled with the available weapon data.";
    if (auto gaps = labels_in(group.bands, CoverageState::Gap); !gaps.empty())
        return "No modeled kit covers " + gaps + ".";
    if (auto thin = labels_in(group.bands, CoverageState::Thin); !thin.empty())
        return "One modeled kit covers " + thin + ".";
    if (group.unknownKits > 0)
        return "All modeled bands covered; " + std::to_string(group.unknownKits) +
               " shared kit(s) remain Unknown.";
    return "Every modeled band is covered by at least two kits.";
}

CoverageGroup compute_group(OutcomeCache& cache, std::string id, std::string label,
                            std::optional<std::string> color, std::span<Member const* const> members) {
    CoverageGroup group;
    group.id = std::move(id);
    group.label = std::move(label);
    group.color = std::move(color);
    group.members = members.size();

    // Holds one entry per readable kit, duplicates included: two members with the same covering
    // weapon make a band Covered, not Thin.
    std::vector<std::string> weapons;
    std::uint64_t unreadable = 0;
    auto next = members.begin();
    for (;;) {
        // Moves `next` forward by reference. The loop ends only through the End slot.
        CoverageSlot slot = pick_coverage_slot(next, members.end());
        if (slot.kind == CoverageSlot::Kind::End)
            break;
        // Counted before the kind is looked at, so an unreadable kit is a shared kit as well.
        ++group.sharedKits;
        if (slot.kind == CoverageSlot::Kind::Unreadable)
            ++unreadable;
        else
            weapons.push_back(std::move(slot.weapon_id));
    }

    for (std::size_t b = 0; b < coverage_bands.size(); ++b) {
        BandCounts counts;
        // An unreadable kit has no weapon to ask about, so it starts out as unknown in every band.
        counts.unknown = unreadable;
        for (auto const& weapon : weapons) {
            switch (cache.at(weapon, b)) {
            case Outcome::Covered:
                ++counts.covered;
                ++counts.modeled;
                break;
            case Outcome::NotCovered:
                ++counts.modeled;
                break;
            case Outcome::Unknown:
                ++counts.unknown;
                break;
            }
        }
        CoverageBandDef const& def = coverage_bands[b];
        group.bands.push_back(CoverageBand{std::string(def.id), std::string(def.label), def.nearM, def.farM,
                                           counts.covered, counts.unknown, band_state(counts)});
        // Counts can differ from band to band, so the group's own figures are taken from this one.
        // Renaming the id in coverage_bands would leave them at zero.
        if (def.id == "cqb") {
            group.modeledKits = counts.modeled;
            group.unknownKits = counts.unknown;
        }
    }
    // Comes last because the summary reads the bands and the kit counts filled in above.
    group.summary = group_summary(group, group.sharedKits > 0);
    return group;
}

} // namespace

std::string_view coverage_state_word(CoverageState state) {
    switch (state) {
    case CoverageState::Covered:
        return "covered";
    case CoverageState::Thin:
        return "thin";
    case CoverageState::Unknown:
        return "unknown";
    case CoverageState::Gap:
        break;
    }
    // Gap leaves the switch to end here, so the function returns a word on every path.
    return "gap";
}

bool coverage_weapon_id_valid(std::string_view id) {
    if (id.empty() || id.size() > coverage_weapon_id_max_chars)
        return false;
    // Bytes outside ASCII fall in none of these ranges and are refused, whether `char` is signed
    // or not.
    for (char c : id) {
        bool const ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                        c == '-' || c == '.' || c == '_';
        if (!ok)
            return false;
    }
    return true;
}

std::optional<std::string> coverage_kit_primary(std::string_view loadout) {
    // Bounded before anything is decoded.
    if (loadout.empty() || loadout.size() > coverage_kit_max_bytes)
        return std::nullopt;
    auto bytes = base64url_decode_until_padding(loadout);
    if (!bytes)
        return std::nullopt;
    json::ReadOptions options;
    // With {"primary":"a","primary":"b"} the kit's weapon is "b".
    options.duplicate_keys = json::DuplicateKeys::LastWins;
    options.depth_limit = coverage_kit_max_depth;
    auto value = json::parse(*bytes, options);
    if (!value || !value->is_object())
        return std::nullopt;
    // A string primary decides on its own; anything else falls through to the slots.
    if (auto const* primary = value->find("primary"); primary && primary->is_string()) {
        if (!coverage_weapon_id_valid(primary->as_string()))
            return std::nullopt;
        return primary->as_string();
    }
    auto const* slots = value->find("slots");
    if (!slots || !slots->is_array())
        return std::nullopt;
    // Each entry is read as an array of name, id and possibly more. Unfit entries are skipped and
    // the search goes on: [["primary",""],["primary","m4"]] gives "m4".
    for (auto const& slot : slots->as_array()) {
        if (!slot.is_array() || slot.as_array().size() < 2)
            continue;
        auto const& name = slot.as_array()[0];
        auto const& id = slot.as_array()[1];
        if (name.is_string() && name.as_string() == "primary" && id.is_string() &&
            coverage_weapon_id_valid(id.as_string()))
            return id.as_string();
    }
    return std::nullopt;
}

CoverageSlot pick_coverage_slot(std::span<Member const* const>::iterator& next,
                                std::span<Member const* const>::iterator end) {
    // The end has to be tested first, since `next` may already be there on entry.
    while (next != end && !(*next)->loadout)
        ++next;
    if (next == end)
        return CoverageSlot{};
    Member const& member = **next;
    // Moved on before the kit is decoded, so an unreadable one is used up as well and the caller's
    // loop makes progress.
    ++next;
    auto id = coverage_kit_primary(*member.loadout);
    if (!id)
        return CoverageSlot{CoverageSlot::Kind::Unreadable, {}};
    return CoverageSlot{CoverageSlot::Kind::Weapon, std::move(*id)};
}

std::vector<CoverageGroup> room_coverage_compute(Ballistics const& ballistics, Room const& room) {
    OutcomeCache cache(ballistics);
    std::vector<CoverageGroup> groups;
    std::vector<Member const*> members;
    members.reserve(room.members.size());
    // Bound by reference, because the addresses are kept: they must point into the room, not at a
    // copy that ends with each turn of the loop.
    for (auto const& [cid, member] : room.members)
        members.push_back(&member);
    // Added even when the room has no members, unlike a squad's group.
    groups.push_back(compute_group(cache, "room", "Room", std::nullopt, members));
    std::vector<Member const*> squad_members;
    for (auto const& [id, squad] : room.squads) {
        squad_members.clear();
        for (Member const* member : members) {
            // A member whose squad is not in the room's list matches none here and counts in the
            // room group only.
            if (member->squad == squad.id)
                squad_members.push_back(member);
        }
        if (!squad_members.empty())
            groups.push_back(compute_group(cache, squad.id, squad.name, squad.color, squad_members));
    }
    return groups;
}

void write_coverage_groups(json::Writer& w, std::span<CoverageGroup const> groups) {
    w.begin_array();
    for (auto const& group : groups) {
        w.begin_object();
        w.member("id", group.id);
        w.member("label", group.label);
        // The room group has no colour, so it is written with null.
        w.member_or_null("color", group.color);
        w.member_u64("members", group.members);
        w.member_u64("sharedKits", group.sharedKits);
        w.member_u64("modeledKits", group.modeledKits);
        w.member_u64("unknownKits", group.unknownKits);
        w.key("bands");
        w.begin_array();
        for (auto const& band : group.bands) {
            w.begin_object();
            w.member("id", band.id);
            w.member("label", band.label);
            w.member_u64("nearM", band.nearM);
            w.member_u64("farM", band.farM);
            w.member_u64("coveredKits", band.coveredKits);
            w.member_u64("unknownKits", band.unknownKits);
            w.member("state", coverage_state_word(band.state));
            w.end_object();
        }
        w.end_array();
        w.member("summary", group.summary);
        w.end_object();
    }
    w.end_array();
}

} // namespace roost
