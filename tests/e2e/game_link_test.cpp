// The game-account link in the real program under a private X server, with
// the QA overrides (a disposable "tarnockroost-qa-" profile, the stand-in
// service as both game-backend origins): signed in, the link starts on its
// own and waits in the login queue; Cancel ends it with no queue file left;
// Connect again is admitted and links the account with its profile; Sync now
// refreshes the snapshot; a renewal shows Reconnecting; the server browser
// lists na-central and, refused for its rate, counts down before it asks
// again. Pictures of each step (1440×900) are kept in
// <build>/test-artifacts/game-link/.
//
// The page pauses by fetching /__pause?shot=…, which a held fault rule keeps
// waiting until the test has taken its picture.

#include "base/http.hpp"
#include "base/json_decode.hpp"
#include "e2e/program_with_service.hpp"
#include "e2e/screenshots.hpp"

#include <chrono>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace roost {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path const artifacts = fs::path(ROOST_BINARY_DIR) / "test-artifacts" / "game-link";
// The id has to be the same in the sign-in, in the relink order and in the name of the queue file.
// With a different id the check after Cancel would look for a file that nobody writes and would
// pass without proof.
constexpr char const* kOwner = "76561190000000001";

// run() puts a line defining timeScale before this text and fills in SERVICE. Each pause is a
// fetch whose query key (resize, admit, relink, throttle or shot) picks the branch in handle().
// The page awaits the fetch, so the test's part is done before the next step runs. What it returns
// in facts is what the test reads back, key by key.
constexpr char const* journey = R"JS(
  const service = 'SERVICE';
  const poll = () => new Promise((r) => setTimeout(r, 20));
  const painted = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const card = () => document.querySelector('.v2-game-account-slot .v2-game-account-card');
  const heading = () => card()?.querySelector('.v2-game-account-title')?.textContent ?? '';
  const until = async (what, check, ms = 60000) => {
    for (const end = performance.now() + ms * timeScale; performance.now() < end; await poll()) {
      const value = check();
      if (value) return value;
    }
    throw new Error(`timed out waiting for ${what} (hash ${location.hash}; card: ${card()?.innerText})`);
  };
  const button = (root, text) => [...(root?.querySelectorAll('button') ?? [])].find((b) => b.textContent.trim() === text && !b.hidden);
  const shot = async (name) => {
    document.activeElement?.blur?.();
    await painted();
    await fetch(`${service}/__pause?shot=${name}`, { mode: 'no-cors' }).catch(() => {});
  };
  const facts = {};

  await until('the shell', () => document.querySelector('.v2-shell .v2-account') && document.querySelector('.v2-stage > .v2-route-host'));
  await fetch(`${service}/__pause?resize=1440x900`, { mode: 'no-cors' }).catch(() => {});
  await until('a 1440×900 window', () => innerWidth === 1440 && innerHeight === 900);
  for (let i = 0; document.querySelector('.v2-account-name')?.textContent !== 'Roost Developer'; i += 1) {
    if (i === 5) throw new Error('no sign-in');
    document.querySelector('.v2-account').click();
    await until('the top bar signed in', () => document.querySelector('.v2-account-name')?.textContent === 'Roost Developer', 30000).catch(() => {});
  }
  location.hash = '#/account';

  // Signed in, the link starts on its own and waits in the queue.
  const queue = await until('the queue line', () => {
    const line = card()?.querySelector('.v2-game-account-queue');
    return line && !line.hidden && /^Position 9 · ETA 90s · Elapsed \d+s$/.test(line.lastChild.textContent) ? line : null;
  });
  facts.queued = { heading: heading(), line: queue.lastChild.textContent };
  await shot('queued-1440x900');

  button(card(), 'Cancel').click();
  await until('Not connected', () => heading() === 'Not connected' && card().dataset.busy === 'false');
  facts.cancelled = heading();
  await shot('cancelled-1440x900');
  await fetch(`${service}/__pause?admit=1`, { mode: 'no-cors' }).catch(() => {});

  button(card(), 'Connect').click();
  await until('Connected with the profile', () => heading() === 'Connected' && !card().querySelector('.v2-game-account-profile').hidden);
  facts.linked = { heading: heading(), profile: card().querySelector('.v2-game-account-profile').innerText };
  await shot('connected-1440x900');

  button(card(), 'Sync now').click();
  await until('the synced snapshot', () => card().querySelector('.v2-game-account-message').textContent === 'Snapshot updated.');
  facts.synced = card().querySelector('.v2-game-account-message').textContent;
  await shot('synced-1440x900');

  await fetch(`${service}/__pause?relink=1`, { mode: 'no-cors' }).catch(() => {});
  button(card(), 'Sync now').click();
  await until('Reconnecting', () => heading() === 'Reconnecting');
  facts.renewal = heading();
  await shot('renewal-1440x900');

  location.hash = '#/status';
  const load = await until('the server form', () => document.querySelector('.v2-game-servers-form button[type=submit]'));
  load.click();
  await until('the server list', () => document.querySelectorAll('.v2-game-servers-list tbody tr').length > 0);
  facts.servers = [...document.querySelectorAll('.v2-game-servers-list tbody tr td:first-child .v2-game-servers-main')].map((e) => e.textContent);
  await shot('servers-1440x900');
  await fetch(`${service}/__pause?throttle=1`, { mode: 'no-cors' }).catch(() => {});
  load.click();
  await until('the countdown', () => /^Try again in 6\ds$/.test(load.textContent));
  facts.countdown = load.textContent;
  facts.stale = document.querySelector('.v2-game-servers-list').dataset.stale;
  await shot('servers-countdown-1440x900');
  return facts;
)JS";

