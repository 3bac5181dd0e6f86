// Recovery after a failed primary read, and the save rules that keep a
// last-good backup and set damaged files aside. Driven through the
// progression store, whose reader is the smallest of the typed readers.

#include "base/helpers/raw_file.hpp"
#include "base/helpers/temp_dir.hpp"
#include "base/helpers/watchdog.hpp"
#include "desktop-core/store/progression_store.hpp"
#include "desktop-core/store/store.hpp"

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace roost {
namespace {

namespace fs = std::filesystem;
using test::read_raw;
using test::write_raw;

// Sets access and modification time alike, so tests can order files without waiting between
// writes. A failed ASSERT leaves this helper but not the calling test, which carries on.
void set_mtime(Path const& path, std::int64_t seconds) {
    timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Does no bounds checking. Tests also cut this text short to imitate a write that stopped halfway.
std::string progress_text(std::int64_t medic) {
    return R"({"schemaVersion":1,"levels":{"medic":)" + std::to_string(medic) + R"(},"goals":{}})";
}

// at() throws when the level is absent, which GoogleTest reports as a failure, so a missing level
// cannot pass for 0.
std::int64_t medic_of(ManualProgress const& p) {
    return p.levels.at("medic");
}

// The counter value that the next temporary or artifact name will draw.
std::uint64_t next_counter() {
    // The peek uses up a counter value itself. The name ends in a dash and that value, so if the
    // peek draws 7, the next draw is 8 and this returns 8.
    std::string const name = store_temp_name("/x/peek").filename().string();
    return std::stoull(name.substr(name.rfind('-') + 1)) + 1;
}

// Tests lay out primary, backup and temporary files by hand. The names must match the store's own,
// since recovery finds leftovers by name.
class Recovery : public ::testing::Test {
protected:
    test::TempDir dir;
    Path folder() const { return dir.path() / "guest"; }
    Path primary() const { return folder() / "progression-v1.json"; }
    Path backup() const { return folder() / "progression-v1.json.bak"; }
    // A temporary file bears its target's name with a dot in front and .tmp- and a suffix behind;
    // in the store's own names the suffix is two numbers joined by a dash.
    Path temp(std::string_view suffix) const {
        return folder() / (".progression-v1.json.tmp-" + std::string(suffix));
    }

    // Loads in two steps: the primary is tried first, and its error goes on to recovery, which
    // needs it for the notice or the combined error. The default LoadSource given to a good
    // primary must mean Primary.
    std::expected<StoreLoad<ManualProgress>, StoreError> load() {
        auto parsed = parse_progression_store(primary());
        if (parsed)
            return StoreLoad<ManualProgress>{std::move(*parsed), std::nullopt, LoadSource{}};
        return load_progression_recovering(primary(), std::move(parsed.error()));
    }
};

TEST_F(Recovery, PrimaryDecodesWithoutNotice) {
    write_raw(primary(), progress_text(5));
    auto loaded = load();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->source.kind, LoadSourceKind::Primary);
    EXPECT_FALSE(loaded->notice);
}

TEST_F(Recovery, CorruptPrimaryRestoresBackup) {
    write_raw(primary(), "{");
    write_raw(backup(), progress_text(7));
    auto loaded = load();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(medic_of(loaded->value), 7);
    EXPECT_EQ(loaded->source.kind, LoadSourceKind::LastGoodBackup);
    // Recovery leaves the damaged file alone, so parsing it again yields the same error and the
    // expected notice need not spell out the parser's wording.
    auto const primary_error = parse_progression_store(primary()).error();
    EXPECT_EQ(*loaded->notice, "primary failed (" + store_error_display(primary_error) +
                                   "); restored last-good backup " + backup().string());
    // Recovery touches nothing.
    EXPECT_EQ(read_raw(primary()), "{");
}

TEST_F(Recovery, OversizedPrimaryRestoresBackup) {
    // Blanks are not valid JSON either, yet the notice speaks of size, so the size is judged
    // before the content.
    write_raw(primary(), std::string(4097, ' '));
    write_raw(backup(), progress_text(3));
    auto loaded = load();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->source.kind, LoadSourceKind::LastGoodBackup);
    EXPECT_NE(loaded->notice->find("is too large (4097 bytes)"), std::string::npos);
}

TEST_F(Recovery, CombinedErrorTable) {
    // E = the primary's error, B = the backup's; nothing else to recover from.
    struct Case {
        char const* name;
        std::optional<std::string> primary_bytes;
        std::optional<std::string> backup_bytes;
        // A folder at the backup's path exists but cannot be read as a file, which gives a Read
        // error instead of Missing.
        bool backup_is_folder;
    };
    // The backup text [1] is valid JSON but lacks levels and goals, so it fails as a progression
    // file and not as JSON.
    Case const cases[] = {
        {"missing-missing", std::nullopt, std::nullopt, false},
        {"missing-corrupt", std::nullopt, "[1]", false},
        {"missing-unreadable", std::nullopt, std::nullopt, true},
        {"corrupt-missing", "{", std::nullopt, false},
        {"corrupt-corrupt", "{", "[1]", false},
        {"toolarge-any", std::string(5000, ' '), "[1]", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // A backup or folder left by the case before would change the outcome of the next.
        fs::remove_all(folder());
        fs::create_directories(folder());
        if (c.primary_bytes)
            write_raw(primary(), *c.primary_bytes);
        if (c.backup_bytes)
            write_raw(backup(), *c.backup_bytes);
        if (c.backup_is_folder)
            fs::create_directories(backup());
        auto loaded = load();
        ASSERT_FALSE(loaded);
        auto const& e = loaded.error();
        std::string const name = c.name;
        if (name == "missing-missing") {
            // With both files absent the answer stays Missing, which load_manual_progress takes as
            // a first run and not as damage.
            EXPECT_EQ(e, StoreError::missing(primary()));
        } else if (name == "missing-corrupt") {
            // A damaged backup with no primary counts as damage. The error carries the primary's
            // path, with a fixed phrase where the primary's own message would stand.
            auto const b = parse_progression_store(backup()).error();
            EXPECT_EQ(e, StoreError::corrupt(primary(), "primary is missing", b.message));
        } else if (name == "missing-unreadable") {
            auto const b = parse_progression_store(backup()).error();
            EXPECT_EQ(b.kind, StoreErrorKind::Read);
            // In this table the one error that names the backup's path: the backup is there, and
            // reading it is what failed.
            EXPECT_EQ(e, StoreError::read(backup(), store_error_display(b)));
        } else if (name == "corrupt-missing") {
            auto const p = parse_progression_store(primary()).error();
            // The primary's message comes first and the backup's failure follows in display form,
            // even when the backup is merely absent.
            EXPECT_EQ(e, StoreError::corrupt(primary(), p.message,
                                             store_error_display(StoreError::missing(backup()))));
        } else if (name == "corrupt-corrupt") {
            auto const p = parse_progression_store(primary()).error();
            auto const b = parse_progression_store(backup()).error();
            EXPECT_EQ(e, StoreError::corrupt(primary(), p.message, store_error_display(b)));
        } else {
            // The size error comes back as it was, with no word of the damaged backup.
            EXPECT_EQ(e, StoreError::too_large(primary(), 5000));
        }
    }
}

TEST_F(Recovery, UnreadablePrimaryComesBackUnchanged) {
    // A folder in the file's place gives a Read error. With no backup or leftover write to use,
    // that error is the result, still with the primary's path.
    fs::create_directories(primary());
    auto loaded = load();
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().kind, StoreErrorKind::Read);
    EXPECT_EQ(loaded.error().path, primary());
}

TEST_F(Recovery, CompleteInterruptedWriteWinsOverATruncatedOneWhateverTheTimes) {
    for (bool complete_is_newer : {true, false}) {
        SCOPED_TRACE(complete_is_newer);
        fs::remove_all(folder());
        write_raw(temp("100-1"), progress_text(11));
        // Twenty characters end at the quote that opens the levels key, so this file cannot
        // decode. When it is the newer one, recovery must give it up and go on to the older file.
        write_raw(temp("200-2"), progress_text(12).substr(0, 20));
        set_mtime(temp("100-1"), complete_is_newer ? 2000 : 1000);
        set_mtime(temp("200-2"), complete_is_newer ? 1000 : 2000);
        auto loaded = load();
        ASSERT_TRUE(loaded);
        EXPECT_EQ(medic_of(loaded->value), 11);
        EXPECT_EQ(loaded->source, (LoadSource{LoadSourceKind::InterruptedWrite, temp("100-1")}));
        EXPECT_EQ(*loaded->notice, "primary failed (storage file is missing: " + primary().string() +
                                       "); recovered interrupted write from " + temp("100-1").string());
        // The file stays where it is, since it is the one good copy until a save succeeds.
        EXPECT_TRUE(fs::exists(temp("100-1")));
    }
}

TEST_F(Recovery, InterruptedWritesNewestFirst) {
    // Three decodable candidates: the newest time wins, regardless of names.
    write_raw(temp("1-1"), progress_text(1));
    write_raw(temp("2-2"), progress_text(2));
    write_raw(temp("3-3"), progress_text(3));
    set_mtime(temp("1-1"), 3000);
    set_mtime(temp("2-2"), 1000);
    set_mtime(temp("3-3"), 2000);
    // This file and the next keep their real time of writing, far later than the dated ones, so
    // either would win if the scan matched names loosely.
    write_raw(folder() / ".progression-v1.json.bak.tmp-9-9", progress_text(99)); // another file's temp
    write_raw(folder() / "progression-v1.json.corrupt-4", progress_text(98));
    auto loaded = load();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(medic_of(loaded->value), 1);

    auto order = store_order_newest_first(scan_interrupted_writes(folder(), "progression-v1.json"));
    // Times 3000, 2000 and 1000 give an order that is neither that of the names nor its reverse.
    EXPECT_EQ(order, (std::vector<Path>{temp("1-1"), temp("3-3"), temp("2-2")}));
}

TEST_F(Recovery, EqualTimesPreferTheLaterListedAndUnreadableLast) {
    // The last path is not created, so its time cannot be read; it must go to the end and not drop
    // out of the list.
    std::vector<Path> listed = {temp("a"), temp("b"), temp("c"), folder() / "gone"};
    fs::create_directories(folder());
    for (int i = 0; i < 3; ++i) {
        write_raw(listed[i], "x");
        set_mtime(listed[i], 500);
    }
    auto order = store_order_newest_first(listed);
    EXPECT_EQ(order, (std::vector<Path>{temp("c"), temp("b"), temp("a"), folder() / "gone"}));
}

TEST_F(Recovery, BackupFirstThenInterruptedWrites) {
    write_raw(backup(), progress_text(40));
    // The leftover may hold later data, but the backup is a copy of a primary that once decoded,
    // so it is tried first.
    write_raw(temp("9-9"), progress_text(41));
    auto loaded = load();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->source.kind, LoadSourceKind::LastGoodBackup);
    EXPECT_EQ(medic_of(loaded->value), 40);
}

