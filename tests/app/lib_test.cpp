/*
 * Runs the program's whole start through run_app, in process and on a headless shell, and judges
 * it by its exit code, its stderr and the files it leaves. RunApp::run supplies the two hooks:
 * make_shell counts and builds the shell, and before_run posts the test's part into the loop and
 * then ends it. Tests set the environment and any settings.json first, call run, and check what
 * their callbacks captured once it has returned. A start that is refused must return before
 * make_shell, which is why shells_made is checked beside the exit code.
 */
#include "app/env_guard.hpp"
#include "app/lib.hpp"
#include "app/qa/qa_mode.hpp"
#include "app/rooms/room_commands.hpp"
#include "app/settings/settings.hpp"
#include "base/fs.hpp"
#include "base/helpers/raw_file.hpp"
#include "config/build_settings.hpp"
#include "platform/single_instance.hpp"
#include "shell/headless_shell.hpp"
#include "support/dev_service_control.hpp"
#include "support/time_scale.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <thread>

namespace roost {
namespace {

namespace fs = std::filesystem;
using roost::testing::EnvGuard;
using roost::testing::TempDir;

using test::read_raw;

// Each test has its own folders and environment. Some tests move data elsewhere, and then
// BASTION_DATA_DIR has to be set to match.
struct RunApp : ::testing::Test {
    TempDir root;
    EnvGuard env;
    fs::path data;
    // Counts over all runs of one test and is not reset in between, so 0 after a refused run and 1
    // after the next means that the second alone built a shell.
    int shells_made{0};
    std::vector<WindowConfig> windows_seen;

    RunApp() {
        roost::testing::isolate_data_folders(env, root.path());
        // The folder is only named here. Tests that put a file into it before the start create it
        // themselves.
        data = root.path() / "data";
        env.set("BASTION_DATA_DIR", data.string());
    }

