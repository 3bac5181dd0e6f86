// The game-account link through the dispatcher: the headless shell, the real
// commands, dev-service as the game backend and the web service, this
// program's own executable as the Steam ticket helper with the stand-in
// Steam library, and a fake /proc in which Steam runs. The queue's waits run
// on a manual clock.

#include "app/game_link/game_link_commands.hpp"
#include "app/game_link/game_link_errors.hpp"
#include "app/game_link/game_link_marker.hpp"
#include "app/game_link/game_link_queue.hpp"
#include "app/game_link/game_link_unlink.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "shell/headless_shell.hpp"
#include "support/dev_service_control.hpp"
#include "support/process_decoy.hpp"
#include "tests/app/social/social_support.hpp"

#include <fmt/format.h>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <thread>

namespace roost {
namespace {

using namespace std::chrono_literals;
using testing::SocialService;

constexpr char const* kOwner = "76561190000000001";

std::string read_all(Path const& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string text_of(json::Value const& value, std::string_view key) {
    auto const* member = value.find(key);
    return member && member->is_string() ? member->as_string() : std::string();
}

class GameLinkCommands : public ::testing::Test {
protected:
    SocialService& service = SocialService::get();
    test::DecoyLock decoy_lock{test::DecoyLock::Mode::Shared};
    Path dir = Path(::testing::TempDir()) / ("game-link-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    HeadlessShell shell;
    AsyncRuntime async{AsyncRuntime::Sizes{4, 1}};
    Dispatcher dispatcher{async, {}};
    ManualMonotonicClock waits;
    ManualWallClock wall{std::chrono::system_clock::now()};
    std::shared_ptr<DesktopState> desktop;
    std::shared_ptr<GameLinkRuntime> runtime;
    std::unique_ptr<test::FakeProc> proc;
    std::string token;
    std::uint64_t generation = 1;

    void SetUp() override {
        ASSERT_TRUE(service.ok()) << service.error();
        service.clear();
        game_control(
            R"({"queue":{"position":9,"etaMs":90000,"pollMs":15000,"admitAfter":0},"expireQueue":true,)"
            R"("health":{"enabled":true,"keyConfigured":true},"clearPlans":true,"relink":{")" +
            std::string(kOwner) + R"(":false}})");
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        ::setenv("BASTION_DATA_DIR", dir.c_str(), 1);
        std::ofstream(dir / "stub.conf") << "\n";
        ::setenv("ROOST_STEAM_STUB_CONFIG", (dir / "stub.conf").c_str(), 1);
        proc = std::make_unique<test::FakeProc>(dir / "proc");
        proc->add(1, "systemd", "/sbin/init");
        proc->add(800, "steam", "/home/u/.steam/steam");
        desktop = testing::make_desktop(service.base());
        ASSERT_TRUE(desktop);
        runtime = std::make_shared<GameLinkRuntime>();
        configure(*runtime);
        shell.manage(desktop);
        shell.manage(runtime);
        register_game_link_commands(dispatcher);
        shell.set_invoke_handler(dispatcher.invoke_handler());
        token = service.new_token(kOwner, "Roost Developer");
        sign_in();
    }
    void TearDown() override {
        // Whatever still runs ends with its attempt.
        if (runtime) {
            if (auto slot = runtime->attempt.lock(); slot && **slot)
                game_link_attempt_cancel(***slot);
            waits.advance(std::chrono::hours(48));
        }
        async.join();
        service.clear();
        ::unsetenv("ROOST_STEAM_STUB_CONFIG");
        ::unsetenv("BASTION_DATA_DIR");
        std::filesystem::remove_all(dir);
    }

    void configure(GameLinkRuntime& r) {
        r.env.data_dir = dir;
        r.env.proc_root = proc->root();
        r.env.wall_clock = &wall;
        r.env.monotonic_clock = &waits;
        r.env.sleeper = &waits;
        r.env.helper_executable = Path(ROOST_APP_BINARY);
        // A helper that a busy machine starves of CPU is waited for: its
        // deadline is the ticket tests' subject, not these.
        r.env.helper_deadline = std::chrono::hours(1);
        r.env.protocol_bases =
            GameLinkBases{service.base(), fmt::format("http://localhost:{}",
                                                      service.base().substr(service.base().rfind(':') + 1))};
        r.spawn_task = [this](std::move_only_function<void()> task) { async.spawn(std::move(task)); };
    }
    void game_control(std::string const& body) {
        service.control(http::Method::Post, "/__control/game", body);
    }
    void sign_in() { testing::sign_in(*desktop, kOwner, token, ++generation); }
    void sign_out() { testing::sign_out(*desktop, ++generation); }
    void stub(std::string const& lines) { std::ofstream(dir / "stub.conf") << lines; }

