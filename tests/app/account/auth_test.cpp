// The sign-in commands end to end against the stand-in web service: a
// scripted browser (curl following the service's redirect) brings the token
// back to the loopback listener, and the pages get their views in order.
// Refresh after a restart, the service's refusals, overlapping attempts and
// the three outcomes of the sign-out's remote clean-up.

#include "app/account/auth.hpp"
#include "app/dispatcher.hpp"
#include "app/events.hpp"
#include "app/game_link/game_link_marker.hpp"
#include "app/game_link/game_link_runtime.hpp"
#include "app/links/handoff.hpp"
#include "app/social/social_refresh.hpp"
#include "app/social/social_state.hpp"
#include "base/helpers/raw_file.hpp"
#include "base/http.hpp"
#include "base/json_decode.hpp"
#include "base/text.hpp"
#include "desktop-core/service_account.hpp"
#include "shell/headless_shell.hpp"
#include "support/dev_service_control.hpp"
#include "support/time_scale.hpp"
#include "tests/app/env_guard.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace roost {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr char const* kDeveloper = "76561190000000001";

using Service = test::SharedDevService;

// Plays the user's browser: follows the service's redirect back to the
// listener. With `manual`, the test sends it on its way itself.
class ScriptedBrowser {
public:
    bool manual = false;

    void open(std::string_view url) {
        std::lock_guard lock(m_mutex);
        m_urls.emplace_back(url);
        if (!manual)
            follow_locked(m_urls.back());
    }
    // Follows the n-th address it was given (0 first).
    void follow(std::size_t n) {
        std::lock_guard lock(m_mutex);
        follow_locked(m_urls.at(n));
    }
    std::size_t opened() {
        std::lock_guard lock(m_mutex);
        return m_urls.size();
    }
    std::string url(std::size_t n) {
        std::lock_guard lock(m_mutex);
        return m_urls.at(n);
    }
    bool wait_opened(std::size_t count) {
        auto deadline = std::chrono::steady_clock::now() + 20s;
        while (opened() < count) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(2ms);
        }
        return true;
    }
    ~ScriptedBrowser() {
        for (pid_t pid : m_children) {
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
    }

private:
    void follow_locked(std::string const& url) {
        std::vector<std::string> args = {"curl", "--silent", "--location", "--max-time",
                                         "20",   "--output", "/dev/null",  url};
        std::vector<char*> argv;
        for (auto& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) == 0)
            m_children.push_back(pid);
    }

    std::mutex m_mutex;
    std::vector<std::string> m_urls;
    std::vector<pid_t> m_children;
};

using test::read_raw;

// The listener's port and the state of a login URL's return address
// ("http://127.0.0.1:<port>?state=<state>").
struct ReturnAddress {
    std::uint16_t port = 0;
    std::string state;
};

std::optional<ReturnAddress> return_address_of(std::string_view login_url) {
    auto to = form_query_value(login_url.substr(login_url.find('?') + 1), "to");
    constexpr std::string_view root = "http://127.0.0.1:";
    if (!to || !to->starts_with(root))
        return std::nullopt;
    auto question = to->find("?state=");
    if (question == std::string::npos)
        return std::nullopt;
    ReturnAddress out;
    out.port = static_cast<std::uint16_t>(std::stoi(to->substr(root.size(), question - root.size())));
    out.state = to->substr(question + 7);
    return out;
}

