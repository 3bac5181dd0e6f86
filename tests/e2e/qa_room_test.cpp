// A room test as CI runs it: two capture launches of the real program under
// one private X server, each in a throw-away profile of its own ("QA Alpha"
// creates the room, "QA Bravo" is the second client), against one stand-in
// service. The launcher here is the outside driver: it starts the creator
// with a signal file in the test's own folder, waits for the code the
// creator leaves in room-code.txt, starts the second client with that code,
// and waits for both to end. The pictures are kept in
// <build>/test-artifacts/qa/.

#include "app/qa/qa_room_signal.hpp"
#include "base/fs.hpp"
#include "base/json_decode.hpp"
#include "e2e/program_with_service.hpp"
#include "support/qa_profile.hpp"

#include <filesystem>
#include <fmt/format.h>
#include <future>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace roost {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path const artifacts = fs::path(ROOST_BINARY_DIR) / "test-artifacts" / "qa";

// A folder of the test's own in the temporary folder (it is no profile).
class TestFolder {
public:
    TestFolder() : m_path(fs::temp_directory_path() / fmt::format("roost-room-launch-{}", ::getpid())) {
        fs::remove_all(m_path);
        fs::create_directories(m_path);
        fs::permissions(m_path, fs::perms::owner_all);
    }
    ~TestFolder() {
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    TestFolder(TestFolder const&) = delete;
    TestFolder& operator=(TestFolder const&) = delete;
    [[nodiscard]] fs::path const& path() const { return m_path; }

private:
    fs::path m_path;
};

// The text member `key` of the JSON file at `path`, or empty.
std::string json_file_text(fs::path const& path, std::string_view key) {
    auto bytes = read_file_bounded(path, 1 << 20);
    if (!bytes)
        return {};
    auto value = json::decode_text<json::Value>(*bytes);
    auto const* member = value && value->is_object() ? value->find(key) : nullptr;
    return member && member->is_string() ? member->as_string() : std::string();
}

class QaRoom : public test::SuiteWithService<QaRoom> {
public:
    static fs::path program() { return test::program_binary; }

protected:
    // A profile whose user goes by `callsign` and names the rooms it makes "QA Room".
    std::unique_ptr<test::QaProfile> profile(std::string const& name, std::string const& callsign) const {
        return std::make_unique<test::QaProfile>(name, test::QaProfileOptions{.ws_base = s_service->ws_base(),
                                                                              .callsign = callsign,
                                                                              .unit_name = "QA Room"});
    }

    // One capture launch of `scenario` on the home page, on a thread of its own.
    static std::future<test::QaRun> launch(test::QaProfile const& profile, std::string const& scenario,
                                           std::map<std::string, std::string> variables, int seconds) {
        variables.emplace("TARNOCKROOST_QA_CAPTURE_SCENARIO", scenario);
        variables.emplace("TARNOCKROOST_QA_CAPTURE_SETTLE_MS",
                          std::to_string(std::min(30000, 3000 * test::test_time_scale())));
        return std::async(std::launch::async, [&profile, variables, seconds] {
            return profile.run(test::program_binary, "home", variables, seconds);
        });
    }

    // The code the creator leaves once its room exists; empty when the
    // creator ended first or nothing came within the cap.
    static std::string room_code(test::QaProfile const& creator, std::future<test::QaRun>& run) {
        auto const file = creator.data() / "qa-captures" / "room-code.txt";
        auto const cap = std::chrono::steady_clock::now() + 120s * test::test_time_scale();
        while (std::chrono::steady_clock::now() < cap) {
            if (auto text = read_file_bounded(file, 64); text && text->size() == 6)
                return *text;
            if (run.wait_for(200ms) == std::future_status::ready)
                return {};
        }
        return {};
    }

