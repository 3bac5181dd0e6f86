#include "app/desktop/open_url.hpp"

#include "platform/opener.hpp"
#include "platform/process.hpp"

#include <array>
#include <cerrno>
#include <sys/wait.h>
#include <thread>

namespace roost {

namespace {

constexpr std::array<std::string_view, 8> kAcceptedPrefixes = {
    "https://",   "http://",      "steam://friends/", "steam://url/",
    "discord://", "ts3server://", "teamspeak://",     "element://",
};

} // namespace

bool open_url_accepted(std::string_view url) {
    for (auto prefix : kAcceptedPrefixes) {
        if (url.starts_with(prefix))
            return true;
    }
    return false;
}

std::expected<void, std::string> open_with_system_handler(std::string const& url) {
    // The desktop's opener is found as the sign-in finds it, and gets the
    // address as its one argument, never through a shell.
    auto opener = platform::find_in_path("xdg-open");
    if (!opener)
        return std::unexpected(opener.error().message);
    std::string const args[] = {url};
    auto pid = platform::spawn_detached(*opener, args);
    if (!pid)
        return std::unexpected(pid.error().message);
    // Reap it in the background so no zombie is left; what the handler does
    // next is its own business.
    std::thread([child = *pid] {
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

std::expected<void, std::string> open_url(UrlOpener const& opener, std::string const& url) {
    if (!open_url_accepted(url))
        return std::unexpected(std::string(kOpenUrlRefused));
    return opener(url);
}

} // namespace roost
