#pragma once

// The server-status feed: totals over all game servers, one entry per region,
// one per server and one per queue, and the time of the figures (Unix
// seconds or milliseconds). The document must carry all five members, none
// null; inside the records every member may be missing or null. Integers are
// whole JSON numbers; a repeated member refuses the document.

#include "app-native/intelligence/intel_feed.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace roost {

struct ServerStatusRegion {
    std::optional<std::string> id;
    std::optional<std::string> name;
    std::optional<std::int64_t> players;
    std::optional<std::int64_t> capacity;
    std::optional<std::int64_t> servers;
    std::optional<std::int64_t> queued;
    friend bool operator==(ServerStatusRegion const&, ServerStatusRegion const&) = default;
};

struct ServerStatusServer {
    std::optional<std::string> id;
    std::optional<std::string> name;
    std::optional<std::string> region;
    std::optional<std::string> status;
    std::optional<std::int64_t> players;
    std::optional<std::int64_t> capacity;
    std::optional<std::int64_t> max_players;
    std::optional<std::int64_t> queued;
};

struct ServerStatusQueue {
    std::optional<std::string> id;
    std::optional<std::string> name;
    std::optional<std::string> region;
    std::optional<std::string> server;
    std::optional<std::int64_t> queued;
};

struct ServerStatusTotals {
    std::int64_t players = 0;
    std::int64_t capacity = 0;
    std::int64_t servers = 0;
    std::int64_t queued = 0;
};

struct ServerStatusSnapshot {
    std::vector<ServerStatusRegion> regions;
    std::vector<ServerStatusServer> servers;
    std::vector<ServerStatusQueue> queues;
    std::int64_t fetched_at = 0;
    ServerStatusTotals totals;
    // All five members were present and not null.
    bool complete = false;
};

inline constexpr std::string_view server_status_feed_key = "server-status";
inline constexpr std::string_view server_status_feed_path = "/api/tarnock/server-status";

// "server-status snapshot is invalid or exceeds supported bounds" unless the
// snapshot is complete, fetched_at >= 0, each list holds at most 10,000
// entries and every total and every present count lies in 0..10,000,000.
[[nodiscard]] std::optional<std::string>
validate_server_status_snapshot(ServerStatusSnapshot const& snapshot);

[[nodiscard]] std::expected<ServerStatusSnapshot, std::string>
parse_server_status_feed(std::string_view text);

// The stored snapshot: an empty skeleton (fetched_at 0, no lists, totals 0).
[[nodiscard]] std::string_view server_status_stored_feed();

} // namespace roost