// SetUp prepares the service and the profile; serve() starts run() on a second thread and answers
// the pauses on the test's own, calling handle() for each before releasing it. The test then reads
// the result, the profile and the log before TearDown removes the profile.
class GameLinkApp : public test::ProgramWithService {
protected:
    void SetUp() override {
        start_service(30s);
        // A fatal failure or a skip inside start_service returns only from that call, so it is
        // asked for here; going on would use m_service without a running service.
        if (IsSkipped() || HasFatalFailure())
            return;
        // "hold" keeps a pause open until its release is posted, and "persist" keeps the rule in
        // force, since the one id is released again for each later pause.
        auto rule = control(http::Method::Post, "/__control/faults",
                            R"({"path":"/__pause","method":"GET","hold":true,"persist":true})");
        m_rule = MUST(json::decode_text<json::Value>(rule)).find("id")->as_string();
        control(http::Method::Post, "/__control/signin",
                fmt::format(R"({{"sid":"{}","name":"Roost Developer"}})", kOwner));
        // 90000 ms is what the page has to show as "ETA 90s", beside position 9. An admitAfter of
        // 50 leaves the first attempt in the queue long enough for its picture and for Cancel; the
        // admit pause lowers it later.
        control(http::Method::Post, "/__control/game",
                R"({"queue":{"position":9,"etaMs":90000,"pollMs":15000,"admitAfter":50}})");
        // The disposable profile the QA overrides ask for.
        m_profile = fs::temp_directory_path() / fmt::format("tarnockroost-qa-game-link-{}", ::getpid());
        fs::remove_all(m_profile);
        fs::create_directories(m_profile);
        fs::permissions(m_profile, fs::perms::owner_all, fs::perm_options::replace);
        std::ofstream(m_profile / "settings.json") << fmt::format(
            R"({{"cid":"E2EGameL","wsBase":"{}","reducedMotion":true}})", m_service->ws_base());
        fs::create_directories(m_folder.path() / "bin");
        fs::create_directories(m_folder.path() / "config");
        // run() puts this bin folder first in PATH, so a call of xdg-open reaches this script. It
        // fetches the address with curl, following redirects, where a browser would have opened;
        // the "&" lets it return at once.
        auto opener = m_folder.path() / "bin" / "xdg-open";
        std::ofstream(opener) << "#!/bin/sh\n"
                                 "curl --silent --location --max-time 20 --output /dev/null \"$1\" &\n";
        fs::permissions(opener, fs::perms::owner_all);
    }
    void TearDown() override { fs::remove_all(m_profile); }

