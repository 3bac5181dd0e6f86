#include "app/game_link/game_link_queue.hpp"

#include "app/game_link/game_link_marker.hpp"
#include "app/game_link/game_protocol.hpp"
#include "base/json_decode.hpp"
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

enum class Entry { Missing, File, Invalid };

std::expected<Entry, std::error_code> inspect(Path const& path) {
    std::error_code error;
    auto status = std::filesystem::symlink_status(path, error);
    if (status.type() == std::filesystem::file_type::not_found)
        return Entry::Missing;
    if (error)
        return std::unexpected(error);
    return status.type() == std::filesystem::file_type::regular ? Entry::File : Entry::Invalid;
}

constexpr json::Field queue_fields[] = {{"version", json::Presence::Required},
                                        {"owner", json::Presence::Required},
                                        {"queueToken", json::Presence::Required},
                                        {"startedAt", json::Presence::Required}};

struct QueueRecord {
    std::uint8_t version = 0;
    std::string owner;
    SavedQueue saved;
};

std::optional<QueueRecord> parse_record(std::string_view text) {
    auto record = json::decode_text(text, [](json::Decoder& d) -> json::Result<QueueRecord> {
        if (TRY(d.peek()) != json::Kind::Object)
            return std::unexpected(d.invalid_type("struct QueueWire"));
        QueueRecord r;
        TRY(json::read_record(d, {"QueueWire", queue_fields},
                              [&](json::Decoder& d, std::size_t i) -> json::Result<void> {
                                  switch (i) {
                                  case 0:
                                      r.version = TRY(json::read_u8(d));
                                      break;
                                  case 1:
                                      r.owner = TRY(json::read_string(d));
                                      break;
                                  case 2:
                                      r.saved.queue_token = TRY(json::read_string(d));
                                      break;
                                  case 3:
                                      r.saved.started_at = TRY(json::read_u64(d));
                                      break;
                                  }
                                  return {};
                              }));
        return r;
    });
    if (!record)
        return std::nullopt;
    return std::move(*record);
}

Path queue_temp_stem(Path const& data_dir, std::string_view owner) {
    return data_dir / fmt::format("game-queue-{}", owner);
}

TempFamily game_link_temp_family(Path const& temp_stem) {
    return TempFamily{temp_stem.parent_path(), temp_stem.filename().string()};
}

} // namespace

Path game_queue_file_path(Path const& data_dir, std::string_view owner) {
    return data_dir / fmt::format("game-queue-{}.json", owner);
}

std::expected<void, std::error_code> game_link_replace_through_temp(Path const& target, Path const& temp_stem,
                                                                    std::string_view text) {
    auto replaced = atomic_replace_file(target, text, game_link_temp_family(temp_stem));
    if (!replaced)
        return std::unexpected(replaced.error().error);
    return {};
}

void game_link_sweep_temps(Path const& temp_stem) {
    auto const family = game_link_temp_family(temp_stem);
    sweep_stale_temps(family);
    // Earlier versions named them "<stem>.<32 hex>.tmp", without the writer's
    // process id; only a crash leaves one, so each goes.
    auto is_legacy = [&](std::string_view name) {
        if (name.size() != family.prefix.size() + 1 + 32 + 4 || !name.starts_with(family.prefix) ||
            name[family.prefix.size()] != '.' || !name.ends_with(".tmp"))
            return false;
        auto const hex = name.substr(family.prefix.size() + 1, 32);
        return std::all_of(hex.begin(), hex.end(),
                           [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
    };
    std::error_code error;
    std::filesystem::directory_iterator it(family.folder, error);
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (is_legacy(it->path().filename().string()))
            (void)remove_file_if_exists(it->path());
    }
}

std::expected<void, QueueFileError> game_queue_file_write_at(Path const& data_dir, std::string_view owner,
                                                             std::string_view queue_token,
                                                             std::uint64_t started_at, std::uint64_t now_ms) {
    // 1.-2.
    if (!game_link_owner_valid(owner))
        return fail(Kind::OwnerInvalid);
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
    if (text.size() > kGameQueueFileMaxBytes)
        return fail(Kind::RecordInvalid);
    // 4.
    auto target = game_queue_file_path(data_dir, owner);
    if (auto entry = inspect(target); entry && *entry == Entry::Invalid)
        return fail(Kind::FileInvalid);
    // 5.-6.
    auto const stem = queue_temp_stem(data_dir, owner);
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
    auto path = game_queue_file_path(data_dir, owner);
    auto entry = inspect(path);
    if (!entry)
        return fail(Kind::Io, entry.error());
    if (*entry == Entry::Missing)
        return std::optional<SavedQueue>{};
    if (*entry == Entry::Invalid)
        return fail(Kind::FileInvalid);
    // 3.
    auto text = read_file_bounded(path, kGameQueueFileMaxBytes);
    if (!text) {
        switch (text.error().kind) {
        case ReadFileErrorKind::Missing:
            return std::optional<SavedQueue>{};
        case ReadFileErrorKind::TooLarge:
            return fail(Kind::FileInvalid);
        case ReadFileErrorKind::Io:
            return fail(Kind::Io, text.error().error);
        }
    }
    // 4.
    auto record = parse_record(*text);
    if (!record || record->version != 1 || record->owner != owner ||
        !game_protocol_token_ok(record->saved.queue_token))
        return fail(Kind::FileInvalid);
    // 5.
    if (record->saved.started_at > now_ms)
        return fail(Kind::FileInvalid);
    if (now_ms - record->saved.started_at > kGameQueueLifetimeMs)
        return std::optional<SavedQueue>{};
    return std::optional<SavedQueue>{std::move(record->saved)};
}

std::expected<void, QueueFileError> game_queue_file_remove_at(Path const& data_dir, std::string_view owner) {
    if (!game_link_owner_valid(owner))
        return fail(Kind::OwnerInvalid);
    game_link_sweep_temps(queue_temp_stem(data_dir, owner));
    auto path = game_queue_file_path(data_dir, owner);
    auto entry = inspect(path);
    if (!entry)
        return fail(Kind::Io, entry.error());
    if (*entry == Entry::Missing)
        return {};
    if (*entry == Entry::Invalid)
        return fail(Kind::FileInvalid);
    if (auto removed = remove_file_if_exists(path); !removed)
        return fail(Kind::Io, removed.error());
    return {};
}

std::expected<void, QueueFileError>
game_queue_file_write(std::string_view owner, std::string_view queue_token, std::uint64_t started_at) {
    return game_queue_file_write_at(resolve_data_dir(), owner, queue_token, started_at, unix_millis_now());
}

std::expected<std::optional<SavedQueue>, QueueFileError> game_queue_file_read(std::string_view owner) {
    return game_queue_file_read_at(resolve_data_dir(), owner, unix_millis_now());
}

std::expected<void, QueueFileError> game_queue_file_remove(std::string_view owner) {
    return game_queue_file_remove_at(resolve_data_dir(), owner);
}

} // namespace roost
