#pragma once

// The social side of the web service, in memory, per account: presence
// leases and epochs, the player directory, Steam friends and room
// invitations. Senders, owners and recipients always come from the bearer
// token, never from a body; bodies are read strictly (unknown, repeated or
// mistyped keys: 400 `invalid_request`).
//
// Presence:
//   GET    /api/v2/presence/epoch  {"epoch"}: the account's epoch (1 until
//                                  control advances it)
//   PUT    /api/v2/presence        {"epoch","leaseId","rapid","status"} →
//                                  {"visible":true,"status","expiresAt"}; a new
//                                  lease id overtakes the account's lease.
//                                  401 `stale_session` (session ended by control),
//                                  409 `stale_presence_epoch` (another epoch),
//                                  409 `stale_lease` (an overtaken or ended lease)
//   DELETE /api/v2/presence        {"leaseId","epoch"?}: ends that lease only; 204
// Directory (listed: a lease not ended, or seeded by control):
//   GET /api/v2/players?limit=&cursor=   {"players","nextCursor"}; `online` while
//                                        the lease lives, `isSelf` for the caller
//   GET /api/v2/players?ids=a,b          the listed players among at most 300 ids
//   GET /api/v2/players/friends          {"friendsVisible","friends"}
// Invitations (`box` incoming or outgoing, newest first):
//   GET    /api/v2/presence/invites?box=&limit=&cursor=  {"invites","nextCursor"}
//   POST   /api/v2/presence/invites       {idempotencyKey, leaseId, recipientId,
//                                          roomCode} → 201 {"invite"}; the same key
//                                          again → 200 with the same invitation
//   PATCH  /api/v2/presence/invites/{id}  {decision, expectedRevision, leaseId}:
//                                          the recipient only
//   DELETE /api/v2/presence/invites/{id}  {expectedRevision, leaseId}: the sender only
//   Mutations need the caller's live lease (409 `stale_lease`); another party
//   403 `forbidden`; a stale revision 409 `revision_conflict`; a pending
//   invitation past `expiresAt` reads "expired".
// Control (loopback only):
//   POST   /__control/social  any of {"players":[…], "generatePlayers":n,
//                             "friends":{"of","visible","friends":[…]},
//                             "advanceEpoch":sid, "endSession":sid,
//                             "leaseLifetimeMs":n, "inviteLifetimeMs":n}
//   GET    /__control/social  the whole world as JSON
//   DELETE /__control/social  back to empty, default lifetimes

#include <functional>
#include <string_view>

namespace roost::dev {

struct ServiceContext;

// `demo`: a few listed players and Steam friends for the default sign-in
// account, so a local run shows a lived-in Players page.
void register_social_world_routes(ServiceContext& context, bool demo);

} // namespace roost::dev
