/*
 * Checks a library of saved loadouts stored as JSON on disk, from naming and editing through owner
 * switches and loading to a one-time import of an older kits.json. The fixture gives each test a
 * new temporary folder, a three-item catalog and a hand-driven clock, so stored text can be
 * compared exactly. Edits come in two shapes: a direct call that writes the file and then changes
 * memory, and a staged one that works out a change on a copy, installs it in memory and writes it
 * in separate calls. Loading reads library.json, can fall back to its backup, and for the guest
 * turns kits.json into records when there is no library.json.
 */
#include "base/helpers/raw_file.hpp"
#include "base/helpers/temp_dir.hpp"
#include "desktop-core/catalog/catalog_fixture.hpp"
#include "desktop-core/loadout/encode.hpp"
#include "desktop-core/store/loadout_library.hpp"

#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>

namespace roost {
namespace {

namespace fs = std::filesystem;
using test::read_raw;
using test::write_raw;

// Older kits name items by slug, while imported documents must end up with ids such as w-m4. The
// ammunition item is spelled out because the import arithmetic needs its numbers: amount 30 turns
// a count of 3 into 90 rounds, and maxStack 60 splits those into 60 and 30.
Catalog small_catalog() {
    return testing::load_catalog(testing::catalog_document({
        testing::plain_item("w-m4", "m4-slug"),
        testing::plain_item("w-p", "pistol-slug"),
        R"({"id":"a-556","slug":"ammo-556","name":"5.56","tab":"ammunition","amount":30,"maxStack":60})",
    }));
}

class Library : public ::testing::Test {
protected:
    test::TempDir dir;
    Catalog catalog = small_catalog();
    // Time stands still until a test calls advance, so timestamps can be compared exactly. The odd
    // 123 milliseconds show whether digits below a second survive.
    ManualWallClock clock{WallTime{std::chrono::milliseconds(1'700'000'000'123)}};
    Path root() const { return dir.path(); }
    // An owner of std::nullopt means the guest, whose library lives in this file.
    Path guest_file() const { return root() / "guest" / "library.json"; }

