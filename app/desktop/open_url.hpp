#pragma once

// `open_url`: the one command that opens an address outside the program. Only
// web pages and a few client links are accepted; everything else is refused
// before anything is started. The address goes to the system's default
// handler as one argument of a program started without a shell, so no
// character in it can change what runs.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace roost {

inline constexpr std::string_view kOpenUrlRefused =
    "only http(s), steam friend/profile, and voice client urls";

// Hands a URL to the system and answers whether it was taken. May block for
// a while: any thread but the UI thread.
using UrlOpener = std::function<std::expected<void, std::string>(std::string const& url)>;

// The opener of this desktop: `xdg-open <url>`, started from an argument
// vector; its failure (no application for the link) is the answer, and one
// still running after a few seconds has started its application.
[[nodiscard]] std::expected<void, std::string> open_with_system_handler(std::string const& url);

// A shared state holding the opener, so tests can put their own in.
struct OpenerState {
    UrlOpener open;
};

// One of the accepted prefixes, and no white space, control byte or NUL
// anywhere.
[[nodiscard]] bool open_url_accepted(std::string_view url);

// Checks the address, then opens. The error is a plain text for the page.
[[nodiscard]] std::expected<void, std::string> open_url(UrlOpener const& opener, std::string const& url);

} // namespace roost
