#pragma once

// progression-v1.json: the manual levels and goals per role that a user
// enters by hand. A file this program cannot use (damaged beyond recovery, a
// newer version, values out of bounds) makes the manual progression read-only
// instead of being overwritten, until the user resets it.

#include "desktop-core/store/store.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace roost {

inline constexpr std::string_view progression_file_name = "progression-v1.json";
inline constexpr std::uint64_t progression_byte_limit = 4096;

struct ManualProgress {
    std::uint32_t schemaVersion = 1;
    std::unordered_map<std::string, std::int64_t> levels;
    std::unordered_map<std::string, std::int64_t> goals;
    friend bool operator==(ManualProgress const&, ManualProgress const&) = default;
};

// The highest level of a known role; nothing for any other name.
[[nodiscard]] std::optional<std::int64_t> progression_role_max_level(std::string_view role);
// Version 1, at most 7 entries each, known roles, levels in 0..max.
[[nodiscard]] bool manual_progress_in_bounds(ManualProgress const&);

[[nodiscard]] json::Result<ManualProgress> progression_json_read(json::Decoder&);
[[nodiscard]] std::expected<ManualProgress, StoreError> parse_progression_store(Path const& path);
[[nodiscard]] bool progression_file_valid(std::uint64_t limit, Path const& path);
[[nodiscard]] std::expected<StoreLoad<ManualProgress>, StoreError>
load_progression_recovering(Path const& primary, StoreError error);

[[nodiscard]] std::string progression_json_text(ManualProgress const&, bool pretty);

[[nodiscard]] std::expected<StoreWriteOutcome, StoreError>
save_progression_store(Path const& root, std::optional<std::string_view> owner,
                       ManualProgress const& progress);

// What the manual progression load leaves in place.
struct ManualProgressLoad {
    // Present when a usable file was found; absent for a missing file and for
    // an unusable one (the values in memory then stay as they are).
    std::optional<ManualProgress> value;
    bool read_only = false;
    std::optional<std::string> warning;
};

[[nodiscard]] ManualProgressLoad load_manual_progress(Path const& root,
                                                      std::optional<std::string_view> owner);

} // namespace roost
