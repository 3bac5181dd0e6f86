#pragma once

// The server behind the `tiles` scheme. Each request turns its path into a
// tile key and is answered from a disk cache under the data folder
// (`tiles/v1/…`, the image bytes exactly as fetched), or else fetched once
// from the web service, checked, stored and answered. Requests of one key
// that miss while a fetch runs wait on that key's own lock and are then
// answered from the file it stored, so a key costs one fetch as long as the
// fetch succeeds; a failed fetch is not remembered and the next waiter tries
// again. The first request with a valid path also clears older cache
// versions, once per process, on a thread of its own.
//
// Threads: each request is a task of its own on the runtime's workers, and
// its file work runs in that task. A worker waits for a file as it waits for
// the tile host (the runtime's tasks block their thread, they do not yield
// it), so handing the reads to the blocking pool would keep the worker just
// as busy and add two thread hand-overs to every hit. The key map's lock is
// held only to look up, add or drop an entry, never across a file or
// network wait.

#include "app/runtime.hpp"
#include "base/fs.hpp"
#include "base/http.hpp"
#include "base/sync.hpp"
#include "shell/shell.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace roost {

inline constexpr std::string_view kTileUserAgent = "TarnockRoost/1.6.0";
inline constexpr std::string_view kTileCacheVersion = "v1";

struct TileCacheOptions {
    // The tile folder; the data folder's "tiles" when unset.
    std::optional<Path> dir;
    // Bounds each fetch as a whole: connecting, the answer and its body.
    std::chrono::milliseconds timeout{std::chrono::seconds(20)};
    // Where requests run; the calling thread when unset
    // (the diagnostic probe and tests that call the handler directly).
    AsyncRuntime* runtime{nullptr};
};

// Hashes keys with a seed drawn at start-up, so page-chosen keys cannot be
// picked to collide.
struct SeededKeyHash {
    std::array<unsigned char, 16> seed{};
    [[nodiscard]] std::size_t operator()(std::string const& key) const;
};

// The one tile cache of the process, shared by type.
struct TileCache {
    using KeyLock = std::shared_ptr<AsyncLock>;
    using InFlight = std::unordered_map<std::string, KeyLock, SeededKeyHash>;

    Path dir;
    std::unique_ptr<http::Client> client;
    AsyncMutex<InFlight> in_flight;
    std::atomic<bool> purge_started{false};
    AsyncRuntime* runtime{nullptr};
};

// Builds the cache: no folder is made and no file touched. Fails only when
// the HTTP client cannot be built.
[[nodiscard]] http::Result<std::shared_ptr<TileCache>> tile_cache_new(TileCacheOptions options = {});

// The cache file of a key: `dir`/v1/ and the key without a leading "tiles/".
[[nodiscard]] Path tiles_cache_file(Path const& dir, std::string_view key);

// The whole request, on the calling thread: every outcome is an answer.
[[nodiscard]] SchemeResponse tiles_handle_request(Shell& app, std::string_view path);

// Starts the request as a task of its own on the cache's runtime and hands
// its answer to `responder`.
void serve_tiles_request(Shell& app, std::string path, SchemeReply responder);

// The cached picture of `file`, or none; a file that is no usable picture is
// removed.
[[nodiscard]] std::optional<SchemeResponse> tiles_read_cached(Path const& file);

// Drops the key's entry when this request, holding `own`, is its last user;
// true when it did.
bool tiles_inflight_release(TileCache& cache, std::string const& key, TileCache::KeyLock const& own);

// Removes everything directly in `dir` but the current version folder,
// never following a symbolic link. Errors are skipped.
void tiles_purge_stale_versions(Path const& dir);

// Registers `cache` as the shared tile cache and the `tiles` scheme with the
// shell. Set-up, before the shell runs.
[[nodiscard]] std::expected<void, ShellError> register_tiles_scheme(Shell& app,
                                                                    std::shared_ptr<TileCache> cache);

} // namespace roost
