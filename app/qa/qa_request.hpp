#pragma once

// What a capture run is asked to do and what it drives: the running
// application as the QA threads see it, the capture request (application,
// route, optional scenario, window size), and the rule a route or scenario
// name must keep. Every layer of the QA harness reads these; none of them
// starts or ends a run.

#include "app/qa/qa_bridge.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace roost {

// What the harness needs of the running application, from any QA thread.
// The program's own goes through the shell's UI thread; tests stand in.
class QaApp {
public:
    virtual ~QaApp() = default;
    // The window's web view, or nothing when no window has that label.
    [[nodiscard]] virtual std::unique_ptr<QaWebView> window(std::string_view label) = 0;
    [[nodiscard]] virtual std::vector<std::string> window_labels() = 0;
    virtual std::expected<void, std::string> resize(std::string_view label, std::uint32_t width,
                                                    std::uint32_t height) = 0;
    virtual std::expected<void, std::string> close_window(std::string_view label) = 0;
    // Runs a script in the window without waiting for it.
    virtual std::expected<void, std::string> run_detached(std::string_view label, std::string script) = 0;
    // Sends an event to every web view, as the program's own emissions go.
    virtual std::expected<void, std::string> emit(std::string_view event, std::string json_text) = 0;
    // Opens, shows and focuses the Players window; the command error's
    // debug form on failure.
    virtual std::expected<void, std::string> open_players_window() = 0;
    // Ends the application with `code`.
    virtual void exit(int code) = 0;
    // The code the application ends with when its last window closes.
    virtual void exit_on_close(int code) { (void)code; }
    [[nodiscard]] virtual std::string const& identifier() const = 0;
    [[nodiscard]] virtual std::string const& package_version() const = 0;
    [[nodiscard]] virtual QaClock& clock() = 0;
    // The web service's HTTP base of the settings; an error when they cannot be read.
    [[nodiscard]] virtual std::expected<std::string, std::string> service_base() const {
        return std::unexpected(std::string("no settings"));
    }
};

// The application identifier and version the capture evidence records;
// managed by the start so the setup hook can hand them on.
struct QaAppIdentity {
    std::string identifier;
    std::string package_version;
};

// The capture thread's input.
struct QaCaptureRequest {
    std::shared_ptr<QaApp> app;
    std::string route;
    std::optional<std::string> scenario;
    std::uint32_t width{1440};
    std::uint32_t height{900};
};

// A route or scenario name: trimmed, ASCII letters lowered, 1 to 32 bytes of
// a-z, 0-9 and "-"; otherwise nothing.
[[nodiscard]] std::optional<std::string> qa_route_token(std::string_view text);

} // namespace roost
