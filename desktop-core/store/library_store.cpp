/*
 * Loads and saves library.json and holds the copy-on-write record list behind it. A load probes
 * the schema version, decodes the file or recovers it, then checks its limits. A save draws a
 * numbered ticket first and writes later, so a slow older save cannot overwrite a newer one of the
 * same file. Records are shared between copies of the list and cache their own JSON text, so a
 * save encodes only those that have no text yet. One mutex guards the table of writers, and each
 * file has its own for the writing itself.
 */
#include "desktop-core/store/library_store.hpp"

#include "base/json_record.hpp"
#include "base/json_writer.hpp"
#include "desktop-core/loadout/decode.hpp"
#include "desktop-core/loadout/encode.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <limits>
#include <map>
#include <mutex>
#include <span>

namespace roost {

// The save order of one library file.
struct LibraryWriter {
    // Held for the whole of a save, so two saves of one file never overlap, while saves of
    // different files can run side by side.
    std::mutex writing;
    // The last number handed out. It is atomic because library_draw_ticket raises it without
    // holding a mutex.
    std::atomic<std::uint64_t> drawn = 0;
    std::uint64_t written = 0; // under `writing`
};

namespace {

// The words carry no enum values, so their position is the link to LoadoutVisibility. Reordering
// them would change how existing files are read; the sync words below follow the same rule.
constexpr std::array<std::string_view, 3> visibility_words = {"private", "unlisted", "public"};
constexpr std::array<std::string_view, 4> sync_status_words = {"local", "pending", "synced", "failed"};

using Record = LoadoutRecord;
constexpr auto record_record = json::record<Record>(
    {"LoadoutRecord"}, json::required("id", &Record::id), json::required("name", &Record::name),
    json::required("document", &Record::document, loadout_json_decode_document),
    json::defaulted("owner_id", &Record::owner_id), json::optional("cloud_id", &Record::cloud_id),
    json::defaulted("revision", &Record::revision),
    json::defaulted("visibility", &Record::visibility, json::word_of<LoadoutVisibility>(visibility_words)),
    json::defaulted("sync_status", &Record::sync_status, json::word_of<LoadoutSyncStatus>(sync_status_words)),
    json::optional("unlisted_token", &Record::unlisted_token));

// The version is required here, so a file without one gets through the probe with no version and
// is then refused by this decode.
constexpr auto library_record = json::record<LoadoutLibrary>(
    {"LoadoutLibrary"}, json::required("schema_version", &LoadoutLibrary::schema_version),
    json::required("records", &LoadoutLibrary::records, [](json::Decoder& d) -> json::Result<LoadoutRecords> {
        return LoadoutRecords(TRY(json::read_list(d, library_json_read_record)));
    }));

// The mutex guards both the map and the hook. Entries are not erased, because a writer's counters
// must outlive the single save: a fresh writer would start at 0 and let an old ticket through.
struct LibraryWriters {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<LibraryWriter>, std::less<>> by_path;
    std::function<void(Path const&)> hook;
};

LibraryWriters& library_writers() {
    static LibraryWriters writers;
    return writers;
}

// The caller must hold the table's mutex, since the lookup inserts an empty slot for a new path
// and fills it here.
std::shared_ptr<LibraryWriter> writer_of(LibraryWriters& writers, Path const& path) {
    auto& slot = writers.by_path[path.string()];
    if (!slot)
        slot = std::make_shared<LibraryWriter>();
    return slot;
}

// The record's text as library.json holds it: the indented object with two
// levels of indentation more, for the document object and its array.
StoredLoadoutRecord const& encoded(StoredLoadoutRecord const& stored) {
    // Lists on several threads may share this record, so the text is built once and the others
    // wait for it. An encoding error is also kept, and a later call finds that error without
    // trying again.
    std::call_once(stored.encoded_once, [&] {
        std::string alone;
        json::Writer w(alone, json::WriteOptions{.layout = json::Layout::Pretty});
        if (auto written = library_json_encode_record(std::span(&stored.record, 1), w); !written) {
            stored.encode_error = written.error().to_string();
            return;
        }
        std::string& text = stored.encoded;
        text.reserve(alone.size() + alone.size() / 8);
        // JSON strings hold line breaks in escaped form, so each raw newline is layout and can
        // safely be followed by four more spaces. The first line gets no indentation here;
        // library_store_text puts it in front.
        for (char c : alone) {
            text += c;
            if (c == '\n')
                text += "    ";
        }
    });
    return stored;
}

// Older versions pass here, while save_library_records insists on the current one.
std::expected<void, StoreError> check_library_value(Path const& path, LoadoutLibrary const& library) {
    if (library.schema_version > library_schema_version)
        return std::unexpected(
            StoreError::unsupported_schema(path, library.schema_version, library_schema_version));
    if (library.records.size() > library_record_limit)
        return std::unexpected(StoreError::too_many_records(path, library.records.size()));
    return {};
}

} // namespace

LoadoutRecords::LoadoutRecords(std::vector<LoadoutRecord> records) {
    List& list = own();
    list.reserve(records.size());
    for (auto& record : records)
        list.push_back(std::make_shared<StoredLoadoutRecord const>(std::move(record)));
}

LoadoutRecords::LoadoutRecords(std::initializer_list<LoadoutRecord> records) {
    List& list = own();
    list.reserve(records.size());
    for (auto const& record : records)
        list.push_back(std::make_shared<StoredLoadoutRecord const>(record));
}

// A null m_list stands for an empty list, so reading one needs no allocation.
LoadoutRecords::List const& LoadoutRecords::list() const {
    static List const none;
    return m_list ? *m_list : none;
}

// Every change goes through here. If another LoadoutRecords shares the list, the list is copied
// first, but only its pointers: with 500 records and a save still reading them, the change gets
// 500 new pointers and the save keeps its old list.
LoadoutRecords::List& LoadoutRecords::own() {
    if (!m_list) {
        m_list = std::make_shared<List>();
    } else if (m_list.use_count() != 1) {
        m_list = std::make_shared<List>(*m_list);
    } else {
        // The last other holder may have let go on another thread (a save that
        // finished): what it read comes before the changes made here.
        std::atomic_thread_fence(std::memory_order_acquire);
    }
    return *m_list;
}

void LoadoutRecords::push_back(LoadoutRecord record) {
    own().push_back(std::make_shared<StoredLoadoutRecord const>(std::move(record)));
}

// Puts a fresh copy of the record in the list, so other holders keep the old one and the new one
// starts without cached text. Finish all changes through the returned reference before the list is
// copied or saved; later ones would show in the copies and be absent from the cached text. An
// index past the end throws.
LoadoutRecord& LoadoutRecords::edit(std::size_t i) {
    List& list = own();
    auto fresh = std::make_shared<StoredLoadoutRecord>(list.at(i)->record);
    list[i] = fresh;
    return fresh->record;
}

std::vector<LoadoutRecord> LoadoutRecords::to_vector() const {
    std::vector<LoadoutRecord> out;
    out.reserve(size());
    for (auto const& record : *this)
        out.push_back(record);
    return out;
}

// Compares the records by value, not by pointer, so lists that share nothing can be equal. Lists
// of different length are unequal.
bool operator==(LoadoutRecords const& a, LoadoutRecords const& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

json::Result<LoadoutRecord> library_json_read_record(json::Decoder& d) {
    return json::read_record(d, record_record);
}

json::Result<LoadoutLibrary> library_json_read(json::Decoder& d) {
    return json::read_record(d, library_record);
}

std::expected<LoadoutLibrary, StoreError> parse_library_store(Path const& path) {
    return store_decode_file(path, store_max_limit, library_json_read);
}

// Judges only whether the file decodes; the version and the record limit are not looked at, and
// the reason for a failure is dropped.
bool library_file_valid(Path const& path) {
    return parse_library_store(path).has_value();
}

// Has three outcomes: a version, no version for valid JSON that lacks a usable one, and an error
// for a file that cannot be read or is not JSON. load_library_store treats each differently.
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
            // An unusable value also clears a version found earlier, so that the last key decides:
            // 2 followed by "x" gives no version.
            if (TRY(d.peek()) != json::Kind::Number) {
                TRY(d.skip_value());
                version.reset();
                continue;
            }
            auto const number = TRY(d.read_number());
            if (number.number_class() == json::NumberClass::Unsigned) {
                std::uint64_t const value = number.unsigned_value();
                // A value too large for 32 bits is capped instead of wrapped: 4294967297 would
                // wrap to 1 and look like an old file, but capped at 4294967295 it still counts as
                // newer.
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

namespace {

struct ReadHook {
    std::mutex mutex;
    std::function<void(Path const&)> hook;
};

ReadHook& read_hook() {
    static ReadHook hook;
    return hook;
}

} // namespace

// The order matters: the version is probed before the full decode, so a file of a newer schema is
// refused as such and does not go to recovery as a damaged one.
std::expected<StoreLoad<LoadoutLibrary>, StoreError>
load_library_store(Path const& root, std::optional<std::string_view> owner) {
    Path const path = TRY(store_file_path(root, owner, library_file_name));
    std::function<void(Path const&)> hook;
    {
        // The hook is copied under the mutex and called outside it, so a hook may replace itself
        // without deadlock.
        std::lock_guard lock(read_hook().mutex);
        hook = read_hook().hook;
    }
    if (hook)
        hook(path);
    // Taken before the first read, so that a change made while the file is being read shows up in
    // the comparison further down.
    auto const stamp = store_file_stamp(path);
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
    // Applies to a recovered library as well as to the primary.
    TRY(check_library_value(path, load->value));
    // The next save need not read the primary again to know it is good, as
    // long as nothing changed it since it was read here.
    if (load->source.kind == LoadSourceKind::Primary && stamp && store_file_stamp(path) == stamp)
        store_remember_good(path, *stamp);
    // Version 0 is raised to the current one in memory, since save_library_records refuses any
    // other number.
    if (load->value.schema_version == 0)
        load->value.schema_version = library_schema_version;
    return load;
}

// Must give the same layout as the indented writer, so the literal spaces here and the four added
// in encoded belong together.
std::expected<std::string, StoreError> library_store_text(Path const& path, LoadoutRecords const& records) {
    // What the indented writer gives for the whole library, put together from
    // the records' own texts, which only a changed record has to make anew.
    std::size_t size = 64;
    // The first pass fills every cached text and stops at the first record that cannot be encoded;
    // the second pass reads those texts without checking. The 6 covers the separator: a comma, a
    // newline and four spaces.
    for (std::size_t i = 0; i < records.size(); ++i) {
        auto const& stored = encoded(*records.handle(i));
        if (stored.encode_error)
            return std::unexpected(StoreError::serialize(*stored.encode_error));
        size += stored.encoded.size() + 6;
    }
    std::string text;
    text.reserve(size);
    text += "{\n  \"schema_version\": ";
    text += std::to_string(library_schema_version);
    text += ",\n  \"records\": [";
    for (std::size_t i = 0; i < records.size(); ++i) {
        text += i == 0 ? "\n    " : ",\n    ";
        text += records.handle(i)->encoded;
    }
    text += records.empty() ? "]\n}" : "\n  ]\n}";
    if (text.size() > store_max_limit)
        return std::unexpected(StoreError::too_large(path, text.size()));
    return text;
}

// Finds the path and its writer without drawing a number, so the part that can fail is over before
// library_draw_ticket, which returns no error.
std::expected<LibrarySaveSlot, StoreError> library_save_slot(Path const& root,
                                                             std::optional<std::string_view> owner) {
    Path path = TRY(store_file_path(root, owner, library_file_name));
    auto& writers = library_writers();
    std::lock_guard lock(writers.mutex);
    auto writer = writer_of(writers, path);
    return LibrarySaveSlot{std::move(path), std::move(writer)};
}

// Numbers start at 1, because written starts at 0 and a ticket numbered 0 would count as already
// overtaken.
LibrarySaveTicket library_draw_ticket(LibrarySaveSlot&& slot) {
    // The desktop lock orders the draws that follow changes in memory; the
    // counter only has to hand out each number once.
    std::uint64_t const generation = slot.writer->drawn.fetch_add(1, std::memory_order_relaxed) + 1;
    return LibrarySaveTicket{std::move(slot.path), generation};
}

std::expected<LibrarySaveTicket, StoreError> library_save_ticket(Path const& root,
                                                                 std::optional<std::string_view> owner) {
    return library_draw_ticket(TRY(library_save_slot(root, owner)));
}

// The records must be the state that belongs to the ticket, as only the ticket's number decides
// which save wins. A save that fails leaves written alone, so the same ticket can be tried again.
std::expected<StoreWriteOutcome, StoreError> save_library_records(LibrarySaveTicket const& ticket,
                                                                  std::uint32_t schema_version,
                                                                  LoadoutRecords const& records) {
    Path const& path = ticket.path;
    if (schema_version != library_schema_version)
        return std::unexpected(StoreError::unsupported_schema(path, schema_version, library_schema_version));
    if (records.size() > library_record_limit)
        return std::unexpected(StoreError::too_many_records(path, records.size()));
    auto& writers = library_writers();
    std::shared_ptr<LibraryWriter> writer;
    std::function<void(Path const&)> hook;
    {
        // Held only for the lookup, so a slow write to one file does not block tickets or saves
        // for another.
        std::lock_guard lock(writers.mutex);
        writer = writer_of(writers, path);
        hook = writers.hook;
    }
    std::lock_guard writing(writer->writing);
    // If ticket 2 was written first, ticket 1 arrives with 1 <= 2 and returns as a success without
    // touching the file. The check must come after the writing lock, or a newer save could finish
    // between check and write.
    if (ticket.generation <= writer->written)
        return StoreWriteOutcome{path, 0, false, true};
    // Runs with this file's writing lock held, so a hook that saves the same file would wait for
    // itself.
    if (hook)
        hook(path);
    // A file that a newer program wrote is left alone even when a caller got
    // here without loading it first; one known good is this program's own.
    if (!store_known_good(path)) {
        // Only a version known to be newer stops the save; a file that is missing or cannot be
        // probed does not.
        if (auto on_disk = probe_library_schema(path);
            on_disk && *on_disk && **on_disk > library_schema_version)
            return std::unexpected(StoreError::unsupported_schema(path, **on_disk, library_schema_version));
    }
    std::string const text = TRY(library_store_text(path, records));
    auto saved = TRY(store_save_text(path, text, library_file_valid));
    // Raised only after the write succeeded, so a failed newer save does not make an older waiting
    // one be skipped.
    writer->written = ticket.generation;
    return saved;
}

// Draws the ticket and saves at once. If a later ticket for the same file is written in between,
// this call still reports success, but its records are not written.
std::expected<StoreWriteOutcome, StoreError>
save_library_store(Path const& root, std::optional<std::string_view> owner, LoadoutLibrary const& library) {
    auto const ticket = TRY(library_save_ticket(root, owner));
    return save_library_records(ticket, library.schema_version, library.records);
}

void library_store_set_read_hook(std::function<void(Path const&)> hook) {
    std::lock_guard lock(read_hook().mutex);
    read_hook().hook = std::move(hook);
}

// Shares the mutex of the writer table. A save copies the hook at its start, so a change here
// affects only saves that have not yet reached that point.
void library_store_set_write_hook(std::function<void(Path const&)> hook) {
    auto& writers = library_writers();
    std::lock_guard lock(writers.mutex);
    writers.hook = std::move(hook);
}

} // namespace roost
