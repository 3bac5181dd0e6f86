/*
 * Keeps one small JSON record per account saying that a removal is still owed, stamped so that a
 * caller can later clear only what it wrote itself. Writing, reading and removing check the owner
 * id before building a path from it, and leftover temporary files are swept on the way. A write
 * first reads the marker in place to choose a later time, replaces the file through a temporary
 * one and answers that time, which a clear must then present. Nothing is held in memory between
 * calls: the file alone carries the intent.
 */
#include "app/game_link/game_link_marker.hpp"

#include "app/game_link/game_link_files.hpp"
#include "base/json_record.hpp"
#include "base/json_writer.hpp"
#include "base/log.hpp"

#include <array>
#include <cstdlib>
#include <fmt/format.h>

namespace roost {

namespace {

using Kind = PendingUnlinkError::Kind;

std::unexpected<PendingUnlinkError> fail(Kind kind, std::error_code error = {}) {
    return std::unexpected(PendingUnlinkError{kind, error});
}

// The common start of the temporary names. The sweep and the replacing write must be given the
// same stem, or the sweep would not find what a cut write left.
Path marker_temp_stem(Path const& data_dir, std::string_view owner) {
    return data_dir / fmt::format("game-pending-unlink-{}", owner);
}

struct MarkerWire {
    std::uint8_t version = 0;
    PendingUnlinkMarker marker;
};

constexpr auto marker_record = json::record<MarkerWire>(
    {.type_name = "MarkerWire", .array_form = json::ArrayForm::Refused},
    json::required("version", &MarkerWire::version),
    json::required("owner", json::nested(&MarkerWire::marker, &PendingUnlinkMarker::owner)),
    json::required("markedAt", json::nested(&MarkerWire::marker, &PendingUnlinkMarker::marked_at)));

// Any version but 1 counts as unreadable, which the read reports as `FileInvalid`.
std::optional<PendingUnlinkMarker> parse_marker(std::string_view text) {
    auto wire = json::decode_record(text, marker_record);
    if (!wire || wire->version != 1)
        return std::nullopt;
    return std::move(wire->marker);
}

} // namespace

std::string PendingUnlinkError::text() const {
    switch (kind) {
    case Kind::OwnerInvalid:
        return "invalid pending-unlink owner";
    case Kind::FileInvalid:
        return "pending-unlink marker file is invalid";
    case Kind::Io:
        return "pending-unlink marker I/O failed: " + error.message();
    }
    return {};
}

// Puts the owner into the name unchecked; the functions below run game_link_owner_valid before
// they call it.
Path pending_unlink_marker_path(Path const& data_dir, std::string_view owner) {
    return data_dir / fmt::format("game-pending-unlink-{}.json", owner);
}

bool pending_unlink_marker_present(Path const& data_dir, std::optional<std::string_view> owner) {
    std::error_code error;
    // symlink_status does not follow a link, so a link in the marker's place is not a regular file
    // and answers false, as does a failed stat.
    if (owner)
        return game_link_owner_valid(*owner) &&
               std::filesystem::symlink_status(pending_unlink_marker_path(data_dir, *owner), error).type() ==
                   std::filesystem::file_type::regular;
    constexpr std::string_view prefix = "game-pending-unlink-";
    constexpr std::string_view suffix = ".json";
    // A folder that cannot be opened or read further ends the loop through `error`, and the answer
    // is then false.
    for (auto it = std::filesystem::directory_iterator(data_dir, error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        auto const name = it->path().filename().string();
        // The length must be exactly 20 + 17 + 5 = 42 characters. It is tested first, so the 17
        // characters cut out lie wholly between prefix and suffix.
        if (name.size() == prefix.size() + 17 + suffix.size() && name.starts_with(prefix) &&
            name.ends_with(suffix) && game_link_owner_valid(std::string_view(name).substr(prefix.size(), 17)))
            return true;
    }
    return false;
}

std::expected<std::optional<PendingUnlinkMarker>, PendingUnlinkError>
pending_unlink_marker_read(Path const& data_dir, std::string_view owner) {
    if (!game_link_owner_valid(owner))
        return fail(Kind::OwnerInvalid);
    game_link_sweep_temps(marker_temp_stem(data_dir, owner));
    auto text =
        game_link_read_file(pending_unlink_marker_path(data_dir, owner), kPendingUnlinkMarkerMaxBytes);
    if (!text)
        return text.error().invalid() ? fail(Kind::FileInvalid) : fail(Kind::Io, text.error().error);
    if (!*text)
        return std::optional<PendingUnlinkMarker>{};
    auto marker = parse_marker(**text);
    // The owner inside must match the one in the file name, so a marker copied from another
    // account is refused.
    if (!marker || marker->owner != owner)
        return fail(Kind::FileInvalid);
    return marker;
}

std::expected<std::uint64_t, PendingUnlinkError>
pending_unlink_marker_write(Path const& data_dir, std::string_view owner, WallClock const& clock) {
    // 1.-2.
    if (!game_link_owner_valid(owner))
        return fail(Kind::OwnerInvalid);
    // The time is unsigned from here on, so a clock before 1970 is refused ahead of the
    // conversion.
    auto wall = clock.now();
    if (wall < WallTime{})
        return fail(Kind::FileInvalid);
    std::uint64_t now = unix_millis(wall);

    // 3. Every write of one owner's marker is later than the one before; an
    // unreadable marker is simply replaced.
    std::uint64_t marked_at = now;
    // With 5000 in the file, a clock at 9000 gives 9000, while one set back to 4000 gives 5001. At
    // UINT64_MAX the time is kept, since adding 1 would wrap to 0.
    if (auto existing = pending_unlink_marker_read(data_dir, owner); existing && *existing) {
        auto previous = (*existing)->marked_at;
        append_app_log(fmt::format("game_pending_unlink: owner still pending after {} ms, retrying",
                                   now > previous ? now - previous : 0));
        marked_at = std::max(now, previous == UINT64_MAX ? previous : previous + 1);
    }

    // 4.
    std::string text;
    {
        json::Writer w(text);
        w.begin_object();
        w.member_u64("version", 1);
        w.member("owner", owner);
        w.member_u64("markedAt", marked_at);
        w.end_object();
    }

    // 5.
    auto target = pending_unlink_marker_path(data_dir, owner);
    // (Attributes that cannot be read are no obstacle: the rename decides.)
    if (auto entry = game_link_inspect(target); entry && *entry == GameLinkEntry::Invalid)
        return fail(Kind::FileInvalid);

    // 6.-7. A name of our own, never an existing entry, renamed over the target.
    // (The read of step 3 swept what earlier, cut writes left.)
    if (auto replaced = game_link_replace_through_temp(target, marker_temp_stem(data_dir, owner), text);
        !replaced)
        return fail(Kind::Io, replaced.error());
    return marked_at;
}

std::expected<void, PendingUnlinkError>
pending_unlink_marker_clear(Path const& data_dir, std::string_view owner, std::uint64_t marked_at) {
    // A marker that cannot be read is returned as an error and stays in place, because its time
    // cannot be compared with the caller's.
    auto marker = pending_unlink_marker_read(data_dir, owner);
    if (!marker)
        return std::unexpected(marker.error());
    // A later intent written in the meantime is not ours to remove.
    if (!*marker || (*marker)->marked_at != marked_at)
        return {};
    return pending_unlink_marker_remove(data_dir, owner);
}

std::expected<void, PendingUnlinkError> pending_unlink_marker_remove(Path const& data_dir,
                                                                     std::string_view owner) {
    // The content is not read, so a marker that no longer parses can be removed here as well.
    if (!game_link_owner_valid(owner))
        return fail(Kind::OwnerInvalid);
    game_link_sweep_temps(marker_temp_stem(data_dir, owner));
    if (auto removed = remove_file_if_exists(pending_unlink_marker_path(data_dir, owner)); !removed)
        return fail(Kind::Io, removed.error());
    return {};
}

} // namespace roost
