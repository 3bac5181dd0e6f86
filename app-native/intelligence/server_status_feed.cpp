#include "app-native/intelligence/server_status_feed.hpp"

namespace roost {

namespace {

constexpr std::int64_t count_limit = 10'000'000;
constexpr std::size_t list_limit = 10'000;

constexpr json::Field region_fields[] = {{"id"},       {"name"},    {"players"},
                                         {"capacity"}, {"servers"}, {"queued"}};
constexpr json::Field server_fields[] = {{"id"},      {"name"},     {"region"},      {"status"},
                                         {"players"}, {"capacity"}, {"max_players"}, {"queued"}};
constexpr json::Field queue_fields[] = {{"id"}, {"name"}, {"region"}, {"server"}, {"queued"}};
constexpr json::Field totals_fields[] = {{"players"}, {"capacity"}, {"servers"}, {"queued"}};
constexpr json::Field wire_fields[] = {{"fetched_at"}, {"regions"}, {"servers"}, {"queues"}, {"totals"}};

using Text = std::optional<std::string>;
using Count = std::optional<std::int64_t>;

json::Result<void> read_text(json::Decoder& d, Text& out) {
    out = TRY(json::json_read_optional_string(d));
    return {};
}

json::Result<void> read_count(json::Decoder& d, Count& out) {
    out = TRY(json::read_optional(d, [](json::Decoder& d) { return json::read_i64(d); }));
    return {};
}

json::Result<ServerStatusRegion> read_region(json::Decoder& d) {
    ServerStatusRegion r;
    Text* texts[] = {&r.id, &r.name};
    Count* counts[] = {&r.players, &r.capacity, &r.servers, &r.queued};
    TRY(json::read_record(d, {"ServerStatusRegion", region_fields},
                          [&](json::Decoder& d, std::size_t i) -> json::Result<void> {
                              return i < 2 ? read_text(d, *texts[i]) : read_count(d, *counts[i - 2]);
                          }));
    return r;
}

json::Result<ServerStatusServer> read_server(json::Decoder& d) {
    ServerStatusServer s;
    Text* texts[] = {&s.id, &s.name, &s.region, &s.status};
    Count* counts[] = {&s.players, &s.capacity, &s.max_players, &s.queued};
    TRY(json::read_record(d, {"ServerStatusServer", server_fields},
                          [&](json::Decoder& d, std::size_t i) -> json::Result<void> {
                              return i < 4 ? read_text(d, *texts[i]) : read_count(d, *counts[i - 4]);
                          }));
    return s;
}

json::Result<ServerStatusQueue> read_queue(json::Decoder& d) {
    ServerStatusQueue q;
    Text* texts[] = {&q.id, &q.name, &q.region, &q.server};
    TRY(json::read_record(d, {"ServerStatusQueue", queue_fields},
                          [&](json::Decoder& d, std::size_t i) -> json::Result<void> {
                              return i < 4 ? read_text(d, *texts[i]) : read_count(d, q.queued);
                          }));
    return q;
}

json::Result<ServerStatusTotals> read_totals(json::Decoder& d) {
    ServerStatusTotals t;
    std::int64_t* values[] = {&t.players, &t.capacity, &t.servers, &t.queued};
    TRY(json::read_record(d, {"ServerStatusTotals", totals_fields},
                          [&](json::Decoder& d, std::size_t i) -> json::Result<void> {
                              *values[i] = TRY(json::read_i64(d));
                              return {};
                          }));
    return t;
}

// A member that is null counts as absent.
template <class Read>
json::Result<bool> read_present(json::Decoder& d, Read&& read) {
    if (TRY(d.peek()) == json::Kind::Null) {
        TRY(d.read_null());
        return false;
    }
    TRY(read(d));
    return true;
}

json::Result<ServerStatusSnapshot> read_snapshot(json::Decoder& d) {
    ServerStatusSnapshot s;
    bool present[5] = {};
    if (TRY(d.peek()) != json::Kind::Object)
        return std::unexpected(d.invalid_type("struct Wire"));
    TRY(json::read_record(d, {"Wire", wire_fields},
                          [&](json::Decoder& d, std::size_t i) -> json::Result<void> {
                              auto store = [&](json::Decoder& d) -> json::Result<void> {
                                  switch (i) {
                                  case 0:
                                      s.fetched_at = TRY(json::read_i64(d));
                                      break;
                                  case 1:
                                      s.regions = TRY(json::read_list(d, read_region));
                                      break;
                                  case 2:
                                      s.servers = TRY(json::read_list(d, read_server));
                                      break;
                                  case 3:
                                      s.queues = TRY(json::read_list(d, read_queue));
                                      break;
                                  case 4:
                                      s.totals = TRY(read_totals(d));
                                      break;
                                  }
                                  return {};
                              };
                              present[i] = TRY(read_present(d, store));
                              return {};
                          }));
    s.complete = present[0] && present[1] && present[2] && present[3] && present[4];
    return s;
}

bool in_bounds(Count const& count) {
    return !count || (*count >= 0 && *count <= count_limit);
}

bool in_bounds(std::int64_t count) {
    return count >= 0 && count <= count_limit;
}

} // namespace

std::optional<std::string> validate_server_status_snapshot(ServerStatusSnapshot const& s) {
    bool valid = s.complete && s.fetched_at >= 0 && s.regions.size() <= list_limit &&
                 s.servers.size() <= list_limit && s.queues.size() <= list_limit &&
                 in_bounds(s.totals.players) && in_bounds(s.totals.capacity) && in_bounds(s.totals.servers) &&
                 in_bounds(s.totals.queued);
    for (auto const& r : s.regions)
        valid = valid && in_bounds(r.players) && in_bounds(r.capacity) && in_bounds(r.servers) &&
                in_bounds(r.queued);
    for (auto const& v : s.servers)
        valid = valid && in_bounds(v.players) && in_bounds(v.capacity) && in_bounds(v.max_players) &&
                in_bounds(v.queued);
    for (auto const& q : s.queues)
        valid = valid && in_bounds(q.queued);
    if (valid)
        return std::nullopt;
    return std::string("server-status snapshot is invalid or exceeds supported bounds");
}

std::expected<ServerStatusSnapshot, std::string> parse_server_status_feed(std::string_view text) {
    return intel_parse_frame<ServerStatusSnapshot>(text, read_snapshot, validate_server_status_snapshot);
}

} // namespace roost
