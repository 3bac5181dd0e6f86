/*
 * Checks the library and kits stores against real files in a temporary folder: what text is
 * accepted, what is refused, and what a load recovers. Most library tests plant raw bytes or call
 * a save, then compare the returned value or error with what lies on disk, including the backup,
 * interrupted writes and set-aside files next to the primary. Helpers build records both as
 * objects and as JSON text, so reading and writing can be tested apart. The later tests cover
 * saves ordered by ticket, records shared between copies, and whether a primary still counts as
 * known good; the write hook one of them installs is shared state and has to be cleared before
 * that test ends.
 */
#include "base/helpers/raw_file.hpp"
#include "base/helpers/temp_dir.hpp"
#include "base/helpers/watchdog.hpp"
#include "base/json_writer.hpp"
#include "desktop-core/loadout/encode.hpp"
#include "desktop-core/store/kits_store.hpp"
#include "desktop-core/store/library_store.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <semaphore>
#include <sys/stat.h>
#include <thread>

namespace roost {
namespace {

namespace fs = std::filesystem;
using test::read_raw;
using test::write_raw;

// Fills only the identity fields and leaves the rest at their defaults. The name follows from the
// id, so id "b" gives "Kit b", which a later test relies on.
LoadoutRecord record(std::string id) {
    LoadoutRecord r;
    r.id = id;
    r.name = "Kit " + id;
    r.document.id = id;
    r.document.name = r.name;
    return r;
}

// Gives the smallest record the parser takes: id, name and document. The id is pasted in without
// escaping, so callers must pass text that needs none in JSON.
std::string minimal_record_json(std::string const& id) {
    return R"({"id":")" + id + R"(","name":"n","document":{"schemaVersion":2,"id":")" + id +
           R"(","name":"n"}})";
}

// Each test gets its own temporary root, so no file carries over between tests. A save or load
// with no account works in the guest folder, which is where file() points.
class LibraryStore : public ::testing::Test {
protected:
    test::TempDir dir;
    Path root() const { return dir.path(); }
    Path file() const { return root() / "guest" / "library.json"; }
};

TEST_F(LibraryStore, MinimalRecordTakesDefaultsAndWritesThemBack) {
    write_raw(file(), R"({"schema_version":1,"records":[)" + minimal_record_json("a") + "]}");
    auto loaded = load_library_store(root(), std::nullopt);
    ASSERT_TRUE(loaded) << store_error_display(loaded.error());
    EXPECT_EQ(loaded->source.kind, LoadSourceKind::Primary);
    ASSERT_EQ(loaded->value.records.size(), 1u);
    auto const& r = loaded->value.records[0];
    EXPECT_EQ(r.owner_id, "");
    EXPECT_FALSE(r.cloud_id);
    EXPECT_EQ(r.revision, 0u);
    // An absent visibility reads as private, so a record that does not state it is not taken for a
    // shared one.
    EXPECT_EQ(r.visibility, LoadoutVisibility::private_);
    EXPECT_EQ(r.sync_status, LoadoutSyncStatus::local);
    EXPECT_FALSE(r.unlisted_token);

    ASSERT_TRUE(save_library_store(root(), std::nullopt, loaded->value));
    std::string const text = read_raw(file());
    // Pins the key order and the two-space indentation as well as the values, since the text is
    // compared byte for byte from its start.
    EXPECT_TRUE(
        text.starts_with("{\n  \"schema_version\": 1,\n  \"records\": [\n    {\n      \"id\": \"a\",\n"));
    EXPECT_NE(text.find("\"owner_id\": \"\",\n"), std::string::npos);
    EXPECT_NE(text.find("\"cloud_id\": null,\n"), std::string::npos);
    EXPECT_NE(text.find("\"visibility\": \"private\",\n"), std::string::npos);
    EXPECT_NE(text.find("\"sync_status\": \"local\"\n"), std::string::npos);
    // The two absent optionals are written differently: cloud_id appears as null, while
    // unlisted_token is left out altogether.
    EXPECT_EQ(text.find("unlisted_token"), std::string::npos);
    EXPECT_EQ(parse_library_store(file())->records, loaded->value.records);
}

