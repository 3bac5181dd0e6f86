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
// Threads: a request starts on the runtime's blocking pool, which checks the
// path and reads the cache file, so the shell's thread never waits for the
// disk. A miss goes on to the cache's fetch pool, a runtime of its own whose
// few workers bound the fetches that run at once: a slow or unreachable tile
// host holds those, never the command workers. A fetch's second read and
// its store run there too, under the key's lock. The key map's lock is held
// only to look up, add or drop an entry, never across a file or network
// wait.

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
    // Where requests read the cache: the blocking pool of this runtime; the
    // calling thread when unset (the diagnostic probe and tests that call the
    // handler directly).
    AsyncRuntime* runtime{nullptr};
    // Where misses are fetched: the workers of this runtime, at most as many
    // fetches at once as it has workers (kTileFetchesMax in the program).
    // The workers of `runtime` when unset.
    AsyncRuntime* fetches{nullptr};
};

// Tile fetches that run at once; the map page asks for more.
inline constexpr std::size_t kTileFetchesMax = 4;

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
    AsyncRuntime* fetches{nullptr};
};

// Builds the cache: no folder is made and no file touched. Fails only when
// the HTTP client cannot be built.
[[nodiscard]] http::Result<std::shared_ptr<TileCache>> tile_cache_new(TileCacheOptions options = {});

// The cache file of a key: `dir`/v1/ and the key without a leading "tiles/".
[[nodiscard]] Path tiles_cache_file(Path const& dir, std::string_view key);

// The whole request, on the calling thread: every outcome is an answer.
[[nodiscard]] SchemeResponse tiles_handle_request(Shell& app, std::string_view path);

// Starts the request on the cache's blocking pool, a miss then on its fetch
// pool, and hands its answer to `responder`.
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

// Removes the part files that ended writers left anywhere under
// `version_dir` (and the bare "<name>.jpg.part" of earlier versions), never
// following a symbolic link. Errors are skipped.
void tiles_sweep_ended_writes(Path const& version_dir);

// Registers `cache` as the shared tile cache and the `tiles` scheme with the
// shell. Set-up, before the shell runs.
[[nodiscard]] std::expected<void, ShellError> register_tiles_scheme(Shell& app,
                                                                    std::shared_ptr<TileCache> cache);

} // namespace roost