    LoadoutDocument draft(std::string name = "Alpha") { return loadout_new_draft(catalog, name, clock); }
    // Goes through the direct upsert, so the library and library.json both hold the new document
    // at revision 1.
    std::string add(LoadoutLibrary& library, std::string name = "Alpha") {
        auto document = draft(name);
        // EXPECT rather than ASSERT: GoogleTest's fatal assertions return void and do not compile
        // in a function that returns a value.
        EXPECT_TRUE(library_upsert_document(root(), std::nullopt, library, document, clock));
        return document.id;
    }
};

TEST_F(Library, IdentifiersTimestampsAndNames) {
    // Both ids are drawn at the same frozen instant, so the 12-character tail alone can tell them
    // apart.
    std::string const a = loadout_local_id("loadout", clock);
    std::string const b = loadout_local_id("loadout", clock);
    EXPECT_NE(a, b);
    // The time goes in as nanoseconds, padded to 32 hex digits. The compared part is 8 characters
    // of prefix, 32 digits and a dash, 41 in all, which leaves out the varying tail.
    EXPECT_EQ(a.substr(0, 41), "loadout-" + fmt::format("{:032x}", 1'700'000'000'123'000'000ull) + "-");
    EXPECT_EQ(a.size(), 8 + 32 + 1 + 12u);
    // The prefix is cut to 12 characters, so legacy-equipment loses its last four.
    EXPECT_TRUE(loadout_local_id("legacy-equipment", clock).starts_with("legacy-equip-"));
    EXPECT_EQ(loadout_timestamp(clock), "epoch-ms:1700000000123");

    // Validation hands back the trimmed name; a name with nothing left after trimming is refused.
    EXPECT_EQ(*library_validate_name("  Word \t"), "Word");
    EXPECT_FALSE(library_validate_name("   "));
    EXPECT_TRUE(library_validate_name(std::string(96, 'n')));
    EXPECT_FALSE(library_validate_name(std::string(97, 'n')));
    // The limit counts characters, not bytes: this letter takes two bytes in UTF-8, so 96 of them
    // are 192 bytes and still pass, while a 97th fails.
    std::string accented;
    for (int i = 0; i < 96; ++i)
        accented += "\xc3\xa9";
    EXPECT_TRUE(library_validate_name(accented));
    EXPECT_FALSE(library_validate_name(accented + "\xc3\xa9"));
    // Drafting is lenient where validation refuses: a blank name gets a default and a long one is
    // cut to 96 characters.
    EXPECT_EQ(loadout_draft_name("   "), "Untitled loadout");
    EXPECT_EQ(loadout_draft_name(std::string(100, 'x')), std::string(96, 'x'));

    auto d = draft("  Name  ");
    EXPECT_EQ(d.name, "Name");
    EXPECT_EQ(d.sourceVersion, "2026-09-07");
    EXPECT_EQ(d.createdAt, d.updatedAt);
    // A draft has not been stored yet, so it starts at 0 and the first upsert makes it 1.
    EXPECT_EQ(d.revision, 0u);
}

// The caller's document is updated on success: its name comes back trimmed and its revision
// raised, so it can be edited further and upserted again under the same id.
TEST_F(Library, UpsertWritesBeforeItChangesMemory) {
    LoadoutLibrary library;
    auto document = draft();
    document.name = "  Alpha  ";
    ASSERT_TRUE(library_upsert_document(root(), std::nullopt, library, document, clock));
    EXPECT_EQ(document.name, "Alpha");
    EXPECT_EQ(document.revision, 1u);
    ASSERT_EQ(library.records.size(), 1u);
    EXPECT_EQ(parse_library_store(guest_file())->records, library.records);

    document.name = std::string(97, 'n');
    EXPECT_EQ(library_upsert_document(root(), std::nullopt, library, document, clock).error(),
              LibraryError::invalid_name());
    document.name = "Beta";
    // The revision stops at the largest 64-bit value; adding one would wrap it to 0, the number of
    // an unsaved draft.
    document.revision = std::numeric_limits<std::uint64_t>::max();
    ASSERT_TRUE(library_upsert_document(root(), std::nullopt, library, document, clock));
    EXPECT_EQ(library.records[0].document.revision, std::numeric_limits<std::uint64_t>::max());

    // A store that cannot be written leaves memory exactly as it was.
    auto const before = library.records;
    // A plain file named guest makes the store folder impossible to create, so the write fails
    // even for a user such as root, whom permission bits would not stop.
    fs::remove_all(root() / "guest");
    write_raw(root() / "guest", "a file where the folder should be");
    document.name = "Gamma";
    auto failed = library_upsert_document(root(), std::nullopt, library, document, clock);
    ASSERT_FALSE(failed);
    EXPECT_EQ(library_error_to_command_error(failed.error()).code, "storage_error");
    // Retryable, since trouble with the disk may pass; with records and name unchanged the same
    // call can simply be made again.
    EXPECT_TRUE(library_error_to_command_error(failed.error()).retryable);
    EXPECT_EQ(library.records, before);
    EXPECT_EQ(document.name, "Gamma");
}

// A record has its own revision beside that of the document inside it. The rename raises
// document.revision from 1 to 2, leaves the record's at 5, and puts sync_status back to local
// because the record now differs from what was synced.
TEST_F(Library, RenameKeepsCloudFieldsAndCreation) {
    LoadoutLibrary library;
    std::string const id = add(library);
    library.records.edit(0).cloud_id = "c1";
    library.records.edit(0).revision = 5;
    library.records.edit(0).visibility = LoadoutVisibility::public_;
    library.records.edit(0).sync_status = LoadoutSyncStatus::synced;
    std::string const created = library.records[0].document.createdAt;
    // Without this step updatedAt would equal createdAt, and the test could not see that a rename
    // stamps a new time.
    clock.advance(std::chrono::milliseconds(5));
    ASSERT_TRUE(library_rename_record(root(), std::nullopt, library, id, " New ", clock));
    auto const& r = library.records[0];
    EXPECT_EQ(r.name, "New");
    EXPECT_EQ(r.document.name, "New");
    EXPECT_EQ(r.document.revision, 2u);
    EXPECT_EQ(r.document.createdAt, created);
    EXPECT_NE(r.document.updatedAt, created);
    EXPECT_EQ(r.cloud_id, "c1");
    EXPECT_EQ(r.revision, 5u);
    EXPECT_EQ(r.visibility, LoadoutVisibility::public_);
    EXPECT_EQ(r.sync_status, LoadoutSyncStatus::local);
    EXPECT_EQ(library_rename_record(root(), std::nullopt, library, "nope", "x", clock).error(),
              LibraryError::missing_loadout("nope"));
}

// Exercises the staged form: a call given a LibraryChange reads a const library and fills in the
// change, library_install_change puts it into the live library and fills in a pending save, and
// library_write_pending brings that to disk.
TEST_F(Library, AChangeWorkedOutOnACopyLandsOnlyOnThatCopy) {
    LoadoutLibrary library;
    std::string const a = add(library, "Alpha");
    std::string const b = add(library, "Beta");
    std::string const on_disk = read_raw(guest_file());
    // Both changes start from this one snapshot, as two overlapping commands would, so neither
    // knows of the other.
    LoadoutLibrary const snapshot = library;
    LibraryChange rename;
    ASSERT_TRUE(library_rename_record(rename, root(), std::nullopt, snapshot, a, "Scout", clock));
    LibraryChange removal;
    ASSERT_TRUE(library_delete_record(removal, root(), std::nullopt, snapshot, b));
    EXPECT_EQ(library.records[0].name, "Alpha") << "nothing lands before its install";
    EXPECT_EQ(snapshot.records.size(), 2u);
    // Working out a change must leave the file alone too; comparing raw bytes also catches a
    // rewrite that merely reformats it.
    EXPECT_EQ(read_raw(guest_file()), on_disk);

    // The removal lands first; the rename, worked out on the records before
    // it, would bring Beta back, so it is refused and worked out again.
    PendingLibrarySave first;
    PendingLibrarySave second;
    ASSERT_TRUE(library_install_change(library, removal, first));
    EXPECT_FALSE(library_install_change(library, rename, second));
    ASSERT_EQ(library.records.size(), 1u);
    EXPECT_EQ(library.records[0].name, "Alpha");
    LibraryChange again;
    // This time the rename starts from the live library, with the removal already in it, so its
    // install is accepted.
    ASSERT_TRUE(library_rename_record(again, root(), std::nullopt, library, a, "Scout", clock));
    ASSERT_TRUE(library_install_change(library, again, second));
    ASSERT_EQ(library.records.size(), 1u);
    EXPECT_EQ(library.records[0].name, "Scout");
    // The second save remembers as previous the very list that the first one installed, so the two
    // follow each other without a gap.
    EXPECT_TRUE(second.previous.same_list(first.records));

    // Written in the other order, the later change's file stands.
    EXPECT_LT(first.ticket.generation, second.ticket.generation);
    // Generations follow the order of installs, not of writes. The older save, written last,
    // reports success but must leave the newer file alone, or Scout would turn back into Alpha on
    // disk.
    ASSERT_TRUE(library_write_pending(second));
    ASSERT_TRUE(library_write_pending(first));
    EXPECT_EQ(parse_library_store(guest_file())->records, library.records);

    // Bad input is refused while the change is being worked out, before there is anything to
    // install.
    LibraryChange refused;
    EXPECT_EQ(library_rename_record(refused, root(), std::nullopt, library, "nope", "x", clock).error(),
              LibraryError::missing_loadout("nope"));
    EXPECT_EQ(library_rename_record(refused, root(), std::nullopt, library, a, " ", clock).error(),
              LibraryError::invalid_name());
}

// The suffix must fit within the 96-character limit: " copy" takes 5, so the 96 letters are cut to
// 91. The copy gets its own id and no cloud id, which would otherwise tie two local records to one
// cloud entry.
TEST_F(Library, DuplicateDeleteExport) {
    LoadoutLibrary library;
    std::string const id = add(library, std::string(96, 'n'));
    library.records.edit(0).cloud_id = "c1";
    auto copy_id = library_duplicate_record(root(), std::nullopt, library, id, clock);
    ASSERT_TRUE(copy_id);
    ASSERT_EQ(library.records.size(), 2u);
    auto const& copy = library.records[1];
    EXPECT_EQ(copy.id, *copy_id);
    EXPECT_EQ(copy.name, std::string(91, 'n') + " copy");
    EXPECT_EQ(copy.document.revision, 1u);
    EXPECT_FALSE(copy.cloud_id);

    // Two records of one id go with one delete.
    library.records.push_back(library.records[0]);
    ASSERT_TRUE(library_delete_record(root(), std::nullopt, library, id));
    ASSERT_EQ(library.records.size(), 1u);
    EXPECT_EQ(library.records[0].id, *copy_id);
    // The file is checked as well as memory, since a twin left on disk would come back with the
    // next load.
    EXPECT_EQ(parse_library_store(guest_file())->records.size(), 1u);
    EXPECT_EQ(library_delete_record(root(), std::nullopt, library, id).error(),
              LibraryError::missing_loadout(id));

    auto exported = library_export_record(library, *copy_id);
    ASSERT_TRUE(exported);
    // An export is the encoded document alone, with none of the record's cloud fields around it.
    EXPECT_EQ(*exported, *loadout_json_encode_document(library.records[0].document));
}

// The id found in the text is kept as sourceId and not used for the record, so importing the same
// text twice gives two records and cannot overwrite a local loadout with that id.
TEST_F(Library, ImportMakesAFreshPrivateDraft) {
    LoadoutLibrary library;
    auto source = draft("Shared");
    source.id = "outside-id";
    std::string const text = *loadout_json_encode_document(source);
    auto first = library_import_json(root(), std::nullopt, library, text, clock);
    auto second = library_import_json(root(), std::nullopt, library, text, clock);
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_NE(*first, *second);
    for (auto const& r : library.records) {
        ASSERT_TRUE(r.document.provenance);
        EXPECT_EQ(r.document.provenance->kind, "imported-v2");
        EXPECT_EQ(r.document.provenance->sourceId, "outside-id");
        EXPECT_EQ(r.document.provenance->diagnostics,
                  std::vector<std::string>{"Imported as a fresh private local draft."});
        EXPECT_EQ(r.document.revision, 1u);
        EXPECT_EQ(r.visibility, LoadoutVisibility::private_);
    }
    // The limit of 262,144 bytes applies to the raw text. JSON allows trailing spaces, so a text
    // padded to just that length is imported, and one more space fails on size alone.
    std::string padded = text + std::string(262'144 - text.size(), ' ');
    EXPECT_TRUE(library_import_json(root(), std::nullopt, library, padded, clock));
    padded += ' ';
    EXPECT_EQ(library_import_json(root(), std::nullopt, library, padded, clock).error(),
              LibraryError::invalid_document("loadout document exceeds byte limit"));
}

// A switch raises the generation even when the owner stays the same, but records are dropped on a
// real change of owner. Code that remembers the number can tell that a switch came in between.
TEST_F(Library, OwnerSwitchAndPendingOperations) {
    LibraryState state;
    state.loaded = true;
    state.library.records.push_back(LoadoutRecord{});
    library_switch_owner(state, std::nullopt);
    EXPECT_EQ(state.generation, 1u);
    EXPECT_EQ(state.library.records.size(), 1u);

    state.pending_cloud_ops["x"] = PendingCloudOp{.token = 7, .kind = "save"};
    // Lookup also removes the operation, provided the token matches. Token 8 gets nothing and
    // leaves the entry in place; token 7 receives it and the entry is gone, so one operation
    // cannot be finished twice.
    EXPECT_FALSE(cloud_pending_op_lookup(state, "x", 8));
    EXPECT_EQ(state.pending_cloud_ops.count("x"), 1u);
    EXPECT_EQ(cloud_pending_op_lookup(state, "x", 7)->token, 7u);
    EXPECT_EQ(state.pending_cloud_ops.count("x"), 0u);

    state.pending_cloud_ops["y"] = PendingCloudOp{.token = 1, .kind = "save"};
    // A change of owner clears records, pending operations and the loaded flag together; anything
    // left over would mix one owner's data with another's.
    library_switch_owner(state, "acct");
    EXPECT_EQ(state.generation, 2u);
    EXPECT_EQ(state.owner, "acct");
    EXPECT_TRUE(state.library.records.empty());
    EXPECT_TRUE(state.pending_cloud_ops.empty());
    EXPECT_FALSE(state.loaded);
    // From the top of its range the number goes on to 1, not 0, so a wrapped generation does not
    // look like that of a new state.
    state.generation = std::numeric_limits<std::uint64_t>::max();
    library_switch_owner(state, std::nullopt);
    EXPECT_EQ(state.generation, 1u);
}

TEST_F(Library, CommandErrors) {
    struct Case {
        LibraryError error;
        char const* code;
        char const* message;
        // True means the same command may work later unchanged; in this table that holds for the
        // read failure alone.
        bool retryable;
    };
    Case const cases[] = {
        {LibraryError::from_store(StoreError::missing("/p")), "missing_storage",
         "Saved loadout storage is missing.", false},
        {LibraryError::from_store(StoreError::unsupported_schema("/p", 2, 1)), "future_schema",
         "Saved loadouts were created by a newer app and remain read-only.", false},
        // The file by its own name: the folder it lives in means nothing to the user.
        {LibraryError::from_store(StoreError::read("/home/someone/.local/accounts/1/library.json", "denied")),
         "storage_error", "could not read library.json: denied", true},
        // Full: no retry mends it.
        {LibraryError::from_store(StoreError::too_many_records("/home/someone/library.json", 10'001)),
         "storage_error",
         "The loadout library is full (10,000 loadouts). Delete some loadouts, then try again.", false},
        {LibraryError::invalid_name(), "invalid_name", "Loadout name must be 1\u201396 characters.", false},
        {LibraryError::missing_loadout("x"), "missing_loadout", "That saved loadout no longer exists.",
         false},
        {LibraryError::invalid_document("bad"), "invalid_document", "bad", false},
    };
    for (auto const& c : cases) {
        auto const e = library_error_to_command_error(c.error);
        EXPECT_EQ(e.code, c.code);
        EXPECT_EQ(e.message, c.message);
        EXPECT_EQ(e.retryable, c.retryable);
        // None of these errors points at an input field, not even the one about the name.
        EXPECT_FALSE(e.field);
    }
}

TEST_F(Library, LoadChecksIdentityAndBounds) {
    LoadoutLibrary library;
    add(library);
    auto loaded = library_load(root(), std::nullopt, catalog, clock);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->records, library.records);
    EXPECT_TRUE(loaded->notes.empty());

    // The record's id now disagrees with the id in its document. Saving lets that through; load
    // makes the check and refuses the whole library rather than choose between the two ids.
    library.records.edit(0).id = "other";
    ASSERT_TRUE(save_library_store(root(), std::nullopt, library));
    EXPECT_EQ(library_load(root(), std::nullopt, catalog, clock).error(),
              LibraryError::invalid_document("record other does not match its document identity"));

    // A higher schema version counts as the work of a newer app, not as damage, so the file is
    // refused and kept byte for byte. Rewriting it could drop data this code does not understand.
    write_raw(guest_file(), R"({"schema_version":3,"records":[]})");
    auto newer = library_load(root(), std::nullopt, catalog, clock);
    EXPECT_EQ(library_error_to_command_error(newer.error()).code, "future_schema");
    EXPECT_EQ(read_raw(guest_file()), R"({"schema_version":3,"records":[]})");

    // A primary that is not JSON has no version to heed: its backup comes back.
    write_raw(guest_file(), "not json");
    write_raw(guest_file().string() + ".bak", R"({"schema_version":1,"records":[]})");
    auto recovered = library_load(root(), std::nullopt, catalog, clock);
    ASSERT_TRUE(recovered) << library_error_to_command_error(recovered.error()).message;
    EXPECT_TRUE(recovered->records.empty());
    ASSERT_EQ(recovered->notes.size(), 1u);
    EXPECT_TRUE(
        recovered->notes[0].ends_with("; restored last-good backup " + guest_file().string() + ".bak"))
        << recovered->notes[0];

    // CON is a reserved device name on Windows and cannot name a folder there, so it is refused as
    // an owner key.
    EXPECT_EQ(library_load(root(), "CON", catalog, clock).error().store->kind, StoreErrorKind::InvalidKey);
}

// ---- the one-time kits.json import ----

constexpr std::string_view sample_kit =
    R"({"id":"kit-1","name":"Alpha Kit ","summary":"old","kit":{"slots":[["primary","m4-slug"],["secondary","pistol-slug"],["helmet","ghost-item"]],"carried":[["ammo-556",3],["bandage-x",5],["neg",-2],["zero",0]],"ammo":[["m4-slug","ammo-556"]]}})";
// The kit object without the id, name and summary around it. It is both hash input and the text
// kept in provenance, so a change in key order or spacing would give the same kit another id.
constexpr std::string_view sample_source =
    R"({"slots":[["primary","m4-slug"],["secondary","pistol-slug"],["helmet","ghost-item"]],"carried":[["ammo-556",3],["bandage-x",5],["neg",-2],["zero",0]],"ammo":[["m4-slug","ammo-556"]]})";
// Two FNV-1a 64 hashes of "kit-1", a zero byte and the source text, worked out by hand.
constexpr std::string_view sample_id = "legacy-f1e2f75cfdd88463a03ce9d080f153f6";

// No library.json exists yet, so the load turns to kits.json. A slot or item that does not resolve
// becomes a note, and the rest of the kit still comes in.
TEST_F(Library, LegacyKitsImportOnceWithStableIdsNotesAndStacks) {
    std::string const kits = "[" + std::string(sample_kit) + "]";
    write_raw(root() / "kits.json", kits);

    auto loaded = library_load(root(), std::nullopt, catalog, clock);
    ASSERT_TRUE(loaded) << library_error_to_command_error(loaded.error()).message;
    EXPECT_EQ(loaded->imported, 1u);
    ASSERT_EQ(loaded->records.size(), 1u);
    auto const& record = loaded->records[0];
    auto const& doc = record.document;
    EXPECT_EQ(record.id, sample_id);
    EXPECT_EQ(doc.id, sample_id);
    // The stored name is trimmed, while the notes below quote the kit's raw name, hence the space
    // before each colon.
    EXPECT_EQ(record.name, "Alpha Kit");
    EXPECT_EQ(doc.tags, (std::vector<std::string>{"legacy-import", "needs-review"}));
    EXPECT_EQ(doc.sourceVersion, "2026-09-07");
    EXPECT_EQ(doc.createdAt, "epoch-ms:1700000000123");
    EXPECT_EQ(record.visibility, LoadoutVisibility::private_);
    EXPECT_EQ(record.owner_id, "");

    // Slot notes come first, then the ammunition note, then one summary for the whole load. The
    // unknown bandage-x, carried and not equipped, gets no missing-item note.
    std::vector<std::string> const notes = {
        "Alpha Kit : the earlier Secondary slot needs a source-backed sling assignment.",
        "Alpha Kit : retained legacy reference for missing item ghost-item; repair is required.",
        "Alpha Kit : earlier ammunition/count data was retained without inventing loaded magazines or bag "
        "placements.",
        "Imported 1 earlier local loadout(s) as private drafts; kits.json was retained.",
    };
    EXPECT_EQ(loaded->notes, notes);

    // Known slugs become catalog ids; ghost-item keeps its slug so that a repair can see what was
    // meant. The secondary slot has no plain location to go to and is stored as text with a
    // legacy- prefix.
    ASSERT_EQ(doc.equipment.size(), 3u);
    EXPECT_EQ(doc.equipment[0].item_id, "w-m4");
    EXPECT_EQ(doc.equipment[0].location, EquipmentLocation::plain(EquipmentLocationKind::primary));
    EXPECT_EQ(doc.equipment[1].item_id, "w-p");
    EXPECT_EQ(doc.equipment[1].location, EquipmentLocation::other_text("legacy-secondary"));
    EXPECT_EQ(doc.equipment[2].item_id, "ghost-item");
    EXPECT_EQ(doc.equipment[2].location, EquipmentLocation::plain(EquipmentLocationKind::helmet));
    for (auto const& e : doc.equipment)
        EXPECT_TRUE(e.instance_id.starts_with("legacy-equip-"));

    // 3 × 30 rounds in stacks of 60; five unknown bandages one by one; counts of 0 and -2 leave nothing.
    std::vector<std::pair<std::string, std::uint32_t>> stacks;
    // Stacks follow the order of the carried list, full ones before the remainder. Placement stays
    // unset because the old kit does not say where a thing was carried.
    for (auto const& s : doc.stacks) {
        stacks.emplace_back(s.item_id, s.quantity);
        EXPECT_TRUE(s.instance_id.starts_with("legacy-stack-"));
        EXPECT_EQ(s.unit, StackUnit::base);
        EXPECT_FALSE(s.placement);
    }
    std::vector<std::pair<std::string, std::uint32_t>> const expected_stacks = {
        {"a-556", 60},    {"a-556", 30},    {"bandage-x", 1}, {"bandage-x", 1},
        {"bandage-x", 1}, {"bandage-x", 1}, {"bandage-x", 1},
    };
    EXPECT_EQ(stacks, expected_stacks);

    ASSERT_TRUE(doc.provenance);
    EXPECT_EQ(doc.provenance->kind, "native-v1-kit");
    EXPECT_EQ(doc.provenance->sourceId, "kit-1");
    EXPECT_EQ(doc.provenance->originalCode, sample_source);
    // The document keeps the notes about its own kit; the last note sums up the whole load and is
    // left out.
    EXPECT_EQ(doc.provenance->diagnostics, std::vector<std::string>(notes.begin(), notes.end() - 1));

    // The import was written at once: the next load reads library.json and imports nothing.
    EXPECT_EQ(parse_library_store(guest_file())->records, loaded->records);
    // Emptying the list makes a second import visible: reading [] would add a summary for 0
    // loadouts, so an empty note list shows that kits.json was not consulted.
    write_raw(root() / "kits.json", "[]");
    auto again = library_load(root(), std::nullopt, catalog, clock);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->imported, 0u);
    EXPECT_TRUE(again->notes.empty());
    EXPECT_EQ(again->records, loaded->records);
}

// The record id comes from the kit's id and text, not from the folder or the time, so the same kit
// gets the same id wherever it is imported.
TEST_F(Library, LegacyIdentityIsTheSameInAnotherDataFolder) {
    test::TempDir other;
    for (Path const& r : {root(), other.path()})
        write_raw(r / "kits.json", "[" + std::string(sample_kit) + "]");
    auto a = library_load(root(), std::nullopt, catalog, clock);
    auto b = library_load(other.path(), std::nullopt, catalog, clock);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->records[0].id, b->records[0].id);
    // The text is rebuilt from the parsed kit, so parsing has to keep the order of slots and
    // carried entries for the hash to stay the same.
    EXPECT_EQ(legacy_kit_source_text(parse_kits_store(root() / "kits.json")->at(0).kit), sample_source);
    EXPECT_EQ(read_raw(root() / "kits.json"), "[" + std::string(sample_kit) + "]");
}

TEST_F(Library, LegacyImportEdges) {
    // An account store never imports.
    write_raw(root() / "kits.json", "[" + std::string(sample_kit) + "]");
    auto account = library_load(root(), "acct", catalog, clock);
    ASSERT_TRUE(account);
    EXPECT_TRUE(account->records.empty());
    EXPECT_FALSE(fs::exists(root() / "accounts"));

    // No kits.json: empty, nothing written.
    fs::remove(root() / "kits.json");
    auto nothing = library_load(root(), std::nullopt, catalog, clock);
    ASSERT_TRUE(nothing);
    EXPECT_TRUE(nothing->notes.empty());
    // An empty library.json written here would block the import of a kits.json that turns up
    // later.
    EXPECT_FALSE(fs::exists(guest_file()));

    // An empty list writes an empty library with the summary alone.
    write_raw(root() / "kits.json", "[]");
    auto empty = library_load(root(), std::nullopt, catalog, clock);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->notes,
              std::vector<std::string>{
                  "Imported 0 earlier local loadout(s) as private drafts; kits.json was retained."});
    EXPECT_TRUE(fs::exists(guest_file()));