    // Runs the start on a headless shell; `drive` plays the page and must
    // end the loop.
    int run(std::function<void(HeadlessShell&)> drive,
            AppConfigInputs config = AppConfigInputs::from_build()) {
        RunOptions options;
        options.config = std::move(config);
        // Only the labels are copied from the configured windows, as the tests look at nothing
        // else. windows_seen keeps those of the last run.
        options.make_shell = [this](AppContext const& context) {
            ++shells_made;
            std::vector<WindowConfig> windows;
            for (auto const& w : context.config.windows) {
                WindowConfig c;
                c.label = w.label;
                windows.push_back(c);
            }
            windows_seen = windows;
            return std::expected<std::unique_ptr<Shell>, ShellError>(
                std::make_unique<HeadlessShell>(windows, HeadlessShell::CreateWindows::OnRun));
        };
        options.before_run = [drive](Shell& shell, Dispatcher&) {
            // Valid because make_shell above builds nothing but HeadlessShell.
            auto& headless = static_cast<HeadlessShell&>(shell);
            // Posted and not called at once, so that drive runs inside the loop, as a page would.
            // The closure takes drive by value because it runs after this hook has returned.
            headless.post([&headless, drive] {
                drive(headless);
                headless.exit(0);
            });
        };
        return run_app(std::move(options));
    }
};

TEST_F(RunApp, ServesTheVersionAndTheSettingsThroughTheDispatcher) {
    // The replies are collected inside the loop and checked after the run, when the shell is gone.
    // Each is tested for a value before it is read.
    std::optional<HeadlessShell::Reply> version, settings, unknown;
    EXPECT_EQ(run([&](HeadlessShell& shell) {
                  version = shell.reply(shell.invoke("roost_app_version"));
                  settings = shell.reply(shell.invoke("get_settings", "{\"ignored\":1}"));
                  unknown = shell.reply(shell.invoke("roost_no_such_command"));
              }),
              0);
    EXPECT_EQ(shells_made, 1);
    ASSERT_EQ(windows_seen.size(), 1u);
    EXPECT_EQ(windows_seen[0].label, "main");
    ASSERT_TRUE(version && settings && unknown);
    EXPECT_EQ(version->kind, ReplyKind::Resolve);
    EXPECT_EQ(version->body, "\"1.6.0\"");
    EXPECT_EQ(settings->kind, ReplyKind::Resolve);
    // Nothing wrote settings.json beforehand, so the start itself created it. The command must
    // answer with the same settings in compact form, and the unknown payload key changes nothing.
    auto stored = parse_settings_json(read_raw(data / "settings.json"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(settings->body, write_settings_compact(*stored));
    EXPECT_EQ(unknown->body, "Command roost_no_such_command not found");
}

TEST_F(RunApp, TheStartRemovesSteamLibraryFoldersThatNobodyHolds) {
    // A folder with the prefix and a 32-character suffix, left as if by a program that has ended.
    // It is not empty, so the start has to remove its contents too.
    auto stale = data / ("game-sdk-" + std::string(32, 'e'));
    fs::create_directories(stale);
    std::ofstream(stale / "steam_appid.txt") << "42";
    EXPECT_EQ(run([](HeadlessShell&) {}), 0);
    EXPECT_FALSE(fs::exists(stale));
}

TEST_F(RunApp, WritesTheStartLineBeforeAnyWindow) {
    std::string log_at_run;
    // Read while the loop runs, so a line written only at the end of the program would not count.
    EXPECT_EQ(run([&](HeadlessShell&) { log_at_run = read_raw(data / "tarnockroost.log"); }), 0);
    auto stored = parse_settings_json(read_raw(data / "settings.json"));
    ASSERT_TRUE(stored);
    EXPECT_NE(log_at_run.find(app_start_log_line(stored->cid, stored->ws_base, stored->tile_base)),
              std::string::npos)
        << log_at_run;
    EXPECT_EQ(app_start_log_line("ABCDEFGH", "ws://a", "tiles://"),
              "app start cid=ABCDEFGH wsBase=ws://a tileBase=tiles://");
}

TEST_F(RunApp, ABadVersionEndsTheStartWith101BeforeAnyShellExists) {
    auto config = AppConfigInputs::from_build();
    // Two parts where the build's own version, 1.6.0, has three. The context cannot be made from
    // it, so the start fails before it asks for a shell.
    config.version_text = "1.6";
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run([](HeadlessShell&) {}, config), 101);
    auto err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(shells_made, 0);
    EXPECT_NE(err.find("the generated application context panicked during creation"), std::string::npos)
        << err;
}

TEST_F(RunApp, AShellThatCannotBeBuiltEndsWith101) {
    // Does not go through run(), whose make_shell always hands back a shell.
    RunOptions options;
    options.make_shell = [](AppContext const&) -> std::expected<std::unique_ptr<Shell>, ShellError> {
        return std::unexpected(ShellError{"no display"});
    };
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run_app(std::move(options)), 101);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("error while running TARNOCK ROOST: no display"),
              std::string::npos);
}

TEST_F(RunApp, ARefusedQaLaunchLeavesItsReasonAndEndsWithZero) {
    // A QA variable is set but the data folder has no settings.json, so the launch is refused. The
    // reason goes to a file, the exit code stays 0, and the ordinary log is never started.
    env.set("TARNOCKROOST_QA_ANY", "1");
    EXPECT_EQ(run([](HeadlessShell&) { ADD_FAILURE() << "the shell must not run"; }), 0);
    EXPECT_EQ(shells_made, 0);
    EXPECT_EQ(read_raw(data / "qa-startup-error.log"),
              "QA launch requires a readable scratch settings.json.");
    EXPECT_FALSE(fs::exists(data / "tarnockroost.log"));
}

// A capture launch that is refused runs on as an ordinary launch with one
// refusal line; a normal launch writes no QA line and no evidence folder.
TEST_F(RunApp, ARefusedCaptureLaunchSaysWhyAndRunsOn) {
    // An ordinary launch first, as the measure for the refused ones below.
    EXPECT_EQ(run([](HeadlessShell&) {}), 0);
    EXPECT_EQ(read_raw(data / "tarnockroost.log").find("QA_CAPTURE"), std::string::npos);
    EXPECT_FALSE(fs::exists(data / "qa-captures"));

    // Decides which profile folders count as temporary. The first case has the right name prefix
    // but lies beside this folder and not in it; the second lies inside, so its route is what gets
    // refused.
    env.set("TMPDIR", (root.path() / "tmp").string());
    struct Case {
        fs::path folder;
        char const* route;
        char const* line;
    } const cases[] = {
        {root.path() / "tarnockroost-qa-outside", "home",
         "QA_CAPTURE refused: profile is outside an owned temp QA prefix"},
        {root.path() / "tmp" / "tarnockroost-qa-route", "players/two", "QA_CAPTURE refused: invalid route"},
    };
    for (auto const& c : cases) {
        data = c.folder;
        fs::create_directories(data);
        // Access for the owner alone, so the folder's permissions are not what the launch is
        // refused for.
        fs::permissions(data, fs::perms::owner_all);
        env.set("BASTION_DATA_DIR", data.string());
        env.set("TARNOCKROOST_QA_CAPTURE_ROUTE", c.route);
        auto scratch = settings_default();
        scratch.cid = "ABCDEFGH";
        test::write_raw(data / "settings.json", write_settings_compact(scratch));
        int commands = 0;
        EXPECT_EQ(run([&](HeadlessShell& shell) {
                      commands += shell.reply(shell.invoke("roost_app_version")).has_value();
                  }),
                  0);
        // The command was answered, so the refused capture did not stop the program from running.
        EXPECT_EQ(commands, 1);
        auto log = read_raw(data / "tarnockroost.log");
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
        EXPECT_FALSE(fs::exists(data / "qa-captures"));
    }
}

TEST_F(RunApp, ARejectedGameLinkOverrideEndsTheStartBeforeTheSettings) {
    // One variable of the override without the others that the next test sets along with it. The
    // start ends before the log exists and says so on stderr alone.
    env.set("BASTION_STEAM_TICKET_FAKE", "1");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run([](HeadlessShell&) { ADD_FAILURE() << "the shell must not run"; }), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Game-link QA configuration rejected before startup.\n");
    EXPECT_EQ(shells_made, 0);
    EXPECT_FALSE(fs::exists(data / "tarnockroost.log"));
}

TEST_F(RunApp, AnOverrideWhoseServiceIsNotOnLoopbackIsRejectedOnceTheSettingsAreRead) {
    // A complete override in a disposable profile, but the settings' service
    // speaks TLS, which no loopback test server does.
    env.set("TMPDIR", root.path().string());
    // The profile is directly inside TMPDIR and carries the QA prefix, so the override itself is
    // accepted and the check of the service is reached.
    data = root.path() / "tarnockroost-qa-run";
    fs::create_directories(data);
    fs::permissions(data, fs::perms::owner_all);
    env.set("BASTION_DATA_DIR", data.string());
    env.set("TARNOCKROOST_QA_GAME_LINK", "1");
    env.set("BASTION_PRAGMA_GAME_BASE", "http://127.0.0.1:7001");
    env.set("BASTION_PRAGMA_SOCIAL_BASE", "http://127.0.0.1:7002");
    env.set("BASTION_STEAM_TICKET_FAKE", "1");
    auto scratch = settings_default();
    scratch.cid = "ABCDEFGH";
    // The host is loopback; the wss scheme alone causes the refusal. Changing it to ws below is
    // enough to let the same profile start.
    scratch.ws_base = "wss://127.0.0.1:8787";
    test::write_raw(data / "settings.json", write_settings_compact(scratch));

    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run([](HeadlessShell&) { ADD_FAILURE() << "the shell must not run"; }), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Game-link QA service configuration rejected before startup.\n");
    EXPECT_EQ(shells_made, 0);
    EXPECT_FALSE(fs::exists(data / "qa-startup-error.log"));

    // The same profile with a plain loopback service starts.
    scratch.ws_base = "ws://127.0.0.1:8787";
    test::write_raw(data / "settings.json", write_settings_compact(scratch));
    EXPECT_EQ(run([](HeadlessShell&) {}), 0);
    EXPECT_EQ(shells_made, 1);
}

TEST_F(RunApp, AQaLaunchOfTheQaBuildHandsOverOnlyWhenAskedTo) {
    // A QA launch needs its scratch settings; the hand-over needs a private
    // socket folder.
    fs::create_directories(data);
    auto scratch = settings_default();
    scratch.cid = "ABCDEFGH";
    scratch.ws_base = "ws://127.0.0.1:8787";
    test::write_raw(data / "settings.json", write_settings_compact(scratch));
    auto runtime_dir = root.path() / "run";
    fs::create_directory(runtime_dir);
    fs::permissions(runtime_dir, fs::perms::owner_all);
    env.set("XDG_RUNTIME_DIR", runtime_dir.string());
    env.set("TARNOCKROOST_QA_SINGLE_INSTANCE", "1");

    // The running instance.
    auto claimed = SingleInstance::claim(SingleInstanceOptions{.data_dir = resolve_data_dir()});
    ASSERT_TRUE(claimed) << claimed.error().message;
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<SingleInstance>>(*claimed));
    auto& running = std::get<std::unique_ptr<SingleInstance>>(*claimed);
    // A promise can be fulfilled only once, so a second hand-over would throw.
    std::promise<void> handed;
    running->start([&](HandOver) { handed.set_value(); });

