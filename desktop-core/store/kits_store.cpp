#include "desktop-core/store/kits_store.hpp"

#include "base/json_decode.hpp"

namespace roost {

namespace {

constexpr std::string_view pair_expected = "a tuple of size 2";

constexpr json::Field kit_fields[] = {
    {"slots", json::Presence::Required},
    {"carried", json::Presence::Required},
    {"ammo", json::Presence::Required},
};

constexpr json::Field saved_kit_fields[] = {
    {"id", json::Presence::Required},
    {"name", json::Presence::Required},
    {"summary", json::Presence::Required},
    {"kit", json::Presence::Required},
};

json::Result<std::pair<std::string, std::string>> read_text_pair(json::Decoder& d) {
    std::pair<std::string, std::string> out;
    int index = 0;
    TRY(json::read_fixed(d, 2, pair_expected, [&](json::Decoder& d) -> json::Result<void> {
        (index++ == 0 ? out.first : out.second) = TRY(json::read_string(d));
        return {};
    }));
    return out;
}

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

json::Result<Kit> read_kit(json::Decoder& d) {
    Kit kit;
    TRY(json::read_record(d, {"Kit", kit_fields}, [&](json::Decoder& d, std::size_t i) -> json::Result<void> {
        switch (i) {
        case 0:
            kit.slots = TRY(json::read_list(d, read_text_pair));
            break;
        case 1:
            kit.carried = TRY(json::read_list(d, read_count_pair));
            break;
        case 2:
            kit.ammo = TRY(json::read_list(d, read_text_pair));
            break;
        }
        return {};
    }));
    return kit;
}

json::Result<SavedKit> read_saved_kit(json::Decoder& d) {
    SavedKit saved;
    TRY(json::read_record(d, {"SavedKit", saved_kit_fields},
                          [&](json::Decoder& d, std::size_t i) -> json::Result<void> {
                              switch (i) {
                              case 0:
                                  saved.id = TRY(json::read_string(d));
                                  break;
                              case 1:
                                  saved.name = TRY(json::read_string(d));
                                  break;
                              case 2:
                                  saved.summary = TRY(json::read_string(d));
                                  break;
                              case 3:
                                  saved.kit = TRY(read_kit(d));
                                  break;
                              }
                              return {};
                          }));
    return saved;
}

} // namespace

json::Result<std::vector<SavedKit>> kits_json_read(json::Decoder& d) {
    return json::read_list(d, read_saved_kit);
}

std::expected<std::vector<SavedKit>, StoreError> parse_kits_store(Path const& path) {
    return store_decode_file(path, store_max_limit, kits_json_read);
}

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
    if (load && load->value.size() > kits_entry_limit)
        return std::unexpected(StoreError::too_many_records(path, load->value.size()));
    return load;
}

} // namespace roost