    test::ProgramRun run() {
        auto script = std::string(journey);
        // Only the first SERVICE is replaced, 7 characters long, so the constant at the top of the
        // script has to stay the word's first use.
        script.replace(script.find("SERVICE"), 7, m_service->http_base());
        std::ofstream(m_folder.path() / "script.js")
            << fmt::format("const timeScale = {};\n", test::time_scale()) << script;
        // Takes the port behind the last colon of the base and puts it under the name localhost: a
        // base ending in :4000 gives localhost:4000. Both settings thus lead to the one service.
        auto social = fmt::format("http://localhost:{}",
                                  m_service->http_base().substr(m_service->http_base().rfind(':') + 1));
        // Paths stand in single quotes, so none may contain one, while "$PATH" is left for the
        // shell to expand. timeout sends TERM after 170 scaled seconds and KILL 5 seconds later,
        // so a program that hangs still lets run() return.
        auto command = fmt::format(
            "cd '{0}' && PATH='{0}/bin':\"$PATH\" XDG_CONFIG_HOME='{0}/config' BASTION_DATA_DIR='{1}' "
            "TARNOCKROOST_QA_GAME_LINK=1 BASTION_STEAM_TICKET_FAKE=1 BASTION_PRAGMA_GAME_BASE='{2}' "
            "BASTION_PRAGMA_SOCIAL_BASE='{3}' ROOST_E2E_SCRIPT='{0}/script.js' "
            "ROOST_E2E_RESULT='{0}/result.json' "
            "timeout -k 5 {5} '{4}' > '{0}/out.txt' 2>&1",
            m_folder.path().string(), m_profile.string(), m_service->http_base(), social,
            test::program_binary.string(), test::scaled_seconds(170));
        // std::system gives a wait status, not an exit code. A shell ended by a signal becomes -1,
        // and timeout itself exits with 124 when the time is up, so neither can pass for 0.
        int status = std::system(command.c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, test::read_raw(m_folder.path() / "result.json"),
                test::read_raw(m_folder.path() / "out.txt")};
    }

    // Answers the page's pauses until the program ends.
    test::ProgramRun serve() {
        // run() blocks in std::system, and the page inside it blocks on its pauses, so the two
        // sides need a thread each.
        auto program = std::async(std::launch::async, [this] { return run(); });
        std::uint64_t seen = 0;
        while (program.wait_for(20ms) != std::future_status::ready) {
            auto answer = json::decode_text<json::Value>(
                control(http::Method::Get, fmt::format("/__control/requests?path=/__pause&after={}", seen)));
            auto const* log = answer && answer->is_object() ? answer->find("requests") : nullptr;
            if (!log || !log->is_array() || log->as_array().empty())
                continue;
            auto const& entry = log->as_array().front();
            seen = static_cast<std::uint64_t>(entry.find("seq")->as_number().as_double());
            handle(entry.find("target")->as_string());
            // Comes after handle(), so the window stands still for the picture and the service's
            // new orders are in place when the page goes on. A failed ASSERT in handle() leaves
            // only handle(), so the page is still released.
            control(http::Method::Post, "/__control/faults/" + m_rule + "/release");
        }
        return program.get();
    }

