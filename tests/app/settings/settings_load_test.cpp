/*
 * Exercises loading and saving of settings.json in a data folder chosen through BASTION_DATA_DIR.
 * Most checks compare the bytes on disk with write_settings_json of the record that
 * load_settings_file returned, so memory and file must agree. Unusable files are expected under a
 * numbered name beside the new one, with the reason in the app log that settings_log_lines reads
 * back. QaLoad reuses the same folders but switches on QA mode, where a bad profile gives an error
 * instead of being replaced by defaults.
 */
#include "app/env_guard.hpp"
#include "app/settings/settings.hpp"
#include "base/fs.hpp"
#include "base/helpers/raw_file.hpp"
#include "base/helpers/watchdog.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <vector>

namespace roost {
namespace {

namespace fs = std::filesystem;
using roost::testing::EnvGuard;
using roost::testing::TempDir;

using test::read_raw;

// Creates every parent of the path, so writing to settings.json/inside turns settings.json itself
// into a folder.
void write_all(fs::path const& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// The lines that the settings load wrote to the app log in `data`.
std::vector<std::string> settings_log_lines(fs::path const& data) {
    std::vector<std::string> lines;
    std::istringstream log(read_raw(data / "tarnockroost.log"));
    for (std::string line; std::getline(log, line);) {
        // Everything up to the bracket is dropped, so the tests need not know the log prefix.
        // Adding 2 skips "] " and keeps the text from "settings: " onward.
        auto const text = line.find("] settings: ");
        if (text != std::string::npos)
            lines.push_back(line.substr(text + 2));
    }
    return lines;
}

struct SettingsLoad : ::testing::Test {
    TempDir root;
    EnvGuard env;
    fs::path data;

    // The variable is set after the isolation so that this value is the one in force. The folder
    // is only named here, not created, so a load or save has to create it when a test does not.
    SettingsLoad() {
        roost::testing::isolate_data_folders(env, root.path());
        data = root.path() / "data";
        env.set("BASTION_DATA_DIR", data.string());
    }
};

TEST_F(SettingsLoad, NoFileGivesTheDefaultsWithANewClientIdAndWritesThem) {
    auto settings = load_settings_file();
    ASSERT_TRUE(settings);
    // The new id cannot be predicted. Its length is checked, then it is copied into the expected
    // record so that every other field can be compared exactly.
    EXPECT_EQ(settings->cid.size(), 8u);
    auto expected = settings_default();
    expected.cid = settings->cid;
    EXPECT_EQ(*settings, expected);
    EXPECT_EQ(read_raw(data / "settings.json"), write_settings_json(expected));
    // No temporary file may remain after a successful write, and the mode must be 0600, readable
    // and writable by the owner alone.
    EXPECT_FALSE(fs::exists(data / "settings.json.tmp"));
    EXPECT_EQ(fs::status(data / "settings.json").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(SettingsLoad, ADamagedFileIsKeptAsideBeforeTheDefaultsReplaceIt) {
    write_all(data / "settings.json", "{\"name\":\"kept\",");
    // The first numbered name is taken, so the damaged file must go to corrupt-2 and leave the
    // older copy as it is.
    write_all(data / "settings.json.corrupt-1", "older");
    auto settings = load_settings_file();
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->name, "");
    EXPECT_EQ(read_raw(data / "settings.json.corrupt-1"), "older");
    EXPECT_EQ(read_raw(data / "settings.json.corrupt-2"), "{\"name\":\"kept\",");
    EXPECT_EQ(read_raw(data / "settings.json"), write_settings_json(*settings));
    // The user can learn why the settings went back to their defaults.
    EXPECT_EQ(settings_log_lines(data),
              std::vector<std::string>{"settings: " + (data / "settings.json").string() +
                                       " is damaged; kept as " + (data / "settings.json.corrupt-2").string() +
                                       ", starting from the defaults"});
}

TEST_F(SettingsLoad, AFileThatCannotBeReadIsMovedAsideBeforeTheDefaultsReplaceIt) {
    // A named pipe would hold the start up for ever.
    test::Watchdog watchdog(std::chrono::seconds(30));
    // Each case makes an unusable settings.json, names the reason expected in the log, and checks
    // the moved entry by its kind or size. The kept check does not open the entry, since opening a
    // pipe for reading could block.
    struct Case {
        char const* name;
        std::function<void(fs::path const&)> make;
        std::string why;
        std::function<bool(fs::path const&)> kept;
    };
    Case const cases[] = {
        {"named pipe", [](fs::path const& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         "could not be read (not a regular file)", [](fs::path const& p) { return fs::is_fifo(p); }},
        {"too large",
         [](fs::path const& p) {
             std::ofstream out(p, std::ios::binary);
             out << "{\"name\":\"big\"";
             // Seeking to offset 4194304 and writing one byte there gives a file of 4194305 bytes,
             // the size quoted in the log, without writing out 4 MiB.
             out.seekp(4 * 1024 * 1024);
             out.put(' ');
         },
         "is too large (4194305 bytes)", [](fs::path const& p) { return fs::file_size(p) == 4194305u; }},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from an empty folder frees the name corrupt-1 and removes the log lines of the
        // previous case.
        fs::remove_all(data);
        fs::create_directories(data);
        c.make(data / "settings.json");

        auto settings = load_settings_file();
        ASSERT_TRUE(settings);
        EXPECT_EQ(settings->cid.size(), 8u);
        EXPECT_EQ(read_raw(data / "settings.json"), write_settings_json(*settings));
        EXPECT_TRUE(c.kept(data / "settings.json.corrupt-1"));
        EXPECT_EQ(settings_log_lines(data),
                  std::vector<std::string>{"settings: " + (data / "settings.json").string() + " " + c.why +
                                           "; kept as " + (data / "settings.json.corrupt-1").string() +
                                           ", starting from the defaults"});
    }

    // A folder of that name cannot be replaced by a save: it stays where it is.
    fs::remove_all(data);
    // The load must still return a record although it cannot store one under this name. The log
    // line has no "kept as" part, because nothing was moved.
    write_all(data / "settings.json" / "inside", "x");
    auto settings = load_settings_file();
    ASSERT_TRUE(settings);
    EXPECT_EQ(read_raw(data / "settings.json" / "inside"), "x");
    EXPECT_FALSE(fs::exists(data / "settings.json.corrupt-1"));
    EXPECT_EQ(settings_log_lines(data),
              std::vector<std::string>{"settings: " + (data / "settings.json").string() +
                                       " could not be read (Is a directory); starting from the defaults"});
}

TEST_F(SettingsLoad, AnEightByteClientIdIsKeptAndNothingIsWritten) {
    auto s = settings_default();
    // A normal load checks the length of the id and not its characters; QA mode below is stricter.
    s.cid = "ab!d-f_h"; // not the alphabet, but 8 bytes
    s.name = "Vex";
    auto text = write_settings_json(s);
    // The extra newline is not part of what write_settings_json produces, so a needless rewrite
    // would change the bytes as well as the file time.
    write_all(data / "settings.json", text + "\n");
    auto before = fs::last_write_time(data / "settings.json");
    auto settings = load_settings_file();
    ASSERT_TRUE(settings);
    EXPECT_EQ(*settings, s);
    EXPECT_EQ(read_raw(data / "settings.json"), text + "\n"); // untouched
    EXPECT_EQ(fs::last_write_time(data / "settings.json"), before);
}

TEST_F(SettingsLoad, AClientIdOfTheWrongLengthIsReplacedAndSaved) {
    // One byte too short and one too long: both ids are replaced, not padded or kept, and the new
    // id is on disk as soon as the load returns.
    for (auto cid : {"ABCDEFG", "ABCDEFGHJ"}) {
        auto s = settings_default();
        s.cid = cid;
        write_all(data / "settings.json", write_settings_json(s));
        auto settings = load_settings_file();
        ASSERT_TRUE(settings);
        EXPECT_EQ(settings->cid.size(), 8u);
        EXPECT_NE(settings->cid, cid);
        EXPECT_EQ(read_raw(data / "settings.json"), write_settings_json(*settings));
    }
}

TEST_F(SettingsLoad, SaveCreatesTheFolderAndLeavesTheOldFileWhenTheReplaceFails) {
    // Two folder levels below data are missing, and the save must create the whole chain.
    env.set("BASTION_DATA_DIR", (data / "deep" / "er").string());
    auto s = settings_default();
    ASSERT_TRUE(save_settings_file(s));
    EXPECT_EQ(read_raw(data / "deep" / "er" / "settings.json"), write_settings_json(s));

    // A folder in the way of the rename: the save fails, the folder and its
    // contents stay, the temporary file stays behind.
    env.set("BASTION_DATA_DIR", data.string());
    // The new text goes to settings.json.tmp first and is then renamed over settings.json. A
    // folder that is not empty blocks the rename, so the complete new text is left in the
    // temporary file.
    fs::create_directories(data / "settings.json" / "inside");
    auto failed = save_settings_file(s);
    EXPECT_FALSE(failed);
    EXPECT_TRUE(fs::is_directory(data / "settings.json" / "inside"));
    EXPECT_EQ(read_raw(data / "settings.json.tmp"), write_settings_json(s));

    // The next save replaces the leftover temporary file.
    fs::remove_all(data / "settings.json");
    // A different name tells the new text apart from the leftover one.
    s.name = "next";
    ASSERT_TRUE(save_settings_file(s));
    EXPECT_EQ(read_raw(data / "settings.json"), write_settings_json(s));
    EXPECT_FALSE(fs::exists(data / "settings.json.tmp"));
}

TEST_F(SettingsLoad, TheDataFolderFollowsTheEnvironment) {
    EXPECT_EQ(settings_file_path(), data / "settings.json");
    // For the path an empty value means the default folder, whereas the import and the folder move
    // treat an empty value as set.
    env.set("BASTION_DATA_DIR", "");
    EXPECT_EQ(settings_file_path(), root.path() / "local" / "TarnockRoost" / "settings.json");
}

// The empty value is enough to switch QA mode on; only its presence counts.
struct QaLoad : SettingsLoad {
    QaLoad() { env.set("TARNOCKROOST_QA_CASE", ""); }
};

TEST_F(QaLoad, AScratchProfileMustBeCompleteAndLoopback) {
    // The profile that must pass in the end. Each step below mends the previous obstacle and meets
    // the next, which fixes the order of checks: folder, readable file, valid JSON, client id,
    // endpoint.
    auto good = settings_default();
    good.cid = "Ab3dEf7h";
    good.ws_base = "ws://127.0.0.1:9000";

    env.set("BASTION_DATA_DIR", "relative/dir");
    EXPECT_EQ(load_settings_file().error(), "QA launch requires an absolute scratch BASTION_DATA_DIR.");
    env.set("BASTION_DATA_DIR", "");
    EXPECT_EQ(load_settings_file().error(), "QA launch requires an absolute scratch BASTION_DATA_DIR.");
    env.set("BASTION_DATA_DIR", data.string());
    EXPECT_EQ(load_settings_file().error(), "QA launch requires a readable scratch settings.json.");
    write_all(data / "settings.json", "{");
    EXPECT_EQ(load_settings_file().error(), "QA scratch settings.json is invalid.");
    auto bad_cid = good;
    // Eight bytes long, but the hyphen is not allowed here, although a normal load would keep an
    // id of this length.
    bad_cid.cid = "ABCD-FGH";
    write_all(data / "settings.json", write_settings_json(bad_cid));
    EXPECT_EQ(load_settings_file().error(), "QA scratch settings.json has an invalid client ID.");
    auto remote = good;
    remote.ws_base = "wss://roost.example";
    write_all(data / "settings.json", write_settings_json(remote));
    EXPECT_EQ(load_settings_file().error(), "QA launch requires a loopback service endpoint.");

    write_all(data / "settings.json", write_settings_json(good));
    auto loaded = load_settings_file();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, good);
    // The broken file written above was reported and left in place, not moved aside as in a normal
    // load.
    EXPECT_FALSE(fs::exists(data / "settings.json.corrupt-1"));
}

TEST_F(QaLoad, ProbeValueSwitchesQaModeOnlyWhenExactlyOne) {
    // Without the variable from the fixture, BASTION_PROBE alone decides the mode. The trailing
    // space in "1 " makes it differ from "1".
    env.unset("TARNOCKROOST_QA_CASE");
    env.set("BASTION_PROBE", "1 ");
    EXPECT_TRUE(load_settings_file()); // a normal launch writes its own file
    // The normal launch has just written a file, which must go so that the QA launch finds none.
    fs::remove(data / "settings.json");
    env.set("BASTION_PROBE", "1");
    EXPECT_EQ(load_settings_file().error(), "QA launch requires a readable scratch settings.json.");
}

} // namespace
} // namespace roost
