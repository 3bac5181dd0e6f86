#pragma once

// The application start: the start-up checks, the settings, the first log
// line, the configuration (built on its own 8 MiB thread), then the shell with
// its shared states, the command dispatcher and the setup hook, and finally
// the UI loop on the main thread.

#include "app/dispatcher.hpp"
#include "config/app_config.hpp"
#include "shell/shell.hpp"

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace roost {

// Builds the shell the program runs in from the context (the GTK shell in
// the program, a headless one in tests).
using ShellFactory =
    std::function<std::expected<std::unique_ptr<Shell>, ShellError>(AppContext const& context)>;

enum class ProcessExit : std::uint8_t {
    // Return the code to the caller (tests).
    Return,
    // End the process with the code once the loop ends, without joining the
    // background threads (the program).
    Immediately,
};

struct RunOptions {
    AppConfigInputs config = AppConfigInputs::from_build();
    ShellFactory make_shell;
    ProcessExit exit = ProcessExit::Return;
    // Called with the assembled shell and dispatcher just before the loop
    // runs (tests drive the headless shell from here).
    std::function<void(Shell&, Dispatcher&)> before_run;
    // The X display whose keyboard the global shortcuts grab: empty for the
    // session's own (DISPLAY), nothing for none at all.
    std::optional<std::string> shortcut_display = std::string();
};

// Exit codes of the start.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFatal = 101;

// Runs the application; returns (or exits with) the process exit code.
int run_app(RunOptions options);

// The setup hook: runs once on the UI thread when the shell is ready.
[[nodiscard]] std::expected<void, std::string> app_setup(Shell& app);

// "1.6.0": the configured version in its standard text form.
[[nodiscard]] std::string app_version_text(PackageIdentity const& package);

// The commands of this area: `roost_app_version`, `open_url` and `get_settings`.
void register_app_commands(Dispatcher& dispatcher, AppContext const& context);

// The first line the start writes to the log.
[[nodiscard]] std::string app_start_log_line(std::string_view cid, std::string_view ws_base,
                                             std::string_view tile_base);

} // namespace roost
