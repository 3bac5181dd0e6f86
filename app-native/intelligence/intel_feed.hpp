#pragma once

// How every intelligence feed reaches the program: one GET of the feed's
// address; when that fails, the copy the last accepted answer left in the
// feed cache; when that fails too, the snapshot stored in the program. The
// text of whichever source serves goes through the same parse frame (a size
// cap, a strict JSON decode into the feed's record, the feed's bounds check),
// and the answer carries an IntelProvenance that tells the page where the
// data came from and why a fresher source failed.
//
// The feed's own client sends nothing of the program: no token, no cookies,
// no user agent, no redirects followed. Its address must be https, or plain
// http to this machine; anything else fails before a connection is made.
// Nothing of a retrieval is logged: a failure shows only in the answer.

#include "app-native/intelligence/intel_cache.hpp"
#include "base/json_decode.hpp"
#include "base/json_writer.hpp"
#include "base/service_clock.hpp"
#include "base/time.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <fmt/format.h>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace roost {

// The limit of every text the feeds handle: an answer's body, a parser's
// input, a cache file.
inline constexpr std::uint64_t intel_feed_limit = 16 * 1024 * 1024;

enum class FeedOrigin : std::uint8_t { Live, Saved, Bundled };

// "live", "saved" or "bundled".
[[nodiscard]] std::string_view feed_origin_word(FeedOrigin origin);

struct IntelProvenance {
    FeedOrigin origin = FeedOrigin::Bundled;
    // The feed's address, whichever source served.
    std::string source_url;
    // The served feed's own time stamp, as text.
    std::optional<std::string> source_timestamp;
    // When the retrieval started, in milliseconds since 1970.
    std::int64_t refreshed_at_ms = 0;
    // Why the fetch failed; absent for "live".
    std::optional<std::string> refresh_error;
    friend bool operator==(IntelProvenance const&, IntelProvenance const&) = default;
};

[[nodiscard]] IntelProvenance clone_intel_provenance(IntelProvenance const& provenance);

// Writes the member "provenance": {origin, sourceUrl, sourceTimestamp,
// refreshedAtMs, refreshError}, the two optional texts as null when absent.
void serialize_intel_provenance(json::Writer& w, IntelProvenance const& provenance);

// Keeps ASCII letters, digits, "-", ".", "_" and "~"; every other byte of the
// UTF-8 text becomes "%" and two upper-case hexadecimal digits (a space %20).
[[nodiscard]] std::string intel_percent_encode(std::string_view text);

// One feed, set up at the start of a retrieval.
struct FeedSource {
    // The cache name (and file name in the cache folder).
    std::string key;
    std::string url;
    // The snapshot stored in the program.
    std::string_view stored;
};

// What a retrieval takes from its surroundings.
struct FeedFetchOptions {
    std::chrono::milliseconds connect_timeout{std::chrono::seconds(10)};
    // Bounds the whole request until the body has been read.
    std::chrono::milliseconds total_timeout{std::chrono::seconds(30)};
    // One more trusted CA; verification is never turned off.
    std::optional<std::filesystem::path> extra_ca_file;
    WallClock const* clock = nullptr;
    // Learns the services' time from each answer's `Date`, when set.
    ServiceClock* service_clock = nullptr;
    // The cache folder and its file calls.
    IntelCacheFiles const* cache = nullptr;
    // Runs a piece of file work to its end (on the blocking pool); inline when empty.
    std::function<void(std::function<void()>)> file_work;
};

// The HTTP step up to the feed text: a new client, the GET, the status, the
// 16 MiB caps (announced and streamed), UTF-8. The failure's own text.
[[nodiscard]] std::expected<std::string, std::string> intel_http_get(std::string_view url,
                                                                     FeedFetchOptions const& options);

// Step 2 of the parse frame: "<reader's description> at line L column C".
[[nodiscard]] std::string intel_json_failure(json::Error const& error);

// The parse frame around a record reader and its bounds check.
template <class Record, class Read, class Check>
[[nodiscard]] std::expected<Record, std::string> intel_parse_frame(std::string_view text, Read&& read,
                                                                   Check&& check) {
    if (text.size() > intel_feed_limit)
        return std::unexpected(fmt::format("feed exceeds {} bytes", intel_feed_limit));
    auto record = json::decode_text(text, read);
    if (!record)
        return std::unexpected(intel_json_failure(record.error()));
    if (auto refused = check(*record))
        return std::unexpected(std::move(*refused));
    return std::move(*record);
}

template <class Record>
struct FeedResult {
    Record record;
    IntelProvenance provenance;
};

// How a feed reads its texts: the parser, the acceptance of a parsed record
// (nothing when it answers the request), and the record's own time stamp.
template <class Record>
struct FeedReader {
    std::function<std::expected<Record, std::string>(std::string_view)> parse;
    std::function<std::optional<std::string>(Record const&)> accept;
    std::function<std::optional<std::string>(Record const&)> timestamp;
    // Joins the fetch's failure and the stored snapshot's.
    std::string_view bundled_label = "; bundled feed: ";
};

namespace detail {
[[nodiscard]] std::int64_t intel_now_ms(FeedFetchOptions const& options);
[[nodiscard]] std::optional<std::string> intel_cache_read_with(std::string_view key,
                                                               FeedFetchOptions const& options);
void intel_cache_write_with(std::string_view key, std::string_view text, FeedFetchOptions const& options);
} // namespace detail

// Live, else the cache file, else the stored snapshot; the failure text only
// when no source gave an accepted text.
template <class Record>
[[nodiscard]] std::expected<FeedResult<Record>, std::string>
retrieve_feed(FeedSource const& source, FeedReader<Record> const& reader, FeedFetchOptions const& options) {
    auto read = [&](std::string_view text) -> std::expected<Record, std::string> {
        auto record = reader.parse(text);
        if (!record)
            return record;
        if (reader.accept)
            if (auto refused = reader.accept(*record))
                return std::unexpected(std::move(*refused));
        return record;
    };
    auto served = [&](Record record, FeedOrigin origin, std::optional<std::string> error, std::int64_t at) {
        IntelProvenance provenance{origin, source.url,
                                   reader.timestamp ? reader.timestamp(record) : std::nullopt, at,
                                   std::move(error)};
        return FeedResult<Record>{std::move(record), std::move(provenance)};
    };
    // 1.
    std::int64_t const refreshed_at = detail::intel_now_ms(options);
    // 2.
    std::string refresh_error;
    if (auto text = intel_http_get(source.url, options); !text) {
        refresh_error = std::move(text.error());
    } else if (auto record = read(*text); !record) {
        refresh_error = std::move(record.error());
    } else {
        detail::intel_cache_write_with(source.key, *text, options);
        // 3.
        return served(std::move(*record), FeedOrigin::Live, std::nullopt, refreshed_at);
    }
    // 5.
    if (auto cached = detail::intel_cache_read_with(source.key, options))
        if (auto record = read(*cached))
            return served(std::move(*record), FeedOrigin::Saved, refresh_error, refreshed_at);
    // 6.
    auto stored = read(source.stored);
    if (!stored)
        return std::unexpected(refresh_error + std::string(reader.bundled_label) + stored.error());
    return served(std::move(*stored), FeedOrigin::Bundled, refresh_error, refreshed_at);
}

} // namespace roost