// One GET to the sign-in listener as any local process could send it; answers
// what came back (empty when nothing did within 20 s).
std::string get_from_listener(std::uint16_t port, std::string const& target) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval limit{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        std::string const request =
            "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
        (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        char buffer[512];
        ssize_t n = 0;
        while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
            answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return answer;
}

void write_all(fs::path const& path, std::string const& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// One run of the program: its desktop state, shell and commands. A second
// instance over the same folders is a restart.
struct App {
    HeadlessShell shell;
    AsyncRuntime runtime{AsyncRuntime::Sizes{3, 1}};
    Dispatcher dispatcher{runtime, DispatcherOptions{}};
    std::shared_ptr<DesktopState> desktop;
    std::shared_ptr<AuthServices> services = std::make_shared<AuthServices>();

    App(std::string const& base, ScriptedBrowser& browser, fs::path const& data_dir,
        SocialStateOptions social_options = {}) {
        DesktopStartInput input;
        input.client_id = "authTest01";
        input.service_base = base;
        auto made = DesktopState::create(input);
        EXPECT_TRUE(made) << (made ? "" : made.error().message);
        desktop = std::shared_ptr<DesktopState>(std::move(*made));
        shell.manage(desktop);
        auto social = social_state_new(std::move(social_options));
        EXPECT_TRUE(social);
        shell.manage(std::move(*social));
        shell.manage(std::make_shared<GameLinkRuntime>());
        services->protector = user_session_protector();
        // The scripted browser is a browser the opener handed the address
        // to: the opener's verdict never turns to failure.
        services->open_in_browser = [&browser](std::string_view url) -> BrowserVerdict {
            browser.open(url);
            return [] { return std::optional<bool>(); };
        };
        services->unlink_bound = 300ms;
        services->data_dir = data_dir;
        services->peers = default_auth_peers();
        shell.manage(services);
        shell.set_invoke_handler(dispatcher.invoke_handler());
        register_auth_commands(dispatcher);
    }
    ~App() {
        stop_social_refresh_task(shell);
        runtime.join();
    }

    HeadlessShell::Reply call(std::string const& command) { return wait(shell.invoke(command)); }
    HeadlessShell::Reply wait(HeadlessShell::CallId id) {
        auto reply = shell.wait_reply(id, 40s);
        EXPECT_TRUE(reply) << "no answer in time";
        return reply ? *reply : HeadlessShell::Reply{ReplyKind::RejectText, "timeout"};
    }
    // The names of the events sent so far, only those in `wanted`.
    std::vector<std::string> event_order(std::vector<std::string_view> wanted) const {
        std::vector<std::string> out;
        for (auto const& event : shell.events())
            if (std::find(wanted.begin(), wanted.end(), event.event) != wanted.end())
                out.push_back(event.event);
        return out;
    }
    std::optional<std::string> token() {
        auto core = MUST(desktop->lock_desktop_core());
        return core->session_token;
    }
};

std::vector<std::string> const kAccountViews = {"roost://session", "roost://builder", "roost://library",
                                                "roost://room"};
std::vector<std::string_view> const kAllViews = {event_names::kSession, event_names::kBuilder,
                                                 event_names::kLibrary, event_names::kRoom,
                                                 event_names::kSocial,  event_names::kLfg};

class AuthCommands : public ::testing::Test {
protected:
    Service& service = Service::get();
    testing::TempDir store;
    testing::TempDir config;
    testing::TempDir markers;
    testing::EnvGuard env;
    ScriptedBrowser browser;
    std::unique_ptr<App> app;

    void SetUp() override {
        ASSERT_TRUE(service.ok()) << service.error();
        service.control(http::Method::Delete, "/__control/faults");
        service.control(http::Method::Delete, "/__control/requests");
        env.set("BASTION_DATA_DIR", store.path().string());
        env.set("XDG_CONFIG_HOME", config.path().string());
        env.unset("APPDATA");
        env.unset("LOCALAPPDATA");
        start();
    }
    void TearDown() override {
        service.control(http::Method::Delete, "/__control/faults");
        service.control(http::Method::Delete, "/__control/clock");
        service.control(http::Method::Delete, "/__control/signin");
        app.reset();
    }

    void start(SocialStateOptions social_options = {}) {
        app.reset();
        app = std::make_unique<App>(service.base(), browser, markers.path(), std::move(social_options));
    }

    fs::path guest(std::string_view name) const { return store.path() / "guest" / name; }
    fs::path key_file() const { return config.path() / "TarnockRoost" / "session.key"; }

    void sign_in() {
        auto reply = app->call("roost_auth_begin");
        ASSERT_EQ(reply.kind, ReplyKind::Resolve) << reply.body;
        app->shell.clear_events();
    }
};

// The desktop's own opener, a stand-in xdg-open on PATH that stays running,
// as xdg-open does while the browser it started is open, until the test
// writes into its pipe; then it fails as xdg-open fails without a browser.
TEST_F(AuthCommands, TheListenerServesWhileTheOpenerRunsAndALateFailureStillEndsTheSignIn) {
    fs::path const bin = markers.path() / "bin";
    fs::create_directories(bin);
    fs::path const pipe = bin / "release";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    std::ofstream(bin / "xdg-open")
        << "#!/bin/sh\nprintf '%s' \"$1\" > \"$0.url.tmp\"\nmv \"$0.url.tmp\" \"$0.url\"\n"
        << "read line < '" << pipe.string() << "'\nexit 3\n";
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    env.set("PATH", bin.string() + ":/usr/bin:/bin");
    app->services->open_in_browser = default_auth_services()->open_in_browser;

    auto const call = app->shell.invoke("roost_auth_begin");
    fs::path const url_file = bin / "xdg-open.url";
    auto const watchdog = std::chrono::steady_clock::now() + 20s;
    while (!fs::exists(url_file) && std::chrono::steady_clock::now() < watchdog)
        std::this_thread::sleep_for(2ms);
    std::ifstream in(url_file);
    auto back = return_address_of(std::string(std::istreambuf_iterator<char>(in), {}));
    ASSERT_TRUE(back);
    // The listener already answers while the opener runs...
    EXPECT_TRUE(get_from_listener(back->port, "/favicon.ico").starts_with("HTTP/1.1 404"));
    // ...and the opener's failure, however late, is the sign-in's answer.
    std::ofstream(pipe) << "go\n";
    auto reply = app->wait(call);
    EXPECT_EQ(reply.kind, ReplyKind::RejectJson);
    EXPECT_NE(reply.body.find("\"auth_browser\""), std::string::npos) << reply.body;
    EXPECT_FALSE(app->token());
    // A sign-in still waiting for a callback that never comes is ended by a
    // sign-out, so the program stops without waiting out its deadline.
    if (reply.kind == ReplyKind::RejectText)
        (void)app->call("roost_auth_sign_out");
}

TEST_F(AuthCommands, BeginSignsInThroughTheBrowserAndSendsTheViewsInOrder) {
    auto reply = app->call("roost_auth_begin");
    ASSERT_EQ(reply.kind, ReplyKind::Resolve) << reply.body;
    EXPECT_EQ(reply.body, R"({"signedIn":true,"accountGeneration":2,"account":{"id":")" +
                              std::string(kDeveloper) +
                              R"(","name":"Roost Developer","avatarUrl":null,"expiresAt":)" +
                              reply.body.substr(reply.body.rfind(':') + 1));
    EXPECT_EQ(browser.opened(), 1u);

    // The social state follows the new account before the session view goes out.
    auto order = app->event_order(kAllViews);
    std::vector<std::string> account_views;
    for (auto const& name : order)
        if (name != "roost://social" && name != "roost://lfg")
            account_views.push_back(name);
    EXPECT_EQ(account_views, kAccountViews);
    ASSERT_FALSE(order.empty());
    EXPECT_EQ(order.front(), "roost://social");
    EXPECT_EQ(app->shell.events_named(event_names::kSession).front().payload, reply.body);
    // The new account starts on a fresh draft.
    auto builder =
        json::decode_text<json::Value>(app->shell.events_named(event_names::kBuilder).front().payload);
    ASSERT_TRUE(builder);
    ASSERT_TRUE(builder->find("status"));
    EXPECT_EQ(builder->find("status")->as_string(), "Private draft \u00b7 not yet saved");
    EXPECT_FALSE(builder->find("dirty")->as_bool());

    // The token is held by the core (the squad-link preview reads it there)
    // and saved sealed: its bytes are nowhere in the file.
    auto token = app->token();
    ASSERT_TRUE(token);
    auto preview_token = desktop_account_source(app->desktop)->account_session_token();
    ASSERT_TRUE(preview_token);
    EXPECT_EQ(*preview_token, token);
    std::string const sealed = read_raw(guest("desktop-session.bin"));
    ASSERT_FALSE(sealed.empty());
    for (auto part : {token->substr(0, token->find('.')), token->substr(token->find('.') + 1)}) {
        if (part.size() >= 4) {
            EXPECT_EQ(sealed.find(part), std::string::npos);
        }
    }

    struct stat key {};
    ASSERT_EQ(::stat(key_file().c_str(), &key), 0);
    EXPECT_EQ(key.st_mode & 0777, 0600u);
}

