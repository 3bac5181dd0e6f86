#pragma once

// The Steam ticket helper: the program's own executable started with the
// single argument "--steam-ticket". It reads three lines on standard input
// (the expected owner's SteamID64, the absolute path of the prepared Steam
// client library, the absolute path of the ticket file), checks the library
// byte for byte against the image this program carries, loads exactly the
// checked file through its open descriptor, refuses while the game client
// runs, asks the Steam client for an authentication session ticket of the
// owner and writes it to the ticket file. The main process never loads the
// Steam library; its only answers are the exit code and the ticket file.
//
// Exit codes: 0 the ticket was written; 10 the Steam API did not initialise
// (one "steam_init_failed code=… msg=…" line on standard error); 11 no
// confirmation within 8 s; 12 anything else (bad input, a library that is
// not ours, a failed load or scan, a refused ticket, a file that cannot be
// written); 13 the game client runs; 14 Steam's user is another account;
// 15 no Steam user or not logged on ("steam_user_unavailable logged_on=false").
//
// Single-threaded; the Steam callbacks are dispatched by hand.

#include "base/fs.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace roost {

inline constexpr int kSteamHelperTicketWritten = 0;
inline constexpr int kSteamHelperInitFailed = 10;
inline constexpr int kSteamHelperCallbackTimeout = 11;
inline constexpr int kSteamHelperFailed = 12;
inline constexpr int kSteamHelperGameRunning = 13;
inline constexpr int kSteamHelperSteamIdMismatch = 14;
inline constexpr int kSteamHelperNotLoggedOn = 15;

// At most this much of standard input is read.
inline constexpr std::size_t kSteamHelperInputMax = 4096;
inline constexpr std::size_t kSteamTicketMaxBytes = 2048;

// The helper's body; reads standard input and the environment.
[[nodiscard]] int steam_ticket_helper_main();
// The same with the input given (at most 4097 bytes of it are looked at).
[[nodiscard]] int steam_ticket_helper_run(std::string_view input);

// The library file checked against the carried image: an absolute path
// without "." or "..", real folders all the way up, a regular file of the
// image's size and bytes. Answers the open read descriptor.
[[nodiscard]] std::optional<int> verify_steam_library(Path const& library_path);

// The ticket files in `folder`: "tarnockroost-ticket.<pid>.<n>.tmp", named
// after the process that made each one (the app for a run's ticket, the
// helper for the temporary file it writes the ticket through), so that a
// sweep can tell what an ended process left behind.
inline constexpr std::string_view kSteamTicketFilePrefix = "tarnockroost-ticket";
[[nodiscard]] TempFamily steam_ticket_files_in(Path const& folder);

// The bytes written to a fresh temporary file of the ticket files of
// `path`'s folder (created new, never through a link, 0600), flushed, and
// renamed over `path`; the temporary file is removed on any failure.
[[nodiscard]] bool write_ticket_file(Path const& ticket_path, std::string_view bytes);

// What the Steam API's error buffer says, fit for one line: up to its first
// NUL, invalid UTF-8 replaced, trimmed, control characters as spaces.
[[nodiscard]] std::string steam_init_message_text(std::string_view buffer);

} // namespace roost
