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

// The helper body of this build: says that it is not available.
[[nodiscard]] int steam_ticket_helper_unavailable();

} // namespace roost
