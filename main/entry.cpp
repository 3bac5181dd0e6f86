/*
 * Sends the process down one of two paths by its first argument: the helper, or the application
 * after its environment is prepared. Both preparations must come before run_app, because a child
 * process copies the environment as it stands when it starts.
 */
#include "main/entry.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace roost {

int steam_ticket_helper_unavailable() {
    std::fputs("The Steam ticket helper is not available in this build.\n", stderr);
    return kExitHelperUnavailable;
}

bool prepare_web_view_data_folder() {
    auto const* data_dir = std::getenv("BASTION_DATA_DIR");
    // A folder variable that is already set wins, even when its value is empty, since only a null
    // result counts as unset.
    if (!data_dir || std::getenv("WEBVIEW2_USER_DATA_FOLDER"))
        return true;
    auto folder = (std::filesystem::path(data_dir) / "webview2").string();
    return setenv("WEBVIEW2_USER_DATA_FOLDER", folder.c_str(), 0) == 0;
}

bool prepare_web_process_allocator() {
    constexpr std::string_view threshold = "glibc.malloc.mmap_threshold=";
    std::string tunables = std::getenv("GLIBC_TUNABLES") ? std::getenv("GLIBC_TUNABLES") : "";
    if (tunables.find(threshold) != std::string::npos)
        return true;
    if (!tunables.empty())
        tunables += ':';
    // With "a=1" already set, the result is "a=1:glibc.malloc.mmap_threshold=131072"; the old
    // settings are carried along, so setenv may overwrite.
    tunables += std::string(threshold) + std::to_string(kWebProcessMmapThreshold);
    return setenv("GLIBC_TUNABLES", tunables.c_str(), 1) == 0;
}

int process_entry(std::span<std::string_view const> args, EntryPoints const& entry) {
    // Helper mode: exactly the flag, byte for byte, as the first argument.
    if (!args.empty() && args[0] == kSteamTicketFlag) {
        // Anything after the flag ends the process with 12 before the helper body runs.
        if (args.size() > 1)
            return kExitHelperExtraArgument;
        return entry.steam_ticket_helper ? entry.steam_ticket_helper() : steam_ticket_helper_unavailable();
    }
    if (!prepare_web_view_data_folder()) {
        std::fputs("could not set WEBVIEW2_USER_DATA_FOLDER\n", stderr);
        return 101;
    }
    // Only the web engine's processes, started later, read it; a failure
    // costs memory, not a feature.
    (void)prepare_web_process_allocator();
    return entry.run_app ? entry.run_app() : 0;
}

} // namespace roost
