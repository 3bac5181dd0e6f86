#pragma once

// library.json: the loadout library of one store folder. The file carries a
// schema version; a file of a newer version is recognised before its records
// are read and is never rewritten, so an older program cannot damage what a
// newer one wrote.

#include "base/json_reader.hpp"
#include "desktop-core/loadout/document.hpp"
#include "desktop-core/store/store.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace roost {

inline constexpr std::string_view library_file_name = "library.json";
inline constexpr std::uint32_t library_schema_version = 1;
inline constexpr std::uint64_t library_record_limit = 10'000;

// One record as the library shares it, with its text in library.json, made
// once by the first save that writes the record and reused by every later one.
struct StoredLoadoutRecord {
    explicit StoredLoadoutRecord(LoadoutRecord value) : record(std::move(value)) {}

    LoadoutRecord record;
    mutable std::once_flag encoded_once;
    mutable std::string encoded;
    mutable std::optional<std::string> encode_error;
};

using LoadoutRecordHandle = std::shared_ptr<StoredLoadoutRecord const>;

// The records of a library in library order. Records are shared and never
// changed in place: copying a list copies handles, so a save can take what
// to write under the desktop lock in little time and write it after that
// lock is released, while the library in memory goes on changing. A change
// to one record gives this list a record of its own (`edit`).
class LoadoutRecords {
public:
    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = LoadoutRecord;
        using difference_type = std::ptrdiff_t;
        using pointer = LoadoutRecord const*;
        using reference = LoadoutRecord const&;

        const_iterator() = default;
        explicit const_iterator(std::vector<LoadoutRecordHandle>::const_iterator at) : m_at(at) {}
        reference operator*() const { return (*m_at)->record; }
        pointer operator->() const { return &(*m_at)->record; }
        reference operator[](difference_type n) const { return m_at[n]->record; }
        const_iterator& operator++() { return ++m_at, *this; }
        const_iterator operator++(int) { return const_iterator(m_at++); }
        const_iterator& operator--() { return --m_at, *this; }
        const_iterator operator--(int) { return const_iterator(m_at--); }
        const_iterator& operator+=(difference_type n) { return m_at += n, *this; }
        const_iterator& operator-=(difference_type n) { return m_at -= n, *this; }
        friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
        friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
        friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(const_iterator a, const_iterator b) { return a.m_at - b.m_at; }
        friend bool operator==(const_iterator const&, const_iterator const&) = default;
        friend auto operator<=>(const_iterator const&, const_iterator const&) = default;

    private:
        std::vector<LoadoutRecordHandle>::const_iterator m_at;
    };
    using iterator = const_iterator;
    using value_type = LoadoutRecord;
    using size_type = std::size_t;

    LoadoutRecords() = default;
    LoadoutRecords(std::vector<LoadoutRecord> records);
    LoadoutRecords(std::initializer_list<LoadoutRecord> records);

    [[nodiscard]] std::size_t size() const { return list().size(); }
    [[nodiscard]] bool empty() const { return list().empty(); }
    [[nodiscard]] LoadoutRecord const& operator[](std::size_t i) const { return list()[i]->record; }
    [[nodiscard]] LoadoutRecord const& at(std::size_t i) const { return list().at(i)->record; }
    [[nodiscard]] LoadoutRecord const& front() const { return list().front()->record; }
    [[nodiscard]] LoadoutRecord const& back() const { return list().back()->record; }
    [[nodiscard]] const_iterator begin() const { return const_iterator(list().begin()); }
    [[nodiscard]] const_iterator end() const { return const_iterator(list().end()); }
    [[nodiscard]] LoadoutRecordHandle const& handle(std::size_t i) const { return list()[i]; }

    void push_back(LoadoutRecord record);
    void push_back(LoadoutRecordHandle record) { own().push_back(std::move(record)); }
    void reserve(std::size_t n) { own().reserve(n); }
    void clear() { m_list.reset(); }
    void erase(std::size_t i) { own().erase(own().begin() + static_cast<std::ptrdiff_t>(i)); }
    // A record only this list holds, in the place of record `i`: changing it
    // leaves every other list (and every save under way) as it was. It is to
    // be changed before this list is next copied or saved.
    [[nodiscard]] LoadoutRecord& edit(std::size_t i);
    // A deep copy, for the callers that work on plain records.
    [[nodiscard]] std::vector<LoadoutRecord> to_vector() const;
    // Both lists hold the very same records, in the same order.
    [[nodiscard]] bool same_records(LoadoutRecords const& other) const {
        return m_list == other.m_list || list() == other.list();
    }
    // This list is still the one `other` was copied from (or copied to):
    // nothing changed either since. A shared list is never changed in place,
    // so this is one pointer compared, whatever the size.
    [[nodiscard]] bool same_list(LoadoutRecords const& other) const { return m_list == other.m_list; }

    friend bool operator==(LoadoutRecords const& a, LoadoutRecords const& b);

private:
    using List = std::vector<LoadoutRecordHandle>;
    [[nodiscard]] List const& list() const;
    // The list of handles as this object's alone, copied first when shared.
    [[nodiscard]] List& own();

    // Copies of a list share even the list of handles until one of them changes.
    std::shared_ptr<List> m_list;
};

struct LoadoutLibrary {
    std::uint32_t schema_version = library_schema_version;
    LoadoutRecords records;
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
[[nodiscard]] std::expected<std::string, StoreError> library_store_text(Path const& path,
                                                                        LoadoutRecords const& records);

// The place of one save of library.json in the order of that file's saves.
// It is drawn where the records are changed, under the desktop lock, so the
// order of the tickets is the order of the changes in memory.
struct LibrarySaveTicket {
    Path path;
    std::uint64_t generation = 0;
};

struct LibraryWriter;

// A library file with its save order, found before the desktop lock is
// taken, so that drawing its ticket under the lock is a counter step.
struct LibrarySaveSlot {
    Path path;
    std::shared_ptr<LibraryWriter> writer;
};

[[nodiscard]] std::expected<LibrarySaveSlot, StoreError>
library_save_slot(Path const& root, std::optional<std::string_view> owner);
// Takes the slot's path into the ticket.
[[nodiscard]] LibrarySaveTicket library_draw_ticket(LibrarySaveSlot&& slot);

[[nodiscard]] std::expected<LibrarySaveTicket, StoreError>
library_save_ticket(Path const& root, std::optional<std::string_view> owner);

// Writes the records under the save rules, after the lock that the ticket
// was drawn under is released. The writes of one file never overlap and go
// in ticket order: a ticket older than the last one written is answered as
// superseded without writing, since the newer file already holds its change.
// Refuses a library of another version, more than 10,000 records, and a file
// on disk that a newer program wrote.
[[nodiscard]] std::expected<StoreWriteOutcome, StoreError>
save_library_records(LibrarySaveTicket const& ticket, std::uint32_t schema_version,
                     LoadoutRecords const& records);

// Draws a ticket and writes library.json of the owner's folder at once.
[[nodiscard]] std::expected<StoreWriteOutcome, StoreError>
save_library_store(Path const& root, std::optional<std::string_view> owner, LoadoutLibrary const& library);

// Runs inside every write of library.json while the file's writer is held,
// before any byte goes out; for tests that hold a save at that point. Empty
// clears it.
void library_store_set_write_hook(std::function<void(Path const&)> hook);

// Runs at the start of every load of library.json, before the file is read;
// for tests that hold a load at that point. Empty clears it.
void library_store_set_read_hook(std::function<void(Path const&)> hook);

} // namespace roost