// Adds real saves to the recovery fixture, so that files made by the store can be mixed with
// damage done by hand.
class SaveRules : public Recovery {
protected:
    ManualProgress progress(std::int64_t medic) {
        ManualProgress p;
        p.levels["medic"] = medic;
        return p;
    }
    std::expected<StoreWriteOutcome, StoreError> save(std::int64_t medic) {
        return save_progression_store(dir.path(), std::nullopt, progress(medic));
    }
    // Directory order is unspecified, so the names are sorted before they are compared. Listing
    // the whole folder also reveals stray temporary files.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (auto const& e : fs::directory_iterator(folder()))
            out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(SaveRules, FirstSaveThenBackupOfTheLastGood) {
    auto first = save(1);
    ASSERT_TRUE(first);
    // On a first save there is no primary to copy.
    EXPECT_FALSE(first->backup_taken);
    EXPECT_EQ(first->path, primary());
    EXPECT_EQ(names(), std::vector<std::string>{"progression-v1.json"});
    EXPECT_EQ(read_raw(primary()),
              "{\n  \"schemaVersion\": 1,\n  \"levels\": {\n    \"medic\": 1\n  },\n  \"goals\": {}\n}");

    auto second = save(2);
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->backup_taken);
    EXPECT_EQ(second->bytes_written, read_raw(primary()).size());
    // The backup trails the primary by one save: after 1 and then 2 it holds 1.
    EXPECT_EQ(medic_of(*parse_progression_store(backup())), 1);
    EXPECT_EQ(medic_of(*parse_progression_store(primary())), 2);
    EXPECT_EQ(names(), (std::vector<std::string>{"progression-v1.json", "progression-v1.json.bak"}));
}

