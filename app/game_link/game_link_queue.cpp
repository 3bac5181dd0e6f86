#include "app/game_link/game_link_queue.hpp"

#include "app/game_link/game_link_marker.hpp"

#include <fmt/format.h>

namespace roost {

Path game_queue_file_path(Path const& data_dir, std::string_view owner) {
    return data_dir / fmt::format("game-queue-{}.json", owner);
}

std::expected<void, QueueFileError> game_queue_file_remove_at(Path const& data_dir, std::string_view owner) {
    using Kind = QueueFileError::Kind;
    if (!game_link_owner_valid(owner))
        return std::unexpected(QueueFileError{Kind::OwnerInvalid, {}});
    auto path = game_queue_file_path(data_dir, owner);
    std::error_code error;
    auto status = std::filesystem::symlink_status(path, error);
    if (status.type() == std::filesystem::file_type::not_found)
        return {};
    if (error)
        return std::unexpected(QueueFileError{Kind::Io, error});
    if (status.type() == std::filesystem::file_type::directory ||
        status.type() == std::filesystem::file_type::symlink)
        return std::unexpected(QueueFileError{Kind::FileInvalid, {}});
    if (auto removed = remove_file_if_exists(path); !removed)
        return std::unexpected(QueueFileError{Kind::Io, removed.error()});
    return {};
}

} // namespace roost
