#pragma once

// A stand-in for one web view window of the QA steps: a test answers each
// script through `on_script`, and reads back what the steps ran, which
// input they dispatched and which pictures they asked for. Its clock moves
// only when slept on, so waits and polls cost no real time. Beside it, a
// stand-in for the running application.

#include "app/qa/qa_bridge.hpp"
#include "app/qa/qa_capture.hpp"
#include "base/fs.hpp"
#include "config/build_settings.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace roost::testing {

class SteppingClock final : public QaClock {
public:
    MonotonicTime now() override { return m_now; }
    void sleep(std::chrono::milliseconds duration) override {
        m_now += duration;
        slept += duration;
    }
    std::chrono::milliseconds cap(std::chrono::milliseconds limit) const override { return limit; }

    std::chrono::milliseconds slept{0};

private:
    MonotonicTime m_now{};
};

class PageDouble final : public QaWebView {
public:
    std::function<QaScriptReply(std::string const& script)> on_script = [](std::string const&) {
        return QaScriptReply(std::string("null"));
    };
    std::function<QaInputReply(std::filesystem::path const&)> on_capture =
        [](std::filesystem::path const& path) {
            (void)atomic_replace_file(path, "png", path.string() + ".tmp");
            return QaInputReply{};
        };

    std::vector<std::string> scripts;
    std::vector<std::string> mouse;
    std::vector<std::string> keys;
    std::vector<std::filesystem::path> captures;
    std::vector<std::string> devtools;
    SteppingClock time;

    std::string const& label() const override { return m_label; }
    QaClock& clock() override { return time; }

    QaScriptReply execute_script(std::string const& script, QaWait) override {
        scripts.push_back(script);
        return on_script(script);
    }
    QaScriptReply devtools_query(std::string const& method, std::string const& parameters, QaWait) override {
        devtools.push_back(method + " " + parameters);
        return on_devtools(method, parameters);
    }
    QaInputReply dispatch_key(std::string const& parameters, QaWait) override {
        keys.push_back(parameters);
        return {};
    }
    QaInputReply dispatch_mouse(std::string const& parameters, QaWait) override {
        mouse.push_back(parameters);
        return {};
    }
    QaInputReply capture_png(std::filesystem::path const& path, QaWait) override {
        captures.push_back(path);
        return on_capture(path);
    }
    QaInputReply set_download_folder(std::filesystem::path const&, QaWait) override { return {}; }
    QaInputReply page_loaded(QaWait) override { return on_loaded(); }
    std::function<QaInputReply()> on_loaded = [] { return QaInputReply{}; };

    std::function<QaScriptReply(std::string const&, std::string const&)> on_devtools =
        [](std::string const&, std::string const&) { return QaScriptReply(std::string("{}")); };

private:
    std::string m_label{"main"};
};

// The application of a scenario: every window request agrees, events are
// recorded as "{event} {payload}" (or refused with `emit_error`), and the
// identifier and the service base are what a test sets (no base: "no
// settings").
class AppDouble final : public QaApp {
public:
    explicit AppDouble(std::string identifier = std::string(build::kQaAppIdentifier))
        : identifier_text(std::move(identifier)) {}

    std::string identifier_text;
    std::optional<std::string> base;
    std::vector<std::string> emitted;
    std::string emit_error;

    std::unique_ptr<QaWebView> window(std::string_view) override { return nullptr; }
    std::vector<std::string> window_labels() override { return {"main"}; }
    std::expected<void, std::string> resize(std::string_view, std::uint32_t, std::uint32_t) override {
        return {};
    }
    std::expected<void, std::string> close_window(std::string_view) override { return {}; }
    std::expected<void, std::string> run_detached(std::string_view, std::string) override { return {}; }
    std::expected<void, std::string> emit(std::string_view event, std::string json_text) override {
        if (!emit_error.empty())
            return std::unexpected(emit_error);
        emitted.push_back(std::string(event) + " " + json_text);
        return {};
    }
    std::expected<void, std::string> open_players_window() override { return {}; }
    void exit(int) override {}
    std::string const& identifier() const override { return identifier_text; }
    std::string const& package_version() const override { return m_version; }
    QaClock& clock() override { return m_clock; }
    std::expected<std::string, std::string> service_base() const override {
        if (!base)
            return std::unexpected(std::string("no settings"));
        return *base;
    }

private:
    std::string m_version{"1.6.0"};
    SteppingClock m_clock;
};

} // namespace roost::testing
