#include "app/maps/tile_cache.hpp"

#include "app/maps/tiles_scheme.hpp"
#include "app/settings/settings.hpp"
#include "base/fs_sweep.hpp"
#include "base/log.hpp"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <limits>
#include <sodium.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <variant>

namespace roost {

namespace {

struct Fetched {
    std::string body;
    std::string_view content_type;
};

// 1-6 of a fetch: the first failure ends it with its text.
std::expected<Fetched, std::string> fetch_tile(http::Client& client, std::string const& url) {
    std::optional<std::string> refused;
    std::string body;
    http::StreamHandler handler;
    handler.on_head = [&](http::ResponseHead const& head) {
        if (!head.is_success()) {
            refused = tiles_upstream_status_text(head.status);
            return http::Continue::No;
        }
        // Refused before a byte of the body is read.
        if (head.content_length && *head.content_length > kTileMaxBytes) {
            refused = "oversized tile";
            return http::Continue::No;
        }
        return http::Continue::Yes;
    };
    handler.on_chunk = [&](std::string_view chunk, http::Progress) {
        if (chunk.size() > kTileMaxBytes - body.size()) {
            refused = "oversized tile";
            return http::Continue::No;
        }
        body.append(chunk);
        return http::Continue::Yes;
    };
    auto head = client.stream(http::Request::get(url), handler);
    if (refused)
        return std::unexpected(*refused);
    if (!head) {
        if (head.error().kind == http::ErrorKind::TooLargeAnnounced ||
            head.error().kind == http::ErrorKind::TooLargeStreamed)
            return std::unexpected(std::string("oversized tile"));
        return std::unexpected(head.error().message);
    }
    auto kind = tiles_image_kind(body);
    if (!kind)
        return std::unexpected(std::string("upstream body is not a usable image"));
    return Fetched{std::move(body), *kind};
}

// Every failure is left for the next request of the key to mend by fetching
// again; the answer does not depend on the store.
void store_tile(Path const& file, std::string_view bytes) {
    if (!create_private_directories(file.parent_path()))
        return;
    auto part = file;
    part.replace_extension("jpg.part");
    // The part file carries its writer's id, so that the sweep at the first
    // request takes what a crashed write left; one whose write fails goes.
    // Not flushed: the file is only a copy of what the web service serves.
    (void)atomic_replace_file(file, bytes, TempFamily{file.parent_path(), part.filename().string()},
                              {.flush = FlushToDisk::No});
}

// Removes `name` inside `parent`: a file or link by itself, a folder with
// everything in it. Links are removed, never followed; `depth` bounds the
// open folders.
void remove_entry_at(int parent, char const* name, int depth) {
    if (::unlinkat(parent, name, 0) == 0 || (errno != EISDIR && errno != EPERM))
        return;
    if (depth <= 0)
        return;
    int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    DIR* listing = ::fdopendir(fd);
    if (!listing) {
        ::close(fd);
        return;
    }
    while (auto* entry = ::readdir(listing)) {
        std::string_view child = entry->d_name;
        if (child == "." || child == "..")
            continue;
        remove_entry_at(::dirfd(listing), entry->d_name, depth - 1);
    }
    ::closedir(listing);
    (void)::unlinkat(parent, name, AT_REMOVEDIR);
}

std::string http_base_of(Shell& app) {
    auto settings = app.state<SettingsState>();
    auto guard = settings->lock();
    if (!guard)
        return {};
    return http_base_from_ws_base((*guard)->ws_base);
}

} // namespace

std::size_t SeededKeyHash::operator()(std::string const& key) const {
    static_assert(sizeof(seed) == crypto_shorthash_KEYBYTES);
    unsigned char out[crypto_shorthash_BYTES];
    crypto_shorthash(out, reinterpret_cast<unsigned char const*>(key.data()), key.size(), seed.data());
    std::size_t value = 0;
    for (std::size_t i = 0; i < sizeof value && i < sizeof out; ++i)
        value = (value << 8) | out[i];
    return value;
}

http::Result<std::shared_ptr<TileCache>> tile_cache_new(TileCacheOptions options) {
    auto client = http::Client::create({
        .connect_timeout = options.timeout,
        .total_timeout = options.timeout,
        // The fetch applies the picture cap itself, status first.
        .max_body_bytes = std::numeric_limits<std::uint64_t>::max(),
        .user_agent = std::string(kTileUserAgent),
    });
    if (!client)
        return std::unexpected(client.error());
    auto cache = std::make_shared<TileCache>();
    cache->dir = options.dir ? *options.dir : resolve_data_dir() / "tiles";
    cache->client = std::move(*client);
    cache->runtime = options.runtime;
    cache->fetches = options.fetches;
    if (sodium_init() < 0)
        return std::unexpected(http::Error{http::ErrorKind::ClientUnavailable, "No random source.", {}});
    SeededKeyHash hash;
    randombytes_buf(hash.seed.data(), hash.seed.size());
    *cache->in_flight.lock() = TileCache::InFlight(0, hash);
    return cache;
}

Path tiles_cache_file(Path const& dir, std::string_view key) {
    if (key.starts_with("tiles/"))
        key.remove_prefix(6);
    return dir / kTileCacheVersion / Path(std::string(key));
}

std::optional<SchemeResponse> tiles_read_cached(Path const& file) {
    auto bytes = read_file_bounded(file, kTileMaxBytes);
    if (!bytes) {
        // Too large is a damaged picture; anything else is a plain miss.
        if (bytes.error().kind == ReadFileErrorKind::TooLarge)
            (void)remove_file_if_exists(file);
        return std::nullopt;
    }
    auto kind = tiles_image_kind(*bytes);
    if (!kind) {
        (void)remove_file_if_exists(file);
        return std::nullopt;
    }
    return tiles_image_response(200, *kind, std::move(*bytes));
}

bool tiles_inflight_release(TileCache& cache, std::string const& key, TileCache::KeyLock const& own) {
    auto map = cache.in_flight.lock();
    auto it = map->find(key);
    // More references than the map's and ours: others still wait, and the
    // last of them removes the entry.
    if (it == map->end() || it->second != own || own.use_count() > 2)
        return false;
    map->erase(it);
    return true;
}

void tiles_purge_stale_versions(Path const& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    DIR* listing = ::fdopendir(fd);
    if (!listing) {
        ::close(fd);
        return;
    }
    std::vector<std::string> names;
    while (auto* entry = ::readdir(listing)) {
        std::string_view name = entry->d_name;
        if (name != "." && name != ".." && name != kTileCacheVersion)
            names.emplace_back(name);
    }
    for (auto const& name : names)
        remove_entry_at(::dirfd(listing), name.c_str(), 64);
    ::closedir(listing);
}

void tiles_sweep_ended_writes(Path const& version_dir) {
    sweep_stale_temps_in(version_dir);
    std::error_code error;
    // Links are not followed: every folder swept lies inside the cache.
    for (std::filesystem::recursive_directory_iterator it(version_dir, error), end; !error && it != end;
         it.increment(error)) {
        std::error_code ignored;
        if (it->is_symlink(ignored))
            continue;
        if (it->is_directory(ignored))
            sweep_stale_temps_in(it->path());
        // Earlier versions wrote every tile through "<name>.jpg.part", which
        // nothing writes now: one that is still here was cut off by a crash.
        else if (it->is_regular_file(ignored) && it->path().filename().string().ends_with(".jpg.part"))
            std::filesystem::remove(it->path(), ignored);
    }
}

namespace {

// What the disk answers for a request: a final answer (a bad path, a hit),
// or the key and file of a miss.
struct Miss {
    std::string key;
    Path file;
};

std::variant<SchemeResponse, Miss> answer_from_disk(TileCache& cache, std::string_view path) {
    // 1. The path rule; nothing else happens for a bad path.
    auto key = tiles_parse_path(path);
    if (!key)
        return tiles_error_response(400, "bad tile path");
    // 2-3. The key's file.
    auto file = tiles_cache_file(cache.dir, *key);
    // 4. The first valid request clears older versions, hit or miss, and
    // what crashed writes left in the current one.
    if (!cache.purge_started.exchange(true))
        std::thread([dir = cache.dir] {
            tiles_purge_stale_versions(dir);
            tiles_sweep_ended_writes(dir / kTileCacheVersion);
        }).detach();
    // 5. A hit needs no lock.
    if (auto hit = tiles_read_cached(file))
        return std::move(*hit);
    return Miss{std::move(*key), std::move(file)};
}

SchemeResponse fetch_missing(Shell& app, TileCache& cache, Miss const& miss) {
    // 6. The key's lock, shared by every request that misses while it exists.
    TileCache::KeyLock own;
    {
        auto map = cache.in_flight.lock();
        auto& entry = (*map)[miss.key];
        if (!entry)
            entry = std::make_shared<AsyncLock>();
        own = entry;
    }
    // 7-12. One fetch at a time per key; a waiter finds the file its
    // predecessor stored.
    std::optional<SchemeResponse> answer;
    {
        auto permit = own->lock();
        answer = tiles_read_cached(miss.file);
        if (!answer) {
            auto url = http_base_of(app) + "/" + miss.key;
            auto fetched = fetch_tile(*cache.client, url);
            if (!fetched) {
                append_app_log(fmt::format("tile miss {} <- {}: {}", miss.key, tiles_base_for_log(url),
                                           fetched.error()));
                answer = tiles_error_response(404, fetched.error());
            } else {
                store_tile(miss.file, fetched->body);
                answer = tiles_image_response(200, fetched->content_type, std::move(fetched->body));
            }
        }
        // 13. Release the entry while still holding the key's lock. When
        // others wait, the map keeps the lock alive, and this request's
        // reference goes before the lock is handed on: a waiter that counts
        // the references after its turn must not count this request still.
        if (!tiles_inflight_release(cache, miss.key, own))
            own.reset();
        permit.release();
    }
    return std::move(*answer);
}

} // namespace

SchemeResponse tiles_handle_request(Shell& app, std::string_view path) {
    auto cache = app.state<TileCache>();
    auto first = answer_from_disk(*cache, path);
    if (auto* answer = std::get_if<SchemeResponse>(&first))
        return std::move(*answer);
    return fetch_missing(app, *cache, std::get<Miss>(first));
}

void serve_tiles_request(Shell& app, std::string path, SchemeReply responder) {
    auto cache = app.state<TileCache>();
    if (!cache->runtime) {
        responder(tiles_handle_request(app, path));
        return;
    }
    cache->runtime->spawn_blocking(
        [&app, cache, path = std::move(path), responder = std::move(responder)]() mutable {
            auto first = answer_from_disk(*cache, path);
            if (auto* answer = std::get_if<SchemeResponse>(&first))
                return responder(std::move(*answer));
            auto* fetches = cache->fetches ? cache->fetches : cache->runtime;
            fetches->spawn([&app, cache, miss = std::get<Miss>(std::move(first)),
                            responder = std::move(responder)]() mutable {
                responder(fetch_missing(app, *cache, miss));
            });
        });
}

std::expected<void, ShellError> register_tiles_scheme(Shell& app, std::shared_ptr<TileCache> cache) {
    app.manage(std::move(cache));
    return app.register_async_scheme(kTilesScheme, [&app](std::string uri, SchemeReply reply) {
        serve_tiles_request(app, tiles_request_path(uri), std::move(reply));
    });
}

} // namespace roost
