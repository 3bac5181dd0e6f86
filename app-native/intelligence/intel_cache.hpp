#pragma once

// The feed cache: one file "{key}.json" per feed (one per query for the
// leaderboard) in the feed cache folder, holding the exact text of the last
// answer the feed accepted.
//
// A write goes to "{key}.json.{pid}.tmp" and is renamed over the target,
// so a reader sees the old or the new whole file. Only when that rename fails
// is the target moved aside to "{key}.json.previous" for a second try; the
// aside copy is removed once that succeeds, or moved back when it fails. A
// temporary file that was not moved into place is removed, and the ones that
// crashed writes left go with the next write of the key. Writes of one key
// are serialised within the process. There is no fsync: a torn copy after a
// power loss is refused by the feed's parser like any damaged text, and the
// next fetch replaces it.
//
// Reading and writing never report an error: a missing or unusable cache is
// simply no cached copy.

#include "base/fs.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace roost {

// The file calls the cache makes; tests replace them to fail one step.
struct IntelCacheFiles {
    // Replaces `to` when it exists.
    std::function<bool(Path const& from, Path const& to)> rename;
    std::function<void(Path const&)> remove;
};

[[nodiscard]] IntelCacheFiles const& intel_cache_system_files();

// The key's file in feed_cache_dir(), or nothing when the key is empty or
// holds a byte other than an ASCII letter, a digit, "_" or "-". Reads the
// environment on every call and creates nothing.
[[nodiscard]] std::optional<Path> intel_cache_path(std::string_view key);

// The cached text: nothing when the key has no path, the file cannot be read,
// holds more than 16 MiB or is not UTF-8.
[[nodiscard]] std::optional<std::string> intel_cache_read(std::string_view key);

// Stores the text (at most 16 MiB) under the key; failures leave the cache as
// the write protocol above says.
void intel_cache_write(std::string_view key, std::string_view text,
                       IntelCacheFiles const& files = intel_cache_system_files());

} // namespace roost