    // A damaged kits.json ends the load and nothing is written.
    fs::remove(guest_file());
    write_raw(root() / "kits.json", "{}");
    // An object is valid JSON but not a list of kits, so it counts as corrupt. With no
    // library.json written, the import can still happen once the file is repaired.
    EXPECT_EQ(library_load(root(), std::nullopt, catalog, clock).error().store->kind,
              StoreErrorKind::Corrupt);
    EXPECT_FALSE(fs::exists(guest_file()));
}

TEST_F(Library, LegacyNoteAndQuantityLimits) {
    SavedKit kit;
    kit.id = "k";
    kit.name = "N";
    for (int i = 0; i < 70; ++i)
        kit.kit.slots.emplace_back("primary", "missing-" + std::to_string(i));
    // The first two entries break the quantity bound: 40,000 times 30 is 1,200,000 rounds, and the
    // unknown item counts one each, 1,000,001. The third is small in quantity but would need too
    // many separate stacks.
    kit.kit.carried = {{"ammo-556", 40'000}, {"big", 1'000'001}, {"m4-slug", 600}};
    auto imported = legacy_import_kit(kit, catalog, clock);
    // 70 missing items, the quantity note for both big entries, the instance limit, the ammunition note.
    ASSERT_EQ(imported.notes.size(), 70u + 3 + 1);
    EXPECT_EQ(imported.notes[70], "N: legacy quantity for ammo-556 exceeds safe V2 bounds and remains in "
                                  "retained kits.json for manual recovery.");
    EXPECT_EQ(imported.notes[71], "N: legacy quantity for big exceeds safe V2 bounds and remains in retained "
                                  "kits.json for manual recovery.");
    EXPECT_EQ(imported.notes[72], "N: legacy stacks for m4-slug exceed the V2 instance limit and remain in "
                                  "retained kits.json for manual recovery.");
    // The caller gets all 74 notes, while the document keeps 64.
    EXPECT_EQ(imported.record.document.provenance->diagnostics.size(), 64u);
    // An entry over a bound is left out whole, since a part of its stacks would look like a true
    // count.
    EXPECT_TRUE(imported.record.document.stacks.empty());

    // Slot names match by exact case, so Primary is not taken for primary and falls into the text
    // form.
    EXPECT_EQ(legacy_slot_location("Primary"), EquipmentLocation::other_text("legacy-Primary"));
    EXPECT_EQ(legacy_slot_location("traversal"), EquipmentLocation::plain(EquipmentLocationKind::traversal));
}

TEST_F(Library, KitOutsideTheDocumentBoundsStaysInKitsJson) {
    // More than 512 equipped items would make every later load fail.
    std::string slots;
    // 513 is one over the bound, so this kit fails by the smallest margin.
    for (int i = 0; i < 513; ++i)
        slots += std::string(i ? "," : "") + R"(["primary","m4-slug"])";
    std::string const big =
        R"({"id":"big","name":"Big","summary":"","kit":{"slots":[)" + slots + R"(],"carried":[],"ammo":[]}})";
    // The oversized kit stands first to show that skipping it does not stop the kits after it.
    write_raw(root() / "kits.json", "[" + big + "," + std::string(sample_kit) + "]");
    auto loaded = library_load(root(), std::nullopt, catalog, clock);
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->records.size(), 1u);
    EXPECT_EQ(loaded->records[0].id, sample_id);
    EXPECT_EQ(loaded->imported, 1u);
    EXPECT_TRUE(loaded->notes[0].starts_with("Big: the earlier kit exceeds the V2 document bounds ("));
    // The second load reads the library.json just written, which shows that the oversized kit was
    // kept out of the file and not just out of the count.
    EXPECT_TRUE(library_load(root(), std::nullopt, catalog, clock));
}

} // namespace
} // namespace roost
