#pragma once

// The program's one diagnostic log. Each call writes one line,
// "[<unix ms>] <message>\n", to standard error and appends it to
// tarnockroost.log in the data directory (resolved anew on every call). The
// message is escaped, so that no text a caller passes on (a name a service
// chose, say) can break the line or start a forged one: line feed, carriage
// return and tab become \n, \r and \t, other C0 controls and DEL \xNN, C1
// controls, the line and paragraph separators and the bidi overrides and
// isolates (U+202A–U+202E, U+2066–U+2069) \uNNNN, and each byte of an
// invalid UTF-8 sequence \xNN; everything else, backslashes too, is kept
// as it is. Before
// the append, a log larger than 2 MiB is moved to tarnockroost.log.1 (one older
// generation). Logging never fails the caller: every file error is dropped, a
// standard error that refuses the write is ignored, and SIGPIPE is ignored so a
// closed pipe on standard error cannot end the process. One process-wide lock
// covers the rotation and the append, so concurrent callers lose no line.

#include "base/time.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace roost {

inline constexpr std::uint64_t app_log_rotate_threshold = 2'097'152;
inline constexpr std::string_view app_log_file_name = "tarnockroost.log";
inline constexpr std::string_view app_log_rotated_file_name = "tarnockroost.log.1";

// Any thread, any time (also before the shell exists and after the data
// directory was removed).
void append_app_log(std::string_view message);
void append_app_log(std::string_view message, const WallClock& clock);

// "[" + unix_ms + "] " + the escaped message + "\n".
[[nodiscard]] std::string app_log_line(std::uint64_t unix_ms, std::string_view message);

} // namespace roost