    // The text behind the first "=" names the picture: "/__pause?shot=queued-1440x900" gives
    // "queued-1440x900". A target with none of the known keys does nothing here and is released
    // like the rest.
    void handle(std::string const& target) {
        auto value = target.substr(target.find('=') + 1);
        if (target.find("resize=") != std::string::npos) {
            test::capture(
                "xdotool search --onlyvisible --name 'TARNOCK ROOST' windowmove 0 0 windowsize 1440 900 "
                "2>/dev/null");
        } else if (target.find("admit=") != std::string::npos) {
            // Sent between Cancel and Connect, so the cancelled attempt can't be admitted and the
            // new one is let in early.
            control(http::Method::Post, "/__control/game",
                    R"({"queue":{"position":9,"etaMs":90000,"pollMs":15000,"admitAfter":1}})");
        } else if (target.find("relink=") != std::string::npos) {
            // The doubled braces are fmt's escape for the JSON's own. The next Sync now is the one
            // that leads to Reconnecting.
            control(http::Method::Post, "/__control/game",
                    fmt::format(R"({{"relink":{{"{}":true}}}})", kOwner));
        } else if (target.find("throttle=") != std::string::npos) {
            // The first list is already on the page when this is sent, so the refusal leaves rows
            // to be marked stale beside the countdown.
            control(http::Method::Post, "/__control/game",
                    R"({"plans":[{"path":"/api/v2/game/servers","status":429}]})");
        } else if (target.find("shot=") != std::string::npos) {
            // The web view paints a moment after the page's script has gone quiet.
            std::this_thread::sleep_for(300ms);
            auto picture = test::window_screenshot("TARNOCK ROOST");
            ASSERT_TRUE(picture) << value;
            EXPECT_EQ(picture->width, 1440) << value;
            EXPECT_EQ(picture->height, 900) << value;
            test::keep(*picture, artifacts, value, 1440, 900);
            EXPECT_GT(test::colours_in(*picture, 0, 0, picture->width, picture->height, 2), 8u) << value;
            // Looked up while the page is held, before Connect can start another attempt that
            // writes its own queue file.
            if (value == "cancelled-1440x900")
                m_queue_file_after_cancel = fs::exists(m_profile / fmt::format("game-queue-{}.json", kOwner));
        }
    }

    test::ProgramFolder m_folder{"game-link"};
    fs::path m_profile;
    std::string m_rule;
    // Starts as true so that the test fails if the cancelled picture is never reached; only a real
    // look at the folder can set it to false.
    bool m_queue_file_after_cancel = true;
};

TEST_F(GameLinkApp, QueuedCancelledLinkedSyncedRenewedAndTheServerList) {
    auto run = serve();
    ASSERT_EQ(run.exit_code, 0) << run.result << "\n" << run.log;
    auto facts = MUST(json::decode_text<json::Value>(run.result));
    // A missing key or a value that is not a string reads as "", so the comparison fails with a
    // message instead of following a null pointer.
    auto text = [&](char const* a, char const* b = nullptr) {
        auto const* v = facts.find(a);
        if (v && b)
            v = v->find(b);
        return v && v->is_string() ? v->as_string() : std::string();
    };
    EXPECT_EQ(text("queued", "heading"), "In the game's login queue") << run.result;
    EXPECT_TRUE(text("queued", "line").starts_with("Position 9 · ETA 90s · Elapsed ")) << run.result;
    EXPECT_EQ(text("cancelled"), "Not connected");
    EXPECT_FALSE(m_queue_file_after_cancel);
    EXPECT_EQ(text("linked", "heading"), "Connected");
    EXPECT_EQ(text("synced"), "Snapshot updated.");
    EXPECT_EQ(text("renewal"), "Reconnecting");
    auto const* servers = facts.find("servers");
    ASSERT_TRUE(servers && servers->is_array()) << run.result;
    EXPECT_EQ(servers->as_array().size(), 4u);
    EXPECT_TRUE(text("countdown").starts_with("Try again in 6")) << run.result;
    EXPECT_EQ(text("stale"), "true");
    // No ticket or library folder stays in the profile (the renewal's own
    // attempt still holds its queue place), and no ticket is logged.
    for (auto const& entry : fs::directory_iterator(m_profile)) {
        auto name = entry.path().filename().string();
        EXPECT_FALSE(name.starts_with("game-sdk-") || name.starts_with("tarnockroost-ticket")) << name;
    }
    auto log = test::read_raw(m_profile / "tarnockroost.log");
    EXPECT_NE(log.find("game_link linked display=Roost Developer"), std::string::npos) << log;
    EXPECT_EQ(log.find("0a1b2c3d"), std::string::npos);
}

} // namespace
} // namespace roost
