#include "desktop-core/store/library_store.hpp"

#include "base/json_decode.hpp"
#include "base/json_writer.hpp"
#include "desktop-core/loadout/decode.hpp"
#include "desktop-core/loadout/encode.hpp"

#include <array>
#include <limits>

namespace roost {

namespace {

constexpr std::array<std::string_view, 3> visibility_words = {"private", "unlisted", "public"};
constexpr std::array<std::string_view, 4> sync_status_words = {"local", "pending", "synced", "failed"};

constexpr json::Field record_fields[] = {
    {"id", json::Presence::Required},
    {"name", json::Presence::Required},
    {"document", json::Presence::Required},
    {"owner_id"},
    {"cloud_id"},
    {"revision"},
    {"visibility"},
    {"sync_status"},
    {"unlisted_token"},
};

constexpr json::Field library_fields[] = {
    {"schema_version", json::Presence::Required},
    {"records", json::Presence::Required},
};

std::expected<void, StoreError> check_library_value(Path const& path, LoadoutLibrary const& library) {
    if (library.schema_version > library_schema_version)
        return std::unexpected(
            StoreError::unsupported_schema(path, library.schema_version, library_schema_version));
    if (library.records.size() > library_record_limit)
        return std::unexpected(StoreError::too_many_records(path, library.records.size()));
    return {};
}

} // namespace

json::Result<LoadoutRecord> library_json_read_record(json::Decoder& d) {
    LoadoutRecord record;
    TRY(json::read_record(
        d, {"LoadoutRecord", record_fields}, [&](json::Decoder& d, std::size_t i) -> json::Result<void> {
            switch (i) {
            case 0:
                record.id = TRY(json::read_string(d));
                break;
            case 1:
                record.name = TRY(json::read_string(d));
                break;
            case 2:
                record.document = TRY(loadout_json_decode_document(d));
                break;
            case 3:
                record.owner_id = TRY(json::read_string(d));
                break;
            case 4:
                record.cloud_id =
                    TRY(json::read_optional(d, [](json::Decoder& d) { return json::read_string(d); }));
                break;
            case 5:
                record.revision = TRY(json::read_u64(d));
                break;
            case 6:
                record.visibility = static_cast<LoadoutVisibility>(TRY(json::read_word(d, visibility_words)));
                break;
            case 7:
                record.sync_status =
                    static_cast<LoadoutSyncStatus>(TRY(json::read_word(d, sync_status_words)));
                break;
            case 8:
                record.unlisted_token =
                    TRY(json::read_optional(d, [](json::Decoder& d) { return json::read_string(d); }));
                break;
            }
            return {};
        }));
    return record;
}

json::Result<LoadoutLibrary> library_json_read(json::Decoder& d) {
    LoadoutLibrary library;
    TRY(json::read_record(d, {"LoadoutLibrary", library_fields},
                          [&](json::Decoder& d, std::size_t i) -> json::Result<void> {
                              if (i == 0)
                                  library.schema_version = TRY(json::read_u32(d));
                              else
                                  library.records = TRY(json::read_list(d, library_json_read_record));
                              return {};
                          }));
    return library;
}

std::expected<LoadoutLibrary, StoreError> parse_library_store(Path const& path) {
    return store_decode_file(path, store_max_limit, library_json_read);
}

bool library_file_valid(Path const& path) {
    return parse_library_store(path).has_value();
}

std::expected<std::optional<std::uint32_t>, StoreError> probe_library_schema(Path const& path) {
    auto const bytes = TRY(store_read_bounded(path, store_max_limit));
    if (auto utf8 = utf8_validate(bytes); !utf8)
        return std::unexpected(StoreError::corrupt(path, utf8_error_message(utf8.error())));
    // One streaming pass: the whole text must be JSON, but only the top-level
    // version is looked at, so records of a newer shape cannot hide it.
    auto peek = [](json::Decoder& d) -> json::Result<std::optional<std::uint32_t>> {
        std::optional<std::uint32_t> version;
        if (TRY(d.peek()) != json::Kind::Object) {
            TRY(d.skip_value());
            return version;
        }
        TRY(d.begin_object());
        while (auto key = TRY(d.next_key())) {
            if (*key != "schema_version") {
                TRY(d.skip_value());
                continue;
            }
            if (TRY(d.peek()) != json::Kind::Number) {
                TRY(d.skip_value());
                version.reset();
                continue;
            }
            auto const number = TRY(d.read_number());
            if (number.number_class() == json::NumberClass::Unsigned) {
                std::uint64_t const value = number.unsigned_value();
                version = value > std::numeric_limits<std::uint32_t>::max()
                              ? std::numeric_limits<std::uint32_t>::max()
                              : static_cast<std::uint32_t>(value);
            } else {
                version.reset();
            }
        }
        TRY(d.end_object());
        return version;
    };
    // A repeated key keeps its last value here, as a generic parse does.
    auto version =
        json::decode_text(bytes, peek, json::ReadOptions{.duplicate_keys = json::DuplicateKeys::LastWins});
    if (!version)
        return std::unexpected(StoreError::corrupt(path, version.error().to_string()));
    return *version;
}

std::expected<StoreLoad<LoadoutLibrary>, StoreError> load_library_recovering(Path const& primary,
                                                                             StoreError error) {
    return store_load_recovering(primary, std::move(error), parse_library_store);
}

std::expected<StoreLoad<LoadoutLibrary>, StoreError>
load_library_store(Path const& root, std::optional<std::string_view> owner) {
    Path const path = TRY(store_file_path(root, owner, library_file_name));
    // A missing primary, or one that is not JSON (cut short, not UTF-8,
    // garbled), carries no version: it must go on to the recovery below, or
    // the next saves would bury the backup and the interrupted writes under
    // an empty library.
    auto const version = probe_library_schema(path);
    if (!version && version.error().kind != StoreErrorKind::Missing &&
        version.error().kind != StoreErrorKind::Corrupt)
        return std::unexpected(version.error());
    if (version && *version && **version > library_schema_version)
        return std::unexpected(StoreError::unsupported_schema(path, **version, library_schema_version));
    std::expected<StoreLoad<LoadoutLibrary>, StoreError> load = [&]() -> decltype(load) {
        auto parsed = parse_library_store(path);
        if (parsed)
            return StoreLoad<LoadoutLibrary>{std::move(*parsed), std::nullopt, LoadSource{}};
        return load_library_recovering(path, std::move(parsed.error()));
    }();
    if (!load)
        return load;
    TRY(check_library_value(path, load->value));
    if (load->value.schema_version == 0)
        load->value.schema_version = library_schema_version;
    return load;
}

std::expected<std::string, StoreError> library_store_text(Path const& path,
                                                          std::vector<LoadoutRecord> const& records) {
    std::string text;
    json::Writer w(text, json::WriteOptions{.layout = json::Layout::Pretty});
    w.begin_object();
    w.member_u64("schema_version", library_schema_version);
    w.key("records");
    w.begin_array();
    if (auto encoded = library_json_encode_record(records, w); !encoded)
        return std::unexpected(StoreError::serialize(encoded.error().to_string()));
    w.end_array();
    w.end_object();
    if (text.size() > store_max_limit)
        return std::unexpected(StoreError::too_large(path, text.size()));
    return text;
}

std::expected<StoreWriteOutcome, StoreError>
save_library_store(Path const& root, std::optional<std::string_view> owner, LoadoutLibrary const& library) {
    Path const path = TRY(store_file_path(root, owner, library_file_name));
    if (library.schema_version != library_schema_version)
        return std::unexpected(
            StoreError::unsupported_schema(path, library.schema_version, library_schema_version));
    if (library.records.size() > library_record_limit)
        return std::unexpected(StoreError::too_many_records(path, library.records.size()));
    // A file that a newer program wrote is left alone even when a caller got
    // here without loading it first.
    if (auto on_disk = probe_library_schema(path); on_disk && *on_disk && **on_disk > library_schema_version)
        return std::unexpected(StoreError::unsupported_schema(path, **on_disk, library_schema_version));
    std::string const text = TRY(library_store_text(path, library.records));
    return store_save_text(path, text, library_file_valid);
}

} // namespace roost
