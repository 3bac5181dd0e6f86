/*
 * Runs the import of native-settings.json and the move of the legacy data folder against real
 * files under a temporary folder. The Import tests hand a path and a starting record to
 * import_native_settings and check the returned record together with its report. ImportAtStart
 * goes through load_settings_file, so the environment, the stored flag and the log take part too.
 * Migrate builds old and new folders and then calls migrate_legacy_data_dir. Both of these
 * fixtures isolate the data folders in their constructors, before a test body can resolve a path.
 */
#include "app/env_guard.hpp"
#include "app/settings/settings.hpp"
#include "base/helpers/raw_file.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace roost {
namespace {

namespace fs = std::filesystem;
using Outcome = NativeImportReport::Outcome;
using roost::testing::EnvGuard;
using roost::testing::TempDir;

// Replaces earlier contents, so one test can write the same path repeatedly. The folders come
// first because ofstream does not create them.
void write_all(fs::path const& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

using test::read_raw;

struct Import : ::testing::Test {
    TempDir root;
    // Declared after root: members are initialised in declaration order, and this path is built
    // from root.
    fs::path file{root.path() / "native-settings.json"};

    std::pair<Settings, NativeImportReport> import(std::string_view json,
                                                   Settings settings = settings_default()) {
        write_all(file, json);
        return import_native_settings(file, std::move(settings));
    }
};

TEST_F(Import, OutcomesAndTheirLogTexts) {
    auto [s1, missing] = import_native_settings(root.path() / "nothing.json", settings_default());
    EXPECT_EQ(missing.outcome, Outcome::NotFound);
    EXPECT_EQ(native_import_message(missing), "no native-settings.json found");
    EXPECT_EQ(s1, settings_default());

    // "[]" and "null" are valid JSON but not objects, and "{} {}" has a second value after a
    // complete object. Each makes the whole file unreadable.
    for (auto bad : {"[]", "null", "{", "\"x\"", "{} {}"}) {
        auto [s, report] = import(bad);
        EXPECT_EQ(report.outcome, Outcome::Unreadable) << bad;
        EXPECT_EQ(s, settings_default());
        EXPECT_EQ(native_import_message(report), "native-settings.json unreadable; nothing imported");
    }

    // The first three bytes are a UTF-8 byte order mark, which must not make the file unreadable.
    // Recognised keys that are not carried over still give the outcome Imported, with nothing
    // listed as new.
    auto [s2, empty] = import("\xEF\xBB\xBF{\"steamToken\":\"t\",\"lastRoomCode\":\"R\"}");
    EXPECT_EQ(empty.outcome, Outcome::Imported);
    EXPECT_EQ(native_import_message(empty),
              "nothing new to import; steamToken/lastRoomCode intentionally not "
              "carried over (reconnect Steam in this version)");

    auto [s3, some] = import(R"({"callsign":"Vex","inkIndex":2})");
    EXPECT_EQ("native-settings import: " + native_import_message(some),
              "native-settings import: imported callsign,inkIndex; steamToken/lastRoomCode intentionally not "
              "carried over (reconnect Steam in this version)");
    EXPECT_EQ(s3.name, "Vex");
    EXPECT_EQ(s3.ink_index, 2);
}

TEST_F(Import, NamesAreTrimmedAndCutToSixtyFourCharacters) {
    // The 80 characters take 160 bytes. Counting 64 bytes would leave 32 of them, and cutting
    // before trimming would leave 62, because the two leading spaces would use up part of the
    // limit.
    std::string long_name;
    for (int i = 0; i < 80; ++i)
        long_name += "\u00e9";
    auto [s, report] = import(R"({"callsign":"  )" + long_name + R"(  ","unitName":"  Unit 7 "})");
    EXPECT_EQ(s.name, long_name.substr(0, 128)); // 64 two-byte characters
    EXPECT_EQ(s.unit_name, "Unit 7");
    EXPECT_EQ(report.imported, (std::vector<std::string>{"callsign", "unitName"}));

    // Fifty characters pass here although a settings save refuses a callsign above 48; the two
    // paths have separate limits.
    std::string fifty(50, 'a');
    EXPECT_EQ(import(R"({"callsign":")" + fifty + "\"}").first.name, fifty);
    EXPECT_EQ(import(R"({"callsign":"   "})").first.name, "");
}

TEST_F(Import, AProfileThatIsNotFreshKeepsItsValuesButGainsAMissingUnitName) {
    auto mine = settings_default();
    // The name alone makes this profile count as not fresh. The other values still equal their
    // defaults, yet ink, motion and hotkeys from the file are ignored; the empty unit name is
    // filled.
    mine.name = "Mine";
    auto [s, report] = import(R"({"callsign":"Theirs","unitName":"U","inkIndex":4,"reducedMotion":true,)"
                              R"("hotkeys":{"toggleOverlay":"F1","clickThrough":"F2","opacityCycle":"F3"}})",
                              mine);
    EXPECT_EQ(s.name, "Mine");
    EXPECT_EQ(s.unit_name, "U");
    EXPECT_EQ(s.ink_index, 0);
    EXPECT_FALSE(s.reduced_motion);
    EXPECT_EQ(s.hotkeys, default_hotkeys());
    EXPECT_EQ(report.imported, std::vector<std::string>{"unitName"});
}

TEST_F(Import, InkAndPreferencesTakeOnlyExactKinds) {
    // A number written as 3.0 is not taken as an integer. Whole numbers are not held to the ink
    // range, so -2 and 40 pass, while 2147483648, one above the 32-bit signed maximum, is dropped
    // instead of wrapping.
    EXPECT_EQ(import(R"({"inkIndex":3.0})").first.ink_index, 0);
    EXPECT_EQ(import(R"({"inkIndex":-2})").first.ink_index, -2);
    EXPECT_EQ(import(R"({"inkIndex":40})").first.ink_index, 40);
    EXPECT_EQ(import(R"({"inkIndex":2147483648})").first.ink_index, 0);
    // A value equal to the current one changes nothing and is therefore not listed as imported.
    EXPECT_EQ(import(R"({"inkIndex":0})").second.imported, std::vector<std::string>{});
    EXPECT_FALSE(import(R"({"reducedMotion":"true"})").first.reduced_motion);
    auto [s, report] = import(R"({"reducedMotion":false,"presenceOptIn":true})");
    EXPECT_TRUE(s.presence_opt_in);
    EXPECT_EQ(report.imported, std::vector<std::string>{"presenceOptIn"});
}

TEST_F(Import, HotkeysOnlyOverTheDefaultsAndEachTextOnItsOwn) {
    std::string forty(40, 'K');
    // The 40-character text and the number 7 leave F8 and F6 in place, while the middle text is
    // trimmed and taken. One accepted text is enough to list "hotkeys".
    auto [s, report] = import(R"({"hotkeys":{"toggleOverlay":")" + forty +
                              R"(","clickThrough":" Control+KeyT ","opacityCycle":7}})");
    EXPECT_EQ(s.hotkeys, (Hotkeys{"F8", "Control+KeyT", "F6"}));
    EXPECT_EQ(report.imported, std::vector<std::string>{"hotkeys"});

    auto changed = settings_default();
    // Hotkeys that already differ from the defaults stay, even when the file offers three others.
    changed.hotkeys = {"F1", "F2", "F3"};
    EXPECT_EQ(
        import(R"({"hotkeys":{"toggleOverlay":"F9","clickThrough":"F10","opacityCycle":"F11"}})", changed)
            .first.hotkeys,
        (Hotkeys{"F1", "F2", "F3"}));
    EXPECT_EQ(import(R"({"hotkeys":{"toggleOverlay":"F8"}})").second.imported, std::vector<std::string>{});
    EXPECT_EQ(import(R"({"hotkeys":["F1","F2","F3"]})").first.hotkeys, default_hotkeys());
}