    auto qa_build = AppConfigInputs::from_build();
    // The identifier is the only difference between the two launches: with it the launch hands
    // over and builds no shell, without it the launch runs by itself.
    qa_build.identifier = std::string(build::kQaAppIdentifier);
    EXPECT_EQ(run([](HeadlessShell&) { ADD_FAILURE() << "a handed-over launch runs no shell"; }, qa_build),
              0);
    EXPECT_EQ(shells_made, 0);
    // The hand-over may still be on its way when run returns, so it is given up to ten seconds.
    EXPECT_EQ(handed.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);

    // The ordinary build's QA launch runs as an instance of its own.
    EXPECT_EQ(run([](HeadlessShell&) {}), 0);
    EXPECT_EQ(shells_made, 1);
}

// The loop ends while a room create is held at the service, which answers
// it as the program ends: the connection it makes closes before the shell
// goes, and no pump is left to publish through it.
TEST_F(RunApp, AnEndWhileARoomCreateIsHeldLeavesNoRoomWorkBehind) {
    using namespace std::chrono_literals;
    auto& service = test::SharedDevService::get();
    ASSERT_TRUE(service.ok()) << service.error();
    auto settings = settings_default();
    settings.configured = true;
    settings.cid = "RUNAPP01";
    settings.ws_base = "ws" + service.base().substr(std::string_view("http").size());
    fs::create_directories(data);
    test::write_raw(data / "settings.json", write_settings_json(settings));
    // The count may include pumps that were there before, so the end is compared with this number
    // and not with zero.
    std::size_t const pumps = room_pumps_running();
    auto rule = service.fault(R"({"path":"/api/rooms","method":"POST","hold":true})");
    EXPECT_EQ(run([&](HeadlessShell& shell) {
                  (void)shell.invoke("roost_room_create", R"({"team":"Wolves","callsign":"Ace"})");
                  // Makes sure the create is at the service before the loop is told to end. A
                  // failed assertion leaves only this callback, and run() still ends the loop
                  // afterwards.
                  ASSERT_TRUE(service.wait_held(rule));
                  // The exit comes before the release, so the answer arrives while the program is
                  // already ending.
                  shell.exit(0);
                  service.control(http::Method::Post, "/__control/faults/" + rule + "/release");
              }),
              0);
    EXPECT_EQ(service.requests("POST", "/api/rooms").size(), 1u);
    auto deadline = std::chrono::steady_clock::now() + test::scaled(20s);
    // Pumps may wind down on other threads after run returns. The wait stops as soon as the count
    // is back, and the deadline only keeps a stuck pump from hanging the test.
    while (room_pumps_running() > pumps && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(2ms);
    EXPECT_EQ(room_pumps_running(), pumps);
    service.clear();
}

TEST_F(RunApp, SettingsStateIsRegisteredBeforeTheSetupHook) {
    bool had_settings = false;
    // Looked up inside the loop, while the shell and its states still exist.
    EXPECT_EQ(run([&](HeadlessShell& shell) { had_settings = shell.states().has<SettingsState>(); }), 0);
    EXPECT_TRUE(had_settings);
}

TEST(QaStartupError, LineBreaksBecomeBlanksAndOnlyAbsoluteFoldersAreWritten) {
    TempDir root;
    EnvGuard env;
    env.set("BASTION_DATA_DIR", (root.path() / "new").string());
    qa_startup_error_write("first\r\nsecond");
    // Carriage return and line feed are replaced one by one, hence two blanks. The folder did not
    // exist before, so the write also creates it.
    EXPECT_EQ(read_raw(root.path() / "new" / "qa-startup-error.log"), "first  second");
    qa_startup_error_write("again");
    // A second write replaces the text and does not append to it.
    EXPECT_EQ(read_raw(root.path() / "new" / "qa-startup-error.log"), "again");
    // A relative folder would depend on the current directory, so nothing is created there.
    env.set("BASTION_DATA_DIR", "relative-qa-folder");
    qa_startup_error_write("x");
    EXPECT_FALSE(fs::exists("relative-qa-folder"));
}

} // namespace
} // namespace roost
