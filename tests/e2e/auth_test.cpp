// Steam sign-in in the real program under a private X server: the page asks
// for a sign-in, the program hands the login page to the desktop's opener
// (here a script that plays the browser with curl), the stand-in service
// sends it back to the program's loopback listener, and the page hears of the
// new account. Then a restart restores it and a sign-out ends it.

#include "shell/gtk_test_support.hpp"

#define ROOST_DEV_SERVICE_BINARY ROOST_BINARY_DIR "/tools/dev-service/dev-service"
#define ROOST_TEST_CA_DIR ROOST_BINARY_DIR "/test-ca"
#include "base/http.hpp"
#include "base/json_decode.hpp"
#include "e2e/program_run.hpp"
#include "support/dev_service.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <thread>

namespace roost {
namespace {

namespace fs = std::filesystem;

auto* const display = ::testing::AddGlobalTestEnvironment(new test::DisplayEnvironment);

fs::path const app_binary = fs::path(ROOST_BINARY_DIR) / "main" / "tarnockroost";

using AppRun = test::ProgramRun;
using test::capture;

class SignInApp : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(app_binary) || !fs::exists(test::DevServiceProcess::binary()))
            GTEST_SKIP() << "the program or the stand-in service is not built";
        auto started = test::DevServiceProcess::start();
        ASSERT_TRUE(started) << started.error();
        m_service.emplace(std::move(*started));

        fs::create_directories(m_dir / "bin");
        fs::create_directories(m_dir / "config");
        std::string ws_base = m_service->http_base();
        ws_base.replace(0, 4, "ws");
        std::ofstream(m_dir / "data" / "settings.json") << fmt::format(R"({{"wsBase":"{}"}})", ws_base);
        // The desktop's opener: follows the login page's redirect like a browser.
        auto opener = m_dir / "bin" / "xdg-open";
        std::ofstream(opener) << "#!/bin/sh\n"
                                 "curl --silent --location --max-time 20 --output /dev/null \"$1\" &\n";
        fs::permissions(opener, fs::perms::owner_all);
    }
    AppRun run(std::string const& script) {
        return m_folder.run(
            app_binary, script, 90,
            fmt::format("PATH='{0}/bin':\"$PATH\" XDG_CONFIG_HOME='{0}/config' ", m_dir.string()));
    }

    std::optional<test::DevServiceProcess> m_service;
    test::ProgramFolder m_folder{"auth"};
    fs::path const m_dir = m_folder.path();
};

constexpr char const* bridge = R"JS(
  const find = () => [...document.querySelectorAll('link[rel=modulepreload]')].find((l) => l.href.includes('/assets/bridge-'));
  for (let i = 0; i < 1000 && !(find() && window.__ROOST__); i += 1) await new Promise((r) => setTimeout(r, 10));
  const bridge = await import(find().href);
  const settle = (p) => p.then((value) => ({ value }), (error) => ({ error }));
  // The page refreshes the session itself when it loads; a call of ours that
  // this overtakes answers stale_auth and is simply made again.
  const newest = async (command) => {
    for (let i = 0; ; i += 1) {
      const answer = await settle(bridge.invokeDesktop(command));
      if (answer.error?.code !== 'stale_auth' || i === 4) return answer;
    }
  };
  const seen = [];
  for (const name of ['roost://session', 'roost://builder', 'roost://library', 'roost://room'])
    await bridge.subscribeDesktop(name, (view) => seen.push(view?.signedIn ? `${name}:in` : name));
)JS";