TEST_F(LibraryStore, RoundTripKeepsEveryField) {
    LoadoutLibrary library;
    auto r = record("x1");
    r.owner_id = "76561198000000001";
    r.cloud_id = "c-9";
    // The largest 64-bit unsigned value. A reader or writer going through a double or a signed
    // integer would change it.
    r.revision = 18446744073709551615ull;
    r.visibility = LoadoutVisibility::unlisted;
    r.sync_status = LoadoutSyncStatus::failed;
    r.unlisted_token = "tok";
    library.records = {r, record("x2")};
    // With an account id the file goes under accounts/<id> instead of guest, and the parse below
    // reads it from there.
    ASSERT_TRUE(save_library_store(root(), "76561198000000001", library));
    auto parsed = parse_library_store(root() / "accounts" / "76561198000000001" / "library.json");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->records, library.records);

    LoadoutLibrary empty;
    ASSERT_TRUE(save_library_store(root(), std::nullopt, empty));
    // An empty list stays on one line as [], and no newline follows the closing brace.
    EXPECT_EQ(read_raw(file()), "{\n  \"schema_version\": 1,\n  \"records\": []\n}");
}

TEST_F(LibraryStore, RefusedRecordsMakeTheFileCorrupt) {
    std::string const doc = R"("document":{"schemaVersion":2,"id":"a","name":"n"})";
    // In order: a null where a word is needed, an unknown word, a negative revision, a fractional
    // one, a repeated key, a missing name and a null id. A field that may be absent is still
    // refused when present with a bad value.
    std::string const bad[] = {
        R"({"id":"a","name":"n",)" + doc + R"(,"visibility":null})",
        R"({"id":"a","name":"n",)" + doc + R"(,"sync_status":"done"})",
        R"({"id":"a","name":"n",)" + doc + R"(,"revision":-1})",
        R"({"id":"a","name":"n",)" + doc + R"(,"revision":1.5})",
        R"({"id":"a","name":"n",)" + doc + R"(,"id":"b"})",
        R"({"id":"a",)" + doc + "}",
        R"({"id":null,"name":"n",)" + doc + "}",
    };
    for (auto const& rec : bad) {
        SCOPED_TRACE(rec);
        write_raw(file(), R"({"schema_version":1,"records":[)" + rec + "]}");
        auto parsed = parse_library_store(file());
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error().kind, StoreErrorKind::Corrupt);
        EXPECT_NE(parsed.error().message.find(" at line 1 column "), std::string::npos);
    }
}

// Objects may also come as arrays with their values in field order: the outer one is version then
// records, and the inner one runs from id, name and document through owner, cloud id, revision,
// visibility and sync status to the token.
TEST_F(LibraryStore, ArrayFormsAreRead) {
    write_raw(file(),
              R"([1,[["a","n",{"schemaVersion":2,"id":"a","name":"n"},"o",null,3,"public","synced",null]]])");
    auto parsed = parse_library_store(file());
    ASSERT_TRUE(parsed) << store_error_display(parsed.error());
    EXPECT_EQ(parsed->records[0].owner_id, "o");
    EXPECT_EQ(parsed->records[0].visibility, LoadoutVisibility::public_);
}

