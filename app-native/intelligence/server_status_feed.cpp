/*
 * Decodes a server-status document and checks its counts against fixed limits. The top level is
 * read into a Wire, which pairs the snapshot with a flag for each member, and read_snapshot folds
 * the flags into complete. A missing or null member is thus no decoding error: the snapshot comes
 * out incomplete and validate_server_status_snapshot refuses it. Inside the region, server and
 * queue records a figure not given stays distinct from 0.
 */
#include "app-native/intelligence/server_status_feed.hpp"

#include "base/json_record.hpp"

namespace roost {

namespace {

constexpr std::int64_t count_limit = 10'000'000;
// Applies to each list by itself, so 10,000 regions together with 10,000 servers still pass.
constexpr std::size_t list_limit = 10'000;

using Region = ServerStatusRegion;
constexpr auto region_record = json::record<Region>(
    {"ServerStatusRegion"}, json::optional("id", &Region::id), json::optional("name", &Region::name),
    json::optional("players", &Region::players), json::optional("capacity", &Region::capacity),
    json::optional("servers", &Region::servers), json::optional("queued", &Region::queued));

using Server = ServerStatusServer;
// capacity and max_players are kept as two separate figures; neither fills in for the other here.
constexpr auto server_record = json::record<Server>(
    {"ServerStatusServer"}, json::optional("id", &Server::id), json::optional("name", &Server::name),
    json::optional("region", &Server::region), json::optional("status", &Server::status),
    json::optional("players", &Server::players), json::optional("capacity", &Server::capacity),
    json::optional("max_players", &Server::max_players), json::optional("queued", &Server::queued));

using Queue = ServerStatusQueue;
constexpr auto queue_record =
    json::record<Queue>({"ServerStatusQueue"}, json::optional("id", &Queue::id),
                        json::optional("name", &Queue::name), json::optional("region", &Queue::region),
                        json::optional("server", &Queue::server), json::optional("queued", &Queue::queued));

using Totals = ServerStatusTotals;
// A total left out reads as 0 and passes the bounds, although the totals object itself must be
// there.
constexpr auto totals_record = json::record<Totals>(
    {"ServerStatusTotals"}, json::defaulted("players", &Totals::players),
    json::defaulted("capacity", &Totals::capacity), json::defaulted("servers", &Totals::servers),
    json::defaulted("queued", &Totals::queued));

// The answer's members; one that is null counts as absent, and the snapshot
// is complete only with all five.
struct Wire {
    ServerStatusSnapshot s;
    bool present[5] = {};
};

template <std::size_t I, class V, class Read>
constexpr auto present(V ServerStatusSnapshot::*member, Read read) {
    return [member, read](json::Decoder& d, Wire& w) -> json::Result<void> {
        // The null has to be consumed for the decoder to move on; the flag stays false.
        if (TRY(d.peek()) == json::Kind::Null)
            return d.read_null();
        w.s.*member = TRY(read(d));
        // Reached only after a successful read, since TRY returns early on an error.
        w.present[I] = true;
        return {};
    };
}

using S = ServerStatusSnapshot;
// Each index must be used exactly once. If two members shared one, another flag would stay false
// and no snapshot could be complete; a sixth member needs a larger array and a longer test in
// read_snapshot.
constexpr auto wire_record = json::record<Wire>(
    {.type_name = "Wire", .array_form = json::ArrayForm::Refused},
    json::defaulted("fetched_at",
                    present<0>(&S::fetched_at, [](json::Decoder& d) { return json::read_i64(d); })),
    json::defaulted("regions", present<1>(&S::regions, json::list_of(json::reader(region_record)))),
    json::defaulted("servers", present<2>(&S::servers, json::list_of(json::reader(server_record)))),
    json::defaulted("queues", present<3>(&S::queues, json::list_of(json::reader(queue_record)))),
    json::defaulted("totals", present<4>(&S::totals, json::reader(totals_record))));

json::Result<ServerStatusSnapshot> read_snapshot(json::Decoder& d) {
    auto wire = TRY(json::read_record(d, wire_record));
    wire.s.complete =
        wire.present[0] && wire.present[1] && wire.present[2] && wire.present[3] && wire.present[4];
    // The explicit move matters: a member of a local is not moved implicitly on return, so the
    // lists would be copied.
    return std::move(wire.s);
}

using Count = std::optional<std::int64_t>;

// An absent count passes; the overload below serves the totals, which always hold a value.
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