TEST_F(SaveRules, DamagedPrimaryIsSetAsideAndBackupKept) {
    ASSERT_TRUE(save(1));
    ASSERT_TRUE(save(2)); // backup holds 1
    write_raw(primary(), "{ damaged");
    // A backup is taken from a primary that decodes. Copying this damaged one would replace the
    // last good data, level 1, so the backup stays and the damaged bytes move to a file of their
    // own.
    auto saved = save(3);
    ASSERT_TRUE(saved);
    EXPECT_FALSE(saved->backup_taken);
    EXPECT_EQ(medic_of(*parse_progression_store(backup())), 1);
    EXPECT_EQ(medic_of(*parse_progression_store(primary())), 3);
    int artifacts = 0;
    for (auto const& e : fs::directory_iterator(folder())) {
        // The number in the name is not known beforehand, so the artifact is found by its prefix.
        if (e.path().filename().string().starts_with("progression-v1.json.corrupt-")) {
            ++artifacts;
            EXPECT_EQ(read_raw(e.path()), "{ damaged");
        }
    }
    EXPECT_EQ(artifacts, 1);
}

TEST_F(SaveRules, AllThirtyTwoArtifactNamesTaken) {
    write_raw(primary(), "{ damaged");
    // The save draws one counter value for its temporary file, the next for the artifact.
    std::uint64_t const artifact = next_counter() + 1;
    Path const candidate = folder() / ("progression-v1.json.corrupt-" + std::to_string(artifact));
    write_raw(candidate, "taken");
    // The plain name and the endings -1 to -31 make up the 32 names; with one of them left free
    // the save would find a place for the artifact.
    for (int i = 1; i <= 31; ++i)
        write_raw(Path(candidate.string() + "-" + std::to_string(i)), "taken");
    auto saved = save(4);
    ASSERT_FALSE(saved);
    EXPECT_EQ(
        saved.error(),
        StoreError::write(candidate,
                          "could not retain corrupt source: could not allocate a unique recovery artifact"));
    EXPECT_EQ(read_raw(primary()), "{ damaged");
    // The new content waits in its temporary file, where recovery can find it.
    auto interrupted = scan_interrupted_writes(folder(), "progression-v1.json");
    ASSERT_EQ(interrupted.size(), 1u);
    EXPECT_EQ(medic_of(*parse_progression_store(interrupted[0])), 4);
    auto loaded = load();
    ASSERT_TRUE(loaded);
    // The primary is damaged and there is no backup, so recovery falls through to the leftover:
    // the failed save has not lost its new content.
    EXPECT_EQ(loaded->source.kind, LoadSourceKind::InterruptedWrite);
}