TEST_F(LibraryStore, SchemaProbeAndNewerFiles) {
    struct Case {
        std::string text;
        std::optional<std::uint32_t> version;
    };
    // A version too large for 32 bits is held at the maximum, 4294967295, so it still reads as
    // newer. A string, a negative number, an absent key or the array form gives a successful probe
    // with no version, which differs from a failed probe.
    Case const cases[] = {
        {R"({"schema_version":2})", 2},
        {R"({"schema_version":99999999999})", 4294967295u},
        {R"({"schema_version":"7","records":[]})", std::nullopt},
        {R"({"records":[]})", std::nullopt},
        {R"([1,[]])", std::nullopt},
        {R"({"schema_version":-1})", std::nullopt},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        write_raw(file(), c.text);
        auto probed = probe_library_schema(file());
        ASSERT_TRUE(probed);
        EXPECT_EQ(*probed, c.version);
    }
    // Text that is not JSON, or not UTF-8 as with the lone 0xff byte below, is an error rather
    // than a file without a version.
    write_raw(file(), "not json");
    EXPECT_EQ(probe_library_schema(file()).error().kind, StoreErrorKind::Corrupt);
    write_raw(file(), "\xff");
    EXPECT_EQ(probe_library_schema(file()).error().kind, StoreErrorKind::Corrupt);

    write_raw(file(), R"({"schema_version":2})");
    // The error carries the version found, 2, and then the newest one supported, 1. The absent
    // records list does not matter, because the version is judged first.
    EXPECT_EQ(load_library_store(root(), std::nullopt).error(), StoreError::unsupported_schema(file(), 2, 1));
}

TEST_F(LibraryStore, NewerFileIsNeverRewritten) {
    std::string const newer = R"({"schema_version":3,"records":[],"future":true})";
    write_raw(file(), newer);
    EXPECT_EQ(load_library_store(root(), std::nullopt).error().kind, StoreErrorKind::UnsupportedSchema);
    LoadoutLibrary library;
    library.records = {record("r")};
    // The save has to look at the file already on disk before replacing it; otherwise the newer
    // program's data, such as the "future" key, would be lost.
    auto saved = save_library_store(root(), std::nullopt, library);
    EXPECT_EQ(saved.error(), StoreError::unsupported_schema(file(), 3, 1));
    EXPECT_EQ(read_raw(file()), newer);
    // The refusal comes before the backup step, so not even a copy is left beside the file.
    EXPECT_FALSE(fs::exists(file().string() + ".bak"));

    // Here the library in memory carries the unsupported version. The file still says 3 but the
    // error says 2, so the value being saved is checked before the file.
    LoadoutLibrary future;
    future.schema_version = 2;
    EXPECT_EQ(save_library_store(root(), std::nullopt, future).error(),
              StoreError::unsupported_schema(file(), 2, 1));
    EXPECT_EQ(read_raw(file()), newer);
}

TEST_F(LibraryStore, RecoveredCopyOfNewerSchemaIsRefused) {
    // This primary states version 1 but its record has a number for an id, so it is corrupt and
    // recovery moves on to the backup.
    write_raw(file(), R"({"schema_version":1,"records":[{"id":1}]})");
    write_raw(file().string() + ".bak", R"({"schema_version":3,"records":[]})");
    // A recovered copy passes the same version check as a primary. The error gives version 3 from
    // the backup but names the primary's path.
    EXPECT_EQ(load_library_store(root(), std::nullopt).error(), StoreError::unsupported_schema(file(), 3, 1));
}

TEST_F(LibraryStore, VersionZeroReadsAsOne) {
    // Version 0 is raised to 1 on load, so the save that follows writes the current version
    // instead of carrying the zero along.
    write_raw(file(), R"({"schema_version":0,"records":[]})");
    auto loaded = load_library_store(root(), std::nullopt);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->value.schema_version, 1u);
    EXPECT_TRUE(save_library_store(root(), std::nullopt, loaded->value));
}

