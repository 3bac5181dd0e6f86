#include "app/desktop/open_url.hpp"

#include "platform/opener.hpp"

#include <array>

namespace roost {

namespace {

constexpr std::array<std::string_view, 8> kAcceptedPrefixes = {
    "https://",   "http://",      "steam://friends/", "steam://url/",
    "discord://", "ts3server://", "teamspeak://",     "element://",
};

} // namespace

bool open_url_accepted(std::string_view url) {
    // The opener gets the address whole or not at all: a NUL would cut it
    // short behind the check, and white space or control bytes could make
    // it read as something else.
    if (!platform::opener_address_clean(url))
        return false;
    for (auto prefix : kAcceptedPrefixes) {
        if (url.starts_with(prefix))
            return true;
    }
    return false;
}

std::expected<void, std::string> open_with_system_handler(std::string const& url) {
    // The desktop's opener is found as the sign-in finds it, and gets the
    // address as its one argument, never through a shell. Its verdict is
    // the answer, so a link whose scheme has no application here fails and
    // the page can offer the link's web form instead.
    auto opener = platform::find_in_path("xdg-open");
    if (!opener)
        return std::unexpected(opener.error().message);
    if (auto handed = platform::hand_to_opener(*opener, url); !handed)
        return std::unexpected(handed.error().message);
    return {};
}

std::expected<void, std::string> open_url(UrlOpener const& opener, std::string const& url) {
    if (!open_url_accepted(url))
        return std::unexpected(std::string(kOpenUrlRefused));
    return opener(url);
}

} // namespace roost