TEST_F(AuthCommands, OnlyTheCallbackWithTheAttemptsStateSignsIn) {
    // Another account's valid token, as a page that found the port would send it.
    std::string const forged = service.new_token("76561190000000077", "Intruder");
    ASSERT_FALSE(forged.empty());
    browser.manual = true;
    auto begin = app->shell.invoke("roost_auth_begin");
    ASSERT_TRUE(browser.wait_opened(1));
    std::string const login = browser.url(0);
    // The return address is the listener's root with the state its only query.
    EXPECT_TRUE(login.starts_with(service.base() + "/api/auth/steam/login?to=http%3A%2F%2F127.0.0.1%3A"))
        << login;
    EXPECT_EQ(login.find('&'), std::string::npos) << login;
    auto back = return_address_of(login);
    ASSERT_TRUE(back) << login;
    EXPECT_EQ(back->state.size(), 43u);

    std::string wrong = back->state;
    wrong.front() = wrong.front() == 'x' ? 'y' : 'x';
    std::string const refused[] = {
        "/auth/done?steam=" + forged,
        "/auth/done?state=&steam=" + forged,
        "/auth/done?state=" + wrong + "&steam=" + forged,
        "/auth/done?state=" + back->state + "x&steam=" + forged,
        "/auth/done?error=cancelled",
    };
    for (auto const& target : refused) {
        std::string const answer = get_from_listener(back->port, target);
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 404 Not Found\r\n")) << target << "\n" << answer;
    }

    // The flow is still waiting: the real browser's callback signs the user in.
    browser.follow(0);
    auto reply = app->wait(begin);
    ASSERT_EQ(reply.kind, ReplyKind::Resolve) << reply.body;
    EXPECT_NE(reply.body.find(kDeveloper), std::string::npos) << reply.body;
    EXPECT_NE(app->token(), forged);

    // The next attempt has a state of its own; the old one opens nothing.
    auto again = app->shell.invoke("roost_auth_begin");
    ASSERT_TRUE(browser.wait_opened(2));
    auto next = return_address_of(browser.url(1));
    ASSERT_TRUE(next);
    EXPECT_NE(next->state, back->state);
    EXPECT_TRUE(get_from_listener(next->port, "/auth/done?state=" + back->state + "&steam=" + forged)
                    .starts_with("HTTP/1.1 404 Not Found\r\n"));
    browser.follow(1);
    auto second = app->wait(again);
    ASSERT_EQ(second.kind, ReplyKind::Resolve) << second.body;
    EXPECT_NE(second.body.find(kDeveloper), std::string::npos) << second.body;
}

