#pragma once

// Reference data for the equipment analysis: the ballistics data set (hit
// locations, hitbox multipliers, round kinds, armour pieces, calibres with
// their per-round combat figures, weapons).
//
// The data set is published by the product's web service as one JSON
// document; `ballistics_load_dataset` tries the service's two copies in turn
// and falls back to the copy built into the program. Every copy, the built-in
// one included, must pass `ballistics_snapshot_validate` before it is used, so
// callers never see a data set with missing weapons or calibres.
//
// Reading is strict and happens in one pass: keys match exactly, unknown keys
// are skipped, a repeated key in a record fails the document, a record may be
// given as an array of its fields, and only white space may follow the
// document. Maps (hitboxes, calibres, combat, vsTier) keep the later entry of a
// repeated key and have no meaningful order.

#include "base/command_error.hpp"
#include "base/sync.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace roost {

struct HitLocation {
    std::string key;
    std::string label;

    bool operator==(const HitLocation&) const = default;
};

struct RoundDef {
    std::string key;
    std::string label;

    bool operator==(const RoundDef&) const = default;
};

// Damage factors of one load of a calibre.
struct RoundCombat {
    double bare = 0;
    double pen_scalar = 0;
    std::unordered_map<std::string, double> vs_tier; // armour tier id -> factor

    bool operator==(const RoundCombat&) const = default;
};

struct Calibre {
    std::string key;
    std::string label;
    double base_damage = 0;
    std::optional<double> mass;
    std::optional<double> diameter;
    std::string drag_model;
    std::optional<double> pellets;
    std::vector<std::string> loads;
    std::unordered_map<std::string, RoundCombat> combat; // round kind -> figures

    bool operator==(const Calibre&) const = default;
};

struct ArmourPiece {
    std::string id;
    std::string name;
    std::string slug;
    std::string icon;
    std::string slot;
    std::string tier;
    double reduction = 0;
    double durability = 0;
    std::vector<std::string> covers;

    bool operator==(const ArmourPiece&) const = default;
};

struct FalloffPoint {
    double distance = 0;
    double multiplier = 0;

    bool operator==(const FalloffPoint&) const = default;
};

struct WeaponB {
    std::string id;
    std::string slug;
    std::string name;
    std::string subcategory;
    std::string weapon_class;
    std::string calibre;
    double rounds_per_minute = 0;
    std::vector<std::string> fire_modes;
    double muzzle_velocity = 0;
    std::optional<double> effective_range;
    std::optional<double> accuracy_moa;
    std::vector<FalloffPoint> falloff;
    std::optional<double> damage_mult;
    std::vector<std::string> shells;

    bool operator==(const WeaponB&) const = default;
};

using HitboxTable = std::unordered_map<std::string, double>; // hit location key -> multiplier

struct Ballistics {
    std::string generated_at;
    double assumed_health = 0;
    std::vector<HitLocation> hit_locations;
    std::unordered_map<std::string, HitboxTable> hitboxes; // weapon class -> table
    std::vector<RoundDef> rounds;
    std::vector<ArmourPiece> armour;
    std::unordered_map<std::string, Calibre> calibres;
    std::vector<WeaponB> weapons;

    bool operator==(const Ballistics&) const = default;
};

struct [[nodiscard]] BallisticsError {
    std::string message;

    bool operator==(const BallisticsError&) const = default;
};

template <typename T>
using BallisticsResult = std::expected<T, BallisticsError>;

// The value every read starts from: empty texts, lists and maps, health 0.
[[nodiscard]] Ballistics ballistics_dataset_new();

// Reads one whole document. Errors are the JSON reader's, with line and column.
[[nodiscard]] BallisticsResult<Ballistics> ballistics_read_document(std::string_view text);

inline constexpr std::string_view ballistics_bounds_message =
    "Ballistics snapshot is empty, incomplete or outside supported bounds";
inline constexpr std::string_view ballistics_identity_message =
    "Ballistics weapon identities are missing or duplicated";

// Bounds first, then weapon identities; the first failing rule decides.
[[nodiscard]] BallisticsResult<void> ballistics_snapshot_validate(const Ballistics& data);

// The copy built into the program (frontend/data/ballistics.json).
[[nodiscard]] std::string_view ballistics_builtin_document();

// Reads and validates a built-in copy like a downloaded one; start-up may call
// it on the program's own copy to fail early on a broken build.
[[nodiscard]] BallisticsResult<Ballistics>
ballistics_read_builtin(std::string_view document = ballistics_builtin_document());

inline constexpr std::uint64_t ballistics_feed_max_bytes = 16 * 1024 * 1024;

// Limits of one fetch. The defaults are the product's; tests shorten the
// time-outs and may trust their own CA.
struct FeedOptions {
    std::chrono::milliseconds connect_timeout{std::chrono::seconds(10)};
    std::chrono::milliseconds total_timeout{std::chrono::seconds(30)};
    std::uint64_t max_body_bytes = ballistics_feed_max_bytes;
    std::uint32_t max_redirects = 10;
    std::optional<std::filesystem::path> extra_ca_file;
};

// Fetches, reads and validates one copy of the document. Blocking; run it on
// a worker thread. Redirects never downgrade from https to http.
[[nodiscard]] BallisticsResult<Ballistics> ballistics_fetch_feed(std::string_view url,
                                                                 const FeedOptions& options = {});

// The two addresses tried, in order, for a service HTTP base (trailing "/" removed).
[[nodiscard]] std::pair<std::string, std::string> ballistics_feed_urls(std::string_view base);

// The first source that gives a valid data set: the service's two copies, then
// the built-in one. Fails only when the built-in copy fails too; the text then
// joins the second source's error and the built-in copy's.
[[nodiscard]] BallisticsResult<Ballistics> ballistics_load_dataset(std::string_view base,
                                                                   const FeedOptions& options = {});

// As above with another built-in document (tests).
[[nodiscard]] BallisticsResult<Ballistics> ballistics_load_dataset_with(std::string_view base,
                                                                        std::string_view builtin,
                                                                        const FeedOptions& options = {});

// The data set of the run, loaded on first use and kept once loaded. Loads
// run one at a time under the cache's lock; a failed load stores nothing, so
// the next request loads again.
class BallisticsCache {
public:
    using Loader = std::function<BallisticsResult<Ballistics>(std::string_view base)>;
    using Guard = AsyncMutex<std::optional<Ballistics>>::Guard;

    // `loader` replaces ballistics_load_dataset (tests).
    explicit BallisticsCache(Loader loader = {});

    // Waits for the lock and hands it back with a loaded data set, which the
    // caller reads under the guard for the whole of its computation. A failed
    // load is "ballistics_unavailable" (retryable); its cause is not passed on.
    [[nodiscard]] std::expected<Guard, CommandError> validated(std::string_view base);

private:
    Loader m_loader;
    AsyncMutex<std::optional<Ballistics>> m_data;
};

} // namespace roost