    HeadlessShell::Reply call(std::string command, std::string payload = "{}") {
        auto reply = shell.wait_reply(shell.invoke(std::move(command), std::move(payload)), 60s);
        EXPECT_TRUE(reply) << "no answer";
        return reply.value_or(HeadlessShell::Reply{ReplyKind::RejectText, "no reply"});
    }
    json::Value ok(std::string command, std::string payload = "{}") {
        auto reply = call(command, std::move(payload));
        EXPECT_EQ(reply.kind, ReplyKind::Resolve) << command << ": " << reply.body;
        return json::parse(reply.body).value_or(json::Value{});
    }
    std::pair<std::string, std::string> refused(std::string command, std::string payload = "{}") {
        auto reply = call(command, std::move(payload));
        EXPECT_EQ(reply.kind, ReplyKind::RejectJson) << command << ": " << reply.body;
        auto value = json::parse(reply.body).value_or(json::Value{});
        return {text_of(value, "code"), text_of(value, "message")};
    }
    json::Value status() { return ok("game_link_status"); }
    static std::string state_of(json::Value const& view) {
        auto const* state = view.find("state");
        return state ? text_of(*state, "state") : std::string();
    }
    // Polls the status (the page's way) until `done` holds; a watchdog bounds it.
    template <typename Done>
    json::Value status_until(Done done, std::chrono::seconds cap = 60s) {
        auto deadline = std::chrono::steady_clock::now() + cap;
        for (;;) {
            auto view = status();
            if (done(view) || std::chrono::steady_clock::now() > deadline) {
                EXPECT_TRUE(done(view)) << json::to_string(view);
                return view;
            }
            std::this_thread::sleep_for(5ms);
        }
    }
    json::Value until_state(std::string const& state) {
        return status_until([&](json::Value const& v) { return state_of(v) == state; });
    }
    json::Value until_idle() {
        return status_until([](json::Value const& v) {
            auto const* busy = v.find("busy");
            return busy && busy->is_bool() && !busy->as_bool();
        });
    }
    // Waits until the flow is in a pause it has not been let out of yet.
    void until_paused() {
        auto deadline = std::chrono::steady_clock::now() + 60s;
        while (waits.sleeps_started() <= sleeps_passed || waits.sleepers() == 0) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the flow never paused";
            std::this_thread::sleep_for(1ms);
        }
    }
    // Lets the flow's next pause run out.
    void pass_wait(std::chrono::milliseconds by) {
        until_paused();
        sleeps_passed = waits.sleeps_started();
        waits.advance(by);
    }
    std::uint64_t sleeps_passed = 0;
    std::size_t sent(std::string const& method, std::string const& path) {
        return service.requests(method, path).size();
    }
    Path queue_file() const { return game_queue_file_path(dir, kOwner); }
    std::string log_text() const { return read_all(dir / "tarnockroost.log"); }
    // Waits until `done` holds; a watchdog bounds it.
    template <typename Done>
    void until(Done done, std::string const& what) {
        auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!done()) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << what;
            std::this_thread::sleep_for(5ms);
        }
    }
    // Whether the service holds a link of the owner.
    bool linked_on_service() {
        auto view =
            json::parse(service.control(http::Method::Get, "/__control/game").body).value_or(json::Value{});
        auto const* links = view.find("links");
        if (!links || !links->is_array())
            return false;
        for (auto const& link : links->as_array())
            if (text_of(link, "sid") == kOwner)
                return true;
        return false;
    }
    bool marker_pending() {
        return pending_unlink_marker_read(dir, kOwner).value_or(std::nullopt).has_value();
    }
    // A fresh log and request list, and an attempt whose link request the
    // service holds unanswered; the hold's rule (empty when it never came).
    std::string hold_the_link_request() {
        service.clear();
        std::filesystem::remove(dir / "tarnockroost.log");
        auto rule = service.fault(R"({"method":"POST","path":"/api/v2/game/link","hold":true})");
        ok("game_link_start");
        return service.wait_held(rule) ? rule : std::string();
    }
    // What the sign-out command does for the game link once the session is
    // gone, within the deadline of its wait when one is given.
    RemoteCleanup sign_out_unlink(std::optional<std::chrono::milliseconds> deadline = {}) {
        auto options = game_link_unlink_options(*runtime);
        if (deadline)
            options.deadline = *deadline;
        return game_link_sign_out_unlink(*runtime, service.base(), kOwner, token, options);
    }
};

TEST_F(GameLinkCommands, AFullLinkWaitsItsTurnInTheQueueAndEndsLinked) {
    game_control(R"({"queue":{"position":9,"etaMs":90000,"pollMs":15000,"admitAfter":2}})");
    auto started = ok("game_link_start");
    EXPECT_EQ(state_of(started), "checkingSteam");
    EXPECT_EQ(started.find("busy")->as_bool(), true);

    auto queued = until_state("queued");
    ASSERT_EQ(state_of(queued), "queued");
    auto const& place = *queued.find("state");
    EXPECT_EQ(place.find("position")->as_number().unsigned_value(), 9u);
    EXPECT_EQ(place.find("etaSeconds")->as_number().unsigned_value(), 90u);
    auto since = place.find("since")->as_number().unsigned_value();
    EXPECT_TRUE(std::filesystem::exists(queue_file()));
    pass_wait(15s);
    status_until([&](json::Value const& v) {
        auto const* s = v.find("state");
        return s->find("position") && s->find("position")->is_number() &&
               s->find("position")->as_number().unsigned_value() < 9;
    });
    pass_wait(15s);
    auto linked = until_state("linked");
    ASSERT_EQ(state_of(linked), "linked");
    EXPECT_EQ(text_of(*linked.find("state"), "displayName"), "Roost Developer");
    EXPECT_TRUE(linked.find("state")->find("fetchedAt")->is_number());
    until_idle();
    EXPECT_FALSE(std::filesystem::exists(queue_file()));
    EXPECT_NE(log_text().find("game_link linked display=Roost Developer"), std::string::npos);
    EXPECT_GT(since, 0u);

    // Two tickets were minted (the probe and the real one), one authentication, one link.
    EXPECT_EQ(sent("POST", "/v1/account/authenticateorcreatev2"), 1u);
    EXPECT_EQ(sent("POST", "/api/v2/game/link"), 1u);
    // No ticket, token or library folder is left in the data folder or the log.
    for (auto const& entry : std::filesystem::directory_iterator(dir)) {
        auto name = entry.path().filename().string();
        EXPECT_TRUE(name == "tarnockroost.log" || name == "stub.conf" || name == "proc") << name;
    }
    std::vector<std::string> secrets;
    for (auto const& request : service.requests("POST", "/v1/account/authenticateorcreatev2")) {
        auto body = json::parse(text_of(request, "body")).value();
        secrets.push_back(text_of(body, "providerToken"));
        secrets.push_back(text_of(body, "loginQueuePassToken"));
    }
    for (auto const& request : service.requests("POST", "/api/v2/game/link")) {
        auto body = json::parse(text_of(request, "body")).value();
        secrets.push_back(text_of(body, "pragmaGameToken"));
        secrets.push_back(text_of(body, "pragmaSocialToken"));
    }

    // The account view now says so, and the status stays Linked.
    auto me = ok("game_account_me");
    EXPECT_EQ(me.find("data")->find("linked")->as_bool(), true);
    auto last = status();
    EXPECT_EQ(state_of(last), "linked");

    // Neither the ticket nor a token reaches the log, an event or an answer the page reads.
    std::vector<std::string> seen = {log_text(), json::to_string(me), json::to_string(last)};
    for (auto const& event : shell.events())
        seen.push_back(event.event + " " + event.payload);
    for (auto const& secret : secrets) {
        ASSERT_GE(secret.size(), 8u);
        for (auto const& where : seen)
            EXPECT_EQ(where.find(secret), std::string::npos) << where.substr(0, 200);
    }
}