TEST_F(AuthCommands, RestartAndRefreshRestoresTheAccount) {
    sign_in();
    auto token = app->token();
    start();

    auto reply = app->call("roost_auth_refresh");
    ASSERT_EQ(reply.kind, ReplyKind::Resolve) << reply.body;
    EXPECT_NE(reply.body.find(R"("signedIn":true,"accountGeneration":2)"), std::string::npos) << reply.body;
    EXPECT_EQ(app->token(), token);
    // A refresh that switched the account sends the session and the room, no builder or library.
    auto order = app->event_order(
        {event_names::kSession, event_names::kBuilder, event_names::kLibrary, event_names::kRoom});
    EXPECT_EQ(order, (std::vector<std::string>{"roost://session", "roost://room"}));

    // Once more while signed in: same account, same generation, no room publication.
    app->shell.clear_events();
    auto again = app->call("roost_auth_refresh");
    ASSERT_EQ(again.kind, ReplyKind::Resolve) << again.body;
    EXPECT_NE(again.body.find(R"("accountGeneration":2)"), std::string::npos);
    EXPECT_EQ(app->event_order({event_names::kSession, event_names::kRoom}),
              std::vector<std::string>{"roost://session"});
}

TEST_F(AuthCommands, ASavedSessionThatCannotBeOpenedReadsAsNone) {
    sign_in();
    std::string const sealed = read_raw(guest("desktop-session.bin"));
    std::string const key = read_raw(key_file());

    struct Case {
        char const* name;
        std::function<void()> spoil;
    };
    std::vector<Case> const cases = {
        {"another user's key", [&] { write_all(key_file(), std::string(32, '\x42')); }},
        {"one flipped byte",
         [&] {
             std::string changed = sealed;
             changed[changed.size() / 2] ^= 0x01;
             write_all(guest("desktop-session.bin"), changed);
         }},
        {"cut short", [&] { write_all(guest("desktop-session.bin"), sealed.substr(0, sealed.size() - 5)); }},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        write_all(key_file(), key);
        write_all(guest("desktop-session.bin"), sealed);
        c.spoil();
        start();
        service.control(http::Method::Delete, "/__control/requests");
        auto reply = app->call("roost_auth_refresh");
        ASSERT_EQ(reply.kind, ReplyKind::Resolve) << reply.body;
        EXPECT_EQ(reply.body, R"({"signedIn":false,"accountGeneration":1,"account":null})");
        EXPECT_EQ(service.requests("GET", "/api/me").size(), 0u);
    }
}

TEST_F(AuthCommands, RefreshWithNothingSavedChangesNothing) {
    auto reply = app->call("roost_auth_refresh");
    ASSERT_EQ(reply.kind, ReplyKind::Resolve) << reply.body;
    EXPECT_EQ(reply.body, R"({"signedIn":false,"accountGeneration":1,"account":null})");
    EXPECT_FALSE(fs::exists(guest("desktop-session.cleared")));
    EXPECT_TRUE(app->shell.events_named(event_names::kRoom).empty());
}

