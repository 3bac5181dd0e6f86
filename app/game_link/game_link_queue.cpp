/*
 * Stores, reads back and removes the place one account holds in the login queue, so that a later
 * attempt can resume it. The `_at` functions do the work with the folder and time they are given;
 * the short forms at the end fill in the real folder and clock. Writer and reader apply the same
 * rules to owner, token, size and start time, so a record the writer accepts is one the reader
 * takes back until it grows too old. No lock is taken here.
 */
#include "app/game_link/game_link_queue.hpp"

#include "app/game_link/game_link_files.hpp"
#include "app/game_link/game_protocol.hpp"
#include "base/json_record.hpp"
#include "base/json_writer.hpp"
#include "base/time.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace roost {

namespace {

using Kind = QueueFileError::Kind;

std::unexpected<QueueFileError> fail(Kind kind, std::error_code error = {}) {
    return std::unexpected(QueueFileError{kind, error});
}

struct QueueRecord {
    std::uint8_t version = 0;
    std::string owner;
    SavedQueue saved;
};

constexpr auto queue_record = json::record<QueueRecord>(
    {.type_name = "QueueWire", .array_form = json::ArrayForm::Refused},
    json::required("version", &QueueRecord::version), json::required("owner", &QueueRecord::owner),
    json::required("queueToken", json::nested(&QueueRecord::saved, &SavedQueue::queue_token)),
    json::required("startedAt", json::nested(&QueueRecord::saved, &SavedQueue::started_at)));

// Checks only the shape of the JSON; version, owner, token and times are judged by the reader.
std::optional<QueueRecord> parse_record(std::string_view text) {
    auto record = json::decode_record(text, queue_record);
    if (!record)
        return std::nullopt;
    return std::move(*record);
}

// Sweep and write share this stem, so that each call for an owner finds the temporary files of
// earlier ones.
Path queue_temp_stem(Path const& data_dir, std::string_view owner) {
    return data_dir / fmt::format("game-queue-{}", owner);
}

} // namespace

Path game_queue_file_path(Path const& data_dir, std::string_view owner) {
    return data_dir / fmt::format("game-queue-{}.json", owner);
}

std::expected<void, QueueFileError> game_queue_file_write_at(Path const& data_dir, std::string_view owner,
                                                             std::string_view queue_token,
                                                             std::uint64_t started_at, std::uint64_t now_ms) {
    // 1.-2.
    if (!game_link_owner_valid(owner))
        return fail(Kind::OwnerInvalid);
    // A start later than now is refused here because the reader would reject the same record, and
    // its age could not be worked out in unsigned numbers.
    if (!game_protocol_token_ok(queue_token) || now_ms == 0 || started_at > now_ms)
        return fail(Kind::RecordInvalid);
    // 3.
    std::string text;
    {
        json::Writer w(text);
        w.begin_object();
        w.member_u64("version", 1);
        w.member("owner", owner);
        w.member("queueToken", queue_token);
        w.member_u64("startedAt", started_at);
        w.end_object();
    }
    // Measured on the finished JSON, the same bytes the reader's limit applies to; a larger file
    // would be written but could never be read back.
    if (text.size() > kGameQueueFileMaxBytes)
        return fail(Kind::RecordInvalid);
    // 4.
    auto target = game_queue_file_path(data_dir, owner);
    // Only an entry known to be of the wrong kind stops the write. If the inspection itself fails,
    // the replacement below decides.
    if (auto entry = game_link_inspect(target); entry && *entry == GameLinkEntry::Invalid)
        return fail(Kind::FileInvalid);
    // 5.-6.
    auto const stem = queue_temp_stem(data_dir, owner);
    // Must come before the replacement, as no read has swept earlier leftovers on this path.
    game_link_sweep_temps(stem);
    if (auto replaced = game_link_replace_through_temp(target, stem, text); !replaced)
        return fail(Kind::Io, replaced.error());
    return {};
}

std::expected<std::optional<SavedQueue>, QueueFileError>
game_queue_file_read_at(Path const& data_dir, std::string_view owner, std::uint64_t now_ms) {
    // 1.-2.
    if (!game_link_owner_valid(owner))
        return fail(Kind::OwnerInvalid);
    // A write that a crash cut short left its temporary file, which holds a token too.
    game_link_sweep_temps(queue_temp_stem(data_dir, owner));
    // 3.
    auto text = game_link_read_file(game_queue_file_path(data_dir, owner), kGameQueueFileMaxBytes);
    if (!text)
        return text.error().invalid() ? fail(Kind::FileInvalid) : fail(Kind::Io, text.error().error);
    if (!*text)
        return std::optional<SavedQueue>{};
    // 4.
    auto record = parse_record(**text);
    // A record that names another owner is refused even under the right file name, so one account
    // cannot resume another's place.
    if (!record || record->version != 1 || record->owner != owner ||
        !game_protocol_token_ok(record->saved.queue_token))
        return fail(Kind::FileInvalid);
    // 5.
    if (record->saved.started_at > now_ms)
        return fail(Kind::FileInvalid);
    // The check above keeps this subtraction from wrapping. A start at 1,000 is still good at
    // 86,401,000, exactly 24 hours on, and reads as none from 86,401,001. The file is left where
    // it is.
    if (now_ms - record->saved.started_at > kGameQueueLifetimeMs)
        return std::optional<SavedQueue>{};
    return std::optional<SavedQueue>{std::move(record->saved)};
}

std::expected<void, QueueFileError> game_queue_file_remove_at(Path const& data_dir, std::string_view owner) {
    if (!game_link_owner_valid(owner))
        return fail(Kind::OwnerInvalid);
    game_link_sweep_temps(queue_temp_stem(data_dir, owner));
    auto path = game_queue_file_path(data_dir, owner);
    // Looked at before deleting, so that a directory or link under this name is reported and not
    // removed.
    auto entry = game_link_inspect(path);
    if (!entry)
        return fail(Kind::Io, entry.error());
    if (*entry == GameLinkEntry::Missing)
        return {};
    if (*entry == GameLinkEntry::Invalid)
        return fail(Kind::FileInvalid);
    // A file that vanished since the inspection is no error either.
    if (auto removed = remove_file_if_exists(path); !removed)
        return fail(Kind::Io, removed.error());
    return {};
}

std::expected<void, QueueFileError>
game_queue_file_write(std::string_view owner, std::string_view queue_token, std::uint64_t started_at) {
    // The folder is resolved anew at each call. A folder set in GameLinkEnvironment is not
    // consulted here; code that works with one needs the `_at` form.
    return game_queue_file_write_at(resolve_data_dir(), owner, queue_token, started_at, unix_millis_now());
}

std::expected<std::optional<SavedQueue>, QueueFileError> game_queue_file_read(std::string_view owner) {
    return game_queue_file_read_at(resolve_data_dir(), owner, unix_millis_now());
}

std::expected<void, QueueFileError> game_queue_file_remove(std::string_view owner) {
    return game_queue_file_remove_at(resolve_data_dir(), owner);
}

} // namespace roost