TEST_F(SaveRules, BackupCopyFailureKeepsPrimary) {
    ASSERT_TRUE(save(1));
    // A folder in the backup's place: the copy succeeds, the move onto it fails.
    fs::create_directories(backup());
    write_raw(backup() / "inside", "x");
    auto saved = save(2);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind, StoreErrorKind::Write);
    EXPECT_EQ(saved.error().path, backup());
    EXPECT_EQ(medic_of(*parse_progression_store(primary())), 1);
    // This failure clears up its temporary files, unlike the one for artifact names. The primary
    // still decodes, so there is nothing to rescue.
    EXPECT_TRUE(scan_interrupted_writes(folder(), "progression-v1.json").empty());
    EXPECT_TRUE(scan_interrupted_writes(folder(), "progression-v1.json.bak").empty());
}

TEST_F(SaveRules, ASuccessfulSaveRemovesWhatEarlierCutSavesLeft) {
    ASSERT_TRUE(save(1));
    ASSERT_TRUE(save(2));
    // Leftovers of saves that were cut: an old one of the file and of its
    // backup, and the newest, which holds more than the primary does.
    write_raw(temp("1-0"), progress_text(0));
    // The old time puts this file behind the newer leftover when recovery sorts them.
    set_mtime(temp("1-0"), 1'000'000);
    write_raw(folder() / ".progression-v1.json.bak.tmp-1-1", "{\"schemaVer");
    // A name drawn from the store carries the present stamp, which comes before that of the save
    // below, so that save may remove it.
    Path const cut = store_temp_name(primary());
    write_raw(cut, progress_text(3));

    // While the primary and its backup are lost, recovery finds the newest.
    write_raw(primary(), "{ damaged");
    // A backup would be tried before the leftover writes, so it has to go for recovery to reach
    // them.
    fs::remove(backup());
    auto loaded = load();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->source, (LoadSource{LoadSourceKind::InterruptedWrite, cut}));
    EXPECT_EQ(medic_of(loaded->value), 3);

    // Names stamped after this save may belong to a save still running
    // elsewhere; names of another form are not ours to judge.
    std::string const later = ".progression-v1.json.tmp-18446744073709551615-0";
    write_raw(folder() / later, progress_text(9));
    write_raw(temp("copy"), progress_text(8));
    // The damaged primary gives this save nothing to back up, yet it clears the backup's leftover
    // as well: .bak.tmp-1-1 is missing from the list below.
    ASSERT_TRUE(save(4));
    std::vector<std::string> kept;
    for (auto const& name : names())
        if (!name.starts_with("progression-v1.json.corrupt-"))
            kept.push_back(name);
    EXPECT_EQ(kept,
              (std::vector<std::string>{later, ".progression-v1.json.tmp-copy", "progression-v1.json"}));
    EXPECT_EQ(medic_of(*parse_progression_store(primary())), 4);

    // The backup's own leftovers go with the save that takes a backup too.
    write_raw(folder() / ".progression-v1.json.bak.tmp-2-2", "{");
    ASSERT_TRUE(save(5));
    EXPECT_TRUE(scan_interrupted_writes(folder(), "progression-v1.json.bak").empty());
    // Saving 4 left a primary that decodes, so this save could copy it to the backup again.
    EXPECT_EQ(medic_of(*parse_progression_store(backup())), 4);
}

