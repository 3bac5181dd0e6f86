#pragma once

// The program's one diagnostic log. Each call writes one line,
// "[<unix ms>] <message>\n", to standard error and appends it to
// tarnockroost.log in the data directory (resolved anew on every call). Before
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

// "[" + unix_ms + "] " + message + "\n".
[[nodiscard]] std::string app_log_line(std::uint64_t unix_ms, std::string_view message);

} // namespace roost
