/*
 * Reads, replaces and cleans up small files by path, treating a missing file as a normal answer
 * and anything but a regular file as invalid. A read first looks at what stands at the path and
 * only then opens it with a size bound. Writes and the sweep build the same temp family from a
 * stem, so the sweep finds what an interrupted write left behind.
 */
#include "app/game_link/game_link_files.hpp"

#include "base/fs.hpp"

#include <algorithm>
#include <filesystem>

namespace roost {

namespace {

// A stem of "/d/x/queue" gives the folder "/d/x" and the prefix "queue".
TempFamily game_link_temp_family(Path const& temp_stem) {
    return TempFamily{temp_stem.parent_path(), temp_stem.filename().string()};
}

} // namespace

// Digits hold no separator and no dot, so an owner that passes cannot move a path built from it to
// another folder.
bool game_link_owner_valid(std::string_view owner) {
    if (owner.size() != 17)
        return false;
    for (char c : owner)
        if (c < '0' || c > '9')
            return false;
    return true;
}

std::expected<GameLinkEntry, std::error_code> game_link_inspect(Path const& path) {
    std::error_code error;
    // Does not follow a symbolic link, so a link is judged as a link and comes out as Invalid,
    // whatever it points to.
    auto status = std::filesystem::symlink_status(path, error);
    // Tested before the error, because a missing path can also set the error code and would then
    // look like a system failure.
    if (status.type() == std::filesystem::file_type::not_found)
        return GameLinkEntry::Missing;
    if (error)
        return std::unexpected(error);
    return status.type() == std::filesystem::file_type::regular ? GameLinkEntry::File
                                                                : GameLinkEntry::Invalid;
}

std::expected<std::optional<std::string>, GameLinkReadFault> game_link_read_file(Path const& path,
                                                                                 std::uint64_t max_bytes) {
    auto entry = game_link_inspect(path);
    if (!entry)
        return std::unexpected(GameLinkReadFault{entry.error()});
    if (*entry == GameLinkEntry::Missing)
        return std::optional<std::string>{};
    if (*entry == GameLinkEntry::Invalid)
        return std::unexpected(GameLinkReadFault{});
    auto text = read_file_bounded(path, max_bytes);
    if (!text) {
        switch (text.error().kind) {
        // The file can vanish between the inspection and the read; that counts as no file, as if
        // the inspection had missed it.
        case ReadFileErrorKind::Missing:
            return std::optional<std::string>{};
        case ReadFileErrorKind::TooLarge:
            return std::unexpected(GameLinkReadFault{});
        case ReadFileErrorKind::Io:
            return std::unexpected(GameLinkReadFault{text.error().error});
        }
    }
    return std::optional<std::string>{std::move(*text)};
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
        // The length is compared first, which keeps the index and the substring below in range.
        // With the prefix "queue" a name must have 5 + 1 + 32 + 4 = 42 characters.
        if (name.size() != family.prefix.size() + 1 + 32 + 4 || !name.starts_with(family.prefix) ||
            name[family.prefix.size()] != '.' || !name.ends_with(".tmp"))
            return false;
        auto const hex = name.substr(family.prefix.size() + 1, 32);
        return std::all_of(hex.begin(), hex.end(),
                           [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
    };
    std::error_code error;
    std::filesystem::directory_iterator it(family.folder, error);
    // A folder that cannot be opened or read further ends the sweep quietly, and a file that
    // cannot be removed is passed over.
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (is_legacy(it->path().filename().string()))
            (void)remove_file_if_exists(it->path());
    }
}

} // namespace roost
