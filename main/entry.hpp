#pragma once

// The process entry: the first argument decides whether this process is the
// Steam ticket helper child or the desktop application.

#include <functional>
#include <span>
#include <string_view>

namespace roost {

inline constexpr std::string_view kSteamTicketFlag = "--steam-ticket";
inline constexpr int kExitHelperExtraArgument = 12;
inline constexpr int kExitHelperUnavailable = 1;

struct EntryPoints {
    // The helper body; answers the helper's exit code.
    std::function<int()> steam_ticket_helper;
    // The application; answers the process exit code.
    std::function<int()> run_app;
};

// `args` are the command-line arguments after the program path.
[[nodiscard]] int process_entry(std::span<std::string_view const> args, EntryPoints const& entry);

// Points the web view's data folder into BASTION_DATA_DIR when that is set
// and WEBVIEW2_USER_DATA_FOLDER is not. False when the variable could not be
// set.
[[nodiscard]] bool prepare_web_view_data_folder();

// The web engine's processes inherit this process's environment. glibc
// serves a large block from a mapping of its own and unmaps it when freed, but
// each such free raises the size from which it does so, up to 32 MiB. After
// the start (pictures decoded, scripts and fonts read) a web process's large
// blocks come from its heap, and the free holes they leave stay resident for
// good: about 9 MiB of an idle home page. Adds a fixed threshold, glibc's
// own first value, to GLIBC_TUNABLES unless it names one already, so that
// the processes started from here on give a freed large block back at once.
// False when the variable could not be set.
inline constexpr long kWebProcessMmapThreshold = 128 * 1024;
[[nodiscard]] bool prepare_web_process_allocator();

// The helper body of this build: says that it is not available.
[[nodiscard]] int steam_ticket_helper_unavailable();

} // namespace roost