    // Waits for `token` in the signal file as the other client would.
    static bool signal_seen(fs::path const& signal, std::string_view token) {
        auto const cap = std::chrono::steady_clock::now() + 120s * test::test_time_scale();
        while (std::chrono::steady_clock::now() < cap) {
            if (auto text = read_file_bounded(signal, 4096); text && room_signal_has(*text, token))
                return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    static void keep(test::QaRun const& run, std::string const& stem) {
        fs::create_directories(artifacts);
        std::error_code ignored;
        fs::copy_file(run.evidence / (stem + ".png"), artifacts / (stem + ".png"),
                      fs::copy_options::overwrite_existing, ignored);
    }
};

// The passive second client with no driver in the room: the launcher writes
// "drive-started" in the driver's place once the joiner has said it is
// there. The joiner ends passed; the creator sees both clients, then waits
// in vain for the driver's request and fails after its short hold.
TEST_F(QaRoom, AJoinerMeetsTheCreatorWhoThenWaitsInVainForTheDrive) {
    TestFolder folder;
    auto const signal = folder.path() / "room.signal";
    auto alpha = profile("room-alpha", "QA Alpha");
    auto bravo = profile("room-bravo", "QA Bravo");

    auto creator = launch(
        *alpha, "room-create",
        {{"TARNOCKROOST_QA_SIGNAL_FILE", signal.string()}, {"TARNOCKROOST_QA_ROOM_HOLD_MS", "8000"}}, 300);
    auto const code = room_code(*alpha, creator);
    ASSERT_EQ(code.size(), 6u) << (creator.wait_for(0s) == std::future_status::ready ? creator.get().log
                                                                                     : "");
    auto joiner =
        launch(*bravo, "room-join",
               {{"TARNOCKROOST_QA_SIGNAL_FILE", signal.string()}, {"TARNOCKROOST_QA_ROOM_CODE", code}}, 180);
    bool const joined = signal_seen(signal, "join-ready");
    if (joined) {
        EXPECT_TRUE(write_room_signal(qa_system_clock(), signal, "drive-started"));
    }
    auto join = joiner.get();
    auto create = creator.get();
    keep(join, "room-join-1440x900-failed");
    ASSERT_TRUE(joined) << join.log;

    EXPECT_EQ(join.exit_code, 0) << join.log;
    EXPECT_TRUE(
        join.has_line("QA_CAPTURE dom-ok path=" + (join.evidence / "room-join-1440x900.json").string()))
        << join.log;
    EXPECT_TRUE(fs::exists(join.evidence / "room-join-1440x900.png"));

    EXPECT_EQ(create.exit_code, 2) << create.log;
    EXPECT_TRUE(create.has_line("QA_CAPTURE failed: scenario=room-create timed out waiting for room signal "
                                "request-placed"))
        << create.log;
    for (auto stage : {"room-create-01-created-1440x900", "room-create-02-joined-1440x900"}) {
        EXPECT_TRUE(create.has_line(fmt::format("QA_CAPTURE stage-ok name={}", stage))) << stage;
        EXPECT_TRUE(fs::exists(create.evidence / fmt::format("{}.json", stage))) << stage;
    }
    EXPECT_FALSE(fs::exists(create.evidence / "room-create-03-converged-1440x900.json"));
    EXPECT_TRUE(fs::exists(create.evidence / "room-create-1440x900-failed.json"));
    // The tokens in the order the three parties wrote them.
    EXPECT_EQ(read_file_bounded(signal, 4096).value_or(""), "create-ready\njoin-ready\ndrive-started");

    keep(join, "room-join-1440x900");
    keep(create, "room-create-02-joined-1440x900");
    keep(create, "room-create-1440x900-failed");
}

// The whole room test: the creator and the driver, each passing. The driver
// works the room (draws, exports, places and works a request, makes a squad,
// the overlay, chat, the lock, rewind, map, round, rejoin, import) and the
// creator sees its request arrive unread and the shared work converge.
TEST_F(QaRoom, TheCreatorWatchesTheDriverWorkTheRoomAndBothPass) {
    TestFolder folder;
    auto const signal = folder.path() / "room.signal";
    auto alpha = profile("room-alpha", "QA Alpha");
    auto bravo = profile("room-bravo", "QA Bravo");

    auto creator = launch(
        *alpha, "room-create",
        {{"TARNOCKROOST_QA_SIGNAL_FILE", signal.string()}, {"TARNOCKROOST_QA_ROOM_HOLD_MS", "60000"}}, 600);
    auto const code = room_code(*alpha, creator);
    ASSERT_EQ(code.size(), 6u) << (creator.wait_for(0s) == std::future_status::ready ? creator.get().log
                                                                                     : "");
    auto driver =
        launch(*bravo, "room-drive",
               {{"TARNOCKROOST_QA_SIGNAL_FILE", signal.string()}, {"TARNOCKROOST_QA_ROOM_CODE", code}}, 600);
    auto drive = driver.get();
    auto create = creator.get();
    keep(drive, "room-drive-1440x900-failed");
    keep(create, "room-create-1440x900-failed");

    EXPECT_EQ(drive.exit_code, 0) << drive.log;
    EXPECT_EQ(create.exit_code, 0) << create.log;
    for (auto mode : {"live", "replay"}) {
        EXPECT_TRUE(drive.has_line(fmt::format("QA_CAPTURE export-ok mode={}", mode))) << mode;
        auto const kept = drive.evidence / fmt::format("room-{}-export.json", mode);
        EXPECT_EQ(json_file_text(kept, "kind"), "tarnock-room-plan") << mode;
        EXPECT_EQ(json_file_text(kept, "mode"), mode);
    }
    for (auto stage :
         {"00-joined", "01-annotate", "02-request", "03-squad", "04-overlay", "05-chat-steam-required",
          "06-rewound", "07-live", "08-map-reset", "09-round", "10-rejoined", "11-imported"}) {
        auto const name = fmt::format("room-drive-{}-1440x900", stage);
        EXPECT_TRUE(drive.has_line("QA_CAPTURE stage-ok name=" + name)) << name;
        EXPECT_TRUE(fs::exists(drive.evidence / (name + ".json"))) << name;
    }
    for (auto stage : {"01-created", "02-joined", "02-request-unread", "02-request-seen", "03-converged"}) {
        auto const name = fmt::format("room-create-{}-1440x900", stage);
        EXPECT_TRUE(create.has_line("QA_CAPTURE stage-ok name=" + name)) << name;
        EXPECT_TRUE(fs::exists(create.evidence / (name + ".json"))) << name;
    }
    // Every token once: the driver's and the creator's in the order each
    // waited for the other, "create-ready" anywhere before the creator's own
    // later line.
    std::vector<std::string> tokens;
    auto const text = read_file_bounded(signal, 4096).value_or("");
    for (std::size_t at = 0; at <= text.size();) {
        auto end = std::min(text.find('\n', at), text.size());
        tokens.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    EXPECT_EQ(std::erase(tokens, "create-ready"), 1u) << text;
    EXPECT_EQ(tokens, (std::vector<std::string>{"join-ready", "drive-started", "request-placed",
                                                "request-unread-seen", "done"}))
        << text;

    keep(drive, "room-drive-11-imported-1440x900");
    keep(drive, "room-drive-1440x900");
    keep(create, "room-create-03-converged-1440x900");
}

} // namespace
} // namespace roost