TEST_F(AuthCommands, RefreshRejectedByTheServiceSignsOut) {
    sign_in();
    service.fault(R"({"path":"/api/me","status":401,"body":"{\"error\":\"unauthorized\"}"})");
    auto reply = app->call("roost_auth_refresh");
    ASSERT_EQ(reply.kind, ReplyKind::RejectJson);
    EXPECT_NE(reply.body.find(R"("code":"unauthorized")"), std::string::npos) << reply.body;
    EXPECT_NE(reply.body.find("Steam session expired. Sign in again."), std::string::npos);

    EXPECT_FALSE(app->token());
    EXPECT_FALSE(fs::exists(guest("desktop-session.bin")));
    EXPECT_TRUE(fs::exists(guest("desktop-session.cleared")));
    auto order = app->event_order(
        {event_names::kSession, event_names::kBuilder, event_names::kLibrary, event_names::kRoom});
    EXPECT_EQ(order, kAccountViews);
    EXPECT_NE(app->shell.events_named(event_names::kSession).front().payload.find(R"("signedIn":false)"),
              std::string::npos);
}

TEST_F(AuthCommands, RefreshThatTheServiceCannotAnswerKeepsTheSession) {
    sign_in();
    auto token = app->token();
    service.fault(R"({"path":"/api/me","status":500})");
    auto reply = app->call("roost_auth_refresh");
    ASSERT_EQ(reply.kind, ReplyKind::RejectJson);
    EXPECT_NE(reply.body.find(R"("code":"auth_service")"), std::string::npos) << reply.body;
    EXPECT_NE(reply.body.find(R"("retryable":true)"), std::string::npos);
    EXPECT_EQ(app->token(), token);
    EXPECT_TRUE(fs::exists(guest("desktop-session.bin")));
    EXPECT_TRUE(app->shell.events().empty());
}

std::int64_t unix_seconds_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The service's request log: sequence number and path of each request the
// client under test sent.
std::vector<std::pair<std::uint64_t, std::string>> logged_requests(Service& service) {
    auto answer = service.control(http::Method::Get, "/__control/requests");
    auto value = json::decode_text<json::Value>(answer.body);
    std::vector<std::pair<std::uint64_t, std::string>> out;
    json::Value const* list = !value ? nullptr : value->is_array() ? &*value : value->find("requests");
    if (list && list->is_array())
        for (auto const& entry : list->as_array())
            out.emplace_back(json::decode_value<std::uint64_t>(*entry.find("seq")).value_or(0),
                             entry.find("path")->as_string());
    return out;
}

