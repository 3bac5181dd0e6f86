#pragma once

// Handing a web address to the user's default browser. The address is passed
// to the desktop's opener program as one argument of an argument vector, never
// through a shell, and only http and https addresses are handed over at all.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace roost::platform {

enum class OpenerErrorKind {
    RefusedUrl, // not an http(s) address, or it holds white space or control bytes
    NotFound,   // no opener program in PATH
    Start,      // the opener could not be started
};

struct OpenerError {
    OpenerErrorKind kind;
    std::string message;
};

// True for "http://…" or "https://…" (scheme in any case) with a host part and
// no byte at or below U+0020 and no DEL.
[[nodiscard]] bool opener_url_allowed(std::string_view url);

// The first executable regular file named `program` in the folders of PATH.
[[nodiscard]] std::expected<std::filesystem::path, OpenerError> find_in_path(std::string_view program);

// Starts `opener` (an absolute path) with the address as its only argument and
// does not wait for it. Whether a browser window appears is not observed.
[[nodiscard]] std::expected<void, OpenerError> open_url_with(std::filesystem::path const& opener,
                                                             std::string_view url);

// open_url_with the "xdg-open" found in PATH. Any thread.
[[nodiscard]] std::expected<void, OpenerError> open_url_in_browser(std::string_view url);

} // namespace roost::platform