TEST_F(Import, TheListFollowsTheFixedOrder) {
    // The keys stand in exactly the reverse of the expected order, so a report that followed the
    // file would fail.
    auto [s, report] = import(R"({"hotkeys":{"toggleOverlay":"F1","clickThrough":"F7","opacityCycle":"F6"},)"
                              R"("presenceOptIn":true,"reducedMotion":true,"inkIndex":5,"unitName":"U",)"
                              R"("callsign":"C"})");
    EXPECT_EQ(report.imported, (std::vector<std::string>{"callsign", "unitName", "inkIndex", "reducedMotion",
                                                         "presenceOptIn", "hotkeys"}));
}

struct ImportAtStart : ::testing::Test {
    TempDir root;
    EnvGuard env;

    ImportAtStart() { roost::testing::isolate_data_folders(env, root.path()); }
    fs::path native() const { return root.path() / "roaming" / "TarnockRoost" / "native-settings.json"; }
    fs::path settings_file() const { return root.path() / "local" / "TarnockRoost" / "settings.json"; }
};

TEST_F(ImportAtStart, RunsOnceWhenAFileWasFoundAndIsLogged) {
    write_all(native(), R"({"callsign":"Vex"})");
    auto first = load_settings_file();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->name, "Vex");
    EXPECT_TRUE(first->native_settings_imported);
    auto stored = parse_settings_json(read_raw(settings_file()));
    ASSERT_TRUE(stored);
    // The flag has to reach the disk as well as the returned record, since the next load starts
    // from the stored file.
    EXPECT_EQ(*stored, *first);
    auto log = read_raw(root.path() / "local" / "TarnockRoost" / "tarnockroost.log");
    EXPECT_NE(log.find("native-settings import: imported callsign; steamToken/lastRoomCode"),
              std::string::npos)
        << log;

    // A changed file no longer matters once the flag is stored; the unit name stays empty.
    write_all(native(), R"({"unitName":"Later"})");
    auto second = load_settings_file();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->unit_name, "");
}