// Waits (a watchdog in real time) until the loop has begun `count` sleeps.
bool wait_for_sleeps(ManualMonotonicClock const& clock, std::uint64_t count) {
    auto const deadline = std::chrono::steady_clock::now() + test::scaled(20s);
    while (clock.sleeps_started() < count || clock.sleepers() == 0) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Ten minutes of session, then the laptop sleeps twenty: on waking, the
// social refresh's calls are refused. One more check of the session, then
// the account is signed out for good, the main window is told once, and
// nothing more goes out with the dead token; the next sign-in comes back.
TEST_F(AuthCommands, ASessionTheServiceEndedSignsOutOnceAndTheNextSignInComesBack) {
    ManualWallClock wall{std::chrono::system_clock::now()};
    ManualMonotonicClock monotonic;
    start(SocialStateOptions{.clocks = {.wall = &wall, .monotonic = &monotonic, .sleeper = &monotonic},
                             .session_refused = end_refused_session});
    app->services->monotonic = &monotonic;
    // The loop asks the UI thread which windows are on screen.
    struct UiThread {
        HeadlessShell& shell;
        std::jthread thread{[this] { shell.run(); }};
        ~UiThread() {
            stop_social_refresh_task(shell);
            shell.exit(0);
        }
    } ui{app->shell};
    service.control(http::Method::Post, "/__control/signin",
                    fmt::format(R"({{"exp":{}}})", unix_seconds_now() + 600));
    sign_in();
    start_social_refresh_task(app->shell);
    ASSERT_TRUE(wait_for_sleeps(monotonic, 2));
    ASSERT_FALSE(service.requests("GET", "/api/v2/players").empty());

    service.control(http::Method::Post, "/__control/clock", R"({"offsetMs":1200000})");
    wall.advance(20min);
    monotonic.advance(20min);
    ASSERT_TRUE(app->shell.wait_for_events(event_names::kSession, 1, test::scaled(30s)));
    auto const ended = app->shell.events_named(event_names::kSession).front().payload;
    EXPECT_NE(ended.find(R"("signedIn":false)"), std::string::npos) << ended;
    EXPECT_NE(ended.find(R"("ended":"expired")"), std::string::npos) << ended;
    EXPECT_FALSE(app->token());
    EXPECT_FALSE(fs::exists(guest("desktop-session.bin")));

    // Three more rounds of the loop: not one request.
    auto const sent = logged_requests(service).size();
    for (std::uint64_t round = 1; round <= 3; ++round) {
        auto const sleeps = monotonic.sleeps_started();
        monotonic.advance(15s);
        ASSERT_TRUE(wait_for_sleeps(monotonic, sleeps + 1));
    }
    EXPECT_EQ(logged_requests(service).size(), sent);
    std::size_t told = 0;
    for (auto const& event : app->shell.events_named(event_names::kSession))
        told += event.payload.find(R"("ended")") != std::string::npos;
    EXPECT_EQ(told, 1u);

    // Signing in again brings the refresh back with the new token.
    sign_in();
    auto const before = logged_requests(service).size();
    monotonic.advance(15s);
    ASSERT_TRUE(app->shell.wait_for_events(event_names::kSocial, 1, test::scaled(20s)));
    auto const after = logged_requests(service);
    EXPECT_TRUE(std::any_of(after.begin() + static_cast<std::ptrdiff_t>(before), after.end(),
                            [](auto const& entry) { return entry.second == "/api/v2/players"; }));
    EXPECT_TRUE(app->token());
    EXPECT_TRUE(app->shell.events_named(event_names::kSession).empty());
}

// A computer clock two hours ahead of a ten-minute token: the service's own
// time (its answer's Date) judges the expiry, and the view says what is off.
TEST_F(AuthCommands, AClockHoursAheadSignsInByTheServicesTimeAndSaysSo) {
    ManualWallClock ahead{std::chrono::system_clock::now() + 2h};
    app->services->profile_check.clock = &ahead;
    service.control(http::Method::Post, "/__control/signin",
                    fmt::format(R"({{"exp":{}}})", unix_seconds_now() + 600));
    auto reply = app->call("roost_auth_begin");
    ASSERT_EQ(reply.kind, ReplyKind::Resolve) << reply.body;
    auto view = json::decode_text<json::Value>(reply.body);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->find("clockNotice")->as_string(),
              "Your computer's clock is 2 hours ahead; Roost uses the service's time.");
    auto const offset = json::decode_value<std::int64_t>(*view->find("serviceClockOffsetMs"));
    ASSERT_TRUE(offset);
    EXPECT_NEAR(static_cast<double>(*offset), -7'200'000.0, 3'000.0);

    // After a restart the saved session is judged the same way.
    start();
    app->services->profile_check.clock = &ahead;
    auto refreshed = app->call("roost_auth_refresh");
    ASSERT_EQ(refreshed.kind, ReplyKind::Resolve) << refreshed.body;
    EXPECT_NE(refreshed.body.find(R"("signedIn":true)"), std::string::npos);
    EXPECT_NE(refreshed.body.find("2 hours ahead"), std::string::npos);
}

TEST_F(AuthCommands, OnlyTheNewestOfOverlappingAttemptsTakesEffect) {
    // A sign-in whose browser is slow to come back is overtaken by a sign-out:
    // it answers stale_auth without waiting for the browser, and a browser
    // that comes back later changes nothing.
    browser.manual = true;
    auto begin = app->shell.invoke("roost_auth_begin");
    ASSERT_TRUE(browser.wait_opened(1));
    auto out = app->call("roost_auth_sign_out");
    ASSERT_EQ(out.kind, ReplyKind::Resolve) << out.body;
    auto late = app->wait(begin);
    ASSERT_EQ(late.kind, ReplyKind::RejectJson);
    EXPECT_NE(late.body.find(R"("code":"stale_auth")"), std::string::npos) << late.body;
    browser.follow(0);
    EXPECT_FALSE(app->token());
    EXPECT_FALSE(fs::exists(guest("desktop-session.bin")));

    // Of two sign-ins, the newer one ends the older one's wait at once (it
    // could only be refused), so abandoned sign-ins never pile up on the
    // command workers; the newer one still signs in.
    auto first = app->shell.invoke("roost_auth_begin");
    ASSERT_TRUE(browser.wait_opened(2));
    auto second = app->shell.invoke("roost_auth_begin");
    ASSERT_TRUE(browser.wait_opened(3));
    auto refused = app->wait(first);
    EXPECT_NE(refused.body.find(R"("code":"stale_auth")"), std::string::npos) << refused.body;
    browser.follow(1);
    EXPECT_FALSE(app->token());
    browser.follow(2);
    auto accepted = app->wait(second);
    ASSERT_EQ(accepted.kind, ReplyKind::Resolve) << accepted.body;
    EXPECT_TRUE(app->token());
    auto cleared = app->call("roost_auth_sign_out");
    ASSERT_EQ(cleared.kind, ReplyKind::Resolve) << cleared.body;

    // A refresh checking its token is overtaken by a sign-out: the refresh
    // answers stale_auth and sends the signed-out views.
    browser.manual = false;
    sign_in();
    auto held = service.fault(R"({"path":"/api/me","hold":true})");
    auto refresh = app->shell.invoke("roost_auth_refresh");
    ASSERT_TRUE(service.wait_held(held));
    auto signed_out = app->call("roost_auth_sign_out");
    ASSERT_EQ(signed_out.kind, ReplyKind::Resolve) << signed_out.body;
    app->shell.clear_events();
    service.control(http::Method::Post, "/__control/faults/" + held + "/release");
    auto stale = app->wait(refresh);
    ASSERT_EQ(stale.kind, ReplyKind::RejectJson);
    EXPECT_NE(stale.body.find(R"("code":"stale_auth")"), std::string::npos) << stale.body;
    EXPECT_FALSE(app->token());
    auto order = app->event_order(
        {event_names::kSession, event_names::kBuilder, event_names::kLibrary, event_names::kRoom});
    EXPECT_EQ(order, kAccountViews);
}

TEST_F(AuthCommands, SignOutCleansUpOnTheService) {
    sign_in();
    auto reply = app->call("roost_auth_sign_out");
    ASSERT_EQ(reply.kind, ReplyKind::Resolve) << reply.body;
    EXPECT_EQ(reply.body,
              R"({"signedIn":false,"accountGeneration":3,"account":null,"remoteCleanup":"done"})");
    EXPECT_EQ(service.requests("DELETE", "/api/v2/game/link").size(), 1u);
    EXPECT_FALSE(pending_unlink_marker_read(markers.path(), kDeveloper).value_or(std::nullopt));

    // Session, builder, library and room right after the clear; the social
    // reset; session, builder and library once more at the end.
    auto order = app->event_order(kAllViews);
    std::vector<std::string> head(order.begin(), order.begin() + std::min<std::size_t>(4, order.size()));
    EXPECT_EQ(head, kAccountViews);
    std::vector<std::string> tail(order.end() - std::min<std::size_t>(3, order.size()), order.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"roost://session", "roost://builder", "roost://library"}));
    EXPECT_NE(std::find(order.begin(), order.end(), "roost://social"), order.end());

    // Nobody signed in: nothing to clean up, a new generation all the same.
    service.control(http::Method::Delete, "/__control/requests");
    auto again = app->call("roost_auth_sign_out");
    ASSERT_EQ(again.kind, ReplyKind::Resolve) << again.body;
    EXPECT_EQ(again.body,
              R"({"signedIn":false,"accountGeneration":4,"account":null,"remoteCleanup":"done"})");
    EXPECT_EQ(service.requests("DELETE", "/api/v2/game/link").size(), 0u);
}

