/*
 * Reads, checks and writes the manual levels and goals per role as JSON. A load resolves the
 * owner's path, decodes the file, turns to recovery when that fails, and only then tests the
 * values against the role limits. Decoding checks form and bounds checks meaning, so a file can
 * decode and still be refused. Saving measures sizes but does not test bounds: progress outside
 * them would load back as read-only.
 */
#include "desktop-core/store/progression_store.hpp"

#include "base/json_record.hpp"
#include "base/json_writer.hpp"

#include <array>
#include <utility>

namespace roost {

namespace {

// The number of entries also caps the size of a stored map, so a role added here raises both
// limits at once.
constexpr std::array<std::pair<std::string_view, std::int64_t>, 7> role_max_levels = {{
    {"medic", 100},
    {"pilot", 100},
    {"recon", 100},
    {"driver", 100},
    {"support", 100},
    {"infantry", 100},
    {"career", 150},
}};

// Takes any key and any signed 64-bit number. A file with medic at 101 therefore decodes, and is
// turned down later by role_map_in_bounds without recovery being tried.
json::Result<std::unordered_map<std::string, std::int64_t>> read_role_map(json::Decoder& d) {
    std::unordered_map<std::string, std::int64_t> out;
    TRY(json::read_map(d, [&](json::Decoder& d, std::string_view key) -> json::Result<void> {
        std::string role(key);
        out[std::move(role)] = TRY(json::read_i64(d));
        return {};
    }));
    return out;
}

bool role_map_in_bounds(std::unordered_map<std::string, std::int64_t> const& map) {
    // Keys are unique, so a map larger than the table must hold an unknown role. Fewer roles, or
    // none, are fine.
    if (map.size() > role_max_levels.size())
        return false;
    for (auto const& [role, level] : map) {
        // An unknown role has no maximum and fails the whole map. Both ends are inclusive: medic
        // passes at 0 and 100 and fails at 101, while career passes up to 150.
        auto const max = progression_role_max_level(role);
        if (!max || level < 0 || level > *max)
            return false;
    }
    return true;
}

// Members come out in the hash map's iteration order, so equal maps may give different text.
void write_role_map(json::Writer& w, std::unordered_map<std::string, std::int64_t> const& map) {
    w.begin_object();
    for (auto const& [role, level] : map)
        w.member_i64(role, level);
    w.end_object();
}

constexpr std::string_view read_only_prefix = "Saved manual levels are preserved and read-only until reset: ";

} // namespace

// The match is exact, case included.
std::optional<std::int64_t> progression_role_max_level(std::string_view role) {
    for (auto const& [name, max] : role_max_levels)
        if (name == role)
            return max;
    return std::nullopt;
}

bool manual_progress_in_bounds(ManualProgress const& progress) {
    // Levels and goals are checked separately; a goal below its level is accepted.
    return progress.schemaVersion == 1 && role_map_in_bounds(progress.levels) &&
           role_map_in_bounds(progress.goals);
}

namespace {

constexpr auto progress_record = json::record<ManualProgress>(
    {"ManualProgress"}, json::required("schemaVersion", &ManualProgress::schemaVersion),
    json::required("levels", &ManualProgress::levels, read_role_map),
    json::required("goals", &ManualProgress::goals, read_role_map));

} // namespace

json::Result<ManualProgress> progression_json_read(json::Decoder& d) {
    return json::read_record(d, progress_record);
}

std::expected<ManualProgress, StoreError> parse_progression_store(Path const& path) {
    return store_decode_file(path, progression_byte_limit, progression_json_read);
}

bool progression_file_valid(std::uint64_t limit, Path const& path) {
    return store_decode_file(path, limit, progression_json_read).has_value();
}

std::expected<StoreLoad<ManualProgress>, StoreError> load_progression_recovering(Path const& primary,
                                                                                 StoreError error) {
    return store_load_recovering(primary, std::move(error), parse_progression_store);
}

std::string progression_json_text(ManualProgress const& progress, bool pretty) {
    std::string text;
    json::Writer w(text, json::WriteOptions{.layout = pretty ? json::Layout::Pretty : json::Layout::Compact});
    w.begin_object();
    w.member_u64("schemaVersion", progress.schemaVersion);
    w.key("levels");
    write_role_map(w, progress.levels);
    w.key("goals");
    write_role_map(w, progress.goals);
    w.end_object();
    return text;
}

std::expected<StoreWriteOutcome, StoreError> save_progression_store(Path const& root,
                                                                    std::optional<std::string_view> owner,
                                                                    ManualProgress const& progress) {
    Path const path = TRY(store_file_path(root, owner, progression_file_name));
    std::string const compact = progression_json_text(progress, false);
    // The byte limit is measured on the compact form, so indentation does not count towards it;
    // the indented text that is stored has its own ceiling below.
    if (compact.size() > progression_byte_limit)
        return std::unexpected(StoreError::too_large(path, compact.size()));
    std::string const text = progression_json_text(progress, true);
    if (text.size() > store_max_limit)
        return std::unexpected(StoreError::too_large(path, text.size()));
    return store_save_text(path, text,
                           [](Path const& p) { return progression_file_valid(progression_byte_limit, p); });
}

ManualProgressLoad load_manual_progress(Path const& root, std::optional<std::string_view> owner) {
    auto read_only = [](std::string const& why) {
        return ManualProgressLoad{std::nullopt, true, std::string(read_only_prefix) + why};
    };
    auto path = store_file_path(root, owner, progression_file_name);
    if (!path)
        return read_only(store_error_display(path.error()));
    // Every failed parse goes through recovery, a missing file included, so the error tested below
    // is the one left after that attempt.
    std::expected<StoreLoad<ManualProgress>, StoreError> load = [&]() -> decltype(load) {
        auto parsed = parse_progression_store(*path);
        if (parsed)
            return StoreLoad<ManualProgress>{std::move(*parsed), std::nullopt, LoadSource{}};
        return load_progression_recovering(*path, std::move(parsed.error()));
    }();
    if (!load) {
        // Missing is the one error not answered as read-only: with no file there are no saved
        // levels to preserve.
        if (load.error().kind == StoreErrorKind::Missing)
            return ManualProgressLoad{};
        return read_only(store_error_display(load.error()));
    }
    // Runs on recovered values too. A refused file yields no value, only the read-only flag and
    // the reason.
    if (!manual_progress_in_bounds(load->value))
        return read_only("manual progression file is unsupported or outside bounds");
    return ManualProgressLoad{std::move(load->value), false, std::move(load->notice)};
}

} // namespace roost
