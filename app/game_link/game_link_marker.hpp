#pragma once

// The pending-unlink marker: one small file per Steam account in the data
// folder, "game-pending-unlink-<owner>.json", recording that a sign-out
// asked the web service to forget the account's game link and may not have
// been heard. It stays until the service confirms the removal; the game-link
// runtime finds it when it next meets the account signed in and asks again.
//
// Each write of one owner's marker gives a later `markedAt` than the one
// before, and a clear removes the marker only while it still holds the
// caller's own `markedAt`, so an older sign-out never removes a newer intent.
// The owner id (17 ASCII digits) is checked before it enters any path.
// Writes go through "game-pending-unlink-<owner>.<pid>.<n>.tmp", created
// new, flushed and renamed over the target; the temporary files a crash
// left are swept by the next read, write or removal of the owner's marker.
//
// Synchronous file work; any thread.

#include "app/game_link/game_link_files.hpp"
#include "base/fs.hpp"
#include "base/time.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace roost {

inline constexpr std::uint64_t kPendingUnlinkMarkerMaxBytes = 4096;

struct PendingUnlinkMarker {
    std::string owner;
    std::uint64_t marked_at = 0;

    friend bool operator==(PendingUnlinkMarker const&, PendingUnlinkMarker const&) = default;
};

struct PendingUnlinkError {
    enum class Kind : std::uint8_t { OwnerInvalid, FileInvalid, Io };
    Kind kind = Kind::Io;
    std::error_code error; // Io only

    // "invalid pending-unlink owner", "pending-unlink marker file is invalid",
    // "pending-unlink marker I/O failed: <system text>".
    [[nodiscard]] std::string text() const;
};

[[nodiscard]] Path pending_unlink_marker_path(Path const& data_dir, std::string_view owner);

// Records an unlink intent and answers the `markedAt` written: now, or one
// more than a later time already in the owner's valid marker. `clock` reads
// the wall clock (tests pass their own).
[[nodiscard]] std::expected<std::uint64_t, PendingUnlinkError>
pending_unlink_marker_write(Path const& data_dir, std::string_view owner,
                            WallClock const& clock = system_wall_clock());

// The owner's marker, nothing when there is none.
[[nodiscard]] std::expected<std::optional<PendingUnlinkMarker>, PendingUnlinkError>
pending_unlink_marker_read(Path const& data_dir, std::string_view owner);

// Removes the marker only while it holds exactly `marked_at`; no marker, or
// another time, is success without touching the file.
[[nodiscard]] std::expected<void, PendingUnlinkError>
pending_unlink_marker_clear(Path const& data_dir, std::string_view owner, std::uint64_t marked_at);

// Whether a marker file is there: the owner's, or with no owner any
// account's. Only looks at names; a stat or a read of the folder, no sweep.
[[nodiscard]] bool pending_unlink_marker_present(Path const& data_dir, std::optional<std::string_view> owner);

// Deletes the marker whatever it holds; none is success.
[[nodiscard]] std::expected<void, PendingUnlinkError> pending_unlink_marker_remove(Path const& data_dir,
                                                                                   std::string_view owner);

} // namespace roost
