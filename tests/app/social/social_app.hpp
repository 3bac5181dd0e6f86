#pragma once

// One signed-in instance of the social side as the commands see it: a
// headless shell with the desktop, social and settings states, the social
// commands on a dispatcher, manual clocks, and the stand-in service's
// social world reset for each test. `SocialWorld` steers that world.

#include "app/dispatcher.hpp"
#include "app/settings/settings.hpp"
#include "app/social/social_commands.hpp"
#include "app/social/social_refresh.hpp"
#include "app/social/social_state.hpp"
#include "base/json_decode.hpp"
#include "base/time.hpp"
#include "shell/headless_shell.hpp"
#include "support/time_scale.hpp"
#include "tests/app/social/social_support.hpp"

#include <condition_variable>
#include <fmt/format.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace roost::testing {

using namespace std::chrono_literals;

// Two Steam ids the tests sign in with, and listed players of the world.
inline constexpr char const* kAlice = "76561190000000301";
inline constexpr char const* kBruno = "76561190000000302";
inline constexpr char const* kCarla = "76561190000000303";
inline constexpr char const* kDmitri = "76561190000000304";

// Records every wait of the refresh loop, then sleeps it on the manual clock.
class RecordingSleeper final : public Sleeper {
public:
    explicit RecordingSleeper(ManualMonotonicClock& clock) : m_clock(clock) {}

    SleepResult sleep_for(Duration duration, std::stop_token stop) override {
        {
            std::lock_guard lock(m_mutex);
            m_waits.push_back(std::chrono::duration_cast<std::chrono::seconds>(duration));
        }
        m_changed.notify_all();
        return m_clock.sleep_for(duration, std::move(stop));
    }

    // Waits (real time, a watchdog) until `count` sleeps have begun.
    bool wait_for_sleeps(std::size_t count) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, test::scaled(30s), [&] { return m_waits.size() >= count; });
    }
    std::vector<std::chrono::seconds> waits() {
        std::lock_guard lock(m_mutex);
        return m_waits;
    }
    std::size_t count() {
        std::lock_guard lock(m_mutex);
        return m_waits.size();
    }

private:
    ManualMonotonicClock& m_clock;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::chrono::seconds> m_waits;
};

struct SocialApp {
    // Starts at the real time, so it compares with what the service stamps.
    ManualWallClock wall{std::chrono::system_clock::now()};
    ManualMonotonicClock monotonic;
    RecordingSleeper sleeper{monotonic};
    HeadlessShell shell{{HeadlessShell::main_window_config()}};
    AsyncRuntime runtime{AsyncRuntime::Sizes{3, 1}};
    Dispatcher dispatcher{runtime, DispatcherOptions{}};
    std::shared_ptr<DesktopState> desktop;
    std::shared_ptr<SocialState> social;
    std::shared_ptr<SettingsState> settings;
    std::string sid;
    std::string token;
    std::uint64_t generation = 2;

    explicit SocialApp(std::string const& base) {
        desktop = make_desktop(base);
        shell.manage(desktop);
        auto made = social_state_new(SocialStateOptions{
            .http = {},
            .clocks = SocialClocks{.wall = &wall, .monotonic = &monotonic, .sleeper = &sleeper},
        });
        EXPECT_TRUE(made);
        social = *made;
        shell.manage(social);
        settings = std::make_shared<SettingsState>(settings_default());
        shell.manage(settings);
        shell.set_invoke_handler(dispatcher.invoke_handler());
        register_social_commands(dispatcher);
    }
    ~SocialApp() {
        stop_social_refresh_task(shell);
        runtime.join();
    }

    // Signs `who` in at the service and in the core, as a sign-in leaves it
    // (not listed yet; the discovery choice not taken).
    void sign_in_as(std::string const& who, std::string const& issued) {
        sid = who;
        token = issued;
        generation += 1;
        testing::sign_in(*desktop, sid, token, generation);
    }

    HeadlessShell::Reply call(std::string const& command, std::string payload = "{}") {
        auto reply = shell.wait_reply(shell.invoke(command, std::move(payload)), 40s);
        EXPECT_TRUE(reply) << command << ": no answer in time";
        return reply ? *reply : HeadlessShell::Reply{ReplyKind::RejectText, "timeout"};
    }

    // The answer as JSON, or the failure's `code` under "error".
    json::Value call_json(std::string const& command, std::string payload = "{}") {
        auto reply = call(command, std::move(payload));
        auto value = json::decode_text<json::Value>(reply.body);
        EXPECT_TRUE(value) << reply.body;
        return value ? std::move(*value) : json::Value();
    }

    std::vector<HeadlessShell::RecordedEvent> social_events() const {
        return shell.events_named("roost://social");
    }
};

// The stand-in's social world and its control calls.
struct SocialWorld {
    SocialService& service = SocialService::get();

    void reset() {
        service.clear();
        service.control(http::Method::Delete, "/__control/social");
    }
    void control(std::string const& body) {
        auto answer = service.control(http::Method::Post, "/__control/social", body);
        EXPECT_EQ(answer.status, 200) << answer.body;
    }
    // Listed players that are online in the app.
    void seed_players(std::vector<std::pair<std::string, std::string>> const& players, bool online = true) {
        std::string list;
        for (auto const& [id, name] : players)
            list += fmt::format(R"({}{{"id":"{}","name":"{}","online":{}}})", list.empty() ? "" : ",", id,
                                name, online ? "true" : "false");
        control(R"({"players":[)" + list + "]}");
    }
    std::size_t count(std::string const& method, std::string const& path) {
        return service.requests(method, path).size();
    }
    // Every request that reached the service's own routes so far.
    std::size_t service_requests() {
        auto answer = service.control(http::Method::Get, "/__control/requests");
        auto value = json::decode_text<json::Value>(answer.body);
        json::Value const* list = !value ? nullptr : value->is_array() ? &*value : value->find("requests");
        std::size_t count = 0;
        if (list && list->is_array())
            for (auto const& entry : list->as_array())
                if (auto const* path = entry.find("path");
                    path && path->is_string() && !path->as_string().starts_with("/__control"))
                    ++count;
        return count;
    }
    std::string release(std::string const& rule) {
        return service.control(http::Method::Post, "/__control/faults/" + rule + "/release").body;
    }
};

inline std::string text_of(json::Value const& value, std::string_view key) {
    auto const* member = value.is_object() ? value.find(key) : nullptr;
    return member && member->is_string() ? member->as_string() : std::string();
}

inline std::uint64_t u64_of(json::Value const& value, std::string_view key) {
    auto const* member = value.is_object() ? value.find(key) : nullptr;
    if (!member)
        return UINT64_MAX;
    return json::decode_value<std::uint64_t>(*member).value_or(UINT64_MAX);
}

} // namespace roost::testing