// The limit is 10,000 records, so 10,001 is the first count refused, both when saving and when
// loading.
TEST_F(LibraryStore, RecordLimit) {
    LoadoutLibrary library;
    for (int i = 0; i < 10'001; ++i)
        library.records.push_back(record("same"));
    EXPECT_EQ(save_library_store(root(), std::nullopt, library).error(),
              StoreError::too_many_records(file(), 10'001));
    // The count is checked before anything is created on disk, so even the guest folder is absent.
    EXPECT_FALSE(fs::exists(root() / "guest"));

    std::string text = R"({"schema_version":1,"records":[)";
    for (int i = 0; i < 10'001; ++i)
        text += (i ? "," : "") + minimal_record_json("r");
    text += "]}";
    write_raw(file(), text);
    // Too many records is reported as its own kind of error with the count, not as a corrupt file,
    // although the text is valid JSON throughout.
    EXPECT_EQ(load_library_store(root(), std::nullopt).error(), StoreError::too_many_records(file(), 10'001));
}

TEST_F(LibraryStore, MissingFileStaysMissing) {
    // With no primary, backup or interrupted write there is nothing to recover, and the load
    // reports the file as missing rather than giving an empty library.
    EXPECT_EQ(load_library_store(root(), "acct").error(),
              StoreError::missing(root() / "accounts" / "acct" / "library.json"));
}

TEST_F(LibraryStore, PrimaryWithoutAVersionIsRecoveredAndSurvivesTwoSaves) {
    // A missing primary, or one that is not JSON, says nothing about its
    // version; what the backup or a complete interrupted write holds must come
    // back, and stay through the saves that follow.
    enum class Good { Backup, InterruptedWrite };
    struct Case {
        char const* name;
        std::optional<std::string> primary; // nothing: no primary at all
        Good good;
    };
    LoadoutLibrary good;
    good.records = {record("kept-1"), record("kept-2")};
    std::string const good_text = *library_store_text(file(), good.records);
    // Half of a valid text: it starts like a library file but ends mid-way, so it does not parse
    // as JSON.
    std::string const truncated = good_text.substr(0, good_text.size() / 2);
    Case const cases[] = {
        {"truncated, backup", truncated, Good::Backup},
        {"not UTF-8, backup", "\xff\xfe{\"schema_version\":1}", Good::Backup},
        {"not JSON, backup", "schema_version = 1", Good::Backup},
        {"missing, backup", std::nullopt, Good::Backup},
        {"truncated, interrupted write", truncated, Good::InterruptedWrite},
        {"not UTF-8, interrupted write", "\xc3", Good::InterruptedWrite},
        {"not JSON, interrupted write", "{records:[]}", Good::InterruptedWrite},
        {"missing, interrupted write", std::nullopt, Good::InterruptedWrite},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case left, since its backup or set-aside files would otherwise
        // be found by this case's recovery or counted at the end.
        fs::remove_all(root() / "guest");
        if (c.primary)
            write_raw(file(), *c.primary);
        // The name has to come from the store's own helper, because recovery finds interrupted
        // writes by their names.
        Path const interrupted = store_temp_name(file());
        write_raw(c.good == Good::Backup ? Path(file().string() + ".bak") : interrupted, good_text);

        auto loaded = load_library_store(root(), std::nullopt);
        ASSERT_TRUE(loaded) << store_error_display(loaded.error());
        EXPECT_EQ(loaded->value.records, good.records);
        EXPECT_EQ(loaded->source.kind,
                  c.good == Good::Backup ? LoadSourceKind::LastGoodBackup : LoadSourceKind::InterruptedWrite);
        ASSERT_TRUE(loaded->notice);
        // The notice tells why the primary was passed over, also when it was simply absent.
        EXPECT_TRUE(loaded->notice->starts_with("primary failed (")) << *loaded->notice;

        // Two saves are needed to test the backup. The first replaces the bad primary, which must
        // not become the backup; the second turns the first save's good file into the backup, so
        // both names then hold the kept records.
        ASSERT_TRUE(save_library_store(root(), std::nullopt, loaded->value));
        ASSERT_TRUE(save_library_store(root(), std::nullopt, loaded->value));
        auto again = load_library_store(root(), std::nullopt);
        ASSERT_TRUE(again) << store_error_display(again.error());
        EXPECT_EQ(again->source.kind, LoadSourceKind::Primary);
        EXPECT_EQ(again->value.records, good.records);
        auto backup = parse_library_store(file().string() + ".bak");
        ASSERT_TRUE(backup) << store_error_display(backup.error());
        EXPECT_EQ(backup->records, good.records);

        // The damaged primary is kept aside, never dropped.
        std::vector<std::string> artifacts;
        for (auto const& e : fs::directory_iterator(file().parent_path()))
            if (e.path().filename().string().starts_with("library.json.corrupt-"))
                artifacts.push_back(read_raw(e.path()));
        // Exactly one set-aside file with the original bytes, or none when there was no primary.
        // The second save must not add another, since it found a good file.
        EXPECT_EQ(artifacts, c.primary ? std::vector<std::string>{*c.primary} : std::vector<std::string>{});
    }
}

TEST_F(LibraryStore, NamedPipesNeverBlockALoadOrASave) {
    // Opening a named pipe for reading normally waits until a writer appears, so a load that
    // opened one plainly would hang here; the watchdog limits that wait.
    test::Watchdog watchdog(std::chrono::seconds(30));
    auto pipe_at = [](Path const& path) {
        fs::create_directories(path.parent_path());
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
    };
    LoadoutLibrary good;
    good.records = {record("kept")};
    std::string const good_text = *library_store_text(file(), good.records);

    // In the primary's place: an unreadable file, which the load reports as
    // such and the next save moves aside whole.
    pipe_at(file());
    auto loaded = load_library_store(root(), std::nullopt);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), StoreError::read(file(), "not a regular file"));
    auto saved = save_library_store(root(), std::nullopt, good);
    ASSERT_TRUE(saved) << store_error_display(saved.error());
    // The pipe is not good data, so it is moved aside and no backup is made from it.
    EXPECT_FALSE(saved->backup_taken);
    EXPECT_EQ(parse_library_store(file())->records, good.records);
    int pipes_kept = 0;
    // Each match adds 1. The is_fifo test shows that the pipe itself was moved, not replaced by a
    // regular file of the same name.
    for (auto const& e : fs::directory_iterator(file().parent_path()))
        pipes_kept += e.path().filename().string().starts_with("library.json.corrupt-") && e.is_fifo();
    EXPECT_EQ(pipes_kept, 1);

    // In the backup's place, and as an interrupted write: recovery passes them by.
    fs::remove_all(root() / "guest");
    write_raw(file(), "{ damaged");
    pipe_at(file().string() + ".bak");
    pipe_at(store_temp_name(file()));
    // This second call has to give a name different from the pipe's just above, so that one bad
    // and one complete interrupted write lie side by side.
    Path const complete = store_temp_name(file());
    write_raw(complete, good_text);
    loaded = load_library_store(root(), std::nullopt);
    ASSERT_TRUE(loaded) << store_error_display(loaded.error());
    EXPECT_EQ(loaded->source.kind, LoadSourceKind::InterruptedWrite);
    // The source names the exact file used, which shows that the pipe was skipped and the complete
    // write chosen.
    EXPECT_EQ(loaded->source.interrupted_write, complete);

    // The earlier loadout store, read only by the first-run import.
    pipe_at(root() / "kits.json");
    EXPECT_EQ(load_kits_store(root()).error(), StoreError::read(root() / "kits.json", "not a regular file"));
}

// Kits are a bare JSON array with no version, and their slots and carried items are pairs written
// as two-element arrays.
TEST(KitsStore, ReadsPairsAndRefusesBadShapes) {
    test::TempDir dir;
    Path const kits = dir.path() / "kits.json";
    write_raw(
        kits,
        R"([{"id":"k1","name":"Alpha","summary":"s","kit":{"slots":[["primary","m4"]],"carried":[["bandage",-2]],"ammo":[]}}])");
    auto loaded = load_kits_store(dir.path());
    ASSERT_TRUE(loaded) << store_error_display(loaded.error());
    ASSERT_EQ(loaded->value.size(), 1u);
    // Counts are read as signed numbers, and a negative one is passed on unchanged rather than
    // refused.
    EXPECT_EQ(loaded->value[0].kit.carried[0].second, -2);
    EXPECT_EQ(loaded->value[0].kit.slots[0], (std::pair<std::string, std::string>{"primary", "m4"}));

    // An object in place of the array, a slot with three elements instead of two, and an item with
    // no kit. One bad item makes the whole file corrupt.
    for (std::string bad :
         {R"({"id":"k"})",
          R"([{"id":"k","name":"n","summary":"s","kit":{"slots":[["a","b","c"]],"carried":[],"ammo":[]}}])",
          R"([{"id":"k","name":"n","summary":"s"}])"}) {
        SCOPED_TRACE(bad);
        write_raw(kits, bad);
        EXPECT_EQ(parse_kits_store(kits).error().kind, StoreErrorKind::Corrupt);
    }
    std::string many = "[";
    for (int i = 0; i < 10'001; ++i)
        many += std::string(i ? "," : "") +
                R"({"id":"k","name":"n","summary":"s","kit":{"slots":[],"carried":[],"ammo":[]}})";
    many += "]";
    write_raw(kits, many);
    // The same limit as for the library: 10,001 items are refused with the count, not cut down to
    // 10,000.
    EXPECT_EQ(load_kits_store(dir.path()).error(), StoreError::too_many_records(kits, 10'001));
    fs::remove(kits);
    EXPECT_EQ(load_kits_store(dir.path()).error(), StoreError::missing(kits));
}

} // namespace
} // namespace roost

namespace roost {
namespace {

TEST(LibraryStoreOversized, DamagedPrimaryTooLargeToCopyIsMovedAside) {
    test::TempDir dir;
    Path const file = dir.path() / "guest" / "library.json";
    fs::create_directories(file.parent_path());
    {
        // The inner block closes the stream, so the bytes are on disk before the save looks at the
        // file.
        std::ofstream out(file, std::ios::binary);
        out << "{ damaged";
        // Seeking past the end and writing one byte gives a file of store_max_limit + 1 bytes, one
        // over the limit, without writing the gap byte by byte.
        out.seekp(static_cast<std::streamoff>(store_max_limit));
        out.put('x');
    }
    LoadoutLibrary library;
    auto saved = save_library_store(dir.path(), std::nullopt, library);
    ASSERT_TRUE(saved) << store_error_display(saved.error());
    EXPECT_FALSE(saved->backup_taken);
    EXPECT_TRUE(parse_library_store(file));
    std::vector<Path> artifacts;
    for (auto const& e : fs::directory_iterator(file.parent_path()))
        if (e.path().filename().string().starts_with("library.json.corrupt-"))
            artifacts.push_back(e.path());
    ASSERT_EQ(artifacts.size(), 1u);
    // The full size and the first nine bytes below show that the file was moved whole; a copy
    // stopped at the limit would be one byte short.
    EXPECT_EQ(fs::file_size(artifacts[0]), store_max_limit + 1);
    std::ifstream in(artifacts[0], std::ios::binary);
    std::string head(9, '\0');
    in.read(head.data(), 9);
    EXPECT_EQ(head, "{ damaged");
}

// ---- saves in order, shared records ----

// The text of library.json as the plain indented writer gives it.
std::string written_by_writer(LoadoutRecords const& records) {
    // Builds the expected text separately from library_store_text, so that any shortcut taken
    // there is compared with a plain pass over all records.
    std::string text;
    json::Writer w(text, json::WriteOptions{.layout = json::Layout::Pretty});
    w.begin_object();
    w.member_u64("schema_version", 1);
    w.key("records");
    w.begin_array();
    std::vector<LoadoutRecord> const plain = records.to_vector();
    EXPECT_TRUE(library_json_encode_record(plain, w));
    w.end_array();
    w.end_object();
    return text;
}

// Keeps the order of the ids, and does not drop repeats.
LoadoutRecords named(std::vector<std::string> const& ids) {
    LoadoutRecords records;
    for (auto const& id : ids)
        records.push_back(record(id));
    return records;
}

TEST(LibraryRecords, TextIsTheWritersAndFollowsEveryChangedRecord) {
    Path const path = "/x/library.json";
    // None, one and several records cover the empty array and the separators between elements,
    // where text put together from pieces most easily differs.
    for (auto const& ids : {std::vector<std::string>{}, {"a"}, {"a", "b", "c"}}) {
        LoadoutRecords const records = named(ids);
        EXPECT_EQ(library_store_text(path, records).value(), written_by_writer(records));
    }
    LoadoutRecords records = named({"a", "b", "c"});
    std::string const before = library_store_text(path, records).value();
    // A copy taken before a change keeps what it had, and so does its text.
    LoadoutRecords const taken = records;
    // The quotes and the newline need escaping in JSON, so the comparison also covers that. Had
    // the text of the old record been kept after the edit, the next check would fail.
    records.edit(1).name = "Line \"two\"\n";
    records.edit(1).document.stacks.push_back(CarriedStack{});
    EXPECT_EQ(library_store_text(path, records).value(), written_by_writer(records));
    EXPECT_EQ(library_store_text(path, taken).value(), before);
    EXPECT_EQ(taken[1].name, "Kit b");
    EXPECT_FALSE(records.same_records(taken));
    // Comparing addresses shows that editing record 1 gave only that record a copy of its own,
    // while record 0 is still the same object in both lists.
    EXPECT_TRUE(records[0] == taken[0] && &records[0] == &taken[0]) << "unchanged records stay shared";
}

TEST_F(LibraryStore, ALaterSaveIsNeverOverwrittenByAnEarlierOne) {
    // The order of saves is fixed when the tickets are taken, not when the writing happens. Here
    // the second ticket is written first, so the first one arrives late.
    auto const first = library_save_ticket(root(), std::nullopt).value();
    auto const second = library_save_ticket(root(), std::nullopt).value();
    ASSERT_LT(first.generation, second.generation);
    auto const newer = save_library_records(second, 1, named({"new"}));
    ASSERT_TRUE(newer);
    EXPECT_FALSE(newer->superseded);
    auto const older = save_library_records(first, 1, named({"old"}));
    ASSERT_TRUE(older) << "its change is in the newer file";
    // The late save counts as a success but writes nothing over the newer file; superseded is how
    // the caller can tell.
    EXPECT_TRUE(older->superseded);
    EXPECT_EQ(load_library_store(root(), std::nullopt)->value.records.at(0).id, "new");
}

TEST_F(LibraryStore, RacingSavesLandInTicketOrder) {
    test::Watchdog watchdog;
    auto const first = library_save_ticket(root(), std::nullopt).value();
    auto const second = library_save_ticket(root(), std::nullopt).value();
    std::binary_semaphore entered{0};
    std::binary_semaphore go_on{0};
    std::atomic<int> writes{0};
    library_store_set_write_hook([&](Path const&) {
        // Only the first write stops here. If the second one waited too, go_on would have no
        // release left for it and both joins would hang.
        if (writes.fetch_add(1) == 0) {
            entered.release();
            go_on.acquire();
        }
    });
    // The older save holds the file's writer; the newer one waits behind it.
    std::thread older([&] { EXPECT_TRUE(save_library_records(first, 1, named({"old"}))); });
    // Waits until the older save is inside its write, so that the newer thread cannot get there
    // first.
    entered.acquire();
    std::thread newer([&] { EXPECT_TRUE(save_library_records(second, 1, named({"new"}))); });
    go_on.release();
    older.join();
    newer.join();
    // The hook refers to the semaphores and the counter on this stack, so it is removed once both
    // threads are done and before those go away.
    library_store_set_write_hook({});
    // Both saves wrote: the older one was already under way when the newer came, so it was not
    // superseded, and the newer one then replaced its file.
    EXPECT_EQ(writes.load(), 2);
    EXPECT_EQ(load_library_store(root(), std::nullopt)->value.records.at(0).id, "new");
}

TEST_F(LibraryStore, TheBackupIsThePreviousPrimaryByteForByte) {
    ASSERT_TRUE(save_library_store(root(), std::nullopt, LoadoutLibrary{1, named({"a"})}));
    std::string const first = read_raw(file());
    auto const saved = save_library_store(root(), std::nullopt, LoadoutLibrary{1, named({"a", "b"})});
    ASSERT_TRUE(saved);
    EXPECT_TRUE(saved->backup_taken);
    // The backup equals the old file's bytes, not merely its records, so it was not encoded
    // afresh.
    EXPECT_EQ(read_raw(Path(file().string() + ".bak")), first);
    EXPECT_EQ(read_raw(file()), library_store_text(file(), named({"a", "b"})).value());
    EXPECT_TRUE(scan_interrupted_writes(file().parent_path(), "library.json.bak").empty());

    // A save cut after its backup step leaves the backup as a second name of
    // the primary; the next save still leaves nothing of its own behind.
    fs::remove(Path(file().string() + ".bak"));
    fs::create_hard_link(file(), Path(file().string() + ".bak"));
    // Primary and backup are now one file under two names. The text is read first, because the
    // next save must leave it in the backup while the primary gets new content.
    std::string const second = read_raw(file());
    ASSERT_TRUE(save_library_store(root(), std::nullopt, LoadoutLibrary{1, named({"c"})}));
    EXPECT_EQ(read_raw(Path(file().string() + ".bak")), second);
    EXPECT_TRUE(scan_interrupted_writes(file().parent_path(), "library.json.bak").empty());
    EXPECT_TRUE(scan_interrupted_writes(file().parent_path(), "library.json").empty());
}

TEST_F(LibraryStore, APrimaryChangedBehindTheProgramIsJudgedAgain) {
    ASSERT_TRUE(save_library_store(root(), std::nullopt, LoadoutLibrary{1, named({"a"})}));
    // A completed save vouches for the file it wrote, so the next save can rely on that as long as
    // the file has not changed.
    ASSERT_TRUE(store_known_good(file()));
    // A newer program's file in its place is refused, not taken for the file written here.
    write_raw(file(), R"({"schema_version":2,"records":[]})");
    // The raw write did not go through the store, so the earlier judgement no longer holds and the
    // save below has to read the version again.
    EXPECT_FALSE(store_known_good(file()));
    EXPECT_EQ(save_library_store(root(), std::nullopt, LoadoutLibrary{1, named({"b"})}).error(),
              StoreError::unsupported_schema(file(), 2, 1));
    // A damaged one is set aside, not kept as the backup.
    write_raw(file(), "{ damaged");
    auto const saved = save_library_store(root(), std::nullopt, LoadoutLibrary{1, named({"c"})});
    ASSERT_TRUE(saved);
    EXPECT_FALSE(saved->backup_taken);
    EXPECT_FALSE(fs::exists(Path(file().string() + ".bak")));
    int kept_aside = 0;
    // Both the name and the content have to match, so the count shows that the damaged bytes were
    // kept as they were.
    for (auto const& entry : fs::directory_iterator(file().parent_path()))
        kept_aside += entry.path().filename().string().starts_with("library.json.corrupt-") &&
                      read_raw(entry.path()) == "{ damaged";
    EXPECT_EQ(kept_aside, 1);
    // A load that read the primary whole vouches for it as well.
    write_raw(file(), library_store_text(file(), named({"d"})).value());
    // Even valid text in the store's own format is not known good until the store has read it,
    // which the load on the next line does.
    EXPECT_FALSE(store_known_good(file()));
    ASSERT_TRUE(load_library_store(root(), std::nullopt));
    EXPECT_TRUE(store_known_good(file()));
}

} // namespace
} // namespace roost
