#pragma once

// The outside intelligence data service's four feeds, unauthenticated:
//
//   GET /api/tarnock/market          the stored market a day newer
//   GET /api/tarnock/progression     the stored progression of 14 Sep
//   GET /api/tarnock/server-status   built per request: fetched_at now (s)
//   GET /api/tarnock/leaderboard?page=&limit=50[&season=][&q=]
//       222 season-2 and 131 season-1 players in pages of 50, filtered by the
//       trimmed q (ASCII case ignored) with each player's rank in the whole
//       season kept, echoing page, season (the newest when none is asked)
//       and q
//
// Control (loopback, --control):
//   POST /__control/intel/{feed} {"body"|"bodyBase64", "padTo", "chunked"}
//       serves those exact bytes (padded with spaces) until DELETE;
//       server-status also takes {"fetchedAtAgeMs", "unit": "s"|"ms",
//       "players"}, the leaderboard {"echoPage", "echoSeason", "echoQuery",
//       "dropPagination"}
//   DELETE /__control/intel/{feed}, DELETE /__control/intel
// The generic fault rules (status, delay, hold, declaredLength, truncateAt,
// drop) apply to these paths as to any other.

namespace roost::dev {

struct ServiceContext;

void register_intel_routes(ServiceContext& context);

} // namespace roost::dev