TEST_F(GameLinkCommands, ANewRuntimeOnTheSameFolderResumesTheSavedPlace) {
    game_control(R"({"queue":{"position":9,"etaMs":90000,"pollMs":15000,"admitAfter":1}})");
    // A place taken by an earlier run of the program, an hour ago.
    auto client = game_protocol_client_new(game_protocol_parse_base(service.base()).value(),
                                           game_protocol_parse_base(service.base()).value())
                      .value();
    auto place = game_protocol_get_in_queue(*client).value();
    auto started_at = unix_millis(wall.now()) - 3'600'000;
    ASSERT_TRUE(game_queue_file_write_at(dir, kOwner, place.token, started_at, unix_millis(wall.now())));
    auto before = sent("POST", "/v1/loginqueue/getinqueuev1");

    ok("game_link_start");
    auto queued = until_state("queued");
    ASSERT_EQ(state_of(queued), "queued");
    auto const& state = *queued.find("state");
    EXPECT_TRUE(state.find("position")->is_null());
    EXPECT_TRUE(state.find("etaSeconds")->is_null());
    EXPECT_EQ(state.find("since")->as_number().unsigned_value(), started_at);
    // Its first ticket check comes after 60 s.
    ASSERT_TRUE(waits.wait_for_sleepers(1, 60s));
    waits.advance(59s);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(sent("POST", "/v1/loginqueue/checkticketv1"), 0u);
    waits.advance(1s);
    until_state("linked");
    EXPECT_EQ(sent("POST", "/v1/loginqueue/getinqueuev1"), before);
}

TEST_F(GameLinkCommands, EachFailureKindStoresItsCodeAndSentence) {
    struct Case {
        std::string name;
        std::function<void()> arrange;
        std::string code;
        std::string message;
    };
    auto plan = [this](std::string const& path, int status, std::string const& error = "") {
        game_control(R"({"plans":[{"path":")" + path + R"(","status":)" + std::to_string(status) +
                     (error.empty() ? "" : R"(,"error":")" + error + R"(")") + "}]}");
    };
    std::vector<Case> const cases = {
        {"game running", [&] { proc->add(900, "wine", "/g/TarnockClient-Win64-Shipping.exe"); },
         "game_running", "Close TARNOCK, keep Steam open, then connect again."},
        {"no steam", [&] { std::filesystem::remove_all(proc->root() / "800"); }, "steam_not_running",
         "Open Steam, then connect."},
        {"paused", [&] { game_control(R"({"health":{"enabled":true,"keyConfigured":false}})"); },
         "service_paused", "ROOST's account link service is switched off right now."},
        {"health throttled", [&] { plan("/api/v2/game/health", 429); }, "rate_limited",
         "Wait a minute before trying this account action again."},
        {"another steam user", [&] { stub("steam_id=76561190000000002\n"); }, "steam_mismatch",
         "Use the same Steam account in Steam and TARNOCK ROOST."},
        {"steam refuses", [&] { stub("init_result=2\ninit_message=no client\n"); }, "steam_not_running",
         "Open Steam, then connect."},
        {"steam offline", [&] { stub("logged_on=false\n"); }, "steam_not_logged_in",
         "Sign in to Steam, then connect."},
        {"backend down", [&] { plan("/v1/info", 503); }, "unavailable",
         "The game service is temporarily unavailable."},
        {"backend refuses", [&] { plan("/v1/info", 401); }, "protocol_error",
         std::string(kGameLinkDefaultMessage)},
        {"queue throttled", [&] { plan("/v1/loginqueue/getinqueuev1", 429); }, "rate_limited",
         "The game service is busy. Try connecting again shortly."},
        {"other account", [&] { plan("/api/v2/game/link", 409, "account_mismatch"); }, "account_mismatch",
         "This game session belongs to a different account. Reconnect."},
        {"bad intent",
         [&] {
             game_control(R"({"plans":[{"path":"/api/v2/game/link-intent","status":200,)"
                          R"("body":"{\"attemptId\":\"short+\",\"expiresAt\":1}"}]})");
         },
         "unavailable", std::string(kGameLinkDefaultMessage)},
        // The helper's own failures, from the stand-in Steam library.
        {"steam never answers", [&] { stub("callback=never\n"); }, "steam_timeout",
         "Steam took too long to answer. Try again with Steam open."},
        {"steam refuses the ticket", [&] { stub("result=2\n"); }, "steam_unavailable",
         "Steam did not answer. Open Steam, sign in, then connect again."},
        // The queue's place cannot be kept: a folder stands where its file goes.
        {"queue file blocked", [&] { std::filesystem::create_directories(queue_file() / "x"); }, "storage",
         "Game account storage failed"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // A refusal of Steam's in the case before is not waited out.
        waits.advance(kSteamRefusalPauseCap);
        std::filesystem::remove_all(queue_file());
        std::filesystem::remove_all(proc->root());
        proc->add(1, "systemd", "/sbin/init");
        proc->add(800, "steam", "/home/u/.steam/steam");
        stub("\n");
        game_control(R"({"health":{"enabled":true,"keyConfigured":true},"clearPlans":true})");
        c.arrange();
        ok("game_link_start");
        auto ended = until_idle();
        ASSERT_EQ(state_of(ended), "error");
        EXPECT_EQ(text_of(*ended.find("state"), "code"), c.code);
        EXPECT_EQ(text_of(*ended.find("state"), "message"), c.message);
    }
    auto log = log_text();
    EXPECT_NE(log.find("game_link preflight: game_running"), std::string::npos);
    EXPECT_NE(log.find("game_link preflight: steam_not_running"), std::string::npos);
    EXPECT_NE(log.find(R"(game_link preflight: service_paused ({"enabled":true,"keyConfigured":false}))"),
              std::string::npos);
    EXPECT_NE(log.find("game_link preflight: health failed: RateLimited"), std::string::npos);
    EXPECT_NE(log.find("game_link steam step failed: SteamIdMismatch -> steam_mismatch"), std::string::npos);
    EXPECT_NE(log.find("game_link backend link failed: Coded(AccountMismatch)"), std::string::npos);
    EXPECT_NE(log.find("game_link backend begin_link failed: InvalidResponse"), std::string::npos);
    EXPECT_NE(log.find("game_link ended: Failed(\"game_running\")"), std::string::npos);
    EXPECT_NE(log.find("game_link ended: Temporary"), std::string::npos);
}

