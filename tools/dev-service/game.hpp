#pragma once

// The game's own backend and the web service's game-account API.
//
// The backend answers on two loopback origins of one port: the game origin
// (host 127.0.0.1: "/v1/info" and the login queue) and the social origin
// (host "localhost": "/v1/account/authenticateorcreatev2"). Each
// "getinqueuev1" makes a place; each "checkticketv1" moves it on and renews
// its token (the old one then answers 401) until the place is let in; the
// admitting token is a one-use pass. The authentication checks the pass, the
// shard and the Steam ticket (the stand-in Steam library's ticket names its
// SteamID; the QA placeholder passes for any account) and binds two fresh
// game tokens to that SteamID. Tokens are kept only as digests.
//
// The game-account API under "/api/v2/game/" keeps one link per signed-in
// account: "health", "link-intent" (one use, 5 minutes), "link" (the game
// tokens of another SteamID give `account_mismatch`), "me", "sync" (a new
// snapshot, or `needs_relink` while the control marks the link for renewal),
// "servers?region=" and DELETE "link".
//
// Control (`POST /__control/game`, `GET /__control/game`): the queue's
// shape, expiring every place, the health answer, the renewal mark, planned
// service codes and malformed answers; the generic fault rules do the rest.
// `POST /__control/game/scenario {"name"}` serves the fixtures of one QA
// capture scenario of the game-account link until the next switch.

namespace roost::dev {

struct ServiceContext;

void register_game_routes(ServiceContext& context);

} // namespace roost::dev