// A signs out while its first refresh cycle waits on a held friends answer,
// and C signs in while that sign-out waits on the game-link unlink: the
// service no longer lists A, whose presence went with A's own session before
// that wait began. Neither waits for the other: while A's presence is still
// being removed, the game link's removal is already recorded and asked for.
TEST_F(AuthCommands, AnAccountThatSignsOutIsUnlistedWhateverSignInFollows) {
    constexpr char const* kNext = "76561190000000303";
    service.control(http::Method::Delete, "/__control/social");
    app->services->unlink_bound = test::scaled(30s);
    sign_in();
    // The refresh asks the UI thread which windows are on screen.
    std::jthread ui([shell = &app->shell] { shell->run(); });
    // Whatever fails, the held answers go, the loop stops and the UI thread
    // ends, so that a failure ends the test instead of hanging it.
    std::vector<std::string> held;
    struct Ending {
        Service& service;
        HeadlessShell& shell;
        std::vector<std::string>& held;
        ~Ending() {
            for (auto const& rule : held)
                service.control(http::Method::Post, "/__control/faults/" + rule + "/release");
            stop_social_refresh_task(shell);
            shell.exit(0);
        }
    } const ending{service, app->shell, held};
    auto const friends =
        held.emplace_back(service.fault(R"({"path":"/api/v2/players/friends","hold":true})"));
    start_social_refresh_task(app->shell);
    ASSERT_TRUE(service.wait_held(friends));
    auto online = [&](std::string const& sid) {
        auto world = MUST(
            json::decode_text<json::Value>(service.control(http::Method::Get, "/__control/social").body));
        for (auto const& player : world.find("players")->as_array())
            if (player.find("id")->as_string() == sid)
                return player.find("online")->as_bool();
        return false;
    };
    auto const listed_by = std::chrono::steady_clock::now() + test::scaled(20s);
    while (!online(kDeveloper) && std::chrono::steady_clock::now() < listed_by)
        std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(online(kDeveloper)) << "the first cycle never listed the account";

    auto const unlink =
        held.emplace_back(service.fault(R"({"path":"/api/v2/game/link","method":"DELETE","hold":true})"));
    auto const presence =
        held.emplace_back(service.fault(R"({"path":"/api/v2/presence","method":"DELETE","hold":true})"));
    auto const out = app->shell.invoke("roost_auth_sign_out");
    ASSERT_TRUE(service.wait_held(presence));
    ASSERT_TRUE(service.wait_held(unlink)) << "the unlink waited for the presence";
    // The presence is still held: an end of the program here leaves the
    // removal to the next sign-in.
    EXPECT_TRUE(pending_unlink_marker_read(markers.path(), kDeveloper).value_or(std::nullopt))
        << "the removal is not recorded while the presence goes";
    service.control(http::Method::Post, "/__control/faults/" + presence + "/release");
    // Unlisted before the sign-out waits on the unlink: neither that wait
    // nor an end of the program during it leaves the account listed.
    auto const unlisted_by = std::chrono::steady_clock::now() + test::scaled(20s);
    while (online(kDeveloper) && std::chrono::steady_clock::now() < unlisted_by)
        std::this_thread::sleep_for(5ms);
    EXPECT_FALSE(online(kDeveloper)) << "still listed while the unlink waits";
    service.control(http::Method::Post, "/__control/signin",
                    R"({"sid":")" + std::string(kNext) + R"(","name":"Carla"})");
    auto const next = app->call("roost_auth_begin");
    ASSERT_EQ(next.kind, ReplyKind::Resolve) << next.body;
    service.control(http::Method::Post, "/__control/faults/" + unlink + "/release");
    auto const signed_out = app->wait(out);
    ASSERT_EQ(signed_out.kind, ReplyKind::Resolve) << signed_out.body;
    service.control(http::Method::Post, "/__control/faults/" + friends + "/release");

    auto const removed = service.requests("DELETE", "/api/v2/presence");
    ASSERT_EQ(removed.size(), 1u) << "the presence of the account that left was never removed";
    EXPECT_EQ(removed[0].find("account")->as_string(), kDeveloper);
    EXPECT_FALSE(online(kDeveloper));
}

