#pragma once

// Handing an address to the desktop's opener program (the user's default
// browser, or the application of a link's scheme). The address is passed as
// one argument of an argument vector, never through a shell; the browser
// takes only http and https addresses. The opener's verdict is either
// awaited for a while (an opener that ends in failure, no application for the
// scheme, is reported, and one still running then is taken to have started
// its application) or watched for as long as the caller cares. Every opener
// is collected so none is left a zombie.

#include "platform/process.hpp"

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace roost::platform {

enum class OpenerErrorKind {
    RefusedUrl, // not an http(s) address, or not a clean one (opener_address_clean)
    NotFound,   // no opener program in PATH
    Start,      // the opener could not be started
    Failed,     // the opener ended without opening the address
};

// How long an opener's verdict is awaited. xdg-open gives up on a missing
// handler within a moment; one still running after this has handed the
// address to an application that keeps it (it may wait for that
// application to close).
inline constexpr std::chrono::milliseconds opener_patience{5000};

struct OpenerError {
    OpenerErrorKind kind;
    std::string message;
};

// The longest address handed to an opener, in bytes.
inline constexpr std::size_t kOpenerAddressMaxBytes = 4096;

// True when `address` is valid UTF-8 of at most kOpenerAddressMaxBytes and
// holds no control character (C0, DEL, C1), no space or separator of any
// kind (Unicode White_Space) and no format character (the bidirectional
// marks, embeddings, overrides and isolates, the zero-width characters, the
// byte order mark): an opener reads such an address whole, as it was checked
// and as the user saw it, never cut short, split into words or shown in
// another order.
[[nodiscard]] bool opener_address_clean(std::string_view address);

// True for "http://…" or "https://…" (scheme in any case) with a host part,
// and clean.
[[nodiscard]] bool opener_url_allowed(std::string_view url);

// The first executable regular file named `program` in the folders of PATH.
[[nodiscard]] std::expected<std::filesystem::path, OpenerError> find_in_path(std::string_view program);

// Starts `opener` (an absolute path) with `address` as its only argument and
// awaits its verdict for up to `patience`: an exit status other than 0, or
// an end by a signal, is Failed. Checks nothing of the address. Blocks the
// calling thread: any thread but the UI thread.
[[nodiscard]] std::expected<void, OpenerError>
hand_to_opener(std::filesystem::path const& opener, std::string_view address,
               std::chrono::milliseconds patience = opener_patience);

// An opener started by start_opener, left to run: its verdict, learned
// whenever it comes.
class OpenerWatch {
public:
    OpenerWatch(ChildWatch child, std::string name) : m_child(std::move(child)), m_name(std::move(name)) {}
    // Empty while the opener runs; then its verdict as hand_to_opener gives it.
    [[nodiscard]] std::optional<std::expected<void, OpenerError>> verdict() const;

private:
    ChildWatch m_child;
    std::string m_name;
};

// Starts `opener` (an absolute path) with `address` as its only argument and
// answers at once; an opener that fails however late still tells. Checks
// nothing of the address. Never blocks.
[[nodiscard]] std::expected<OpenerWatch, OpenerError> start_opener(std::filesystem::path const& opener,
                                                                   std::string_view address);

// start_opener with the "xdg-open" found in PATH, for an http(s) address only.
[[nodiscard]] std::expected<OpenerWatch, OpenerError> start_url_in_browser(std::string_view url);

// hand_to_opener for an http(s) address only.
[[nodiscard]] std::expected<void, OpenerError>
open_url_with(std::filesystem::path const& opener, std::string_view url,
              std::chrono::milliseconds patience = opener_patience);

// open_url_with the "xdg-open" found in PATH. Any thread but the UI thread.
[[nodiscard]] std::expected<void, OpenerError> open_url_in_browser(std::string_view url);

} // namespace roost::platform
