#pragma once

// kits.json: the loadout store of earlier versions, lying directly in the
// store root. It is only ever read, by the first-run import of the guest
// library, and never written or removed.

#include "desktop-core/store/store.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace roost {

inline constexpr std::string_view kits_file_name = "kits.json";
inline constexpr std::uint64_t kits_entry_limit = 10'000;

struct Kit {
    std::vector<std::pair<std::string, std::string>> slots;
    std::vector<std::pair<std::string, std::int64_t>> carried;
    std::vector<std::pair<std::string, std::string>> ammo;
    friend bool operator==(Kit const&, Kit const&) = default;
};

struct SavedKit {
    std::string id;
    std::string name;
    std::string summary;
    Kit kit;
    friend bool operator==(SavedKit const&, SavedKit const&) = default;
};

[[nodiscard]] json::Result<std::vector<SavedKit>> kits_json_read(json::Decoder&);
[[nodiscard]] std::expected<std::vector<SavedKit>, StoreError> parse_kits_store(Path const& path);
[[nodiscard]] std::expected<StoreLoad<std::vector<SavedKit>>, StoreError>
load_kits_recovering(Path const& primary, StoreError error);
// kits.json of the store root, with recovery, refusing more than 10,000 entries.
[[nodiscard]] std::expected<StoreLoad<std::vector<SavedKit>>, StoreError> load_kits_store(Path const& root);

} // namespace roost