TEST_F(AuthCommands, SignOutThatTheServiceDoesNotConfirmInTimeIsPending) {
    sign_in();
    auto held = service.fault(R"({"path":"/api/v2/game/link","method":"DELETE","hold":true})");
    auto reply = app->call("roost_auth_sign_out");
    service.control(http::Method::Post, "/__control/faults/" + held + "/release");
    ASSERT_EQ(reply.kind, ReplyKind::Resolve) << reply.body;
    EXPECT_NE(reply.body.find(R"("signedIn":false)"), std::string::npos);
    EXPECT_NE(reply.body.find(R"("remoteCleanup":"pending")"), std::string::npos) << reply.body;
    auto marker = pending_unlink_marker_read(markers.path(), kDeveloper);
    ASSERT_TRUE(marker);
    EXPECT_TRUE(*marker);
}

TEST_F(AuthCommands, SignOutThatCannotRecordTheIntentIsUnrecorded) {
    sign_in();
    // The marker folder lies under a regular file.
    write_all(markers.path() / "not-a-folder", "x");
    app->services->data_dir = markers.path() / "not-a-folder" / "data";
    service.fault(R"({"path":"/api/v2/game/link","method":"DELETE","status":503})");
    auto reply = app->call("roost_auth_sign_out");
    ASSERT_EQ(reply.kind, ReplyKind::Resolve) << reply.body;
    EXPECT_NE(reply.body.find(R"("remoteCleanup":"unrecorded")"), std::string::npos) << reply.body;
    EXPECT_FALSE(app->token());
}

TEST_F(AuthCommands, RefreshAfterASignOutThatLeftTheSessionOnDiskRefuses) {
    sign_in();
    // The saved session cannot be removed.
    fs::remove(guest("desktop-session.bin"));
    fs::create_directories(guest("desktop-session.bin") / "blocker");
    auto out = app->call("roost_auth_sign_out");
    ASSERT_EQ(out.kind, ReplyKind::RejectJson);
    EXPECT_NE(out.body.find(R"("code":"session_write")"), std::string::npos) << out.body;
    EXPECT_FALSE(app->token());

    auto refresh = app->call("roost_auth_refresh");
    ASSERT_EQ(refresh.kind, ReplyKind::RejectJson);
    EXPECT_NE(refresh.body.find(R"("code":"session_cleanup_required")"), std::string::npos) << refresh.body;
}

} // namespace
} // namespace roost
