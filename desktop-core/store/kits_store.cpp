/*
 * Reads kits.json into SavedKit values. The record descriptions at the top map JSON keys to
 * fields, and the file decoder, the recovery and the public loader all go through the same list
 * reader. load_kits_store tries the primary first, falls back to recovery with the primary's
 * error, and applies the entry limit to whichever result it got.
 */
#include "desktop-core/store/kits_store.hpp"

#include "base/json_record.hpp"

namespace roost {

namespace {

constexpr std::string_view pair_expected = "a tuple of size 2";

// The callback runs once per element, and index, kept outside it, picks the target: ["a", "b"]
// gives first "a" and second "b".
json::Result<std::pair<std::string, std::string>> read_text_pair(json::Decoder& d) {
    std::pair<std::string, std::string> out;
    int index = 0;
    TRY(json::read_fixed(d, 2, pair_expected, [&](json::Decoder& d) -> json::Result<void> {
        (index++ == 0 ? out.first : out.second) = TRY(json::read_string(d));
        return {};
    }));
    return out;
}

// Like read_text_pair, but the elements differ in type: ["a", 3] gives the text "a" and the signed
// number 3.
json::Result<std::pair<std::string, std::int64_t>> read_count_pair(json::Decoder& d) {
    std::pair<std::string, std::int64_t> out;
    int index = 0;
    TRY(json::read_fixed(d, 2, pair_expected, [&](json::Decoder& d) -> json::Result<void> {
        if (index++ == 0)
            out.first = TRY(json::read_string(d));
        else
            out.second = TRY(json::read_i64(d));
        return {};
    }));
    return out;
}

constexpr auto kit_record =
    json::record<Kit>({"Kit"}, json::required("slots", &Kit::slots, json::list_of(read_text_pair)),
                      json::required("carried", &Kit::carried, json::list_of(read_count_pair)),
                      json::required("ammo", &Kit::ammo, json::list_of(read_text_pair)));

constexpr auto saved_kit_record = json::record<SavedKit>(
    {"SavedKit"}, json::required("id", &SavedKit::id), json::required("name", &SavedKit::name),
    json::required("summary", &SavedKit::summary),
    json::required("kit", &SavedKit::kit, json::reader(kit_record)));

} // namespace

// The top level is a bare array of kits, with no enclosing object or schema version.
json::Result<std::vector<SavedKit>> kits_json_read(json::Decoder& d) {
    return json::read_list(d, json::reader(saved_kit_record));
}

std::expected<std::vector<SavedKit>, StoreError> parse_kits_store(Path const& path) {
    return store_decode_file(path, store_max_limit, kits_json_read);
}

// Recovery decodes its candidates with the same parser as the primary. The entry limit is not
// applied here but in load_kits_store.
std::expected<StoreLoad<std::vector<SavedKit>>, StoreError> load_kits_recovering(Path const& primary,
                                                                                 StoreError error) {
    return store_load_recovering(primary, std::move(error), parse_kits_store);
}

std::expected<StoreLoad<std::vector<SavedKit>>, StoreError> load_kits_store(Path const& root) {
    Path const path = root / std::string(kits_file_name);
    std::expected<StoreLoad<std::vector<SavedKit>>, StoreError> load = [&]() -> decltype(load) {
        auto parsed = parse_kits_store(path);
        if (parsed)
            return StoreLoad<std::vector<SavedKit>>{std::move(*parsed), std::nullopt, LoadSource{}};
        return load_kits_recovering(path, std::move(parsed.error()));
    }();
    // Checked after both paths have met, so a recovered list is limited too: 10,000 entries pass
    // and 10,001 are refused. The error names the primary path in either case.
    if (load && load->value.size() > kits_entry_limit)
        return std::unexpected(StoreError::too_many_records(path, load->value.size()));
    return load;
}

} // namespace roost
