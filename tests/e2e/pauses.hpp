#pragma once

// Pictures of the real program taken while its page waits: a page pauses by
// fetching /__shot from the stand-in service, which a held fault rule keeps
// waiting until the test has done what the pause asks (resized the window,
// taken a picture) and releases it. The page names the pause and passes what
// the test needs (a rectangle, a size) in the query.
//
//     class ThingsApp : public roost::test::ProgramWithPauses { … };
//     // the page: await shot('name', { x: '10', … });
//     at_pause([&](auto const& query) { … screenshot(display) … });

#include "base/json_decode.hpp"
#include "base/text.hpp"
#include "e2e/program_with_service.hpp"
#include "e2e/screenshots.hpp"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fmt/format.h>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace roost::test {

// The query of a logged request target ("/path?a=1&b=x%20y"), its values
// decoded.
inline std::map<std::string, std::string> query_of_target(std::string const& target) {
    std::map<std::string, std::string> query;
    auto q = target.find('?');
    std::string rest = q == std::string::npos ? "" : target.substr(q + 1);
    for (std::size_t start = 0; start < rest.size();) {
        auto end = rest.find('&', start);
        auto piece = rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
        auto eq = piece.find('=');
        if (eq != std::string::npos)
            query[piece.substr(0, eq)] = percent_decode_lenient(piece.substr(eq + 1), PlusIsSpace::Yes);
        start = end == std::string::npos ? rest.size() : end + 1;
    }
    return query;
}

// The page's side: waits, frames and the pause. `SERVICE` is replaced with
// the service's address (with_service).
inline constexpr char const* page_pauses = R"JS(
  const service = 'SERVICE';
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const until = async (what, check, tries = 3000) => {
    for (let i = 0; i < tries; i += 1) {
      const value = check();
      if (value) return value;
      await sleep(10);
    }
    throw new Error(`timed out waiting for ${what}`);
  };
  // Two frames later the page has laid out and painted what its script did.
  const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const shot = async (name, extra = {}) => {
    await frames();
    const query = new URLSearchParams({ name, ...extra });
    await fetch(`${service}/__shot?${query}`, { mode: 'no-cors' }).catch(() => {});
  };
)JS";

inline std::string with_service(std::string script, std::string const& base) {
    for (auto at = script.find("SERVICE"); at != std::string::npos;
         at = script.find("SERVICE", at + base.size()))
        script.replace(at, 7, base);
    return script;
}

// The web view paints a moment after the page's script has gone quiet, so a
// picture counts once `done` holds for it, polled up to a bound; the last
// picture taken is answered either way (the caller's checks then fail).
inline std::optional<Picture>
screenshot_when(std::string const& display,
                std::function<bool(Picture const& now, Picture const* last)> done) {
    using namespace std::chrono_literals;
    std::optional<Picture> last;
    for (int i = 0; i < 60; ++i) {
        auto now = screenshot(display);
        if (!now)
            return last;
        bool ok = done(*now, last ? &*last : nullptr);
        last = std::move(now);
        if (ok)
            return last;
        std::this_thread::sleep_for(100ms);
    }
    return last;
}

// A picture once two in a row are the same: the page has stopped drawing.
inline std::optional<Picture> still_screenshot(std::string const& display) {
    return screenshot_when(display,
                           [](Picture const& now, Picture const* last) { return last && *last == now; });
}

class ProgramWithPauses : public ProgramWithService {
protected:
    // Starts the service (see ProgramWithService) and holds every /__shot.
    void start_service_with_pauses(std::chrono::milliseconds client_timeout, DevServiceOptions options = {}) {
        start_service(client_timeout, std::move(options));
        if (IsSkipped() || HasFatalFailure())
            return;
        m_rule = hold("/__shot");
    }

    // A rule that keeps every GET of `path` waiting until it is released.
    std::string hold(std::string const& path) {
        auto rule =
            control(http::Method::Post, "/__control/faults",
                    fmt::format(R"({{"path":"{}","method":"GET","hold":true,"persist":true}})", path));
        auto parsed = json::decode_text<json::Value>(rule);
        EXPECT_TRUE(parsed && parsed->is_object() && parsed->find("id")) << rule;
        return parsed && parsed->is_object() && parsed->find("id") ? parsed->find("id")->as_string() : "";
    }

    void release(std::string const& rule) {
        control(http::Method::Post, "/__control/faults/" + rule + "/release");
    }

    // The requests the service logged for exactly `path`.
    std::vector<json::Value> requests(std::string const& path, std::uint64_t after = 0) {
        auto answer = json::decode_text<json::Value>(
            control(http::Method::Get, fmt::format("/__control/requests?path={}&after={}", path, after)));
        auto const* log = answer && answer->is_object() ? answer->find("requests") : nullptr;
        return log && log->is_array() ? log->as_array() : std::vector<json::Value>{};
    }

    // Waits until some request for `path` has reached the service.
    bool wait_for_request(std::string const& path) {
        using namespace std::chrono_literals;
        for (int i = 0; i < 1500; ++i) {
            if (!requests(path).empty())
                return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    // Waits (up to `bound`) for the next page at a /__shot pause and answers
    // its query (name, x, y, …); `take` runs before the page goes on.
    std::map<std::string, std::string>
    at_pause(std::function<void(std::map<std::string, std::string> const&)> take,
             std::chrono::seconds bound = std::chrono::seconds(60)) {
        using namespace std::chrono_literals;
        for (auto end = std::chrono::steady_clock::now() + bound; std::chrono::steady_clock::now() < end;) {
            auto log = requests("/__shot", m_seen);
            if (!log.empty()) {
                auto const& entry = log.front();
                m_seen = static_cast<std::uint64_t>(entry.find("seq")->as_number().as_double());
                auto query = query_of(entry);
                take(query);
                release(m_rule);
                return query;
            }
            std::this_thread::sleep_for(20ms);
        }
        ADD_FAILURE() << "no page paused for a screenshot";
        return {};
    }

    // The program's window titled `title` (exactly) on `display`, at the
    // top left and `width` × `height`.
    static void resize_window(std::string const& display, int width, int height,
                              std::string const& title = "TARNOCK ROOST") {
        capture(fmt::format(
            "DISPLAY='{}' xdotool search --onlyvisible --name '^{}$' windowmove 0 0 windowsize {} "
            "{} 2>/dev/null",
            display, title, width, height));
    }

    // The query (name, x, y, …) of a request the service logged.
    static std::map<std::string, std::string> query_of(json::Value const& entry) {
        return query_of_target(entry.find("target")->as_string());
    }

    static int number(std::map<std::string, std::string> const& query, std::string const& key) {
        auto it = query.find(key);
        return it == query.end() ? 0 : std::atoi(it->second.c_str());
    }

    std::string m_rule;
    std::uint64_t m_seen = 0;
};

} // namespace roost::test
