#pragma once

// The capture run. A launch with TARNOCKROOST_QA_CAPTURE_ROUTE in a
// throw-away profile starts, besides the ordinary application, one thread
// that sizes and routes a window, optionally runs one named scenario, writes
// the page evidence and a screenshot into "qa-captures", and ends the
// application with 0 (passed) or 2 (failed). Everything it reports is a
// "QA_CAPTURE …" line of the application log. A normal launch passes
// `qa_capture_start` and nothing more happens.

#include "app/qa/qa_bridge.hpp"
#include "app/qa/qa_request.hpp"
#include "shell/shell.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace roost {

// The program's own application behind `shell`.
[[nodiscard]] std::shared_ptr<QaApp> qa_shell_app(Shell& shell, QaAppIdentity identity);

struct QaCaptureSize {
    std::uint32_t width;
    std::uint32_t height;
    friend bool operator==(QaCaptureSize const&, QaCaptureSize const&) = default;
};

// "<width>x<height>", 360-2560 by 560-1600; anything else 1440 × 900.
[[nodiscard]] QaCaptureSize qa_capture_size(std::optional<std::string_view> text);

// The settle time: 500 to 30000 ms, else 3000.
[[nodiscard]] std::chrono::milliseconds qa_settle_time(std::optional<std::string_view> text);

// The window a scenario runs in: "players" or "main".
[[nodiscard]] std::string_view qa_capture_window(std::optional<std::string_view> scenario);

// Whether a failing font probe fails the run.
[[nodiscard]] bool qa_font_sensitive(std::optional<std::string_view> scenario);

// "{scenario or route}-{width}x{height}", plus "-failed" when `exit_code` is not 0.
[[nodiscard]] std::string qa_capture_stem(QaCaptureRequest const& request, int exit_code);

// The page's evidence reply made into the file's text: an object gets the
// program's identifier and version and is written compactly with sorted
// keys; anything else stays as it came.
[[nodiscard]] std::string qa_capture_evidence_text(std::string const& reply, std::string const& identifier,
                                                   std::string const& package_version);

// One DevTools method on the window, waited for 4 s.
[[nodiscard]] QaScriptReply qa_cdp_call(QaWebView& window, std::string const& method,
                                        std::string const& parameters);

// The platform fonts of the Players page's row names and buttons, as the
// JSON object the page evidence records; or the first failure's text.
[[nodiscard]] std::expected<std::string, std::string> qa_platform_font_probe(QaWebView& window);

// What a capture launch hands the pages before their own scripts run: in a
// game-account capture that proves the Connect control, the hold of the
// link's automatic start. Empty in every other launch.
[[nodiscard]] std::string qa_capture_page_script();

// Called once by the setup hook, last: starts the capture thread for a
// capture launch, logs a refusal for a refused one, does nothing otherwise.
// UI thread.
void qa_capture_start(Shell& app);

// The capture thread's body.
void qa_capture_main(QaCaptureRequest request);

// Ends the run once the final screenshot is done: logs its outcome and
// exits with `exit_code` (2 when the screenshot failed), or hands the end
// to the window-chrome close.
void qa_capture_finish(std::expected<void, std::string> const& status, std::string const& png_path,
                       std::shared_ptr<QaApp> app, int exit_code);

} // namespace roost
