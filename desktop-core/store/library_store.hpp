#pragma once

// library.json: the loadout library of one store folder. The file carries a
// schema version; a file of a newer version is recognised before its records
// are read and is never rewritten, so an older program cannot damage what a
// newer one wrote.

#include "base/json_reader.hpp"
#include "desktop-core/loadout/document.hpp"
#include "desktop-core/store/store.hpp"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace roost {

inline constexpr std::string_view library_file_name = "library.json";
inline constexpr std::uint32_t library_schema_version = 1;
inline constexpr std::uint64_t library_record_limit = 10'000;

struct LoadoutLibrary {
    std::uint32_t schema_version = library_schema_version;
    std::vector<LoadoutRecord> records;
};

[[nodiscard]] json::Result<LoadoutRecord> library_json_read_record(json::Decoder&);
[[nodiscard]] json::Result<LoadoutLibrary> library_json_read(json::Decoder&);

// The typed reader: 16 MiB, UTF-8, the LoadoutLibrary rules.
[[nodiscard]] std::expected<LoadoutLibrary, StoreError> parse_library_store(Path const& path);
[[nodiscard]] bool library_file_valid(Path const& path);

// The top-level `schema_version` without the record rules: nothing when the
// key is absent or not a non-negative integer (values past u32 count as its
// largest). Missing, Read, TooLarge, and Corrupt for a text that is not UTF-8
// JSON.
[[nodiscard]] std::expected<std::optional<std::uint32_t>, StoreError> probe_library_schema(Path const& path);

[[nodiscard]] std::expected<StoreLoad<LoadoutLibrary>, StoreError>
load_library_recovering(Path const& primary, StoreError error);

// Probe, unsupported-schema check, full read with recovery, then the version
// and record-count checks on whatever source gave the value. Only Read and
// TooLarge of the probe end the load; a primary that is missing or not JSON
// goes to the recovery. Missing (nothing recovered either) comes back as an
// error: the caller decides between an empty library and the first-run
// import. A version 0 file is read as version 1.
[[nodiscard]] std::expected<StoreLoad<LoadoutLibrary>, StoreError>
load_library_store(Path const& root, std::optional<std::string_view> owner);

// The indented text of library.json (schema_version always 1).
[[nodiscard]] std::expected<std::string, StoreError>
library_store_text(Path const& path, std::vector<LoadoutRecord> const& records);

// Writes library.json of the owner's folder under the save rules. Refuses a
// library of another version, more than 10,000 records, and a file on disk
// that a newer program wrote.
[[nodiscard]] std::expected<StoreWriteOutcome, StoreError>
save_library_store(Path const& root, std::optional<std::string_view> owner, LoadoutLibrary const& library);

} // namespace roost