TEST_F(GameLinkCommands, SteamThatRefusesItsApiIsAskedAgainOnlyAfterADoublingPause) {
    auto stub_log = dir / "stub.log";
    stub("init_result=2\ninit_message=no client\nlog=" + stub_log.string() + "\n");
    // Each helper run initialises the stand-in library once.
    auto helper_runs = [&] {
        auto text = read_all(stub_log);
        std::size_t n = 0;
        for (auto at = text.find("init "); at != std::string::npos; at = text.find("init ", at + 1))
            ++n;
        return n;
    };
    auto attempt = [&] {
        ok("game_link_start");
        auto ended = until_idle();
        EXPECT_EQ(text_of(*ended.find("state"), "code"), "steam_not_running");
    };
    // The status tells the page what is left of the pause, on the clock the
    // pause runs on, so that the card counts down to the next real try.
    auto retry_in = [&] {
        auto view = status();
        auto const* left = view.find("steamRetryInMs");
        return left && left->is_number() ? left->as_number().to_u64().value_or(0) : 0;
    };
    attempt();
    ASSERT_EQ(helper_runs(), 1u);
    EXPECT_EQ(retry_in(), 15'000u);
    auto health = sent("GET", "/api/v2/game/health");
    // Straight away and up to the end of the pause: neither a request, nor a
    // library copy, nor a helper.
    attempt();
    waits.advance(14s);
    attempt();
    EXPECT_EQ(helper_runs(), 1u);
    EXPECT_EQ(retry_in(), 1'000u);
    EXPECT_EQ(sent("GET", "/api/v2/game/health"), health);
    waits.advance(1s);
    attempt();
    EXPECT_EQ(helper_runs(), 2u);
    std::size_t runs = 2;
    for (auto pause : {30s, 60s, 120s, 240s, 240s}) {
        SCOPED_TRACE(pause.count());
        waits.advance(pause - 1s);
        attempt();
        EXPECT_EQ(helper_runs(), runs);
        waits.advance(1s);
        attempt();
        EXPECT_EQ(helper_runs(), ++runs);
    }
    EXPECT_NE(log_text().find("game_link steam refused the connection; next helper run in 240 s"),
              std::string::npos);
    // No library folder stays behind from any of them.
    for (auto const& entry : std::filesystem::directory_iterator(dir))
        EXPECT_FALSE(entry.path().filename().string().starts_with("game-sdk-")) << entry.path();

    // Steam closed and opened again is asked at once.
    std::filesystem::remove_all(proc->root() / "800");
    attempt();
    proc->add(800, "steam", "/home/u/.steam/steam");
    attempt();
    EXPECT_EQ(helper_runs(), ++runs);
    // Refused again, and restarted during the pause: the page's look that
    // finds it closed is enough.
    attempt();
    EXPECT_EQ(helper_runs(), runs);
    std::filesystem::remove_all(proc->root() / "800");
    EXPECT_EQ(json::to_string(ok("game_link_preflight")), R"({"gameRunning":false,"steamRunning":false})");
    proc->add(800, "steam", "/home/u/.steam/steam");
    attempt();
    EXPECT_EQ(helper_runs(), ++runs);
    // Once Steam answers, the pause is over.
    stub("log=" + stub_log.string() + "\n");
    waits.advance(15s);
    ok("game_link_start");
    auto linked = until_idle();
    EXPECT_EQ(state_of(linked), "linked");
    auto const* left = linked.find("steamRetryInMs");
    ASSERT_NE(left, nullptr) << json::to_string(linked);
    EXPECT_TRUE(left->is_null());
}

TEST_F(GameLinkCommands, ARequestThatACancelUnlinkOrSignOutAbandonsIsLoggedAsCancelled) {
    struct Case {
        std::string name;
        std::string hold_path;
        std::string how;
        std::string line;
    };
    Case const cases[] = {
        {"cancel", "/api/v2/game/health", "cancel", "game_link preflight: health cancelled"},
        {"unlink", "/api/v2/game/health", "unlink", "game_link preflight: health cancelled"},
        {"sign-out", "/api/v2/game/health", "sign-out", "game_link preflight: health cancelled"},
        {"sign-out at the intent", "/api/v2/game/link-intent", "sign-out",
         "game_link backend begin_link cancelled"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(dir / "tarnockroost.log");
        auto rule = service.fault(R"({"path":")" + c.hold_path + R"(","hold":true})");
        ok("game_link_start");
        ASSERT_TRUE(service.wait_held(rule));
        if (c.how == "cancel")
            ok("game_link_cancel");
        else if (c.how == "unlink")
            ok("game_link_unlink", R"({"confirmed":true})");
        else
            sign_out();
        until_idle();
        auto log = log_text();
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
        EXPECT_EQ(log.find(" failed"), std::string::npos) << log;
        service.control(http::Method::Post, "/__control/release");
        service.clear();
        if (c.how == "sign-out")
            sign_in();
    }
}

// The link request may already be at the service when the account leaves:
// the removal goes out only after its answer, so it cannot be overtaken.
TEST_F(GameLinkCommands, ASignOutOrUnlinkDuringTheLinkRequestLeavesNoLinkOnTheService) {
    for (std::string const how : {"sign-out", "unlink"}) {
        SCOPED_TRACE(how);
        auto rule = hold_the_link_request();
        ASSERT_FALSE(rule.empty());
        std::future<RemoteCleanup> cleanup;
        std::optional<HeadlessShell::CallId> unlink;
        if (how == "sign-out") {
            sign_out();
            cleanup = std::async(std::launch::async, [this] { return sign_out_unlink(); });
        } else {
            unlink = shell.invoke("game_link_unlink", R"({"confirmed":true})");
        }
        auto removal_done = [&] {
            return unlink ? shell.reply(*unlink).has_value()
                          : cleanup.wait_for(0s) == std::future_status::ready;
        };
        // Either the removal is through while the link request is still held,
        // or the flow waits for that request's answer.
        until(
            [&] {
                return removal_done() ||
                       log_text().find("waiting for the service's answer") != std::string::npos;
            },
            "neither the removal ended nor the flow waited");
        service.control(http::Method::Post, "/__control/faults/" + rule + "/release");
        if (unlink) {
            auto reply = shell.wait_reply(*unlink, 60s);
            ASSERT_TRUE(reply);
            EXPECT_EQ(reply->kind, ReplyKind::Resolve) << reply->body;
            EXPECT_EQ(state_of(json::parse(reply->body).value_or(json::Value{})), "idle");
        } else {
            EXPECT_EQ(cleanup.get(), RemoteCleanup::Done);
            EXPECT_FALSE(marker_pending());
        }
        until_idle();
        EXPECT_EQ(sent("DELETE", "/api/v2/game/link"), 1u);
        EXPECT_FALSE(linked_on_service());
        EXPECT_NE(log_text().find("game_link ended: Cancelled"), std::string::npos) << log_text();
        if (how == "sign-out") {
            sign_in();
        } else {
            // A card mounted afresh reads the account from the service.
            EXPECT_EQ(ok("game_account_me").find("data")->find("linked")->as_bool(), false);
        }
    }
}

// The link request outlasts the unlink's bound: the unlink says at once that
// the removal is pending, the status says so until it is done, and the
// removal goes out as soon as the late answer is in, not at the next start.
TEST_F(GameLinkCommands, ARemovalPastItsBoundIsPendingAndFollowsTheLateAnswer) {
    runtime->env.link_settle_bound = 50ms;
    auto pending_of = [](json::Value const& view) {
        auto const* pending = view.find("unlinkPending");
        return pending && pending->is_bool() && pending->as_bool();
    };
    for (std::string const how : {"sign-out", "unlink"}) {
        SCOPED_TRACE(how);
        auto rule = hold_the_link_request();
        ASSERT_FALSE(rule.empty());
        if (how == "sign-out") {
            sign_out();
            EXPECT_EQ(sign_out_unlink(50ms), RemoteCleanup::Pending);
        } else {
            auto answer = ok("game_link_unlink", R"({"confirmed":true})");
            EXPECT_EQ(state_of(answer), "idle");
            EXPECT_TRUE(pending_of(answer)) << json::to_string(answer);
        }
        EXPECT_TRUE(marker_pending());
        EXPECT_TRUE(pending_of(status()));
        EXPECT_EQ(sent("DELETE", "/api/v2/game/link"), 0u) << "nothing overtakes the link request";

        service.control(http::Method::Post, "/__control/faults/" + rule + "/release");
        status_until([&](json::Value const& v) {
            auto const* busy = v.find("busy");
            return !pending_of(v) && busy && !busy->as_bool();
        });
        EXPECT_FALSE(linked_on_service());
        EXPECT_FALSE(marker_pending());
        EXPECT_EQ(sent("DELETE", "/api/v2/game/link"), 1u);
        if (how == "sign-out")
            sign_in();
        else
            EXPECT_EQ(ok("game_account_me").find("data")->find("linked")->as_bool(), false);
    }
}

// A link request that ends without a usable answer may still have bound the
// account, or bind it after the removal that follows it: that removal stays
// pending, and the next sign-in removes the link for good.
TEST_F(GameLinkCommands, ALinkRequestLeftUnansweredKeepsTheRemovalPendingUntilTheNextSignIn) {
    runtime->env.link_settle_bound = 50ms;
    for (std::string const how : {"sign-out", "unlink"}) {
        SCOPED_TRACE(how);
        service.clear();
        std::filesystem::remove(dir / "tarnockroost.log");
        // Held, then failed as a service that could not answer fails: the
        // program cannot tell whether the link was made.
        auto rule = service.fault(R"({"method":"POST","path":"/api/v2/game/link","hold":true,"status":503})");
        ok("game_link_start");
        ASSERT_TRUE(service.wait_held(rule));
        if (how == "sign-out") {
            sign_out();
            EXPECT_EQ(sign_out_unlink(50ms), RemoteCleanup::Pending);
        } else {
            EXPECT_EQ(state_of(ok("game_link_unlink", R"({"confirmed":true})")), "idle");
        }
        service.control(http::Method::Post, "/__control/faults/" + rule + "/release");
        until([&] { return sent("DELETE", "/api/v2/game/link") == 1; }, "the removal never followed");
        until_idle();
        EXPECT_NE(log_text().find("game_link backend link ended unanswered"), std::string::npos)
            << log_text();
        EXPECT_TRUE(marker_pending());

        if (how == "unlink")
            sign_out();
        sign_in();
        ASSERT_TRUE(game_link_resume_pending_unlink(desktop, runtime, game_link_unlink_options(*runtime)));
        until([&] { return !marker_pending(); }, "the pending unlink was never finished");
        // The removal clears its marker a moment before it stops being busy,
        // and the next round starts a link.
        until_idle();
        EXPECT_FALSE(linked_on_service());
        EXPECT_EQ(sent("DELETE", "/api/v2/game/link"), 2u);
    }
}

// The unlink's intent is on disk while it still waits for the link request,
// so that a program that ends there (killed, or the window closed) leaves
// the removal to the next start. Here the ended run never gets its DELETE
// through, and the link request lands after all.
TEST_F(GameLinkCommands, AnUnlinkThatTheProgramDoesNotOutliveIsFinishedByTheNextStart) {
    runtime->env.link_settle_bound = 60s;
    auto rule = hold_the_link_request();
    ASSERT_FALSE(rule.empty());
    service.fault(R"({"method":"DELETE","path":"/api/v2/game/link","status":503})");
    auto const unlink = shell.invoke("game_link_unlink", R"({"confirmed":true})");
    until([&] { return marker_pending(); }, "no intent on disk while the unlink waits");
    EXPECT_FALSE(shell.reply(unlink).has_value()) << "the unlink still waits for the link request";
    service.control(http::Method::Post, "/__control/faults/" + rule + "/release");
    ASSERT_TRUE(shell.wait_reply(unlink, 60s));
    until_idle();
    ASSERT_TRUE(linked_on_service());
    ASSERT_TRUE(marker_pending());

    // The next start: a new runtime over the same folder. Its removal is
    // held at the service, so that the status is read while it is pending.
    auto removal = service.fault(R"({"method":"DELETE","path":"/api/v2/game/link","hold":true})");
    auto next = std::make_shared<GameLinkRuntime>();
    configure(*next);
    ASSERT_TRUE(game_link_resume_pending_unlink(desktop, next, game_link_unlink_options(*next)));
    ASSERT_TRUE(service.wait_held(removal));
    EXPECT_TRUE(game_link_status_read(*next)->unlink_pending);
    EXPECT_TRUE(marker_pending());
    service.control(http::Method::Post, "/__control/faults/" + removal + "/release");
    until([&] { return !marker_pending(); }, "the next start never finished the removal");
    EXPECT_FALSE(linked_on_service());
    until([&] { return !next->unlinking.load(); }, "the removal never ended");
    EXPECT_FALSE(game_link_status_read(*next)->unlink_pending);
}

// A run that ended during a sign-out's wait leaves only its marker: signed
// out, the status says the removal is pending, so that the page can say it
// is done at the next sign-in, which then does it.
TEST_F(GameLinkCommands, AMarkerLeftByAnEndedRunIsShownAsPendingUntilTheNextSignIn) {
    ASSERT_TRUE(pending_unlink_marker_write(dir, kOwner));
    sign_out();
    auto signed_out = status();
    EXPECT_FALSE(signed_out.find("signedIn")->as_bool());
    ASSERT_TRUE(signed_out.find("unlinkPending")) << json::to_string(signed_out);
    EXPECT_TRUE(signed_out.find("unlinkPending")->as_bool());

    sign_in();
    status_until([](json::Value const& v) {
        auto const* pending = v.find("unlinkPending");
        return pending && pending->is_bool() && !pending->as_bool();
    });
    EXPECT_FALSE(marker_pending());
    EXPECT_EQ(sent("DELETE", "/api/v2/game/link"), 1u);
}

TEST_F(GameLinkCommands, AThrottledQueueKeepsItsFileAndARefusedTicketReentersKeepingSince) {
    game_control(R"({"queue":{"position":4,"etaMs":40000,"pollMs":15000,"admitAfter":3}})");
    ok("game_link_start");
    auto first = until_state("queued");
    ASSERT_EQ(state_of(first), "queued");
    auto since = first.find("state")->find("since")->as_number().unsigned_value();
    // A 401 to the ticket check: the place is gone, a new one is taken with the old start.
    game_control(R"({"plans":[{"path":"/v1/loginqueue/checkticketv1","status":401}]})");
    auto entries = sent("POST", "/v1/loginqueue/getinqueuev1");
    pass_wait(15s);
    status_until(
        [&](json::Value const&) { return sent("POST", "/v1/loginqueue/getinqueuev1") == entries + 1; });
    auto again = until_state("queued");
    ASSERT_EQ(state_of(again), "queued");
    EXPECT_EQ(again.find("state")->find("since")->as_number().unsigned_value(), since);
    EXPECT_NE(read_all(queue_file()).find(std::to_string(since)), std::string::npos);

    // Throttled with the place held: the attempt fails and the place survives.
    game_control(R"({"plans":[{"path":"/v1/loginqueue/checkticketv1","status":429},)"
                 R"({"path":"/v1/loginqueue/getinqueuev1","status":429}]})");
    pass_wait(15s);
    // The throttled check waits 60 s and asks again; then the re-entry is refused too.
    status_until([&](json::Value const&) { return sent("POST", "/v1/loginqueue/checkticketv1") >= 2; });
    game_control(R"({"plans":[{"path":"/v1/loginqueue/checkticketv1","status":404}]})");
    pass_wait(60s);
    pass_wait(15s);
    pass_wait(60s);
    auto ended = until_idle();
    EXPECT_EQ(text_of(*ended.find("state"), "code"), "rate_limited");
    EXPECT_TRUE(std::filesystem::exists(queue_file()));
}

TEST_F(GameLinkCommands, APlaceHeldForADayExpiresAndItsFileGoes) {
    game_control(R"({"queue":{"position":6,"etaMs":60000,"pollMs":15000,"admitAfter":5}})");
    ok("game_link_start");
    until_state("queued");
    ASSERT_TRUE(std::filesystem::exists(queue_file()));
    // The day passes while the flow waits for its next check, not before
    // it has begun to wait.
    until_paused();
    auto checks = sent("POST", "/v1/loginqueue/checkticketv1");
    wall.advance(std::chrono::hours(24));
    pass_wait(15s);
    auto ended = until_idle();
    ASSERT_EQ(state_of(ended), "error");
    EXPECT_EQ(text_of(*ended.find("state"), "code"), "queue_expired");
    EXPECT_EQ(text_of(*ended.find("state"), "message"), "The queue resume window expired. Connect again.");
    EXPECT_FALSE(std::filesystem::exists(queue_file()));
    // The expired place is not asked about again.
    EXPECT_EQ(sent("POST", "/v1/loginqueue/checkticketv1"), checks);
}

TEST_F(GameLinkCommands, ACancelAtAnyAwaitedStepEndsItAndNothingMoreIsSent) {
    struct Case {
        std::string name;
        std::string hold_path;
    };
    Case const cases[] = {
        {"health", "/api/v2/game/health"},
        {"backend info", "/v1/info"},
        {"queue entry", "/v1/loginqueue/getinqueuev1"},
        {"ticket check", "/v1/loginqueue/checkticketv1"},
        {"authentication", "/v1/account/authenticateorcreatev2"},
        {"queue wait", ""},
        // The Steam helper, stuck waiting for Steam's answer.
        {"steam ticket", "steam"},
    };
    game_control(R"({"queue":{"position":3,"etaMs":30000,"pollMs":15000,"admitAfter":1}})");
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        service.clear();
        bool const steam = c.hold_path == "steam";
        bool const after_queue = c.hold_path == "/v1/loginqueue/checkticketv1" ||
                                 c.hold_path == "/v1/account/authenticateorcreatev2";
        std::string rule;
        if (steam)
            stub("hang=callback\nlog=" + (dir / "stub.log").string() + "\n");
        else if (!c.hold_path.empty())
            rule = service.fault(R"({"path":")" + c.hold_path + R"(","hold":true})");
        ok("game_link_start");
        if (after_queue)
            pass_wait(15s);
        if (steam) {
            auto deadline = std::chrono::steady_clock::now() + 60s;
            while (read_all(dir / "stub.log").find("ticket") == std::string::npos) {
                ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "Steam was never asked";
                std::this_thread::sleep_for(5ms);
            }
        } else if (!rule.empty()) {
            ASSERT_TRUE(service.wait_held(rule));
        } else {
            ASSERT_TRUE(waits.wait_for_sleepers(1, 60s));
        }
        auto requests_before = service.requests("", "").size();
        auto cancelled = ok("game_link_cancel");
        EXPECT_EQ(state_of(cancelled), "idle");
        until_idle();
        EXPECT_FALSE(std::filesystem::exists(queue_file()));
        service.control(http::Method::Post, "/__control/release");
        std::this_thread::sleep_for(100ms);
        auto after = service.requests("", "");
        // Only the status polls' nothing: no request of the link reached the service afterwards.
        EXPECT_EQ(after.size(), requests_before) << json::to_string(json::Value(after));
        EXPECT_EQ(state_of(status()), "idle");
        if (steam)
            stub("\n");
    }
}

TEST_F(GameLinkCommands, ACancelWhileTheLinkIsSubmittedIsRefusedAndChangesNothing) {
    for (auto const* path : {"/api/v2/game/link-intent", "/api/v2/game/link"}) {
        SCOPED_TRACE(path);
        service.clear();
        (void)call("game_link_unlink", R"({"confirmed":true})");
        until_idle();
        auto rule = service.fault(fmt::format(R"({{"path":"{}","hold":true}})", path));
        ok("game_link_start");
        ASSERT_TRUE(service.wait_held(rule));
        // The authentication spent the queue's pass: its token is gone from disk.
        EXPECT_FALSE(std::filesystem::exists(queue_file()));
        auto [code, message] = refused("game_link_cancel");
        EXPECT_EQ(code, "finishing");
        EXPECT_EQ(message, "The connection is being submitted. Use Unlink to remove the connection.");
        EXPECT_EQ(state_of(status()), "linking");
        service.control(http::Method::Post, "/__control/release");
        EXPECT_EQ(state_of(until_idle()), "linked");
    }
}

TEST_F(GameLinkCommands, AnAnswerThatArrivesAfterSignOutSendsNothingFurther) {
    auto rule = service.fault(R"({"path":"/v1/account/authenticateorcreatev2","hold":true})");
    ok("game_link_start");
    ASSERT_TRUE(service.wait_held(rule));
    sign_out();
    auto view = status_until([](json::Value const& v) { return !v.find("busy")->as_bool(); });
    EXPECT_EQ(view.find("signedIn")->as_bool(), false);
    service.control(http::Method::Post, "/__control/release");
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(sent("POST", "/api/v2/game/link-intent"), 0u);
    EXPECT_NE(log_text().find("game_link ended: Cancelled"), std::string::npos);
}

TEST_F(GameLinkCommands, UnlinkCancelsARunningAttempt) {
    game_control(R"({"queue":{"position":3,"etaMs":30000,"pollMs":15000,"admitAfter":5}})");
    ok("game_link_start");
    until_state("queued");
    EXPECT_EQ(refused("game_link_unlink", R"({"confirmed":false})").first, "confirmation_required");
    auto unlinked = ok("game_link_unlink", R"({"confirmed":true})");
    EXPECT_EQ(state_of(unlinked), "idle");
    until_idle();
    EXPECT_FALSE(std::filesystem::exists(queue_file()));
    EXPECT_EQ(sent("DELETE", "/api/v2/game/link"), 1u);
}

TEST_F(GameLinkCommands, StartCancelAndStatusAnswers) {
    sign_out();
    auto signed_out = refused("game_link_start");
    EXPECT_EQ(signed_out.first, "signed_out");
    EXPECT_EQ(signed_out.second, "Sign in to TARNOCK ROOST with Steam first.");
    sign_in();
    // A cancel with nothing running answers the status unchanged.
    auto before = status();
    EXPECT_EQ(json::to_string(ok("game_link_cancel")), json::to_string(before));
    auto rule = service.fault(R"({"path":"/v1/info","hold":true})");
    ok("game_link_start");
    ASSERT_TRUE(service.wait_held(rule));
    EXPECT_EQ(refused("game_link_start").first, "busy");
    ok("game_link_cancel");
    service.control(http::Method::Post, "/__control/release");
    until_idle();
    // Preflight sees the fake /proc.
    auto preflight = ok("game_link_preflight");
    EXPECT_EQ(json::to_string(preflight), R"({"gameRunning":false,"steamRunning":true})");
}

TEST_F(GameLinkCommands, AccountViewsRecordTheLinkStateInRequestOrder) {
    ok("game_link_start");
    until_state("linked");
    until_idle();
    // Of two held reads, the newer one's view is recorded; the older answers superseded.
    auto rule = service.fault(R"({"path":"/api/v2/game/me","hold":true,"times":1})");
    auto older = shell.invoke("game_account_me");
    ASSERT_TRUE(service.wait_held(rule));
    game_control(R"({"relink":{")" + std::string(kOwner) + R"(":true}})");
    auto synced = call("game_account_sync");
    EXPECT_EQ(synced.kind, ReplyKind::RejectJson);
    EXPECT_NE(synced.body.find("needs_relink"), std::string::npos);
    EXPECT_EQ(state_of(status()), "needsRelink");
    service.control(http::Method::Post, "/__control/release");
    auto late = shell.wait_reply(older, 30s);
    ASSERT_TRUE(late);
    EXPECT_EQ(late->kind, ReplyKind::RejectJson);
    EXPECT_NE(late->body.find("superseded"), std::string::npos);
    EXPECT_EQ(state_of(status()), "needsRelink");
    // The envelope numbers every call.
    game_control(R"({"relink":{")" + std::string(kOwner) + R"(":false}})");
    auto me = ok("game_account_me");
    EXPECT_GT(me.find("requestId")->as_number().unsigned_value(), 2u);
    EXPECT_EQ(me.find("accountGeneration")->as_number().unsigned_value(), generation);
    EXPECT_EQ(state_of(status()), "linked");
}

// The display name is the game account's, chosen by whoever holds it.
TEST_F(GameLinkCommands, ADisplayNameWithALineBreakCannotForgeALogLine) {
    // (JSON text: the name holds a real line feed.)
    token = service.new_token(kOwner, R"(Eve\n[1797000000000] game_link forged line)");
    sign_in();
    ok("game_link_start");
    auto linked = until_state("linked");
    ASSERT_EQ(state_of(linked), "linked");
    EXPECT_EQ(text_of(*linked.find("state"), "displayName"), "Eve\n[1797000000000] game_link forged line");
    until_idle();
    auto const log = log_text();
    EXPECT_NE(log.find("] game_link linked display=Eve\\n[1797000000000] game_link forged line\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("\n[1797000000000]"), std::string::npos) << log;
}

TEST_F(GameLinkCommands, TheServerListOfARegion) {
    auto listed = ok("game_servers", R"({"region":"na-central"})");
    auto const& data = *listed.find("data");
    EXPECT_EQ(text_of(data, "region"), "na-central");
    auto const& rows = data.find("servers")->as_array();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0].as_object().members().size(), 16u);
    EXPECT_EQ(rows[0].as_object().members()[0].key, "cl");
    EXPECT_EQ(refused("game_servers", R"({"region":"eu west"})").first, "unavailable");
    EXPECT_EQ(sent("GET", "/api/v2/game/servers"), 1u);
    game_control(R"({"plans":[{"path":"/api/v2/game/servers","status":429}]})");
    EXPECT_EQ(refused("game_servers", R"({"region":"na-central"})").first, "rate_limited");
    sign_out();
    EXPECT_EQ(refused("game_servers", R"({"region":"bad region"})").first, "signed_out");
}

} // namespace
} // namespace roost