TEST_F(SignInApp, SignsInThroughTheBrowserThenRestoresAndSignsOut) {
    auto first = run(std::string(bridge) + R"JS(
      const begin = await newest('roost_auth_begin');
      await new Promise((r) => setTimeout(r, 100));
      return { signedIn: begin.value?.signedIn ?? begin.error, id: begin.value?.account?.id ?? null,
               events: seen.slice(seen.indexOf('roost://session:in'), seen.indexOf('roost://session:in') + 4) };
    )JS");
    ASSERT_EQ(first.exit_code, 0) << first.log;
    EXPECT_EQ(first.result,
              R"({"signedIn":true,"id":"76561190000000001",)"
              R"("events":["roost://session:in","roost://builder","roost://library","roost://room"]})")
        << first.log;
    struct stat key {};
    ASSERT_EQ(::stat((m_dir / "config" / "TarnockRoost" / "session.key").c_str(), &key), 0);
    EXPECT_EQ(key.st_mode & 0777, 0600u);

    auto second = run(std::string(bridge) + R"JS(
      const refresh = await newest('roost_auth_refresh');
      const out = await newest('roost_auth_sign_out');
      return { restored: refresh.value?.account?.id ?? refresh.error, signedIn: out.value?.signedIn ?? out.error,
               remoteCleanup: out.value?.remoteCleanup ?? null };
    )JS");
    ASSERT_EQ(second.exit_code, 0) << second.log;
    EXPECT_EQ(second.result, R"({"restored":"76561190000000001","signedIn":false,"remoteCleanup":"done"})")
        << second.log;
    EXPECT_FALSE(fs::exists(m_dir / "data" / "guest" / "desktop-session.bin"));
}

// The service's request log as (path, account whose token it carried).
std::vector<std::pair<std::string, std::string>> logged(http::Client& client, std::string const& base) {
    std::vector<std::pair<std::string, std::string>> out;
    auto answer = client.send(http::Request::get(base + "/__control/requests"));
    if (!answer)
        return out;
    auto value = json::decode_text<json::Value>(answer->body);
    json::Value const* list = !value ? nullptr : value->is_array() ? &*value : value->find("requests");
    if (!list || !list->is_array())
        return out;
    for (auto const& entry : list->as_array()) {
        auto const* account = entry.find("account");
        out.emplace_back(entry.find("path")->as_string(),
                         account && account->is_string() ? account->as_string() : std::string());
    }
    return out;
}

// Signed in with a ten-minute token, the program runs on while twenty
// minutes pass for the service: its calls are refused, it checks the
// session once, signs out, and the main window says so; after that check
// nothing more goes out with the dead token.
TEST_F(SignInApp, ASessionTheServiceEndsIsSignedOutAndTheMainWindowSaysSo) {
    auto client = http::Client::create();
    ASSERT_TRUE(client);
    std::string const base = m_service->http_base();
    auto post = [&](std::string const& path, std::string body) {
        auto answer =
            (*client)->send(http::Request::with_json(http::Method::Post, base + path, std::move(body)));
        EXPECT_TRUE(answer && answer->is_success()) << path;
    };
    auto const now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // One plan for each sign-in the page may make: one the page's own
    // refresh overtakes is made again (`newest`), and each takes a plan.
    for (int i = 0; i < 5; ++i)
        post("/__control/signin", fmt::format(R"({{"exp":{}}})", now + 600));
    constexpr std::string_view sid = "76561190000000001";
    // Once the signed-in program's refresh has reached the service (any call
    // of the account but the sign-in's own profile check), the service's
    // clock moves on twenty minutes. Watched for as long as the run may last.
    std::atomic<bool> moved{false};
    std::jthread sleeper([&](std::stop_token stop) {
        auto const deadline = std::chrono::steady_clock::now() + test::scaled(std::chrono::seconds(120));
        while (!stop.stop_requested() && std::chrono::steady_clock::now() < deadline) {
            auto const seen = logged(**client, base);
            if (std::any_of(seen.begin(), seen.end(),
                            [&](auto const& e) { return e.first != "/api/me" && e.second == sid; })) {
                post("/__control/clock", R"({"offsetMs":1200000})");
                moved = true;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    auto ran = run(std::string(bridge) + R"JS(
      const begin = await newest('roost_auth_begin');
      const told = () => document.querySelector('.v2-result-bar .v2-result-text')?.textContent ?? '';
      for (let i = 0; i < 3000 * timeScale && !told().includes('Steam session'); i += 1)
        await new Promise((r) => setTimeout(r, 20));
      return { signedIn: begin.value?.signedIn ?? begin.error, told: told(),
               name: document.querySelector('button.v2-account .v2-account-name')?.textContent ?? null };
    )JS");
    sleeper.request_stop();
    sleeper.join();
    auto const seen = logged(**client, base);
    std::string requests;
    for (auto const& [path, account] : seen)
        requests += path + (account.empty() ? "" : " (" + account + ")") + "\n";
    ASSERT_EQ(ran.exit_code, 0) << ran.log;
    EXPECT_TRUE(moved) << requests;
    EXPECT_EQ(
        ran.result,
        R"({"signedIn":true,"told":"Your Steam session has expired. Sign in again.","name":"Connect Steam"})")
        << ran.log << requests;
    // The check of the session is the last request that carried its token.
    auto const check =
        std::find_if(seen.rbegin(), seen.rend(), [](auto const& e) { return e.first == "/api/me"; });
    ASSERT_NE(check, seen.rend());
    EXPECT_TRUE(std::none_of(seen.rbegin(), check, [&](auto const& e) { return e.second == sid; }))
        << requests;
}

} // namespace
} // namespace roost
