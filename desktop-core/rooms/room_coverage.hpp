#pragma once

// Kit coverage: can the kits the members shared in the room kill quickly at
// close, middle and long range? For the whole room and for each squad with
// members, every shared kit's primary weapon is modelled by the equipment
// analysis at each range band's far edge (FMJ to the upper torso of a target
// in level 2 helmet and body armour); a kill within 1.0 s covers the band.
//
// Only what members shared counts (their `loadout` texts, made by other
// clients and read leniently here); the local library is never read. A kit
// that cannot be read, and a weapon the data set cannot model, stay unknown
// rather than counting as a gap. The computation never fails and keeps no
// state between builds; within one build each (weapon, band) is modelled once.

#include "app-native/data.hpp"
#include "base/json_writer.hpp"
#include "desktop-core/rooms/room_model.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace roost {

struct CoverageBandDef {
    std::string_view id;
    std::string_view label;
    std::uint16_t nearM;
    std::uint16_t farM;
};

inline constexpr std::array<CoverageBandDef, 3> coverage_bands{{
    {"cqb", "CQB", 0, 50},
    {"mid", "Mid range", 50, 200},
    {"long", "Long range", 200, 600},
}};

inline constexpr std::size_t coverage_kit_max_bytes = 4'096;
inline constexpr std::uint32_t coverage_kit_max_depth = 128;
inline constexpr std::size_t coverage_weapon_id_max_chars = 160;
inline constexpr double coverage_kill_seconds = 1.0;

enum class CoverageState : std::uint8_t { Covered, Thin, Unknown, Gap };
[[nodiscard]] std::string_view coverage_state_word(CoverageState state);

struct CoverageBand {
    std::string id;
    std::string label;
    std::uint16_t nearM = 0;
    std::uint16_t farM = 0;
    std::uint64_t coveredKits = 0;
    std::uint64_t unknownKits = 0;
    CoverageState state = CoverageState::Gap;
    friend bool operator==(CoverageBand const&, CoverageBand const&) = default;
};

struct CoverageGroup {
    std::string id;
    std::string label;
    std::optional<std::string> color;
    std::uint64_t members = 0;
    std::uint64_t sharedKits = 0;
    // Both at the "cqb" band.
    std::uint64_t modeledKits = 0;
    std::uint64_t unknownKits = 0;
    std::vector<CoverageBand> bands;
    std::string summary;
    friend bool operator==(CoverageGroup const&, CoverageGroup const&) = default;
};

// One kit of a group: the end of the group, a kit that cannot be read, or
// the primary weapon id of a readable one.
struct CoverageSlot {
    enum class Kind : std::uint8_t { End, Unreadable, Weapon };
    Kind kind = Kind::End;
    std::string weapon_id;
    friend bool operator==(CoverageSlot const&, CoverageSlot const&) = default;
};

// 1 to 160 ASCII letters, digits, "-", "." or "_".
[[nodiscard]] bool coverage_weapon_id_valid(std::string_view id);

// The primary weapon id of a shared kit text, or nothing when it cannot be read.
[[nodiscard]] std::optional<std::string> coverage_kit_primary(std::string_view loadout);

// Advances `next` past members without a shared kit and gives the next kit.
[[nodiscard]] CoverageSlot pick_coverage_slot(std::span<Member const* const>::iterator& next,
                                              std::span<Member const* const>::iterator end);

// The room group first, then one group per squad with members, in squad order.
[[nodiscard]] std::vector<CoverageGroup> room_coverage_compute(Ballistics const& ballistics,
                                                               Room const& room);

// The groups as a JSON array.
void write_coverage_groups(json::Writer& w, std::span<CoverageGroup const> groups);

} // namespace roost