TEST_F(ImportAtStart, NotFoundKeepsLookingOnLaterStarts) {
    auto first = load_settings_file();
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->native_settings_imported);
    // The first load found no file and left the flag false, so this later file is still examined.
    write_all(native(), "[]");
    auto second = load_settings_file();
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->native_settings_imported); // unreadable still counts as done
}

TEST_F(ImportAtStart, ADataFolderSetEvenEmptyTurnsTheImportOff) {
    write_all(native(), R"({"callsign":"Vex"})");
    // Being set is what counts, even with an empty value. The flag also stays false, so the
    // skipped import is not recorded as done.
    env.set("BASTION_DATA_DIR", "");
    auto settings = load_settings_file();
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->name, "");
    EXPECT_FALSE(settings->native_settings_imported);
}

struct Migrate : ::testing::Test {
    TempDir root;
    EnvGuard env;
    fs::path legacy{root.path() / "local" / "Bastion"};
    fs::path target{root.path() / "local" / "TarnockRoost"};

    Migrate() { roost::testing::isolate_data_folders(env, root.path()); }
};

TEST_F(Migrate, MovesTheOldFolderWhenTheNewOneIsMissing) {
    write_all(legacy / "settings.json", "{}");
    migrate_legacy_data_dir();
    EXPECT_FALSE(fs::exists(legacy));
    EXPECT_EQ(read_raw(target / "settings.json"), "{}");
}

TEST_F(Migrate, LeavesEverythingWhenTheNewFolderExistsOrTheOldIsNoFolder) {
    write_all(legacy / "a", "old");
    // With both folders present nothing is merged: "a" stays in the old folder and does not appear
    // in the new one.
    write_all(target / "b", "new");
    migrate_legacy_data_dir();
    EXPECT_TRUE(fs::exists(legacy / "a"));
    EXPECT_FALSE(fs::exists(target / "a"));

    fs::remove_all(legacy);
    fs::remove_all(target);
    // The old path now names a regular file, which must not be moved into the place of the data
    // folder.
    write_all(legacy, "a plain file");
    migrate_legacy_data_dir();
    EXPECT_FALSE(fs::exists(target));
}

TEST_F(Migrate, ALinkToAFolderCountsAndADataFolderVariableStopsIt) {
    auto real = root.path() / "real-old";
    write_all(real / "x", "1");
    fs::create_directories(legacy.parent_path());
    fs::create_directory_symlink(real, legacy);
    // The variable blocks the move although it is empty. After it is unset, the same call on the
    // same link succeeds, which shows that the variable was the obstacle.
    env.set("BASTION_DATA_DIR", "");
    migrate_legacy_data_dir();
    EXPECT_FALSE(fs::exists(target));
    env.unset("BASTION_DATA_DIR");
    migrate_legacy_data_dir();
    EXPECT_EQ(read_raw(target / "x"), "1");
}

} // namespace
} // namespace roost