TEST_F(SaveRules, CompactSizeLimit) {
    ManualProgress big;
    // {"schemaVersion":1,"levels":{...},"goals":{}} sized to 4097 bytes compact.
    std::string const frame = R"({"schemaVersion":1,"levels":{"":0},"goals":{}})";
    // The frame is 46 bytes long with an empty level name, so a name of 4,051 letters brings the
    // text to 4,097.
    big.levels[std::string(4097 - frame.size(), 'r')] = 0;
    ASSERT_EQ(progression_json_text(big, false).size(), 4097u);
    auto saved = save_progression_store(dir.path(), std::nullopt, big);
    // The size counts the compact text, not the longer indented one that a save writes to disk.
    EXPECT_EQ(saved.error(), StoreError::too_large(primary(), 4097));
    // The refusal comes before the folder is made, so a rejected save leaves nothing behind.
    EXPECT_FALSE(fs::exists(folder()));
}

TEST(ProgressionLoad, BoundsAndVersions) {
    struct Case {
        std::string text;
        bool accepted;
    };
    // Career goes up to 150 and the other levels to 100, both inclusive. A repeated key takes its
    // last value, so medic 200 followed by 3 passes as 3. The array form gives version, levels and
    // goals by position.
    Case const cases[] = {
        {R"({"schemaVersion":1,"levels":{"career":150},"goals":{}})", true},
        {R"({"schemaVersion":1,"levels":{"career":151},"goals":{}})", false},
        {R"({"schemaVersion":1,"levels":{"medic":101},"goals":{}})", false},
        {R"({"schemaVersion":1,"levels":{},"goals":{"pilot":-1}})", false},
        {R"({"schemaVersion":1,"levels":{"sniper":1},"goals":{}})", false},
        {R"({"schemaVersion":2,"levels":{},"goals":{}})", false},
        {R"({"schemaVersion":1,"levels":{"medic":100,"pilot":100,"recon":100,"driver":100,"support":100,"infantry":100,"career":150},"goals":{}})",
         true},
        {R"({"schemaVersion":1,"levels":{"medic":200,"medic":3},"goals":{}})", true},
        {R"([1,{"medic":4},{}])", true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        // A new folder for each case, so that no backup or leftover can stand in for a refused
        // text.
        test::TempDir dir;
        write_raw(dir.path() / "guest" / "progression-v1.json", c.text);
        auto loaded = load_manual_progress(dir.path(), std::nullopt);
        EXPECT_EQ(loaded.value.has_value(), c.accepted);
        // A refused file is kept and locked, not replaced. Wrong version, range and level name
        // share one warning.
        EXPECT_EQ(loaded.read_only, !c.accepted);
        if (c.accepted) {
            EXPECT_FALSE(loaded.warning);
        } else {
            EXPECT_EQ(*loaded.warning, "Saved manual levels are preserved and read-only until reset: manual "
                                       "progression file is unsupported or outside bounds");
        }
    }
}

TEST(ProgressionLoad, MissingDamagedAndRecovered) {
    test::TempDir dir;
    auto missing = load_manual_progress(dir.path(), "acct");
    EXPECT_FALSE(missing.value);
    // Having no file is normal before the first save, so there is neither a lock nor a warning to
    // hold that save back.
    EXPECT_FALSE(missing.read_only);
    EXPECT_FALSE(missing.warning);

    Path const file = dir.path() / "accounts" / "acct" / "progression-v1.json";
    write_raw(file, std::string(4097, ' '));
    auto damaged = load_manual_progress(dir.path(), "acct");
    EXPECT_TRUE(damaged.read_only);
    EXPECT_EQ(*damaged.warning, "Saved manual levels are preserved and read-only until reset: storage file " +
                                    file.string() + " is too large (4097 bytes)");

    // With a usable backup the same oversized primary no longer locks anything, and the recovery
    // notice is passed on as the warning.
    write_raw(Path(file.string() + ".bak"), progress_text(9));
    auto recovered = load_manual_progress(dir.path(), "acct");
    ASSERT_TRUE(recovered.value);
    EXPECT_FALSE(recovered.read_only);
    EXPECT_EQ(*recovered.warning, "primary failed (storage file " + file.string() +
                                      " is too large (4097 bytes)); restored last-good backup " +
                                      file.string() + ".bak");
}

TEST(ProgressionLoad, NamedPipeReadsAsUnreadableAndASaveMovesItAside) {
    // Opening a pipe for reading can block until a writer appears, so a reader that simply opened
    // the path would hang here. The watchdog puts a bound on that.
    test::Watchdog watchdog(std::chrono::seconds(30));
    test::TempDir dir;
    Path const file = dir.path() / "guest" / "progression-v1.json";
    fs::create_directories(file.parent_path());
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);

    auto blocked = load_manual_progress(dir.path(), std::nullopt);
    EXPECT_FALSE(blocked.value);
    EXPECT_TRUE(blocked.read_only);
    EXPECT_EQ(*blocked.warning,
              "Saved manual levels are preserved and read-only until reset: could not read " + file.string() +
                  ": not a regular file");

    // The backup stands in for a primary that is not a regular file just as it does for a corrupt
    // or oversized one.
    write_raw(Path(file.string() + ".bak"), progress_text(6));
    auto recovered = load_manual_progress(dir.path(), std::nullopt);
    ASSERT_TRUE(recovered.value);
    EXPECT_EQ(medic_of(*recovered.value), 6);

    ManualProgress progress;
    progress.levels["medic"] = 7;
    // The save meets the pipe as its old primary and must not block on it either. The pipe cannot
    // decode, so no backup is made of it and it is moved aside like damaged bytes.
    auto saved = save_progression_store(dir.path(), std::nullopt, progress);
    ASSERT_TRUE(saved) << store_error_display(saved.error());
    EXPECT_FALSE(saved->backup_taken);
    EXPECT_EQ(medic_of(*parse_progression_store(file)), 7);
    // Counting entries that are still pipes shows that the pipe itself was moved and not replaced
    // by a regular file.
    int pipes = 0;
    for (auto const& e : fs::directory_iterator(file.parent_path()))
        pipes += e.is_fifo() && e.path().filename().string().starts_with("progression-v1.json.corrupt-");
    EXPECT_EQ(pipes, 1);
}

} // namespace
} // namespace roost
