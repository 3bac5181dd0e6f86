#pragma once

// The room signal file: the two processes of a room capture run keep in step
// through one small text file, one token per line ("\n" between lines, no
// line break after the last). Each side appends its tokens at fixed points
// and polls for the other side's. A write holds an exclusive lock on a
// sibling "<file>.lock" while it re-reads the file, appends its token, and
// moves the whole text into place through a temporary file, so a reader
// never sees half a file and neither process loses the other's line.

#include "app/qa/qa_bridge.hpp"
#include "base/fs.hpp"

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace roost {

// TARNOCKROOST_QA_SIGNAL_FILE when it is an absolute path; otherwise there
// is no signal file and every handshake is skipped.
[[nodiscard]] std::optional<std::filesystem::path> room_signal_path();

// The temporary files of writes: beside the signal file, its name without
// the extension, then ".{pid}.{n}.tmp". A write removes its own when it
// fails, and the ones of killed processes when it starts.
[[nodiscard]] TempFamily room_signal_temp_family(std::filesystem::path const& path);

// Appends `token`, keeping every byte the file held (also lines that are
// not UTF-8): "room signal lock: ", "room signal read: ", "room signal
// write: " or "room signal publish: " and the system's text on failure, or
// "timed out waiting for room signal lock" when another writer holds the
// lock past the wait's cap (5 s on `clock`). A token that would take the
// file past its bound (1 MiB, which every read refuses) is refused.
[[nodiscard]] std::expected<void, std::string>
write_room_signal(QaClock& clock, std::filesystem::path const& path, std::string_view token);

// Whether `text` holds `token` on a line of its own (a "\r" at the line's end
// and blanks around it do not count).
[[nodiscard]] bool room_signal_has(std::string_view text, std::string_view token);

// Polls every 100 ms until the file holds `token`; "timed out waiting for
// room signal {token}" once `limit` has passed (tested before each read),
// followed by the reason in brackets when the last read found a file it
// could not read.
[[nodiscard]] std::expected<void, std::string> wait_room_signal(QaClock& clock,
                                                                std::filesystem::path const& path,
                                                                std::string_view token,
                                                                std::chrono::milliseconds limit);

// How long the creator waits for the other client: TARNOCKROOST_QA_ROOM_HOLD_MS
// when it is a decimal number (an optional "+", nothing else) from 1000 to
// 600000, else 180000.
[[nodiscard]] std::chrono::milliseconds room_hold_ms();

} // namespace roost
